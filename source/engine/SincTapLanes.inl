// The lane kernels of SincTapLanes.h, built once per width by the files
// SincTapLanes_sse2.cpp and SincTapLanes_avx2.cpp.
#include "engine/LaneMath.h"
#include "engine/SincTapLanes.h"

namespace
{
/** The taps at offsets (g to g + width - 1). Inlined into each kernel: the
    frame's taps, window and sums form one chain. */
template <class Arch>
__attribute__ ((always_inline)) inline lanes::Floats<Arch> tapGroup (const lanes::SincTapRequest& request, lanes::Floats<Arch> offsets) noexcept
{
    using F = lanes::Floats<Arch>;
    const F omega (request.omega);
    const F t = (F (request.phase) + offsets) - F (4.0f);
    const auto centre = t == F (0.0f);
    F sinc;

    if (request.exact)
    {
        const F x = omega * t;
        sinc = lanes::fastSin<Arch> (x) / x;
    }
    else
    {
        const F position = xsimd::min (lanes::magnitude<Arch> (omega * t) * F (request.scale),
                                       F ((float) request.intervals));
        const auto index = xsimd::batch_cast<int32_t> (position);
        const F fraction = position - xsimd::batch_cast<float> (index);
        const F low = lanes::gather<Arch> (request.table, index);
        const F high = lanes::gather<Arch> (request.table + 1, index);
        sinc = low + (high - low) * fraction;
    }

    return lanes::pick<Arch> (centre, F (1.0f), sinc);
}

template <class Arch>
__attribute__ ((always_inline)) inline lanes::Floats<Arch> offsetsFrom (int g) noexcept
{
    using F = lanes::Floats<Arch>;
    constexpr int width = (int) F::size;
    alignas (32) float offsets[(size_t) width];
    for (int i = 0; i < width; ++i)
        offsets[i] = (float) (g + i);
    return F::load_aligned (offsets);
}

template <class Arch>
void sincTapsKernel (float* taps, const lanes::SincTapRequest& request) noexcept
{
    using F = lanes::Floats<Arch>;
    constexpr int width = (int) F::size;

    for (int g = 0; g < 8; g += width)
        tapGroup<Arch> (request, offsetsFrom<Arch> (g)).store_unaligned (taps + g);
}

template <class Arch>
void s1000FrameKernel (float& left, float& right, const lanes::S1000FrameRequest& request) noexcept
{
    using F = lanes::Floats<Arch>;
    constexpr int width = (int) F::size;
    alignas (32) float weightedLeft[8], weightedRight[8];

    for (int g = 0; g < 8; g += width)
    {
        const F offsets = offsetsFrom<Arch> (g);
        const F sinc = tapGroup<Arch> (request.taps, offsets);
        const F at = (F (request.taps.phase) + offsets) * F (32.0f) + F (0.5f);
        const F w = lanes::gather<Arch> (request.window, xsimd::batch_cast<int32_t> (at));
        (F::load_unaligned (request.historyLeft + g) * sinc * w).store_aligned (weightedLeft + g);
        (F::load_unaligned (request.historyRight + g) * sinc * w).store_aligned (weightedRight + g);
    }

    // Summed in tap order, as one tap after another would.
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < 8; ++i)
    {
        l += weightedLeft[i];
        r += weightedRight[i];
    }
    left = l;
    right = r;
}
} // namespace
