/*
 * Filters a stereo pair in place, with each channel keeping its own last input and output between
 * calls.
 */
#include "engine/OnePoleHighPass.h"

void OnePoleHighPass::process (float& left, float& right, float h)
{
    // Written so that a NaN amount fails both tests and counts as 0.
    const float k = (h > 1.0f ? 1.0f : (h > 0.0f ? h : 0.0f)) * scale;
    const float p = 0.999f - k;

    float* channels[2] = { &left, &right };
    for (int c = 0; c < 2; ++c)
    {
        const float x = *channels[c];
        const float y = p * previousOutput[c] + (x - previousInput[c]);
        previousInput[c] = x;
        previousOutput[c] = y;
        *channels[c] = y;
    }
}

void OnePoleHighPass::reset()
{
    previousInput[0] = previousInput[1] = previousOutput[0] = previousOutput[1] = 0.0f;
}
