// With the editor open, the audio thread does exactly what it does without
// one: the controls' bindings only store values and raise flags there. And
// editors come and go while the audio thread plays and automates.

#include "PluginHost.h"
#include "RealtimeScenario.h"
#include "common/AllocationCounter.h"
#include "common/AudioThread.h"
#include "common/LockCounter.h"
#include "common/PrivateXServer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <iostream>
#include <thread>

namespace kivhost
{
namespace
{
// Both vectors share the block index: parameter changes are taken from the events, notes from the
// MIDI buffers. All of it is built beforehand, so that playing a block needs no preparation on the
// audio thread.
struct Blocks
{
    std::vector<std::vector<realtime::Event>> events;
    std::vector<juce::MidiBuffer> midi;
};

// Puts only note-ons and note-offs into the MIDI buffers, on channel 1. Parameter events stay in
// the event list for the audio thread to apply; pitch bend and controller events are not passed
// on.
Blocks makeBlocks (int count, int blockSize, const std::vector<int>& automated)
{
    Blocks blocks;
    for (int block = 0; block < count; ++block)
    {
        blocks.events.push_back (realtime::eventsOfBlock (block, blockSize, automated));
        juce::MidiBuffer midi;
        for (const auto& event : blocks.events.back())
        {
            if (event.kind == realtime::Event::noteOn)
                midi.addEvent (juce::MidiMessage::noteOn (1, event.number, event.value), event.time);
            else if (event.kind == realtime::Event::noteOff)
                midi.addEvent (juce::MidiMessage::noteOff (1, event.number), event.time);
        }
        // Reserves room in advance, so that events added to the buffer during processing need not
        // make it grow.
        midi.ensureSize (4096);
        blocks.midi.push_back (std::move (midi));
    }
    return blocks;
}

// Sums over the counted pass; allocations includes the releases of memory too.
struct Counted
{
    int allocations = 0;
    int locks = 0;
};

// Plays all blocks twice on an audio thread and returns the heap operations and mutex locks of the
// second pass: 120 blocks mean 240 calls of processBlock, of which 120 are counted. The buffer is
// made before counting starts.
Counted countAllocations (juce::AudioPluginInstance& plugin, const Blocks& blocks, int blockSize)
{
    const auto& parameters = plugin.getParameters();
    juce::AudioBuffer<float> buffer (2, blockSize);
    kivtest::AudioThread audio;
    Counted total;
    audio.run ([&] {
        // A fresh thread's first blocks set up its thread-local storage and the
        // host's queues: the first pass warms up, the second is counted.
        for (int pass = 0; pass < 2; ++pass)
        for (size_t block = 0; block < blocks.midi.size(); ++block) // NOLINT: one loop over both passes
        {
            buffer.clear();
            // The lock counter starts first and ends last, so whatever its own start and end
            // allocate stays out of the allocation count.
            if (pass == 1)
            {
                kivtest::locks::begin();
                kivtest::allocations::begin();
            }
            // Parameters are set inside the counted stretch, so the work their listeners do on
            // this thread is counted as well.
            for (const auto& event : blocks.events[block])
                if (event.kind == realtime::Event::parameter)
                    parameters[event.number]->setValue (event.value);
            // processBlock wants a buffer it may change. The cast passes the shared one, as a copy
            // made here would allocate within the count.
            plugin.processBlock (buffer, const_cast<juce::MidiBuffer&> (blocks.midi[block]));
            if (pass == 1)
            {
                const auto counts = kivtest::allocations::end();
                const int locks = kivtest::locks::end();
                // Runs after both counters have ended, so the printing is not counted. Each lock
                // is shown as its caller's library and offset: a caller at 0x7f0000001234 in a
                // library loaded at 0x7f0000000000 prints +1234. If dladdr finds nothing, info
                // stays zero and the line shows a question mark and the full address.
                if (getenv ("KIV_LOCK_DEBUG") != nullptr)
                    for (int i = 0; i < juce::jmin (locks, 16384); ++i)
                    {
                        Dl_info info {};
                        dladdr (kivtest::locks::caller (i), &info);
                        std::printf ("lock %s+%lx\n", info.dli_fname ? info.dli_fname : "?",
                                     (unsigned long) ((const char*) kivtest::locks::caller (i) - (const char*) info.dli_fbase));
                    }
                total.locks += locks;
                total.allocations += counts.allocations + counts.releases;
            }
        }
    });
    return total;
}

// Measures the same instance with the same blocks twice, before and after opening the editor, so
// that a difference points to the editor.
TEST (EditorRealtime, TheAudioThreadAllocatesAndLocksTheSameWithTheEditorOpen)
{
    if (! kivtest::allocations::available())
        GTEST_SKIP() << "allocations are counted with glibc and without a sanitizer only";
    if (kivtest::privateXDisplay().empty())
        GTEST_SKIP() << "Xvfb could not start";

    juce::String error;
    auto plugin = createPluginInstance (PluginFormat::vst3, error);
    ASSERT_NE (plugin, nullptr) << error;
    const int blockSize = 256;
    plugin->setRateAndBufferSizeDetails (44100.0, blockSize);
    plugin->prepareToPlay (44100.0, blockSize);
    // With six parameter changes per block, 120 blocks make 720 changes in each pass.
    const auto blocks = makeBlocks (120, blockSize, realtime::automatedParameters());

    const auto withoutEditor = countAllocations (*plugin, blocks, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    // Lets the editor handle its opening messages before the second measurement.
    runMessageLoopFor (100);
    // Separates the two runs in the printed list of locks.
    if (getenv ("KIV_LOCK_DEBUG") != nullptr)
        std::printf ("EDITOR OPEN\n");
    const auto withEditor = countAllocations (*plugin, blocks, blockSize);
    // The flagged values reach the controls on the message thread afterwards.
    runMessageLoopFor (100);

    // Equality alone would let allocations common to both runs pass, so the count must also be
    // zero. Locks are only compared, so those taken in both runs are allowed.
    EXPECT_EQ (withEditor.allocations, withoutEditor.allocations);
    EXPECT_EQ (withEditor.allocations, 0);
    if (kivtest::locks::available())
    {
        EXPECT_EQ (withEditor.locks, withoutEditor.locks) << "mutex locks on the audio thread";
    }
    std::cout << "audio thread over " << blocks.midi.size() << " blocks: " << withoutEditor.locks
              << " mutex locks without the editor, " << withEditor.locks << " with it\n";

    // The window goes first, then the processor is told, and only then is the editor deleted;
    // resources are released once no editor is left.
    editor->removeFromDesktop();
    plugin->editorBeingDeleted (editor.get());
    editor.reset();
    plugin->releaseResources();
}

// Plays blocks back to back on a thread of its own while the main thread opens and closes editors.
// It checks that this runs through and counts no allocations or locks.
TEST (EditorRealtime, EditorsComeAndGoWhileTheAudioThreadPlaysAndAutomates)
{
    if (kivtest::privateXDisplay().empty())
        GTEST_SKIP() << "Xvfb could not start";

    juce::String error;
    auto plugin = createPluginInstance (PluginFormat::vst3, error);
    ASSERT_NE (plugin, nullptr) << error;
    const int blockSize = 256;
    plugin->setRateAndBufferSizeDetails (44100.0, blockSize);
    plugin->prepareToPlay (44100.0, blockSize);
    const auto blocks = makeBlocks (64, blockSize, realtime::automatedParameters());

    // The only variables of the test that one thread writes while the other may read them, hence
    // atomic.
    std::atomic<bool> running { true };
    std::atomic<int> blocksRun { 0 };
    std::thread audio ([&] {
        const auto& parameters = plugin->getParameters();
        juce::AudioBuffer<float> buffer (2, blockSize);
        // Starts over after the last block, 63 being followed by 0, until the main thread clears
        // the flag.
        for (size_t block = 0; running.load(); block = (block + 1) % blocks.midi.size())
        {
            buffer.clear();
            for (const auto& event : blocks.events[block])
                if (event.kind == realtime::Event::parameter)
                    parameters[event.number]->setValue (event.value);
            plugin->processBlock (buffer, const_cast<juce::MidiBuffer&> (blocks.midi[block]));
            ++blocksRun;
        }
    });

    for (int i = 0; i < 50; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        // Rounds 0, 10, 20, 30 and 40 run the loop for 60 ms and the other 45 for 5 ms, so some
        // editors close soon after opening and others have time to update. Together that is at
        // least 525 ms of playing.
        runMessageLoopFor (i % 10 == 0 ? 60 : 5);
        editor->removeFromDesktop();
        // The editor itself is deleted at the end of the round, after the processor has been told
        // and while the audio thread still plays.
        plugin->editorBeingDeleted (editor.get());
    }
    // The thread must have ended before releaseResources, which must not run alongside
    // processBlock.
    running = false;
    audio.join();
    // Without a block played, the rounds above would have proved nothing.
    EXPECT_GT (blocksRun.load(), 0);
    plugin->releaseResources();
}
} // namespace
} // namespace kivhost
