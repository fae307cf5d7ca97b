/*
 * Instantiates the shared pitch-ratio kernel for SSE2, choose's first candidate.
 */
#include "engine/PitchRatioLanes.inl"

void lanes::pitchRatiosSse2 (PitchRatios& ratios, int count) noexcept
{
    pitchRatiosKernel<xsimd::sse2> (ratios, count);
}
