#include "samples/PooledSampleData.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

namespace
{
#if JUCE_LINUX
// The huge page size of x86-64 and most 64-bit ARM kernels; blocks from this
// size up start on such a boundary so that whole huge pages fit in them.
constexpr size_t hugePageBytes = 2u << 20;
constexpr size_t smallPageBytes = 4096;
#endif
} // namespace

void* PooledSampleData::allocateStorage (size_t bytes)
{
#if JUCE_LINUX
    if (bytes >= hugePageBytes)
    {
        const auto rounded = (bytes + smallPageBytes - 1) / smallPageBytes * smallPageBytes;
        void* block = nullptr;
        if (posix_memalign (&block, hugePageBytes, rounded) != 0 || block == nullptr)
            throw std::bad_alloc();
        // Only advice: where huge pages are off, or none is free, the kernel
        // uses small ones.
        madvise (block, rounded, MADV_HUGEPAGE);
        return block;
    }
#endif
    return ::operator new (bytes);
}

void PooledSampleData::releaseStorage (void* block, size_t bytes) noexcept
{
#if JUCE_LINUX
    if (bytes >= hugePageBytes)
    {
        std::free (block);
        return;
    }
#endif
    juce::ignoreUnused (bytes);
    ::operator delete (block);
}

PooledSampleData::PooledSampleData (const juce::String& poolName) : name (poolName)
{
    // Lookups of the converter emulation: bit depth steps and their powers of two.
    for (int k = 0; k < 128; ++k)
    {
        int log2 = 0;
        while ((2 << log2) <= k + 1)
            ++log2;
        log2Table[(size_t) k] = juce::jmin (5, log2);
        pow2Table[(size_t) k] = juce::jmin (64, 1 << log2);
    }
}

void PooledSampleData::setFrames (const float* interleaved, size_t numValues)
{
    // Replace, never append: data for a name that already has an entry must not
    // be stacked behind the old frames.
    auto* values = allocateValues (numValues);
    if (numValues > 0)
        std::copy (interleaved, interleaved + numValues, values);
    writeWrapValues();
}

float* PooledSampleData::allocateValues (size_t numValues)
{
    // Free the old data first, so that two copies never coexist.
    samples = {};
    wrapCount = defaultWrapCount;
    if (numValues == 0)
        return nullptr;

    try
    {
        // From empty, resize allocates exactly what it is asked for.
        samples.resize (numValues + (size_t) wrapCount);
    }
    catch (const std::bad_alloc&)
    {
        samples = {};
        throw;
    }
    return samples.data();
}

void PooledSampleData::writeWrapValues() noexcept
{
    const auto wrap = (size_t) wrapCount;
    if (samples.size() <= wrap)
        return;

    // Value j is copied from the array as it grows, so data shorter than the
    // wrap repeats from its start.
    const auto values = samples.size() - wrap;
    for (size_t j = 0; j < wrap; ++j)
        samples[values + j] = samples[j];
}

int PooledSampleData::getNumFrames() const noexcept
{
    const auto values = (int64_t) samples.size() - (int64_t) wrapCount;
    return values > 0 ? (int) (values / channelsPerFrame) : 0;
}
