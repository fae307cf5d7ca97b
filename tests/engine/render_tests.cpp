#include <gtest/gtest.h>

#include <functional>

#include "EngineTestHelpers.h"
#include "engine/KivMpeProcessor.h"
#include "params/EngineIndex.h"
#include "params/ParameterIds.h"
#include "samples/KivAudioDataLoader.h"

using namespace enginetest;
namespace id = ParameterIds;

namespace
{
// The built-in saw runs from -0.6 to 0.6; the layer's centre pan passes 0.75
// of it and a voice at rest gives 1.36 times its input.
constexpr double sawPeak = 0.6 * 0.75 * 1.36;

// The default converter model ("Variable", 44.1 kHz, 16 bits) sends the zone
// through its anti-aliasing filter, whose pass band ends at 0.6375 of the
// Nyquist frequency (14.06 kHz). The saw's lines above it carry 0.74 % of its
// power (a sampled saw of period P has line powers in proportion to
// 1 / sin²(πk/P)), so its level falls to 0.9963 of the raw saw's.
constexpr double converterLevel = 0.9963;
constexpr double sawRms = sawPeak / 1.7320508 * converterLevel;
} // namespace

TEST (Rendering, NotesSoundAtTheirPitch)
{
    EngineRig rig;

    for (int note : { 48, 60, 69, 81 })
    {
        rig.noteOn (note);
        rig.render (2000);
        const auto sound = rig.render (44100);
        rig.noteOff (note);
        rig.render (4000);

        const double expected = noteFrequency (note);
        EXPECT_NEAR (zeroCrossingFrequency (sound), expected, expected * 0.003) << "note " << note;
    }
}

TEST (Rendering, ASteadyNoteHasTheSawsLevelAndNoDc)
{
    EngineRig rig;
    rig.noteOn (60);
    rig.render (4410);
    std::vector<float> right;
    const auto left = rig.render (44100, &right);

    // Within the filter's pass-band ripple (0.09 dB).
    EXPECT_NEAR (rms (left), sawRms, sawRms * 0.012);
    EXPECT_NEAR (rms (right), sawRms, sawRms * 0.012);

    double mean = 0.0;
    for (float x : left)
        mean += x;
    mean /= (double) left.size();
    EXPECT_LT (std::abs (mean), 0.005) << "the DC blockers leave no offset";

    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 1);
}

TEST (Rendering, MainAndLayerVolumesScaleTheLevel)
{
    EngineRig rig;
    rig.noteOn (60);
    rig.render (4410);
    const double reference = rms (rig.render (22050));

    // "volume" and "samplevolumea" store 4x²: 0.25 gives a quarter of the level.
    rig.set (id::volume, 0.25f);
    rig.render (4410);
    EXPECT_NEAR (rms (rig.render (22050)), reference * 0.25, reference * 0.01);

    rig.set (id::volume, 0.5f);
    rig.set (id::samplevolumea, 0.25f);
    rig.render (4410);
    EXPECT_NEAR (rms (rig.render (22050)), reference * 0.25, reference * 0.01);
}

TEST (Rendering, GlobalVelocityScalesByTheCurvedVelocity)
{
    EngineRig rig;
    rig.set (id::globalvelocity, 1.0f);

    // At the curve's centre the gain equals the velocity.
    for (float velocity : { 1.0f, 0.5f, 0.25f })
    {
        rig.noteOn (60, velocity);
        rig.render (4410);
        EXPECT_NEAR (rms (rig.render (22050)), sawRms * velocity, sawRms * velocity * 0.05) << velocity;
        rig.noteOff (60);
        rig.render (8000);
    }
}

TEST (Rendering, PanMovesTheLayerBetweenTheChannels)
{
    EngineRig rig;
    rig.set (id::samplepana, 0.0f);
    rig.noteOn (60);
    rig.render (4410);
    std::vector<float> right;
    const auto left = rig.render (22050, &right);

    EXPECT_NEAR (rms (left), sawRms / 0.75, sawRms * 0.06) << "hard left passes the whole left channel";
    EXPECT_LT (rms (right), 0.001);
}

TEST (Rendering, PitchBendFollowsTheBendRange)
{
    EngineRig rig;
    rig.set (id::globalpitchbendrange, 2.0f / 24.0f);
    EXPECT_FLOAT_EQ (rig.helper().pitchBendRange.load(), 2.0f);

    rig.helper().pitchBend = 1.0f;
    rig.noteOn (60);
    rig.render (2000);
    EXPECT_NEAR (zeroCrossingFrequency (rig.render (44100)), noteFrequency (62), 1.0);

    rig.helper().pitchBend = -0.5f;
    rig.render (2000);
    EXPECT_NEAR (zeroCrossingFrequency (rig.render (44100)), noteFrequency (59), 1.0);
}

TEST (Rendering, MicrotuningTableRetunesNotes)
{
    EngineRig rig;
    rig.microTuning().tuningTable[60] = 60.5f;
    rig.noteOn (60);
    rig.render (2000);
    EXPECT_NEAR (zeroCrossingFrequency (rig.render (44100)), noteFrequency (60.5), 1.0);
}

TEST (Rendering, TheResetRequestSilencesEveryVoiceAtTheNextSample)
{
    EngineRig rig;
    for (int note : { 60, 64, 67 })
        rig.noteOn (note);
    rig.render (1000);
    ASSERT_EQ (rig.voices().soundingVoiceCount.load(), 3);

    rig.voices().requestResetAllVoices();
    rig.render (1);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 0);
    EXPECT_EQ (rig.voices().getNumActiveVoices(), 0);

    // What is left is the output DC blockers' answer to the cut, which dies
    // away within a few tens of milliseconds.
    rig.render (4410);
    EXPECT_LT (peak (rig.render (4410)), 1e-4f);
}

TEST (Rendering, ANoteWithoutEnabledLayersRendersOnceAndFrees)
{
    EngineRig rig;
    rig.set (id::sampleenableda, 0.0f);
    rig.noteOn (60);
    rig.render (1);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 1);
    rig.render (1);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 0);
    EXPECT_FALSE (rig.voices().getVoice (0).isSounding());
}

TEST (Rendering, FilterRoutedLayersStillSound)
{
    // The default "LP 4P" wide open passes the saw with the ladder's make-up
    // gain 1.7857143, the oversampler's 0.7 and the input trims of the two
    // passes (1 - 0.1 and 1 at the cutoff's limit, 0.95 on average).
    EngineRig rig;
    rig.set (id::filterlayera, 1.0f);
    ASSERT_TRUE (rig.helper().filterLayerAny.load());
    ASSERT_TRUE (rig.helper().filterLayerNotAll.load());
    rig.noteOn (60);
    rig.render (4410);
    const double expected = sawRms * 1.7857143 * 0.7 * 0.95;
    EXPECT_NEAR (rms (rig.render (22050)), expected, expected * 0.03);
}

TEST (Rendering, SaturationKeepsAFullScaleInputAtFullScale)
{
    EngineRig rig;
    rig.noteOn (60);
    rig.render (4410);
    const double clean = rms (rig.render (22050));

    rig.set (id::samplesaturation, 1.0f);
    rig.render (4410);
    const auto driven = rig.render (22050);

    // Heavier drive lifts the saw (at 0.45 of full scale) towards full scale
    // and rounds it, but never past the voice's full-scale output of 1.36.
    EXPECT_GT (rms (driven), clean * 1.3);
    EXPECT_LT (peak (driven), 1.36f * 1.1f) << "full scale plus the DC blockers' overshoot";
}

namespace
{
/** The converter's saturation at drive d with make-up m: w = 2 d x,
    m w P / (|w| P + 12) with P = (|w| + 3) |w| + 6. */
double saturation (double x, double drive, double makeUp)
{
    const double w = 2.0 * drive * x;
    const double a = std::abs (w);
    const double p = (a + 3.0) * a + 6.0;
    return makeUp * w * p / (a * p + 12.0);
}

/** The drive of a "samplesaturation" knob position and the make-up that
    brings a full-scale input back to full scale. */
double driveOf (double knob) { return 2.0 * knob * knob * knob + 0.05; }
double makeUpOf (double drive) { return 1.0 / saturation (1.0, drive, 1.0); }

/** The input that gives y through the curve (it rises monotonically). */
double inverseSaturation (double y, double drive, double makeUp)
{
    double low = -64.0, high = 64.0;
    for (int i = 0; i < 100; ++i)
    {
        const double middle = 0.5 * (low + high);
        (saturation (middle, drive, makeUp) < y ? low : high) = middle;
    }
    return 0.5 * (low + high);
}
} // namespace

TEST (Rendering, SaturationFollowsItsCurve)
{
    // Two rigs play C6 on the direct bus, one at the lowest drive (0.05, nearly
    // linear) and one driven. The clean output, divided by the voice gain and
    // taken back through the low-drive curve, is the layer's signal; the driven
    // output must be that signal through the driven curve. The layer volume
    // moves the input along the curve: the saw at 0.45 of full scale, then at
    // four times that.
    struct Case
    {
        float knob;
        float layerVolume; // knob position: 4x² times
    };

    for (const auto& c : { Case { 1.0f, 0.5f }, Case { 1.0f, 1.0f }, Case { 0.7f, 0.5f }, Case { 0.7f, 1.0f },
                           Case { 0.4f, 1.0f } })
    {
        EngineRig clean, driven;
        for (auto* rig : { &clean, &driven })
        {
            rig->set (id::filterlayera, 0.0f);
            rig->set (id::samplevolumea, c.layerVolume);
        }
        driven.set (id::samplesaturation, c.knob);
        for (auto* rig : { &clean, &driven })
        {
            rig->render (4410);
            rig->noteOn (84);
            rig->render (4410);
        }

        const auto reference = clean.render (8820);
        const auto sound = driven.render (8820);

        const double voiceGain = 1.36 * clean.helper().smoothedValues[EngineIndex::volume].load();
        const double cleanDrive = driveOf (0.0), drive = driveOf (c.knob);
        std::vector<float> expected;
        for (float y : reference)
        {
            const double input = inverseSaturation (y / voiceGain, cleanDrive, makeUpOf (cleanDrive));
            expected.push_back ((float) (voiceGain * saturation (input, drive, makeUpOf (drive))));
        }

        EXPECT_NEAR (rms (sound) / rms (expected), 1.0, 0.015) << "knob " << c.knob << ", layer volume " << c.layerVolume;
    }
}

TEST (Rendering, PeakMetersFollowTheOutputAndNeverPassOne)
{
    EngineRig rig;
    rig.set (id::volume, 1.0f); // 4× gain: the output clips far beyond 1
    for (int note : { 60, 64, 67, 72 })
        rig.noteOn (note);
    const auto loud = rig.render (8820);
    ASSERT_GT (peak (loud), 1.0f);
    EXPECT_LE (rig.engine().peakLeft.load(), 1.0f);
    // Held at 1 by the last clipped sample, then falling by 2 / rate per
    // sample: within one period of the chord's lowest note it is still near 1.
    EXPECT_NEAR (rig.engine().peakLeft.load(), 1.0f, 200.0f * 2.0f / 44100.0f);

    rig.voices().requestResetAllVoices();
    rig.render (44100);
    EXPECT_LT (rig.engine().peakLeft.load(), 0.2f) << "the meters fall by about 2 / rate per sample";
}

TEST (Rendering, SampleRateChangeKeepsPitch)
{
    EngineRig rig;
    rig.engine().setSampleRate (96000.0f);
    rig.mpe().prepare (96000.0);
    rig.render (4096);
    rig.noteOn (69);
    rig.render (4000);
    EXPECT_NEAR (zeroCrossingFrequency (rig.render (96000), 96000.0), 440.0, 1.5);

    // A rate of 0 counts as 44100.
    rig.engine().setSampleRate (0.0f);
    EXPECT_FLOAT_EQ (rig.engine().getSampleRate(), 44100.0f);
}

TEST (Rendering, TheLinearModelPlaysTheSawAt1248TimesItsLevel)
{
    // "Linear" bypasses the converter (no filter, no coding) and gains 1.248.
    EngineRig rig;
    rig.setPlain (id::sampleresamplermode, 1.0f);
    rig.noteOn (60);
    rig.render (4410);
    EXPECT_NEAR (rms (rig.render (44100)), sawPeak / 1.7320508 * 1.248, sawPeak / 1.7320508 * 1.248 * 0.003);
}

// While nothing sounds the engine renders whole spans at once; they must be
// the samples that one call per sample gives, through a note that starts and
// ends, a volume that ramps and the effects switching on and off.
TEST (Rendering, SilentSpansMatchSampleBySampleRendering)
{
    EngineRig spans, samples;
    juce::ScopedNoDenormals noDenormals;

    struct Step
    {
        int length;
        std::function<void (EngineRig&)> before;
    };
    const std::vector<Step> steps = {
        { 700, {} },
        { 300, [] (EngineRig& r) { r.set (id::volume, 0.3f); } },
        { 2000, [] (EngineRig& r) { r.noteOn (60); } },
        { 30000, [] (EngineRig& r) { r.noteOff (60); } },
        { 900, [] (EngineRig& r) { r.set (id::effectreverbon, 1.0f); r.set (id::chorusenabled, 1.0f); } },
        { 900, [] (EngineRig& r) { r.set (id::effectreverbon, 0.0f); r.set (id::effectdelayon, 1.0f); } },
        { 900, [] (EngineRig& r) { r.set (id::effectdelayon, 0.0f); r.set (id::chorusenabled, 0.0f); r.set (id::filtercutoff, 0.2f); } },
        { 64, [] (EngineRig& r) { r.voices().requestResetAllVoices(); } },
    };

    for (const auto& step : steps)
    {
        if (step.before)
        {
            step.before (spans);
            step.before (samples);
        }

        std::vector<float> a ((size_t) (2 * step.length), 0.0f), b ((size_t) (2 * step.length), 0.0f);
        for (int i = 0; i < step.length;)
        {
            const int span = std::min (64, step.length - i);
            i += spans.engine().renderSpan (&a[(size_t) i], &a[(size_t) (step.length + i)], span);
        }
        for (int i = 0; i < step.length; ++i)
            samples.engine().renderNextSample (&b[(size_t) i], &b[(size_t) (step.length + i)]);

        ASSERT_EQ (0, std::memcmp (a.data(), b.data(), sizeof (float) * a.size())) << "step of " << step.length;
        EXPECT_EQ (spans.engine().peakLeft.load(), samples.engine().peakLeft.load());
    }
}
