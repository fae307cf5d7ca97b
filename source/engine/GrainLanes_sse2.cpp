#include "engine/GrainLanes.inl"

void lanes::renderGrainsSse2 (const GrainRenderRequest& request) noexcept
{
    GrainKernel<xsimd::sse2>::render (request);
}

void lanes::sumGrainsSse2 (const GrainSlots& slots, uint32_t slotMask, int from, float* first, float* second) noexcept
{
    GrainKernel<xsimd::sse2>::sum (slots, slotMask, from, first, second);
}
