#pragma once

#include <vector>

/** One modulated delay line of the chorus: a triangle LFO sweeps the delay
    between 0.7 and 4.9 ms, read with first-order all-pass interpolation and
    smoothed by a gentle low-pass.

    Thread contract: prepare on the message thread, or between two samples of
    the audio thread, where it allocates only for a rate above the largest it
    has seen; process on the audio thread.
*/
class ChorusLine
{
public:
    ChorusLine() = default;

    /** Sizes (2 × floor(7 ms) samples) and clears the buffer; the LFO starts
        at startValue (+1 or -1) rising at rate Hz. See the thread contract. */
    void prepare (float sampleRate, float rate, float startValue);

    /** One sample: writes the input, returns the delayed and smoothed output. Audio thread. */
    float process (float input);

    /** The LFO's position, -1 to 1. Any thread that owns the line. */
    float getLfoValue() const { return lfoValue; }
    int getLength() const { return (int) buffer.size(); }

private:
    std::vector<float> buffer;
    int writePosition = 0;
    float rate = 0.5f;
    float sampleRate = 44100.0f;
    float depth = 7.0f; // ms
    float lowState = 0.0f;
    float previousInterpolated = 0.0f;
    float lfoValue = 1.0f;
    float lfoIncrement = 0.0f;
    float lfoDirection = 1.0f;
};
