/*
 * Instantiates the shared envelope block kernel for the AVX2 instruction set.
 */
#include "engine/EnvelopeLanes.inl"

void lanes::envelopeBlocksAvx2 (EnvelopeBlocks& blocks, int count) noexcept
{
    envelopeBlocksKernel<xsimd::avx2> (blocks, count);
}
