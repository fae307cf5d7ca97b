#pragma once

/** The 16-sample blocks of several voice envelopes, side by side in lanes (4
    or 8 wide, see LaneDispatch.h): one lane per envelope whose block falls
    due on this sample.

    Each lane runs AdsrEnvelope's state machine step for step with the
    envelope's own settings, so its levels carry the scalar code's bits: the
    attack and decay one-poles, the hold count, the release whose coefficient
    steepens as the level falls, and a closed gate sending every step to the
    release. Crushed envelopes are not laned (their output is one step per
    sample). Audio thread (no allocation: the caller owns the storage).
*/
#include <cstdint>

#include "engine/LaneDispatch.h"

namespace lanes
{
struct EnvelopeBlocks
{
    static constexpr int capacity = 48; // 12 voices x 3 envelopes, a whole number of 8-lane groups
    static constexpr int blockSize = 16;

    // In (and out, where the block moves them on).
    alignas (32) float level[capacity];
    alignas (32) float state[capacity]; // AdsrEnvelope::State as a float
    alignas (32) int32_t holdCounter[capacity];

    // In: the block's settings.
    alignas (32) float gateOpen[capacity]; // 1 while the gate is open, else 0
    alignas (32) float attackK[capacity];  // 0.8 x the attack coefficient
    alignas (32) float decayK[capacity];   // 0.8 x the decay coefficient
    alignas (32) float releaseCoefficient[capacity];
    alignas (32) float holdLength[capacity];
    alignas (32) float sustain[capacity];

    // Out: the block's levels, step by step, and whether the attack ended.
    alignas (32) float levels[blockSize][capacity];
    alignas (32) float attackEnded[capacity]; // 1 where the attack reached its top in this block

    /** Pads the lanes from count up to the next whole group with idle envelopes. */
    void pad (int count) noexcept
    {
        for (int i = count; i < capacity && (i % 8) != 0; ++i)
        {
            level[i] = 0.0f;
            state[i] = 4.0f;
            holdCounter[i] = 0;
            gateOpen[i] = 1.0f;
            attackK[i] = decayK[i] = releaseCoefficient[i] = holdLength[i] = sustain[i] = 0.0f;
        }
    }
};

/** Runs the blocks of lanes 0 .. count - 1 (count <= capacity, padded). */
using EnvelopeBlocksFunction = void (*) (EnvelopeBlocks& blocks, int count) noexcept;

void envelopeBlocksSse2 (EnvelopeBlocks& blocks, int count) noexcept;
void envelopeBlocksAvx2 (EnvelopeBlocks& blocks, int count) noexcept;

inline EnvelopeBlocksFunction envelopeBlocks() noexcept
{
    return choose (&envelopeBlocksSse2, &envelopeBlocksAvx2);
}
} // namespace lanes
