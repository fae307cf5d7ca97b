#include "engine/KivGrainWindowLinear.h"

#include "engine/SseMath.h"

void KivGrainWindowLinear::set (int u, float windowType, int startCount)
{
    const float f = windowType < 0.0f ? 0.0f : (windowType > 1.0f ? 1.0f : windowType);
    count = startCount;
    finished = false;
    end = u;
    length = u;
    const int fade = (int) ((float) u * f);
    fadeLength = u / 2 < fade ? u / 2 : fade;
    period = u;
    const float s = 2.0f - 2.0f * f;
    shape = s < 1.0f ? s : 1.0f;
}

void KivGrainWindowLinear::nextValues (float* out, int n)
{
    const int first = count;
    const int half = length / 2;
    const bool fades = fadeLength != 0;
    const bool blend = shape < 1.0f && period > 0;
    int j = 0;

#if KIV_ENGINE_SSE2
    // Four points at a time, each lane the scalar arithmetic of nextValue.
    const __m128i half4 = _mm_set1_epi32 (half);
    const __m128i length4 = _mm_set1_epi32 (length);
    const __m128 fade = _mm_set1_ps ((float) fadeLength);
    const __m128 turn = _mm_set1_ps (6.2831855f);
    const __m128 periodF = _mm_set1_ps ((float) period);
    const __m128 quarter = _mm_set1_ps (1.5707964f);
    const __m128 halfF = _mm_set1_ps (0.5f);
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 shape4 = _mm_set1_ps (shape);

    for (; j + 4 <= n; j += 4)
    {
        const __m128i i = _mm_add_epi32 (_mm_set1_epi32 (first + j), _mm_setr_epi32 (0, 1, 2, 3));
        const __m128 iF = _mm_cvtepi32_ps (i);

        __m128 linear = one;
        if (fades)
        {
            const __m128 rising = _mm_castsi128_ps (_mm_cmplt_epi32 (i, half4));
            const __m128 up = _mm_div_ps (iF, fade);
            const __m128 down = _mm_div_ps (_mm_cvtepi32_ps (_mm_sub_epi32 (length4, i)), fade);
            linear = ssemath::select (rising, up, down);
            linear = ssemath::select (_mm_cmpgt_ps (linear, one), one, linear);
        }

        __m128 sine = _mm_setzero_ps();
        if (blend)
            sine = _mm_sub_ps (halfF, _mm_mul_ps (halfF, ssemath::fastSin4 (_mm_add_ps (_mm_div_ps (_mm_mul_ps (turn, iF), periodF), quarter))));

        _mm_storeu_ps (out + j, _mm_add_ps (_mm_mul_ps (_mm_sub_ps (linear, sine), shape4), sine));
    }
#endif

    for (; j < n; ++j)
    {
        const int i = first + j;
        float linear = 1.0f;
        if (fades)
        {
            linear = i < half ? (float) i / (float) fadeLength : (float) (length - i) / (float) fadeLength;
            linear = linear > 1.0f ? 1.0f : linear;
        }

        float sine = 0.0f;
        if (blend)
            sine = 0.5f - 0.5f * fastSin (6.2831855f * (float) i / (float) period + 1.5707964f);

        out[j] = (linear - sine) * shape + sine;
    }

    count = first + n;
}
