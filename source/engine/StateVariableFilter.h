#pragma once

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KIV_SVF_SSE2 1
#else
 #define KIV_SVF_SSE2 0
#endif

/** One stage of the engine's cascaded equaliser filter: a two-channel
    trapezoidal (topology-preserving) state-variable filter whose output mixes
    the input, the band and the low output for ten responses.

    Parameters and the frequency warp are 32-bit; states, tick coefficients and
    the tick itself are 64-bit, so that long cascades at low cutoffs stay
    clean. setParameters computes g, k and the output mix but stores no input:
    the owner writes frequency, Q, type, A, √A and gain first.

    Thread contract: audio thread only once audio runs; construction and the
    first set-up may run on the message thread before.
*/
class StateVariableFilter
{
public:
    enum Type
    {
        bell = 0,
        lowShelf = 1,
        lowPass = 2,
        highShelf = 3,
        highPass = 4,
        notch = 5,
        bandPass = 6,
        peak = 7,
        allPass = 8,
        tilt = 9
    };

    StateVariableFilter(); // any thread
    virtual ~StateVariableFilter() = default;

    /** One tick of one channel (0 or 1), returning the output. Audio thread. */
    float tick (float input, int channel)
    {
        const double x = input;
        const double d = x - state2[channel];
        const double band = a1 * state1[channel] + a2 * d;
        const double low = state2[channel] + a2 * state1[channel] + a3 * d;
        state1[channel] = 2.0 * band - state1[channel];
        state2[channel] = 2.0 * low - state2[channel];
        return (float) ((m0 * x + m1 * band) + m2 * low);
    }

    /** Both channels one tick each, in place: side by side in SSE2 lanes,
        lane by lane the arithmetic of tick. Audio thread. */
    void tickPair (float& left, float& right)
    {
#if KIV_SVF_SSE2
        const __m128d x = _mm_cvtps_pd (_mm_setr_ps (left, right, 0.0f, 0.0f));
        const __m128d s1 = _mm_loadu_pd (state1), s2 = _mm_loadu_pd (state2);
        const __m128d c1 = _mm_set1_pd (a1), c2 = _mm_set1_pd (a2), c3 = _mm_set1_pd (a3);
        const __m128d d = _mm_sub_pd (x, s2);
        const __m128d band = _mm_add_pd (_mm_mul_pd (c1, s1), _mm_mul_pd (c2, d));
        const __m128d low = _mm_add_pd (_mm_add_pd (s2, _mm_mul_pd (c2, s1)), _mm_mul_pd (c3, d));
        const __m128d two = _mm_set1_pd (2.0);
        _mm_storeu_pd (state1, _mm_sub_pd (_mm_mul_pd (two, band), s1));
        _mm_storeu_pd (state2, _mm_sub_pd (_mm_mul_pd (two, low), s2));
        const __m128d y = _mm_add_pd (_mm_add_pd (_mm_mul_pd (_mm_set1_pd (m0), x), _mm_mul_pd (_mm_set1_pd (m1), band)),
                                      _mm_mul_pd (_mm_set1_pd (m2), low));
        alignas (16) float out[4];
        _mm_store_ps (out, _mm_cvtpd_ps (y));
        left = out[0];
        right = out[1];
#else
        left = tick (left, 0);
        right = tick (right, 1);
#endif
    }

    /** tickPair through several stages, each a plain low pass (the output
        mix 0, 0, 1: the low output alone), the pair handed from stage to
        stage in a register. Each stage's output is rounded to float as
        tickPair's, and the low output is what its mix gives: the same
        bits, but for the sign of a zero and a non-finite value being
        infinity or NaN. Audio thread. */
    static void tickLowPassPairs (StateVariableFilter* stages, int count, float& left, float& right)
    {
#if KIV_SVF_SSE2
        __m128d x = _mm_cvtps_pd (_mm_setr_ps (left, right, 0.0f, 0.0f));
        for (int i = 0; i < count; ++i)
            x = stages[i].tickLowPass (x);
        alignas (16) float out[4];
        _mm_store_ps (out, _mm_cvtpd_ps (x));
        left = out[0];
        right = out[1];
#else
        for (int i = 0; i < count; ++i)
            stages[i].tickPair (left, right);
#endif
    }

    /** Channel 0 in place. Audio thread. */
    void processMono (float* sample) { *sample = tick (*sample, 0); }
    /** Two interleaved floats in place. Audio thread. */
    void processStereo (float* frame)
    {
        frame[0] = tick (frame[0], 0);
        frame[1] = tick (frame[1], 1);
    }
    /** One channel in place; returns the output. Audio thread. */
    float processSample (float* sample, int channel) { return *sample = tick (*sample, channel); }

private:
#if KIV_SVF_SSE2
    /** One tick of both channels, in and out as double (each value a
        float), the low output alone, rounded to float. */
    __m128d tickLowPass (__m128d x)
    {
        const __m128d s1 = _mm_loadu_pd (state1), s2 = _mm_loadu_pd (state2);
        const __m128d c2 = _mm_set1_pd (a2);
        const __m128d d = _mm_sub_pd (x, s2);
        const __m128d band = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (a1), s1), _mm_mul_pd (c2, d));
        const __m128d low = _mm_add_pd (_mm_add_pd (s2, _mm_mul_pd (c2, s1)), _mm_mul_pd (_mm_set1_pd (a3), d));
        const __m128d two = _mm_set1_pd (2.0);
        _mm_storeu_pd (state1, _mm_sub_pd (_mm_mul_pd (two, band), s1));
        _mm_storeu_pd (state2, _mm_sub_pd (_mm_mul_pd (two, low), s2));
        return _mm_cvtps_pd (_mm_cvtpd_ps (low));
    }
#endif

public:
    /** 1 / (A·q) with useGain, else 1 / q. Any thread. */
    float computeDamping (float q, bool useGain) const;
    /** a1 = 1 / ((k + g)·g + 1), a2 = a1·g, a3 = a2·g. Audio thread. */
    void setCoefficients (float g, float k);
    void updateCoefficients() { setCoefficients (g, k); }
    /** Computes g, k and the output mix of a response type (0 to 9; any other
        type stores g only). Frequencies are kept below Nyquist. Audio thread. */
    void setParameters (float frequency, float q, int type);
    /** The frequency warp alone: g before any shelf or tilt correction, from
        a frequency kept below Nyquist. Audio thread. */
    float warp (float frequency) const;
    /** setParameters with the warp already worked out (warp of the same
        frequency at this stage's rate). Audio thread. */
    void setParametersWarped (float warped, float q, int type);

    /** Takes another stage's inputs, coefficients and output mix, not its
        states (a design made once, handed to a stage of the same rate). Audio thread. */
    void takeSetUpOf (const StateVariableFilter& other)
    {
        frequency = other.frequency;
        q = other.q;
        type = other.type;
        active = other.active;
        A = other.A;
        sqrtA = other.sqrtA;
        gain = other.gain;
        a1 = other.a1;
        a2 = other.a2;
        a3 = other.a3;
        m0 = other.m0;
        m1 = other.m1;
        m2 = other.m2;
        k = other.k;
        g = other.g;
    }

    /** Stores the rate (0 or less counts as 44100) without recomputing. Audio thread. */
    void setSampleRate (float rate);
    /** Clears both states of both channels. Audio thread. */
    void clearState();

    // Inputs of setParameters, written by the owner.
    float frequency = 1000.0f;
    float q = 0.70710677f;
    int type = lowPass;
    bool active = false;
    float A = 1.0f;
    float sqrtA = 1.0f;
    float gain = 0.0f;

    // Results, read by the cascade's magnitude and interpolation.
    double state1[2] {};
    double state2[2] {};
    float sampleRate = 44100.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double m0 = 0.0, m1 = 0.0, m2 = 1.0;
    float k = 1.4142135f;
    float g = 0.0f;
};
