/*
 * Checks how parameter changes become the numbers the engine reads, with no audio being processed.
 * A change enters either through the framework, where set() notifies the host side and
 * ParameterFeed passes the change on, or directly through parameterChanged(), which takes the
 * value in the parameter's own units. ParamHelper converts it and stores the result in tables
 * indexed by parameter, or in separate fields for LFO rates, waveforms, matrix slots, filter flags
 * and saturation gain. The fixture builds a fresh mirror and feeds it the defaults, so many
 * expected numbers rest on that starting state. Tempo and sample rate are written straight into
 * the mirror, and values derived from them follow when they are next recomputed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/KivCore.h"
#include "processor/ParameterFeed.h"
#include "processor/Params.h"

namespace
{
namespace id = ParameterIds;

/** A parameter model on a processor of its own with a mirror that hears every
    parameter, wired as the processor wires them but without the engine. */
class ParameterMirrorTest : public ::testing::Test
{
protected:
    // Passes getDefaultValue(), which the framework expresses as 0 to 1, to a call that otherwise
    // takes own units. A test that needs a parameter with another range in real units has to set
    // it first.
    ParameterMirrorTest()
    {
        for (int k = 0; k < Params::numParameters; ++k)
            helper.parameterChanged (k, params.getParameterByIndex (k)->getDefaultValue());
    }

    /** Sets a parameter through the framework, in the parameter's own units. */
    void set (const juce::String& identifier, float newValue)
    {
        auto* parameter = params.getParameter (identifier);
        // ASSERT returns from this helper only, so the calling test carries on after a wrong
        // identifier. It also requires the helper to return void.
        ASSERT_NE (parameter, nullptr) << identifier;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (newValue));
    }

    int indexOf (const juce::String& identifier) const { return params.getIndex (identifier); }
    juce::String lastTouchedId() const { return params.getIdentifier (helper.getLastTouchedIndex()); }
    // Indexes the table without a bounds check, so the identifier must name an existing parameter.
    float value (const juce::String& identifier) const { return helper.values[(size_t) indexOf (identifier)]; }

    /** Every word the mirror publishes, to compare before and after a change. */
    std::vector<float> snapshot() const
    {
        // The words go in a fixed order, so two snapshots can be compared element by element.
        // Flags and integers become floats to fit the one vector; the small values used here
        // convert exactly.
        std::vector<float> words;
        for (const auto* table : { &helper.values, &helper.smoothedValues, &helper.modulationOffsets, &helper.modulatedValues })
            for (const auto& v : *table)
                words.push_back (v);
        for (size_t s = 0; s < (size_t) ParamHelper::numMatrixSlots; ++s)
        {
            words.push_back (helper.matrixTargets[s]);
            words.push_back (helper.matrixSources[s]);
            words.push_back (helper.matrixAmounts[s]);
            words.push_back (helper.matrixEffectiveAmounts[s]);
            // The display amounts live in Params, not in the mirror, but a change of a matrix
            // amount writes both, so a comparison has to cover them too.
            words.push_back (params.matrixDisplayAmounts[s]);
        }
        for (const auto& v : helper.modulationSourceValues)
            words.push_back (v);
        for (size_t n = 0; n < 3; ++n)
        {
            words.push_back (helper.lfoRates[n]);
            words.push_back ((float) helper.lfoWaveforms[n]);
        }
        words.push_back (helper.filterLayerAny ? 1.0f : 0.0f);
        words.push_back (helper.filterLayerNotAll ? 1.0f : 0.0f);
        words.push_back (helper.saturationGain);
        words.push_back ((float) helper.getLastTouchedIndex());
        return words;
    }

    // The order of these members matters: params is built on owner, and feed is given params and
    // helper, so each is constructed after what it uses and destroyed before it.
    AudioProcessorDummy owner;
    Params params { owner };
    ParamHelper helper { 44100.0f };
    ParameterFeed feed { params, helper, nullptr, nullptr, nullptr };
};

// One row of the conversion table. x is in the parameter's own units, and a tolerance of 0 makes
// EXPECT_NEAR demand the exact float.
struct Conversion
{
    const char* identifier;
    float x;
    float expected;
    float tolerance;
};
} // namespace

TEST (ParameterMirrorSetup, StartsFromItsInitialTables)
{
    AudioProcessorDummy owner;
    Params params (owner);
    ParamHelper helper (48000.0f);

    // Indexes 170 to 179 are the ten matrix amounts. They start at 0.5, the middle of the knob,
    // which converts to no modulation.
    for (int k = 0; k < ParamHelper::numValues; ++k)
        EXPECT_EQ (helper.values[(size_t) k], (k >= 170 && k < 180) ? 0.5f : 0.0f) << k;

    for (size_t s = 0; s < 10; ++s)
    {
        // A target of -1 means the slot drives nothing. The stored amount of 0.5 is a starting
        // value from before any conversion; the first feed replaces it with 0.
        EXPECT_EQ (helper.matrixTargets[s], -1);
        EXPECT_EQ (helper.matrixSources[s], 0);
        EXPECT_EQ (helper.matrixAmounts[s], 0.5f);
        EXPECT_EQ (helper.matrixEffectiveAmounts[s], 0.0f);
    }

    // Modulation spans: 1 except at the LFO rates, converter rate, transposes and
    // tunes, EQ frequency and Q and the master tune.
    const std::pair<int, float> spans[] = { { 25, 200.0f },  { 29, 200.0f },  { 33, 200.0f },   { 53, 18050.0f },
                                            { 61, 24.0f },   { 82, 24.0f },   { 103, 24.0f },   { 124, 24.0f },
                                            { 71, 24.0f },   { 92, 24.0f },   { 113, 24.0f },   { 134, 24.0f },
                                            { 144, 15000.0f }, { 146, 2.0f }, { 164, 12.0f } };
    // The array holds nothing defined until fill() runs, so the default of 1 has to be written
    // before the exceptions are laid over it.
    std::array<float, ParamHelper::numValues> expectedSpans;
    expectedSpans.fill (1.0f);
    for (const auto& [index, span] : spans)
        expectedSpans[(size_t) index] = span;
    for (size_t k = 0; k < expectedSpans.size(); ++k)
        EXPECT_EQ (helper.modulationRanges[k], expectedSpans[k]) << k;

    EXPECT_EQ (helper.sampleRate, 48000.0f);
    EXPECT_EQ (helper.tempo, 120.0f);
    EXPECT_EQ (helper.saturationGain, 1.0f);
    EXPECT_TRUE (helper.allSamplesFound);
    EXPECT_TRUE (helper.matrixRefreshRequest);
    EXPECT_EQ (helper.matrixLearnSlot, -1);
    EXPECT_EQ (helper.getLastTouchedIndex(), -1);
    // The index -1 has to map to an empty identifier, because callers pass getLastTouchedIndex()
    // on without testing it first.
    EXPECT_EQ (params.getIdentifier (helper.getLastTouchedIndex()), "");

    // Six smoothers with a time constant of 500 samples at 44.1 kHz.
    for (const auto& smoother : helper.smoothers)
    {
        EXPECT_EQ (smoother.time, 500.0f);
        // The time constant is given in samples at 44.1 kHz and scaled to the actual rate: 500 ×
        // 48000 / 44100 is about 544.2 samples, so factor is about 1 / 545.2.
        EXPECT_FLOAT_EQ (smoother.x, 500.0f * 48000.0f / 44100.0f);
        EXPECT_FLOAT_EQ (smoother.factor, 1.0f / (1.0f + smoother.x));
        EXPECT_FLOAT_EQ (smoother.inverse, 1.0f / smoother.x);
        EXPECT_EQ (smoother.value, 0.0f);
    }

    ParamSmoother smoother;
    // A leftover value shows that prepare() also restarts the smoother from 0. At 44.1 kHz the
    // scale is 1, so x is exactly 500 and the results can be compared without a tolerance.
    smoother.value = 0.7f;
    smoother.prepare (44100.0);
    EXPECT_EQ (smoother.x, 500.0f);
    EXPECT_EQ (smoother.factor, 1.0f / 501.0f);
    EXPECT_EQ (smoother.inverse, 1.0f / 500.0f);
    EXPECT_EQ (smoother.value, 0.0f);
}

TEST_F (ParameterMirrorTest, TheFirstFeedUsesNormalisedDefaults)
{
    // For a range of 0 to 1 that is the value itself; the voice count (0 to 11,
    // default 4) reads 4/11 until it is delivered in its own units.
    EXPECT_FLOAT_EQ (value (id::numvoices), 4.0f / 11.0f);
    // The default knob position is 0.5, which the volume rule turns into (2 × 0.5)² = 1, unity
    // gain.
    EXPECT_EQ (value (id::volume), 1.0f);
    EXPECT_EQ (value (id::sampleenableda), 1.0f);
    EXPECT_FLOAT_EQ (helper.lfoRates[0], 200.0f * 0.3f * 0.3f * 0.3f);
    // Index 156 is the delay time: the default of 0.5 gives 0.5³ = 0.125, plus the floor of 0.005.
    EXPECT_FLOAT_EQ (helper.values[156], 0.125f + 0.005f);

    set (id::numvoices, 5.0f);
    EXPECT_EQ (value (id::numvoices), 5.0f);
}

TEST_F (ParameterMirrorTest, ConvertsEachValueForTheEngine)
{
    // Some rows traced: sampletuneb at 0.48 gives round (48 × 0.48) - 24 = 23 - 24 = -1, while
    // 0.49 rounds 23.52 up to 24 and gives 0. samplebits at 0.5 gives 2 to the power of (4 + 12 ×
    // 0.5), minus 1 = 1023. filterenvelope at 0.75 gives (2 × 0.75 - 1)³ = 0.125, an odd power
    // that keeps the sign below the centre. The ADSR times use the fourth power, 0.5⁴ = 0.0625.
    const Conversion conversions[] = {
        { "volume", 0.5f, 1.0f, 0.0f },
        { "volume", 1.0f, 4.0f, 0.0f },
        { "portamentomode", 1.49f, 1.0f, 0.0f },
        { "portamentomode", 1.5f, 2.0f, 0.0f },
        { "filtermode", 11.6f, 12.0f, 0.0f },
        { "filterkeyboardvalue", 0.0f, -1.0f, 0.0f },
        { "filterenvelope", 0.75f, 0.125f, 0.0f },
        { "filterenvelope", 0.0f, -1.0f, 0.0f },
        { "samplejitter", 0.5f, 0.25f, 0.0f },
        { "adsrampattack", 0.5f, 0.0625f, 0.0f },
        { "adsrvcfrelease", 0.5f, 0.0625f, 0.0f },
        { "adsrmodhold", 0.5f, 0.0625f, 0.0f },
        { "adsrampsustain", 0.5f, 0.5f, 0.0f },
        { "samplebits", 0.0f, 15.0f, 0.0f },
        { "samplebits", 0.5f, 1023.0f, 0.0f },
        { "samplebits", 1.0f, 65535.0f, 0.0f },
        { "samplesamplerate", 1.0f, 44100.0f, 0.0f },
        { "samplesamplerate", 0.0f, 8000.0f, 0.0f },
        { "samplehiss", 0.0f, 0.5f, 0.0f },
        { "samplesaturation", 1.0f, 2.05f, 1.0e-6f },
        { "layertransposea", 0.5f, 0.0f, 0.0f },
        { "layertransposea", 0.0f, -24.0f, 0.0f },
        { "layertransposed", 1.0f, 24.0f, 0.0f },
        { "samplevolumeb", 0.5f, 1.0f, 0.0f },
        { "samplepanc", 0.25f, 0.25f, 0.0f },
        { "sampletunea", 0.5f, 0.0f, 0.0f },
        { "sampletunea", 0.49f, 0.0f, 0.0f },
        { "sampletuneb", 0.48f, -1.0f, 0.0f },
        { "samplefinetunec", 1.0f, 1.0f, 0.0f },
        { "samplestarta", 0.7f, 0.0f, 0.0f },
        { "sampleendb", 0.7f, 0.0f, 0.0f },
        { "sampleloopstartc", 0.7f, 0.0f, 0.0f },
        { "sampleloopendd", 0.7f, 0.0f, 0.0f },
        { "sampledelaya", 0.5f, 0.25f, 0.0f },
        { "resonancea", 0.0f, 0.0f, 1.0e-4f },
        { "resonanceb", 1.0f, 1.0f, 1.0e-4f },
        { "resonanced", 0.5f, 0.888786f, 1.0e-4f }, // log2 (250.5) / log2 (500)
        { "effecteq1freq", 0.0f, 40.0f, 0.0f },
        { "effecteq1freq", 1.0f, 15000.0f, 0.0f },
        { "effecteq1amount", 0.3f, 0.3f, 0.0f },
        { "effecteq1q", 0.0f, 2.0f, 0.0f },
        { "effecteq1q", 1.0f, 0.1f, 0.0f },
        { "effectreverbamount", 0.5f, 0.25f, 0.0f },
        { "effectreverbdelay", 0.5f, 0.25f, 0.0f },
        { "effectreverbsize", 0.0f, 0.0f, 1.0e-6f },
        { "effectreverbsize", 1.0f, 1.0f, 1.0e-6f },
        { "effectreverbsize", 0.5f, 0.817256f, 1.0e-5f }, // (20 - sqrt 20) / 19
        { "effectreverblow", 0.0f, 0.1f, 0.0f },
        { "effectreverblow", 1.0f, 1.0f, 0.0f },
        { "effectreverbhigh", 0.5f, 0.25f, 0.0f },
        { "effectdelaydepth", 1.0f, 0.0045f, 1.0e-8f }, // 0.45 × 441 / 44100
        { "effectdelayrate", 0.0f, 0.01f, 0.0f },
        { "effectdelayrate", 1.0f, 25.0f, 0.0f },
        { "effectdelaylow", 0.5f, 0.25f, 0.0f },
        { "effectdelayhigh", 0.5f, 0.25f, 0.0f },
        { "mastertune", 0.0f, -1.0f, 0.0f },
        { "sampleasymemuii", 0.0f, 0.1f, 0.0f },
        { "effecteqhp", 0.5f, 0.0625f, 0.0f },
        // Everything else is the value itself.
        { "filtercutoff", 0.3f, 0.3f, 0.0f },
        { "numvoices", 7.0f, 7.0f, 0.0f },
        { "lowPassb", 0.6f, 0.6f, 0.0f },
        { "oneshot", 1.0f, 1.0f, 0.0f },
        { "filtermodec", 3.0f, 3.0f, 0.0f },
        { "samplestretchfollowa", 2.0f, 2.0f, 0.0f },
        { "effectdelaysync", 0.2f, 0.2f, 0.0f },
        { "graindensityd", 0.4f, 0.4f, 0.0f },
        { "RR2", 0.9f, 0.9f, 0.0f },
        { "mtsenabled", 1.0f, 1.0f, 0.0f },
    };

    for (const auto& c : conversions)
    {
        SCOPED_TRACE (juce::String (c.identifier) + " at " + juce::String (c.x));
        // Calling the mirror directly keeps x exactly as written; going through set() would
        // convert it to 0 to 1 and back, which can disturb the rows that ask for exact equality.
        helper.parameterChanged (indexOf (c.identifier), c.x);
        const auto k = (size_t) indexOf (c.identifier);
        EXPECT_NEAR (helper.values[k], c.expected, c.tolerance);
        // With no modulation offset in place, a change has to reach the modulated table at once,
        // or a reader of that table would still see the previous value.
        EXPECT_EQ (helper.modulatedValues[k], helper.values[k]);
    }
}

TEST_F (ParameterMirrorTest, SomeParametersFeedOtherFieldsThanTheirValue)
{
    // A stale modulated value is reset to the untouched value (0) on every change.
    for (const auto* identifier : { &id::sampleresamplermode, &id::lfowaveform1, &id::parammodmatrix0 })
        helper.modulatedValues[(size_t) indexOf (*identifier)] = 9.0f;

    helper.parameterChanged (indexOf (id::sampleresamplermode), 4.0f);
    helper.parameterChanged (indexOf (id::lfowaveform1), 2.6f);
    helper.parameterChanged (indexOf (id::lfowaveform3), 5.0f);
    helper.parameterChanged (indexOf (id::parammodmatrix0), 0.7f);
    helper.parameterChanged (indexOf (id::parammodmatrix1), 0.2f);
    helper.parameterChanged (indexOf (id::parammodmatrix2), 1.0f);
    helper.parameterChanged (indexOf (id::parammodmatrix3), 0.0f);

    // 2.6 rounds to waveform 3. The second LFO is left alone, so its 0 shows that neither
    // neighbour's change landed in the wrong slot.
    EXPECT_EQ (helper.lfoWaveforms[0], 3);
    EXPECT_EQ (helper.lfoWaveforms[1], 0);
    EXPECT_EQ (helper.lfoWaveforms[2], 5);
    // The four parameters fill modulation sources 17 to 20. The first two arrive as they are,
    // while the last is bipolar, 2x - 1, so 0 becomes -1.
    EXPECT_EQ (helper.modulationSourceValues[17], 0.7f);
    EXPECT_EQ (helper.modulationSourceValues[18], 0.2f);
    EXPECT_EQ (helper.modulationSourceValues[19], 1.0f);
    EXPECT_EQ (helper.modulationSourceValues[20], -1.0f);

    for (const auto* identifier : { &id::sampleresamplermode, &id::lfowaveform1, &id::lfowaveform3, &id::parammodmatrix0,
                                    &id::parammodmatrix3 })
    {
        EXPECT_EQ (value (*identifier), 0.0f) << *identifier;
        EXPECT_EQ (helper.modulatedValues[(size_t) indexOf (*identifier)], 0.0f) << *identifier;
    }
}

TEST_F (ParameterMirrorTest, FilterLayerFlagsFollowEnabledAndRoutedLayers)
{
    // Defaults: only layer A is enabled, no layer goes through the filter.
    EXPECT_FALSE (helper.filterLayerAny);
    // filterLayerNotAll is false only when all four layers are both enabled and routed. A disabled
    // layer therefore keeps it true, and with A alone going through the filter both flags are true
    // together.
    EXPECT_TRUE (helper.filterLayerNotAll);

    set (id::filterlayerb, 1.0f); // layer B is not enabled
    EXPECT_FALSE (helper.filterLayerAny);

    set (id::filterlayera, 1.0f);
    EXPECT_TRUE (helper.filterLayerAny);
    EXPECT_TRUE (helper.filterLayerNotAll);

    for (const auto* identifier : { &id::sampleenabledb, &id::sampleenabledc, &id::sampleenabledd, &id::filterlayerc,
                                    &id::filterlayerd })
        set (*identifier, 1.0f);
    EXPECT_TRUE (helper.filterLayerAny);
    EXPECT_FALSE (helper.filterLayerNotAll);

    // A switch counts as on only above one half.
    set (id::sampleenabledc, 0.5f);
    // Layer C is still routed but no longer enabled at exactly 0.5, and that alone is enough to
    // raise the flag again.
    EXPECT_TRUE (helper.filterLayerNotAll);
    set (id::sampleenabledc, 0.51f);
    EXPECT_FALSE (helper.filterLayerNotAll);
    set (id::filterlayerd, 0.0f);
    EXPECT_TRUE (helper.filterLayerNotAll);
}

TEST_F (ParameterMirrorTest, SaturationGainIsTheReciprocalOfTheCurveAtTheDrive)
{
    for (float x : { 0.0f, 0.3f, 0.5f, 1.0f })
    {
        set (id::samplesaturation, x);
        // The added 0.05 keeps the drive above zero, so the curve below has a reciprocal even at x
        // = 0. There a = 0.1, the curve gives about 0.04996 and the gain is about 20.
        const float drive = 2.0f * x * x * x + 0.05f;
        EXPECT_NEAR (value (id::samplesaturation), drive, 1.0e-6f);

        const double a = 2.0 * drive;
        const double curve = a * (a * a + 3.0 * a + 6.0) / (a * a * a + 3.0 * a * a + 6.0 * a + 12.0);
        // Multiplying the gain by the curve and expecting 1 gives a relative tolerance, which
        // suits gains that range from about 20 down to near 1.
        EXPECT_NEAR (helper.saturationGain * curve, 1.0, 1.0e-5) << x;
    }
}

TEST_F (ParameterMirrorTest, LfoRatesFollowRateSyncAndTempo)
{
    set (id::lforate3, 0.5f);
    EXPECT_FLOAT_EQ (helper.lfoRates[2], 25.0f);
    EXPECT_FLOAT_EQ (helper.lfoRates[0], 200.0f * 0.3f * 0.3f * 0.3f); // the default rate

    set (id::lforate1, 0.75f);
    set (id::lfosync1, 1.0f);
    // 0.75 × 31 = 23.25 rounds to step 23, "1/4", with factor 0.25, and 120 / 15 × 0.25 = 2 Hz.
    // The value table keeps the knob position; only lfoRates holds the converted rate.
    EXPECT_FLOAT_EQ (helper.lfoRates[0], 2.0f); // "1/4" at 120 BPM
    EXPECT_EQ (value (id::lforate1), 0.75f);

    // A new tempo reaches the synced rates through the audio callback's refresh.
    helper.tempo = 90.0f;
    // Writing the tempo recomputes nothing by itself, so the old rate stands until the refresh.
    EXPECT_FLOAT_EQ (helper.lfoRates[0], 2.0f);
    // A deliberately wrong modulated value shows that the refresh also rewrites the modulated
    // entry of a synced rate.
    helper.modulatedValues[25] = 5.0f;
    helper.refreshTempoSyncedValues();
    EXPECT_FLOAT_EQ (helper.lfoRates[0], 1.5f);
    EXPECT_FLOAT_EQ (helper.lfoRates[2], 25.0f);
    EXPECT_EQ (helper.modulatedValues[25], 0.75f);

    // Switching sync off goes back to the free rate.
    set (id::lfosync1, 0.0f);
    EXPECT_FLOAT_EQ (helper.lfoRates[0], 200.0f * 0.75f * 0.75f * 0.75f);
}

TEST_F (ParameterMirrorTest, DelayTimeIsAFractionOfTwoSecondsWithATenMillisecondFloor)
{
    const int delayTime = indexOf (id::effectdelaytime);
    // The checks below use the number 156 directly, so the test stops here if the parameter ever
    // moves to another index.
    ASSERT_EQ (delayTime, 156);

    set (id::effectdelaytime, 0.0f);
    EXPECT_FLOAT_EQ (helper.values[156], 0.005f);
    set (id::effectdelaytime, 0.5f);
    EXPECT_FLOAT_EQ (helper.values[156], 0.125f + 0.005f);
    set (id::effectdelaytime, 1.0f);
    // 1³ + 0.005 would exceed the two-second maximum, so the result is limited to 1.
    EXPECT_EQ (helper.values[156], 1.0f);
    EXPECT_EQ (helper.modulatedValues[156], 1.0f);

    // Synced: the note length at the tempo.
    set (id::effectdelaysync, 1.0f);
    set (id::effectdelaytime, 0.4f);
    // 0.4 × 17 = 6.8 falls in step 6, "1/4", whose factor is 30; 30 / 120 = 0.25 of two seconds,
    // which is half a second.
    EXPECT_FLOAT_EQ (helper.values[156], 0.25f); // "1/4" at 120 BPM

    helper.tempo = 20.0f;
    helper.refreshTempoSyncedValues();
    EXPECT_EQ (helper.values[156], 1.0f); // 1.5, limited
    EXPECT_EQ (helper.modulatedValues[156], 1.0f);

    helper.tempo = 240.0f;
    helper.refreshTempoSyncedValues();
    EXPECT_FLOAT_EQ (helper.values[156], 0.125f);

    // The floor of 10 ms depends on the rate.
    set (id::effectdelaysync, 0.0f);
    helper.sampleRate = 22050.0f;
    helper.updateDelayTime (0.0f);
    // 10 ms at this rate is 220.5 samples, rounded to 221, and the factor 0.5 expresses it as a
    // fraction of two seconds.
    EXPECT_FLOAT_EQ (helper.values[156], 221.0f * 0.5f / 22050.0f);
    helper.sampleRate = 0.0f; // never set so, but must not poison the table
    helper.updateDelayTime (0.0f);
    // A rate of 0 would divide by zero; the fixed floor of 0.005 is expected instead, the same as
    // at 44.1 kHz.
    EXPECT_FLOAT_EQ (helper.values[156], 0.005f);
}

TEST_F (ParameterMirrorTest, SwitchingDelaySyncRecomputesTheDelayTimeAtOnce)
{
    set (id::effectdelaysync, 0.0f);
    set (id::effectdelaytime, 0.4f);
    EXPECT_FLOAT_EQ (helper.values[156], 0.4f * 0.4f * 0.4f + 0.005f);

    // The knob has not moved, but it now selects a note length: "1/4" at 120 BPM.
    set (id::effectdelaysync, 1.0f);
    // No refresh is called here: the change of the switch alone must recompute the time from the
    // stored knob position, or the old time would last until the next tempo refresh or knob move.
    EXPECT_FLOAT_EQ (helper.values[156], 0.25f);
    EXPECT_FLOAT_EQ (helper.modulatedValues[156], 0.25f);

    set (id::effectdelaysync, 0.0f);
    EXPECT_FLOAT_EQ (helper.values[156], 0.4f * 0.4f * 0.4f + 0.005f);
}

TEST (ParameterSyncDivisions, LfoStepsNamesAndRates)
{
    struct Step
    {
        const char* name;
        double factor;
    };
    const double dotted = 1.3333333333;
    const Step steps[] = {
        { "16/1", 1.0 / 256 }, { "15/1", 1.0 / 240 }, { "14/1", 1.0 / 224 }, { "13/1", 1.0 / 208 },
        { "12/1", 1.0 / 192 }, { "11/1", 1.0 / 176 }, { "10/1", 1.0 / 160 }, { "9/1", 1.0 / 144 },
        { "8/1", 1.0 / 128 },  { "7/1", 1.0 / 112 },  { "6/1", 1.0 / 96 },   { "5/1", 1.0 / 80 },
        { "4/1", 1.0 / 64 },   { "3/1", 1.0 / 48 },   { "2/1", 1.0 / 32 },   { "2/1D", 1.0 / 32 * dotted },
        { "2/1T", 0.046875 },  { "1/1", 0.0625 },     { "1/1D", 0.0625 * dotted }, { "1/1T", 0.09375 },
        { "1/2", 0.125 },      { "1/2D", 0.125 * dotted }, { "1/2T", 0.1875 }, { "1/4", 0.25 },
        { "1/4D", 0.25 * dotted }, { "1/4T", 0.375 }, { "1/8", 0.5 },     { "1/8D", 0.5 * dotted },
        { "1/8T", 0.75 },      { "1/16", 1.0 },       { "1/16D", dotted },   { "1/16T", 1.5 },
    };

    for (int i = 0; i < 32; ++i)
    {
        for (float tempo : { 120.0f, 93.5f })
        {
            juce::String name;
            float value = (float) i / 31.0f;
            // value goes in as the 0 to 1 knob position and comes out as a rate in Hz. For i = 23
            // at 93.5 BPM that is 93.5 / 15 × 0.25, about 1.56 Hz.
            lfoSyncDivision (name, value, tempo);
            EXPECT_EQ (name, steps[i].name) << i;
            EXPECT_FLOAT_EQ (value, (float) (tempo / 15.0 * steps[i].factor)) << i;
        }
    }

    // Each step covers the values that round to it.
    juce::String name;
    // 23.49 still rounds down to step 23; step 24 begins at 23.5.
    float value = 23.49f / 31.0f;
    lfoSyncDivision (name, value, 120.0f);
    EXPECT_EQ (name, "1/4");

    for (float outside : { 1.02f, -0.02f, std::numeric_limits<float>::quiet_NaN() })
    {
        juce::String text = "kept?";
        float v = outside;
        lfoSyncDivision (text, v, 120.0f);
        // An input without a step clears the name and leaves the value as it was, so an empty name
        // tells the caller that nothing was converted.
        EXPECT_EQ (text, "");
        // NaN compares unequal to itself, so it needs a test of its own.
        EXPECT_TRUE (v == outside || (std::isnan (v) && std::isnan (outside)));
    }
}

TEST (ParameterSyncDivisions, DelayStepsNamesAndFactors)
{
    struct Step
    {
        const char* name;
        float factor;
    };
    // Triplets are the single-precision results of two thirds of the plain value.
    const Step steps[] = {
        { "1/16", 7.5f },  { "1/16T", 4.9999995f }, { "1/16D", 11.25f }, { "1/8", 15.0f },  { "1/8T", 9.999999f },
        { "1/8D", 22.5f }, { "1/4", 30.0f },        { "1/4T", 19.999998f }, { "1/4D", 45.0f }, { "1/2", 60.0f },
        { "1/2T", 39.999996f }, { "1/2D", 90.0f },  { "1/1", 120.0f },  { "1/1T", 79.99999f }, { "1/1D", 180.0f },
        { "2/1", 240.0f }, { "2/1D", 360.0f },      { "2/1T", 159.99998f },
    };

    for (int i = 0; i < 18; ++i)
    {
        juce::String name;
        // The delay takes the floor of 17 v, so a value exactly on a boundary could drop into the
        // step below through rounding. The extra 0.01 puts it at i + 0.17, well inside the step.
        float value = (float) i / 17.0f + 0.01f;
        delaySyncDivision (name, value);
        EXPECT_EQ (name, steps[i].name) << i;
        // The result is a factor that the caller divides by the tempo, not a time. The comparison
        // is exact, so reordering the single-precision arithmetic would show up in the triplets.
        EXPECT_EQ (value, steps[i].factor) << i;
    }

    juce::String name;
    float value = 1.0f;
    delaySyncDivision (name, value);
    // In the last group D comes before T, unlike in the groups before it, so the top of the range
    // selects "2/1T".
    EXPECT_EQ (name, "2/1T");

    for (float outside : { 1.06f, -0.01f })
    {
        juce::String text = "kept?";
        float v = outside;
        delaySyncDivision (text, v);
        EXPECT_EQ (text, "");
        EXPECT_EQ (v, outside);
    }
}

TEST_F (ParameterMirrorTest, MatrixAmountsScaleByTheTargetsSpan)
{
    // After the feed every amount parameter stands at 0.5: amount 0.
    for (size_t s = 0; s < 10; ++s)
        EXPECT_EQ (helper.matrixAmounts[s], 0.0f);

    // The amount is (2x - 1)³, so 0.5 is neutral and the ends give -1 and 1. The value table at
    // 172 still keeps the raw position.
    set (id::mod_amount_index_start_2, 1.0f);
    EXPECT_EQ (helper.matrixAmounts[2], 1.0f);
    EXPECT_EQ (helper.matrixEffectiveAmounts[2], 0.0f); // no target yet
    EXPECT_EQ (params.matrixDisplayAmounts[2], 0.0f);
    EXPECT_EQ (helper.values[172], 1.0f);

    // Aiming the slot at the first LFO's rate applies that target's span.
    helper.matrixRefreshRequest = false;
    // Leftovers of modulation at an unrelated index show that changing a target clears every trace
    // of the old routing, not just the slot's own target.
    helper.modulationOffsets[7] = 0.3f;
    helper.modulatedValues[7] = 0.9f;
    helper.setMatrixTarget (2, 25);
    EXPECT_EQ (helper.matrixTargets[2], 25);
    EXPECT_EQ (helper.matrixEffectiveAmounts[2], 200.0f);
    EXPECT_TRUE (helper.matrixRefreshRequest);
    EXPECT_EQ (helper.modulationOffsets[7], 0.0f);
    EXPECT_EQ (helper.modulatedValues[7], helper.values[7]);

    // The display amount follows the next change of the amount.
    set (id::mod_amount_index_start_2, 0.75f);
    // (2 × 0.75 - 1)³ = 0.125, and times the span of 200 that is 25.
    EXPECT_FLOAT_EQ (helper.matrixAmounts[2], 0.125f);
    EXPECT_FLOAT_EQ (helper.matrixEffectiveAmounts[2], 25.0f);
    EXPECT_FLOAT_EQ (params.matrixDisplayAmounts[2], 25.0f);

    // A slot that loses its target keeps its last effective amount.
    helper.setMatrixTarget (2, -1);
    set (id::mod_amount_index_start_2, 1.0f);
    EXPECT_EQ (helper.matrixAmounts[2], 1.0f);
    EXPECT_FLOAT_EQ (helper.matrixEffectiveAmounts[2], 25.0f);

    // Edits made in place (as a state restore does) take effect with the amounts' refresh.
    helper.matrixTargets[4] = (int16_t) 164;
    set (id::mod_amount_index_start_4, 0.0f);
    EXPECT_EQ (helper.matrixEffectiveAmounts[4], -12.0f);
    helper.matrixTargets[4] = (int16_t) 53;
    // Writing matrixTargets directly bypasses setMatrixTarget(), so the effective amount stays at
    // -12 until this call recomputes it as -1 × 18050.
    helper.updateModulationAmounts();
    EXPECT_EQ (helper.matrixEffectiveAmounts[4], -18050.0f);

    helper.matrixRefreshRequest = false;
    helper.setMatrixSource (4, 22);
    EXPECT_EQ (helper.matrixSources[4], 22);
    EXPECT_TRUE (helper.matrixRefreshRequest);
}

TEST_F (ParameterMirrorTest, WheelsAndUnknownIdentifiersChangeNothing)
{
    helper.setLastTouched (indexOf (id::volume));
    const auto before = snapshot();

    set (id::pitchwheel, 1.0f);
    set (id::modulationwheel, 1.0f);
    EXPECT_EQ (helper.getLastTouchedIndex(), 247) << "the feed records the wheels as touched";
    // The feed marks both wheels as touched, which is an expected difference. Putting volume back
    // removes it, so the snapshots can match in every other word.
    helper.setLastTouched (indexOf (id::volume));
    helper.parameterChanged (indexOf (id::pitchwheel), 0.2f);
    helper.parameterChanged (indexOf ("no such parameter"), 0.2f);
    helper.parameterChanged (indexOf ("grainpositionspread"), 0.2f);

    EXPECT_EQ (snapshot(), before);
}

TEST_F (ParameterMirrorTest, ValuesThatAreNotFiniteCountAsMissing)
{
    // Sync, a matrix target and an amount off centre are set up first, so the bad values below
    // meet derived fields that hold something other than their defaults.
    set (id::effectdelaytime, 0.5f);
    set (id::lfosync2, 1.0f);
    helper.setMatrixTarget (1, 1);
    set (id::mod_amount_index_start_1, 0.8f);
    const auto before = snapshot();

    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (float x : bad)
        for (const auto* identifier : { &id::volume, &id::numvoices, &id::effectdelaytime, &id::lforate2, &id::lfosync2,
                                        &id::mod_amount_index_start_1, &id::samplesaturation, &id::sampletunea,
                                        &id::samplebits, &id::filterlayera, &id::parammodmatrix2, &id::lfowaveform2,
                                        &id::resonancec })
            helper.parameterChanged (indexOf (*identifier), x);

    // This also catches a NaN that slipped into a table, since a NaN makes the vectors compare
    // unequal.
    EXPECT_EQ (snapshot(), before);
}

TEST_F (ParameterMirrorTest, LastTouchedIsPublishedAsAnIndex)
{
    EXPECT_EQ (helper.getLastTouchedIndex(), -1);
    EXPECT_EQ (lastTouchedId(), "");

    helper.setLastTouched (indexOf (id::filtercutoff));
    EXPECT_EQ (helper.getLastTouchedIndex(), 7);
    EXPECT_EQ (lastTouchedId(), "filtercutoff");

    helper.setLastTouched (indexOf ("RR3"));
    EXPECT_EQ (helper.getLastTouchedIndex(), 192);

    helper.setLastTouched (indexOf (id::pitchwheel));
    EXPECT_EQ (helper.getLastTouchedIndex(), 246);
    EXPECT_EQ (lastTouchedId(), "pitchwheel");

    // An unknown identifier must not overwrite the last valid index.
    helper.setLastTouched (indexOf ("no such parameter"));
    EXPECT_EQ (lastTouchedId(), "pitchwheel");
}

// The audio thread reads the last touched parameter while the message thread
// (or host automation) writes it: every read must see one whole identifier.
TEST_F (ParameterMirrorTest, LastTouchedReadsWhileAnotherThreadWrites)
{
    const juce::String identifiers[] = { id::volume, id::filtercutoff, id::lforate1, "graindensityb", id::mtsenabled };
    const int indexes[] = { 1, 7, 25, 207, 245 };

    std::atomic<bool> done { false };
    // The lambda refers to locals of this test, so the thread has to be joined before they go out
    // of scope.
    std::thread writer ([&] {
        for (int round = 0; round < 200000; ++round)
            helper.setLastTouched (indexOf (identifiers[round % 5]));
        done = true;
    });

    int reads = 0;
    int bad = 0;
    for (;;)
    {
        // The flag is read before the index, so once it is seen set, the following read happens
        // after the writer's last store.
        const bool finished = done.load();
        const int index = helper.getLastTouchedIndex();
        // Before the writer's first store nothing has been touched yet.
        if (index != -1 && std::find (std::begin (indexes), std::end (indexes), index) == std::end (indexes))
            ++bad;

        // Building the text costs far more than reading the index, so it is checked on one read in
        // 64 and most reads stay fast enough to meet the writer in mid-run.
        if ((reads++ % 64) == 0)
        {
            const auto text = lastTouchedId();
            if (text.isNotEmpty() && std::find (std::begin (identifiers), std::end (identifiers), text) == std::end (identifiers))
                ++bad;
        }

        // At least 1000 reads are made even if the writer finishes before this loop gets going.
        if (finished && reads >= 1000)
            break;
    }
    writer.join();

    EXPECT_EQ (bad, 0);
    // After the join the last store is visible: 199999 % 5 = 4, the fifth identifier.
    EXPECT_EQ (lastTouchedId(), identifiers[199999 % 5]);
}

TEST (ParameterMirrorInProcessor, FedWithNormalisedDefaultsAndTouchedByTheEngine)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    // The cast to a reference throws if the factory returns another type, so the test fails here
    // rather than on a null pointer later. The unique_ptr keeps ownership.
    auto& core = dynamic_cast<KivCore&> (*processor);
    auto& helper = *core.getParamHelper();

    // The initial program's reset delivers every value once more in its own units,
    // so the voice count no longer reads the normalised 4/11 of the first feed.
    EXPECT_EQ (helper.values[4], 4.0f);
    EXPECT_EQ (helper.values[1], 1.0f);
    EXPECT_FLOAT_EQ (helper.lfoRates[0], 200.0f * 0.3f * 0.3f * 0.3f);
    EXPECT_FLOAT_EQ (helper.values[156], 0.125f + 0.005f);
    EXPECT_TRUE (helper.filterLayerNotAll);
    for (size_t s = 0; s < 10; ++s)
        EXPECT_EQ (helper.matrixAmounts[s], 0.0f);

    auto* voices = core.getParams()->getParameter (ParameterIds::numvoices);
    ASSERT_NE (voices, nullptr);
    voices->setValueNotifyingHost (voices->convertTo0to1 (6.0f));
    EXPECT_EQ (helper.values[4], 6.0f);

    // Every change the engine hears becomes the last touched parameter (MIDI learn).
    auto* cutoff = core.getParams()->getParameter (ParameterIds::filtercutoff);
    // This takes the normalised value, which for the cutoff's range of 0 to 1 is the same number.
    cutoff->setValueNotifyingHost (0.25f);
    EXPECT_EQ (core.getParams()->getIdentifier (helper.getLastTouchedIndex()), "filtercutoff");
    EXPECT_EQ (helper.getLastTouchedIndex(), 7);
}
