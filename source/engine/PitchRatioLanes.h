#pragma once

/** The playback ratios of several voice-layers, side by side in lanes (4 or
    8 wide, see LaneDispatch.h): for each, the frequency of its note on the
    pitch scale (440 x 2^(n / 12 - 4.75), fastPow2) over its reference
    frequency, held to PitchRange::ratio as VoiceSampleLayer holds it.
    Every lane gives the scalar formula's bits. Audio thread (no allocation:
    the caller owns the storage).
*/
#include "engine/LaneDispatch.h"

namespace lanes
{
struct PitchRatios
{
    static constexpr int capacity = 48; // 12 voices x 4 layers, a whole number of 8-lane groups

    alignas (32) float notes[capacity];
    alignas (32) float references[capacity];
    alignas (32) float ratios[capacity];

    /** Pads the lanes from count up to the next whole group. */
    void pad (int count) noexcept
    {
        for (int i = count; i < capacity && (i % 8) != 0; ++i)
        {
            notes[i] = 60.0f;
            references[i] = 1.0f;
        }
    }
};

/** Works out ratios[i] for i = 0 .. count - 1 (count <= capacity, padded). */
using PitchRatiosFunction = void (*) (PitchRatios& ratios, int count) noexcept;

void pitchRatiosSse2 (PitchRatios& ratios, int count) noexcept;
void pitchRatiosAvx2 (PitchRatios& ratios, int count) noexcept;

inline PitchRatiosFunction pitchRatios() noexcept
{
    return choose (&pitchRatiosSse2, &pitchRatiosAvx2);
}
} // namespace lanes
