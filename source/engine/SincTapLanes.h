#pragma once

/** The eight sinc taps of the "S 1000" converter for one output frame, and
    the frame itself, side by side in lanes (4 or 8 wide, see LaneDispatch.h).

    The taps sit at t = phase + i - 4 for i = 0..7; tap i is sin (omega t) /
    (omega t), 1 at t = 0. `exact` evaluates the fast sine itself; otherwise
    the value is interpolated linearly in `table`, which holds the sinc at
    `intervals` + 1 points per `scale` units of |omega t| and is read no
    further than its last point. Audio thread (pure, no allocation).
*/
#include "engine/LaneDispatch.h"

namespace lanes
{
struct SincTapRequest
{
    float phase;
    float omega;
    const float* table;
    float scale;
    int intervals;
    bool exact;
};

using SincTapsFunction = void (*) (float* taps, const SincTapRequest& request) noexcept;

void sincTapsSse2 (float* taps, const SincTapRequest& request) noexcept;
void sincTapsAvx2 (float* taps, const SincTapRequest& request) noexcept;

inline SincTapsFunction sincTaps() noexcept
{
    return choose (&sincTapsSse2, &sincTapsAvx2);
}

/** One output frame of the "S 1000" converter: tap i (as sincTaps gives it)
    times the history value i (newest first) times the window at
    (phase + i) × 32 + 0.5, truncated, summed per channel from tap 0 to
    tap 7 onto 0. The window holds at least 8 × 32 + 1 values. */
struct S1000FrameRequest
{
    SincTapRequest taps;
    const float* window;
    const float* historyLeft;
    const float* historyRight;
};

using S1000FrameFunction = void (*) (float& left, float& right, const S1000FrameRequest& request) noexcept;

void s1000FrameSse2 (float& left, float& right, const S1000FrameRequest& request) noexcept;
void s1000FrameAvx2 (float& left, float& right, const S1000FrameRequest& request) noexcept;

inline S1000FrameFunction s1000Frame() noexcept
{
    return choose (&s1000FrameSse2, &s1000FrameAvx2);
}
} // namespace lanes
