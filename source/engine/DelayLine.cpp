/*
 * Keeps one channel's past in a circular buffer and feeds the tap back into it. Each sample reads
 * the tap first, then sends input and feedback together through both filters and the saturator
 * before storing them, so even the first echo is coloured. Preparing opens both filters, so their
 * settings have to be applied again afterwards.
 */
#include "engine/DelayLine.h"

#include <algorithm>
#include <cmath>

namespace
{
float limit (float value, float low, float high)
{
    // A NaN fails both comparisons and comes out as low, which keeps the tap position a valid
    // index.
    return value > high ? high : (value >= low ? value : low);
}
} // namespace

void DelayLine::prepare (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    rateFactor = std::min (44100.0f / sampleRate, 1.0f);

    const auto length = (size_t) (4.0f * sampleRate + 1.0f);
    buffer.assign (length, 0.0f); // within the capacity: no allocation

    clear();
    setLowPass (1.0f);
    setHighPass (0.0f);
}

void DelayLine::clear()
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writePosition = (int) buffer.size() - 1;
    lowState = lowHalf = lowOutput = 0.0f;
    highPrevious = highOutput = 0.0f;
}

void DelayLine::setLowPass (float value)
{
    // 1 - e^x by its Taylor series to the fifth power, with a cubic tuning of
    // the cutoff: no exponential function per change.
    const float f = limit (value * 0.5f * rateFactor, 0.0f, 0.5f);
    const float p = ((1.873f * f + 0.4955f) * f - 0.649f) * f + 0.9988f;
    const float x = -3.1415927f * f * p;
    lowG = ((((-0.008333334f * x - 0.041666668f) * x - 0.16666667f) * x - 0.5f) * x * x - x) * 2.0f;
}

void DelayLine::setHighPass (float value)
{
    // At 44100 a value of 0 gives 0.9999, cut to 0.999 so that the filter's memory still decays.
    highC = limit (1.0f - std::max (value, 0.0001f) * rateFactor, 0.0f, 0.999f);
}

float DelayLine::process (float x, float time, float modulation, float timeScale, float feedback)
{
    const int n = (int) buffer.size();

    // At 44100, time 0.5 with no modulation and scale 1 gives 0.25 × 176400 = 44100 samples, one
    // second.
    const float position = limit (0.5f * (time + modulation) * timeScale * (float) (n - 1), 0.0f, (float) (n - 1));
    const int whole = (int) position;
    const float fraction = position - (float) whole;
    int p = writePosition - whole;
    if (p < 0)
        p += n;
    const int q = p > 0 ? p - 1 : n - 1;
    const float y = buffer[(size_t) p] + (buffer[(size_t) q] - buffer[(size_t) p]) * fraction;

    const float w = y * feedback + x;

    // The doubling in lowG cancels the halves here: the state covers 1 - e^x of its distance to w.
    lowState += lowG * (0.5f * w - lowHalf);
    lowHalf = 0.5f * lowState;
    lowOutput = 0.875f * lowState + 0.125f * lowOutput;
    const float u = lowOutput > 0.0f ? 0.999f * lowOutput : lowOutput;

    highOutput = highC * highOutput + (u - highPrevious) + 2.3283064e-10f;
    highPrevious = u;

    // Unity for small signals, tending to ±1.
    const float z = 2.0f * highOutput;
    const float a = std::abs (z);
    // The numerator's size is the denominator less 12, which bounds the result by 1; highOutput
    // 0.5 gives 10 / 22, about 0.45.
    const float written = z * (a * a + 3.0f * a + 6.0f) / (((a + 3.0f) * a + 6.0f) * a + 12.0f);

    buffer[(size_t) writePosition] = written;
    if (++writePosition >= n)
        writePosition = 0;

    return y;
}
