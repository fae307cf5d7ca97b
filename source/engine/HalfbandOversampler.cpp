#include "engine/HalfbandOversampler.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KIV_HALFBAND_SSE2 1
#else
 #define KIV_HALFBAND_SSE2 0
#endif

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

    for (int s = 0; s < 4; ++s)
        for (int lane = 0; lane < 4; ++lane)
            lanes[s][lane] = coefficients[2 * s + (lane & 1)];
}

void HalfbandOversampler::Branches::processStereo (const float (*c)[4], float leftA, float leftB, float rightA,
                                                   float rightB, float* out)
{
#if KIV_HALFBAND_SSE2
    __m128 x = _mm_setr_ps (leftA, leftB, rightA, rightB);
    for (int s = 0; s < 4; ++s)
    {
        const __m128 y = _mm_add_ps (_mm_mul_ps (_mm_load_ps (c[s]), _mm_sub_ps (x, _mm_load_ps (output[s]))),
                                     _mm_load_ps (input[s]));
        _mm_store_ps (input[s], x);
        _mm_store_ps (output[s], y);
        x = y;
    }
    _mm_storeu_ps (out, x);
#else
    float x[4] = { leftA, leftB, rightA, rightB };
    for (int s = 0; s < 4; ++s)
        for (int lane = 0; lane < 4; ++lane)
        {
            const float y = c[s][lane] * (x[lane] - output[s][lane]) + input[s][lane];
            input[s][lane] = x[lane];
            output[s][lane] = y;
            x[lane] = y;
        }
    for (int lane = 0; lane < 4; ++lane)
        out[lane] = x[lane];
#endif
}

void HalfbandOversampler::computeHalfbandCoefficients (double* out, int count, double transition)
{
    constexpr double pi = 3.14159265358979323846;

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
        out[i] = (1.0 - x) / (1.0 + x);
    }
}

void HalfbandOversampler::reset()
{
    up = Branches {};
    down = Branches {};
}
