#include "panels/KivSampleLayerComponent.h"

KivSampleLayerComponent::KivSampleLayerComponent (juce::Component& parent, int l, KivCore& core,
                                                  KivDisplayParemterChangedCallback* display, IKivSelectFileOrPad* browser)
    : layer (l), waveArea (&parent, l, &core, browser, nullptr)
{
    juce::ignoreUnused (display);
    addAndMakeVisible (waveArea);
}

KivSampleLayerComponent::~KivSampleLayerComponent() = default;

void KivSampleLayerComponent::resized()
{
    waveArea.setBounds (getLocalBounds().removeFromTop (getHeight() / 2));
}
