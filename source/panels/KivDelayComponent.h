/*
 * Declares a page that owns its two buttons, its knobs and the bindings that tie them to
 * parameters. A Knob number indexes both the knob array and the knob binding array, so a knob and
 * its binding share one position. The constructor fills both arrays, and the Button::Listener base
 * lets the page hear the "On" switch and dim the rest.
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

/** The "DELAY" page: "On", "SYNC" and the nine delay knobs; "SYNC" and the
    knobs are dimmed (and stay operable) while "On" is off.

    Thread contract: message thread.
*/
class KivDelayComponent : public juce::Component,
                          public juce::Button::Listener
{
public:
    /* numKnobs is the array size, 9, and not a knob. A new entry goes before it and needs a row at
       the same position in knobRows and a place in the order list of resized. */
    enum Knob { wet, time, offset, spread, depth, rate, feedback, low, high, numKnobs };

    KivDelayComponent (KivCore* core, KivDisplayParemterChangedCallback* display);
    ~KivDelayComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    juce::Button& getOnButton() { return onButton; }
    juce::Button& getSyncButton() { return syncButton; }
    /* k runs from wet to high, 0 to 8; it is not range-checked. */
    KivKnobComponent& getKnob (int k) { return *knobs[(size_t) k]; }

private:
    KivLedTextButtonComponent onButton { "On" };
    KivLedTextButtonComponent syncButton { "SYNC" };
    std::array<std::unique_ptr<KivKnobComponent>, numKnobs> knobs;
    std::array<std::unique_ptr<KivParameterBinding>, 2> buttonAttachments;
    std::array<std::unique_ptr<KivSliderAttachment>, numKnobs> knobAttachments;
    KivCore* core = nullptr;
    KivGraphicHelper graphicHelper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivDelayComponent)
};
