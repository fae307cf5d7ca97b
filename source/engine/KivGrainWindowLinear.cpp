#include "engine/KivGrainWindowLinear.h"

#include "params/FastMath.h"

float KivGrainWindowLinear::nextValue()
{
    if (finished)
        return 0.0f;

    const int i = count;
    if (i >= end - 1)
    {
        finished = true;
        return 0.0f;
    }

    float linear = 1.0f;
    if (fadeLength != 0)
    {
        linear = i < length / 2 ? (float) i / (float) fadeLength : (float) (length - i) / (float) fadeLength;
        linear = linear > 1.0f ? 1.0f : linear;
    }

    float sine = 0.0f;
    if (shape < 1.0f && period > 0)
        sine = 0.5f - 0.5f * fastSin (6.2831855f * (float) i / (float) period + 1.5707964f);

    count = i + 1;
    return (linear - sine) * shape + sine;
}

void KivGrainWindowLinear::set (int u, float windowType, int startCount)
{
    const float f = windowType < 0.0f ? 0.0f : (windowType > 1.0f ? 1.0f : windowType);
    count = startCount;
    finished = false;
    end = u;
    length = u;
    const int fade = (int) ((float) u * f);
    fadeLength = u / 2 < fade ? u / 2 : fade;
    period = u;
    const float s = 2.0f - 2.0f * f;
    shape = s < 1.0f ? s : 1.0f;
}
