#include "panels/KivInfoComponent.h"

KivInfoComponent::KivInfoComponent (KivCore* core)
{
    juce::ignoreUnused (core);
    
}

KivInfoComponent::~KivInfoComponent() = default;
