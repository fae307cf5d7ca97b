#include "engine/ConverterFilter.h"

#include <cmath>

#include "params/FastMath.h"

void ConverterFilter::setSampleRate (float rate)
{
    hostRate = rate > 0.0f ? rate : 44100.0f;
    k = 637.36f;
    b0 = 0.99778f;
    b1 = 1.99557f;
    b2 = 0.99778f;
    a1 = 1.99556f;
    a2 = 0.99557f;
    lanes.setCoefficients (b0, b1, b2, a1, a2);
    smoothed = 0.0f;
    smootherX = 200.0f * hostRate / 44100.0f;
    smootherShare = 1.0f / (smootherX + 1.0f);
}

void ConverterFilter::reset()
{
    for (int s = 0; s < numSections; ++s)
        z0[s] = z1[s] = converterlanes::Frame (0.0f);
    emuPrevious[0] = emuPrevious[1] = 0;
    firstUse = true;
    sinceDesign = 0;
    slopeValid = false;
}

void ConverterFilter::redesign (float c, float dacQ)
{
    sinceDesign = 0;

    lastStep = c;
    lastDacQ = dacQ;
    firstUse = false;

    // Above a step of 1 the cutoff falls with the pitch (the converter
    // decimates); a lower "DAC Q" opens it.
    const float openness = 1.0f - dacQ;
    float w = (c > 1.0f ? (1.0f / (c * c) + 1.0f / c) * 0.5f : c) + openness * openness * openness * openness;
    w = w < 0.01f ? 0.01f : (w > 0.999f ? 0.999f : w);
    if (std::isnan (w))
        w = 0.999f;

    const float a = w * 1.5707964f;
    k = fastSin (a) / fastSin (a + 1.5707964f);
    const float k2 = k * k;
    const float d = 1.0f / (1.0f + 1.4142f * k + k2);
    b0 = b2 = k2 * d;
    b1 = 2.0f * k2 * d;
    a1 = (2.0f * k2 - 2.0f) * d;
    a2 = (1.0f - 1.4142f * k + k2) * d;
    q = 0.7071f;

    // The slopes of the coefficients per unit of the smoothed step, for the
    // refills until the next design: the derivatives of the design above
    // (zero where w is held at its limits).
    float dwdc = c > 1.0f ? -(1.0f / (c * c * c) + 0.5f / (c * c)) : 1.0f;
    if (w <= 0.01f || w >= 0.999f)
        dwdc = 0.0f;
    const float dkdc = 1.5707964f * (1.0f + k2) * dwdc;
    const float dd = -d * d * (1.4142f + 2.0f * k);
    slopeB0 = (2.0f * k * d + k2 * dd) * dkdc;
    slopeA1 = (4.0f * k * d + (2.0f * k2 - 2.0f) * dd) * dkdc;
    slopeA2 = ((2.0f * k - 1.4142f) * d + (1.0f - 1.4142f * k + k2) * dd) * dkdc;
    slopeValid = std::isfinite (slopeB0) && std::isfinite (slopeA1) && std::isfinite (slopeA2);
    lastB0 = b0;
    lastA1 = a1;
    lastA2 = a2;
    lastMargin = stabilityMargin (a1, a2);
    lanes.setCoefficients (b0, b1, b2, a1, a2);
}
