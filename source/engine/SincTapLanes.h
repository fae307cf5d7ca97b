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
    const float* weights = nullptr; // s1000TableFrame's table (buildS1000Weights), or s1000CutoffTableFrame's lower one
    const float* nextWeights = nullptr; // s1000CutoffTableFrame's table at the next higher cutoff
    float cutoffFraction = 0.0f;        // and how far towards it
};

using S1000FrameFunction = void (*) (float& left, float& right, const S1000FrameRequest& request) noexcept;

void s1000FrameSse2 (float& left, float& right, const S1000FrameRequest& request) noexcept;
void s1000FrameAvx2 (float& left, float& right, const S1000FrameRequest& request) noexcept;

inline S1000FrameFunction s1000Frame() noexcept
{
    return choose (&s1000FrameSse2, &s1000FrameAvx2);
}

/** The same frame where the cutoff is fixed (the sinc's omega does not
    follow the step), from a polyphase table of the eight weights, tap times
    window, instead of the taps' sines: the window's value changes only at
    every 1/32 of a frame, so the table holds, for each of the 33 window steps
    that a phase from 0 to 1 meets (tap 0's window index 0 to 32), its rows at
    `s1000RowsPerStep` + 1 points across that step, all with that step's
    window values; a frame blends the two rows around its phase within its
    step. The sinc itself is linear between rows to about 2e-6 of a tap
    (the fast sine's kinks, at whole t, fall on rows), and a phase that puts
    a tap at t = 0 (phase + 4 or phase + 3 is 4 in float: its weight is the
    window value itself, as the formula takes it) has rows of its own. (The
    formula rounds phase + i to float before it takes tap i's window index,
    so less than 2^-21 below a step a later tap can take the next step while
    the table keeps tap 0's for all eight.) Only the phases 0 to 1 are read;
    outside them the nearest row is taken. Reads `taps.phase`, `weights` and
    the histories; sums each channel as ((0 + 4) + (2 + 6)) + ((1 + 5) +
    (3 + 7)) at both widths. */
constexpr int s1000RowsPerStep = 16;
constexpr int s1000WindowSteps = 33;
constexpr int s1000RowsPerSegment = s1000RowsPerStep + 1;
constexpr int s1000PhaseZeroRow = s1000WindowSteps * s1000RowsPerSegment; // twice, then phase 1 twice
constexpr int s1000PhaseOneRow = s1000PhaseZeroRow + 2;
constexpr int s1000WeightCount = (s1000PhaseOneRow + 2) * 8;

/** Fills `weights` (s1000WeightCount floats) from the window (as
    S1000FrameRequest's, at least 8 × 32 + 1 values) and the sinc's omega by
    the formula of sincTaps (exact), the fast sine's limit where a row's tap
    sits at t = 0 and 1 on the rows of phase 0 and 1. Not for the audio
    thread's use (call it while the program loads). */
void buildS1000Weights (float* weights, const float* window, float omega) noexcept;

void s1000TableFrameSse2 (float& left, float& right, const S1000FrameRequest& request) noexcept;
void s1000TableFrameAvx2 (float& left, float& right, const S1000FrameRequest& request) noexcept;

inline S1000FrameFunction s1000TableFrame() noexcept
{
    return choose (&s1000TableFrameSse2, &s1000TableFrameAvx2);
}

/** The frame where the cutoff follows the step (the converter decimates),
    from polyphase tables of the same layout at a ladder of cutoffs, with
    s1000CutoffRowsPerStep + 1 rows per window step (buildS1000CutoffTable):
    the two rows around the phase in the table below the cutoff (`weights`)
    and in the one above it (`nextWeights`), blended by the phase and by
    `cutoffFraction`. Linear in the cutoff between tables a small step
    apart, the weights stay within about 1e-4 of the formula's. Reads
    `taps.phase`, the two tables, the fraction and the histories; sums as
    s1000TableFrame, at both widths. */
constexpr int s1000CutoffRowsPerStep = 4;
constexpr int s1000CutoffTableFloats = (s1000WindowSteps * (s1000CutoffRowsPerStep + 1) + 4) * 8;

/** Fills one table of s1000CutoffTableFloats floats for the sinc's omega,
    as buildS1000Weights does with its rows. Not for the audio thread. */
void buildS1000CutoffTable (float* weights, const float* window, float omega) noexcept;

void s1000CutoffTableFrameSse2 (float& left, float& right, const S1000FrameRequest& request) noexcept;
void s1000CutoffTableFrameAvx2 (float& left, float& right, const S1000FrameRequest& request) noexcept;

inline S1000FrameFunction s1000CutoffTableFrame() noexcept
{
    return choose (&s1000CutoffTableFrameSse2, &s1000CutoffTableFrameAvx2);
}
} // namespace lanes
