// The lane kernel of SincTapLanes.h, built once per width by the files
// SincTapLanes_sse2.cpp and SincTapLanes_avx2.cpp.
#include "engine/LaneMath.h"
#include "engine/SincTapLanes.h"

namespace
{
template <class Arch>
void sincTapsKernel (float* taps, const lanes::SincTapRequest& request) noexcept
{
    using F = lanes::Floats<Arch>;
    constexpr int width = (int) F::size;
    const F omega (request.omega);

    for (int g = 0; g < 8; g += width)
    {
        alignas (32) float offsets[(size_t) width];
        for (int i = 0; i < width; ++i)
            offsets[i] = (float) (g + i);

        const F t = (F (request.phase) + F::load_unaligned (offsets)) - F (4.0f);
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
            const F low = F::gather (request.table, index);
            const F high = F::gather (request.table + 1, index);
            sinc = low + (high - low) * fraction;
        }

        lanes::pick<Arch> (centre, F (1.0f), sinc).store_unaligned (taps + g);
    }
}
} // namespace
