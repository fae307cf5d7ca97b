/*
 * Moves a triangle LFO one step per sample, reads the circular buffer at the delay it gives,
 * smooths that value and stores the new input after the read.
 */
#include "engine/ChorusLine.h"

#include <algorithm>
#include <cmath>

void ChorusLine::prepare (float newSampleRate, float newRate, float startValue)
{
    sampleRate = newSampleRate > 0.0f ? newSampleRate : 44100.0f;
    rate = newRate;

    const auto length = (size_t) (2.0f * std::floor (0.007f * sampleRate));
    buffer.assign (std::max<size_t> (length, 2), 0.0f); // within the capacity: no allocation

    writePosition = (int) buffer.size() - 1;
    lowState = 0.0f;
    previousInterpolated = 0.0f;
    lfoValue = startValue;
    // A cycle covers a distance of 4, from -1 to 1 and back, so 0.5 Hz at 44100 moves 2 / 44100
    // per sample.
    lfoIncrement = 4.0f * rate / sampleRate;
    lfoDirection = 1.0f;
}

float ChorusLine::process (float x)
{
    if (lfoValue >= 1.0f)
        lfoDirection = -1.0f;
    else if (lfoValue <= -1.0f)
        lfoDirection = 1.0f;
    lfoValue += lfoDirection * lfoIncrement;

    const auto n = (int) buffer.size();
    const float d = depth * 0.001f * sampleRate * (0.3f * lfoValue + 0.4f);
    const auto whole = (int) d;
    const float fraction = d - (float) whole;

    // At 44100 the delay peaks near 216 of the buffer's 616 samples, so adding n once is enough to
    // wrap.
    int p = writePosition - whole;
    if (p < 0)
        p += n;
    const int q = p > 0 ? p - 1 : n - 1;

    const float y = buffer[(size_t) q] + (1.0f - fraction) * (buffer[(size_t) p] - previousInterpolated);
    previousInterpolated = y;

    lowState = y + 2.3283064e-10f + (lowState - y) * 0.7512746f;

    buffer[(size_t) writePosition] = x;
    if (++writePosition >= n)
        writePosition = 0;

    return lowState;
}
