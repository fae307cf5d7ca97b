/*
 * Instantiates the shared sinc tap and frame kernels for SSE2, whose four-float registers split
 * the eight taps into two halves.
 */
#include "engine/SincTapLanes.inl"

void lanes::sincTapsSse2 (float* taps, const SincTapRequest& request) noexcept
{
    sincTapsKernel<xsimd::sse2> (taps, request);
}

void lanes::s1000FrameSse2 (float& left, float& right, const S1000FrameRequest& request) noexcept
{
    s1000FrameKernel<xsimd::sse2> (left, right, request);
}

void lanes::s1000TableFrameSse2 (float& left, float& right, const S1000FrameRequest& request) noexcept
{
    // The caller must have set weights, null by default, to a table filled by buildS1000Weights.
    s1000TableFrameKernel<xsimd::sse2> (left, right, request);
}

void lanes::s1000CutoffTableFrameSse2 (float& left, float& right, const S1000FrameRequest& request) noexcept
{
    s1000CutoffTableFrameKernel<xsimd::sse2> (left, right, request);
}
