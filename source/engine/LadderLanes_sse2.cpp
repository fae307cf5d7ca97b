/*
 * Instantiates both ladder kernel templates on xsimd::sse2, working through four lanes at a time.
 */
#include "engine/LadderLanes.inl"

void lanes::oversampledLadderSse2 (LadderBank& bank, int count) noexcept
{
    oversampledLadderKernel<xsimd::sse2> (bank, count);
}

void lanes::plainLadderSse2 (LadderBank& bank, int count) noexcept
{
    plainLadderKernel<xsimd::sse2> (bank, count);
}
