#include "engine/SincTapLanes.inl"

void lanes::sincTapsAvx2 (float* taps, const SincTapRequest& request) noexcept
{
    sincTapsKernel<xsimd::avx2> (taps, request);
}
