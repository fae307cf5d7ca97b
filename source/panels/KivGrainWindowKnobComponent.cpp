/*
 * Draws the knob's value as the outline of a grain window, filled faintly and stroked on top. Each
 * paint restarts the window generator from the value and samples it from left to right into a
 * closed path. The generator's state therefore carries nothing from one paint to the next.
 */
#include "panels/KivGrainWindowKnobComponent.h"

#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"

KivGrainWindowKnobComponent::~KivGrainWindowKnobComponent() = default;

void KivGrainWindowKnobComponent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const int bottom = (int) ((float) h * 0.6666667f);
    const int points = w - 16;
    const float v = juce::jlimit (0.0f, 1.0f, (float) getValue());

    g.setColour (KivGraphicHelper::getControlBackgroundColour());
    g.fillRect (8, 1, points, bottom - 4);
    if (points <= 0)
        return;

    // Four generator steps per drawn point: the window is laid out over 4x the width.
    const int length = 4 * points;
    window.count = 0;
    window.finished = false;
    window.length = length;
    window.period = length;
    window.end = length;
    // The fade grows over the lower half of the travel and the shape falls over the upper half.
    // With 60 points the length is 240: value 0 gives fade 0 and shape 1, 0.5 gives fade 120 and
    // shape 1, 0.75 gives 120 and 0.5, and 1 gives 120 and 0.
    window.fadeLength = juce::jmin ((int) ((float) length * v), 2 * points);
    window.shape = juce::jmin (1.0f, 2.0f - 2.0f * v);

    // The base is the lower edge of the filled box, and a window value of 1 reaches y 1, its upper
    // edge.
    const float base = (float) (bottom - 3);
    juce::Path path;
    path.startNewSubPath (8.0f, base);
    for (int x = 8; x < 8 + points; ++x)
    {
        const float value = window.nextValue();
        for (int skip = 0; skip < 3; ++skip)
            window.nextValue();
        path.lineTo ((float) x, base - value * (float) (bottom - 4));
    }
    path.lineTo ((float) (w - 8), base);
    path.closeSubPath();

    g.setColour (findColour (KivColourIds::textColourId).withAlpha ((juce::uint8) 0x1a));
    g.fillPath (path);
    g.setColour (findColour (KivColourIds::sliderArcColourId));
    g.strokePath (path, juce::PathStrokeType (3.0f));
}
