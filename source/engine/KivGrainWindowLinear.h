#pragma once

#include "params/FastMath.h"

/** The amplitude window of one grain: a trapezoid whose linear fades grow
    with the window type up to a triangle, then a blend from the triangle to a
    Hann window. The editor's grain-window knob draws the same shape by
    setting the fields and calling nextValue for every point; the grains
    compute the same values in lanes (GrainLanes.h).

    Audio thread for the grains; the editor uses its own instance.
*/
class KivGrainWindowLinear
{
public:
    virtual ~KivGrainWindowLinear() = default;

    /** The next value of the window; 0 once it has run out. */
    float nextValue(); // inline below: every playing grain calls it every sample

    /** Sets the window for a grain of length points starting at point startCount,
        with the window type 0 (rectangle) to 1 (Hann). */
    void set (int length, float windowType, int startCount);

    int length = 1000;
    int fadeLength = 100;
    int period = 0;
    int count = 0;
    int end = 0;
    bool finished = true;
    float shape = 1.0f;
};

inline float KivGrainWindowLinear::nextValue()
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
