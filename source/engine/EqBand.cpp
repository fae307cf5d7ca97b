#include "engine/EqBand.h"

#include <cstring>

#include "params/FastMath.h"

namespace
{
constexpr float halfPi = 1.5707964f;

/** NaN gives the lower end. */
float limit (float value, float low, float high)
{
    return value > high ? high : (value >= low ? value : low);
}

/** 1 / sqrt x by the bit-pattern estimate and one Newton step (tuned constants). */
float fastInverseSqrt (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    bits = 0x5F1F1412u - (bits >> 1);
    float r;
    std::memcpy (&r, &bits, sizeof (r));
    return r * (1.6900023f - 0.7141582f * x * r * r);
}
} // namespace

void EqBand::setSampleRate (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    valid = false; // the same arguments mean new coefficients at a new rate
}

void EqBand::setParameters (float f, float bw, float amt)
{
    if (valid && bw == cachedBandwidth && amt == cachedAmount && f == cachedFrequency)
        return;

    valid = true;
    cachedBandwidth = bw;
    cachedAmount = amt;
    cachedFrequency = f;

    bandwidth = limit (bw, 0.1f, 2.0f);
    // Below 33 kHz the upper limit also keeps the band under Nyquist.
    frequency = limit (f, 40.0f, 15000.0f < 0.45f * sampleRate ? 15000.0f : 0.45f * sampleRate);
    amount = limit (amt, 0.0f, 1.0f);

    gain = (2.0f * amount - 1.0f) * (float) gainRange;

    const float G = fastPow2 (gain * 0.16609323f); // 10^(gain / 20)
    const float r = fastInverseSqrt (G);           // 10^(-gain / 40)
    A = 1.0f / r;
    sqrtA = fastPow2 (0.5f * fastLog2 (A));

    omega = 6.2831855f * frequency / sampleRate;
    const float sinOmega = fastSin (3.1415927f - omega);
    cosOmega = omega > halfPi ? fastSin (omega - 4.712389f) : fastSin (omega + halfPi);

    const float x = 0.34657276f * bandwidth * omega / sinOmega;
    alpha = sinOmega * (fastPow2 (1.442695f * x) - fastPow2 (-1.442695f * x)) * 0.5f;

    const float inverseA0 = 1.0f / (1.0f + alpha * r);
    b0 = (1.0f + alpha * A) * inverseA0;
    b1 = -2.0f * cosOmega * inverseA0;
    b2 = (1.0f - alpha * A) * inverseA0;
    a1 = b1;
    a2 = (1.0f - alpha * r) * inverseA0;
}

void EqBand::reset()
{
    for (int c = 0; c < 2; ++c)
        x1[c] = x2[c] = y1[c] = y2[c] = 0.0f;
}
