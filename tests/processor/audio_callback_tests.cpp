/*
 * Checks what KivCore::processBlock makes of MIDI, on-screen notes, host tempo, host rate and
 * input audio. Most tests use CallbackFixture, which puts a NoteRecorder between the callback and
 * the ManualVoiceController, so a test sees each note with its sample position while the voices
 * still get it. In real time, parameter changes and program loads caused by MIDI follow later from
 * a timer, so tests pump the message loop for them; with setNonRealtime (true) they are done
 * before the block returns and can be checked at once. The last tests leave the fixture aside and
 * compare whole rendered phrases across cores, rates and reactivations.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
 #include <xmmintrin.h>
 // Stays undefined on other processors, where the #if further down reads it as 0 and drops the
 // test that needs the register.
 #define KIV_HAS_MXCSR 1
#endif

#include "ProcessorTestDoubles.h"
#include "common/TestHelpers.h"
#include "engine/KivMpeInterface.h"
#include "engine/KivMpeProcessor.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/IProgramSelector.h"
#include "processor/KivCore.h"
#include "processor/KivMidiProcessorBase.h"
#include "processor/Params.h"
#include "processor/ProgramFiles.h"
#include "samples/AuditionPlayer.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappingLists.h"
#include "state/KivPropertiesBase.h"

namespace
{
// One note as the callback delivered it. Note-offs arrive with a note number alone, so off()
// leaves channel and velocity at 0 and a test cannot tell which channel released a note.
struct NoteCall
{
    bool on = false;
    int channel = 0;
    int note = 0;
    float velocity = 0.0f;
    int sample = 0;

    // Velocities are quotients such as 64/127, so they compare with a tolerance; neighbouring MIDI
    // velocities differ by about 0.008 and stay distinct.
    bool operator== (const NoteCall& other) const
    {
        return on == other.on && channel == other.channel && note == other.note && sample == other.sample
            && std::abs (velocity - other.velocity) < 1.0e-6f;
    }
};

// Makes a failed list comparison readable, for example "on(3, 60, 0.503937) @0".
std::ostream& operator<< (std::ostream& os, const NoteCall& c)
{
    return os << (c.on ? "on(" : "off(") << c.channel << ", " << c.note << ", " << c.velocity << ") @" << c.sample;
}

NoteCall on (int channel, int note, float velocity, int sample) { return { true, channel, note, velocity, sample }; }
NoteCall off (int note, int sample) { return { false, 0, note, 0.0f, sample }; }

/** Stands between the callback and the voice allocator: records each note with
    the sample before which the callback handled it, then passes it on. */
class NoteRecorder : public KivMpeInterface
{
public:
    explicit NoteRecorder (KivCore& c) : core (c), voices (c.getSynthEngine()->getVoiceController()) {}

    void noteOn (int channel, int note, float velocity) override
    {
        // Recorded and reported before the voices see the note, so an entry in a test's log
        // precedes whatever the allocator does with it.
        calls.push_back (on (channel, note, velocity, sample()));
        if (onCall)
            onCall ("note on");
        voices.noteOn (channel, note, velocity);
    }

    void noteOff (int note) override
    {
        calls.push_back (off (note, sample()));
        // With forwarding off the note-off is still recorded, but the voices keep the state the
        // callback left them in.
        if (forwardNoteOffs)
            voices.noteOff (note);
    }

    // Answered by the real voices, so the recorder does not change how the callback treats mono
    // mode.
    bool isMono() override { return voices.isMono(); }

    // Reads the cursor of the event being dispatched, so it means something only while the
    // callback is handing out a note.
    int sample() const { return core.getMidiProcessor()->midiCursor.getDispatchSample(); }

    KivCore& core;
    ManualVoiceController& voices;
    std::vector<NoteCall> calls;
    // Called for note-ons with the text "note on"; note-offs do not trigger it.
    std::function<void (const char*)> onCall;
    bool forwardNoteOffs = true;
};

using kivtest::ProgramRecorder;
using kivtest::ValueRecorder;

class FixedPlayHead : public juce::AudioPlayHead
{
public:
    // Gives three answers: no position at all, a position without a tempo when bpm is 0 or less,
    // or a position with the tempo.
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (bpm > 0.0)
            info.setBpm (bpm);
        return info;
    }

    bool hasPosition = true;
    double bpm = 120.0;
};

// Raw bytes keep the channel visible: the low digit of the status byte is the channel minus one,
// so 0x92 is a note-on on channel 3.
juce::MidiMessage bytes (int status, int d1, int d2) { return juce::MidiMessage (status, d1, d2); }
juce::MidiMessage bytes (int status, int d1) { return juce::MidiMessage (status, d1); }

struct CallbackFixture : public ::testing::Test
{
    static constexpr int blockSize = 512;

    // Declared first because the members below take references into it while they are constructed;
    // it is also destroyed last.
    KivCore core;
    NoteRecorder notes { core };
    ProgramRecorder programs;
    ParamHelper& helper = *core.getParamHelper();
    Params& params = *core.getParams();
    ManualVoiceController& voices = core.getSynthEngine()->getVoiceController();
    juce::AudioBuffer<float> buffer { 2, blockSize };

    void SetUp() override
    {
        core.setRateAndBufferSizeDetails (48000.0, blockSize);
        core.prepareToPlay (48000.0, blockSize);
        core.midiNoteTarget = &notes;
        core.getProperties()->setMidiProgramChangeEnabled (false);

        // The first rendered sample carries out the voice reset that building the
        // initial program asked for; notes played from then on stay.
        renderEmpty();
    }

    // notes and programs are destroyed before core, and a play head local to a test is already
    // gone by now, so core must drop its pointers to them here.
    void TearDown() override
    {
        core.midiNoteTarget = nullptr;
        core.setPlayHead (nullptr);
        core.getMidiProcessor()->programTarget = core.getProgramFiles();
        core.getProperties()->setMidiProgramChangeEnabled (false);
    }

    /** One block, called as a wrapper calls it: with the callback lock held. */
    void render (juce::MidiBuffer& midi, int numSamples = blockSize)
    {
        // Keeps the channel count a test has chosen and reuses the memory for shorter blocks. The
        // clear() after it means that what the buffer holds afterwards comes from the engine.
        buffer.setSize (buffer.getNumChannels(), numSamples, false, false, true);
        buffer.clear();
        const juce::ScopedLock sl (core.getCallbackLock());
        core.processBlock (buffer, midi);
    }

    void render (std::initializer_list<std::pair<juce::MidiMessage, int>> events, int numSamples = blockSize)
    {
        juce::MidiBuffer midi;
        for (const auto& [message, position] : events)
            midi.addEvent (message, position);
        render (midi, numSamples);
    }

    void renderEmpty (int numSamples = blockSize)
    {
        juce::MidiBuffer none;
        render (none, numSamples);
    }

    // The id has to name an existing parameter, since the pointer is dereferenced unchecked.
    juce::RangedAudioParameter& parameter (const juce::String& id) { return *params.getParameter (id); }

    // Takes a normalised value from 0 to 1. Besides setting the parameter this makes it the
    // candidate for MIDI learn, so the order of touch() calls matters in the learn tests.
    void touch (const juce::String& id, float value) { parameter (id).setValueNotifyingHost (value); }
};
} // namespace

//==============================================================================
TEST_F (CallbackFixture, NotesReachTheVoicesBeforeTheSampleAtTheirPosition)
{
    // Seven events go in and five calls come out: positions 512 and 900 lie beyond the last
    // sample, 511.
    render ({ { bytes (0x92, 60, 64), 0 },   // channel 3
              { bytes (0x90, 64, 127), 37 },
              { bytes (0x91, 67, 1), 37 },   // same position: buffer order
              { bytes (0x80, 60, 99), 100 }, // release velocity unused
              { bytes (0x90, 64, 0), 511 },  // velocity 0 is a note-off
              { bytes (0x90, 70, 100), 512 },  // at N: never dispatched
              { bytes (0x90, 71, 100), 900 } });

    EXPECT_EQ (notes.calls, (std::vector<NoteCall> { on (3, 60, 64.0f / 127.0f, 0), on (1, 64, 1.0f, 37),
                                                      on (2, 67, 1.0f / 127.0f, 37), off (60, 100), off (64, 511) }));

    // The callback leaves nothing behind for the next block.
    notes.calls.clear();
    // Shows that the two events past the end were dropped and not kept for the next block.
    renderEmpty();
    EXPECT_TRUE (notes.calls.empty());
}

TEST_F (CallbackFixture, TheMidiBufferIsEmptyAfterEveryBlock)
{
    // The block of 0 samples matters too: it plays nothing but must still hand back an empty
    // buffer.
    for (int numSamples : { blockSize, 0 })
    {
        juce::MidiBuffer midi;
        midi.addEvent (bytes (0x90, 60, 100), 3);
        midi.addEvent (bytes (0xB0, 7, 100), 5);
        render (midi, numSamples);
        EXPECT_TRUE (midi.isEmpty()) << numSamples;
    }
}

TEST_F (CallbackFixture, ABlockOfNoSamplesDispatchesNothingAndDropsOnScreenNotes)
{
    core.keyboardState.noteOn (1, 62, 0.5f);
    render ({ { bytes (0x90, 60, 100), 0 } }, 0);
    EXPECT_TRUE (notes.calls.empty());

    {
        // Pending events are read under the keyboard's lock; the scope ends before the next
        // render, which takes these events itself.
        const juce::ScopedLock sl (core.keyboardState.getLock());
        EXPECT_TRUE (core.keyboardState.getPendingEvents().isEmpty());
    }
    renderEmpty();
    EXPECT_TRUE (notes.calls.empty()) << "the on-screen note was taken by the empty block";
}

TEST_F (CallbackFixture, PitchBendSetsTheMirrorAtOnceAndPitchwheelAtTheNextTick)
{
    struct Case
    {
        int lsb, msb;
        float bend, wheel;
    };
    // The 14-bit value is msb * 128 + lsb, so 64 and 0 give 8192. The range 0 to 16383 has no
    // exact middle: 8192 becomes 1/16383, about 0.00006, as bend and about 0.50003 as wheel.
    const Case cases[] = { { 0, 64, 8192.0f * (2.0f / 16383.0f) - 1.0f, 8192.0f * (1.0f / 16383.0f) },
                           { 0, 0, -1.0f, 0.0f },
                           { 127, 127, 1.0f, 1.0f } };

    for (const auto& c : cases)
    {
        ValueRecorder wheel (parameter (ParameterIds::pitchwheel));
        render ({ { bytes (0xE4, c.lsb, c.msb), 10 } }); // any channel

        EXPECT_EQ (helper.pitchBend.load(), c.bend) << c.msb;
        // No message loop has run since the block, so a value here could only have come from the
        // callback itself.
        EXPECT_TRUE (wheel.values.empty()) << "in real time the host hears of it from the timer";

        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! wheel.values.empty(); }, 60000));
        EXPECT_EQ (wheel.values, std::vector<float> { c.wheel });
    }

    EXPECT_GT (cases[0].bend, 0.0f) << "the centre of the wheel is a shade above 0";
}

TEST_F (CallbackFixture, OfflinePitchBendReachesPitchwheelBeforeTheBlockEnds)
{
    core.setNonRealtime (true);
    ValueRecorder wheel (parameter (ParameterIds::pitchwheel));

    render ({ { bytes (0xE0, 0, 0), 0 }, { bytes (0xE0, 127, 127), 200 } });

    // Both bends arrive, in order and without a message loop in between; the first is not
    // swallowed by the second.
    EXPECT_EQ (wheel.values, (std::vector<float> { 0.0f, 1.0f }));
    EXPECT_EQ (helper.pitchBend.load(), 1.0f);
    core.setNonRealtime (false);
}

TEST_F (CallbackFixture, SustainPedalFlagsEveryVoiceOnlyWhenItChanges)
{
    // 64 is the lowest value that counts as pedal down, and 63 below is the highest that counts as
    // up. The pedal comes on channel 6 while the note is on channel 1.
    render ({ { bytes (0x90, 60, 100), 0 }, { bytes (0xB5, 64, 64), 1 } });
    EXPECT_EQ ((int) voices.sustain, 1);
    for (int v = 0; v < voices.voiceCount; ++v)
        EXPECT_EQ ((int) voices.getVoice (v).sustained, 1) << v;

    // Pedal still down: the voices are left as they are.
    voices.getVoice (3).sustained = 0;
    // Voice 3 was cleared by hand. 127 means down just as 64 did, so a callback that rewrote the
    // flags on every pedal message would set this one back to 1.
    render ({ { bytes (0xB0, 64, 127), 0 } });
    EXPECT_EQ ((int) voices.getVoice (3).sustained, 0);

    render ({ { bytes (0xB0, 64, 63), 0 } });
    EXPECT_EQ ((int) voices.sustain, 0);
    for (int v = 0; v < voices.voiceCount; ++v)
        EXPECT_EQ ((int) voices.getVoice (v).sustained, 0) << v;
}

TEST_F (CallbackFixture, AllNotesOffAndAllSoundOffReleaseEveryVoice)
{
    for (int controller : { 123, 120 })
    {
        render ({ { bytes (0x90, 60, 100), 0 }, { bytes (0x90, 64, 100), 0 }, { bytes (0xB0, 64, 127), 1 } });
        notes.calls.clear();

        // What the callback itself leaves in the voices, before the allocator releases them.
        notes.forwardNoteOffs = false;
        // Sent on channel 8 although the notes came on channel 1: the release does not depend on
        // the channel.
        render ({ { bytes (0xB7, controller, 0), 20 } });
        notes.forwardNoteOffs = true;

        // Idle voices get a note-off as well, so the count is voiceCount and not the two notes
        // played.
        ASSERT_EQ ((int) notes.calls.size(), voices.voiceCount) << "one note-off per voice, " << controller;
        std::vector<int> released;
        for (const auto& call : notes.calls)
        {
            EXPECT_FALSE (call.on);
            EXPECT_EQ (call.sample, 20);
            released.push_back (call.note);
        }
        EXPECT_NE (std::find (released.begin(), released.end(), 60), released.end());
        EXPECT_NE (std::find (released.begin(), released.end(), 64), released.end());

        // Note-offs were not forwarded, so these zeros were written by the callback and not by the
        // allocator.
        for (int v = 0; v < voices.voiceCount; ++v)
        {
            EXPECT_EQ ((int) voices.getVoice (v).keyHeld, 0) << v;
            EXPECT_EQ ((int) voices.getVoice (v).sustained, 0) << v;
        }
        // Pedal up and a forwarded release, so that the second controller starts from the same
        // state: the sustain flags are written on a change of the pedal, which a pedal left down
        // would not give.
        render ({ { bytes (0xB0, 64, 0), 0 }, { bytes (0xB0, 123, 0), 0 } });
    }
}

TEST_F (CallbackFixture, ChannelPressureReachesTheVoicesUpToTheLimit)
{
    const int limit = juce::jmin ((int) voices.voiceLimit, voices.voiceCount);
    // A marker that no 7-bit pressure can produce, since 0.125 * 127 is 15.875; a voice that still
    // holds it was not written.
    for (int v = 0; v < voices.voiceCount; ++v)
        voices.getVoice (v).pressure = 0.125f;

    render ({ { bytes (0xD9, 100), 0 } });

    for (int v = 0; v < voices.voiceCount; ++v)
        EXPECT_FLOAT_EQ (voices.getVoice (v).pressure, v < limit ? 100.0f / 127.0f : 0.125f) << v;
}

TEST_F (CallbackFixture, PolyphonicPressureReachesOnlyTheVoicesOfItsNote)
{
    render ({ { bytes (0x90, 60, 100), 0 }, { bytes (0x90, 64, 100), 0 } });
    for (int v = 0; v < voices.voiceCount; ++v)
        voices.getVoice (v).pressure = 0.125f;

    // Channel 4, while both notes were played on channel 1: voices are matched by note number.
    render ({ { bytes (0xA3, 60, 64), 0 } });

    const int limit = juce::jmin ((int) voices.voiceLimit, voices.voiceCount);
    int pressed = 0;
    for (int v = 0; v < voices.voiceCount; ++v)
    {
        const bool expected = v < limit && voices.getVoice (v).note == 60;
        pressed += expected ? 1 : 0;
        EXPECT_FLOAT_EQ (voices.getVoice (v).pressure, expected ? 64.0f / 127.0f : 0.125f) << v;
    }
    // Without a match the loop above would pass with every voice left at the marker.
    EXPECT_GE (pressed, 1);
}

TEST_F (CallbackFixture, ModWheelOnAnyChannel)
{
    render ({ { bytes (0xBC, 1, 100), 0 } });
    EXPECT_FLOAT_EQ (helper.modWheel.load(), 100.0f / 127.0f);
}

TEST_F (CallbackFixture, ProgramChangesFollowTheSettingAndTheHostMode)
{
    core.getMidiProcessor()->programTarget = &programs;

    render ({ { bytes (0xC0, 5), 0 } });
    // Gives the timer a chance to load the program, so that an empty list means refused and not
    // merely late.
    kivtest::runMessageLoopFor (60);
    EXPECT_TRUE (programs.programs.empty()) << "off by default";

    core.getProperties()->setMidiProgramChangeEnabled (true);
    render ({ { bytes (0xC3, 5), 0 } });
    EXPECT_TRUE (programs.programs.empty()) << "in real time the timer loads it";
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.programs.empty(); }, 60000));
    EXPECT_EQ (programs.programs, std::vector<int> { 5 });

    // Offline, the program is loaded before the callback returns, once the
    // block's events are through.
    core.setNonRealtime (true);
    size_t notesSeenAtLoad = 0;
    // Notes how many notes had been dispatched when the load came. The program change sits at
    // sample 10 and the note at 20, so a count of 1 shows that the load waited for the later
    // event.
    programs.onSelect = [&] (int) { notesSeenAtLoad = notes.calls.size(); };
    render ({ { bytes (0xC0, 9), 10 }, { bytes (0x90, 60, 100), 20 } });
    EXPECT_EQ (programs.programs, (std::vector<int> { 5, 9 }));
    EXPECT_EQ (notesSeenAtLoad, 1u);
    core.setNonRealtime (false);

    core.getMidiProcessor()->programTarget = nullptr;
    render ({ { bytes (0xC0, 11), 0 } });
    kivtest::runMessageLoopFor (60);
    EXPECT_EQ (programs.programs.size(), 2u) << "no target, no program";
}

TEST_F (CallbackFixture, MidiLearnBindsAppliesAndRebinds)
{
    auto& map = params.midiLearnMap;
    const int stretch = params.getIndex (ParameterIds::samplestretcha);
    const int volume = params.getIndex (ParameterIds::volume);
    ValueRecorder stretchValues (parameter (ParameterIds::samplestretcha));
    ValueRecorder volumeValues (parameter (ParameterIds::volume));

    touch (ParameterIds::midilearn, 1.0f);
    // Has to follow the learn switch: a parameter moved before learning went on is not bound.
    touch (ParameterIds::samplestretcha, 0.3f);
    stretchValues.values.clear();

    // Value 64 centres a stretch knob exactly; the controller applies at once.
    render ({ { bytes (0xB0, 20, 64), 0 } });
    EXPECT_EQ ((int) map[20], stretch);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! stretchValues.values.empty(); }, 60000));
    // Exactly 0.5, where plain scaling would give 64/127, about 0.504, and leave the knob slightly
    // off its centre.
    EXPECT_EQ (stretchValues.values, std::vector<float> { 0.5f });

    render ({ { bytes (0xB0, 20, 127), 0 } });
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return stretchValues.values.size() == 2; }, 60000));
    EXPECT_EQ (stretchValues.values.back(), 1.0f);

    // A second controller for the same parameter takes it from the first.
    render ({ { bytes (0xB0, 21, 10), 0 } });
    EXPECT_EQ ((int) map[21], stretch);
    // 0 marks a controller without a parameter, so each parameter has one controller at a time.
    EXPECT_EQ ((int) map[20], 0);

    // Rebinding a controller replaces what it drove; 64 is 64/127 for other parameters.
    touch (ParameterIds::volume, 0.9f);
    volumeValues.values.clear();
    render ({ { bytes (0xB0, 21, 64), 0 } });
    EXPECT_EQ ((int) map[21], volume);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! volumeValues.values.empty(); }, 60000));
    EXPECT_EQ (volumeValues.values, std::vector<float> { 64.0f / 127.0f });

    // Learning off: controllers drive what they learned and bind nothing new.
    touch (ParameterIds::midilearn, 0.0f);
    touch (ParameterIds::samplestretcha, 0.3f);
    // samplestretcha has just been moved and would be the candidate for controller 22 if learning
    // were still on.
    render ({ { bytes (0xB0, 22, 50), 0 }, { bytes (0xB0, 21, 127), 1 } });
    EXPECT_EQ ((int) map[22], 0);
    EXPECT_EQ ((int) map[21], volume);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return volumeValues.values.size() == 2; }, 60000));
    EXPECT_EQ (volumeValues.values.back(), 1.0f);
}

TEST_F (CallbackFixture, LearnBindsOnlyAParameterMovedSinceLearnWentOnAndNeverTheSwitches)
{
    namespace id = ParameterIds;
    auto& map = params.midiLearnMap;
    auto* learn = &parameter (id::midilearn);
    core.setNonRealtime (true); // learned changes apply at once

    // Learn on, a knob clicked without turning it, a controller moved: nothing
    // is bound, and the controller does not switch learning off.
    touch (id::volume, 0.4f);
    touch (id::midilearn, 1.0f);
    // Value 0 is chosen on purpose: had the learn switch counted as the parameter last moved, the
    // controller would bind to it and turn it off at once.
    render ({ { bytes (0xB0, 20, 0), 0 } });
    EXPECT_EQ ((int) map[20], 0);
    EXPECT_EQ (learn->getValue(), 1.0f) << "the controller drove the learn switch";

    // The switches of learning itself, panic and the preset steps are never
    // targets: the parameter moved before them stays the one learned.
    touch (id::filtercutoff, 0.3f);
    for (const auto* pulse : { &id::panic, &id::presetup, &id::presetdown, &id::midilearndelete })
    {
        SCOPED_TRACE (*pulse);
        // Pressed and let go like a button. Both changes come after filtercutoff was moved, and
        // neither may take its place as the learn candidate.
        touch (*pulse, 1.0f);
        touch (*pulse, 0.0f);
        render ({ { bytes (0xB0, 21, 90), 0 } });
        EXPECT_EQ ((int) map[21], params.getIndex (id::filtercutoff));
        EXPECT_EQ (learn->getValue(), 1.0f);
    }
    // Goes through the whole map, since checking controllers 20 and 21 alone would miss a switch
    // bound somewhere else.
    for (int controller = 0; controller < 128; ++controller)
        for (const auto* never : { &id::midilearn, &id::midilearndelete, &id::panic, &id::presetup, &id::presetdown })
            EXPECT_NE ((int) map[(size_t) controller], params.getIndex (*never)) << controller;

    touch (id::midilearn, 0.0f);
    core.setNonRealtime (false);
}

TEST_F (CallbackFixture, TheCentreRuleHoldsForEveryTuningAndStretchParameter)
{
    namespace id = ParameterIds;
    const juce::String centred[] = { id::mastertune,      id::samplefinetunea, id::samplefinetuneb,
                                     id::samplefinetunec, id::samplefinetuned, id::samplestretcha,
                                     id::samplestretchb,  id::samplestretchc,  id::samplestretchd };
    core.setNonRealtime (true);
    touch (id::midilearn, 1.0f);

    for (const auto& identifier : centred)
    {
        // Moves the parameter away from 0.5 and makes it the learn candidate, so controller 30 is
        // bound anew in each pass. The recorder is added afterwards and sees just the controller's
        // value.
        touch (identifier, 0.2f);
        ValueRecorder values (parameter (identifier));
        render ({ { bytes (0xB0, 30, 64), 0 } });
        EXPECT_EQ (values.values, std::vector<float> { 0.5f }) << identifier;
    }
    core.setNonRealtime (false);
}

TEST_F (CallbackFixture, TheFirstHostParameterCannotBeLearned)
{
    core.setNonRealtime (true);
    const auto first = params.getIdentifier (0);
    ASSERT_TRUE (first.isNotEmpty());

    touch (ParameterIds::midilearn, 1.0f);
    touch (first, 0.25f);
    ValueRecorder values (parameter (first));
    render ({ { bytes (0xB0, 40, 100), 0 } });

    // Index 0 doubles as the mark for an unbound controller, so a binding to the first parameter
    // could not be told from none.
    EXPECT_EQ ((int) params.midiLearnMap[40], 0);
    EXPECT_TRUE (values.values.empty());
    core.setNonRealtime (false);
}

TEST_F (CallbackFixture, ARestoredMapEntryThatNamesNoParameterIsIgnored)
{
    core.setNonRealtime (true);
    params.midiLearnMap[50] = 5000;
    render ({ { bytes (0xB0, 50, 100), 0 } });
    // The entry is left as it was restored; the block merely has to get past an index without a
    // parameter.
    EXPECT_EQ ((int) params.midiLearnMap[50], 5000);
    core.setNonRealtime (false);
}

TEST_F (CallbackFixture, WithMpeOnTheCallbackLeavesNotesToTheMpeInstrument)
{
    touch (ParameterIds::mpeEnabled, 1.0f);
    ASSERT_TRUE (core.getMpeProcessor()->isMpeEnabled());
    core.setNonRealtime (true);

    helper.pitchBend = 0.25f;
    ValueRecorder wheel (parameter (ParameterIds::pitchwheel));

    core.getMpeProcessor()->lastPitchbend = 0.75f;
    // All on channel 2, a member channel. The bend and the pressure come before the note-on, which
    // is the event that updates the pitch wheel.
    render ({ { bytes (0xE1, 0, 0), 0 }, { bytes (0xD1, 90), 0 }, { bytes (0x91, 60, 100), 5 } });

    EXPECT_TRUE (notes.calls.empty()) << "no note is routed by the callback itself";

    // A note-on takes the MPE processor's last bend as the pitch wheel.
    const float bend = core.getMpeProcessor()->lastPitchbend;
    // Maps 0..1 to -1..1, so 0.75 would give 0.5. The bend is read back after the block because
    // the block's own pitch bend may have changed it from 0.75.
    EXPECT_EQ (helper.pitchBend.load(), 2.0f * bend - 1.0f);
    ASSERT_FALSE (wheel.values.empty());
    EXPECT_EQ (wheel.values.back(), bend);

    // Only the master channel's controllers are offered to MIDI learn.
    touch (ParameterIds::midilearn, 1.0f);
    touch (ParameterIds::volume, 0.4f);
    // 0xB1 is channel 2, a member, and binds nothing; the same controller on channel 1 below does.
    render ({ { bytes (0xB1, 7, 100), 0 } });
    EXPECT_EQ ((int) params.midiLearnMap[7], 0);
    render ({ { bytes (0xB0, 7, 100), 0 } });
    EXPECT_EQ ((int) params.midiLearnMap[7], params.getIndex (ParameterIds::volume));

    core.setNonRealtime (false);
    touch (ParameterIds::midilearn, 0.0f);
    touch (ParameterIds::mpeEnabled, 0.0f);
}

TEST_F (CallbackFixture, OnScreenNotesAreSpreadOverTheBlockByTheirTimes)
{
    // Static so that the lambda can read it without a capture.
    static juce::uint32 now = 0;
    core.keyboardState.millisecondCounter = [] { return now; };

    now = 1000;
    core.keyboardState.noteOn (1, 60, 1.0f);
    now = 1010;
    core.keyboardState.noteOn (1, 62, 1.0f);
    now = 1020;
    core.keyboardState.noteOff (1, 60, 0.0f);

    // The 21 in the sum below is the 20 ms from first to last note plus one. It keeps the last
    // event inside the block: 20 * 64 / 20 would be 64, one past the end.
    renderEmpty (64);

    // scale = 64 / 21: 0, 10 × 3.05 = 30.5 → 30, 20 × 3.05 = 60.95 → 61.
    EXPECT_EQ (notes.calls, (std::vector<NoteCall> { on (1, 60, 1.0f, 0), on (1, 62, 1.0f, 30), off (60, 61) }));
    core.keyboardState.millisecondCounter = &juce::Time::getMillisecondCounter;
}

TEST_F (CallbackFixture, TheKeyboardHearsEveryNoteBeforeTheEngine)
{
    struct Log : public KivMidiKeyboardState::Listener
    {
        std::vector<juce::String>* log = nullptr;
        void handleNoteOn (KivMidiKeyboardState*, int, int note, float) override { log->push_back ("keyboard on " + juce::String (note)); }
        void handleNoteOff (KivMidiKeyboardState*, int, int note, float) override { log->push_back ("keyboard off " + juce::String (note)); }
    };

    std::vector<juce::String> log;
    Log listener;
    listener.log = &log;
    core.keyboardState.addListener (&listener);
    // Both sources write to the same log, so their relative order can be compared.
    notes.onCall = [&] (const char* what) { log.push_back (what); };

    render ({ { bytes (0x90, 60, 100), 0 }, { bytes (0x80, 60, 0), 100 } });

    // The keyboard goes through the whole block before the engine gets its first event: even the
    // note-off at sample 100 precedes the engine's note-on at sample 0.
    EXPECT_EQ (log, (std::vector<juce::String> { "keyboard on 60", "keyboard off 60", "note on" }));
    EXPECT_FALSE (core.keyboardState.isNoteOn (1, 60));
    core.keyboardState.removeListener (&listener);
}

TEST_F (CallbackFixture, InputPassesThroughAndNothingIsReplaced)
{
    juce::MidiBuffer midi;
    buffer.setSize (2, blockSize);
    // Different levels per channel, 0.25 and 0.5, so swapped channels would show. The block is run
    // directly because render() would clear this input.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (channel, i, 0.25f * (float) (channel + 1));

    {
        const juce::ScopedLock sl (core.getCallbackLock());
        core.processBlock (buffer, midi);
    }

    // No note plays: the engine adds (next to) nothing to the input.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; i += 64)
            EXPECT_NEAR (buffer.getSample (channel, i), 0.25f * (float) (channel + 1), 1.0e-5f);
}

TEST_F (CallbackFixture, OutputsWithoutAnInputAreClearedFirst)
{
    // The layout is changed between releaseResources() and a fresh prepareToPlay(), not while the
    // processor is prepared.
    core.releaseResources();
    auto layout = core.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (core.setBusesLayout (layout));
    ASSERT_EQ (core.getTotalNumInputChannels(), 0);
    core.prepareToPlay (48000.0, blockSize);

    juce::MidiBuffer midi;
    buffer.setSize (2, blockSize);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (channel, i, 0.5f);

    {
        const juce::ScopedLock sl (core.getCallbackLock());
        core.processBlock (buffer, midi);
    }

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; i += 64)
            EXPECT_NEAR (buffer.getSample (channel, i), 0.0f, 1.0e-5f);
}

TEST_F (CallbackFixture, ARateChangeRepreparesTheEngineBeforeTheBlock)
{
    renderEmpty();
    EXPECT_EQ (core.getCachedSampleRate(), 48000.0f);
    EXPECT_EQ (helper.sampleRate.load(), 48000.0f);

    // Changes the reported rate without calling prepareToPlay(), so the next block has to notice
    // it and catch up.
    core.setRateAndBufferSizeDetails (44100.0, blockSize);
    renderEmpty();
    EXPECT_EQ (core.getCachedSampleRate(), 44100.0f);
    EXPECT_EQ (helper.sampleRate.load(), 44100.0f);

    // A host that reports no rate gets 44100.
    core.setRateAndBufferSizeDetails (48000.0, blockSize);
    // Goes back to 48000 first; the cached rate was already 44100, and the fallback would
    // otherwise prove nothing.
    renderEmpty();
    core.setRateAndBufferSizeDetails (0.0, blockSize);
    renderEmpty();
    EXPECT_EQ (core.getCachedSampleRate(), 44100.0f);
    EXPECT_EQ (helper.sampleRate.load(), 44100.0f);
}

TEST_F (CallbackFixture, TheHostTempoRefreshesTheTempoSyncedValuesOnlyWhenItChanges)
{
    FixedPlayHead playHead;
    core.setPlayHead (&playHead);
    touch (ParameterIds::lfosync1, 1.0f);

    const float rateAt120 = helper.lfoRates[0];
    playHead.bpm = 140.0;
    renderEmpty();
    EXPECT_EQ (core.lastHostBpm, 140.0f);
    EXPECT_EQ (helper.tempo.load(), 140.0f);
    EXPECT_NE (helper.lfoRates[0].load(), rateAt120);

    // The same tempo again recomputes nothing.
    helper.lfoRates[0] = -1.0f;
    // The -1 written above is no rate the engine would compute, so finding it again shows that the
    // unchanged tempo skipped the calculation.
    renderEmpty();
    EXPECT_EQ (helper.lfoRates[0].load(), -1.0f);

    // A position without a tempo counts as 120; no position changes nothing.
    playHead.bpm = 0.0;
    renderEmpty();
    EXPECT_EQ (core.lastHostBpm, 120.0f);

    playHead.hasPosition = false;
    // 90 must not get through: without a position the tempo is not read and the last one stays.
    playHead.bpm = 90.0;
    renderEmpty();
    EXPECT_EQ (core.lastHostBpm, 120.0f);
    touch (ParameterIds::lfosync1, 0.0f);
}

#if KIV_HAS_MXCSR
TEST_F (CallbackFixture, TheAudioThreadIsLeftFlushingDenormalsToZero)
{
    unsigned int mxcsr = 0;
    std::thread audio ([&] {
        // Clears flush-to-zero (0x8000) and denormals-are-zero (0x0040) first, so that the block
        // itself has to set them. The register belongs to the thread, so a thread of its own
        // leaves the test thread's mode alone and has to read the result itself.
        _mm_setcsr (_mm_getcsr() & ~0x8040u);
        renderEmpty();
        mxcsr = _mm_getcsr();
    });
    audio.join();
    EXPECT_EQ (mxcsr & 0x8040u, 0x8040u);
}
#endif

TEST_F (CallbackFixture, AnAuditionSoundsInTheBlockAndStopsWithIt)
{
    // The built-in saw of the initial program, previewed at half gain with no note playing.
    auto* saw = core.getAudioDataLoader()->getMappingLists().getZone (0, 0);
    ASSERT_NE (saw, nullptr);
    renderEmpty();
    // The level with nothing playing, used below as the yardstick for silence after stop().
    const float idle = buffer.getMagnitude (0, 0, blockSize);

    core.getAuditionPlayer()->play (0.5f, saw);
    renderEmpty();
    EXPECT_GT (buffer.getMagnitude (0, 0, blockSize), 0.1f);
    EXPECT_GT (buffer.getMagnitude (1, 0, blockSize), 0.1f);

    core.getAuditionPlayer()->stop();
    renderEmpty();
    EXPECT_LE (buffer.getMagnitude (0, 0, blockSize), idle + 1.0e-6f);
}

//==============================================================================
namespace
{
/** A short phrase as a host renders it (callback lock, blocks of 512): two
    notes starting in different blocks and ending together, then silence until
    every tail is gone; the phrase's samples, left then right. */
std::vector<float> renderPhrase (KivCore& core, double hostRate)
{
    constexpr int block = 512;
    constexpr int phraseBlocks = 14;
    // Three seconds of silence in whole blocks, 258 at 44100 Hz. A rate of 0 counts as 44100, so
    // both renders compared for that case have the same length.
    const int quietBlocks = (int) (3.0 * (hostRate > 0.0 ? hostRate : 44100.0)) / block;

    std::vector<float> left, right;
    juce::AudioBuffer<float> buffer (2, block);
    for (int b = 0; b < phraseBlocks + quietBlocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 100);
        // Sample 549 of the phrase, 512 + 37; neither note starts on a block boundary.
        if (b == 1)
            midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 80), 37);
        if (b == 8)
        {
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 5);
            midi.addEvent (juce::MidiMessage::noteOff (1, 67), 300);
        }
        buffer.clear();
        {
            const juce::ScopedLock sl (core.getCallbackLock());
            core.processBlock (buffer, midi);
        }
        // Keeps the 14 phrase blocks, 7168 samples per channel. The quiet blocks are rendered but
        // thrown away, so that a later call on the same core starts without tails.
        if (b < phraseBlocks)
        {
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
        }
    }
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    // Renders of different length count as hugely different, so they fail any tolerance instead of
    // being compared over their common part.
    float largest = a.size() == b.size() ? 0.0f : 1.0e9f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

float peakOf (const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (auto s : samples)
        peak = std::max (peak, std::abs (s));
    return peak;
}
} // namespace

TEST (AudioCallbackRates, AHostThatReportsNoRatePlaysAsOneAt44100)
{
    // The substituted rate is the rate: nothing is re-prepared block by block
    // (which would drop the notes' state and clear their filters).
    KivCore withoutRate, at44100;
    withoutRate.setRateAndBufferSizeDetails (0.0, 512);
    withoutRate.prepareToPlay (0.0, 512);
    at44100.setRateAndBufferSizeDetails (44100.0, 512);
    at44100.prepareToPlay (44100.0, 512);

    const auto expected = renderPhrase (at44100, 44100.0);
    const auto heard = renderPhrase (withoutRate, 0.0);
    // Two silent renders would agree perfectly, so the phrase must be audible first.
    ASSERT_GT (peakOf (expected), 0.05f);
    EXPECT_LT (largestDifference (heard, expected), 1.0e-6f);
}

TEST (AudioCallbackRates, EveryRenderAfterActivationSoundsTheSameAtEveryRate)
{
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        KivCore core;
        core.setRateAndBufferSizeDetails (rate, 512);
        core.prepareToPlay (rate, 512);
        // Three renders: directly after activation, once more on the running core, and after
        // releasing and preparing again. State left over from an earlier phrase, or set up only on
        // first use, would make them differ.
        const auto first = renderPhrase (core, rate);
        const auto second = renderPhrase (core, rate);
        core.releaseResources();
        core.prepareToPlay (rate, 512);
        const auto afterReactivation = renderPhrase (core, rate);

        ASSERT_GT (peakOf (first), 0.05f);
        EXPECT_LT (largestDifference (first, second), 1.0e-6f) << "the first render after activation";
        EXPECT_LT (largestDifference (second, afterReactivation), 1.0e-6f) << "a render after activating again";
    }
}
