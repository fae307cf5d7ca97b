/*
 * Instantiates the shared grain kernel with xsimd's AVX2 batches, behind plain functions that
 * choose in GrainLanes.h can select from.
 */
#include "engine/GrainLanes.inl"

void lanes::renderGrainsAvx2 (const GrainRenderRequest& request) noexcept
{
    GrainKernel<xsimd::avx2>::render (request);
}

void lanes::sumGrainsAvx2 (const GrainSumRequest& request) noexcept
{
    GrainKernel<xsimd::avx2>::sum (request);
}

bool lanes::renderFarSlotAvx2 (const GrainRenderRequest& request) noexcept
{
    return GrainKernel<xsimd::avx2>::renderFarSlot (request);
}
