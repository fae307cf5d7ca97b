#pragma once

/** Lane forms of the engine's fast approximations (params/FastMath.h), for
    the lane kernels. Lane for lane they perform the very operations of the
    scalar functions in the same order, so every lane gives the bits of the
    scalar call. Everything here is a template on the xsimd architecture, so
    the SSE2 and AVX2 builds of a kernel never share a symbol (see
    LaneDispatch.h). Any thread (pure).
*/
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
} // namespace lanes
