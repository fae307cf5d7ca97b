#pragma once

#include "params/FastMath.h"

/** The four one-pole stages of the voice filter's ladder with feedback from
    the fourth stage, for a stereo pair at once. The fourth stage's output is
    predicted linearly from the stage states, so the feedback has no delay;
    the output mixes the input and the four stage outputs with alternating
    signs, which gives the low-, high-, band-pass, notch and all-pass modes.

    Thread contract: audio thread only, except construction and
    setSampleRate, which may run on the message thread before audio starts.
*/
class VoiceLadderFilter
{
public:
    enum Feedback
    {
        /** A rational soft limit with the noise factor (the oversampled modes). */
        softWithNoise,
        /** 4·tanh of the fourth stage (the plain modes). */
        tanhLimited
    };

    explicit VoiceLadderFilter (uint32_t seed) : random (seed) {}

    VoiceLadderFilter (const VoiceLadderFilter&) = delete;
    VoiceLadderFilter& operator= (const VoiceLadderFilter&) = delete;

    /** Keeps the stages' state in a bank of lanes from now on: stage i of
        channel c at base[i * stride + c] (see LadderLanes.h); the state
        starts cleared. Message thread, before audio. */
    void bindState (float* base, int stride);

    /** New rate; clears the stages. Message thread before audio, or audio thread. */
    void setSampleRate (float rate);
    /** Clears the stages and the noise value. Audio thread. */
    void reset();

    /** One-pole coefficients from a warped frequency w (already × T) and the
        feedback gain. Audio thread. */
    void setCoefficients (float w, float feedbackGain)
    {
        const float inverse = 1.0f / (w + 2.0f);
        g = w * inverse;
        h = (w - 2.0f) * inverse;
        k = feedbackGain;
        const float g2 = g * g;
        inverseDenominator = 1.0f / (1.0f + k * g2 * g2);
    }

    /** Coefficients given directly (control rate: followed along their
        slopes between two exact set-ups). */
    void setCoefficientsDirect (float newG, float newH, float feedbackGain, float newInverseDenominator)
    {
        g = newG;
        h = newH;
        k = feedbackGain;
        inverseDenominator = newInverseDenominator;
    }

    float getInverseDenominator() const { return inverseDenominator; }

    /** One pass over a stereo pair in place. Audio thread. */
    template <Feedback feedback>
    void process (float& left, float& right)
    {
        left = processChannel<feedback> (left, 0, 1.0f - noise);
        right = processChannel<feedback> (right, 1, 1.0f + noise);
    }

    float g = 0.0f, h = 0.0f;
    float T = 1.0f / 44100.0f;
    float k = 0.0f;
    float weights[5] {};
    float sampleRate = 44100.0f;
    ParkMillerRandom random;
    float upperLimit = 0.6f * 44100.0f;
    float noise = 0.0f;

private:
    template <Feedback feedback>
    float processChannel (float x, int c, float noiseFactor)
    {
        float* const lane = state + c;
        float s[4] = { lane[0], lane[stride], lane[2 * stride], lane[3 * stride] };
        const float g2 = g * g;
        const float g4 = g2 * g2;
        const float y4 = (g4 * x + g2 * g * s[0] + g2 * s[1] + g * s[2] + s[3]) * inverseDenominator;

        float u;
        if constexpr (feedback == softWithNoise)
        {
            const float v0 = k * (y4 + 0.01f);
            const float v = v0 * noiseFactor;
            u = x - v * (v0 * v0 + 50.0f) / (15.0f * v0 * v0 + 50.0f);
        }
        else
        {
            u = x + 4.0f - 8.0f / (1.0f + fastPow2 (-0.7732845f * k * y4));
        }

        const float y1 = s[0] + g * u;
        s[0] = g * u - h * y1;
        const float y2 = s[1] + g * y1;
        s[1] = g * y1 - h * y2;
        const float y3 = s[2] + g * y2;
        s[2] = g * y2 - h * y3;
        s[3] = g * y3 - h * y4;

        for (int i = 0; i < 4; ++i)
            lane[i * stride] = s[i];

        return weights[0] * u - weights[1] * y1 + weights[2] * y2 - weights[3] * y3 + weights[4] * y4;
    }

    float ownState[4][2] {}; // per stage: left, right (until bound to a bank)
    float* state = &ownState[0][0];
    int stride = 2;
    float inverseDenominator = 1.0f; // 1 / (1 + k g⁴)
};
