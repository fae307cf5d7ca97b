#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

#include "widgets/KivComboBox.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivLedTextButtonComponent.h"
#include "widgets/KivParameterBinding.h"
#include "widgets/KivSliderAttachment.h"

class IPresetSelectorInterface;
class KivDisplayParemterChangedCallback;

/** One LFO page ("LFO 1" to "LFO 3"): rate and phase knobs, the waveform box
    and the "Trigger", "Sync" and "Unipolar" switches, each bound to its host
    parameter ("lforate1" ...). The rate knob of LFO n carries matrix index
    25 + 4n, the phase knob 16 + n.

    Thread contract: message thread.
*/
class KivModularLfoComponent : public juce::Component
{
public:
    KivModularLfoComponent (int index, IPresetSelectorInterface& presetSelector, KivDisplayParemterChangedCallback* display);
    ~KivModularLfoComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static juce::StringArray getWaveformNames();

    KivKnobComponent& getRateKnob() { return *rateKnob; }
    KivKnobComponent& getPhaseKnob() { return *phaseKnob; }
    KivComboBox& getWaveformBox() { return *waveformBox; }
    juce::Button& getTriggerSwitch() { return *triggerSwitch; }
    juce::Button& getSyncSwitch() { return *syncSwitch; }
    juce::Button& getUnipolarSwitch() { return *unipolarSwitch; }

private:
    std::unique_ptr<KivKnobComponent> rateKnob, phaseKnob;
    std::unique_ptr<KivComboBox> waveformBox;
    std::unique_ptr<KivLedTextButtonComponent> triggerSwitch, syncSwitch, unipolarSwitch;
    std::unique_ptr<KivSliderAttachment> rateAttachment, phaseAttachment;
    std::unique_ptr<KivParameterBinding> waveformAttachment;
    std::array<std::unique_ptr<KivParameterBinding>, 3> switchAttachments;
    const int index;
    KivGraphicHelper graphicHelper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivModularLfoComponent)
};
