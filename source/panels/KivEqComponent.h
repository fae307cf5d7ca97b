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

/** The "EQ" page: the "On" switch, the band's "Amount", "Freq" and "Q" and the
    "HP 12dB" high-pass. While "On" is off the four knobs are dimmed (and stay
    operable); the dimming follows the switch whoever sets it. "HP 12dB" shows
    nothing on the display.

    Thread contract: message thread.
*/
class KivEqComponent : public juce::Component,
                       public juce::Button::Listener
{
public:
    KivEqComponent (KivCore* core, KivDisplayParemterChangedCallback* display);
    ~KivEqComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** The "On" switch changed: dims or lights the settings. */
    void buttonClicked (juce::Button*) override;

    juce::Button& getOnButton() { return onButton; }
    /** 0 "Amount", 1 "Freq", 2 "Q", 3 "HP 12dB". */
    KivKnobComponent& getKnob (int i) { return *knobs[(size_t) i]; }

private:
    KivLedTextButtonComponent onButton { "On" };
    std::array<std::unique_ptr<KivKnobComponent>, 4> knobs;
    std::unique_ptr<KivParameterBinding> onAttachment;
    std::array<std::unique_ptr<KivSliderAttachment>, 3> knobAttachments;
    std::unique_ptr<KivParameterBinding> highPassAttachment;
    KivCore* core = nullptr;
    KivGraphicHelper graphicHelper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivEqComponent)
};
