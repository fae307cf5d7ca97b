/*
 * Draws the knob as a graph of its velocity curve instead of a dial: a faint filled area first,
 * then the line on top. The static curve function returns at most half height, which paint
 * doubles.
 */
#include "panels/KivVelocityKnobComponent.h"

#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"

KivVelocityKnobComponent::KivVelocityKnobComponent() = default;
KivVelocityKnobComponent::~KivVelocityKnobComponent() = default;

// Cubic on both sides of the straight line at v = 0.5, and 0.5 at x = 1 for every v. At x = 0.5, v
// = 0 gives 0.0625 and v = 1 gives 0.4375.
float KivVelocityKnobComponent::curve (float x, float v)
{
    if (v > 0.5f)
        return x * (1.0f - v) + (v - 0.5f) * (1.0f - (1.0f - x) * (1.0f - x) * (1.0f - x));
    return x * (x * x * (0.5f - v) + v);
}

void KivVelocityKnobComponent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const auto v = (float) getValue();

    g.fillAll (KivGraphicHelper::getControlBackgroundColour());

    juce::Path line;
    line.startNewSubPath (1.0f, (float) (h - 1));
    for (int i = 0; i < w; ++i)
    {
        const float c = curve ((float) i / (float) w, v);
        line.lineTo ((float) (i + 1), (float) (h - 1) - 2.0f * (float) (h - 2) * c);
    }

    // A copy, so that closing the area adds no edges to the line stroked below.
    juce::Path area (line);
    area.lineTo ((float) (w + 1), (float) (h - 1));
    area.lineTo ((float) w, 0.0f);
    area.lineTo ((float) w, (float) h);
    area.closeSubPath();
    g.setColour (findColour (KivColourIds::textColourId).withAlpha ((juce::uint8) 0x1a));
    g.fillPath (area);

    g.setColour (findColour (KivColourIds::sliderArcColourId));
    g.strokePath (line, juce::PathStrokeType (3.0f));
}
