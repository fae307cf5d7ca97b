#include "engine/TwoPoleFilter.h"

#include "params/FastMath.h"

namespace
{
constexpr float halfPi = 1.5707964f;
constexpr float pi = 3.1415927f;

/** tan a for 0 < a < pi/2 from the fast sine. The angle is first moved by half
    a turn (tan has period pi), which keeps the cosine's argument inside the
    sine's accurate range. */
float fastTan (float a)
{
    const float shifted = a - pi;
    return fastSin (shifted) / fastSin (shifted + halfPi);
}

float limit (float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}
} // namespace

void TwoPoleFilter::setSampleRate (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    const float factor = 44100.0f / sampleRate;
    scale = factor < 1.0f ? factor : 1.0f;

    // The warped cutoff depends on the rate: recompute at the next setter call
    // even when its input stays where it was.
    lastCutoff = -1.0f;
    lastResonance = -1.0f;
}

void TwoPoleFilter::setCoefficients (float normalisedWarp, float newDamping)
{
    g = fastTan (normalisedWarp * halfPi);
    damping = newDamping;
    twoRPlusG = 2.0f * damping + g;
    h = 1.0f / (twoRPlusG * g + 1.0f);
}

float TwoPoleFilter::setCutoff (float x)
{
    if (! (x == lastCutoff && lastResonance == 0.0f))
    {
        lastCutoff = x;
        lastResonance = 0.0f;

        float c = x * scale;
        c = c > 0.99f ? 0.99f : c;
        c = c >= 1e-4f ? c : 1e-4f; // also catches NaN
        setCoefficients (c, 2.0f);
    }

    return twoRPlusG * g + 1.0f;
}

void TwoPoleFilter::setFrequencyAndResonance (float frequencyHz, float resonance)
{
    if (frequencyHz == lastCutoff && resonance == lastResonance)
        return;

    lastCutoff = frequencyHz;
    lastResonance = resonance;

    float w = frequencyHz / (0.5f * sampleRate);
    w = w > 0.99f ? 0.99f : w;
    w = w >= 0.0001f ? w : 0.0001f;

    const float r = resonance == resonance ? limit (resonance, 0.0f, 1.0f) : 0.0f;
    setCoefficients (w, 2.0f - 1.98f * r);
}

float TwoPoleFilter::tick (float x, int c, int output)
{
    const float hp = h * (x - twoRPlusG * state1[c] - state2[c]);
    const float bp = state1[c] + g * hp;
    const float lp = state2[c] + g * bp;
    state1[c] = g * hp + bp;
    state2[c] = g * bp + lp;

    float y;
    switch (output)
    {
        case lowPass: y = lp; break;
        case bandPass: y = bp; break;
        case highPassPlusPrevious: y = hp + previousInput[c]; break;
        case highPass:
        default: y = hp; break;
    }

    previousInput[c] = x;
    return y;
}

void TwoPoleFilter::processStereo (float& left, float& right, int output)
{
    left = tick (left, 0, output);
    right = tick (right, 1, output);
}

void TwoPoleFilter::reset()
{
    state1[0] = state1[1] = state2[0] = state2[1] = 0.0f;
    previousInput[0] = previousInput[1] = 0.0f;
    lastCutoff = -1.0f;
    lastResonance = -1.0f;
}
