// The parts of the CLAP layer that a host cannot drive from outside: the play
// head's reading of the host transport, and the road of a parameter change the
// processor makes itself (its editor, its message thread) to the host's output
// events. The whole plug-in, as a host sees it, is tested by tests/clap_host.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/BareAudioProcessor.h"
#include "formats/clap/ClapParameterBridge.h"
#include "formats/clap/ClapPlayHead.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

namespace
{
// Checks ClapPlayHead, which turns a CLAP transport event into a JUCE play head position, and
// ClapParameterBridge, which carries parameter changes to a host's output events. makeTransport
// supplies the transport, and CollectedEvents plays the host's event list. In the bridge tests a
// parameter change is queued, a flush request is counted when it was made outside a process call,
// and writeChanges then pushes the queue into the list. Changes made under a host-change mark must
// not show up there. The last test checks how parameter kinds map to CLAP's step and enum flags.
constexpr int64_t beats (double value)
{
    return (int64_t) (value * (double) kivclap::beatTimeFactor);
}

// CLAP's fixed-point factors are powers of two, so values such as 8.25 convert without rounding
// and the tests can expect them back exactly.
constexpr int64_t seconds (double value)
{
    return (int64_t) (value * (double) kivclap::secTimeFactor);
}

// Every field is filled whatever the flags say, so a test with few flags shows that the play head
// goes by the flags and not by the contents. The values agree with each other: 16.5 beats at 120
// bpm are 8.25 seconds.
clap_event_transport makeTransport (uint32_t flags)
{
    clap_event_transport transport {};
    transport.header = { sizeof (transport), 0, kivclap::coreEventSpaceId, kivclap::eventTransport, 0 };
    transport.flags = flags;
    transport.song_pos_beats = beats (16.5);
    transport.song_pos_seconds = seconds (8.25);
    transport.tempo = 120.0;
    transport.loop_start_beats = beats (8.0);
    transport.loop_end_beats = beats (24.0);
    transport.bar_start = beats (16.0);
    transport.bar_number = 4;
    transport.tsig_num = 7;
    transport.tsig_denom = 8;
    return transport;
}

/** An output event list that keeps copies and can refuse after a number of events. */
struct CollectedEvents
{
    explicit CollectedEvents (size_t capacityToUse = 1000) : capacity (capacityToUse)
    {
        // The list points back at this object, so an instance must not be copied or moved once it
        // is built.
        list.ctx = this;
        // A lambda without captures converts to the plain function pointer CLAP expects; the
        // object is reached through ctx instead.
        list.try_push = [] (const clap_output_events* l, const clap_event_header* event) {
            auto& self = *static_cast<CollectedEvents*> (l->ctx);
            // Returning false is how a CLAP host says that its queue is full; the sender keeps the
            // event.
            if (self.events.size() >= self.capacity)
                return false;
            const auto* bytes = reinterpret_cast<const uint8_t*> (event);
            // The event belongs to the caller and need not outlive the call, so its bytes are
            // copied. Its own size field sets the length, since gesture and value events differ in
            // size.
            self.events.emplace_back (bytes, bytes + event->size);
            return true;
        };
    }

    uint16_t type (size_t index) const
    {
        return reinterpret_cast<const clap_event_header*> (events[index].data())->type;
    }

    // Works for gesture and value events alike, because both carry the parameter id directly after
    // the header.
    clap_id parameterId (size_t index) const
    {
        clap_id id = 0;
        std::memcpy (&id, events[index].data() + sizeof (clap_event_header), sizeof (id));
        return id;
    }

    // Only for value events: a gesture event is shorter than the structure copied here, so check
    // type() first.
    double value (size_t index) const
    {
        clap_event_param_value event {};
        std::memcpy (&event, events[index].data(), sizeof (event));
        return event.value;
    }

    clap_output_events list {};
    size_t capacity;
    std::vector<std::vector<uint8_t>> events;
};
} // namespace

//==============================================================================
TEST (ClapPlayHead, ReadsTheFixedPointTransport)
{
    ClapPlayHead playHead;
    playHead.reset (48000.0);

    // The recording flag is left out on purpose, so that getIsRecording() has a false case to
    // show.
    const auto everything = kivclap::transportHasTempo | kivclap::transportHasBeatsTimeline
                          | kivclap::transportHasSecondsTimeline | kivclap::transportHasTimeSignature
                          | kivclap::transportIsPlaying | kivclap::transportIsLoopActive;
    const auto transport = makeTransport (everything);
    playHead.update (&transport);

    const auto position = playHead.getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_DOUBLE_EQ (*position->getBpm(), 120.0);
    EXPECT_DOUBLE_EQ (*position->getPpqPosition(), 16.5);
    EXPECT_DOUBLE_EQ (*position->getPpqPositionOfLastBarStart(), 16.0);
    EXPECT_EQ (*position->getBarCount(), 4);
    EXPECT_DOUBLE_EQ (*position->getTimeInSeconds(), 8.25);
    // 8.25 seconds at 48000 Hz.
    EXPECT_EQ (*position->getTimeInSamples(), 396000);
    EXPECT_EQ (position->getTimeSignature()->numerator, 7);
    EXPECT_EQ (position->getTimeSignature()->denominator, 8);
    EXPECT_DOUBLE_EQ (position->getLoopPoints()->ppqStart, 8.0);
    EXPECT_DOUBLE_EQ (position->getLoopPoints()->ppqEnd, 24.0);
    EXPECT_TRUE (position->getIsPlaying());
    EXPECT_TRUE (position->getIsLooping());
    EXPECT_FALSE (position->getIsRecording());

    // A slice that starts 24000 samples into the block is half a second, one
    // beat at 120 bpm, further on.
    playHead.setSliceStart (24000);
    const auto later = playHead.getPosition();
    EXPECT_DOUBLE_EQ (*later->getPpqPosition(), 17.5);
    EXPECT_DOUBLE_EQ (*later->getTimeInSeconds(), 8.75);
    // The slice start is added to the block's position: 396000 + 24000.
    EXPECT_EQ (*later->getTimeInSamples(), 420000);
}

TEST (ClapPlayHead, KnowsOnlyWhatTheHostSays)
{
    ClapPlayHead playHead;
    playHead.reset (44100.0);

    // A free-running host has no transport.
    playHead.update (nullptr);
    // Even without a transport a position is returned, and it is dereferenced here; only its
    // fields are empty.
    auto position = playHead.getPosition();
    EXPECT_FALSE (position->getBpm().hasValue());
    EXPECT_FALSE (position->getPpqPosition().hasValue());
    EXPECT_FALSE (position->getIsPlaying());

    // Tempo only, stopped: the position does not move with the slice.
    const auto tempoOnly = makeTransport (kivclap::transportHasTempo | kivclap::transportHasBeatsTimeline);
    playHead.update (&tempoOnly);
    playHead.setSliceStart (4410);
    position = playHead.getPosition();
    EXPECT_DOUBLE_EQ (*position->getBpm(), 120.0);
    // Were the slice start counted while stopped, 4410 samples at 44100 Hz and 120 bpm would add
    // 0.2 beats.
    EXPECT_DOUBLE_EQ (*position->getPpqPosition(), 16.5);
    // The event does contain seconds, a time signature and loop points, but their flags are not
    // set.
    EXPECT_FALSE (position->getTimeInSeconds().hasValue());
    EXPECT_FALSE (position->getTimeSignature().hasValue());
    EXPECT_FALSE (position->getLoopPoints().hasValue()) << "no loop without the loop flag";
}

//==============================================================================
class ClapParameterBridgeTest : public ::testing::Test
{
protected:
    // The callback stands in for the host's flush request and only counts, so tests can tell when
    // one was made.
    ClapParameterBridgeTest()
        : bridge (core, [this] { ++flushRequests; })
    {
    }

    juce::RangedAudioParameter& parameter (const juce::String& identifier)
    {
        return *core.getParams()->getParameter (identifier);
    }

    // The order of these members matters: the bridge is built from core and its callback uses the
    // counter, so both are declared before it and destroyed after it.
    KivCore core;
    int flushRequests = 0;
    ClapParameterBridge bridge;
};

TEST_F (ClapParameterBridgeTest, AnEditorGestureReachesTheHostInOrderAndInPlainUnits)
{
    auto& voices = parameter ("numvoices");
    const auto id = ClapParameterBridge::idForIdentifier ("numvoices");

    voices.beginChangeGesture();
    // The parameter takes a normalised value while the host event must carry the plain one, so 7
    // voices are converted here and expected back as 7.0, within float rounding.
    voices.setValueNotifyingHost (voices.convertTo0to1 (7.0f));
    voices.endChangeGesture();
    EXPECT_GE (flushRequests, 1) << "outside process() the host is asked for a flush";

    CollectedEvents out;
    bridge.writeChanges (&out.list, 0);
    // Begin, value and end must all be there, as the lines below index them.
    ASSERT_EQ (out.events.size(), 3u);
    EXPECT_EQ (out.type (0), kivclap::eventParamGestureBegin);
    EXPECT_EQ (out.type (1), kivclap::eventParamValue);
    EXPECT_EQ (out.type (2), kivclap::eventParamGestureEnd);
    for (size_t index = 0; index < 3; ++index)
        EXPECT_EQ (out.parameterId (index), id);
    EXPECT_NEAR (out.value (1), 7.0, 1e-5);

    // A second write finds nothing, which shows that delivered changes leave the queue.
    CollectedEvents nothingMore;
    bridge.writeChanges (&nothingMore.list, 0);
    EXPECT_TRUE (nothingMore.events.empty());
}

TEST_F (ClapParameterBridgeTest, TheHostsOwnChangesAreNotSentBack)
{
    bridge.applyHostValue (ClapParameterBridge::idForIdentifier ("modulation"), 0.8);
    EXPECT_NEAR (parameter ("modulation").getValue(), 0.8f, 1e-6f);

    {
        // A state load is the host's too.
        const ClapParameterBridge::ScopedHostChange loading (bridge);
        // The ordinary JUCE call, which would be queued for the host without the mark around it.
        parameter ("volume").setValueNotifyingHost (0.1f);
    }

    CollectedEvents out;
    bridge.writeChanges (&out.list, 0);
    EXPECT_TRUE (out.events.empty());
    // Covers both ways in: neither the host's value nor the marked change may ask for a flush.
    EXPECT_EQ (flushRequests, 0);

    bridge.applyHostValue (12345u, 0.5); // unknown: ignored
}

TEST_F (ClapParameterBridgeTest, ChangesInsideProcessWaitForTheBlocksEnd)
{
    {
        const ClapParameterBridge::ScopedProcessCall processing (bridge);
        parameter ("modulation").setValueNotifyingHost (0.3f);
    }
    EXPECT_EQ (flushRequests, 0) << "no flush request from the audio thread";

    CollectedEvents out;
    // The mark has ended by now, yet the change is still queued. The second argument becomes the
    // time of the written events, checked as 17 below.
    bridge.writeChanges (&out.list, 17);
    ASSERT_EQ (out.events.size(), 1u);
    EXPECT_EQ (out.type (0), kivclap::eventParamValue);
    EXPECT_EQ (reinterpret_cast<const clap_event_header*> (out.events[0].data())->time, 17u);
    EXPECT_NEAR (out.value (0), 0.3, 1e-6);
}

TEST_F (ClapParameterBridgeTest, MarksBelongToTheThreadThatSetThem)
{
    // A state load on the main thread silences only the main thread's changes,
    // and a block in process() spares only the audio thread a flush request.
    {
        const ClapParameterBridge::ScopedHostChange loading (bridge);
        // The change is made on a second thread while this thread still holds its mark, so a mark
        // shared by all threads would swallow it and fail the test.
        std::thread other ([this] { parameter ("modulation").setValueNotifyingHost (0.6f); });
        // Joining puts the other thread's increment of the plain int counter before the read
        // below.
        other.join();
    }
    EXPECT_EQ (flushRequests, 1) << "the other thread's change is the processor's own";

    {
        const ClapParameterBridge::ScopedProcessCall processing (bridge);
        std::thread other ([this] { parameter ("volume").setValueNotifyingHost (0.2f); });
        other.join();
    }
    EXPECT_EQ (flushRequests, 2) << "a change outside the audio thread asks for a flush";

    CollectedEvents out;
    bridge.writeChanges (&out.list, 0);
    // Nothing was written in between, so both changes, modulation and volume, are still waiting.
    EXPECT_EQ (out.events.size(), 2u);
}

TEST_F (ClapParameterBridgeTest, AFullOutputQueueKeepsTheRestInOrder)
{
    auto& modulation = parameter ("modulation");
    modulation.beginChangeGesture();
    modulation.setValueNotifyingHost (0.6f);
    modulation.endChangeGesture();

    // Room for one event: the gesture's begin is taken and the value is refused.
    CollectedEvents first (1);
    bridge.writeChanges (&first.list, 0);
    ASSERT_EQ (first.events.size(), 1u);
    EXPECT_EQ (first.type (0), kivclap::eventParamGestureBegin);

    // A list that refuses everything must not cost an event; the next write still has to deliver
    // both remaining ones.
    CollectedEvents none (0);
    bridge.writeChanges (&none.list, 0);

    CollectedEvents rest;
    bridge.writeChanges (&rest.list, 0);
    ASSERT_EQ (rest.events.size(), 2u);
    EXPECT_EQ (rest.type (0), kivclap::eventParamValue);
    EXPECT_EQ (rest.type (1), kivclap::eventParamGestureEnd);
    EXPECT_NEAR (rest.value (0), 0.6, 1e-6);
}

//==============================================================================
namespace
{
/** A processor with one parameter of each kind the step flags tell apart. */
class ParameterKinds : public BareAudioProcessor
{
public:
    // The order of the calls sets the parameter indexes and must match the case table in the test
    // below. addParameter takes ownership of the objects.
    ParameterKinds()
    {
        // Continuous ranges (interval 0), as the instrument's layout makes them.
        addParameter (new juce::AudioParameterFloat ({ "amount", 1 }, "Amount", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
        addParameter (new juce::AudioParameterFloat ({ "mode", 1 }, "Mode", juce::NormalisableRange<float> (0.0f, 5.0f), 0.0f));
        addParameter (new juce::AudioParameterFloat ({ "fine", 1 }, "Fine", juce::NormalisableRange<float> (0.0f, 2.5f), 0.0f));
        addParameter (new juce::AudioParameterInt ({ "count", 1 }, "Count", 1, 8, 2));
        addParameter (new juce::AudioParameterChoice ({ "shape", 1 }, "Shape", { "Sine", "Saw", "Square" }, 0));
        addParameter (new juce::AudioParameterBool ({ "enabled", 1 }, "Enabled", true));
    }

};
} // namespace

TEST (ClapParameterFlags, StepsAndChoicesFollowTheParameters)
{
    ParameterKinds processor;
    ClapParameterBridge bridge (processor, [] {});

    const struct
    {
        const char* identifier;
        bool stepped, isEnum;
    } cases[] = {
        { "amount", false, false },  // a continuous amount
        { "mode", true, false },     // whole settings held in a float, shown as numbers
        { "fine", false, false },    // a range that does not end on a whole number
        { "count", true, false },    // an integer parameter
        { "shape", true, true },     // named choices
        { "enabled", true, true },   // a switch, "On" and "Off"
    };

    // A fatal check, because the loop uses the bridge's indexes to read the table and a larger
    // count would run past its end.
    ASSERT_EQ (bridge.count(), (uint32_t) std::size (cases));
    for (uint32_t index = 0; index < bridge.count(); ++index)
    {
        const auto& c = cases[index];
        SCOPED_TRACE (c.identifier);
        clap_param_info info {};
        ASSERT_TRUE (bridge.getInfo (index, info));
        // The id follows from the identifier, not from the position in the list.
        EXPECT_EQ (info.id, ClapParameterBridge::idForIdentifier (c.identifier));
        EXPECT_EQ ((info.flags & kivclap::paramIsStepped) != 0, c.stepped);
        EXPECT_EQ ((info.flags & kivclap::paramIsEnum) != 0, c.isEnum);
        EXPECT_NE (info.flags & kivclap::paramIsAutomatable, 0u);
    }

    // Texts stay the processor's own.
    char text[64] {};
    // The value is in plain units, here the choice index: 1.0 is the second choice. Read as a
    // normalised value it would be the last one, "Square".
    ASSERT_TRUE (bridge.valueToText (ClapParameterBridge::idForIdentifier ("shape"), 1.0, text, sizeof (text)));
    EXPECT_STREQ (text, "Saw");
}
