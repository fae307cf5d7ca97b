/*
 * Instantiates the same grain kernel with SSE2 batches, behind functions whose signatures match
 * the AVX2 ones so either set fits.
 */
#include "engine/GrainLanes.inl"

void lanes::renderGrainsSse2 (const GrainRenderRequest& request) noexcept
{
    GrainKernel<xsimd::sse2>::render (request);
}

void lanes::sumGrainsSse2 (const GrainSumRequest& request) noexcept
{
    GrainKernel<xsimd::sse2>::sum (request);
}

bool lanes::renderFarSlotSse2 (const GrainRenderRequest& request) noexcept
{
    return GrainKernel<xsimd::sse2>::renderFarSlot (request);
}
