/*
 * Instantiates the shared sinc tap and frame kernels for AVX2, whose eight-float registers can
 * hold all eight taps at once.
 */
#include "engine/SincTapLanes.inl"

void lanes::sincTapsAvx2 (float* taps, const SincTapRequest& request) noexcept
{
    sincTapsKernel<xsimd::avx2> (taps, request);
}

void lanes::s1000FrameAvx2 (float& left, float& right, const S1000FrameRequest& request) noexcept
{
    s1000FrameKernel<xsimd::avx2> (left, right, request);
}

void lanes::s1000TableFrameAvx2 (float& left, float& right, const S1000FrameRequest& request) noexcept
{
    s1000TableFrameKernel<xsimd::avx2> (left, right, request);
}

void lanes::s1000CutoffTableFrameAvx2 (float& left, float& right, const S1000FrameRequest& request) noexcept
{
    // Both weights and nextWeights default to null, so the caller must set both before this call.
    s1000CutoffTableFrameKernel<xsimd::avx2> (left, right, request);
}
