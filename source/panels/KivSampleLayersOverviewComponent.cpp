#include "panels/KivSampleLayersOverviewComponent.h"

#include "panels/KivSampleLayerOverviewComponent.h"

KivSampleLayersOverviewComponent::~KivSampleLayersOverviewComponent() = default;

void KivSampleLayersOverviewComponent::setStrips (const std::array<KivSampleLayerOverviewComponent*, 4>& s)
{
    strips = s;
    for (auto* strip : strips)
        if (strip != nullptr)
            addAndMakeVisible (strip);
    resized();
}

void KivSampleLayersOverviewComponent::resized()
{
    // Each strip sits 2 px below the one above; the four are not shrunk to
    // fit, so the last may reach a few pixels past the page.
    juce::Rectangle<int> bounds (0, 2, getWidth(), getHeight() / 4);
    for (auto* strip : strips)
    {
        if (strip != nullptr)
            strip->setBounds (bounds);
        bounds.setY (bounds.getBottom() + 2);
    }
}
