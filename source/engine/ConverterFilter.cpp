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

void ConverterFilter::update (float step, float dacQ, bool exact)
{
    design (step, dacQ, exact);
    lanes.setCoefficients (b0, b1, b2, a1, a2);
}

void ConverterFilter::design (float step, float dacQ, bool exact)
{
    // A one-pole smoother: each refill moves the smoothed step by
    // 1 / (smootherX + 1) of its distance to the step. The exact formulas
    // divide as the design states it; otherwise the share is multiplied in,
    // worked out with the rate (within a float step of the division, and
    // settling on the step itself).
    if (firstUse)
        smoothed = step;
    else if (std::abs (step - smoothed) > 1e-7f)
        smoothed = exact ? (smoothed * smootherX + step) / (smootherX + 1.0f)
                         : smoothed + (step - smoothed) * smootherShare;

    const float c = smoothed;
    if (c == lastStep && ! (firstUse && dacQ != lastDacQ))
    {
        if (sinceDesign > 0)
        {
            // Back at the last design after following its tangent.
            b0 = b2 = lastB0;
            b1 = 2.0f * b0;
            a1 = lastA1;
            a2 = lastA2;
        }
        firstUse = false;
        return;
    }

    // Between two designs the coefficients follow the smoothed step along the
    // tangent of the design curve at the last design: the smoother moves the
    // step slowly and smoothly, so the tangent stays within a hair of the
    // curve. A step that leaves the neighbourhood of the last design gets its
    // own design at once.
    const float moved = c - lastStep;
    if (! exact && ! firstUse && slopeValid && std::abs (moved) < nearby * lastStep && ++sinceDesign < controlInterval)
    {
        b0 = b2 = lastB0 + slopeB0 * moved;
        b1 = 2.0f * b0;
        a1 = lastA1 + slopeA1 * moved;
        a2 = lastA2 + slopeA2 * moved;
        return;
    }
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
}
