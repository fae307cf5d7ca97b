/*
 * Instantiates the shared saturation kernel for SSE2, four floats per register.
 */
#include "engine/SaturationLanes.inl"

void lanes::saturateSse2 (SaturationBuses& buses, int count) noexcept
{
    saturateKernel<xsimd::sse2> (buses, count);
}
