#include "engine/GrainLanes.inl"

void lanes::renderGrainsAvx2 (const GrainRenderRequest& request) noexcept
{
    GrainKernel<xsimd::avx2>::render (request);
}
