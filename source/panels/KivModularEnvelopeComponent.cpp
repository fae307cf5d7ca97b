/*
 * Builds one envelope's five stage knobs and its switch, and binds each to a host parameter whose
 * id is put together from the envelope and stage numbers. The same two numbers give each knob its
 * matrix index, so one class serves all three envelopes. Controls are created before their
 * bindings and released after them.
 */
#include "panels/KivModularEnvelopeComponent.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "widgets/KivColourIds.h"

namespace
{
const char* const stageNames[] { "Attack", "Hold", "Decay", "Sustain", "Release" };
// One entry longer than stageNames: the sixth suffix belongs to the switch, not to a knob.
const char* const stageSuffixes[] { "attack", "hold", "decay", "sustain", "release", "crush" };
const char* const envelopeNames[] { "amp", "vcf", "mod" };
constexpr int firstKnobIndex = 37;
} // namespace

// Envelope 1, stage 2 gives "adsrvcfdecay", and stage 5 of envelope 0 gives "adsrampcrush".
// Numbers out of range are clamped, so a wrong stage quietly yields an existing parameter and not
// an error.
juce::String KivModularEnvelopeComponent::parameterId (int envelope, int stage)
{
    return juce::String ("adsr") + envelopeNames[juce::jlimit (0, 2, envelope)] + stageSuffixes[juce::jlimit (0, 5, stage)];
}

KivModularEnvelopeComponent::KivModularEnvelopeComponent (int envelopeIndex, KivCore* kivCore,
                                                          KivDisplayParemterChangedCallback* display)
    : core (kivCore), index (juce::jlimit (0, 2, envelopeIndex))
{
    digitalSwitch = std::make_unique<KivLedTextButtonComponent> ("Digital");
    addAndMakeVisible (*digitalSwitch);

    auto* helper = core->getParamHelper();
    for (int stage = 0; stage < numStages; ++stage)
    {
        // Five indexes per envelope: the decay knob (2) of envelope 2 gets 37 + 10 + 2 = 49.
        knobs[(size_t) stage] = std::make_unique<KivKnobComponent> (helper, stageNames[stage], firstKnobIndex + 5 * index + stage);
        addAndMakeVisible (*knobs[(size_t) stage]);
    }

    auto& tree = core->getParams()->getHostTree();
    for (int stage = 0; stage < numStages; ++stage)
        knobAttachments[(size_t) stage] = std::make_unique<KivSliderAttachment> (tree, parameterId (index, stage),
                                                                                 *knobs[(size_t) stage], display);
    switchAttachment = std::make_unique<KivParameterBinding> (tree, parameterId (index, 5), *digitalSwitch);
}

KivModularEnvelopeComponent::~KivModularEnvelopeComponent()
{
    // Bindings before the controls they watch.
    switchAttachment.reset();
    for (auto& attachment : knobAttachments)
        attachment.reset();
}

void KivModularEnvelopeComponent::paint (juce::Graphics& g)
{
    graphicHelper.drawSectionPanel (g, {}, 2, getWidth(), getHeight() - 2, 116, findColour (KivColourIds::borderColourId));
}

void KivModularEnvelopeComponent::resized()
{
    const int h = getHeight();
    digitalSwitch->setBounds (10, (h - 26) / 2 - 4, 60, 26);
    int x = digitalSwitch->getRight() + 4;
    for (auto& knob : knobs)
    {
        knob->setBounds (x, (h - 58) / 2, 60, 58);
        // Neighbouring knobs overlap by 6 pixels, so they start 54 apart: the first at x = 74, the
        // second at 128.
        x = knob->getRight() - 6;
    }
}
