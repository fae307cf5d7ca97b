#include "samples/PooledSampleData.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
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

 #if defined(__SANITIZE_ADDRESS__)
  #define KIV_ADDRESS_SANITIZER 1
 #elif defined(__has_feature)
  #if __has_feature(address_sanitizer)
   #define KIV_ADDRESS_SANITIZER 1
  #endif
 #endif
 #if defined(KIV_ADDRESS_SANITIZER)
// AddressSanitizer guards each block of its own allocator; carved blocks
// would hide a read past a sample's end.
constexpr bool useSlabs = false;
 #else
constexpr bool useSlabs = true;
 #endif

/** Blocks up to this size share huge-page slabs; a slab holds at least four
    behind its header. */
constexpr size_t slabBlockAlignment = 64;
constexpr size_t largestSlabBlock = hugePageBytes / 4 - slabBlockAlignment;

/** Memory for small samples, carved one after another from slabs of one huge
    page each. An instrument of thousands of one-shots loaded block by block
    from the heap would take a page fault for every 4 KB of audio, which costs
    more than reading and converting it; a slab takes one.

    Each arena (a loader's, or the shared one) fills a slab of its own, so
    samples that come and go together share slabs: an instrument's samples
    are not interleaved with a browser's previews. A slab goes back to the
    system when the last block in it is released and its arena has moved on;
    the slab an arena is filling is rewound instead and filled again. Other
    released space is not reused, so a slab held by one survivor keeps at most
    a huge page. Process-wide (samples move between loaders' pools), under a
    mutex, never on the audio thread (its blocks are released where the pool's
    entries are). Never destroyed, so that samples released during the
    program's exit still find it. */
class SampleSlabs
{
public:
    static SampleSlabs& get()
    {
        static auto* slabs = new SampleSlabs();
        return *slabs;
    }

    /** A block from the slab the arena fills (nullptr: the shared arena). */
    void* allocate (size_t bytes, void** arenaSlab)
    {
        const auto size = roundUp (bytes);
        const std::lock_guard<std::mutex> guard (mutex);
        void*& current = arenaSlab != nullptr ? *arenaSlab : sharedSlab;
        auto* slab = static_cast<Slab*> (current);
        if (slab == nullptr || slab->used + size > hugePageBytes)
        {
            auto* fresh = newSlab();
            retire (slab);
            current = slab = fresh;
        }

        auto* block = reinterpret_cast<char*> (slab) + slab->used;
        slab->used += size;
        ++slab->live;
        return block;
    }

    void release (void* block) noexcept
    {
        // Slabs start on a huge-page boundary, and no block starts at a slab's start.
        auto* slab = reinterpret_cast<Slab*> (reinterpret_cast<uintptr_t> (block) & ~(uintptr_t) (hugePageBytes - 1));
        const std::lock_guard<std::mutex> guard (mutex);
        if (--slab->live != 0)
            return;
        if (slab->filling)
            slab->used = headerBytes;
        else
            std::free (slab);
    }

    /** The arena is done with its slab (it goes once its blocks have gone). */
    void retire (void** arenaSlab) noexcept
    {
        const std::lock_guard<std::mutex> guard (mutex);
        retire (static_cast<Slab*> (*arenaSlab));
        *arenaSlab = nullptr;
    }

private:
    struct Slab
    {
        size_t used;
        size_t live;
        bool filling;
    };

    static constexpr size_t headerBytes = slabBlockAlignment;
    static_assert (sizeof (Slab) <= headerBytes, "the header fits before the first block");

    static size_t roundUp (size_t bytes) { return (bytes + slabBlockAlignment - 1) / slabBlockAlignment * slabBlockAlignment; }

    static Slab* newSlab()
    {
        void* memory = nullptr;
        if (posix_memalign (&memory, hugePageBytes, hugePageBytes) != 0 || memory == nullptr)
            throw std::bad_alloc();
        // Only advice: where huge pages are off, or none is free, the kernel
        // uses small ones.
        madvise (memory, hugePageBytes, MADV_HUGEPAGE);
        auto* slab = static_cast<Slab*> (memory);
        slab->used = headerBytes;
        slab->live = 0;
        slab->filling = true;
        return slab;
    }

    /** Under the mutex. */
    static void retire (Slab* slab) noexcept
    {
        if (slab == nullptr)
            return;
        slab->filling = false;
        if (slab->live == 0)
            std::free (slab);
    }

    std::mutex mutex;
    void* sharedSlab = nullptr;
};

// The arena a thread's small samples come from; none: the shared one.
thread_local PooledSampleData::Arena* threadArena = nullptr;
#endif
} // namespace

void* PooledSampleData::allocateStorage (size_t bytes)
{
#if JUCE_LINUX
    if (useSlabs && bytes > 0 && bytes <= largestSlabBlock)
        return SampleSlabs::get().allocate (bytes, threadArena != nullptr ? &threadArena->slab : nullptr);
    if (bytes >= hugePageBytes)
    {
        const auto rounded = (bytes + smallPageBytes - 1) / smallPageBytes * smallPageBytes;
        void* block = nullptr;
        if (posix_memalign (&block, hugePageBytes, rounded) != 0 || block == nullptr)
            throw std::bad_alloc();
        madvise (block, rounded, MADV_HUGEPAGE);
        return block;
    }
#endif
    return ::operator new (bytes);
}

void PooledSampleData::releaseStorage (void* block, size_t bytes) noexcept
{
#if JUCE_LINUX
    if (useSlabs && bytes > 0 && bytes <= largestSlabBlock)
    {
        SampleSlabs::get().release (block);
        return;
    }
    if (bytes >= hugePageBytes)
    {
        std::free (block);
        return;
    }
#endif
    juce::ignoreUnused (bytes);
    ::operator delete (block);
}

PooledSampleData::Arena::~Arena()
{
#if JUCE_LINUX
    if (useSlabs && slab != nullptr)
        SampleSlabs::get().retire (&slab);
#endif
}

PooledSampleData::Arena::Use::Use (Arena& arena) noexcept
{
#if JUCE_LINUX
    previous = threadArena;
    threadArena = &arena;
#else
    juce::ignoreUnused (arena);
#endif
}

PooledSampleData::Arena::Use::~Use()
{
#if JUCE_LINUX
    threadArena = previous;
#endif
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
