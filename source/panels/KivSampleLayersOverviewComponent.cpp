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
    const int h = getHeight() / 4;
    for (int i = 0; i < 4; ++i)
        if (strips[(size_t) i] != nullptr)
            strips[(size_t) i]->setBounds (0, i * h, getWidth(), h);
}
