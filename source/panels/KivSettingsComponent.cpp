#include "panels/KivSettingsComponent.h"

KivSettingsComponent::KivSettingsComponent (KivCore* core, juce::Component* parent)
{
    juce::ignoreUnused (core, parent);
    setSize (800, 400);
}

KivSettingsComponent::~KivSettingsComponent() = default;
