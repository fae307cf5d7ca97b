#include "mapping/LayerWaveDrawing.h"

#include <cmath>

#include "samples/MappedSample.h"
#include "samples/PooledSampleData.h"

namespace LayerWaveDrawing
{
double pixelOfFrame (double frame, int frames, int width)
{
    return frame * (double) width / (double) juce::jmax (1, frames - 1);
}

Column columnValues (const MappedSample& zone, int column, double framesPerPixel)
{
    Column result;
    const int frames = zone.frameCount;
    const float* data = zone.sampleData != nullptr ? zone.sampleData->data() : nullptr;
    int r = (int) (2.0f * (float) column * (float) framesPerPixel + 0.5f);
    if ((r & 1) != 0)
        ++r;
    result.frame = r / 2;
    if (data == nullptr || frames <= 0)
        return result;

    const int values = 2 * frames;
    if (framesPerPixel < detailLimit)
    {
        if (r > 0 && r < values)
        {
            result.a = data[r];
            result.b = data[r + 1];
        }
        return result;
    }

    // Every second frame of the column's start, at most ten of them.
    const int stop = juce::jmin ((int) ((double) r + juce::jmin (2.0 * framesPerPixel, 40.0) + 0.5), values - 1);
    for (int j = r; j >= 0 && j < stop; j += 4)
    {
        result.a = juce::jmax (result.a, std::abs (data[j]));
        result.b = juce::jmax (result.b, std::abs (data[j + 1]));
    }
    return result;
}

float envelopeFactor (const MappedSample& zone, int n)
{
    if (zone.attack == 0.0f && zone.release == 0.0f)
        return 1.0f;
    const float len = (float) (zone.endsample - zone.startsample);
    const float rel = (float) (n - zone.startsample);
    const float attackLength = zone.attack * len;
    if (n >= zone.startsample && rel < attackLength)
        return rel / attackLength;
    const float releaseLength = zone.release * len;
    const int c = (int) ((float) (n - zone.endsample) + releaseLength);
    if (c > 0 && n < zone.endsample)
        return 1.0f - (float) c / releaseLength;
    return 1.0f;
}
} // namespace LayerWaveDrawing
