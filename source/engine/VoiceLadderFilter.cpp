#include "engine/VoiceLadderFilter.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KIV_LADDER_SSE2 1
#else
 #define KIV_LADDER_SSE2 0
#endif

void VoiceLadderFilter::setSampleRate (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    T = 1.0f / sampleRate;
    upperLimit = 0.6f * sampleRate;
    reset();
}

void VoiceLadderFilter::reset()
{
    for (auto& stage : state)
        for (auto& s : stage)
            s = 0.0f;
    noise = 0.0f;
}

void VoiceLadderFilter::processSoftPair (float& left, float& right)
{
#if KIV_LADDER_SSE2
    const float g2 = g * g;
    const float g4 = g2 * g2;
    const __m128 gv = _mm_set1_ps (g), hv = _mm_set1_ps (h);
    const __m128 x = _mm_setr_ps (left, right, 0.0f, 0.0f);
    const __m128 s0 = _mm_load_ps (state[0]), s1 = _mm_load_ps (state[1]);
    const __m128 s2 = _mm_load_ps (state[2]), s3 = _mm_load_ps (state[3]);

    const __m128 sum = _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (g4), x),
                                                                        _mm_mul_ps (_mm_set1_ps (g2 * g), s0)),
                                                             _mm_mul_ps (_mm_set1_ps (g2), s1)),
                                                  _mm_mul_ps (gv, s2)),
                                       s3);
    const __m128 y4 = _mm_mul_ps (sum, _mm_set1_ps (inverseDenominator));

    const __m128 v0 = _mm_mul_ps (_mm_set1_ps (k), _mm_add_ps (y4, _mm_set1_ps (0.01f)));
    const __m128 v = _mm_mul_ps (v0, _mm_setr_ps (1.0f - noise, 1.0f + noise, 1.0f, 1.0f));
    const __m128 numerator = _mm_mul_ps (v, _mm_add_ps (_mm_mul_ps (v0, v0), _mm_set1_ps (50.0f)));
    const __m128 denominator = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (15.0f), v0), v0), _mm_set1_ps (50.0f));
    const __m128 u = _mm_sub_ps (x, _mm_div_ps (numerator, denominator));

    const __m128 gu = _mm_mul_ps (gv, u);
    const __m128 y1 = _mm_add_ps (s0, gu);
    _mm_store_ps (state[0], _mm_sub_ps (gu, _mm_mul_ps (hv, y1)));
    const __m128 gy1 = _mm_mul_ps (gv, y1);
    const __m128 y2 = _mm_add_ps (s1, gy1);
    _mm_store_ps (state[1], _mm_sub_ps (gy1, _mm_mul_ps (hv, y2)));
    const __m128 gy2 = _mm_mul_ps (gv, y2);
    const __m128 y3 = _mm_add_ps (s2, gy2);
    _mm_store_ps (state[2], _mm_sub_ps (gy2, _mm_mul_ps (hv, y3)));
    _mm_store_ps (state[3], _mm_sub_ps (_mm_mul_ps (gv, y3), _mm_mul_ps (hv, y4)));

    const __m128 out = _mm_add_ps (_mm_sub_ps (_mm_add_ps (_mm_sub_ps (_mm_mul_ps (_mm_set1_ps (weights[0]), u),
                                                                       _mm_mul_ps (_mm_set1_ps (weights[1]), y1)),
                                                            _mm_mul_ps (_mm_set1_ps (weights[2]), y2)),
                                                 _mm_mul_ps (_mm_set1_ps (weights[3]), y3)),
                                      _mm_mul_ps (_mm_set1_ps (weights[4]), y4));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, out);
    left = lanes[0];
    right = lanes[1];
#else
    left = processChannel<softWithNoise> (left, 0, 1.0f - noise);
    right = processChannel<softWithNoise> (right, 1, 1.0f + noise);
#endif
}
