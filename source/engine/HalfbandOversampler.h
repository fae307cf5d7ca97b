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

    /** Writes count coefficients of the half-band design with the given
        transition band (Valenzuela and Constantinides). Any thread. */
    static void computeHalfbandCoefficients (double* coefficients, int count, double transitionBand = 0.1);

    /** One input sample of a channel becomes two sub-samples. Audio thread. */
    void interpolate (int channel, float input, float& first, float& second)
    {
        up.process (channel, coefficients, input * 0.5f, input * 0.5f, first, second);
    }

    /** Two sub-samples of a channel become one output sample. Audio thread. */
    float decimate (int channel, float first, float second)
    {
        float a, b;
        down.process (channel, coefficients, second, first, a, b);
        return 0.7f * (a + b);
    }

    /** interpolate for both channels at once (the same arithmetic, lane by lane). Audio thread. */
    void interpolateStereo (float left, float right, float& left1, float& left2, float& right1, float& right2)
    {
        float out[4];
        const float l = left * 0.5f, r = right * 0.5f;
        up.processStereo (lanes, l, l, r, r, out);
        left1 = out[0];
        left2 = out[1];
        right1 = out[2];
        right2 = out[3];
    }

    /** decimate for both channels at once (the same arithmetic, lane by lane). Audio thread. */
    void decimateStereo (float left1, float left2, float right1, float right2, float& left, float& right)
    {
        float out[4];
        down.processStereo (lanes, left2, left1, right2, right1, out);
        left = 0.7f * (out[0] + out[1]);
        right = 0.7f * (out[2] + out[3]);
    }

    /** Clears every all-pass state. Audio thread. */
    void reset();

    float getCoefficient (int i) const { return coefficients[i]; }

private:
    /** The two branches (A, B) of both channels, four lanes per section:
        left A, left B, right A, right B. */
    struct Branches
    {
        alignas (16) float input[4][4] {};
        alignas (16) float output[4][4] {};

        void process (int channel, const float* c, float a, float b, float& outA, float& outB)
        {
            const int la = 2 * channel, lb = la + 1;
            for (int s = 0; s < 4; ++s)
            {
                const float ya = c[2 * s] * (a - output[s][la]) + input[s][la];
                input[s][la] = a;
                output[s][la] = ya;
                a = ya;

                const float yb = c[2 * s + 1] * (b - output[s][lb]) + input[s][lb];
                input[s][lb] = b;
                output[s][lb] = yb;
                b = yb;
            }
            outA = a;
            outB = b;
        }

        void processStereo (const float (*c)[4], float leftA, float leftB, float rightA, float rightB, float* out);
    };

    float coefficients[numCoefficients] {};
    alignas (16) float lanes[4][4] {}; // per section: c[2s], c[2s+1], c[2s], c[2s+1]
    Branches up, down;
};
