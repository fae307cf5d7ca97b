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
    addAndMakeVisible (*chooser);
}

PresetComponent::~PresetComponent()
{
    backBinding.reset();
    forwardBinding.reset();
}

void PresetComponent::resized()
{
    auto r = getLocalBounds();
    backArrow.setBounds (r.removeFromLeft (20));
    forwardArrow.setBounds (r.removeFromRight (20));
    chooser->setBounds (r);
}
