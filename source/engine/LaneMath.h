#pragma once

/** Lane forms of the engine's fast approximations (params/FastMath.h), for
    the lane kernels. Lane for lane they perform the very operations of the
    scalar functions in the same order, so every lane gives the bits of the
    scalar call. Everything here is a template on the xsimd architecture, so
    the SSE2 and AVX2 builds of a kernel never share a symbol (see
    LaneDispatch.h). Any thread (pure).
*/
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include <xsimd/xsimd.hpp>

namespace lanes
{
template <class Arch>
using Floats = xsimd::batch<float, Arch>;

template <class Arch>
using Ints = xsimd::batch<int32_t, Arch>;

/** The same lanes as a mask over floats (a reinterpretation, no work). */
template <class Arch>
inline xsimd::batch_bool<float, Arch> asFloatMask (xsimd::batch_bool<int32_t, Arch> mask) noexcept
{
    using Register = typename xsimd::batch_bool<float, Arch>::register_type;
    return xsimd::batch_bool<float, Arch> ((Register) xsimd::bitwise_cast<Floats<Arch>> (xsimd::bitwise_cast (mask)));
}

/** The same lanes as a mask over 32-bit integers (a reinterpretation, no work). */
template <class Arch>
inline xsimd::batch_bool<int32_t, Arch> asIntMask (xsimd::batch_bool<float, Arch> mask) noexcept
{
    using Register = typename xsimd::batch_bool<int32_t, Arch>::register_type;
    return xsimd::batch_bool<int32_t, Arch> ((Register) xsimd::bitwise_cast<Ints<Arch>> (xsimd::bitwise_cast (mask)));
}

namespace detail
{
template <class Arch, std::size_t... I>
inline Floats<Arch> gatherLanes (const float* table, const int32_t* at, std::index_sequence<I...>) noexcept
{
    return Floats<Arch> { table[at[I]]... };
}
} // namespace detail

/** table[index] in every lane. Plain loads put together in registers:
    xsimd 8.1's gather for floats inserts lane by lane through calls. */
template <class Arch>
inline Floats<Arch> gather (const float* table, Ints<Arch> index) noexcept
{
    constexpr std::size_t width = Floats<Arch>::size;
    alignas (32) int32_t at[width];
    index.store_aligned (at);
    return detail::gatherLanes<Arch> (table, at, std::make_index_sequence<width> {});
}

/** a where mask is set, else b. */
template <class Arch>
inline Floats<Arch> pick (xsimd::batch_bool<float, Arch> mask, Floats<Arch> a, Floats<Arch> b) noexcept
{
    return xsimd::select (mask, a, b);
}

/** |x| by clearing the sign bit, as std::abs on a float. */
template <class Arch>
inline Floats<Arch> magnitude (Floats<Arch> x) noexcept
{
    return xsimd::abs (x);
}

/** base[index] and base[index + 1] in every lane. (xsimd 8.1's batch::gather
    never reaches the AVX2 instruction and reads lane by lane through memory,
    out of line: one store of the indices and plain loads are far quicker.) */
template <class Arch>
inline void gatherPairs (const float* base, Ints<Arch> index, Floats<Arch>& first, Floats<Arch>& second) noexcept
{
    constexpr std::size_t n = Floats<Arch>::size;
    int32_t at[n];
    float a[n], b[n];
    index.store_unaligned (at);
    for (std::size_t i = 0; i < n; ++i)
    {
        a[i] = base[at[i]];
        b[i] = base[at[i] + 1];
    }
    first = Floats<Arch>::load_unaligned (a);
    second = Floats<Arch>::load_unaligned (b);
}

/** fastSin in every lane: the reduction by whole turns is computed in every
    lane and kept where the scalar one reduces (the floor by truncation, one
    lower where that rounded up; the values here are small). */
template <class Arch>
inline Floats<Arch> fastSin (Floats<Arch> x) noexcept
{
    using F = Floats<Arch>;
    const F pi (3.14159265f), twoPi (6.28318531f);
    const auto outside = (x > pi) | (x < F (-3.14159265f));

    const F q = (x + pi) / twoPi;
    F whole = xsimd::batch_cast<float> (xsimd::batch_cast<int32_t> (q));
    whole = whole - pick<Arch> (whole > q, F (1.0f), F (0.0f));
    x = pick<Arch> (outside, x - twoPi * whole, x);

    const F y = F (1.2732395f) * x - F (0.40528473f) * x * magnitude<Arch> (x);
    const F y2 = y * y;
    return F (0.78444487f) * y + y * magnitude<Arch> (y) * (F (0.20363937f) + y2 * (F (0.015124941f) - F (0.0032225901f) * y2));
}

/** fastPow2 in every lane: the fastapprox fit with its bounds (2^-126 or so
    below -126, +infinity from 128 on and where the bits would reach the
    infinity, NaN for NaN). */
template <class Arch>
inline Floats<Arch> fastPow2 (Floats<Arch> x) noexcept
{
    using F = Floats<Arch>;
    const F infinity (std::numeric_limits<float>::infinity());

    const F offset = pick<Arch> (x < F (0.0f), F (1.0f), F (0.0f));
    const F t = pick<Arch> (x < F (-126.0f), F (-126.0f), x);
    const F f = t - xsimd::batch_cast<float> (xsimd::batch_cast<int32_t> (t)) + offset;
    const F scaled = (t + F (121.274055f) + F (27.728024f) / (F (4.8425255f) - f) - F (1.4901291f) * f) * F (8388608.0f);

    F result = xsimd::bitwise_cast<F> (xsimd::batch_cast<int32_t> (scaled));
    result = pick<Arch> (scaled >= F (2139095040.0f), infinity, result);
    return pick<Arch> (x < F (128.0f), result, pick<Arch> (xsimd::isnan (x), x, infinity));
}
} // namespace lanes
