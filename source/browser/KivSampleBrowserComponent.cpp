#include "browser/KivSampleBrowserComponent.h"

#include "widgets/IKivSampleBrowser.h"

KivSampleBrowserComponent::KivSampleBrowserComponent (IKivSampleBrowser& o, juce::ActionBroadcaster& b,
                                                      juce::Array<juce::Component*> extraModes)
    : owner (o), broadcaster (b)
{
    juce::ignoreUnused (extraModes);
    for (auto* button : { &presetsButton, &samplesButton })
    {
        button->setClickingTogglesState (true);
        button->setRadioGroupId (7001);
        addAndMakeVisible (button);
    }
}

KivSampleBrowserComponent::~KivSampleBrowserComponent() = default;

void KivSampleBrowserComponent::actionListenerCallback (const juce::String&)
{
    ++messageCount;
}

void KivSampleBrowserComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff191919));
}

void KivSampleBrowserComponent::resized()
{
    auto top = getLocalBounds().removeFromTop (24);
    presetsButton.setBounds (top.removeFromLeft (getWidth() / 2));
    samplesButton.setBounds (top);
}
