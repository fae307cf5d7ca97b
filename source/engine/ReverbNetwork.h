#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/** The reverb's network for one sample rate: a pre-delay of up to one second,
    a band-pass made of two two-stage low-passes, eight modulated feedback
    comb lines (four per output, prime lengths 1.08 apart, left and right
    0.8 % apart) and four all-pass diffusers per output.

    Thread contract: construction on the message thread; prepare there or
    between two samples of the audio thread, where it allocates only for a
    rate above the largest it has seen; everything else on the audio thread.
*/
class ReverbNetwork
{
public:
    struct Settings
    {
        float amount = 0.0f;  // dry/wet 0..1
        float delay = 0.0f;   // pre-delay 0..1 of a second
        float size = 0.0f;    // loop length and feedback 0..1
        float low = 1.0f;     // input low-pass 0..1
        float high = 0.0f;    // input high-pass (a second low-pass subtracted) 0..1
    };

    ReverbNetwork() = default;

    /** Builds every line for a rate with fresh modulator seeds; all silent.
        See the thread contract. */
    void prepare (float sampleRate, uint32_t seed);

    /** One stereo sample in place. Audio thread. */
    void process (float& left, float& right, const Settings& settings);

    /** Silences the comb lines and the diffusers (the pre-delay and the input
        filters keep their contents). Audio thread. */
    void clearLines();

    /** Silences everything. Audio thread. */
    void clearAll();

    /** The smallest m ≥ n without a divisor from 2 to √m. Any thread. */
    static int nextPrime (int n);

    /** The longest way through, feedback aside: the pre-delay, the longest
        comb line and every diffuser of a channel. Audio thread. */
    int getMemoryLength() const;

    int getPreDelayLength() const { return (int) preDelay.size(); }
    int getCombLength (int channel, int j) const { return combs[channel][j].length; }
    int getDiffuserLength (int channel, int k) const { return diffusers[channel][k].length; }

private:
    struct CombLine
    {
        float dampingGain = 0.5f;
        std::vector<float> buffer;
        int writeIndex = 0;
        float previousInterpolated = 0.0f;
        int length = 1;
        float dampingState = 0.0f;
    };

    struct Modulator
    {
        uint32_t state = 16807u;
        float phase = 1.001f;
        float step = 0.0f;
        int period = 1;

        float drawStep();
        float tick();
    };

    struct Diffuser
    {
        std::vector<float> buffer;
        int length = 1;
        int index = 0;

        float process (float x)
        {
            const float d = buffer[(size_t) index];
            const float w = x + 0.68f * d;
            buffer[(size_t) index] = w;
            if (++index >= length)
                index = 0;
            return d - 0.68f * w;
        }
    };

    struct InputFilter
    {
        float f = 0.0f, k = -1.0f, p = 0.0f, y1 = 0.0f, y2 = 0.0f, previousInput = 0.0f, previousY1 = 0.0f;
        float lastValue = -1.0f;
        float rateFactor = 1.0f;

        void update (float value);
        float process (float x);
    };

    static void resize (std::vector<float>& buffer, int length);

    std::vector<float> preDelay;
    int preDelayWrite = 0;
    CombLine combs[2][4];
    Modulator modulators[2][4];
    Diffuser diffusers[2][4];
    InputFilter lowPass, highPass;
};
