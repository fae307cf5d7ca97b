#include "engine/GrainLanes.inl"

void lanes::renderGrainsAvx2 (const GrainRenderRequest& request) noexcept
{
    GrainKernel<xsimd::avx2>::render (request);
}

void lanes::sumGrainsAvx2 (const GrainSlots& slots, uint32_t slotMask, int from, float* first, float* second) noexcept
{
    GrainKernel<xsimd::avx2>::sum (slots, slotMask, from, first, second);
}
