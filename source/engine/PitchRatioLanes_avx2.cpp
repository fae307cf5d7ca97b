/*
 * Instantiates the shared pitch-ratio kernel for AVX2, choose's second candidate.
 */
#include "engine/PitchRatioLanes.inl"

void lanes::pitchRatiosAvx2 (PitchRatios& ratios, int count) noexcept
{
    pitchRatiosKernel<xsimd::avx2> (ratios, count);
}
