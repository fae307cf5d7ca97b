/*
 * Instantiates the shared envelope block kernel for the SSE2 instruction set.
 */
#include "engine/EnvelopeLanes.inl"

void lanes::envelopeBlocksSse2 (EnvelopeBlocks& blocks, int count) noexcept
{
    envelopeBlocksKernel<xsimd::sse2> (blocks, count);
}
