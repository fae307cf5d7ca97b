#pragma once

/** A stereo two-pole state-variable filter in the trapezoidal (zero-delay
    feedback) form, with low-, high- and band-pass outputs taken from the same
    two integrators.

    The engine uses one as the high-pass of its master EQ, set by a cutoff given
    as a fraction of the Nyquist frequency with fixed damping (two real poles,
    Q 0.25); every voice layer uses one as its zone filter, set in Hz with a
    resonance. Coefficients are recomputed only when an input changes, so both
    setters may be called every sample; tangents come from the engine's fast
    sine, no mathematical function is called.

    Thread contract: audio thread only, except construction and setSampleRate,
    which may also run on the message thread before audio starts.
*/
class TwoPoleFilter
{
public:
    /** The outputs processStereo can return. */
    enum Output
    {
        lowPass = 0,
        highPass = 1,
        bandPass = 2,
        /** The high-pass output plus the previous call's input. */
        highPassPlusPrevious = 3
    };

    TwoPoleFilter() = default;

    /** Stores the rate and sets the cutoff scale to min(44100 / rate, 1); the
        next setter call recomputes. A rate of 0 or less counts as 44100. Audio thread. */
    void setSampleRate (float rate);

    /** Scales the normalised cutoff of setCutoff (1 at construction). Audio thread. */
    void setScale (float newScale) { scale = newScale; }

    /** Fixed damping R = 2 and a cutoff given as a fraction of Nyquist (before
        the scale), limited to 1e-4..0.99; returns (2R + g)·g + 1. Recomputes
        only when the cutoff changed. Audio thread. */
    float setCutoff (float normalisedCutoff);

    /** Cutoff in Hz and resonance 0..1 (damping R from 2 down to 0.02);
        recomputes only when either changed. Audio thread. */
    void setFrequencyAndResonance (float frequencyHz, float resonance);

    /** Filters one stereo sample in place and writes the chosen output. Audio thread. */
    void processStereo (float& left, float& right, int output);

    /** The high-pass output of one stereo sample, in place (the master EQ). Audio thread. */
    void processHighPass (float& left, float& right) { processStereo (left, right, highPass); }

    /** Clears the integrators and the remembered inputs and settings, so the
        next setter call recomputes. Audio thread. */
    void reset();

    float getG() const { return g; }
    float getDamping() const { return damping; }
    float getScale() const { return scale; }
    float getSampleRate() const { return sampleRate; }

private:
    void setCoefficients (float normalisedWarp, float newDamping);
    float tick (float x, int channel, int output);

    float state1[2] {};
    float state2[2] {};
    float g = 0.0f;
    float damping = 2.0f;      // R
    float twoRPlusG = 4.0f;    // 2R + g
    float h = 1.0f;            // 1 / (1 + (2R + g)·g)
    float scale = 1.0f;
    float lastCutoff = -1.0f;
    float lastResonance = -1.0f;
    float previousInput[2] {};
    float sampleRate = 1000.0f;
};
