/*
 * Tabulates stage coefficients at half-decibel steps of gain, so that a gain changing on every
 * sample costs an interpolation instead of a filter design. setSampleRate comes first, since it
 * invalidates the table, then build fills it and lookup reads it.
 */
#include "engine/EqSvfGainLUT.h"

#include <cmath>

#include "params/FastMath.h"

// Allocates the full capacity here, so build never has to resize.
EqSvfGainLUT::EqSvfGainLUT() : entries ((size_t) capacity) {}

void EqSvfGainLUT::setSampleRate (float rate)
{
    stage.setSampleRate (rate);
    stage.setParameters (stage.frequency, stage.q, stage.type);
    invalidate();
}

void EqSvfGainLUT::build (float frequency, float q, int type, float minimumDb, float maximumDb)
{
    minimum = minimumDb;
    maximum = maximumDb;

    const double steps = std::ceil ((maximum - minimum) * 2.0);
    // Also catches a NaN span, which would otherwise reach the conversion to int.
    if (! (steps >= 0.0))
        return;

    // A span of -6 to 0 dB takes 12 steps and 13 entries. At the capacity limit the table ends
    // below the maximum and lookup holds the last entry.
    count = (int) std::min (steps + 1.0, (double) capacity);
    for (int i = 0; i < count; ++i)
    {
        // A span that is no multiple of 0.5 overshoots: from -5.8 to 0 dB the last entry lies at
        // 0.2 dB.
        const auto h = (float) (minimum + 0.5 * i);
        stage.active = h != 0.0f;
        stage.A = fastPow2 (0.083046615f * h);
        stage.sqrtA = fastPow2 (0.5f * fastLog2 (stage.A));
        stage.gain = h;
        stage.frequency = frequency;
        stage.q = q;
        stage.type = type;
        stage.setParameters (frequency, q, type);

        auto& entry = entries[(size_t) i];
        entry = { stage.g, stage.k, stage.m0, stage.m1, stage.m2 };
    }
}

EqSvfGainLUT::Entry EqSvfGainLUT::lookup (float gainDb, float modulationDb) const
{
    if (count <= 0)
        return {};

    float v = gainDb + modulationDb;
    // NaN becomes -36 dB, so the index below is always computed from a number.
    v = v > 36.0f ? 36.0f : (v >= -36.0f ? v : -36.0f);
    const double x = ((double) v - minimum) * 2.0;

    if (x <= 0.0)
        return entries[0];
    if (x >= (double) (count - 1))
        return entries[(size_t) (count - 1)];

    // With a minimum of -6, a gain of -2.8 dB gives x = 6.4: entry 6 at -3 dB, blended 40 %
    // towards entry 7. The checks above keep i + 1 inside the table.
    const auto i = (size_t) x;
    const double t = x - (double) i;
    const auto& a = entries[i];
    const auto& b = entries[i + 1];
    return { a.g + (b.g - a.g) * t, a.k + (b.k - a.k) * t, a.m0 + (b.m0 - a.m0) * t, a.m1 + (b.m1 - a.m1) * t,
             a.m2 + (b.m2 - a.m2) * t };
}
