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

/** The "CHORUS" page: the "On" switch and the two chorus modes "Chorus I" and
    "Chorus II"; the modes are dimmed while "On" is off.

    Thread contract: message thread.
*/
class KivChorusComponent : public juce::Component,
                           public juce::Button::Listener
{
public:
    KivChorusComponent (KivCore* core, KivDisplayParemterChangedCallback* display);
    ~KivChorusComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    /** Dims or lights the modes from the "On" switch (what a click on it does). */
    void updateDimming() { buttonClicked (&onButton); }

    juce::Button& getOnButton() { return onButton; }
    juce::Button& getChorusOneButton() { return chorusOne; }
    juce::Button& getChorusTwoButton() { return chorusTwo; }

private:
    KivLedTextButtonComponent onButton { "On" };
    KivLedTextButtonComponent chorusOne { "Chorus I" };
    KivLedTextButtonComponent chorusTwo { "Chorus II" };
    std::array<std::unique_ptr<KivParameterBinding>, 3> attachments;
    KivCore* core = nullptr;
    KivGraphicHelper graphicHelper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivChorusComponent)
};
