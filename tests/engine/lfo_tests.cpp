#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "EngineTestHelpers.h"
#include "engine/Lfo.h"
#include "params/EngineIndex.h"
#include "params/ParameterIds.h"

using namespace enginetest;
namespace id = ParameterIds;

namespace
{
enum Waveform
{
    triangle = 0,
    saw = 1,
    rectangle = 2,
    sampleAndHold = 3,
    noise = 4,
    sine = 5
};

std::vector<float> tick (Lfo& lfo, int n)
{
    std::vector<float> out;
    for (int i = 0; i < n; ++i)
        out.push_back (lfo.tick());
    return out;
}

/** Number of falls of more than 1 between consecutive values: the saw's wraps. */
int countWraps (const std::vector<float>& values)
{
    int wraps = 0;
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i - 1] - values[i] > 1.0f)
            ++wraps;
    return wraps;
}
} // namespace

TEST (Lfo, RateGivesCyclesPerSecond)
{
    for (float hertz : { 0.5f, 5.0f, 40.0f })
    {
        Lfo lfo ((float) rate, 1u);
        lfo.setWaveform (saw);
        lfo.setRate (hertz);
        const int wraps = countWraps (tick (lfo, 4 * (int) rate));
        EXPECT_NEAR (wraps, 4.0 * hertz, 1.0) << hertz;
    }
}

TEST (Lfo, WaveformsSpanPlusMinusOne)
{
    for (int waveform : { triangle, saw, rectangle, sine })
    {
        Lfo lfo ((float) rate, 7u);
        lfo.setWaveform (waveform);
        lfo.setRate (3.0f);
        const auto out = tick (lfo, (int) rate);
        const auto [low, high] = std::minmax_element (out.begin(), out.end());
        EXPECT_NEAR (*low, -1.0f, 0.02f) << waveform;
        EXPECT_NEAR (*high, 1.0f, 0.02f) << waveform;
    }
}

TEST (Lfo, SawDropsStraightBackAtTheWrap)
{
    Lfo lfo ((float) rate, 1u);
    lfo.setWaveform (saw);
    lfo.setRate ((float) rate / 255.0f * 0.7f); // 0.7 table steps per sample
    const auto out = tick (lfo, 2000);

    for (size_t i = 1; i < out.size(); ++i)
    {
        const float change = out[i] - out[i - 1];
        // Either the ramp rises or the wave falls from near +1 to near -1.
        EXPECT_TRUE (change > 0.0f || change < -1.9f) << i << ": " << out[i - 1] << " -> " << out[i];
    }
}

TEST (Lfo, RateZeroFreezesAndNegativeRatesStop)
{
    for (float hertz : { 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        Lfo lfo ((float) rate, 1u);
        lfo.setWaveform (triangle);
        lfo.setPhase (40.0f);
        lfo.setRate (hertz);
        EXPECT_EQ (lfo.getPhaseIncrement(), 0.0f);
        const auto out = tick (lfo, 100);
        EXPECT_EQ (out.front(), out.back());
        EXPECT_FLOAT_EQ (lfo.getPhase(), 40.0f);
    }
}

TEST (Lfo, SampleAndHoldChangesOncePerCycleInsideTheOpenRange)
{
    Lfo lfo ((float) rate, 12345u);
    lfo.setWaveform (sampleAndHold);
    lfo.setRate (10.0f);
    const auto out = tick (lfo, (int) rate);

    int changes = 0;
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i] != out[i - 1])
            ++changes;
    EXPECT_NEAR (changes, 10, 1);

    for (float v : out)
    {
        ASSERT_GT (v, -1.0f);
        ASSERT_LT (v, 1.0f);
    }
}

TEST (Lfo, NoiseDrawsEveryTickWithinTheOpenRange)
{
    Lfo lfo ((float) rate, 99u);
    lfo.setWaveform (noise);
    const auto out = tick (lfo, 100000);

    std::set<float> distinct (out.begin(), out.end());
    EXPECT_GT (distinct.size(), 99000u);

    double mean = 0.0;
    for (float v : out)
    {
        ASSERT_GT (v, -1.0f);
        ASSERT_LT (v, 1.0f);
        mean += v;
    }
    EXPECT_NEAR (mean / (double) out.size(), 0.0, 0.01);
}

TEST (Lfo, UnknownWaveformKeepsTheLastValue)
{
    Lfo lfo ((float) rate, 1u);
    lfo.setWaveform (triangle);
    lfo.setPhase (64.0f);
    const float last = lfo.tick();
    lfo.setWaveform (9);
    for (float v : tick (lfo, 50))
        EXPECT_EQ (v, last);
}

TEST (Lfo, AnyStartPhaseIsWrappedIntoTheCycle)
{
    struct Case
    {
        float steps;
        float expected;
    };

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& c : { Case { 100.0f, 100.0f }, Case { -10.0f, 245.0f }, Case { -255.0f, 0.0f },
                           Case { -300.0f, 210.0f }, Case { 510.0f, 0.0f }, Case { 600.0f, 90.0f },
                           Case { nan, 0.0f }, Case { -inf, 0.0f }, Case { inf, 0.0f } })
    {
        Lfo lfo ((float) rate, 1u);
        lfo.setPhase (c.steps);
        EXPECT_NEAR (lfo.getPhase(), c.expected, 1e-3f) << c.steps;
    }

    // Values just below 0 never land on 255 itself.
    for (float tiny : { -1e-6f, -1e-9f, -1e-30f })
    {
        Lfo lfo ((float) rate, 1u);
        lfo.setPhase (tiny);
        EXPECT_GE (lfo.getPhase(), 0.0f);
        EXPECT_LT (lfo.getPhase(), 255.0f);
    }

    // Huge values still land inside.
    Lfo lfo ((float) rate, 1u);
    lfo.setPhase (-1e30f);
    EXPECT_GE (lfo.getPhase(), 0.0f);
    EXPECT_LT (lfo.getPhase(), 255.0f);
    for (int waveform = 0; waveform < Lfo::numWaveforms; ++waveform)
    {
        lfo.setWaveform (waveform);
        EXPECT_TRUE (std::isfinite (lfo.tick()));
    }
}

TEST (Lfo, HugeRatesKeepThePhaseInsideTheTable)
{
    Lfo lfo ((float) rate, 1u);
    lfo.setWaveform (sine);
    lfo.setRate (1e30f);
    for (float v : tick (lfo, 1000))
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_LE (lfo.getPhase(), 2.0f * Lfo::stepsPerCycle);
}

//==============================================================================
TEST (VoiceLfo, TriggeredPhaseDrivenNegativeByTheMatrixIsWrapped)
{
    EngineRig rig;
    rig.set (id::lfotrigger1, 1.0f);

    // Source "1" into "lfophase1" with amount (2 × 0.25 - 1)³ = -0.125: the
    // phase becomes -0.125 × 255 = -31.875 table steps, wrapped to 223.125.
    rig.helper().setMatrixTarget (0, EngineIndex::lfoPhase1);
    rig.helper().setMatrixSource (0, 16);
    rig.set (id::mod_amount_index_start, 0.25f);

    // The note's trigger reads the phase through its own voice's matrix, also
    // on a voice that has not sounded before.
    rig.noteOn (60);
    rig.render (16);
    rig.noteOn (64);
    const auto& lfo = rig.voices().getVoice (1).getLfo (0);
    const float increment = lfo.getPhaseIncrement();
    EXPECT_NEAR (lfo.getPhase(), 223.125f + increment, 1e-3f);

    for (int i = 0; i < 100; ++i)
    {
        rig.render (8);
        ASSERT_GE (lfo.getPhase(), 0.0f);
        ASSERT_TRUE (std::isfinite (rig.render (1).front()));
    }
}

TEST (VoiceLfo, TriggeredSampleAndHoldStartsInsideTheOpenRange)
{
    EngineRig rig;
    rig.set (id::lfotrigger1, 1.0f);
    rig.setPlain (id::lfowaveform1, 3.0f);
    rig.set (id::lforate1, 0.0f);

    std::set<float> held;
    for (int i = 0; i < 200; ++i)
    {
        rig.noteOn (60 + i % 12);
        const float value = rig.voices().getVoice (0).getLfo (0).getHeldValue();
        ASSERT_GT (value, -1.0f);
        ASSERT_LT (value, 1.0f);
        held.insert (value);
        rig.noteOff (60 + i % 12);
        rig.voices().requestResetAllVoices();
        rig.render (2);
    }
    EXPECT_GT (held.size(), 190u) << "each trigger draws a new value";
}

TEST (VoiceLfo, LfoToVolumeMakesATremoloAtItsRate)
{
    EngineRig rig;
    // LFO 1 (source 3), a 4 Hz sine, into "volume" at full amount (×1).
    rig.setPlain (id::lfowaveform1, 5.0f);
    rig.set (id::lforate1, std::cbrt (4.0f / 200.0f)); // 200x³ Hz
    rig.helper().setMatrixTarget (0, EngineIndex::volume);
    rig.helper().setMatrixSource (0, 3);
    rig.set (id::mod_amount_index_start, 0.75f); // (0.5)³ = 0.125
    rig.noteOn (60);
    rig.render (4410);

    // Block peaks over 2 s rise and fall four times a second around volume 1.
    const auto peaks = rig.blockPeaks (200, 441);
    const auto [low, high] = std::minmax_element (peaks.begin(), peaks.end());
    EXPECT_NEAR (*high / *low, 1.125 / 0.875, 0.05);

    const float middle = 0.5f * (*high + *low);
    int rises = 0;
    for (size_t i = 1; i < peaks.size(); ++i)
        if (peaks[i - 1] < middle && peaks[i] >= middle)
            ++rises;
    EXPECT_NEAR (rises, 8, 1);
}

namespace
{
const juce::String& amountOfSlot0() { return id::mod_amount_index_start; }

/** LFO 1 into "mastertune" (12 semitones per unit of amount) through slot 0. */
void routeLfo1ToPitch (EngineRig& rig, float amount)
{
    rig.helper().setMatrixTarget (0, EngineIndex::masterTune);
    rig.helper().setMatrixSource (0, 3);
    rig.set (amountOfSlot0(), 0.5f * (std::cbrt (amount) + 1.0f));
}

// The waveforms over the 255 table steps of a cycle, as continuous shapes.
double triangleShape (double p) { return p <= 64.0 ? p / 64.0 : p <= 192.0 ? (128.0 - p) / 64.0 : (p - 256.0) / 64.0; }
double sawShape (double p) { return -1.0 + p / 127.5; }
double rectangleShape (double p) { return p <= 127.0 ? 1.0 : p >= 128.0 ? -1.0 : 1.0 - 2.0 * (p - 127.0); }
double sineShape (double p) { return std::sin (2.0 * juce::MathConstants<double>::pi * p / 256.0); }
} // namespace

TEST (VoiceLfo, WaveformsAndDepthReachThePitch)
{
    // LFO 1 at 1 Hz, triggered at phase 0, into "mastertune" at amount 1/24: a
    // vibrato of ±50 cents around C4 (+50 more when unipolar) in the shape of
    // the waveform, played on the built-in sine. Every period of the note is one
    // point of the pitch track, compared with the waveform at the LFO's phase at
    // that time. The first 50 ms (the DC blockers settle) are left out, and a
    // point or two may straddle the zone's loop point, which is not a whole
    // number of periods.
    struct Case
    {
        int waveform;
        bool unipolar;
        double (*shape) (double);
    };

    for (const auto& c : { Case { triangle, false, triangleShape }, Case { saw, false, sawShape },
                           Case { rectangle, false, rectangleShape }, Case { sine, false, sineShape },
                           Case { sine, true, sineShape }, Case { triangle, true, triangleShape } })
    {
        EngineRig rig;
        rig.useBuiltInWaveform ("Sine");
        rig.setPlain (id::lfowaveform1, (float) c.waveform);
        rig.set (id::lforate1, std::cbrt (1.0f / 200.0f)); // 200x³ Hz
        rig.set (id::lfotrigger1, 1.0f);
        rig.set (id::lfounipolar1, c.unipolar ? 1.0f : 0.0f);
        routeLfo1ToPitch (rig, 1.0f / 24.0f);

        rig.noteOn (60);
        const auto sound = rig.render (46000); // a cycle and a bit
        const double increment = rig.voices().getVoice (0).getLfo (0).getPhaseIncrement();
        ASSERT_NEAR (increment, 255.0 / rate, 1e-6);

        double worst = 0.0, low = 1000.0, high = -1000.0;
        int compared = 0, outside = 0;
        for (const auto& point : pitchTrack (sound))
        {
            // The note start ticked the LFO once before the first sample.
            const double steps = std::fmod (increment * (point.time + 1.0), 255.0);
            const bool nearAJump = steps < 2.0 || steps > 253.0 || (c.waveform == rectangle && steps > 125.0 && steps < 130.0);
            if (point.time < 0.05 * rate || nearAJump)
                continue;

            const double error = std::abs (point.note - (60.0 + 0.5 * (c.shape (steps) + (c.unipolar ? 1.0 : 0.0))));
            worst = std::max (worst, error);
            ++compared;
            if (error > 0.01)
            {
                ++outside;
                continue;
            }
            low = std::min (low, point.note);
            high = std::max (high, point.note);
        }

        const auto name = juce::String (c.waveform) + (c.unipolar ? " unipolar" : "");
        EXPECT_GT (compared, 200) << name;
        EXPECT_LE (outside, 2) << "points more than 1 cent off the shape of waveform " << name;
        EXPECT_LT (worst, 0.1) << name;
        EXPECT_NEAR (100.0 * (high - low) / 2.0, 50.0, 1.0) << "vibrato depth in cents, waveform " << name;
        EXPECT_NEAR ((high + low) / 2.0, c.unipolar ? 60.5 : 60.0, 0.01) << name;
    }
}

TEST (VoiceLfo, TempoSyncedRatesFollowTheHostTempo)
{
    // A synced rate is tempo / 15 × the division's factor: at 120 BPM "1/4" is
    // 2 Hz. The rig starts at 120 BPM; the host tempo then changes as the
    // processor passes it on. A saw LFO into the pitch drops once a cycle.
    struct Case
    {
        float bpm;
        int division; // "1/4" is step 23 of 31, "1/8" step 26, "1/8T" step 28
        double hertz;
    };

    for (const auto& c : { Case { 120.0f, 23, 2.0 }, Case { 90.0f, 26, 3.0 }, Case { 140.0f, 28, 7.0 } })
    {
        EngineRig rig;
        rig.useBuiltInWaveform ("Sine");
        rig.setPlain (id::lfowaveform1, (float) saw);
        rig.set (id::lfosync1, 1.0f);
        rig.set (id::lforate1, (float) c.division / 31.0f);
        rig.set (id::lfotrigger1, 1.0f);
        routeLfo1ToPitch (rig, 1.0f / 12.0f);

        rig.helper().tempo = c.bpm;
        rig.helper().refreshTempoSyncedValues();

        rig.noteOn (84);
        const auto track = pitchTrack (rig.render ((int) (1.6 * rate)));

        std::vector<double> drops;
        for (size_t i = 1; i < track.size(); ++i)
            if (track[i - 1].note - track[i].note > 1.0)
                drops.push_back (0.5 * (track[i - 1].time + track[i].time));

        ASSERT_GE (drops.size(), 3u) << c.bpm;
        const double measured = (double) (drops.size() - 1) * rate / (drops.back() - drops.front());
        EXPECT_NEAR (measured, c.hertz, c.hertz * 0.01) << c.bpm << " BPM, division " << c.division;
    }
}
