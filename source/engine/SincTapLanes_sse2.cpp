#include "engine/SincTapLanes.inl"

void lanes::sincTapsSse2 (float* taps, const SincTapRequest& request) noexcept
{
    sincTapsKernel<xsimd::sse2> (taps, request);
}
