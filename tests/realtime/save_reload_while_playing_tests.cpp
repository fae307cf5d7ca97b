// A host saves and reloads the instrument's state on another thread (undo,
// autosave, a project switch) while notes start on its audio thread. The
// audio thread, played as a plug-in wrapper plays it (the callback lock held,
// nothing rendered while the loading gate holds the audio), takes none of the
// locks a save or a reload holds (the zone store's, the zone lists', the
// loading gate's): only the keyboard state's and the MPE instrument's. It
// allocates nothing, and its notes find their zones.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/AudioThreadLocks.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"

namespace
{
constexpr int zonesPerLayer = 5000;
constexpr int blockSize = 64;

/** A state of 4 x 5,000 zones of the built-in saw, each layer's keys shared
    out in order, as a large sliced or multi-sampled instrument stores them. */
juce::MemoryBlock largeState()
{
    KivCore source;
    auto& loader = *source.getAudioDataLoader();
    loader.setLoading (true, true);
    {
        const juce::ScopedLock sl (loader.getMappingStore().getLock());
        for (int layer = 0; layer < MappingLists::numLayers; ++layer)
        {
            loader.getMappingLists().clearLayer (layer);
            for (int i = 0; i < zonesPerLayer; ++i)
            {
                auto* zone = loader.getMappingLists().addMappedSample (layer);
                zone->url = "Saw";
                zone->isromsample = 1;
                zone->lowkey = zone->highkey = zone->rootkey = 128 * i / zonesPerLayer;
            }
        }
    }
    loader.setLoading (false, false);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    return state;
}

bool loaderIdle (KivCore& core)
{
    return core.getAudioDataLoader()->getThreadPool().getNumJobs() == 0 && KivAudioDataLoader::getNumRunningJobs() == 0;
}

void waitForLoader (KivCore& core)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (! loaderIdle (core) && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
} // namespace

TEST (RealtimeStore, SavesAndReloadsOnAnotherThreadTakeNoLockFromTheNotesAndMakeThemAllocateNothing)
{
    if (! kivtest::allocations::available() || ! kivtest::locks::available())
        GTEST_SKIP() << "allocations and locks are counted with glibc and without a sanitizer only";

    const auto state = largeState();
    KivCore core;
    core.prepareToPlay (48000.0, blockSize);
    core.setStateInformation (state.getData(), (int) state.getSize());
    waitForLoader (core);
    ASSERT_EQ (core.getAudioDataLoader()->getMappingLists().getNumZones (0), zonesPerLayer);

    const auto allowed = [&] (const void* mutex) { return kivtest::isDesignedAudioLock (core, mutex); };

    std::atomic<bool> done { false };
    int blocks = 0, renderedNoteOns = 0, otherLocks = 0, allocations = 0;
    float loudest = 0.0f;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        while (! done.load() || blocks < 200)
        {
            // Twelve notes start every ten blocks and end five blocks later.
            midi.clear();
            const int phase = blocks % 10;
            for (int note = 0; note < 12 && (phase == 0 || phase == 5); ++note)
                midi.addEvent (phase == 0 ? juce::MidiMessage::noteOn (1, 36 + 5 * note, (juce::uint8) 100)
                                          : juce::MidiMessage::noteOff (1, 36 + 5 * note),
                               note);
            buffer.clear();

            const juce::ScopedLock callback (core.getCallbackLock());
            if (! core.isSuspended())
            {
                const auto count = kivtest::countRealtime ([&] { core.processBlock (buffer, midi); }, allowed);
                allocations += count.allocations;
                otherLocks += count.foreignLocks;
                renderedNoteOns += phase == 0 ? 1 : 0;
                loudest = std::max (loudest, buffer.getMagnitude (0, blockSize));
            }
            ++blocks;
        }
    });

    for (int round = 0; round < 3; ++round)
    {
        juce::MemoryBlock saved;
        core.getStateInformation (saved);
        core.setStateInformation (saved.getData(), (int) saved.getSize());
        waitForLoader (core);
    }
    done = true;
    audio.join();

    EXPECT_EQ (otherLocks, 0) << "locks of the zone store, the zone lists or the gate taken on the audio thread";
    EXPECT_EQ (allocations, 0);
    EXPECT_GT (renderedNoteOns, 3) << "notes started between and during the saves and reloads";
    EXPECT_GT (loudest, 0.01f) << "the notes found their zones";
}
