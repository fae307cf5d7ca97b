#include "engine/SincTapLanes.h"

#include "params/FastMath.h"

void lanes::buildS1000Weights (float* weights, const float* window, float omega) noexcept
{
    // Row r of step s lies at the phase where tap 0's window index
    // (phase × 32 + 0.5) is s + r / rows: (s - 0.5 + r / rows) / 32, exact
    // in float. Every tap keeps step s's window value on all of its rows.
    const auto row = [&] (float* out, float phase, int step, bool centreIsOne) {
        for (int i = 0; i < 8; ++i)
        {
            const float t = (phase + (float) i) - 4.0f;
            float sinc;
            if (t == 0.0f)
                sinc = centreIsOne ? 1.0f : fastSin (1.0e-20f) / 1.0e-20f; // the formula's limit
            else
            {
                const float x = omega * t;
                sinc = fastSin (x) / x;
            }
            out[i] = sinc * window[step + 32 * i];
        }
    };

    for (int s = 0; s < s1000WindowSteps; ++s)
        for (int r = 0; r <= s1000RowsPerStep; ++r)
        {
            const float phase = (float) (2 * s1000RowsPerStep * s - s1000RowsPerStep + 2 * r) / (float) (64 * s1000RowsPerStep);
            row (weights + (s * s1000RowsPerSegment + r) * 8, phase, s, false);
        }

    for (int copy = 0; copy < 2; ++copy)
    {
        row (weights + (s1000PhaseZeroRow + copy) * 8, 0.0f, 0, true);
        row (weights + (s1000PhaseOneRow + copy) * 8, 1.0f, 32, true);
    }
}
