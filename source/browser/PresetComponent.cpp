/*
 * Lays out the preset bar and ties its two arrows to their parameters. Stepping through presets
 * runs through those bindings, while the name and menu are left to the chooser, which is handed
 * the same selector.
 */
#include "browser/PresetComponent.h"

PresetComponent::PresetComponent (juce::AudioProcessorValueTreeState& tree, IPresetSelectorInterface& presetSelector,
                                  juce::Component* content, IKivColourComponent* colourComponent, juce::Component* editor)
{
    backArrow.setup (true);
    forwardArrow.setup (false);
    for (auto* arrow : { &backArrow, &forwardArrow })
    {
        arrow->setToggleState (false, juce::dontSendNotification);
        arrow->setColour (103, juce::Colour (0xffc8c8c8));
        addAndMakeVisible (arrow);
    }
    backBinding = std::make_unique<KivParameterBinding> (tree, "presetdown", backArrow);
    forwardBinding = std::make_unique<KivParameterBinding> (tree, "presetup", forwardArrow);
    chooser = std::make_unique<PresetChooser> (presetSelector, content, colourComponent, editor);
    // Added after the arrows, so it lies above them and takes the presses where they overlap.
    addAndMakeVisible (*chooser);
}

PresetComponent::~PresetComponent()
{
    // The bindings hold on to the arrows, so they are released here while both arrows still exist.
    chooser.reset();
    forwardBinding.reset();
    backBinding.reset();
}

void PresetComponent::resized()
{
    // The arrows overlap the name field by 4 pixels on each side.
    const int h = getHeight();
    // At a width of 240 the back arrow covers 0 to 23, the chooser 19 to 222, and the forward
    // arrow starts at 218.
    backArrow.setBounds (0, 0, arrowWidth + 3, h);
    chooser->setBounds (backArrow.getRight() - 4, 0, getWidth() - 2 * arrowWidth + 3, h);
    forwardArrow.setBounds (chooser->getRight() - 4, 0, arrowWidth + 3, h);
}
