/*
 * Instantiates the shared saturation kernel for AVX2, eight floats per register.
 */
#include "engine/SaturationLanes.inl"

void lanes::saturateAvx2 (SaturationBuses& buses, int count) noexcept
{
    saturateKernel<xsimd::avx2> (buses, count);
}
