#pragma once

/** The voice saturation of several voice buses, side by side in lanes (4 or
    8 wide, see LaneDispatch.h): the rational soft clip w P / (|w| P + 12)
    with w = 2 drive x and P = |w|² + 3|w| + 6, times the make-up; a silent
    bus passes its zero, sign and all, as the voice does. Every lane gives
    the scalar formula's bits. Audio thread (no allocation: the caller owns
    the storage).
*/
#include "engine/LaneDispatch.h"

namespace lanes
{
struct SaturationBuses
{
    static constexpr int capacity = 48; // 12 voices x 2 buses x 2 channels, a whole number of 8-lane groups

    alignas (32) float samples[capacity]; // in and out
    alignas (32) float drive[capacity];
    alignas (32) float makeUp[capacity];

    /** Pads the lanes from count up to the next whole group. */
    void pad (int count) noexcept
    {
        for (int i = count; i < capacity && (i % 8) != 0; ++i)
        {
            samples[i] = 0.0f;
            drive[i] = 0.0f;
            makeUp[i] = 1.0f;
        }
    }
};

/** Saturates samples[i] for i = 0 .. count - 1 (count <= capacity, padded). */
using SaturationFunction = void (*) (SaturationBuses& buses, int count) noexcept;

void saturateSse2 (SaturationBuses& buses, int count) noexcept;
void saturateAvx2 (SaturationBuses& buses, int count) noexcept;

inline SaturationFunction saturate() noexcept
{
    return choose (&saturateSse2, &saturateAvx2);
}
} // namespace lanes
