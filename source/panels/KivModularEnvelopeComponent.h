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

/** One envelope page ("ENV 1" amplitude, "ENV 2" filter, "ENV 3" modulation):
    the five stage knobs and the "Digital" switch, each bound to its host
    parameter. Knob n of envelope e carries matrix index 37 + 5e + n.

    Thread contract: message thread.
*/
class KivModularEnvelopeComponent : public juce::Component
{
public:
    static constexpr int numStages = 5;

    KivModularEnvelopeComponent (int index, KivCore* core, KivDisplayParemterChangedCallback* display);
    ~KivModularEnvelopeComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Stage 0-4: Attack, Hold, Decay, Sustain, Release. */
    KivKnobComponent& getKnob (int stage) { return *knobs[(size_t) stage]; }
    juce::Button& getDigitalSwitch() { return *digitalSwitch; }

    /** The host parameter of a stage (0-4) or, for stage 5, of the digital switch. */
    static juce::String parameterId (int envelope, int stage);

private:
    std::array<std::unique_ptr<KivKnobComponent>, numStages> knobs;
    std::unique_ptr<KivLedTextButtonComponent> digitalSwitch;
    std::array<std::unique_ptr<KivSliderAttachment>, numStages> knobAttachments;
    std::unique_ptr<KivParameterBinding> switchAttachment;
    KivCore* core = nullptr;
    KivGraphicHelper graphicHelper;
    const int index;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivModularEnvelopeComponent)
};
