// The lane kernel of SaturationLanes.h, built once per width by the files
// SaturationLanes_sse2.cpp and SaturationLanes_avx2.cpp.
#include "engine/LaneMath.h"
#include "engine/SaturationLanes.h"

namespace
{
template <class Arch>
void saturateKernel (lanes::SaturationBuses& b, int count) noexcept
{
    using F = lanes::Floats<Arch>;
    constexpr int width = (int) F::size;
    const F zero (0.0f);

    for (int g = 0; g < count; g += width)
    {
        const F x = F::load_aligned (b.samples + g);
        const F drive = F::load_aligned (b.drive + g);
        const F makeUp = F::load_aligned (b.makeUp + g);

        // A silent bus keeps its zero where drive is +0 or more and the
        // make-up is finite and positive (no lane divides 0 by 12 then).
        using I = xsimd::batch<int32_t, Arch>;
        const auto driveSignClear = xsimd::bitwise_cast<I> (drive) >= I (0);
        const auto passes = (x == zero) & (drive >= zero) & xsimd::bool_cast (driveSignClear) & (makeUp > zero)
                          & (makeUp < F (3.0e38f));

        const F w = F (2.0f) * drive * x;
        const F a = lanes::magnitude<Arch> (w);
        const F p = (a + F (3.0f)) * a + F (6.0f);
        const F y = makeUp * w * p / (a * p + F (12.0f));
        lanes::pick<Arch> (passes, x, y).store_aligned (b.samples + g);
    }
}
} // namespace
