/*
 * Moves a frame onto a rising zero crossing of the first channel. The zone versions pass through
 * snapWithin, which picks data, length and limit for the search in the first snap.
 */
#include "mapping/ZeroCrossing.h"

#include <juce_core/juce_core.h>

#include "samples/MappedSample.h"
#include "samples/PooledSampleData.h"

namespace ZeroCrossing
{
int snap (const float* interleaved, int n, int frame, int limit)
{
    if (frame <= 0)
        return 0;
    if (interleaved == nullptr || n <= 0)
        return frame;
    if (frame >= n - 1)
        return n - 1;

    const auto first = [interleaved] (int f) { return interleaved[2 * (size_t) f]; };
    if (first (frame) == 0.0f || frame >= n - 2)
        return frame;

    // Stops at n - 3, so h + 1 stays inside the data. First-channel values 0.3, -0.2, -0.1, 0.4
    // from frame 10 on give 12, the last negative one.
    const int last = juce::jmin (n - 3, frame + maximumSearch - 1);
    for (int h = frame; h <= last && h < limit; ++h)
        if (first (h) < 0.0f && first (h + 1) >= 0.0f)
            return h;
    return frame;
}

namespace
{
int snapWithin (const MappedSample& zone, int frame, int limit)
{
    const auto* data = zone.sampleData;
    // Still goes through snap, so a negative frame becomes 0.
    if (data == nullptr)
        return snap (nullptr, 0, frame);
    // The data's own length bounds the search even if the zone's count is stale.
    const int frames = juce::jmin ((int) zone.frameCount, data->getNumFrames());
    return snap (data->data(), frames, frame, limit);
}
} // namespace

int snap (const MappedSample& zone, int frame)
{
    return snapWithin (zone, frame, std::numeric_limits<int>::max());
}

int snapInside (const MappedSample& zone, int frame)
{
    // With the zone's end at 500, frame 499 is the last one a crossing can give.
    return snapWithin (zone, frame, zone.endsample);
}

void setLoopStart (MappedSample& zone, int frame, bool snapToZero)
{
    zone.loopstartsample = snapToZero ? snap (zone, frame) : frame;
}

void setLoopEnd (MappedSample& zone, int frame, bool snapToZero)
{
    zone.loopendsample = snapToZero ? snap (zone, frame) : frame;
}
} // namespace ZeroCrossing
