#pragma once

#include <vector>

/** One channel of the engine's delay: four seconds of buffer read at a
    fractional position, with a low-pass, a high-pass and a soft saturator in
    the feedback path, so that even full feedback stays bounded.

    Thread contract: prepare on the message thread, or between two samples of
    the audio thread, where it allocates only for a rate above the largest it
    has seen; everything else on the audio thread.
*/
class DelayLine
{
public:
    DelayLine() = default;

    /** Sizes (4 × rate + 1 samples) and clears the buffer and opens both
        filters; a rate of 0 or less counts as 44100. See the thread contract. */
    void prepare (float sampleRate);

    /** Clears the buffer and the filters' memory. Audio thread. */
    void clear();

    /** Feedback-path low-pass from "effectdelaylow" (0..1, 1 = open). Audio thread. */
    void setLowPass (float value);
    /** Feedback-path high-pass from "effectdelayhigh" (0..1, 0 = open). Audio thread. */
    void setHighPass (float value);

    /** Writes one sample (input plus the filtered, saturated feedback) and
        returns the tap at (time + modulation) × timeScale × 2 seconds. Audio thread. */
    float process (float input, float time, float modulation, float timeScale, float feedback);

    int getLength() const { return (int) buffer.size(); }

private:
    std::vector<float> buffer;
    int writePosition = 0;

    // Feedback low-pass: a one-pole with an output smoother.
    float lowState = 0.0f, lowHalf = 0.0f, lowOutput = 0.0f, lowG = 0.0f;
    // Feedback high-pass.
    float highPrevious = 0.0f, highOutput = 0.0f, highC = 0.999f;
    float rateFactor = 1.0f;
    float sampleRate = 44100.0f;
};
