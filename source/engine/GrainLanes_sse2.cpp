#include "engine/GrainLanes.inl"

void lanes::renderGrainsSse2 (const GrainRenderRequest& request) noexcept
{
    GrainKernel<xsimd::sse2>::render (request);
}
