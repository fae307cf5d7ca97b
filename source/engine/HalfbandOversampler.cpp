/*
 * Designs the half-band filter's all-pass coefficients and manages where its states live. The
 * first construction runs the design in double; each instance then keeps a float copy, which the
 * inline branches() reads. bindState switches from the instance's own storage to an external bank
 * and clears the states there.
 */
#include "engine/HalfbandOversampler.h"

#include <cmath>

HalfbandOversampler::HalfbandOversampler()
{
    // The design is the same for every voice: compute it once.
    static const auto designed = [] {
        struct Table
        {
            double values[numCoefficients];
        } table {};
        computeHalfbandCoefficients (table.values, numCoefficients, 0.1);
        return table;
    }();

    for (int i = 0; i < numCoefficients; ++i)
        coefficients[i] = (float) designed.values[i];
}

void HalfbandOversampler::bindState (float* base, int newStride)
{
    state = base;
    stride = newStride;
    reset();
}

void HalfbandOversampler::computeHalfbandCoefficients (double* out, int count, double transition)
{
    constexpr double pi = 3.14159265358979323846;

    // With transition 0.1, t is tan (0.2 pi), about 0.727, and k about 0.528. A transition of 0.5
    // would make k zero and ww / k below not a number.
    const double t = std::tan ((1.0 - 2.0 * transition) * pi / 4.0);
    const double k = t * t;
    const double kk = std::pow (1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - kk) / (1.0 + kk);
    const double e4 = e * e * e * e;
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));

    const int order = 2 * count + 1;
    for (int i = 0; i < count; ++i)
    {
        const double c = i + 1;

        double numerator = 0.0;
        for (int j = 0; j < 100; ++j)
        {
            const double term = std::pow (q, (double) (j * (j + 1))) * std::sin ((2 * j + 1) * c * pi / order);
            numerator += (j % 2 == 0) ? term : -term;
            if (std::abs (term) <= 1e-100)
                break;
        }

        double denominator = 0.5;
        for (int m = 1; m < 100; ++m)
        {
            const double term = std::pow (q, (double) (m * m)) * std::cos (2 * m * c * pi / order);
            denominator += (m % 2 == 0) ? term : -term;
            if (std::abs (term) <= 1e-100)
                break;
        }

        const double ratio = numerator * std::pow (q, 0.25) / denominator;
        const double ww = ratio * ratio;
        const double x = std::sqrt ((1.0 - ww * k) * (1.0 - ww / k)) / (1.0 + ww);
        // branches() takes even entries for branch A and odd ones for branch B, so the order
        // matters.
        out[i] = (1.0 - x) / (1.0 + x);
    }
}

void HalfbandOversampler::reset()
{
    // Clears two adjacent lanes per row, one per channel; other lanes of a shared bank keep their
    // values.
    for (int i = 0; i < stateCount; ++i)
        state[i * stride] = state[i * stride + 1] = 0.0f;
}
