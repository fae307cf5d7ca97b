#pragma once

/** A stereo peaking equaliser band (the widely published audio-EQ biquad,
    bandwidth in octaves) set by frequency, bandwidth and a bipolar amount:
    amount 0.5 is flat, 1 boosts by the gain range and 0 cuts by it at the
    centre frequency.

    The engine's master band has a range of 24 dB; every voice runs two bands
    at 10 kHz with 12 dB as its converter hiss. setParameters returns at once
    when nothing changed and otherwise uses only polynomial and bit-pattern
    approximations, so it may run every sample.

    Thread contract: audio thread only, except construction and setSampleRate,
    which may also run on the message thread before audio starts.
*/
class EqBand
{
public:
    EqBand() = default;

    /** Stores the rate; the next setParameters call recomputes. Audio thread. */
    void setSampleRate (float rate);

    /** The boost or cut in dB at amount 1 or 0 (12 for a new band). Audio thread. */
    void setGainRange (int decibels) { gainRange = decibels; }

    /** Frequency (limited to 40..15000 Hz), bandwidth (0.1..2 octaves) and
        amount (0..1); recomputes only when an argument changed. Audio thread. */
    void setParameters (float frequencyHz, float bandwidthOctaves, float amount);

    /** Filters one stereo sample in place. Audio thread. */
    void processStereo (float& left, float& right)
    {
        left = tick (left, 0);
        right = tick (right, 1);
    }

    /** Clears the filter's memory, not its coefficients. Audio thread. */
    void reset();

    float getGainDb() const { return gain; }
    float getA() const { return A; }
    int getGainRange() const { return gainRange; }

private:
    float tick (float x, int c)
    {
        const float y = b0 * x + b1 * x1[c] + b2 * x2[c] - a1 * y1[c] - a2 * y2[c];
        x2[c] = x1[c];
        x1[c] = x;
        y2[c] = y1[c];
        y1[c] = y;
        return y;
    }

    int gainRange = 12;
    float sampleRate = 44100.0f;
    float a1 = 0.0f, a2 = 0.0f, b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float x1[2] {}, x2[2] {}, y1[2] {}, y2[2] {};
    float A = 1.0f, omega = 0.0f, bandwidth = 0.0f, alpha = 0.0f, cosOmega = 1.0f, sqrtA = 1.0f;
    float cachedBandwidth = 0.0f, cachedAmount = 0.0f, cachedFrequency = 0.0f;
    bool valid = false;
    float amount = 0.0f, gain = 0.0f, frequency = 0.0f;
};
