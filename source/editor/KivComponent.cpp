#include "editor/KivComponent.h"

#include "processor/KivCore.h"

KivComponent::KivComponent (KivCore* kivCore) : juce::AudioProcessorEditor (kivCore), core (*kivCore)
{
    selectedTab = core.editorTabIndex;
    setSize (baseWidth, baseHeight);
}

KivComponent::~KivComponent()
{
    core.editorTabIndex = selectedTab;
}

void KivComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff202020));
    g.setColour (juce::Colours::white);
    g.setFont (24.0f);
    g.drawText (core.getName(), getLocalBounds(), juce::Justification::centred);
}
