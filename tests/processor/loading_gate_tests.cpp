#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/TestHelpers.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "processor/IProgramSelector.h"
#include "processor/KivCore.h"
#include "processor/KivMidiProcessorBase.h"
#include "processor/ProgramFiles.h"
#include "samples/KivAudioDataLoader.h"
#include "state/KivPropertiesBase.h"

namespace
{
constexpr int blockSize = 256;

void renderBlock (KivCore& core, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    const juce::ScopedLock sl (core.getCallbackLock());
    core.processBlock (buffer, midi);
}

void renderBlock (KivCore& core)
{
    juce::MidiBuffer midi;
    renderBlock (core, midi);
}

void play (KivCore& core, int note)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    renderBlock (core, midi);
}

bool anyKeyHeld (KivCore& core)
{
    auto& voices = core.getSynthEngine()->getVoiceController();
    for (int v = 0; v < voices.voiceCount; ++v)
        if (voices.getVoice (v).keyHeld != 0)
            return true;
    return false;
}

/** Waits for a condition that a deadlock would keep false forever. A test that
    ends up here cannot clean up after itself (its threads are stuck), so it
    reports and stops the whole program. */
void waitOrAbort (const std::function<bool()>& condition, const char* what, int timeoutMs = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
        {
            ADD_FAILURE() << "deadlock: " << what;
            std::fflush (stdout);
            std::_Exit (1);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}
} // namespace

TEST (LoadingGate, NestedEntriesSuspendOnceAndResumeOnTheLastExit)
{
    KivCore core;
    ASSERT_FALSE (core.isLoading());
    ASSERT_FALSE (core.isSuspended());

    core.setLoading (true, false);
    EXPECT_TRUE (core.isLoading());
    EXPECT_TRUE (core.isSuspended());

    core.setLoading (true, false);
    core.setLoading (false, false);
    EXPECT_TRUE (core.isLoading()) << "the inner exit leaves the gate closed";
    EXPECT_TRUE (core.isSuspended());

    core.setLoading (false, false);
    EXPECT_FALSE (core.isLoading());
    EXPECT_FALSE (core.isSuspended());
}

TEST (LoadingGate, VoicesAreResetOnlyWhenAnEntryAsksForIt)
{
    KivCore core;
    core.prepareToPlay (44100.0, blockSize);
    renderBlock (core); // carries out the reset that the initial program asked for

    // Without a reset, sounding voices go on after the gate opens; an exit's flag counts for nothing.
    play (core, 60);
    ASSERT_TRUE (anyKeyHeld (core));
    core.setLoading (true, false);
    core.setLoading (false, true);
    renderBlock (core);
    EXPECT_TRUE (anyKeyHeld (core));

    // A reset asked for by an inner entry takes effect at the first sample after the outer exit.
    core.setLoading (true, false);
    core.setLoading (true, true);
    core.setLoading (false, false);
    EXPECT_TRUE (anyKeyHeld (core)) << "nothing renders while the gate is closed";
    core.setLoading (false, false);
    renderBlock (core);
    EXPECT_FALSE (anyKeyHeld (core));
}

TEST (LoadingGate, TheFirstEntryWaitsForTheRunningBlock)
{
    KivCore core;
    std::atomic<bool> blockRunning { false };
    std::atomic<bool> entered { false };
    std::atomic<bool> releaseBlock { false };

    // The host's audio thread, in the middle of a block.
    std::thread audio ([&] {
        const juce::ScopedLock sl (core.getCallbackLock());
        blockRunning = true;
        while (! releaseBlock)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    waitOrAbort ([&] { return blockRunning.load(); }, "audio thread start");

    std::thread loader ([&] {
        core.setLoading (true, true);
        entered = true;
    });

    // Once the entry waits for the block, nothing moves until the block ends.
    waitOrAbort ([&] { return entered.load() || core.getEntriesWaitingForBlock() == 1; }, "entry reaching the block");
    EXPECT_FALSE (entered) << "the gate cannot close while a block runs";
    EXPECT_FALSE (core.isSuspended());

    releaseBlock = true;
    waitOrAbort ([&] { return entered.load(); }, "entry after the block");
    audio.join();
    loader.join();
    EXPECT_TRUE (core.isSuspended());
    core.setLoading (false, false);
    EXPECT_FALSE (core.isSuspended());
}

TEST (LoadingGate, ManyThreadsEnteringAndLeavingEndWithTheGateOpen)
{
    KivCore core;
    std::atomic<bool> stop { false };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 64);
        while (! stop)
        {
            juce::MidiBuffer midi;
            const juce::ScopedLock sl (core.getCallbackLock());
            if (! core.isSuspended())
                core.processBlock (buffer, midi);
        }
    });

    std::vector<std::thread> loaders;
    for (int t = 0; t < 4; ++t)
        loaders.emplace_back ([&, t] {
            for (int i = 0; i < 200; ++i)
            {
                core.setLoading (true, (i + t) % 3 == 0);
                core.setLoading (true, false);
                core.setLoading (false, false);
                core.setLoading (false, false);
            }
        });

    for (auto& loader : loaders)
        loader.join();
    stop = true;
    audio.join();

    EXPECT_FALSE (core.isLoading());
    EXPECT_FALSE (core.isSuspended());
}

TEST (LoadingGate, AnOfflineProgramChangeLoadsWhileALoaderWaitsAtTheGate)
{
    // A loader job enters the gate (through its loader, which holds the zone
    // store's lock) while the host renders a block offline, so the job waits for
    // the callback lock holding the gate's and the store's locks. A program
    // change in that block loads a program, which removes the loader's jobs
    // (waiting for the running one) and enters the gate itself. Loaded inside the
    // callback lock, that is a deadlock; it must instead complete, with the job.
    KivCore core;
    auto& loader = *core.getAudioDataLoader();
    core.getProperties()->setMidiProgramChangeEnabled (true);
    core.setNonRealtime (true);

    struct ProgramLoad : public IProgramSelector
    {
        KivCore& core;
        std::atomic<int> loaded { -1 };
        std::atomic<bool> jobEnded { false };
        explicit ProgramLoad (KivCore& c) : core (c) {}

        void selectProgram (int program) override
        {
            jobEnded = core.getAudioDataLoader()->removePendingJobs (5000);
            core.getAudioDataLoader()->setLoading (true, true);
            loaded = program;
            core.getAudioDataLoader()->setLoading (false, false);
        }
    } programLoad (core);
    core.getMidiProcessor()->programTarget = &programLoad;

    std::atomic<bool> jobAtGate { false };
    std::atomic<bool> jobDone { false };
    std::atomic<bool> hostHasLock { false };
    std::atomic<bool> hostDone { false };

    std::thread host ([&] {
        const juce::ScopedLock sl (core.getCallbackLock());
        hostHasLock = true;
        // The job holds the store's and the gate's locks and waits for this block.
        while (core.getEntriesWaitingForBlock() == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (1, 5), 17);
        core.processBlock (buffer, midi);
        hostDone = true;
    });
    waitOrAbort ([&] { return hostHasLock.load(); }, "host start");

    struct GateJob : public juce::ThreadPoolJob
    {
        KivCore& core;
        std::atomic<bool>& atGate;
        std::atomic<bool>& done;
        GateJob (KivCore& c, std::atomic<bool>& a, std::atomic<bool>& d) : juce::ThreadPoolJob ("gate job"), core (c), atGate (a), done (d) {}

        JobStatus runJob() override
        {
            atGate = true;
            core.getAudioDataLoader()->setLoading (true, true);
            core.getAudioDataLoader()->setLoading (false, false);
            done = true;
            return jobHasFinished;
        }
    };
    loader.addJob (new GateJob (core, jobAtGate, jobDone));

    waitOrAbort ([&] { return hostDone.load() && jobDone.load(); }, "offline program change against a loader job");
    host.join();

    EXPECT_EQ (programLoad.loaded.load(), 5);
    EXPECT_TRUE (programLoad.jobEnded.load()) << "the load's wait for the running job was met";
    EXPECT_FALSE (core.isLoading());
    EXPECT_FALSE (core.isSuspended());

    core.setNonRealtime (false);
    core.getMidiProcessor()->programTarget = core.getProgramFiles();
    core.getProperties()->setMidiProgramChangeEnabled (false);
}
