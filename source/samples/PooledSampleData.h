#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

/** One decoded sample, shared by every zone of a loader that names the same
    path (or built-in waveform).

    `samples` holds interleaved stereo frames (left, right, left, right ...)
    followed by `wrapCount` floats copied from its start, so a reader that
    interpolates past the last frame reads the beginning again instead of
    running off the end. frameCount = (samples - wrapCount) / 2.

    Lifetime: the pool of MappingLists holds a counted reference; the entry
    also survives as long as another holder keeps a Ptr (the audition does, so
    a purge of the main pool never frees data the audition is playing). The
    last Ptr must be dropped off the audio thread. Zones and voices use plain
    pointers, which the loading gate protects (voices are reset before any
    entry is deleted).

    Threads: filled by one decoding thread before any zone points at it (the
    one whose MappingLists::HeldEntry fills it), then read-only for the audio
    thread.
*/
class PooledSampleData : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PooledSampleData>;

    static constexpr int defaultWrapCount = 32;
    static constexpr int channelsPerFrame = 2;

    /** Leaves new floats unwritten: a decoder writes every value once, so a
        zero-fill first would only double the work on the largest buffer the
        program has. */
    template <typename T>
    struct UninitialisedAllocator : std::allocator<T>
    {
        template <typename U>
        struct rebind
        {
            using other = UninitialisedAllocator<U>;
        };

        UninitialisedAllocator() noexcept = default;
        template <typename U>
        UninitialisedAllocator (const UninitialisedAllocator<U>&) noexcept
        {
        }

        T* allocate (size_t n) { return static_cast<T*> (allocateStorage (n * sizeof (T))); }
        void deallocate (T* p, size_t n) noexcept { releaseStorage (p, n * sizeof (T)); }

        template <typename U>
        void construct (U* p) noexcept (std::is_nothrow_default_constructible<U>::value)
        {
            ::new ((void*) p) U;
        }

        template <typename U, typename... Args>
        void construct (U* p, Args&&... args)
        {
            ::new ((void*) p) U (std::forward<Args> (args)...);
        }
    };

    using Storage = std::vector<float, UninitialisedAllocator<float>>;

    /** Memory for a sample's values. Where the system offers it, a large block
        is placed so that it can be backed by huge pages: on first touch every
        page of fresh memory is a fault into the kernel, which for a sample
        costs far more than decoding it, and a huge page takes one fault for
        512 small ones. Small blocks are carved from shared huge-page slabs for
        the same reason. Throws std::bad_alloc. Any thread but the audio
        thread (as for releaseStorage). */
    static void* allocateStorage (size_t bytes);
    static void releaseStorage (void* block, size_t bytes) noexcept;

    /** Where the small samples decoded on a thread are carved from while an
        arena is in use there (otherwise from one shared arena): samples that
        come and go together share the arena's slabs, so that an instrument's
        samples and a browser's previews never hold each other's memory.
        Owned by a loader, outlived by the samples it made. */
    class Arena
    {
    public:
        Arena() = default;
        ~Arena();

        /** While it lives, the calling thread's samples come from the arena. */
        class Use
        {
        public:
            explicit Use (Arena& arena) noexcept;
            ~Use();

        private:
            Arena* previous = nullptr;
            JUCE_DECLARE_NON_COPYABLE (Use)
        };

    private:
        friend class PooledSampleData;
        void* slab = nullptr; // the slab being filled, under the slabs' lock

        JUCE_DECLARE_NON_COPYABLE (Arena)
    };

    explicit PooledSampleData (const juce::String& poolName);

    /** Replaces the data with the given interleaved stereo frames and appends
        the wrap values; values beyond the last whole frame are kept as given.
        Throws std::bad_alloc when memory runs out (the entry is then empty). */
    void setFrames (const float* interleaved, size_t numValues);

    /** Drops the old data and makes room for numValues floats and the wrap
        values behind them in one allocation of exactly that size, unwritten.
        The caller writes the numValues floats, then calls writeWrapValues().
        Nothing is allocated for 0. Throws std::bad_alloc (the entry is then
        empty). Loading thread, before any zone points at the entry. */
    float* allocateValues (size_t numValues);

    /** Takes the frames and what was read with them (peak scale, rate,
        loop, wrap values) from an entry decoded elsewhere, which is left
        empty. Loading thread, as allocateValues. */
    void takeDecoded (PooledSampleData& decoded) noexcept;

    /** Fills the wrap values after the data from its start (data shorter than
        the wrap repeats from its start). Loading thread, as allocateValues. */
    void writeWrapValues() noexcept;

    /** Number of whole stereo frames before the wrap values, at least 0. */
    int getNumFrames() const noexcept;

    const float* data() const noexcept { return samples.data(); }

    juce::String name;
    Storage samples;
    std::array<int, 128> log2Table {};
    std::array<int, 128> pow2Table {};
    float viewScaleFactor = 1.0f;
    int loopStart = 0;
    int loopEnd = 0;
    uint8_t loopEnabled = 0;
    float sampleRate = 0.0f;
    /** The rate a decode or a stored document declared and SampleRates
        refused, written out as declared (SampleRates::toText); empty when
        none was refused. */
    juce::String refusedRate;
    int wrapCount = defaultWrapCount;
    uint8_t isNew = 1;

    /** Scratch of MappingLists::purgeUnusedSampleData, under its lock. */
    uint32_t purgeMark = 0;

    /** MappingLists::HeldEntry's count of decodes holding the entry, and
        whether one of them fills it; under the lists' fill lock. */
    int holders = 0;
    bool beingFilled = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PooledSampleData)
};
