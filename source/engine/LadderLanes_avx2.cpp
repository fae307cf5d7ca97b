/*
 * Instantiates both ladder kernel templates on xsimd::avx2, working through eight lanes at a time.
 */
#include "engine/LadderLanes.inl"

void lanes::oversampledLadderAvx2 (LadderBank& bank, int count) noexcept
{
    oversampledLadderKernel<xsimd::avx2> (bank, count);
}

void lanes::plainLadderAvx2 (LadderBank& bank, int count) noexcept
{
    plainLadderKernel<xsimd::avx2> (bank, count);
}
