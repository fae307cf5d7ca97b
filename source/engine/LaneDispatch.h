#pragma once

/** The engine's SIMD lanes: which width the lane kernels run at.

    A lane kernel processes 4 (SSE2, every x86-64 CPU) or 8 (AVX2) values side
    by side with xsimd. Each kernel is built twice from one template: once in a
    `*_sse2.cpp` file with the baseline flags and once in a `*_avx2.cpp` file
    that the build compiles with -mavx2 (and never FMA contraction), so both
    widths perform the very operations of the scalar code lane for lane and
    give the same bits. Which one runs is chosen here once, from what the CPU
    and the operating system support; a build never assumes AVX2.

    Rules for kernel files (the build checks the first one on the AVX2
    objects, see scripts/check_lane_objects.sh):
    - everything a `*_avx2.cpp` file defines is either a template instantiated
      on `xsimd::avx2` or sits in an anonymous namespace / has "Avx2" in its
      name: an inline function of a shared header compiled there could be
      picked by the linker for baseline code and fault on an older CPU, so the
      kernel templates call no shared inline helper (they use LaneMath.h);
    - the environment variable KIV_LANES=sse2 holds the engine at SSE2 (for
      comparisons and benchmarks).

    Any thread; lock-free.
*/
namespace lanes
{
enum class Path
{
    sse2,
    avx2
};

/** The width the kernels run at: AVX2 where the CPU and the system allow it
    and KIV_LANES does not say otherwise, else SSE2. */
Path activePath() noexcept;

/** Whether this CPU and system can run the AVX2 kernels at all. */
bool avx2Usable() noexcept;

/** For tests and benchmarks, while no audio renders: runs the kernels at a
    width from now on (AVX2 falls back to SSE2 where it is not usable). */
void forcePath (Path path) noexcept;

/** "SSE2" or "AVX2". */
const char* nameOf (Path path) noexcept;

/** Picks one of the two builds of a kernel for the active width. */
template <typename Function>
Function choose (Function sse2Build, Function avx2Build) noexcept
{
    return activePath() == Path::avx2 ? avx2Build : sse2Build;
}
} // namespace lanes
