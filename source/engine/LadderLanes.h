#pragma once

/** The voice filter's ladder for every voice at once, side by side in lanes
    (4 or 8 wide, see LaneDispatch.h): the oversampled modes ("LP 4P",
    "LP 2P", "LP 1P") and the plain ones ("LP 4PN" to "All Pass").

    The bank holds, as structure of arrays, the states of the voices' ladders
    and half-band oversamplers: lane 2 v + c is channel c (0 left, 1 right)
    of the voice in slot v. A voice's VoiceLadderFilter and
    HalfbandOversampler are bound to their slot and keep their state here, so
    the voice's own scalar code and the kernel work on the same state. Before
    the kernel runs, each voice that takes part writes its sample, its
    coefficients and its noise into its two lanes and marks them active; the
    kernel leaves every other lane's state as it was.

    One sample through a kernel, lane by lane the very operations of the
    scalar code. Oversampled: the way up (two all-pass branches of four
    sections on half the input), the first ladder pass with the soft
    feedback on the first sub-sample, the second on the second, the way
    down, 0.7 times the sum of the branches. Plain: the input times its
    gain through one pass with the tanh feedback.

    The bank is made with the voices (message thread, before audio); the
    kernel runs on the audio thread and allocates nothing.
*/
#include "engine/LaneDispatch.h"

namespace lanes
{
struct LadderBank
{
    static constexpr int maxSlots = 16;
    static constexpr int width = 2 * maxSlots;

    // State: the ladder's four stages, and the half-band sections by way
    // (up, down), side (input, output), section and branch (A, B).
    alignas (32) float ladder[4][width] {};
    alignas (32) float halfband[2][2][4][2][width] {};

    // One sample's work, written by the voices that take part.
    alignas (32) float input[width] {};
    alignas (32) float output[width] {};
    alignas (32) float g[width] {}, h[width] {}, k[width] {}, inverse[width] {};
    alignas (32) float weights[5][width] {};
    alignas (32) float firstGain[width] {}, secondGain[width] {};
    alignas (32) float noiseFactor[width] {}, firstNoise[width] {}, secondNoise[width] {};
    alignas (32) float inputGain[width] {};
    alignas (32) float active[width] {};      // 1 in the lanes the oversampled kernel runs, else 0
    alignas (32) float plainActive[width] {}; // 1 in the lanes the plain kernel runs, else 0

    /** The half-band design's coefficients by section and branch (the same for every voice). */
    float branchCoefficients[4][2] {};
};

/** Runs the active lanes among 0 to count - 1 (count a multiple of 8, at
    most the bank's width) for one sample. Audio thread. */
using LadderFunction = void (*) (LadderBank& bank, int count) noexcept;

void oversampledLadderSse2 (LadderBank& bank, int count) noexcept;
void oversampledLadderAvx2 (LadderBank& bank, int count) noexcept;

void plainLadderSse2 (LadderBank& bank, int count) noexcept;
void plainLadderAvx2 (LadderBank& bank, int count) noexcept;

inline LadderFunction oversampledLadder() noexcept
{
    return choose (&oversampledLadderSse2, &oversampledLadderAvx2);
}

inline LadderFunction plainLadder() noexcept
{
    return choose (&plainLadderSse2, &plainLadderAvx2);
}
} // namespace lanes
