#include "panels/KivSampleLayerComponent.h"

KivSampleLayerComponent::KivSampleLayerComponent (juce::Component& parent, int l, KivCore& core,
                                                  KivDisplayParemterChangedCallback* display, IKivSelectFileOrPad* browser)
    : layer (l), waveArea (l)
{
    juce::ignoreUnused (parent, core, display, browser);
    addAndMakeVisible (waveArea);
}

KivSampleLayerComponent::~KivSampleLayerComponent() = default;

void KivSampleLayerComponent::resized()
{
    waveArea.setBounds (getLocalBounds().removeFromTop (getHeight() / 2));
}
