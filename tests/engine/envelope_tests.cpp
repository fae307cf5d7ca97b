#include <gtest/gtest.h>

#include "EngineTestHelpers.h"
#include "engine/AdsrEnvelope.h"
#include "engine/VoiceModulation.h"
#include "engine/VoiceTuning.h"
#include "params/EngineIndex.h"
#include "params/ParameterIds.h"

using namespace enginetest;
namespace id = ParameterIds;

namespace
{
/** An amp envelope of a voice with no matrix slot, whose settings the test
    writes straight into the parameter block (already converted: times as x^4). */
struct EnvelopeRig
{
    EnvelopeRig()
    {
        envelope.setSampleRate ((float) rate);
        setSettings (0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    }

    void setSettings (float attack, float hold, float decay, float sustain, float release)
    {
        auto& modulated = helper.values;
        const float settings[] = { attack, hold, decay, sustain, release };
        for (int i = 0; i < 5; ++i)
            modulated[(size_t) (EngineIndex::ampEnvelopeBase + i)] = settings[i];
    }

    void setCrush (bool on) { helper.values[(size_t) EngineIndex::ampCrush] = on ? 1.0f : 0.0f; }

    std::vector<float> run (int n, bool gate)
    {
        std::vector<float> out;
        for (int i = 0; i < n; ++i)
            out.push_back (envelope.process (gate));
        return out;
    }

    /** Samples until the level first reaches the threshold (rising), or -1. */
    int samplesUntilAtLeast (float threshold, bool gate, int limit)
    {
        for (int i = 0; i < limit; ++i)
            if (envelope.process (gate) >= threshold)
                return i;
        return -1;
    }

    ParamHelper helper { (float) rate };
    MatrixRouting routing;
    VoiceModulation modulation { helper, routing };
    VoiceTuning tuning;
    AdsrEnvelope envelope { modulation, EngineIndex::ampEnvelopeBase, EngineIndex::ampCrush, tuning };
};
} // namespace

TEST (Envelope, IdleReturnsItsLevelWithoutComputing)
{
    EnvelopeRig rig;
    EXPECT_TRUE (rig.envelope.isIdle());
    for (float v : rig.run (64, true))
        EXPECT_EQ (v, 0.0f);
}

TEST (Envelope, ZeroAttackAndHoldReachFullLevelAtOnce)
{
    EnvelopeRig rig;
    rig.setSettings (0.0f, 0.0f, 0.05f, 0.5f, 0.0f);
    rig.envelope.reset (AdsrEnvelope::attack);

    // Attack ends in the first step; the hold, whose counter starts at 0, hands
    // over to the decay when the counter has passed its length of 0.
    const auto out = rig.run (32, true);
    EXPECT_FLOAT_EQ (out[0], 1.0f) << "level 1 after the first step";
    EXPECT_FLOAT_EQ (out[1], 1.0f);
    EXPECT_FLOAT_EQ (out[2], 1.0f);
    EXPECT_LT (out[3], 1.0f) << "the decay is under way";
    EXPECT_GT (out[3], 0.99f);
    EXPECT_LT (out[31], out[3]);
}

TEST (Envelope, StageTimesFollowTheSettings)
{
    // Attack reaches 1 after about 15.7 × A seconds; decay falls towards the
    // sustain with a time constant of 16 × (D + 0.0002) s; a release from 1 ends
    // after about 7.2 × R seconds.
    struct Case
    {
        float attack, decay, release;
    };

    for (const auto& c : { Case { 0.0625f, 0.01f, 0.0625f }, Case { 0.01f, 0.05f, 0.2f } })
    {
        EnvelopeRig rig;
        rig.setSettings (c.attack, 0.0f, c.decay, 0.5f, c.release);
        rig.envelope.reset (AdsrEnvelope::attack);

        const int attackSamples = rig.samplesUntilAtLeast (1.0f, true, 10 * (int) rate);
        EXPECT_NEAR (attackSamples / rate, 15.7 * c.attack, 15.7 * c.attack * 0.03 + 0.001) << c.attack;

        // From 1 towards 0.5: after one time constant the level is 0.5 + 0.5 / e.
        const float target = 0.5f + 0.5f * (float) std::exp (-1.0);
        int decaySamples = 0;
        while (rig.envelope.process (true) > target && decaySamples < 10 * (int) rate)
            ++decaySamples;
        EXPECT_NEAR (decaySamples / rate, 16.0 * (c.decay + 0.0002), 16.0 * c.decay * 0.05 + 0.001) << c.decay;

        // Release from full level: sustain 1 first, then let go.
        rig.setSettings (c.attack, 0.0f, c.decay, 1.0f, c.release);
        rig.run (64, true);
        ASSERT_FLOAT_EQ (rig.envelope.getLevel(), 1.0f);
        int releaseSamples = 0;
        while (! rig.envelope.isIdle() && releaseSamples < 20 * (int) rate)
        {
            rig.envelope.process (false);
            ++releaseSamples;
        }
        EXPECT_NEAR (releaseSamples / rate, 7.2 * c.release, 7.2 * c.release * 0.1) << c.release;
        EXPECT_EQ (rig.envelope.getLevel(), 0.0f) << "the release ends at exactly 0";
    }
}

TEST (Envelope, ReleaseAlwaysEndsIdleEvenWithoutReleaseTime)
{
    EnvelopeRig rig;
    rig.envelope.reset (AdsrEnvelope::attack);
    rig.run (100, true);

    const auto out = rig.run (256, false);
    EXPECT_TRUE (rig.envelope.isIdle());
    EXPECT_EQ (out.back(), 0.0f);
    for (float v : out)
        EXPECT_GE (v, 0.0f);
}

TEST (Envelope, GateChangesActAtTheNextBlockOfSixteen)
{
    EnvelopeRig rig;
    rig.setSettings (0.0f, 0.0f, 0.0f, 1.0f, 0.01f);
    rig.envelope.reset (AdsrEnvelope::attack);
    rig.run (20, true); // 4 samples into the second block

    const auto out = rig.run (16, false);
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ (out[(size_t) i], 1.0f) << "still the gated block at " << i;
    EXPECT_LT (out[12], 1.0f) << "the release begins with the next block";
}

TEST (Envelope, RaisedSustainIsTakenAtOnce)
{
    EnvelopeRig rig;
    rig.setSettings (0.0f, 0.0f, 0.0005f, 0.2f, 0.0f);
    rig.envelope.reset (AdsrEnvelope::attack);
    rig.run (44100, true);
    EXPECT_NEAR (rig.envelope.getLevel(), 0.2f, 0.001f);

    rig.setSettings (0.0f, 0.0f, 0.0005f, 0.8f, 0.0f);
    rig.run (32, true);
    EXPECT_FLOAT_EQ (rig.envelope.getLevel(), 0.8f);
}

TEST (Envelope, AtRestInTheDecayEveryBlockHoldsTheLevelUntilSomethingMoves)
{
    EnvelopeRig rig;
    rig.setSettings (0.0f, 0.0f, 0.0002f, 0.6f, 0.0f);
    rig.envelope.reset (AdsrEnvelope::attack);
    rig.run (44096, true); // whole blocks

    // A slow decay comes to rest where the rounding stops it, just above the
    // sustain: block after block the same level.
    const float rest = rig.envelope.getLevel();
    EXPECT_NEAR (rest, 0.6f, 1e-4f);
    for (float v : rig.run (64, true))
        ASSERT_EQ (v, rest);

    // A lower sustain is reached through the decay, not at once.
    rig.setSettings (0.0f, 0.0f, 0.0002f, 0.35f, 0.0f);
    const auto falling = rig.run (4000, true);
    EXPECT_LT (falling[0], rest);
    EXPECT_GT (falling[0], 0.59f) << "a decay, not a jump";
    for (size_t i = 1; i < falling.size(); ++i)
        ASSERT_LE (falling[i], falling[i - 1]) << i;
    EXPECT_NEAR (falling.back(), 0.35f, 1e-4f);

    // A higher one is taken at the next block, exactly.
    rig.setSettings (0.0f, 0.0f, 0.0002f, 0.5f, 0.0f);
    for (float v : rig.run (48, true))
        ASSERT_EQ (v, 0.5f);

    // Crushed at rest: one smoothed step per sample, from the crush's own
    // value towards the level, not the held block.
    rig.setCrush (true);
    const auto crushed = rig.run (2000, true);
    EXPECT_NE (crushed[1], crushed[0]);
    EXPECT_NEAR (crushed.back(), 0.5f, 1e-3f);

    // Back from the crush a new block starts at once; a closed gate releases
    // at the block after it, even from rest.
    rig.setCrush (false);
    for (float v : rig.run (8, true))
        ASSERT_EQ (v, 0.5f);
    const auto released = rig.run (24, false);
    EXPECT_EQ (released[7], 0.5f);
    EXPECT_LT (released[8], 0.5f);
}

TEST (Envelope, AGateThatRisesDuringReleaseDoesNotRestart)
{
    EnvelopeRig rig;
    rig.setSettings (0.0f, 0.0f, 0.0f, 1.0f, 0.1f);
    rig.envelope.reset (AdsrEnvelope::attack);
    rig.run (64, true);
    rig.run (4410, false);
    const float released = rig.envelope.getLevel();
    ASSERT_LT (released, 1.0f);

    rig.run (64, true);
    EXPECT_LE (rig.envelope.getLevel(), released);
    EXPECT_EQ (rig.envelope.getState(), AdsrEnvelope::release);
}

TEST (Envelope, HoldKeepsFullLevelForItsTime)
{
    EnvelopeRig rig;
    const float hold = 0.0005f; // 20 × hold seconds = 441 samples
    rig.setSettings (0.0f, hold, 0.001f, 0.0f, 0.0f);
    rig.envelope.reset (AdsrEnvelope::attack);

    const auto out = rig.run (1000, true);
    int held = 0;
    while (held < 1000 && out[(size_t) held] == 1.0f)
        ++held;
    EXPECT_NEAR (held, 441, 17);
}

TEST (Envelope, VoiceTrimsScaleTheTimes)
{
    EnvelopeRig rig;
    rig.tuning.attack = 1.0f; // factor 1.5
    rig.tuning.update();
    rig.setSettings (0.01f, 0.0f, 0.0f, 1.0f, 0.0f);
    rig.envelope.reset (AdsrEnvelope::attack);

    const int samples = rig.samplesUntilAtLeast (1.0f, true, 44100);
    EXPECT_NEAR (samples / rate, 15.7 * 0.015, 0.01);
}

TEST (Envelope, CrushSamplesAtFiftyHertzAndSmoothsTheSteps)
{
    EnvelopeRig rig;
    rig.setCrush (true);
    rig.setSettings (0.02f, 0.0f, 0.0f, 1.0f, 0.0f); // attack about 0.31 s
    rig.envelope.reset (AdsrEnvelope::attack);

    const auto out = rig.run (8820, true);

    // The held value changes every 882 samples (50 Hz); in between the output
    // settles on it within a few milliseconds, so it forms plateaus.
    EXPECT_NEAR (out[850], out[870], 1e-3f) << "a plateau before the next step";
    EXPECT_GT (out[882 * 2 + 600] - out[882 * 2 - 10], 0.02f) << "a step up after the 50 Hz tick";

    float largestJump = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
        largestJump = std::max (largestJump, std::abs (out[i] - out[i - 1]));
    EXPECT_LT (largestJump, 0.01f) << "the steps are smoothed";
}

TEST (Envelope, CrushWithZeroAttackStartsAtFullLevel)
{
    EnvelopeRig rig;
    rig.setCrush (true);
    rig.envelope.reset (AdsrEnvelope::attack);
    EXPECT_FLOAT_EQ (rig.envelope.process (true), 1.0f);
}

TEST (Envelope, SettingsOutsideTheRangeStayFinite)
{
    EnvelopeRig rig;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    rig.setSettings (nan, inf, -5.0f, nan, 1e30f);
    rig.envelope.reset (AdsrEnvelope::attack);
    for (float v : rig.run (4096, true))
        ASSERT_TRUE (std::isfinite (v));
    for (float v : rig.run (4096, false))
        ASSERT_TRUE (std::isfinite (v));

    rig.setSettings (0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    rig.envelope.reset (AdsrEnvelope::attack);
    rig.run (32, true);
    EXPECT_FLOAT_EQ (rig.envelope.getLevel(), 1.0f) << "back to normal once the settings are";
}

TEST (Envelope, AttackKnobShapesTheRenderedNote)
{
    // Through the whole engine: "adsrampattack" at 0.5 is 0.0625 after x^4,
    // so the note takes about 0.98 s to reach full level.
    EngineRig rig;
    rig.set (id::adsrampattack, 0.5f);
    rig.noteOn (60);

    const auto peaks = rig.blockPeaks (30, 2205); // 50 ms blocks
    const float full = peaks.back();
    int reached = 0;
    while (reached < (int) peaks.size() && peaks[(size_t) reached] < 0.97f * full)
        ++reached;
    EXPECT_NEAR (reached * 0.05, 0.98, 0.1);
    EXPECT_LT (peaks[2], 0.3f * full);
}

TEST (Envelope, ReleaseKnobShapesTheRenderedTail)
{
    EngineRig rig;
    rig.set (id::adsramprelease, 0.5f); // 0.0625: about 0.45 s from full level
    rig.noteOn (60);
    rig.render (4410);
    rig.noteOff (60);

    const auto peaks = rig.blockPeaks (20, 2205);
    EXPECT_GT (peaks[4], 0.1f) << "still sounding after 0.2 s";
    int silentFrom = 0;
    while (silentFrom < (int) peaks.size() && peaks[(size_t) silentFrom] > 1e-3f)
        ++silentFrom;
    EXPECT_NEAR (silentFrom * 0.05, 0.45, 0.1);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 0);
}
