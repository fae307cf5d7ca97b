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
        up[channel].process (coefficients, input * 0.5f, input * 0.5f, first, second);
    }

    /** Two sub-samples of a channel become one output sample. Audio thread. */
    float decimate (int channel, float first, float second)
    {
        float a, b;
        down[channel].process (coefficients, second, first, a, b);
        return 0.7f * (a + b);
    }

    /** Clears every all-pass state. Audio thread. */
    void reset();

    float getCoefficient (int i) const { return coefficients[i]; }

private:
    /** Both branches of one channel side by side. */
    struct BranchPair
    {
        float inputA[4] {}, outputA[4] {}, inputB[4] {}, outputB[4] {};

        void process (const float* c, float a, float b, float& outA, float& outB)
        {
            for (int s = 0; s < 4; ++s)
            {
                const float ya = c[2 * s] * (a - outputA[s]) + inputA[s];
                inputA[s] = a;
                outputA[s] = ya;
                a = ya;

                const float yb = c[2 * s + 1] * (b - outputB[s]) + inputB[s];
                inputB[s] = b;
                outputB[s] = yb;
                b = yb;
            }
            outA = a;
            outB = b;
        }
    };

    float coefficients[numCoefficients] {};
    BranchPair up[2], down[2];
};
