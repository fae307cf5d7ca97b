// The lane kernel of PitchRatioLanes.h, built once per width by the files
// PitchRatioLanes_sse2.cpp and PitchRatioLanes_avx2.cpp.
#include "engine/LaneMath.h"
#include "engine/PitchRatioLanes.h"

namespace
{
template <class Arch>
void pitchRatiosKernel (lanes::PitchRatios& r, int count) noexcept
{
    using F = lanes::Floats<Arch>;
    constexpr int width = (int) F::size;

    for (int g = 0; g < count; g += width)
    {
        const F note = F::load_aligned (r.notes + g);
        const F frequency = F (440.0f) * lanes::fastPow2<Arch> (note * F (1.0f / 12.0f) - F (4.75f));
        F ratio = frequency / F::load_aligned (r.references + g);
        ratio = lanes::pick<Arch> (ratio < F (127.0f), ratio, F (127.0f));
        ratio = lanes::pick<Arch> (ratio > F (1.0e-6f), ratio, F (1.0e-6f)); // also where it is not a number
        ratio.store_aligned (r.ratios + g);
    }
}
} // namespace
