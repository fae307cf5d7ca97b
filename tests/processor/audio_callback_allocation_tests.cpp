/*
 * Plays dense MIDI blocks through a KivCore on a separate thread and checks that processBlock
 * neither allocates nor frees memory there. Each test builds its blocks beforehand on the test
 * thread; the audio thread takes the callback lock first and then brackets just processBlock with
 * begin() and end(), so thread start and locking stay out of the counts. The counts come back
 * through captured locals that are read after join(). One test covers the ordinary realtime path
 * after some warm-up blocks, the other covers MPE input from its very first block.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/AllocationCounter.h"
#include "engine/KivMpeProcessor.h"
#include "engine/SynthEngine.h"
#include "params/ParameterIds.h"
#include "processor/IProgramSelector.h"
#include "processor/KivCore.h"
#include "processor/KivMidiProcessorBase.h"
#include "processor/Params.h"
#include "processor/ProgramFiles.h"
#include "state/KivPropertiesBase.h"

namespace
{
// Stands in as program target, so the four program changes in each busyBlock run through the
// callback without a program being loaded.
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

    // Atomic because the test thread sets it before each block while getPosition() is meant to be
    // called from the audio thread.
    std::atomic<double> bpm { 120.0 };
};

/** A block with everything the callback handles in real time. */
juce::MidiBuffer busyBlock (int numSamples)
{
    juce::MidiBuffer midi;
    // Reserved up front: the 144 events of at most 13 bytes each stay far below this size, so the
    // buffer does not grow while it is filled.
    midi.ensureSize (8192);

    int position = 0;
    // Steps by 7 and wraps at the block end. With 512 samples the 73rd event lands on 511 and the
    // 74th on 6, so rounds 2 and 3 end up sorted in between the events of rounds 0 and 1.
    const auto next = [&] { position = (position + 7) % numSamples; return position; };

    for (int round = 0; round < 4; ++round)
    {
        // Notes 48 to 59 give note % 16 from 0 to 11, which spreads the chord over channels 1 to
        // 12.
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
        // A note-on with velocity 0 counts as a note-off, here for a note that nothing in the
        // block has started.
        midi.addEvent (juce::MidiMessage::noteOn (3, 70, (juce::uint8) 0), next());
        midi.addEvent (juce::MidiMessage::allNotesOff (4), next());

        const juce::uint8 sysex[] = { 0x7e, 0x7f, 0x09, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77 };
        // With its two framing bytes the message is 13 bytes long. A juce::MidiMessage keeps data
        // of that length on the heap, so a callback that turned each event into a MidiMessage
        // would show up in the counts.
        midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), next());
    }
    return midi;
}

/** A block of MPE input on a lower zone (master channel 1, members 2 to 16):
    notes on member channels and on the master channel with their initial bend,
    pressure and timbre, per-note expression in 7 and 14 bits, master bend and
    poly aftertouch, a retriggered note, sustain and sostenuto over note-offs,
    and a zone-wide all-notes-off and controller reset. */
constexpr int notesPerMpeBlock = 20 + 1 + 1 + 2; // members, master, retrigger, ended by the zone resets

// The counts in the test depend on this sequence: a note added here must also raise
// notesPerMpeBlock, and it must be ended before the block is over. The 232 events take two per
// sample and so end at sample 115 of a 512-sample block.
juce::MidiBuffer busyMpeBlock (int numSamples, int round)
{
    juce::MidiBuffer midi;
    midi.ensureSize (8192);

    // Two events per sample, in the order written.
    int eventIndex = 0;
    const auto add = [&] (const juce::MidiMessage& message) { midi.addEvent (message, juce::jmin (numSamples - 1, eventIndex++ / 2)); };
    // Twenty notes share 15 member channels: in round 0, index 0 is channel 2, index 14 is channel
    // 16 and index 15 is channel 2 again. The round shifts the start by one channel.
    const auto member = [&] (int i) { return 2 + (i + round) % 15; };
    const auto key = [&] (int i) { return 48 + i + round; };

    add (juce::MidiMessage::pitchWheel (1, 4000 + 2000 * round));
    add (juce::MidiMessage::controllerEvent (1, 64, 127));
    for (int i = 0; i < 20; ++i)
    {
        // Bend, pressure and timbre go before the note-on so that the note starts with them. From
        // index 15 on, the channel already carries the note of index i - 15, so they arrive while
        // that one is held.
        add (juce::MidiMessage::pitchWheel (member (i), 8192 + 300 * i));
        add (juce::MidiMessage::channelPressureChange (member (i), 10 + i));
        add (juce::MidiMessage::controllerEvent (member (i), 74, 40 + i));
        add (juce::MidiMessage::noteOn (member (i), key (i), (juce::uint8) (60 + i)));
    }
    add (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 90));
    // Same channel and key as index 3 of the loop, which is still held: the instrument ends the
    // old note and adds a new one, hence the separate 1 in notesPerMpeBlock.
    add (juce::MidiMessage::noteOn (member (3), key (3), (juce::uint8) 70)); // retrigger

    for (int i = 0; i < 20; ++i)
    {
        add (juce::MidiMessage::pitchWheel (member (i), 8192 - 500 * i));
        add (juce::MidiMessage::channelPressureChange (member (i), 100 - i));
        add (juce::MidiMessage::controllerEvent (member (i), 106, 3 * i)); // timbre LSB, then MSB
        add (juce::MidiMessage::controllerEvent (member (i), 74, 90 - i));
        add (juce::MidiMessage::controllerEvent (member (i), 102, 5 * i)); // pressure LSB, then MSB
        add (juce::MidiMessage::controllerEvent (member (i), 70, 30 + i));
    }
    add (juce::MidiMessage::pitchWheel (1, 12000 - 1000 * round));
    add (juce::MidiMessage::aftertouchChange (1, 40, 77));
    add (juce::MidiMessage::channelPressureChange (1, 55));
    add (juce::MidiMessage::controllerEvent (1, 74, 99));
    // Sostenuto holds the notes that are down when it is pressed, so it has to follow the
    // note-ons.
    add (juce::MidiMessage::controllerEvent (1, 66, 127));

    // Released while the pedals hold them, then let go by the pedals.
    for (int i = 0; i < 10; ++i)
        add (juce::MidiMessage::noteOff (member (i), key (i), (juce::uint8) 40));
    add (juce::MidiMessage::controllerEvent (1, 64, 0));
    add (juce::MidiMessage::controllerEvent (1, 66, 0));
    // Velocity 0 ends indices 10 to 15. Indices 16 to 19 and key 40 on the master channel stay
    // down until the all-notes-off.
    for (int i = 10; i < 16; ++i)
        add (juce::MidiMessage::noteOn (member (i), key (i), (juce::uint8) 0));

    // Index 30 wraps to the channel of index 0. Key 100 lies outside the loop's keys, 48 to 70
    // over the four rounds, so this is a new note and no retrigger.
    add (juce::MidiMessage::noteOn (member (30), 100, (juce::uint8) 80));
    add (juce::MidiMessage::allNotesOff (1));
    add (juce::MidiMessage::noteOn (member (31), 101, (juce::uint8) 80));
    add (juce::MidiMessage::controllerEvent (1, 121, 0));
    // Arrives after the controller reset has ended key 101. It must not count as a second release,
    // since the test expects as many releases as added notes.
    add (juce::MidiMessage::noteOff (member (31), 101, (juce::uint8) 0));
    return midi;
}
} // namespace

TEST (AudioCallbackAllocation, ABusyRealtimeBlockTouchesNoHeapOnTheAudioThread)
{
    if (! kivtest::allocations::available())
        GTEST_SKIP() << "allocations are counted with glibc and without a sanitizer only";

    constexpr int blockSize = 512;
    // Blocks 0 to 2 run like the others, but their counts are dropped; blocks 3 to 5 enter the
    // maxima.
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
    // Gives the changing tempo a synced LFO rate to recompute inside the measured call.
    core.getParams()->getParameter (ParameterIds::lfosync1)->setValueNotifyingHost (1.0f);
    core.getParams()->getParameter (ParameterIds::samplestretcha)->setValueNotifyingHost (0.3f);

    std::vector<juce::MidiBuffer> blocks;
    // One buffer per block, because processBlock empties the buffer it is given.
    for (int i = 0; i < warmUpBlocks + measuredBlocks; ++i)
        blocks.push_back (busyBlock (blockSize));
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear(); // silence in: the input passes through

    // Starts at -1, so a final 0 also proves that a measured block ran.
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
            kivtest::allocations::begin();
            core.processBlock (buffer, blocks[(size_t) i]);
            const auto counts = kivtest::allocations::end();
            if (measured)
            {
                measuredAllocations = juce::jmax (measuredAllocations, counts.allocations);
                measuredReleases = juce::jmax (measuredReleases, counts.releases);
            }
        });
        audio.join();
        ASSERT_TRUE (blocks[(size_t) i].isEmpty());
    }

    EXPECT_EQ (measuredAllocations, 0);
    EXPECT_EQ (measuredReleases, 0);

    // The counter itself works: the same thread allocating is seen.
    kivtest::allocations::Counts seen;
    std::thread check ([&] {
        kivtest::allocations::begin();
        // Through volatile pointers, so the compiler cannot drop the pairs.
        void* volatile block = std::malloc (64);
        void* volatile object = ::operator new (16);
        ::operator delete (object);
        std::free (block);
        seen = kivtest::allocations::end();
    });
    check.join();
    // One malloc and one operator new: the second counts once, even where operator new calls
    // malloc itself. Without this check a counter stuck at 0 would pass the test.
    EXPECT_EQ (seen.allocations, 2);
    EXPECT_EQ (seen.releases, 2);

    // The play head and the program target are destroyed before core, which is declared first, so
    // core has to let go of both here.
    core.setPlayHead (nullptr);
    core.getProperties()->setMidiProgramChangeEnabled (false);
    core.getMidiProcessor()->programTarget = core.getProgramFiles();
}

TEST (AudioCallbackAllocation, ABusyMpeBlockTouchesNoHeapOnTheAudioThread)
{
    if (! kivtest::allocations::available())
        GTEST_SKIP() << "allocations are counted with glibc and without a sanitizer only";

    constexpr int blockSize = 512;
    constexpr int blockCount = 4;

    KivCore core;
    core.setRateAndBufferSizeDetails (48000.0, blockSize);
    core.prepareToPlay (48000.0, blockSize);
    core.getParams()->getParameter (ParameterIds::mpeEnabled)->setValueNotifyingHost (1.0f);
    ASSERT_TRUE (core.getMpeProcessor()->isMpeEnabled());

    struct NoteCounter : juce::MPEInstrument::Listener
    {
        void noteAdded (juce::MPENote) override { ++added; }
        void noteReleased (juce::MPENote) override { ++released; }
        std::atomic<int> added { 0 }, released { 0 };
    } notesSeen;
    // Registered before the measured blocks, because adding a listener may itself allocate. The
    // callbacks come on the audio thread, hence the atomic counters.
    core.getMpeProcessor()->getInstrument().addListener (&notesSeen);

    std::vector<juce::MidiBuffer> blocks;
    for (int i = 0; i < blockCount; ++i)
        blocks.push_back (busyMpeBlock (blockSize, i));
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear(); // silence in: the input passes through

    // Every block counts, the first one too: nothing is allocated on first use.
    for (int i = 0; i < blockCount; ++i)
    {
        int blockAllocations = -1;
        int blockReleases = -1;
        std::thread audio ([&] {
            const juce::ScopedLock sl (core.getCallbackLock());
            kivtest::allocations::begin();
            core.processBlock (buffer, blocks[(size_t) i]);
            const auto counts = kivtest::allocations::end();
            blockAllocations = counts.allocations;
            blockReleases = counts.releases;
        });
        audio.join();

        EXPECT_EQ (blockAllocations, 0) << "block " << i;
        EXPECT_EQ (blockReleases, 0) << "block " << i;
    }

    // 4 blocks of 24 notes make 96. An instrument that ignored its input would allocate nothing
    // either, so the zero counts mean something only together with this.
    EXPECT_EQ (notesSeen.added.load(), blockCount * notesPerMpeBlock) << "the blocks did play";
    EXPECT_EQ (notesSeen.released.load(), notesSeen.added.load());
    EXPECT_EQ (core.getMpeProcessor()->getInstrument().getNumPlayingNotes(), 0);
    core.getMpeProcessor()->getInstrument().removeListener (&notesSeen);
    core.getParams()->getParameter (ParameterIds::mpeEnabled)->setValueNotifyingHost (0.0f);
}
