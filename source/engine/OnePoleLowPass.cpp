/*
 * Smooths a stereo pair in place, each output blended with the one before.
 */
#include "engine/OnePoleLowPass.h"

void OnePoleLowPass::process (float& left, float& right, float c)
{
    // A NaN amount fails both tests and counts as 0.
    k = (c > 1.0f ? 1.0f : (c > 0.0f ? c : 0.0f)) * scale;
    oneMinusK = 1.0f - k;

    previousOutput[0] = oneMinusK * previousOutput[0] + k * left;
    previousOutput[1] = oneMinusK * previousOutput[1] + k * right;
    left = previousOutput[0];
    right = previousOutput[1];
}

void OnePoleLowPass::reset()
{
    previousOutput[0] = previousOutput[1] = 0.0f;
}
