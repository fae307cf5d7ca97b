#pragma once

/** Doubles and halves the sample rate of a stereo signal with a polyphase
    half-band filter: two branches of four first-order all-pass sections each
    (an elliptic design, eight coefficients, transition band 0.1), one copy per
    channel for the way up and one for the way down.

    Thread contract: audio thread only, except construction, which may run on
    the message thread.
*/
class HalfbandOversampler
{
public:
    static constexpr int numCoefficients = 8;

    HalfbandOversampler(); // message thread

    HalfbandOversampler (const HalfbandOversampler&) = delete;
    HalfbandOversampler& operator= (const HalfbandOversampler&) = delete;

    /** Keeps the all-pass states in a bank of lanes from now on: way w (0 up,
        1 down), side io (0 input, 1 output), section s, branch b of channel
        c at base[(((w * 2 + io) * 4 + s) * 2 + b) * stride + c] (see
        LadderLanes.h); the states start cleared. Message thread, before audio. */
    void bindState (float* base, int stride);

    /** Writes count coefficients of the half-band design with the given
        transition band (Valenzuela and Constantinides). Any thread. */
    static void computeHalfbandCoefficients (double* coefficients, int count, double transitionBand = 0.1);

    /** One input sample of a channel becomes two sub-samples. Audio thread. */
    void interpolate (int channel, float input, float& first, float& second)
    {
        branches (0, channel, input * 0.5f, input * 0.5f, first, second);
    }

    /** Two sub-samples of a channel become one output sample. Audio thread. */
    float decimate (int channel, float first, float second)
    {
        float a, b;
        branches (1, channel, second, first, a, b);
        return 0.7f * (a + b);
    }

    /** interpolate for both channels. Audio thread. */
    void interpolateStereo (float left, float right, float& left1, float& left2, float& right1, float& right2)
    {
        interpolate (0, left, left1, left2);
        interpolate (1, right, right1, right2);
    }

    /** decimate for both channels. Audio thread. */
    void decimateStereo (float left1, float left2, float right1, float right2, float& left, float& right)
    {
        left = decimate (0, left1, left2);
        right = decimate (1, right1, right2);
    }

    /** Clears every all-pass state. Audio thread. */
    void reset();

    float getCoefficient (int i) const { return coefficients[i]; }

private:
    /** The two branches (A, B) of one way and channel: four first-order
        all-pass sections each. */
    void branches (int way, int channel, float a, float b, float& outA, float& outB)
    {
        float* const lane = state + channel;
        for (int s = 0; s < 4; ++s)
        {
            float& inputA = lane[((way * 2 * 4 + s) * 2) * stride];
            float& inputB = lane[((way * 2 * 4 + s) * 2 + 1) * stride];
            float& outputA = lane[(((way * 2 + 1) * 4 + s) * 2) * stride];
            float& outputB = lane[(((way * 2 + 1) * 4 + s) * 2 + 1) * stride];

            const float ya = coefficients[2 * s] * (a - outputA) + inputA;
            inputA = a;
            outputA = ya;
            a = ya;

            const float yb = coefficients[2 * s + 1] * (b - outputB) + inputB;
            inputB = b;
            outputB = yb;
            b = yb;
        }
        outA = a;
        outB = b;
    }

    static constexpr int stateCount = 2 * 2 * 4 * 2;

    float coefficients[numCoefficients] {};
    float ownState[stateCount][2] {}; // until bound to a bank
    float* state = &ownState[0][0];
    int stride = 2;
};
