#pragma once

/** Four-lane forms of the engine's fast approximations, for the loops that
    evaluate them for many points at once. Lane for lane they perform the very
    operations of the scalar functions in params/FastMath.h in the same order,
    so every lane gives the same bits as the scalar call.

    Only where SSE2 is there (every x86-64 build); elsewhere KIV_ENGINE_SSE2 is
    0 and the callers keep their scalar loops. Any thread (pure).
*/
#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KIV_ENGINE_SSE2 1
#else
 #define KIV_ENGINE_SSE2 0
#endif

#if KIV_ENGINE_SSE2
namespace ssemath
{
/** fastSin of four values: the reduction by whole turns is computed in every
    lane and kept where the scalar one reduces (the floor by truncation, one
    lower where that rounded up; the values here are small). */
inline __m128 fastSin4 (__m128 x)
{
    const __m128 pi = _mm_set1_ps (3.14159265f);
    const __m128 twoPi = _mm_set1_ps (6.28318531f);
    const __m128 outside = _mm_or_ps (_mm_cmpgt_ps (x, pi), _mm_cmplt_ps (x, _mm_set1_ps (-3.14159265f)));

    const __m128 q = _mm_div_ps (_mm_add_ps (x, pi), twoPi);
    __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (q));
    whole = _mm_sub_ps (whole, _mm_and_ps (_mm_cmpgt_ps (whole, q), _mm_set1_ps (1.0f)));
    const __m128 reduced = _mm_sub_ps (x, _mm_mul_ps (twoPi, whole));
    x = _mm_or_ps (_mm_and_ps (outside, reduced), _mm_andnot_ps (outside, x));

    const __m128 sign = _mm_set1_ps (-0.0f);
    const __m128 y = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (1.2732395f), x),
                                 _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.40528473f), x), _mm_andnot_ps (sign, x)));
    const __m128 y2 = _mm_mul_ps (y, y);
    const __m128 inner = _mm_add_ps (_mm_set1_ps (0.20363937f),
                                     _mm_mul_ps (y2, _mm_sub_ps (_mm_set1_ps (0.015124941f),
                                                                 _mm_mul_ps (_mm_set1_ps (0.0032225901f), y2))));
    return _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.78444487f), y),
                       _mm_mul_ps (_mm_mul_ps (y, _mm_andnot_ps (sign, y)), inner));
}

/** Picks a where mask is set, else b. */
inline __m128 select (__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}
} // namespace ssemath
#endif
