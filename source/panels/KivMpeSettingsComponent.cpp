#include "panels/KivMpeSettingsComponent.h"

#include "state/KivPropertiesBase.h"

KivMpeSettingsComponent::KivMpeSettingsComponent (KivPropertiesBase* p, KivMpeProcessor* m, juce::Component* parent)
    : properties (p), mpeProcessor (m), parentComponent (parent)
{
    setSize (590, 400);
    const double scale = properties != nullptr ? (double) properties->getScale() : 1.0;
    setCentrePosition ((int) (1010.0 * scale) / 2, (int) (720.0 * scale) / 2);
    setInterceptsMouseClicks (false, true);
    closeButton.setClickingTogglesState (true);
    addAndMakeVisible (closeButton);
}

KivMpeSettingsComponent::~KivMpeSettingsComponent() = default;

void KivMpeSettingsComponent::refresh() {}

void KivMpeSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2a2a2a));
}

void KivMpeSettingsComponent::resized()
{
    closeButton.setBounds (getWidth() - 30, 6, 24, 24);
}
