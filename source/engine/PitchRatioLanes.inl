// The lane kernel of PitchRatioLanes.h, built once per width by the files
// PitchRatioLanes_sse2.cpp and PitchRatioLanes_avx2.cpp.
#include "engine/LaneMath.h"
#include "engine/PitchRatioLanes.h"
#include "params/PitchRange.h"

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
        // PitchRange::ratio, lane by lane.
        ratio = lanes::pick<Arch> (ratio > F (PitchRange::lowestRatio), ratio, F (PitchRange::lowestRatio));
        ratio = lanes::pick<Arch> (ratio < F (PitchRange::highestRatio), ratio, F (PitchRange::highestRatio));
        ratio.store_aligned (r.ratios + g);
    }
}
} // namespace
