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
    smoothed = 0.0f;
    smootherX = 200.0f * hostRate / 44100.0f;
}

void ConverterFilter::reset()
{
    for (auto& section : state)
        for (auto& channel : section)
            channel[0] = channel[1] = 0.0f;
    emuPrevious[0] = emuPrevious[1] = 0;
    firstUse = true;
}

void ConverterFilter::update (float step, float dacQ)
{
    if (firstUse)
        smoothed = step;
    else if (std::abs (step - smoothed) > 1e-7f)
        smoothed = (smoothed * smootherX + step) / (smootherX + 1.0f);

    const float c = smoothed;
    if (c == lastStep && ! (firstUse && dacQ != lastDacQ))
    {
        firstUse = false;
        return;
    }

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
}

void ConverterFilter::process (float& left, float& right)
{
    // Both channels side by side through the four sections (transposed
    // direct form II), so their arithmetic interleaves.
    float l = left, r = right;
    for (int s = 0; s < numSections; ++s)
    {
        float* zl = state[s][0];
        float* zr = state[s][1];
        const float yl = b0 * l + zl[0];
        const float yr = b0 * r + zr[0];
        zl[0] = b1 * l - a1 * yl + zl[1];
        zr[0] = b1 * r - a1 * yr + zr[1];
        zl[1] = b2 * l - a2 * yl;
        zr[1] = b2 * r - a2 * yr;
        l = yl;
        r = yr;
    }
    left = l;
    right = r;
}
