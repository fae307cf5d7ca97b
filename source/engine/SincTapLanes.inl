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

/** The row below the phase within its window step in a table with Rows + 1
    rows per step, and how far on (see SincTapLanes.h). */
template <int Rows>
__attribute__ ((always_inline)) inline int tableRow (float phase, float& fraction) noexcept
{
    constexpr int perSegment = Rows + 1;
    constexpr int phaseZeroRow = lanes::s1000WindowSteps * perSegment;
    fraction = 0.0f;
    // A tap at t = 0 as the formula finds it (phase + 4 or phase + 3 is 4
    // in float) weighs exactly its window value.
    if (phase + 4.0f == 4.0f)
        return phaseZeroRow;
    if (phase + 3.0f == 4.0f)
        return phaseZeroRow + 2;

    // Tap 0's window index, as the formula takes it (held inside the
    // table, not a number at its start).
    float at = phase * 32.0f + 0.5f;
    at = at > 0.0f ? (at < (float) lanes::s1000WindowSteps ? at : (float) lanes::s1000WindowSteps) : 0.0f;
    int step = (int) at;
    step = step < lanes::s1000WindowSteps ? step : lanes::s1000WindowSteps - 1;
    const float position = (at - (float) step) * (float) Rows; // exact
    int within = (int) position;
    within = within < Rows ? within : Rows - 1;
    fraction = position - (float) within;
    return step * perSegment + within;
}

/** Each channel's eight weighted taps summed as a tree that both widths
    give: four lanes and four lanes, then pairs. */
__attribute__ ((always_inline)) inline float treeSum (const float* w) noexcept
{
    return ((w[0] + w[4]) + (w[2] + w[6])) + ((w[1] + w[5]) + (w[3] + w[7]));
}

template <class Arch>
void s1000TableFrameKernel (float& left, float& right, const lanes::S1000FrameRequest& request) noexcept
{
    using F = lanes::Floats<Arch>;
    constexpr int width = (int) F::size;
    alignas (32) float weightedLeft[8], weightedRight[8];

    float fraction;
    const int row = tableRow<lanes::s1000RowsPerStep> (request.taps.phase, fraction);
    const float* low = request.weights + row * 8;
    const F f (fraction);

    for (int g = 0; g < 8; g += width)
    {
        const F a = F::load_unaligned (low + g);
        const F b = F::load_unaligned (low + 8 + g);
        const F w = a + (b - a) * f;
        (F::load_unaligned (request.historyLeft + g) * w).store_aligned (weightedLeft + g);
        (F::load_unaligned (request.historyRight + g) * w).store_aligned (weightedRight + g);
    }

    left = treeSum (weightedLeft);
    right = treeSum (weightedRight);
}

template <class Arch>
void s1000CutoffTableFrameKernel (float& left, float& right, const lanes::S1000FrameRequest& request) noexcept
{
    using F = lanes::Floats<Arch>;
    constexpr int width = (int) F::size;
    alignas (32) float weightedLeft[8], weightedRight[8];

    float fraction;
    const int row = tableRow<lanes::s1000CutoffRowsPerStep> (request.taps.phase, fraction);
    const float* below = request.weights + row * 8;
    const float* above = request.nextWeights + row * 8;
    const F f (fraction), c (request.cutoffFraction);

    for (int g = 0; g < 8; g += width)
    {
        const F a0 = F::load_unaligned (below + g);
        const F a1 = F::load_unaligned (below + 8 + g);
        const F b0 = F::load_unaligned (above + g);
        const F b1 = F::load_unaligned (above + 8 + g);
        const F a = a0 + (a1 - a0) * f;
        const F b = b0 + (b1 - b0) * f;
        const F w = a + (b - a) * c;
        (F::load_unaligned (request.historyLeft + g) * w).store_aligned (weightedLeft + g);
        (F::load_unaligned (request.historyRight + g) * w).store_aligned (weightedRight + g);
    }

    left = treeSum (weightedLeft);
    right = treeSum (weightedRight);
}
} // namespace
