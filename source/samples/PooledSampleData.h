#pragma once

#include <juce_core/juce_core.h>

#include <array>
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

    Threads: filled by one decoding thread before any zone points at it, then
    read-only for the audio thread.
*/
class PooledSampleData : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PooledSampleData>;

    static constexpr int defaultWrapCount = 32;
    static constexpr int channelsPerFrame = 2;

    explicit PooledSampleData (const juce::String& poolName);

    /** Replaces the data with the given interleaved stereo frames and appends
        the wrap values; values beyond the last whole frame are kept as given.
        Throws std::bad_alloc when memory runs out (the entry is then empty). */
    void setFrames (const float* interleaved, size_t numValues);

    /** Appends the wrapCount values after the frames (repeating the data when
        it is shorter) and shrinks the storage to fit. */
    void appendWrapValues();

    /** Number of whole stereo frames before the wrap values, at least 0. */
    int getNumFrames() const noexcept;

    const float* data() const noexcept { return samples.data(); }

    juce::String name;
    std::vector<float> samples;
    std::array<int, 128> log2Table {};
    std::array<int, 128> pow2Table {};
    float viewScaleFactor = 1.0f;
    int loopStart = 0;
    int loopEnd = 0;
    uint8_t loopEnabled = 0;
    float sampleRate = 0.0f;
    int wrapCount = defaultWrapCount;
    uint8_t isNew = 1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PooledSampleData)
};
