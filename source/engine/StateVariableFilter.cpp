#include "engine/StateVariableFilter.h"

#include <cmath>

StateVariableFilter::StateVariableFilter()
{
    setParameters (frequency, q, type);
}

float StateVariableFilter::computeDamping (float qValue, bool useGain) const
{
    return useGain ? 1.0f / (A * qValue) : 1.0f / qValue;
}

void StateVariableFilter::setCoefficients (float newG, float newK)
{
    const float first = 1.0f / ((newK + newG) * newG + 1.0f);
    a1 = first;
    a2 = a1 * (double) newG;
    a3 = a2 * (double) newG;
}

void StateVariableFilter::setSampleRate (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    inverseSampleRate = 1.0f / sampleRate;
}

void StateVariableFilter::clearState()
{
    state1[0] = state1[1] = state2[0] = state2[1] = 0.0;
}

void StateVariableFilter::setParameters (float f, float qValue, int responseType)
{
    setParametersWarped (warp (f), qValue, responseType);
}

float StateVariableFilter::warp (float f) const
{
    // The warp below is a [7/6] Padé approximant of tan, whose pole sits at
    // Nyquist itself: a frequency of exactly half the rate would give a huge or
    // negative g and an unstable stage. 0.49 of the rate keeps g finite and the
    // response a low pass right up to the top.
    const float highest = 0.49f * sampleRate;
    f = f > 0.0f ? f : 0.0f; // also NaN
    f = f < highest ? f : highest;

    const float x = 3.1415927f * f * inverseSampleRate;
    const float x2 = x * x;
    return x * (((x2 - 378.0f) * x2 + 17325.0f) * x2 - 135135.0f)
         / ((((28.0f * x2 - 3150.0f) * x2 + 62370.0f) * x2 - 135135.0f));
}

void StateVariableFilter::setParametersWarped (float warped, float qValue, int responseType)
{
    g = warped;

    if (! (qValue > 0.0f))
        qValue = 0.70710677f; // a damping of infinity or NaN would silence the stage for good

    switch (responseType)
    {
        case bell:
            k = computeDamping (qValue, true);
            m0 = 1.0f;
            m1 = k * (A * A - 1.0f);
            m2 = 0.0f;
            break;

        case lowShelf:
            k = computeDamping (qValue, false);
            g = g / sqrtA;
            m0 = 1.0f;
            m1 = k * (A - 1.0f);
            m2 = A * A - 1.0f;
            break;

        case lowPass:
            k = computeDamping (qValue, false);
            m0 = 0.0f;
            m1 = 0.0f;
            m2 = 1.0f;
            break;

        case highShelf:
            k = computeDamping (qValue, false);
            g = g * sqrtA;
            m0 = A * A;
            m1 = k * (1.0f - A) * A;
            m2 = 1.0f - A * A;
            break;

        case highPass:
            k = computeDamping (qValue, false);
            m0 = 1.0f;
            m1 = -k;
            m2 = -1.0f;
            break;

        case notch:
            k = computeDamping (qValue, false);
            m0 = 1.0f;
            m1 = -k;
            m2 = 0.0f;
            break;

        case bandPass:
            k = computeDamping (qValue, false);
            m0 = 0.0f;
            m1 = k;
            m2 = 0.0f;
            break;

        case peak:
            k = computeDamping (qValue, false);
            m0 = 1.0f;
            m1 = -k;
            m2 = -2.0f;
            break;

        case allPass:
            k = computeDamping (qValue, false);
            m0 = 1.0f;
            m1 = -2.0f * k;
            m2 = 0.0f;
            break;

        case tilt:
        {
            // From 1/B below the frequency to B above it, about unity there.
            k = computeDamping (qValue, false);
            g = g * (float) std::exp2 (0.0830482 * gain);
            const auto b = (float) std::exp2 (0.1660964 * gain);
            const auto c = (float) std::exp2 (-0.1660964 * gain);
            m0 = c * b * b;
            m1 = c * (1.0f - b) * k * b;
            m2 = c * (1.0f - b * b);
            break;
        }

        default:
            return;
    }

    setCoefficients (g, k);
}
