/*
 * Turns sample data into paths and paints them. A caller gives build a function that yields one
 * column's values, for which editorColumn chooses between a peak and a single frame. build scales
 * these by the envelope and adds them to the full, region and loop traces, which start on the
 * centre line; draw brings a trace back to that line before it fills it.
 */
#include "mapping/WaveTraces.h"

#include <cmath>

namespace WaveTraces
{
namespace
{
float finiteMagnitude (float v)
{
    return std::isfinite (v) ? std::abs (v) : 0.0f;
}

float finiteOrZero (float v)
{
    return std::isfinite (v) ? v : 0.0f;
}
} // namespace

// The index moves one value at a time, not one frame, so both results mix the channels. With n =
// 10 and count = 4, i runs from 20 to 23 and value 24 is still read for b. The frame is returned
// as given, even outside the data.
Column peakOfInterleaved (const Samples& samples, int n, int count)
{
    Column c;
    c.frame = n;
    if (samples.interleaved == nullptr || samples.frames <= 0 || count <= 0)
        return c;
    const long long values = 2ll * samples.frames;
    const long long first = juce::jmax (0ll, 2ll * n);
    const long long last = juce::jmin (2ll * n + count - 1, values - 2); // i + 1 < 2F
    for (long long i = first; i <= last; ++i)
    {
        c.a = juce::jmax (c.a, finiteMagnitude (samples.interleaved[i]));
        c.b = juce::jmax (c.b, finiteMagnitude (samples.interleaved[i + 1]));
    }
    return c;
}

// Here the returned frame is the limited one, so the envelope follows the frame whose values are
// shown.
Column frameValues (const Samples& samples, int n)
{
    Column c;
    if (samples.interleaved == nullptr || samples.frames <= 0)
        return c;
    c.frame = juce::jlimit (0, samples.frames - 1, n);
    c.a = finiteOrZero (samples.interleaved[2 * (size_t) c.frame]);
    c.b = finiteOrZero (samples.interleaved[2 * (size_t) c.frame + 1]);
    return c;
}

// For a zone from 0 to 1000 with attack 0.1 and release 0.2, frame 50 gives 50 / 100 = 0.5, and
// frame 900 is 100 frames into a release of 200, which gives 0.5 too. Where the ramps overlap the
// attack wins, as it is tested first.
float envelopeFactor (int n, int start, int end, float attack, float release)
{
    if (attack == 0.0f && release == 0.0f)
        return 1.0f;
    const float len = (float) end - (float) start;
    const float rel = (float) n - (float) start;
    const float attackLength = attack * len;
    if (n >= start && rel < attackLength)
        return rel / attackLength;
    const float releaseLength = release * len;
    const float fromEnd = (float) n - (float) end + releaseLength;
    // The comparisons below are false for NaN fractions, which leaves 1.
    if (! (std::abs (fromEnd) < 2.0e9f))
        return 1.0f;
    const int c = (int) fromEnd;
    if (c > 0 && n < end)
        return 1.0f - (float) c / releaseLength;
    return 1.0f;
}

Column editorColumn (const Samples& samples, int visibleStart, float framesPerPixel, int column)
{
    const float position = (float) visibleStart + (float) column * framesPerPixel;
    // Limited as a float first, because casting a float beyond the int range is undefined. With a
    // visible start of 100, 2.5 frames per pixel and column 3, the position is 107.5 and n is 108.
    const int n = (int) juce::jlimit (-1.0f, (float) samples.frames + 1.0f, position + 0.5f);
    if (framesPerPixel >= peakModeFramesPerPixel)
        return peakOfInterleaved (samples, n, (int) juce::jmin ((float) maximumPeakValues, framesPerPixel));
    return frameValues (samples, n);
}

Set build (const Layout& layout, const std::function<Column (int)>& column)
{
    Set set;
    const int h2 = layout.height / 2;
    const float centre = (float) h2;
    // A point stays within a few heights of the picture whatever the data.
    const float reach = 4.0f * (float) juce::jmax (1, layout.height);

    set.fullA.startNewSubPath (0.0f, centre);
    set.fullB.startNewSubPath (0.0f, centre);
    set.regionA.startNewSubPath ((float) layout.regionLeft, centre);
    set.regionB.startNewSubPath ((float) layout.regionLeft, centre);
    if (layout.loop)
    {
        set.loopA.startNewSubPath ((float) layout.loopStartColumn, centre);
        set.loopB.startNewSubPath ((float) layout.loopStartColumn, centre);
    }
    // The loop's columns may come in either order: 30 and 10 still take columns 11 to 29.
    const int loopLow = juce::jmin (layout.loopStartColumn, layout.loopEndColumn);
    const int loopHigh = juce::jmax (layout.loopStartColumn, layout.loopEndColumn);

    for (int j = 0; j < layout.width; ++j)
    {
        const auto values = column (j);
        float g = envelopeFactor (values.frame, layout.start, layout.end, layout.attack, layout.release);
        // A broken gain leaves the sample at full height, while a broken product below becomes
        // silence.
        if (! std::isfinite (g))
            g = 1.0f;
        const auto y = [&] (float v) {
            const float offset = juce::jlimit (-reach, reach, finiteOrZero (v * g * layout.amplitude));
            // The offset is cut to whole pixels towards the centre. At height 100 and amplitude
            // 40, a value of 0.5 with gain 1 lands at 50 - 20 = 30.
            return (float) (h2 - (int) offset);
        };
        const float ya = y (values.a), yb = y (values.b);
        const float x = (float) j;
        set.fullA.lineTo (x, ya);
        set.fullB.lineTo (x, yb);
        if (layout.regionLeft < j && j < layout.regionRight)
        {
            set.regionA.lineTo (x, ya);
            set.regionB.lineTo (x, yb);
        }
        if (layout.loop && loopLow < j && j < loopHigh)
        {
            set.loopA.lineTo (x, ya);
            set.loopB.lineTo (x, yb);
        }
    }
    return set;
}

juce::Colour brightened (juce::Colour c, float amount)
{
    const float brightness = (float) juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) / 255.0f;
    // A brightness of 0.9 with amount 0.3 would pass 1, so the colour is first darkened by 0.7;
    // otherwise a light colour would hardly change.
    if (brightness + amount > 1.0f)
        c = c.darker (1.0f - amount);
    return c.brighter (amount);
}

void draw (juce::Graphics& g, const juce::Path& trace, float endX, int height, juce::Colour colour, Style style)
{
    // A path with only a starting point counts as empty too.
    if (trace.isEmpty())
        return;
    const float centre = (float) (height / 2);
    // Closed on a copy, since the caller's trace is const.
    auto closed = trace;
    closed.lineTo (endX, centre);
    closed.closeSubPath();
    g.setColour (colour);
    switch (style)
    {
        case Style::mirroredFill:
        {
            auto mirrored = closed;
            // y -> H - y
            mirrored.applyTransform (juce::AffineTransform::verticalFlip ((float) height));
            g.fillPath (closed);
            g.fillPath (mirrored);
            break;
        }
        case Style::strokedTint:
            g.strokePath (closed, juce::PathStrokeType (1.0f));
            g.setColour (colour.withAlpha ((juce::uint8) 0x1a));
            g.fillPath (closed);
            break;
        case Style::filled:
            g.fillPath (closed);
            break;
    }
}

void fillCrossFadeTriangles (juce::Graphics& g, float left, float leftOffset, float right, float rightOffset, float top,
                             int centre)
{
    const float c = (float) centre;
    juce::Path triangles;
    triangles.addTriangle (left - leftOffset, c, left, top, left, c);
    triangles.addTriangle (right - rightOffset, c, right, top, right, c);
    g.fillPath (triangles);
}
} // namespace WaveTraces
