/*
 * Builds the button and its five knobs, binds them to the host parameters, and on a click hands
 * the button's state to effectpanel::dim for the knobs.
 */
#include "panels/KivReverbComponent.h"

#include "panels/KivEffectPanel.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

KivReverbComponent::KivReverbComponent (KivCore* kivCore, KivDisplayParemterChangedCallback* display) : core (kivCore)
{
    onButton.addListener (this);
    addAndMakeVisible (onButton);

    auto* helper = core->getParamHelper();
    // Three parallel tables in the order of the Knob enum, which getKnob's callers index by. High
    // comes before Low although its helper index, 152, is the larger one.
    const char* const names[] { "Wet", "Delay", "Size", "High", "Low" };
    const int indexes[] { 148, 149, 150, 152, 151 };
    const char* const ids[] { "effectreverbamount", "effectreverbdelay", "effectreverbsize", "effectreverbhigh", "effectreverblow" };
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        knobs[i] = std::make_unique<KivKnobComponent> (helper, names[i], indexes[i]);
        addAndMakeVisible (*knobs[i]);
    }

    auto& tree = core->getParams()->getHostTree();
    for (size_t i = 0; i < knobs.size(); ++i)
        knobAttachments[i] = std::make_unique<KivSliderAttachment> (tree, ids[i], *knobs[i], display);
    // Bound last: should the binding click the button while it is being made, buttonClicked finds
    // the knobs already built.
    onAttachment = std::make_unique<KivParameterBinding> (tree, "effectreverbon", onButton);
}

KivReverbComponent::~KivReverbComponent()
{
    onButton.removeListener (this);
    onAttachment.reset();
    for (auto& a : knobAttachments)
        a.reset();
}

void KivReverbComponent::buttonClicked (juce::Button*)
{
    const bool on = onButton.getToggleState();
    for (auto& knob : knobs)
        effectpanel::dim ({ knob.get() }, on);
}

void KivReverbComponent::paint (juce::Graphics& g)
{
    effectpanel::paintPage (*this, graphicHelper, g);
}

void KivReverbComponent::resized()
{
    const int y = effectpanel::knobRowY (getHeight());
    onButton.setBounds (18, 10, 60, 26);
    // The button ends at 78, so the knobs start at 102 and follow every 52 pixels, overlapping by
    // 8.
    int x = onButton.getRight() + 24;
    for (auto& knob : knobs)
    {
        knob->setBounds (x, y, 60, 58);
        x = knob->getRight() - 8;
    }
}
