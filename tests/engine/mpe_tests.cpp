/*
 * Tests the MPE front end on two levels. The smaller tests use a KivMpeProcessor or a MpeNoteState
 * alone, with NoteLog standing in for the voices where note calls matter; the others run a whole
 * EngineRig and look at its voices or at the tones in the rendered sound. MIDI goes into the
 * processor's instrument, which leads to note-ons for the voices and to target values in one
 * record per key. Followers in the record then glide towards those targets sample by sample, so
 * tests that listen to a change render some samples before they measure.
 */
#include <gtest/gtest.h>

#include "EngineTestHelpers.h"
#include "engine/KivMpeInterface.h"
#include "engine/KivMpeProcessor.h"
#include "params/EngineIndex.h"
#include "params/ParameterIds.h"

using namespace enginetest;
namespace id = ParameterIds;

namespace
{
/** Records what the MPE front end sends to the voice allocator. */
struct NoteLog : KivMpeInterface
{
    void noteOn (int channel, int note, float velocity) override { ons.push_back ({ channel, note, velocity }); }
    // Carries no channel: on this side of the front end a note is known by its key alone.
    void noteOff (int note) override { offs.push_back (note); }
    bool isMono() override { return false; }

    struct On
    {
        int channel, note;
        float velocity;
    };
    std::vector<On> ons;
    std::vector<int> offs;
};

// An engine with MPE already on. Turning it on requests note-offs for the whole keyboard, and the
// one rendered sample uses them up; otherwise they would still be pending when a test starts its
// first note.
struct MpeRig : EngineRig
{
    MpeRig()
    {
        set (id::mpeEnabled, 1.0f);
        render (1); // the switch's note-offs
    }


    void send (const juce::MidiMessage& message) { mpe().getInstrument().processNextMidiEvent (message); }

    /** A note on a member channel with its initial bend (semitones), pressure and timbre (7-bit). */
    void startNote (int channel, int note, float bendSemitones = 0.0f, int pressure = 0, int timbre = 64)
    {
        // The expression goes out before the note-on, so that the note starts with it instead of
        // gliding there. A bend of 3 semitones is sent as 8192 + 3 / 48 * 8192 = 8704; 48
        // semitones would be 16384 and is limited to 16383.
        send (juce::MidiMessage::pitchWheel (channel, bendValue (bendSemitones)));
        send (juce::MidiMessage::channelPressureChange (channel, pressure));
        send (juce::MidiMessage::controllerEvent (channel, 74, timbre));
        send (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100));
    }

    /** The 14-bit bend of a member channel for a bend in semitones (48 per full swing). */
    static int bendValue (float semitones) { return juce::jlimit (0, 16383, 8192 + juce::roundToInt (semitones / 48.0f * 8192.0f)); }
};
} // namespace

TEST (MpeFrontEnd, StartsInLegacyModeAndIgnoresExpressionThere)
{
    EngineRig rig;
    auto& mpe = rig.mpe();
    EXPECT_FALSE (mpe.isMpeEnabled());
    EXPECT_TRUE (mpe.getInstrument().isLegacyModeEnabled());

    // Values away from zero, so that a call which did store something would show in the record.
    mpe.setNotePressure (60, 1.0f);
    mpe.setNoteTuning (60, 3.0f);
    mpe.setNoteTimbre (60, 0.5f);
    EXPECT_EQ (mpe.getNoteRecord (60).pressure, 0.0f);
    EXPECT_EQ (mpe.getNoteRecord (60).tuning, 0.0f);
    EXPECT_EQ (mpe.getNoteRecord (60).timbre, 0.0f);

    // The master bend is stored either way.
    mpe.setNoteValue (60, 0.25f);
    EXPECT_EQ (mpe.getNoteRecord (60).masterBend, 0.25f);
}

TEST (MpeFrontEnd, PressureCurveShapesThePressure)
{
    KivMpeProcessor mpe;
    mpe.setMpeEnabled (true);
    struct Case
    {
        float scale, pressure, target;
    };

    // The target is twice the curve: b = 0 gives x², 0.5 the identity, 1 gives 1 - (1 - x)².
    for (const auto& c : { Case { 0.5f, 0.25f, 0.25f }, Case { 1.0f, 0.25f, 0.4375f }, Case { 0.0f, 0.25f, 0.0625f },
                           Case { 0.5f, 1.0f, 1.0f }, Case { 0.0f, 1.0f, 1.0f }, Case { 1.0f, 0.0f, 0.0f } })
    {
        // The scale has to be set before the pressure, as it is applied when the pressure is
        // stored. For 0.25, a scale of 1 gives 1 - 0.75 * 0.75 = 0.4375 and a scale of 0 gives
        // 0.25 * 0.25 = 0.0625.
        mpe.settings.pressureScale = c.scale;
        mpe.setNotePressure (61, c.pressure);
        EXPECT_FLOAT_EQ (mpe.getNoteRecord (61).pressure, c.target) << c.scale << " " << c.pressure;
    }
}

TEST (MpeFrontEnd, KeysOutsideTheRecordsAndBadValuesAreIgnored)
{
    KivMpeProcessor mpe;
    mpe.setMpeEnabled (true);
    for (int key : { -1, 128, 1000 })
    {
        mpe.setNoteTuning (key, 2.0f);
        mpe.setNotePressure (key, 1.0f);
        mpe.setNoteTimbre (key, 1.0f);
        mpe.setNoteValue (key, 1.0f);
    }
    // A stored NaN could not slip through the loop below, since NaN does not compare equal to 0.
    mpe.setNoteTuning (60, std::numeric_limits<float>::quiet_NaN());
    mpe.setNotePressure (60, std::numeric_limits<float>::infinity());

    // Looks at each of the 128 records, so a bad key that was wrapped or clamped onto a valid one
    // would be found as well.
    for (int key = 0; key < 128; ++key)
    {
        ASSERT_EQ (mpe.getNoteRecord (key).tuning, 0.0f);
        ASSERT_EQ (mpe.getNoteRecord (key).pressure, 0.0f);
    }
    EXPECT_EQ (mpe.getNoteRecord (-1).tuning, 0.0f) << "a neutral record stands in";
}

TEST (MpeFrontEnd, FollowersRiseLinearlyAndFallExponentially)
{
    MpeNoteState record;
    // The steps depend on the sample rate: 10 ms at 44100 Hz are 441 samples, hence a rise of 1 /
    // 441 per sample.
    record.prepare (44100.0f);
    EXPECT_NEAR (record.pressureFollower.riseStep, 1.0f / 441.0f, 1e-7f) << "10 ms rise at construction";

    record.pressureFollower.riseMs = 0.0f;
    record.pressureFollower.fallMs = 0.0f;
    // New times take effect with this call. A time of 0 is treated as one sample: the rise covers
    // the whole way in one step, and the fall keeps exp (-1) of the distance.
    record.pressureFollower.updateCoefficients();
    EXPECT_EQ (record.pressureFollower.riseStep, 1.0f);
    EXPECT_FLOAT_EQ (record.pressureFollower.fallCoefficient, 0.36787945f);

    record.pressureFollower.riseMs = 200.0f; // 8820 samples for a rise of 1
    record.pressureFollower.fallMs = 200.0f;
    record.pressureFollower.updateCoefficients();
    record.pressure = 1.0f;
    // 4410 of the 8820 samples, so the linear rise is half done.
    for (int i = 0; i < 4410; ++i)
        record.tick();
    EXPECT_NEAR (record.pressureFollower.current, 0.5f, 0.001f);
    // 8910 ticks in total, 90 more than the rise needs. The exact comparison below catches a
    // follower that steps past 1 or swings around it.
    for (int i = 0; i < 4500; ++i)
        record.tick();
    EXPECT_EQ (record.pressureFollower.current, 1.0f) << "reaches the target and stops there";

    record.pressure = 0.0f;
    // One time constant of the fall, after which exp (-1), about 0.37, is left.
    for (int i = 0; i < 8820; ++i)
        record.tick();
    EXPECT_NEAR (record.pressureFollower.current, std::exp (-1.0f), 0.001f);

    // The tuning follows through a one-pole of 200 samples.
    record.tuning = 2.0f;
    // One time constant again: 2 * (1 - 0.37) is about 1.26.
    for (int i = 0; i < 200; ++i)
        record.tick();
    EXPECT_NEAR (record.tuningCurrent, 2.0f * (1.0f - std::exp (-1.0f)), 0.01f);
}

TEST (MpeFrontEnd, ANoteStartsAtItsInitialExpression)
{
    MpeRig rig;
    rig.startNote (2, 60, 3.0f, 127, 127);

    // A reference, so the checks after the second message read the live record and not a copy.
    const auto& record = rig.mpe().getNoteRecord (60);
    EXPECT_NEAR (record.tuning, 3.0f, 0.01f);
    EXPECT_EQ (record.tuningCurrent, record.tuning) << "no glide into the initial bend";
    EXPECT_NEAR (record.pressure, 1.0f, 0.01f);
    EXPECT_EQ (record.pressureFollower.current, record.pressure);
    EXPECT_NEAR (record.timbre, 1.0f, 0.01f);
    EXPECT_EQ (record.timbreFollower.current, record.timbre);

    EXPECT_EQ (rig.voices().getVoice (0).getStartedNote(), 60);

    // Later changes glide.
    rig.send (juce::MidiMessage::channelPressureChange (2, 0));
    EXPECT_EQ (record.pressure, 0.0f);
    // Nothing has been rendered since the message, so the target is already at 0 while the
    // follower has yet to fall.
    EXPECT_GT (record.pressureFollower.current, 0.9f);
}

TEST (MpeFrontEnd, MasterBendMovesEveryNoteAndMemberBendOnlyItsOwn)
{
    MpeRig rig;
    rig.startNote (2, 60);
    rig.startNote (3, 64);

    // 5 semitones become 8192 + 853 = 9045, which reads back as about 4.999, hence the tolerance.
    rig.send (juce::MidiMessage::pitchWheel (2, MpeRig::bendValue (5.0f)));
    EXPECT_NEAR (rig.mpe().getNoteRecord (60).tuning, 5.0f, 0.01f);
    EXPECT_EQ (rig.mpe().getNoteRecord (64).tuning, 0.0f);
    EXPECT_NEAR (rig.mpe().getNoteRecord (60).masterBend, 0.0f, 1e-4f);

    // The master channel (1) bends every note by the master range (1 semitone
    // here, so the master bend is in semitones), leaving the per-note tunings.
    rig.send (juce::MidiMessage::pitchWheel (1, 16383));
    EXPECT_NEAR (rig.mpe().getNoteRecord (60).masterBend, 1.0f, 0.01f);
    EXPECT_NEAR (rig.mpe().getNoteRecord (64).masterBend, 1.0f, 0.01f);
    EXPECT_NEAR (rig.mpe().getNoteRecord (60).tuning, 5.0f, 0.01f);
    EXPECT_NEAR (rig.mpe().lastPitchbend.load(), 1.0f, 0.01f);
}

TEST (MpeFrontEnd, PerNoteBendRetunesOnlyItsNote)
{
    MpeRig rig;
    rig.startNote (2, 48);
    rig.startNote (3, 66);
    // Lets the attack pass before the sound is measured; the samples after the bend do the same
    // for the glide.
    rig.render (4410);
    const auto before = rig.render (44100);

    // 12 semitones up take note 48 to the frequency of note 60, where the second measurement looks
    // for it.
    rig.send (juce::MidiMessage::pitchWheel (2, MpeRig::bendValue (12.0f)));
    rig.render (4410);
    const auto after = rig.render (44100);

    const double low = noteFrequency (48), high = noteFrequency (60), other = noteFrequency (66);
    EXPECT_GT (toneMagnitude (before, low), 0.1);
    EXPECT_LT (toneMagnitude (after, low), 0.01) << "note 48 left its pitch";
    EXPECT_GT (toneMagnitude (after, high), 0.1) << "and sounds an octave up";
    // Compared with its own level before the bend, within 10 percent, because the absolute level
    // depends on the patch.
    EXPECT_NEAR (toneMagnitude (after, other), toneMagnitude (before, other), toneMagnitude (before, other) * 0.1)
        << "note 66 is untouched";
}

TEST (MpeFrontEnd, PressureAndTimbreModulateOnlyTheirNote)
{
    MpeRig rig;
    rig.mpe().settings.crossfade1 = 0.0f; // "MPE 1" is the pressure
    rig.mpe().settings.crossfade2 = 1.0f; // "MPE 2" is the timbre
    rig.mpe().settings.pressureScale = 0.5f;

    // Slot 0: "MPE 1" into "mastertune" (12 semitones per unit): full pressure
    // gives a follower value of 1, so +12 semitones for the pressed note.
    rig.helper().setMatrixTarget (0, EngineIndex::masterTune);
    rig.helper().setMatrixSource (0, 21);
    // The parameter runs from 0 to 1 for amounts of -1 to +1, so 1.0 is the full positive amount,
    // and the 0.0 of the next slot is the full negative one rather than none.
    rig.set (id::mod_amount_index_start, 1.0f);
    // Slot 1: "MPE 2" into layer A's volume at -1: full timbre silences the note.
    rig.helper().setMatrixTarget (1, EngineIndex::layerParameter (0, EngineIndex::layerVolume));
    rig.helper().setMatrixSource (1, 22);
    rig.set (id::mod_amount_index_start_1, 0.0f);

    rig.startNote (2, 48);
    rig.startNote (3, 66);
    rig.render (4410);
    const auto before = rig.render (44100);
    const double low = noteFrequency (48), high = noteFrequency (60), other = noteFrequency (66);
    // ASSERT, because the later checks for silence would pass for the wrong reason if a note had
    // never sounded.
    ASSERT_GT (toneMagnitude (before, low), 0.1);
    ASSERT_GT (toneMagnitude (before, other), 0.1);

    rig.send (juce::MidiMessage::channelPressureChange (2, 127));
    // Longer than the earlier waits, to let the follower come to rest before the pitch is
    // measured.
    rig.render (22050);
    const auto pressed = rig.render (44100);
    EXPECT_LT (toneMagnitude (pressed, low), 0.01);
    EXPECT_GT (toneMagnitude (pressed, high), 0.1);
    EXPECT_NEAR (toneMagnitude (pressed, other), toneMagnitude (before, other), toneMagnitude (before, other) * 0.1);

    // Goes to channel 3, the channel of note 66, while the pressure on channel 2 stays at full.
    rig.send (juce::MidiMessage::controllerEvent (3, 74, 127));
    rig.render (22050);
    const auto bright = rig.render (44100);
    EXPECT_LT (toneMagnitude (bright, other), 0.01) << "note 66 is silenced by its timbre";
    EXPECT_GT (toneMagnitude (bright, high), 0.1) << "the pressed note plays on";
}

TEST (MpeFrontEnd, SwitchingSendsNoteOffsForEveryNoteNumber)
{
    KivMpeProcessor mpe;
    NoteLog log;
    mpe.setNoteTarget (&log);

    mpe.setMpeEnabled (true);
    // Taking the request also clears it, so it is read once with ASSERT_TRUE and must then be
    // gone.
    ASSERT_TRUE (mpe.takeAllNotesOffRequest());
    EXPECT_FALSE (mpe.takeAllNotesOffRequest()) << "once per switch";

    mpe.getInstrument().processNextMidiEvent (juce::MidiMessage::noteOn (2, 62, (juce::uint8) 127));
    ASSERT_EQ (log.ons.size(), 1u);
    EXPECT_EQ (log.ons[0].channel, 2);
    EXPECT_EQ (log.ons[0].note, 62);
    // Velocity reaches the voices as 0 to 1, with 127 as 1.
    EXPECT_NEAR (log.ons[0].velocity, 1.0f, 1e-4f);

    mpe.getInstrument().processNextMidiEvent (juce::MidiMessage::noteOff (2, 62));
    ASSERT_EQ (log.offs.size(), 1u);
    EXPECT_EQ (log.offs[0], 62);

    // Switching off releases the instrument's notes without calling the voices
    // from the switching thread; the note-offs follow at the next sample.
    mpe.getInstrument().processNextMidiEvent (juce::MidiMessage::noteOn (2, 70, (juce::uint8) 90));
    mpe.setMpeEnabled (false);
    // Still the one note-off from before: key 70 was released inside the instrument, but the
    // target has not been called.
    EXPECT_EQ (log.offs.size(), 1u);
    EXPECT_TRUE (mpe.takeAllNotesOffRequest());
    EXPECT_TRUE (mpe.getInstrument().isLegacyModeEnabled());
}

TEST (MpeFrontEnd, SwitchingEndsTheSoundingNotes)
{
    MpeRig rig;
    rig.startNote (2, 60);
    rig.render (1000);
    ASSERT_EQ (rig.voices().soundingVoiceCount.load(), 1);

    rig.set (id::mpeEnabled, 0.0f);
    // Gives the note-offs their sample and the voices time to fade out, since a voice counts as
    // sounding until its release ends.
    rig.render (4410);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 0);
}

TEST (MpeFrontEnd, CentredTimbreIsHalfWithoutBipolarTimbre)
{
    KivMpeProcessor mpe;
    mpe.setMpeEnabled (true);
    mpe.settings.bipolarTimbre = false;
    // Sent before the note-on, so it becomes the initial timbre. 64 must map to exactly 0.5; a
    // plain 64 / 127 would be 0.504 and fail.
    mpe.getInstrument().processNextMidiEvent (juce::MidiMessage::controllerEvent (2, 74, 64));
    mpe.getInstrument().processNextMidiEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100));
    EXPECT_FLOAT_EQ (mpe.getNoteRecord (60).timbre, 0.5f);
}

TEST (MpeFrontEnd, ANoteOnTwoVoicesMovesItsExpressionAtOnePace)
{
    // A key struck again while its first voice still sounds has two voices on
    // one note record; the record must move once per sample all the same.
    auto followAfter = [] (int strikes, int samples) {
        MpeRig rig;
        for (int i = 0; i < strikes; ++i)
        {
            rig.startNote (2, 60);
            // Renders between the strikes, so that the first voice is running when the key is
            // struck again.
            rig.render (1);
        }
        int voices = 0;
        // Makes sure that the rig really has one voice per strike; with a single voice in both
        // runs the comparison at the end would prove nothing.
        for (int v = 0; v < ManualVoiceController::voiceCount; ++v)
            voices += rig.voices().getVoice (v).isSounding() && rig.voices().getVoice (v).note == 60 ? 1 : 0;
        EXPECT_EQ (voices, strikes);

        // The targets are written straight into the record, with the follower still at 0, so after
        // n samples it must stand at n rise steps. Two voices each advancing it would give twice
        // that.
        auto& record = rig.mpe().getNoteRecord (60);
        record.pressure = 1.0f;
        record.tuning = 2.0f;
        rig.render (samples);
        EXPECT_NEAR (record.pressureFollower.current, (float) samples * record.pressureFollower.riseStep, 1e-5f)
            << strikes << " voices: one rise step per sample";
        return std::make_pair (record.pressureFollower.current, record.tuningCurrent);
    };

    const auto one = followAfter (1, 100);
    const auto two = followAfter (2, 100);
    // Exact equality is right here: both runs make the same number of the same steps, so even
    // their rounding agrees.
    EXPECT_EQ (two.first, one.first);
    EXPECT_EQ (two.second, one.second);
}
