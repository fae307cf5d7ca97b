/*
 * Settles the lane width on the first activePath call and keeps it in one atomic, which later
 * calls read and forcePath overwrites.
 */
#include "engine/LaneDispatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <xsimd/xsimd.hpp>

namespace lanes
{
namespace
{
constexpr int unresolved = -1;
std::atomic<int> chosen { unresolved };

bool systemRunsAvx2() noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // xsimd reads the CPU's feature bits only; the compiler's runtime also
    // checks that the system saves the wide registers (OSXSAVE and XCR0).
    __builtin_cpu_init();
    return xsimd::available_architectures().avx2 != 0 && __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

Path resolve() noexcept
{
    // Only the exact value "sse2" counts; with another value or none, the CPU check decides.
    if (const char* wanted = std::getenv ("KIV_LANES"); wanted != nullptr && std::strcmp (wanted, "sse2") == 0)
        return Path::sse2;
    return avx2Usable() ? Path::avx2 : Path::sse2;
}
} // namespace

bool avx2Usable() noexcept
{
    static const bool usable = systemRunsAvx2();
    return usable;
}

Path activePath() noexcept
{
    int path = chosen.load (std::memory_order_relaxed);
    if (path == unresolved)
    {
        path = (int) resolve();
        // Relaxed order is enough, as the number guards no other data.
        chosen.store (path, std::memory_order_relaxed);
    }
    return (Path) path;
}

void forcePath (Path path) noexcept
{
    // AVX2 is stored only where usable, so choose cannot hand out a kernel with instructions the
    // CPU lacks.
    chosen.store ((int) (path == Path::avx2 && ! avx2Usable() ? Path::sse2 : path), std::memory_order_relaxed);
}

const char* nameOf (Path path) noexcept
{
    return path == Path::avx2 ? "AVX2" : "SSE2";
}
} // namespace lanes
