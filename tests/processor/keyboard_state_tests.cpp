/*
 * Exercises the keyboard state from both of its inputs: MIDI messages fed in as the audio thread
 * would, and on-screen notes that are queued until a block collects them. A recording listener
 * keeps the calls it receives in order, and a fake clock gives queued notes their times, so both
 * can be compared with fixed values. Tests set the clock before playing the notes whose spacing or
 * age they check. Access to the event input and the pending queue goes through the keyboard's
 * lock.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "processor/KivMidiKeyboardState.h"

namespace
{
struct Call
{
    bool on = false;
    int channel = 0;
    int note = 0;
    float velocity = 0.0f;

    // Velocities are compared with a tolerance because they come from divisions such as 64 / 127;
    // the other fields must match outright.
    bool operator== (const Call& o) const
    {
        return on == o.on && channel == o.channel && note == o.note && std::abs (velocity - o.velocity) < 1.0e-6f;
    }
};

// GoogleTest finds this operator by argument-dependent lookup and uses it to print readable calls
// when a comparison fails.
std::ostream& operator<< (std::ostream& os, const Call& c)
{
    return os << (c.on ? "on(" : "off(") << c.channel << ", " << c.note << ", " << c.velocity << ")";
}

Call on (int channel, int note, float velocity) { return { true, channel, note, velocity }; }
Call off (int channel, int note, float velocity) { return { false, channel, note, velocity }; }

class Recorder : public KivMidiKeyboardState::Listener
{
public:
    void handleNoteOn (KivMidiKeyboardState* source, int channel, int note, float velocity) override
    {
        EXPECT_NE (source, nullptr);
        calls.push_back (on (channel, note, velocity));
        // The hook runs after the call is recorded and while the keyboard is still going through
        // its listeners, which lets a test change the listener list in the middle of a
        // notification.
        if (onCall)
            onCall();
    }

    void handleNoteOff (KivMidiKeyboardState*, int channel, int note, float velocity) override
    {
        calls.push_back (off (channel, note, velocity));
        if (onCall)
            onCall();
    }

    std::vector<Call> calls;
    std::function<void()> onCall;
};

// This is shared by the whole program and not reset between tests, so a test that depends on time
// must set its own starting value.
juce::uint32 fakeNow = 0;
juce::uint32 fakeClock() { return fakeNow; }

struct KeyboardFixture : public ::testing::Test
{
    KivMidiKeyboardState keyboard;
    Recorder recorder;

    void SetUp() override
    {
        // The clock is replaced before any note is played, so no real time gets into the pending
        // queue.
        keyboard.millisecondCounter = &fakeClock;
        keyboard.addListener (&recorder);
    }

    void feed (const juce::MidiMessage& message)
    {
        // processNextMidiEvent is called with the keyboard's lock held, as in the other direct use
        // below.
        const juce::ScopedLock sl (keyboard.getLock());
        keyboard.processNextMidiEvent (message);
    }

    /** The positions and notes of the block's events. */
    static std::vector<std::pair<int, int>> positions (const juce::MidiBuffer& block)
    {
        std::vector<std::pair<int, int>> result;
        for (const auto metadata : block)
            result.emplace_back (metadata.samplePosition, metadata.getMessage().getNoteNumber());
        return result;
    }

    int numPending()
    {
        // The count is read under the lock because the queue is shared between the on-screen and
        // the audio side.
        const juce::ScopedLock sl (keyboard.getLock());
        return keyboard.getPendingEvents().getNumEvents();
    }
};
} // namespace

TEST_F (KeyboardFixture, ListenersSeeEveryNoteOnAndOff)
{
    feed (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 127));
    feed (juce::MidiMessage::noteOn (16, 61, (juce::uint8) 64));
    feed (juce::MidiMessage::noteOff (3, 60, (juce::uint8) 32));
    feed (juce::MidiMessage::noteOn (16, 61, (juce::uint8) 0)); // velocity 0 is a note-off

    EXPECT_EQ (recorder.calls, (std::vector<Call> { on (3, 60, 1.0f), on (16, 61, 64.0f / 127.0f),
                                                     off (3, 60, 32.0f / 127.0f), off (16, 61, 0.0f) }));
    EXPECT_EQ (keyboard.getNoteMask (60), 0);
    EXPECT_EQ (keyboard.getNoteMask (61), 0);
}

TEST_F (KeyboardFixture, TheMaskHoldsOneBitPerChannel)
{
    feed (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    feed (juce::MidiMessage::noteOn (16, 64, (juce::uint8) 100));

    // Channel c sets bit c - 1: channel 1 gives 0x0001 and channel 16 gives 0x8000, together
    // 0x8001.
    EXPECT_EQ (keyboard.getNoteMask (64), (uint16_t) 0x8001);
    EXPECT_TRUE (keyboard.isNoteOn (1, 64));
    EXPECT_TRUE (keyboard.isNoteOn (16, 64));
    EXPECT_FALSE (keyboard.isNoteOn (2, 64));
    EXPECT_TRUE (keyboard.isNoteOn (0, 64)) << "channel 0 asks for any channel";
    EXPECT_FALSE (keyboard.isNoteOn (0, 65));
    // Notes outside 0 to 127 give an empty mask, the same answer as for a key that nobody holds.
    EXPECT_EQ (keyboard.getNoteMask (128), 0);
    EXPECT_EQ (keyboard.getNoteMask (-1), 0);
}

TEST_F (KeyboardFixture, ANoteOffForANoteThatIsNotOnCallsNoListener)
{
    feed (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    feed (juce::MidiMessage::noteOff (2, 60, (juce::uint8) 0)); // other channel
    feed (juce::MidiMessage::noteOff (1, 61, (juce::uint8) 0));

    EXPECT_EQ (recorder.calls, std::vector<Call> { on (1, 60, 100.0f / 127.0f) });
    EXPECT_TRUE (keyboard.isNoteOn (1, 60));
}

TEST_F (KeyboardFixture, AllNotesOffReleasesItsChannelInRisingOrder)
{
    // The notes are played out of order, so the rising order expected below cannot come from the
    // order of playing.
    for (int note : { 72, 40, 60 })
        feed (juce::MidiMessage::noteOn (5, note, (juce::uint8) 100));
    feed (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    recorder.calls.clear();

    feed (juce::MidiMessage::allNotesOff (5));

    EXPECT_EQ (recorder.calls, (std::vector<Call> { off (5, 40, 0.0f), off (5, 60, 0.0f), off (5, 72, 0.0f) }));
    EXPECT_TRUE (keyboard.isNoteOn (1, 60));
    EXPECT_FALSE (keyboard.isNoteOn (5, 60));
}

TEST_F (KeyboardFixture, OtherMessagesChangeNothing)
{
    feed (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    recorder.calls.clear();

    // All-sound-off is a different controller from all-notes-off and must leave the held note on,
    // as must the sustain pedal (controller 64).
    feed (juce::MidiMessage::allSoundOff (1));
    feed (juce::MidiMessage::controllerEvent (1, 64, 127));
    feed (juce::MidiMessage::pitchWheel (1, 0));
    feed (juce::MidiMessage::programChange (1, 3));

    EXPECT_TRUE (recorder.calls.empty());
    EXPECT_TRUE (keyboard.isNoteOn (1, 60));
}

TEST_F (KeyboardFixture, NotesAndChannelsOutsideTheirRangesAreIgnored)
{
    // The lock is held for the whole test because the internal methods and processNextMidiEvent
    // are called directly instead of through feed().
    const juce::ScopedLock sl (keyboard.getLock());
    for (int note : { 128, -1, 1000 })
    {
        keyboard.noteOnInternal (1, note, 1.0f);
        keyboard.noteOffInternal (1, note, 1.0f);
    }
    // Channels run from 1 to 16. Channel 0 means any channel only when asking isNoteOn; it cannot
    // start a note.
    keyboard.noteOnInternal (0, 60, 1.0f);
    keyboard.noteOnInternal (17, 60, 1.0f);

    EXPECT_TRUE (recorder.calls.empty());
    EXPECT_EQ (keyboard.getNoteMask (60), 0);

    // A raw note byte above 127 in a message is dropped as well.
    keyboard.processNextMidiEvent (juce::MidiMessage (0x90, 200, 100));
    EXPECT_TRUE (recorder.calls.empty());
}

TEST_F (KeyboardFixture, ListenersAreCalledOnceEachInTheOrderOfRegistration)
{
    std::vector<int> order;
    Recorder second, third;
    // SetUp has already registered this one; a duplicate entry would make the order below 1, 1, 2,
    // 3.
    keyboard.addListener (&recorder); // already there
    keyboard.addListener (&second);
    keyboard.addListener (&third);
    recorder.onCall = [&] { order.push_back (1); };
    second.onCall = [&] { order.push_back (2); };
    third.onCall = [&] { order.push_back (3); };

    feed (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    EXPECT_EQ (order, (std::vector<int> { 1, 2, 3 }));

    // A listener that removes itself, or one after it, during a call: every other
    // listener is still visited exactly once.
    order.clear();
    // Removing the running listener must not make the loop skip the one that moves into its place,
    // so 3 is still expected.
    second.onCall = [&] { order.push_back (2); keyboard.removeListener (&second); };
    feed (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100));
    EXPECT_EQ (order, (std::vector<int> { 1, 2, 3 }));

    order.clear();
    // The second listener left in the step before and the third is removed before its turn, so
    // only 1 remains. Both local recorders are thus off the keyboard before they go out of scope.
    recorder.onCall = [&] { order.push_back (1); keyboard.removeListener (&third); };
    feed (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100));
    EXPECT_EQ (order, std::vector<int> { 1 });
}

TEST_F (KeyboardFixture, OnScreenNotesAreHeardAtOnceAndQueuedForTheAudioThread)
{
    fakeNow = 5000;
    keyboard.noteOn (1, 60, 0.5f);
    EXPECT_EQ (recorder.calls, std::vector<Call> { on (1, 60, 0.5f) });
    EXPECT_TRUE (keyboard.isNoteOn (1, 60));

    keyboard.noteOff (1, 61, 0.0f); // not on: nothing queued
    keyboard.noteOff (1, 60, 0.0f);
    EXPECT_EQ (recorder.calls.back(), off (1, 60, 0.0f));
    // The two entries are the on and the off of note 60.
    EXPECT_EQ (numPending(), 2);

    juce::MidiBuffer block;
    keyboard.addPendingEventsToBuffer (block, 128);
    ASSERT_EQ (block.getNumEvents(), 2);
    const auto first = (*block.begin()).getMessage();
    EXPECT_TRUE (first.isNoteOn());
    EXPECT_EQ (first.getVelocity(), 64) << "0.5 × 127 rounded";
    EXPECT_EQ (numPending(), 0);
}

TEST_F (KeyboardFixture, PendingNotesAreSpreadByTheirTimes)
{
    // The span counts both end milliseconds: 1020 - 1000 + 1 = 21. Offsets 0, 10 and 20 times 64 /
    // 21 give 0, 30.5 and 60.95, which land on samples 0, 30 and 61. With a span of 20 the last
    // note would fall on 64, one past the end of the block.
    for (const auto& [time, note] : { std::pair { 1000u, 60 }, std::pair { 1010u, 62 }, std::pair { 1020u, 64 } })
    {
        fakeNow = time;
        keyboard.noteOn (1, note, 1.0f);
    }

    juce::MidiBuffer block;
    // Position 30 is where note 62 will land, so this event settles the order of a tie.
    block.addEvent (juce::MidiMessage::noteOn (2, 40, (juce::uint8) 100), 30);
    keyboard.addPendingEventsToBuffer (block, 64);

    // scale = 64 / 21; a merged event goes after the block's own event at its position.
    EXPECT_EQ (positions (block), (std::vector<std::pair<int, int>> { { 0, 60 }, { 30, 40 }, { 30, 62 }, { 61, 64 } }));

    // A single pending note lands on the first sample.
    fakeNow = 2000;
    keyboard.noteOn (1, 65, 1.0f);
    juce::MidiBuffer single;
    keyboard.addPendingEventsToBuffer (single, 64);
    EXPECT_EQ (positions (single), (std::vector<std::pair<int, int>> { { 0, 65 } }));
}

TEST_F (KeyboardFixture, AnOnScreenNoteDropsPendingNotesOlderThanHalfASecond)
{
    fakeNow = 10000;
    keyboard.noteOn (1, 60, 1.0f);
    fakeNow = 10400;
    keyboard.noteOn (1, 61, 1.0f);
    EXPECT_EQ (numPending(), 2);

    // The new note triggers the clean-up: note 60 goes, note 61 is 200 ms old and stays, and note
    // 62 joins it, so the count is 2 again.
    fakeNow = 10600; // the first is now 600 ms old
    keyboard.noteOn (1, 62, 1.0f);
    EXPECT_EQ (numPending(), 2);

    juce::MidiBuffer block;
    keyboard.addPendingEventsToBuffer (block, 100);
    ASSERT_EQ (block.getNumEvents(), 2);
    EXPECT_EQ ((*block.begin()).getMessage().getNoteNumber(), 61);
}

TEST_F (KeyboardFixture, FeedingABlockReportsItsEventsAndMayTakeThePendingNotes)
{
    fakeNow = 3000;
    keyboard.noteOn (1, 70, 1.0f);
    // The on-screen note was already reported when it was played; clearing leaves only what the
    // block itself causes.
    recorder.calls.clear();

    juce::MidiBuffer block;
    block.addEvent (juce::MidiMessage::noteOn (4, 50, (juce::uint8) 127), 10);

    keyboard.processNextMidiBuffer (block, 64, false);
    EXPECT_EQ (recorder.calls, std::vector<Call> { on (4, 50, 1.0f) });
    EXPECT_EQ (numPending(), 1) << "left for a later block";
    EXPECT_EQ (block.getNumEvents(), 1);

    // With the last argument true the queued note is moved into the caller's block, which grows
    // from one event to two.
    keyboard.processNextMidiBuffer (block, 64, true);
    EXPECT_EQ (numPending(), 0);
    EXPECT_EQ (block.getNumEvents(), 2);
}

TEST_F (KeyboardFixture, PendingNotesKeepTheirSpacingAndAgeAcrossTheCountersLimits)
{
    // The millisecond counter leaves the int range after 24.8 days of uptime
    // and wraps to 0 after 49.7 days. Notes played across either point keep
    // their order and spacing, and a note 600 ms old is still dropped.
    for (juce::uint32 start : { 0x7fffffffu - 15u, 0xffffffffu - 15u, 0x80000000u + 100u })
    {
        // Unsigned subtraction wraps, so this is 600 ms earlier for each start. With the third
        // start only this note lies below 0x80000000, so its age has to be measured across that
        // point.
        fakeNow = start - 600u;
        keyboard.noteOn (1, 59, 1.0f);
        for (const auto& [offset, note] : { std::pair { 0u, 60 }, std::pair { 10u, 62 }, std::pair { 20u, 64 } })
        {
            // The first start crosses 0x80000000 between offsets 10 and 20. The second wraps
            // there: 0xfffffff0 + 20 becomes 4, so the newest note has the smallest time, yet it
            // must still come last.
            fakeNow = start + offset;
            keyboard.noteOn (1, note, 1.0f);
        }
        EXPECT_EQ (numPending(), 3) << "the note from 600 ms before is dropped, at " << start;

        juce::MidiBuffer block;
        // This also empties the queue for the next round. The notes themselves stay on, so later
        // rounds rely on a repeated noteOn being queued too.
        keyboard.addPendingEventsToBuffer (block, 64);
        EXPECT_EQ (positions (block), (std::vector<std::pair<int, int>> { { 0, 60 }, { 30, 62 }, { 61, 64 } }))
            << "at " << start;
    }
}
