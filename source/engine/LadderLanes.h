#pragma once

/** The voice filter's ladder for every voice at once, side by side in lanes
    (4 or 8 wide, see LaneDispatch.h): the oversampled modes ("LP 4P",
    "LP 2P", "LP 1P") and the plain ones ("LP 4PN" to "All Pass").

    The bank holds, as structure of arrays, the states of the voices' ladders
    and half-band oversamplers and their set-ups: lane 2 v + c is channel c
    (0 left, 1 right) of the voice in slot v. A voice's VoiceLadderFilter and
    HalfbandOversampler are bound to their slot and keep their state here
    (a reset clears it there). Before the kernel runs, each voice that takes
    part writes its sample, its control value, resonance and mode into its
    two lanes and marks them active; the kernel works out the coefficients
    (the oversampled ones at control rate, the plain ones with their
    jittered cutoff every sample) and the noise from the slot's seed, keeps
    them for the next sample, and leaves every other lane as it was.

    One sample through a kernel, lane by lane the very operations of the
    scalar code. Oversampled: the way up (two all-pass branches of four
    sections on half the input), the first ladder pass with the soft
    feedback on the first sub-sample, the second on the second, the way
    down, 0.7 times the sum of the branches. Plain: the input times its
    gain through one pass with the tanh feedback.

    The bank is made with the voices (message thread, before audio); the
    kernel runs on the audio thread and allocates nothing.
*/
#include <cstdint>

#include "engine/LaneDispatch.h"

class VoiceOutputSection;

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

    // One sample's work, written by the voices that take part: the input,
    // the control value (already kept finite), the resonance (0..1), the
    // mode as a number and which kernel runs the lane (1, else 0; the
    // kernel clears its row as it ends).
    alignas (32) float input[width] {};
    alignas (32) float control[width] {}, resonance[width] {}, mode[width] {};
    alignas (32) float active[width] {};      // the oversampled kernel
    alignas (32) float plainActive[width] {}; // the plain kernel
    alignas (32) float output[width] {};

    // The set-up the kernels work out and keep from sample to sample (the
    // two lanes of a slot hold the same values): the ladder's coefficients,
    // its output weights and the gains before the passes.
    alignas (32) float g[width] {}, h[width] {}, k[width] {}, inverse[width] {};
    alignas (32) float weights[5][width] {};
    alignas (32) float firstGain[width] {}, secondGain[width] {}, inputGain[width] {};

    // The oversampled modes' control rate: the control value, resonance and
    // mode of the last exact set-up (mode -1: none, set it up at once), the
    // samples followed since, the exact g, h, k, inverse and first gain and
    // their slopes per unit of control (slopeValid 1 where they are finite),
    // and 1 where the exact formulas run every sample.
    alignas (32) float setUpControl[width] {}, setUpResonance[width] {}, setUpMode[width] {};
    alignas (32) float sinceSetUp[width] {}, slopeValid[width] {}, perSample[width] {};
    alignas (32) float exact[5][width] {}, slope[5][width] {};

    // Per lane for good: the sample period and rate, the oversampled
    // modes' top cutoff (0.6 of the rate) and the plain ones' (0.45), the
    // channel's sign for the noise (1 left, -1 right) and the slot's random
    // seed (the same in both lanes; a draw multiplies it by 16807).
    alignas (32) float period[width] {}, rate[width] {}, upperLimit[width] {}, plainLimit[width] {};
    alignas (32) float sign[width] {};
    alignas (32) int32_t seed[width] {};

    /** The half-band design's coefficients by section and branch (the same for every voice). */
    float branchCoefficients[4][2] {};

    /** The section of the bank that made the last "BW 6P" design: a voice
        whose cutoff and resonance are the same (a chord under one
        modulation) takes that design instead of making it again. */
    const VoiceOutputSection* cascadeDesigner = nullptr;
};

/** The ladder's output weights of the input and the four stages per mode,
    "LP 4P" (0) to "All Pass" (11). */
inline constexpr float ladderWeights[12][5] = {
    { 0, 0, 0, 0, 1.7857143f }, // LP 4P
    { 0, 0, 1.6129032f, 0, 0 }, // LP 2P
    { 0, 1.6129032f, 0, 0, 0 }, // LP 1P
    { 0, 0, 0, 0, 1 },          // LP 4PN
    { 0, 0, 0, 1, 0 },          // LP 3PN
    { 0, 0, 1, 0, 0 },          // LP 2PN
    { 0, 1, 0, 0, 0 },          // LP 1PN
    { 1, 2, 1, 0, 0 },          // HP 2PN
    { 1, 3, 3, 1, 0 },          // HP 3PN
    { 0, 0, 1, 2, 1 },          // BP 4PN
    { 1, 2, 2, 0, 0 },          // Notch 2P
    { 1, 3, 6, 4, 0 },          // All Pass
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
