#include "engine/SincTapLanes.h"

#include "params/FastMath.h"

namespace
{
/** The rows of a polyphase table with `rows` + 1 rows per window step (see
    SincTapLanes.h), then the rows of phase 0 and of phase 1, twice each. */
void buildRows (float* weights, const float* window, float omega, int rows) noexcept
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

    const int perSegment = rows + 1;
    for (int s = 0; s < lanes::s1000WindowSteps; ++s)
        for (int r = 0; r <= rows; ++r)
        {
            const float phase = (float) (2 * rows * s - rows + 2 * r) / (float) (64 * rows);
            row (weights + (s * perSegment + r) * 8, phase, s, false);
        }

    const int phaseZeroRow = lanes::s1000WindowSteps * perSegment;
    for (int copy = 0; copy < 2; ++copy)
    {
        row (weights + (phaseZeroRow + copy) * 8, 0.0f, 0, true);
        row (weights + (phaseZeroRow + 2 + copy) * 8, 1.0f, 32, true);
    }
}
} // namespace

void lanes::buildS1000Weights (float* weights, const float* window, float omega) noexcept
{
    buildRows (weights, window, omega, s1000RowsPerStep);
}

void lanes::buildS1000CutoffTable (float* weights, const float* window, float omega) noexcept
{
    buildRows (weights, window, omega, s1000CutoffRowsPerStep);
}
