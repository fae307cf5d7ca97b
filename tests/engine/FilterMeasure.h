#pragma once

#include <cmath>
#include <complex>
#include <functional>

namespace filtertest
{
constexpr double pi = 3.14159265358979323846;

/** Steady-state gain of a stereo in-place process at one frequency: a sine
    of amplitude 0.1 runs through it, the first part is dropped, and the
    amplitude of the same frequency in the rest (correlation with a sine and a
    cosine over whole periods) is compared with the input's. Both channels get
    the same input; the left output is measured. */
inline double sineGain (const std::function<void (float&, float&)>& process, double frequency, double rate,
                        int settle = 8192, int measure = 8192)
{
    constexpr double amplitude = 0.1;
    const double period = rate / frequency;
    const int wholePeriods = std::max (1, (int) (measure / period));
    const int length = std::max (1, (int) std::lround (wholePeriods * period));

    double re = 0.0, im = 0.0;
    for (int i = 0; i < settle + length; ++i)
    {
        const double phase = 2.0 * pi * frequency * i / rate;
        const auto x = (float) (amplitude * std::sin (phase));
        float l = x, r = x;
        process (l, r);
        if (i >= settle)
        {
            re += l * std::cos (phase);
            im += l * std::sin (phase);
        }
    }
    return 2.0 * std::sqrt (re * re + im * im) / length / amplitude;
}

inline double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1e-12)); }

/** The analog second-order sections as the trapezoidal integrator maps them:
    the prototype evaluated at the pre-warped frequency. */
inline std::complex<double> warpedS (double frequency, double rate, double g)
{
    return { 0.0, std::tan (pi * frequency / rate) / g };
}
} // namespace filtertest
