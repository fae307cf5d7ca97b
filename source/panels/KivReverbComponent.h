/*
 * Declares a page that owns its button, its knobs and their bindings to host parameters, and
 * listens to the button so that the knobs' look follows its state.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

#include "widgets/KivGraphicHelper.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivLedTextButtonComponent.h"
#include "widgets/KivParameterBinding.h"
#include "widgets/KivSliderAttachment.h"

class KivCore;
class KivDisplayParemterChangedCallback;

/** The "REVERB" page: "On" and the five reverb knobs, dimmed (and operable)
    while "On" is off.

    Thread contract: message thread.
*/
class KivReverbComponent : public juce::Component,
                           public juce::Button::Listener
{
public:
    /* The values index knobs and knobAttachments, so they must keep the order of the constructor's
       tables; numKnobs sizes both arrays and has to stay last. */
    enum Knob { wet, delay, size, high, low, numKnobs };

    KivReverbComponent (KivCore* core, KivDisplayParemterChangedCallback* display);
    ~KivReverbComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    juce::Button& getOnButton() { return onButton; }
    /* There is no range check: k must be 0 to 4. */
    KivKnobComponent& getKnob (int k) { return *knobs[(size_t) k]; }

private:
    KivLedTextButtonComponent onButton { "On" };
    std::array<std::unique_ptr<KivKnobComponent>, numKnobs> knobs;
    std::array<std::unique_ptr<KivSliderAttachment>, numKnobs> knobAttachments;
    /* Made on onButton, so the destructor releases it before the button goes. */
    std::unique_ptr<KivParameterBinding> onAttachment;
    KivCore* core = nullptr;
    KivGraphicHelper graphicHelper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivReverbComponent)
};
