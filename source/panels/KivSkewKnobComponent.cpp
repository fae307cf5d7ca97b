/*
 * Lets the base class paint the knob, then covers part of it with a box showing the response curve
 * for the current value. The static curve function supplies the heights, and paint doubles them to
 * fill the box.
 */
#include "panels/KivSkewKnobComponent.h"

#include "widgets/MpeColours.h"

KivSkewKnobComponent::KivSkewKnobComponent (const juce::String& text) : KivMpeSliderComponent (text) {}
KivSkewKnobComponent::~KivSkewKnobComponent() = default;

// Both branches give x / 2 at c = 0.5, so they meet without a jump, and both end at 0.5 for x = 1.
// At x = 0.5, c = 0 gives 0.125 and c = 1 gives 0.375.
float KivSkewKnobComponent::curve (float x, float c)
{
    if (c <= 0.5f)
        return (c + (0.5f - c) * x) * x;
    return x * (1.0f - c) + (c - 0.5f) * (1.0f - (1.0f - x) * (1.0f - x));
}

void KivSkewKnobComponent::paint (juce::Graphics& g)
{
    KivMpeSliderComponent::paint (g);

    const int w = getWidth();
    const float s = (float) juce::jmin (w, getHeight());
    const int left = (int) (((float) w - 0.64f * s) * 0.5f - 2.0f);
    const int top = (int) ((float) w / 2.0f - 2.0f - 0.32f * s);
    const int n = w - 2 * left;
    const int hc = (int) (0.88f * (float) n);
    if (n <= 0 || hc <= 0)
        return;

    g.setColour (mpeDarkColour);
    g.fillRect (left - 1, top - 1, n + 2, hc + 2);

    const float c = (float) getValue();
    juce::Path path;
    path.startNewSubPath ((float) left, (float) (top + hc));
    for (int i = 0; i < n; ++i)
        path.lineTo ((float) (left + i), (float) (top + hc) - curve ((float) i / (float) n, c) * 2.0f * (float) hc);
    g.setColour (mpeLightColour);
    g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // Closed only after the stroke, so the baseline gets no outline.
    path.lineTo ((float) (left + n - 1), (float) (top + hc));
    path.closeSubPath();
    g.setColour (juce::Colour (0x33cccccc));
    g.fillPath (path);
}
