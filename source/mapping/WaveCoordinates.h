#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

/** The mapping editor's waveform coordinates: frames of the visible range
    s..e of a sample of F frames spread over W pixels, so that a pixel covers
    (e - s - 1) / W frames. Pixels reach 40 px beyond either edge and no
    further, so that markers outside the view keep their handles just out of
    sight. An empty sample or a zero width maps everything to the range's
    start and to the far left.

    Thread contract: any thread (plain values).
*/
struct WaveCoordinates
{
    static constexpr int beyondEdge = 40;

    int s = 0, e = 0, frames = 0, width = 0;

    /** (e - s - 1) / F, or 1 for an empty sample. */
    double zoom() const { return frames == 0 ? 1.0 : (double) (e - s - 1) / (double) frames; }

    int frameAtPixel (int x) const
    {
        if (width <= 0)
            return juce::jmax (0, s);
        const float v = (float) ((double) s + (double) x * (double) frames * zoom() / (double) width);
        if (! (v >= 0.0f))
            return 0;
        if (v >= (float) frames)
            return frames - 1;
        return (int) v;
    }

    /** The frame's pixel, rounded half up, never below -40 (not limited on the right). */
    int pixelAtFrame (int frame) const
    {
        const double scale = zoom() * (double) frames;
        if (scale == 0.0 || width <= 0)
            return frame > s ? width + beyondEdge : -beyondEdge;
        const double p = std::floor ((double) (float) ((double) (frame - s) * (double) width / scale) + 0.5);
        if (p < -39.0)
            return -beyondEdge;
        return (int) juce::jmin (p, 1.0e8);
    }

    /** pixelAtFrame limited to 40 px beyond the right edge. */
    int limitedPixel (int frame) const { return juce::jmin (pixelAtFrame (frame), width + beyondEdge); }

    /** A point dragged from startFrame by the mouse travel since the press,
        kept inside the sample. */
    int frameAfterDrag (float mouseX, float mouseDownX, int startFrame) const
    {
        const float d = std::nearbyint (mouseX - mouseDownX); // ties to even
        const double moved = width > 0 ? (double) std::abs (d) * (double) frames * zoom() / (double) width : 0.0;
        const long long amount = (long long) juce::jmin (moved, 4.0e9);
        long long f = d <= 0.0f ? (long long) startFrame - amount : (long long) startFrame + amount;
        if (f < 0)
            f = 0;
        if (f >= frames)
            f = frames - 1;
        return (int) juce::jmax (0ll, f);
    }
};
