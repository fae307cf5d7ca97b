/*
 * Builds the page's three switches, binds each to its own parameter and dims two of them from the
 * state of the first. The page listens to onButton, and buttonClicked reads that button's state
 * rather than its argument, so updateDimming can take the same path without a click.
 */
#include "panels/KivChorusComponent.h"

#include "panels/KivEffectPanel.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

KivChorusComponent::KivChorusComponent (KivCore* kivCore, KivDisplayParemterChangedCallback*) : core (kivCore)
{
    onButton.addListener (this);
    addAndMakeVisible (onButton);
    addAndMakeVisible (chorusOne);
    addAndMakeVisible (chorusTwo);

    auto& tree = core->getParams()->getHostTree();
    attachments[0] = std::make_unique<KivParameterBinding> (tree, "chorusenabled", onButton);
    attachments[1] = std::make_unique<KivParameterBinding> (tree, "chorusone", chorusOne);
    attachments[2] = std::make_unique<KivParameterBinding> (tree, "chorustwo", chorusTwo);
}

KivChorusComponent::~KivChorusComponent()
{
    onButton.removeListener (this);
    // Drops the bindings while the buttons still exist, whatever the order of the members.
    for (auto& a : attachments)
        a.reset();
}

void KivChorusComponent::buttonClicked (juce::Button*)
{
    effectpanel::dim ({ &chorusOne, &chorusTwo }, onButton.getToggleState());
}

void KivChorusComponent::paint (juce::Graphics& g)
{
    effectpanel::paintPage (*this, graphicHelper, g);
}

void KivChorusComponent::resized()
{
    // At height 120 the row starts at (120 - 58) / 2 + 10 = 41, and the second mode sits at 69, 2
    // pixels below the first.
    const int y = effectpanel::knobRowY (getHeight());
    onButton.setBounds (18, 10, 60, 26);
    chorusOne.setBounds (112, y, 120, 26);
    chorusTwo.setBounds (112, y + 28, 120, 26);
}
