#include "samples/PooledSampleData.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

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
    program's exit still find it.

    Slabs are made outside the mutex: the first touch of one clears a huge
    page, which threads decoding alongside need not wait for. */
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
        Slab* fresh = nullptr;
        for (;;)
        {
            void* block = nullptr;
            Slab* unused = nullptr;
            Slab* retired = nullptr;
            {
                const std::lock_guard<std::mutex> guard (mutex);
                void*& current = arenaSlab != nullptr ? *arenaSlab : sharedSlab;
                auto* slab = static_cast<Slab*> (current);
                if (! hasRoom (slab, size))
                {
                    if (fresh == nullptr)
                        std::swap (fresh, spare);
                    if (fresh != nullptr)
                    {
                        retired = retire (slab);
                        current = slab = fresh;
                        fresh = nullptr;
                    }
                }

                if (hasRoom (slab, size))
                {
                    block = reinterpret_cast<char*> (slab) + slab->used;
                    slab->used += size;
                    ++slab->live;
                    // Another thread put a fresh slab in place first: this one
                    // is kept for the next.
                    if (fresh != nullptr && spare == nullptr)
                        std::swap (fresh, spare);
                    unused = fresh;
                }
            }

            freeSlab (retired);
            if (block != nullptr)
            {
                freeSlab (unused);
                return block;
            }
            // Made outside the lock: its first touch clears a whole huge page,
            // which threads decoding alongside need not wait for.
            fresh = newSlab();
        }
    }

    void release (void* block) noexcept
    {
        // Slabs start on a huge-page boundary, and no block starts at a slab's start.
        auto* slab = reinterpret_cast<Slab*> (reinterpret_cast<uintptr_t> (block) & ~(uintptr_t) (hugePageBytes - 1));
        {
            const std::lock_guard<std::mutex> guard (mutex);
            if (--slab->live != 0)
                return;
            if (slab->filling)
            {
                slab->used = headerBytes;
                return;
            }
        }
        freeSlab (slab);
    }

    /** The arena is done with its slab (it goes once its blocks have gone). */
    void retire (void** arenaSlab) noexcept
    {
        Slab* empty = nullptr;
        {
            const std::lock_guard<std::mutex> guard (mutex);
            empty = retire (static_cast<Slab*> (*arenaSlab));
            *arenaSlab = nullptr;
        }
        freeSlab (empty);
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

    static bool hasRoom (const Slab* slab, size_t size) { return slab != nullptr && slab->used + size <= hugePageBytes; }

    static size_t roundUp (size_t bytes) { return (bytes + slabBlockAlignment - 1) / slabBlockAlignment * slabBlockAlignment; }

    Slab* newSlab()
    {
        void* place = nullptr;
        {
            const std::lock_guard<std::mutex> guard (placesMutex);
            if (places.empty())
                reservePlaces();
            place = places.back();
            places.pop_back();
        }
        // The first touch: the kernel clears the huge page behind it.
        auto* slab = static_cast<Slab*> (place);
        slab->used = headerBytes;
        slab->live = 0;
        slab->filling = true;
        return slab;
    }

    /** Gives the slab's memory back to the system and keeps its place. */
    void freeSlab (Slab* slab) noexcept
    {
        if (slab == nullptr)
            return;
        madvise (slab, hugePageBytes, MADV_DONTNEED);
        const std::lock_guard<std::mutex> guard (placesMutex);
        places.push_back (slab);
    }

    /** Address space for a batch of slabs, aligned to huge pages, under
        placesMutex. Mapping and unmapping each slab on its own costs more
        than filling it: every mapping needs its page tables made and every
        unmapping flushes them. The places are kept for good (address space
        only: a free place holds no memory). */
    void reservePlaces()
    {
        const size_t bytes = slabsPerReservation * hugePageBytes;
        auto* mapped = static_cast<char*> (mmap (nullptr, bytes + hugePageBytes, PROT_READ | PROT_WRITE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const auto address = reinterpret_cast<uintptr_t> (mapped);
        auto* aligned = reinterpret_cast<char*> ((address + hugePageBytes - 1) & ~(uintptr_t) (hugePageBytes - 1));
        if (aligned > mapped)
            munmap (mapped, (size_t) (aligned - mapped));
        if (aligned + bytes < mapped + bytes + hugePageBytes)
            munmap (aligned + bytes, (size_t) (mapped + bytes + hugePageBytes - (aligned + bytes)));
        // Only advice: where huge pages are off, or none is free, the kernel
        // uses small ones.
        madvise (aligned, bytes, MADV_HUGEPAGE);
        places.reserve (places.size() + slabsPerReservation);
        for (size_t i = slabsPerReservation; i-- > 0;)
            places.push_back (aligned + i * hugePageBytes);
    }

    /** Under the mutex; returns the slab when it is to be freed now. */
    static Slab* retire (Slab* slab) noexcept
    {
        if (slab == nullptr)
            return nullptr;
        slab->filling = false;
        return slab->live == 0 ? slab : nullptr;
    }

    static constexpr size_t slabsPerReservation = 16;

    std::mutex mutex;
    void* sharedSlab = nullptr;
    Slab* spare = nullptr; // made by a thread that then found a fresh slab in place

    std::mutex placesMutex;
    std::vector<void*> places; // slab places holding no memory, the last to be used first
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

namespace
{
// Lookups of the converter emulation: bit depth steps and their powers of two.
// Worked out once; every entry starts from a copy.
struct ConverterTables
{
    ConverterTables()
    {
        for (int k = 0; k < 128; ++k)
        {
            int log2 = 0;
            while ((2 << log2) <= k + 1)
                ++log2;
            log2Table[(size_t) k] = juce::jmin (5, log2);
            pow2Table[(size_t) k] = juce::jmin (64, 1 << log2);
        }
    }

    std::array<int, 128> log2Table {};
    std::array<int, 128> pow2Table {};
};

const ConverterTables& converterTables()
{
    static const ConverterTables tables;
    return tables;
}
} // namespace

PooledSampleData::PooledSampleData (const juce::String& poolName)
    : name (poolName),
      log2Table (converterTables().log2Table),
      pow2Table (converterTables().pow2Table)
{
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

void PooledSampleData::takeDecoded (PooledSampleData& decoded) noexcept
{
    samples = {};
    samples.swap (decoded.samples);
    wrapCount = decoded.wrapCount;
    viewScaleFactor = decoded.viewScaleFactor;
    sampleRate = decoded.sampleRate;
    refusedRate = decoded.refusedRate;
    loopStart = decoded.loopStart;
    loopEnd = decoded.loopEnd;
    loopEnabled = decoded.loopEnabled;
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
