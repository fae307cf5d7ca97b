#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/IProgramSelector.h"
#include "engine/SynthEngine.h"
#include "processor/KivCore.h"
#include "processor/KivMidiProcessorBase.h"
#include "processor/ParameterIds.h"
#include "processor/Params.h"
#include "state/KivPropertiesBase.h"

// Counts the heap operations of one thread. The C library's allocator is
// replaced for the whole test program by thin wrappers around glibc's own entry
// points, so every allocation is seen, whether it comes from operator new,
// std::malloc (which JUCE's containers use) or inside a library. Only a thread
// that raises its own flag is counted.
#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__)
 #define KIV_COUNTS_ALLOCATIONS 1

extern "C" {
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
thread_local bool countingThisThread = false;
std::atomic<int> allocations { 0 };
std::atomic<int> releases { 0 };

void countAllocation()
{
    if (countingThisThread)
        allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
void* malloc (size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    countAllocation();
    return __libc_realloc (pointer, size);
}

void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    countAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr || size == 0 ? 0 : 12; // ENOMEM
}

void free (void* pointer)
{
    if (countingThisThread && pointer != nullptr)
        releases.fetch_add (1, std::memory_order_relaxed);
    __libc_free (pointer);
}
}
#endif

namespace
{
class NoProgram : public IProgramSelector
{
public:
    void selectProgram (int) override {}
};

class TempoPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm.load());
        return info;
    }

    std::atomic<double> bpm { 120.0 };
};

/** A block with everything the callback handles in real time. */
juce::MidiBuffer busyBlock (int numSamples)
{
    juce::MidiBuffer midi;
    midi.ensureSize (8192);

    int position = 0;
    const auto next = [&] { position = (position + 7) % numSamples; return position; };

    for (int round = 0; round < 4; ++round)
    {
        for (int note = 48; note < 60; ++note)
            midi.addEvent (juce::MidiMessage::noteOn (1 + note % 16, note, (juce::uint8) 100), next());
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 1000 * round + 3000), next());
        midi.addEvent (juce::MidiMessage::channelPressureChange (2, 90), next());
        midi.addEvent (juce::MidiMessage::aftertouchChange (1, 50, 70), next());
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64 + round), next());
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), next());
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64 + round), next()); // learned and applied
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 64), next());
        midi.addEvent (juce::MidiMessage::programChange (1, round), next());
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), next());
        for (int note = 48; note < 60; ++note)
            midi.addEvent (juce::MidiMessage::noteOff (1 + note % 16, note, (juce::uint8) 0), next());
        midi.addEvent (juce::MidiMessage::noteOn (3, 70, (juce::uint8) 0), next());
        midi.addEvent (juce::MidiMessage::allNotesOff (4), next());

        const juce::uint8 sysex[] = { 0x7e, 0x7f, 0x09, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77 };
        midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), next());
    }
    return midi;
}
} // namespace

TEST (AudioCallbackAllocation, ABusyRealtimeBlockTouchesNoHeapOnTheAudioThread)
{
#if ! KIV_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are counted with glibc and without AddressSanitizer only";
#else
    constexpr int blockSize = 512;
    constexpr int warmUpBlocks = 3;
    constexpr int measuredBlocks = 3;

    KivCore core;
    NoProgram noProgram;
    TempoPlayHead playHead;
    core.getMidiProcessor()->programTarget = &noProgram;
    core.getProperties()->setMidiProgramChangeEnabled (true);
    core.setPlayHead (&playHead);
    core.setRateAndBufferSizeDetails (48000.0, blockSize);
    core.prepareToPlay (48000.0, blockSize);

    // MIDI learn on, with "samplestretcha" as the last parameter touched: every
    // block binds controllers 7 and 20 again and drives the parameter.
    core.getParams()->getParameter (ParameterIds::midilearn)->setValueNotifyingHost (1.0f);
    core.getParams()->getParameter (ParameterIds::lfosync1)->setValueNotifyingHost (1.0f);
    core.getParams()->getParameter (ParameterIds::samplestretcha)->setValueNotifyingHost (0.3f);

    std::vector<juce::MidiBuffer> blocks;
    for (int i = 0; i < warmUpBlocks + measuredBlocks; ++i)
        blocks.push_back (busyBlock (blockSize));
    juce::AudioBuffer<float> buffer (2, blockSize);

    int measuredAllocations = -1;
    int measuredReleases = -1;

    for (int i = 0; i < warmUpBlocks + measuredBlocks; ++i)
    {
        // On-screen notes waiting for the block, and a new host tempo in every block.
        core.keyboardState.noteOn (1, 72, 0.8f);
        core.keyboardState.noteOff (1, 72, 0.0f);
        playHead.bpm = 100.0 + i;

        const bool measured = i >= warmUpBlocks;
        std::thread audio ([&] {
            const juce::ScopedLock sl (core.getCallbackLock());
            if (measured)
            {
                allocations = 0;
                releases = 0;
                countingThisThread = true;
            }

            core.processBlock (buffer, blocks[(size_t) i]);

            countingThisThread = false;
            if (measured)
            {
                measuredAllocations = juce::jmax (measuredAllocations, allocations.load());
                measuredReleases = juce::jmax (measuredReleases, releases.load());
            }
        });
        audio.join();
        ASSERT_TRUE (blocks[(size_t) i].isEmpty());
    }

    EXPECT_EQ (measuredAllocations, 0);
    EXPECT_EQ (measuredReleases, 0);

    // The counter itself works: the same thread allocating is seen.
    std::thread check ([&] {
        allocations = 0;
        countingThisThread = true;
        auto* block = std::malloc (64);
        auto* object = ::operator new (16);
        countingThisThread = false;
        ::operator delete (object);
        std::free (block);
    });
    check.join();
    EXPECT_EQ (allocations.load(), 2);

    core.setPlayHead (nullptr);
    core.getProperties()->setMidiProgramChangeEnabled (false);
    core.getMidiProcessor()->programTarget = core.getSynthEngine();
#endif
}
