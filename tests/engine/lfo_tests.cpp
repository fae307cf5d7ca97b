#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "engine/Lfo.h"
#include "EngineTestHelpers.h"
#include "params/EngineIndex.h"
#include "processor/ParameterIds.h"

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

TEST (Lfo, TablesHaveTheirShapes)
{
    const float* tri = Lfo::triangleTable();
    EXPECT_FLOAT_EQ (tri[0], 0.0f);
    EXPECT_FLOAT_EQ (tri[64], 1.0f);
    EXPECT_FLOAT_EQ (tri[127], 1.0f / 64.0f);
    EXPECT_FLOAT_EQ (tri[128], 0.0f);
    EXPECT_FLOAT_EQ (tri[192], -1.0f);
    EXPECT_FLOAT_EQ (tri[255], -1.0f / 64.0f);
    EXPECT_FLOAT_EQ (tri[256], 0.0f);

    const float* sw = Lfo::sawTable();
    EXPECT_FLOAT_EQ (sw[0], -1.0f);
    EXPECT_FLOAT_EQ (sw[255], 1.0f);
    EXPECT_FLOAT_EQ (sw[256], -1.0f);

    const float* rect = Lfo::rectangleTable();
    EXPECT_FLOAT_EQ (rect[127], 1.0f);
    EXPECT_FLOAT_EQ (rect[128], -1.0f);
    EXPECT_FLOAT_EQ (rect[256], 1.0f);

    const float* sn = Lfo::sineTable();
    EXPECT_NEAR (sn[64], 1.0f, 1e-6f);
    EXPECT_NEAR (sn[192], -1.0f, 1e-6f);
}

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
