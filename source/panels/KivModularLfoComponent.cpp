/*
 * Builds one LFO's controls and binds them to that LFO's host parameters. The preset selector is
 * used only during construction, to reach the ParamHelper for the knobs and the host tree for the
 * bindings, and is not kept. The LFO number counts from 0 in the code and in the matrix indexes
 * but from 1 in the parameter ids. Controls exist before their bindings and outlive them.
 */
#include "panels/KivModularLfoComponent.h"

#include "params/ParamHelper.h"
#include "processor/Params.h"
#include "state/IPresetSelectorInterface.h"
#include "widgets/KivColourIds.h"

// The box numbers these from 1 in this order, so "Triangle" is item 1 and "Sine" item 6. Moving a
// name would change the item it stands for.
juce::StringArray KivModularLfoComponent::getWaveformNames()
{
    return { "Triangle", "Saw", "Rectangle", "S&H Random", "Noise", "Sine" };
}

// The number is clamped to 0..2, so the parameter ids below always end in 1, 2 or 3.
KivModularLfoComponent::KivModularLfoComponent (int lfoIndex, IPresetSelectorInterface& presetSelector,
                                                KivDisplayParemterChangedCallback* display)
    : index (juce::jlimit (0, 2, lfoIndex))
{
    auto* helper = presetSelector.getParamHelper();
    // Rate indexes lie four apart and phase indexes one apart: LFO 2 gets 25 + 8 = 33 for rate and
    // 16 + 2 = 18 for phase.
    rateKnob = std::make_unique<KivKnobComponent> (helper, "Rate", 25 + 4 * index);
    addAndMakeVisible (*rateKnob);
    phaseKnob = std::make_unique<KivKnobComponent> (helper, "Phase", 16 + index);
    addAndMakeVisible (*phaseKnob);

    waveformBox = std::make_unique<KivComboBox>();
    waveformBox->addItemList (getWaveformNames(), 1);
    addAndMakeVisible (*waveformBox);

    triggerSwitch = std::make_unique<KivLedTextButtonComponent> ("Trigger");
    addAndMakeVisible (*triggerSwitch);
    syncSwitch = std::make_unique<KivLedTextButtonComponent> ("Sync");
    addAndMakeVisible (*syncSwitch);
    unipolarSwitch = std::make_unique<KivLedTextButtonComponent> ("Unipolar");
    addAndMakeVisible (*unipolarSwitch);

    auto& tree = presetSelector.getParams()->getHostTree();
    // The ids count from 1, so LFO 0 binds to "lforate1".
    const juce::String k (index + 1);
    rateAttachment = std::make_unique<KivSliderAttachment> (tree, "lforate" + k, *rateKnob, display);
    phaseAttachment = std::make_unique<KivSliderAttachment> (tree, "lfophase" + k, *phaseKnob, display);
    waveformAttachment = std::make_unique<KivParameterBinding> (tree, "lfowaveform" + k, *waveformBox);
    switchAttachments[0] = std::make_unique<KivParameterBinding> (tree, "lfotrigger" + k, *triggerSwitch);
    switchAttachments[1] = std::make_unique<KivParameterBinding> (tree, "lfosync" + k, *syncSwitch);
    switchAttachments[2] = std::make_unique<KivParameterBinding> (tree, "lfounipolar" + k, *unipolarSwitch);
}

KivModularLfoComponent::~KivModularLfoComponent()
{
    // Bindings before the controls they watch.
    for (auto& attachment : switchAttachments)
        attachment.reset();
    waveformAttachment.reset();
    phaseAttachment.reset();
    rateAttachment.reset();
}

void KivModularLfoComponent::paint (juce::Graphics& g)
{
    graphicHelper.drawSectionPanel (g, {}, 2, getWidth(), getHeight() - 2, 116, findColour (KivColourIds::borderColourId));
}

// The switches are stacked upwards from the waveform box. The rate knob ends at y = 74, which puts
// the box and "Unipolar" at 90, "Trigger" at 62 and "Sync" at 34, so moving the rate knob moves
// them all.
void KivModularLfoComponent::resized()
{
    rateKnob->setBounds (4, 16, 60, 58);
    phaseKnob->setBounds (rateKnob->getRight() - 6, 16, 60, 58);
    waveformBox->setBounds (9, rateKnob->getBottom() + 16, 118, 26);
    unipolarSwitch->setBounds (waveformBox->getRight() + 12, waveformBox->getY(), 78, 26);
    triggerSwitch->setBounds (unipolarSwitch->getX(), waveformBox->getY() - 28, 78, 26);
    syncSwitch->setBounds (unipolarSwitch->getX(), triggerSwitch->getY() - 28, 78, 26);
}
