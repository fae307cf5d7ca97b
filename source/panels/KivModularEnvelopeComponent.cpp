#include "panels/KivModularEnvelopeComponent.h"

KivModularEnvelopeComponent::KivModularEnvelopeComponent (int index, KivCore& core, KivDisplayParemterChangedCallback* display)
{
    juce::ignoreUnused (index, core, display);
    
}

KivModularEnvelopeComponent::~KivModularEnvelopeComponent() = default;
