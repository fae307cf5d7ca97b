#pragma once

#include <limits>

class MappedSample;

/** The zero-crossing snap of the mapping editor's start and end points: a
    frame moves forward, at most maximumSearch frames, to the last frame whose
    first-channel value is negative before one that is not, so that a cut
    starts or ends where the wave rises through zero.

    Frame 0 or below gives 0, the last frame or beyond gives the last frame; a
    frame whose value is exactly 0, a frame next to the end, or no crossing
    within reach leaves the frame as it is. A zone without data leaves the
    frame as it is (never below 0).

    Thread contract: any thread that keeps the zone's data alive (the store lock).
*/
namespace ZeroCrossing
{
constexpr int maximumSearch = 2000;

/** interleaved: two floats per frame, frame f's first channel at 2f. A
    crossing at limit or beyond counts as none. */
int snap (const float* interleaved, int frameCount, int frame, int limit = std::numeric_limits<int>::max());

int snap (const MappedSample& zone, int frame);

/** The snap of a cut inside the zone: a crossing at the zone's end or beyond
    counts as none, so that the cut never leaves the zone it splits (the
    search may reach far beyond a short slice, into its neighbours). */
int snapInside (const MappedSample& zone, int frame);

/** The zone's loop start (or end) becomes the frame, moved onto the next zero
    crossing first when snap is on; without snap the frame is stored as it is.
    The caller holds the store lock. */
void setLoopStart (MappedSample& zone, int frame, bool snap);
void setLoopEnd (MappedSample& zone, int frame, bool snap);
} // namespace ZeroCrossing
