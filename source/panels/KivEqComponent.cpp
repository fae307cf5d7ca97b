/*
 * Builds the equaliser page: four knobs and a switch, each bound to a parameter. The first three
 * knobs use slider bindings that are given the display, while the fourth uses a plain binding
 * without it. The switch reports to buttonClicked, which dims or lights all four knobs together.
 */
#include "panels/KivEqComponent.h"

#include "panels/KivEffectPanel.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

KivEqComponent::KivEqComponent (KivCore* kivCore, KivDisplayParemterChangedCallback* display) : core (kivCore)
{
    onButton.addListener (this);
    addAndMakeVisible (onButton);

    auto* helper = core->getParamHelper();
    // names and indexes run in parallel, and their positions are the numbers getKnob takes. The
    // ids further down follow the same order for the first three.
    const char* const names[] { "Amount", "Freq", "Q", "HP 12dB" };
    const int indexes[] { 145, 144, 146, 183 };
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        knobs[i] = std::make_unique<KivKnobComponent> (helper, names[i], indexes[i]);
        addAndMakeVisible (*knobs[i]);
    }
    knobs[0]->bipolar = true;
    knobs[2]->bipolar = true;

    auto& tree = core->getParams()->getHostTree();
    onAttachment = std::make_unique<KivParameterBinding> (tree, "effecteq1enabled", onButton);
    const char* const ids[] { "effecteq1amount", "effecteq1freq", "effecteq1q" };
    for (size_t i = 0; i < knobAttachments.size(); ++i)
        knobAttachments[i] = std::make_unique<KivSliderAttachment> (tree, ids[i], *knobs[i], display);
    highPassAttachment = std::make_unique<KivParameterBinding> (tree, "effecteqhp", *knobs[3]);

    // These come after the bindings, because a slider binding puts the parameter's default in
    // place of the double-click value.
    effectpanel::resetToMiddle (*knobs[0]);
    effectpanel::resetToMiddle (*knobs[2]);
}

KivEqComponent::~KivEqComponent()
{
    onButton.removeListener (this);
    // The bindings go first, while the knobs and the switch they refer to still exist.
    highPassAttachment.reset();
    for (auto& a : knobAttachments)
        a.reset();
    onAttachment.reset();
}

void KivEqComponent::buttonClicked (juce::Button*)
{
    effectpanel::dim ({ knobs[0].get(), knobs[1].get(), knobs[2].get(), knobs[3].get() }, onButton.getToggleState());
}

void KivEqComponent::paint (juce::Graphics& g)
{
    effectpanel::paintPage (*this, graphicHelper, g);
}

void KivEqComponent::resized()
{
    const int y = effectpanel::knobRowY (getHeight());
    onButton.setBounds (18, 10, 60, 26);
    // The fourth knob stands apart on the left, 44 pixels before the others. Those step by 52 at a
    // width of 60, so each overlaps the next by 8.
    knobs[3]->setBounds (112, y, 60, 58);
    knobs[0]->setBounds (216, y, 60, 58);
    knobs[1]->setBounds (268, y, 60, 58);
    knobs[2]->setBounds (320, y, 60, 58);
}
