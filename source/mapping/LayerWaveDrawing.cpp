/*
 * Maps frames to x positions and columns to the pair of values drawn there, reading interleaved
 * two-channel data in which frame n sits at indices 2n and 2n + 1.
 */
#include "mapping/LayerWaveDrawing.h"

#include <cmath>
#include <limits>

#include "samples/MappedSample.h"
#include "samples/PooledSampleData.h"

namespace LayerWaveDrawing
{
namespace
{
float finiteOrZero (float v)
{
    return std::isfinite (v) ? v : 0.0f;
}
} // namespace

double pixelOfFrame (double frame, int frames, int width)
{
    // The last frame lands on the right edge: of 101 frames over 200 pixels, frame 100 gives x =
    // 200.
    return frame * (double) width / (double) juce::jmax (1, frames - 1);
}

WaveTraces::Samples samplesOf (const MappedSample& zone)
{
    if (zone.sampleData == nullptr || zone.frameCount <= 0)
        return {};
    return { zone.sampleData->data(), zone.frameCount };
}

WaveTraces::Column columnValues (const WaveTraces::Samples& samples, int column, double framesPerPixel)
{
    WaveTraces::Column result;
    // The cap keeps the integer conversion in range however large the column or zoom.
    const double twice = juce::jlimit (0.0, 4.0e9, 2.0 * (double) (float) column * (double) (float) framesPerPixel);
    // An odd index would swap the channels, so it moves up one: column 3 at 2.5 frames per pixel
    // gives 15, then 16, which is frame 8.
    long long r = (long long) ((float) twice + 0.5f);
    if ((r & 1) != 0)
        ++r;
    result.frame = (int) juce::jmin (r / 2, (long long) std::numeric_limits<int>::max());
    if (samples.interleaved == nullptr || samples.frames <= 0)
        return result;

    const long long values = 2ll * samples.frames;
    if (framesPerPixel < detailLimit)
    {
        if (r > 0 && r < values)
        {
            result.a = finiteOrZero (samples.interleaved[r]);
            result.b = finiteOrZero (samples.interleaved[r + 1]);
        }
        return result;
    }

    // Every second frame of the column's start, at most ten of them.
    const long long stop = juce::jmin ((long long) ((double) r + juce::jmin (2.0 * framesPerPixel, 40.0) + 0.5), values - 1);
    // Column 2 at 100 frames per pixel reads indices 400, 404 up to 436. Stopping below values - 1
    // keeps j + 1 inside the data.
    for (long long j = r; j < stop; j += 4)
    {
        result.a = juce::jmax (result.a, std::abs (finiteOrZero (samples.interleaved[j])));
        result.b = juce::jmax (result.b, std::abs (finiteOrZero (samples.interleaved[j + 1])));
    }
    return result;
}
} // namespace LayerWaveDrawing
