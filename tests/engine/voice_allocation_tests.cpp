#include <gtest/gtest.h>

#include <algorithm>

#include "EngineTestHelpers.h"
#include "params/EngineIndex.h"
#include "params/ParameterIds.h"
#include "samples/KivAudioDataLoader.h"

using namespace enginetest;
namespace id = ParameterIds;

namespace
{
constexpr int crossfadeLength = 160;

MappedSample& sawZone (EngineRig& rig)
{
    return *rig.loader().getMappingLists().getZone (0, 0);
}

/** Index of the voice that plays (or waits to play) a note, or -1. */
int voiceOf (EngineRig& rig, int note)
{
    for (int i = 0; i < ManualVoiceController::voiceCount; ++i)
        if (rig.voices().getVoice (i).note == note
            && (rig.voices().getVoice (i).isSounding() || rig.voices().getVoice (i).isPendingStart()))
            return i;
    return -1;
}
} // namespace

TEST (VoiceAllocation, VoiceLimitFollowsNumVoicesAndPolyMode)
{
    EngineRig rig;
    struct Case
    {
        float voices;
        bool poly;
        int limit;
    };

    for (const auto& c : { Case { 11.0f, true, 12 }, Case { 0.0f, true, 1 }, Case { 4.0f, true, 5 },
                           Case { 11.0f, false, 1 }, Case { 7.0f, true, 8 } })
    {
        rig.set (id::polymode, c.poly ? 1.0f : 0.0f);
        rig.setPlain (id::numvoices, c.voices);
        EXPECT_EQ (rig.voices().voiceLimit.load(), c.limit) << c.voices << " " << c.poly;
        EXPECT_EQ (rig.voices().isMono(), c.limit == 1);
    }

    // Thirteen notes on twelve voices: all twelve sound.
    rig.set (id::polymode, 1.0f);
    rig.setPlain (id::numvoices, 11.0f);
    rig.render (1);
    for (int i = 0; i < 13; ++i)
        rig.noteOn (48 + i);
    rig.render (crossfadeLength + 10);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 12);
    EXPECT_EQ (voiceOf (rig, 48), -1) << "the first note was stolen";
    EXPECT_EQ (voiceOf (rig, 60), 0);
}

TEST (VoiceAllocation, ChangingPolyModeAlwaysResetsTheVoices)
{
    EngineRig rig;
    rig.noteOn (60);
    rig.render (100);
    rig.engine().parameterChanged (EngineIndex::polyMode, 1.0f); // the mode it already has
    rig.render (1);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 0);
}

TEST (VoiceAllocation, AStolenVoiceFadesOutBeforeItsNewNoteStarts)
{
    EngineRig rig;
    rig.setPlain (id::numvoices, 1.0f); // two voices
    rig.render (1);
    rig.noteOn (60);
    rig.noteOn (64);
    rig.render (4410);
    const double before = rms (rig.render (1000));

    rig.noteOn (67);
    auto& stolen = rig.voices().getVoice (0);
    ASSERT_TRUE (stolen.isPendingStart());
    EXPECT_EQ (stolen.getStartedNote(), 60) << "the old note plays during the fade";

    // The fade takes 160 samples: the old note goes down smoothly, then the
    // new one starts.
    const auto fade = rig.render (crossfadeLength);
    EXPECT_TRUE (stolen.isPendingStart());
    EXPECT_LT (rms (fade, 120, 160), before);
    rig.render (1);
    EXPECT_FALSE (stolen.isPendingStart());
    EXPECT_EQ (stolen.getStartedNote(), 67);
}

TEST (VoiceAllocation, TheStealFadeIsARaisedCosineAndASecondStealKeepsItsPlace)
{
    // Identical rigs with one voice, playing C6 (a high note, so the output DC
    // blocker shifts its phase by well under a sample). A new note steals the
    // voice in all but the reference; the ratio of each output to the
    // reference over 16-sample windows is the fade's gain, 0.5 + 0.5 cos (π n / 160)
    // relative to full level. In the last rig a third note arrives in the
    // middle of the fade: the fade goes on from where it is instead of jumping
    // the old note back to full level, and the newest note starts at its end.
    auto prepare = [] (EngineRig& rig) {
        rig.setPlain (id::numvoices, 0.0f);
        rig.render (1);
        rig.noteOn (84);
        rig.render (4410);
    };

    EngineRig reference, stolen, stolenTwice;
    for (auto* rig : { &reference, &stolen, &stolenTwice })
        prepare (*rig);

    stolen.noteOn (67);
    stolenTwice.noteOn (67);
    const auto referenceFade = reference.render (crossfadeLength);
    const auto fade = stolen.render (crossfadeLength);
    auto fadeTwice = stolenTwice.render (60);
    stolenTwice.noteOn (72);
    const auto rest = stolenTwice.render (crossfadeLength - 60);
    fadeTwice.insert (fadeTwice.end(), rest.begin(), rest.end());

    constexpr int window = 16;
    for (int start = 0; start + window <= crossfadeLength; start += window)
    {
        double measured = 0.0, measuredTwice = 0.0, expected = 0.0, power = 0.0;
        for (int n = start; n < start + window; ++n)
        {
            const double r = referenceFade[(size_t) n];
            const double gain = 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * n / crossfadeLength);
            measured += fade[(size_t) n] * r;
            measuredTwice += fadeTwice[(size_t) n] * r;
            expected += gain * r * r;
            power += r * r;
        }
        // A linear fade would be 0.1 off at a quarter and three quarters.
        EXPECT_NEAR (measured / power, expected / power, 0.02) << "window at " << start;
        EXPECT_NEAR (measuredTwice / power, measured / power, 1e-6) << "window at " << start;
    }

    stolen.render (1);
    stolenTwice.render (1);
    EXPECT_EQ (stolen.voices().getVoice (0).getStartedNote(), 67);
    EXPECT_EQ (stolenTwice.voices().getVoice (0).getStartedNote(), 72);
}

TEST (VoiceAllocation, ReleasedVoicesAreStolenOnlyWhenNoVoiceIsFree)
{
    EngineRig rig;
    rig.set (id::adsramprelease, 0.8f); // a release of several seconds
    rig.setPlain (id::numvoices, 2.0f); // three voices
    rig.render (1);

    rig.noteOn (60);
    rig.noteOn (62);
    rig.render (100);
    rig.noteOff (60);
    rig.render (100);
    ASSERT_TRUE (rig.voices().getVoice (0).isSounding()) << "releasing";

    rig.noteOn (64);
    EXPECT_EQ (voiceOf (rig, 64), 2) << "the free voice first";

    rig.noteOn (65);
    EXPECT_EQ (voiceOf (rig, 65), 0) << "then the released one, although it is not the oldest held";
    EXPECT_TRUE (rig.voices().getVoice (0).isPendingStart());

    rig.render (crossfadeLength + 2);
    rig.noteOn (67);
    EXPECT_EQ (voiceOf (rig, 67), 1) << "with every key held, the least recently started voice";
}

TEST (VoiceAllocation, ANoteOffDuringTheStealFadeFinishesTheFadeAndStartsTheNote)
{
    // Two identical rigs; in the second the stealing note is released in the
    // middle of the fade. The fade must go on exactly as in the first (no jump
    // of the old note back to full level), then the new note starts and is
    // released once it has sounded as long as its key was held.
    auto prepare = [] (EngineRig& rig) {
        rig.setPlain (id::numvoices, 1.0f);
        rig.render (1);
        rig.noteOn (60);
        rig.noteOn (64);
        rig.render (4410);
        rig.noteOn (67);
    };

    EngineRig held, released;
    prepare (held);
    prepare (released);

    auto heldFade = held.render (50);
    auto releasedFade = released.render (50);
    released.noteOff (67);
    auto heldRest = held.render (crossfadeLength - 50);
    auto releasedRest = released.render (crossfadeLength - 50);
    heldFade.insert (heldFade.end(), heldRest.begin(), heldRest.end());
    releasedFade.insert (releasedFade.end(), releasedRest.begin(), releasedRest.end());

    ASSERT_EQ (heldFade.size(), releasedFade.size());
    for (size_t i = 0; i < heldFade.size(); ++i)
        ASSERT_FLOAT_EQ (releasedFade[i], heldFade[i]) << "sample " << i;

    auto& voice = released.voices().getVoice (0);
    EXPECT_TRUE (voice.isPendingStart()) << "the note still waits for the fade";
    released.render (2);
    EXPECT_FALSE (voice.isPendingStart());
    EXPECT_EQ (voice.getStartedNote(), 67) << "the waiting note was not dropped";
    EXPECT_TRUE (voice.isKeyReleased());

    released.render (4410);
    EXPECT_FALSE (voice.isSounding()) << "and it was released after its start";
    EXPECT_TRUE (held.voices().getVoice (0).isSounding());
}

TEST (VoiceAllocation, ANoteShorterThanTheStealFadeSoundsAsOnAFreeVoice)
{
    // With "globalvelocity" on, notes at velocity 0 keep both voices busy in
    // silence, so what a rig plays is the short note alone: on a stolen voice
    // it starts after the fade and must keep its gate for as long as its key
    // was held, as on a free voice (attack and release at their shortest).
    for (int held : { 1, 40, 159 })
    {
        auto playShortNote = [held] (bool steal) {
            EngineRig rig;
            rig.setPlain (id::numvoices, 1.0f);
            rig.set (id::globalvelocity, 1.0f);
            rig.render (1);
            if (steal)
            {
                rig.noteOn (60, 0.0f);
                rig.noteOn (64, 0.0f);
                rig.render (4410);
            }
            rig.noteOn (67);
            auto sound = rig.render (held);
            rig.noteOff (67);
            const auto rest = rig.render (crossfadeLength + 2000);
            sound.insert (sound.end(), rest.begin(), rest.end());

            int sounding = 0;
            for (float x : sound)
                sounding += std::abs (x) > 1.0e-3f ? 1 : 0;
            return std::make_pair (rms (sound), sounding);
        };

        const auto free = playShortNote (false);
        const auto stolen = playShortNote (true);
        ASSERT_GT (free.first, 0.0) << held;
        EXPECT_NEAR (stolen.first / free.first, 1.0, 0.01) << "held " << held << " samples";
        EXPECT_NEAR (stolen.second, free.second, 1) << "held " << held << " samples";
    }
}

TEST (VoiceAllocation, NoteOffForANoteNobodyPlaysDoesNothing)
{
    EngineRig rig;
    rig.noteOn (60);
    rig.render (100);
    rig.noteOff (61);
    rig.render (4410);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 1);
}

TEST (VoiceAllocation, SustainHoldsReleasedNotesUntilThePedalRises)
{
    EngineRig rig;
    auto setPedal = [&] (bool down) {
        rig.voices().sustain = down ? 1 : 0;
        for (int i = 0; i < ManualVoiceController::voiceCount; ++i)
            rig.voices().getVoice (i).sustained = down ? 1 : 0;
    };

    setPedal (true);
    rig.noteOn (60);
    rig.noteOn (64);
    rig.render (4410);
    const double chord = rms (rig.render (4410));
    rig.noteOff (60);
    rig.noteOff (64);
    EXPECT_NEAR (rms (rig.render (4410)), chord, chord * 0.1);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 2);

    setPedal (false);
    rig.render (4410);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 0);
}

TEST (VoiceAllocation, OneShotPlaysTheZoneToItsEndWhateverTheKey)
{
    EngineRig rig;
    rig.set (id::oneshot, 1.0f);
    sawZone (rig).loopenabled = 0;
    rig.noteOn (60);
    rig.render (100);
    rig.noteOff (60);

    // The saw holds 8256 frames: the note plays through them and then ends.
    EXPECT_GT (rms (rig.render (7000)), 0.2);
    rig.render (2000);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 0);
}

TEST (VoiceAllocation, MuteGroupsChokeOtherVoicesAfterAFade)
{
    EngineRig rig;
    sawZone (rig).mutegroup = 3;
    rig.noteOn (60);
    rig.render (1000);
    rig.noteOn (64);
    EXPECT_TRUE (rig.voices().getVoice (0).isPendingStart()) << "the first note fades out";
    rig.render (crossfadeLength + 2);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 1);
    EXPECT_FALSE (rig.voices().getVoice (0).isSounding());
    EXPECT_TRUE (rig.voices().getVoice (1).isSounding());

    // Group 0 chokes nothing.
    sawZone (rig).mutegroup = 0;
    rig.noteOn (67);
    rig.noteOn (71);
    rig.render (crossfadeLength + 2);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 3);
}

//==============================================================================
TEST (MonoMode, HeldNotesStackAndTheLastOneSounds)
{
    EngineRig rig;
    rig.set (id::polymode, 0.0f);
    rig.render (1);

    rig.noteOn (60);
    rig.render (2000);
    rig.noteOn (64);
    rig.render (2000);
    EXPECT_EQ (rig.voices().getNoteStackSize(), 2);
    EXPECT_NEAR (zeroCrossingFrequency (rig.render (22050)), noteFrequency (64), 1.0);

    rig.noteOff (64);
    rig.render (2000);
    EXPECT_NEAR (zeroCrossingFrequency (rig.render (22050)), noteFrequency (60), 1.0) << "back to the held note";

    rig.noteOff (60);
    rig.render (4410);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 0);

    // A note-off for a note that is not on the stack still releases the voice
    // when the stack is empty.
    rig.noteOn (62);
    rig.voices().requestResetAllVoices();
    rig.render (1);
    rig.noteOn (62);
    rig.render (100);
    rig.noteOff (50);
    rig.noteOff (62);
    rig.render (4410);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 0);
}

TEST (MonoMode, ReturningToTheHeldNoteKeepsTheLastVelocity)
{
    EngineRig rig;
    rig.set (id::polymode, 0.0f);
    rig.set (id::globalvelocity, 1.0f);
    rig.render (1);

    rig.noteOn (60, 0.8f);
    rig.render (2000);
    rig.noteOn (64, 0.8f);
    rig.render (4410);
    const double top = rms (rig.render (22050));

    rig.noteOff (64);
    rig.render (4410);
    const auto back = rig.render (22050);
    EXPECT_NEAR (rms (back), top, top * 0.1) << "not silent at velocity 0";
    EXPECT_NEAR (zeroCrossingFrequency (back), noteFrequency (60), 1.0);
    EXPECT_NEAR (rig.voices().getVoice (0).getVelocityGain(), 0.8f, 1e-5f);
}

TEST (MonoMode, LegatoGlidesWithoutRestartingTheNote)
{
    EngineRig rig;
    rig.set (id::polymode, 0.0f);
    rig.setPlain (id::portamentomode, 1.0f);
    rig.set (id::portamentointensity, 0.5f);
    rig.set (id::adsrampattack, 0.3f); // about 0.13 s
    rig.render (1);

    rig.noteOn (60);
    rig.render (22050);
    auto& voice = rig.voices().getVoice (0);
    const float levelBefore = voice.getAmpEnvelope().getLevel();
    ASSERT_EQ (voice.getAmpEnvelope().getState(), AdsrEnvelope::decaySustain);

    rig.noteOn (72);
    EXPECT_FALSE (voice.isPendingStart()) << "legato: no crossfade";
    rig.render (16);
    EXPECT_EQ (voice.getStartedNote(), 60) << "the layers play on";
    EXPECT_EQ (voice.getAmpEnvelope().getState(), AdsrEnvelope::decaySustain) << "no new attack";
    EXPECT_FLOAT_EQ (voice.getAmpEnvelope().getLevel(), levelBefore);

    // Intensity 0.5: (0.11 - 0.05)^6 × 10000 + 0.0001 = 0.000567 semitones a
    // sample, so the octave takes about 21200 samples.
    const float step = std::pow (0.06f, 6.0f) * 10000.0f + 0.0001f;
    EXPECT_NEAR (voice.getCurrentPitch(), 60.0f + 16.0f * step, 1e-3f);
    const int expectedSamples = (int) (12.0f / step);
    rig.render (expectedSamples / 2 - 16);
    EXPECT_NEAR (voice.getCurrentPitch(), 66.0f, 0.05f);
    rig.render (expectedSamples / 2 + 100);
    EXPECT_FLOAT_EQ (voice.getCurrentPitch(), 72.0f);
    EXPECT_NEAR (zeroCrossingFrequency (rig.render (22050)), noteFrequency (72), 1.5);

    // Release the top note: the voice glides back down to the held one.
    rig.noteOff (72);
    rig.render (expectedSamples + 100);
    EXPECT_FLOAT_EQ (voice.getCurrentPitch(), 60.0f);
    EXPECT_EQ (voice.getStartedNote(), 60);
}

TEST (MonoMode, PortamentoModesDecideWhenToGlide)
{
    struct Case
    {
        float mode;
        bool polyMode;
        bool glidesOnFreshStart;
    };

    // Mode 2 glides from the voice's previous pitch even on a new start (here a
    // poly voice after its release), mode 1 only in legato, mode 0 never.
    for (const auto& c : { Case { 2.0f, true, true }, Case { 1.0f, true, false }, Case { 0.0f, true, false } })
    {
        EngineRig rig;
        rig.set (id::polymode, c.polyMode ? 1.0f : 0.0f);
        rig.setPlain (id::numvoices, 0.0f); // one voice, but poly retriggering
        rig.setPlain (id::portamentomode, c.mode);
        rig.set (id::portamentointensity, 0.5f);
        rig.render (1);

        rig.noteOn (48);
        rig.render (30000);
        rig.noteOff (48);
        rig.render (4410);
        ASSERT_FALSE (rig.voices().getVoice (0).isSounding());

        rig.noteOn (60);
        rig.render (100);
        const float pitch = rig.voices().getVoice (0).getCurrentPitch();
        if (c.glidesOnFreshStart)
            EXPECT_LT (pitch, 49.0f) << c.mode;
        else
            EXPECT_FLOAT_EQ (pitch, 60.0f) << c.mode;
    }
}

TEST (Glide, AFreshNoteUnderABentWheelGlidesIntoTheBend)
{
    // Wheel fully up before the key, bend range 2, portamento mode 1,
    // intensity 1, at 48 kHz: the note starts at its own pitch and glides up
    // by (0.01^6 × 10000 + 0.0001) / (48000 / 44100) semitones a sample, so it
    // reaches +2 after about 0.45 s. The pitch is measured against the same
    // note played with the wheel centred, which shares the start's transients.
    constexpr double rate48 = 48000.0;
    auto play = [] (float wheel) {
        EngineRig rig;
        rig.useBuiltInWaveform ("Sine");
        rig.engine().setSampleRate ((float) rate48);
        rig.mpe().prepare (rate48);
        rig.set (id::globalpitchbendrange, 2.0f / 24.0f);
        rig.setPlain (id::portamentomode, 1.0f);
        rig.set (id::portamentointensity, 1.0f);
        rig.setPlain ("pitchwheel", wheel);
        rig.render (4096);
        rig.noteOn (60);
        return pitchTrack (rig.render ((int) (0.6 * rate48)), rate48);
    };

    const auto bent = play (1.0f);
    const auto centred = play (0.5f);

    auto medianBetween = [] (const std::vector<PitchPoint>& track, double fromMs, double toMs) {
        std::vector<double> notes;
        for (const auto& point : track)
            if (point.time >= fromMs * 0.001 * rate48 && point.time < toMs * 0.001 * rate48)
                notes.push_back (point.note);
        std::sort (notes.begin(), notes.end());
        return notes.empty() ? 0.0 : notes[notes.size() / 2];
    };

    const double step = (std::pow (0.01, 6.0) * 10000.0 + 0.0001) / (rate48 / 44100.0);
    struct Case
    {
        double fromMs, toMs, expected;
    };
    for (const auto& c : { Case { 2.0, 22.0, step * 0.012 * rate48 },    // about +0.05
                           Case { 200.0, 220.0, step * 0.210 * rate48 }, // about +0.93
                           Case { 500.0, 600.0, 2.0 } })
    {
        const double semitones = medianBetween (bent, c.fromMs, c.toMs) - medianBetween (centred, c.fromMs, c.toMs);
        EXPECT_NEAR (semitones, c.expected, 0.02) << c.fromMs << " ms";
    }
}

TEST (MonoMode, WithoutPortamentoANewNoteRetriggersAfterAFade)
{
    EngineRig rig;
    rig.set (id::polymode, 0.0f);
    rig.render (1);
    rig.noteOn (60);
    rig.render (2000);
    rig.noteOn (67);
    auto& voice = rig.voices().getVoice (0);
    EXPECT_TRUE (voice.isPendingStart());
    rig.render (crossfadeLength + 1);
    EXPECT_EQ (voice.getStartedNote(), 67);
    EXPECT_FLOAT_EQ (voice.getCurrentPitch(), 67.0f);
}

TEST (VoiceStart, VelocityCurveShapesGainAndZoneVelocity)
{
    EngineRig rig;
    struct Case
    {
        float curve, velocity, gain;
        int zoneVelocity;
    };

    // c = ((0.5 - b) v² + b) v below the centre, (b - 0.5)(1 - (1 - v)³) + (1 - b) v above.
    for (const auto& c : { Case { 0.5f, 0.0f, 0.0f, 0 }, Case { 0.5f, 1.0f, 1.0f, 127 }, Case { 0.5f, 0.5f, 0.5f, 64 },
                           Case { 0.0f, 0.5f, 0.125f, 16 }, Case { 1.0f, 0.5f, 0.875f, 111 } })
    {
        rig.set (id::velocitycurve, c.curve);
        rig.render (16);
        rig.noteOn (60, c.velocity);
        const auto& voice = rig.voices().getVoice (0);
        EXPECT_NEAR (voice.getVelocityGain(), c.gain, 1e-5f) << c.curve << " " << c.velocity;
        EXPECT_EQ (voice.getZoneVelocity(), c.zoneVelocity) << c.curve << " " << c.velocity;
        rig.voices().requestResetAllVoices();
        rig.render (1);
    }
}

TEST (VoiceStart, NoteRandomsShiftAndStayInsideTheOpenRange)
{
    EngineRig rig;
    auto& voice = rig.voices().getVoice (0);
    for (int i = 0; i < 100; ++i)
    {
        const float previousNewest = voice.getRandomValue (0);
        rig.noteOn (60);
        EXPECT_EQ (voice.getRandomValue (1), previousNewest);
        for (int n = 0; n < 4; ++n)
        {
            ASSERT_GT (voice.getRandomValue (n), -1.0f);
            ASSERT_LT (voice.getRandomValue (n), 1.0f);
        }
        rig.voices().requestResetAllVoices();
        rig.render (1);
    }

    // Voices draw different sequences.
    EXPECT_NE (rig.voices().getVoice (1).getRandomValue (0), rig.voices().getVoice (2).getRandomValue (0));
}
