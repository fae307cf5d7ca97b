#include <gtest/gtest.h>

#include <complex>

#include "PlaybackFixtures.h"
#include "engine/LayerSamplePlayer.h"
#include "engine/SamplerVoice.h"
#include "engine/VoiceSampleLayer.h"
#include "params/FastMath.h"

using namespace playbacktest;
namespace id = ParameterIds;

namespace
{
/** Level of everything but the given tones, relative to the first of them:
    the output minus a least-squares fit of those tones. */
double residualLevel (const std::vector<float>& sound, std::initializer_list<double> tones)
{
    std::vector<double> rest (sound.begin(), sound.end());
    double reference = 0.0;
    bool first = true;
    for (double hz : tones)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * hz / rate;
        double c = 0.0, s = 0.0;
        for (size_t n = 0; n < rest.size(); ++n)
        {
            c += rest[n] * std::cos (w * (double) n);
            s += rest[n] * std::sin (w * (double) n);
        }
        c *= 2.0 / (double) rest.size();
        s *= 2.0 / (double) rest.size();
        if (first)
            reference = std::sqrt (c * c + s * s);
        first = false;
        for (size_t n = 0; n < rest.size(); ++n)
            rest[n] -= c * std::cos (w * (double) n) + s * std::sin (w * (double) n);
    }
    double sum = 0.0;
    for (double x : rest)
        sum += x * x;
    return decibels (std::sqrt (2.0 * sum / (double) rest.size()), reference);
}

/** A zone of a sine at 44.1 kHz played at its root through a converter model
    with "samplesamplerate" 8000 Hz and "samplebits" 4 (15 levels). */
std::vector<float> renderAt8kHz4Bits (int model, double hz, float dacQ, float filterOff = 0.0f)
{
    EngineRig rig;
    setConverterModel (rig, model);
    rig.set (id::samplesamplerate, 0.0f);
    rig.set (id::samplebits, 0.0f);
    rig.set (id::sampledacq, dacQ);
    rig.set (id::samplefilteroff, filterOff);
    const ZoneData data = sineData (hz, 88200);
    data.attach (zoneA (rig));
    zoneA (rig).loopenabled = 1;
    rig.noteOn (60);
    rig.render (4410);
    return rig.render (32768);
}
} // namespace

namespace
{
/** G.711 mu-law of a whole number, decoded back to its magnitude. */
double muLawMagnitude (int v)
{
    const int m = std::min (std::abs (v), 32635) + 132;
    int e = 7;
    while (e > 0 && (m & (0x80 << e)) == 0)
        --e;
    const int mantissa = (m >> (e + 3)) & 15;
    return (double) ((((mantissa << 3) + 132) << e) - 132);
}

/** How each model codes a stream of samples, as its model describes it. */
std::vector<float> codedAsTheModel (int model, const std::vector<float>& x, float levels, float level, float bias)
{
    std::vector<float> y;
    int previous = 0;
    for (float v : x)
    {
        switch (model)
        {
            case 0:
            {
                const float d = std::max (levels * 0.5f, 1.0f);
                y.push_back ((float) (int) (v * d) / d);
                break;
            }
            case 2:
            {
                const int q = (int) (v * 32768.0f * level);
                y.push_back ((float) ((q < 0 ? -1.0 : 1.0) * muLawMagnitude (q) / (32768.0 * level)));
                break;
            }
            case 3:
            {
                const int q = (int) (v * 8192.0f * level);
                const int d = (int) ((double) (bias * 0.99999f) * (double) (q - previous));
                if (d != 0)
                    previous += (int) ((d >= 1 ? 1.0 : -1.0) * muLawMagnitude (d));
                double out = previous / (8000.0 * level);
                if (out > 0.0)
                    out *= 1.002; // at the root, pitch ratio 1
                y.push_back ((float) out);
                break;
            }
            default:
                y.push_back (v);
        }
    }
    return y;
}

/** A 1 kHz sine zone at its root with the converter at 44.1 kHz, the input
    filter off and the output fully interpolated: one converter sample per
    host sample, so the output is the coded input through the (wide open)
    reconstruction filter and the voice. */
std::vector<float> renderCodedAtTheRoot (int model, float bitsKnob, float volumeKnob, float biasKnob, float amplitude)
{
    EngineRig rig;
    setConverterModel (rig, model);
    rig.set (id::samplesamplerate, 1.0f);
    rig.set (id::samplefilteroff, 1.0f);
    rig.set (id::sampledacq, 1.0f);
    rig.set (id::sampleadcq, 1.0f);
    rig.set (id::samplebits, bitsKnob);
    rig.set (id::sampledacvolume, volumeKnob);
    rig.set (id::sampleasymemuii, biasKnob);
    const ZoneData data = sineData (1000.0, 88200, 44100.0f, amplitude);
    data.attach (zoneA (rig));
    zoneA (rig).loopenabled = 1;
    rig.noteOn (60);
    rig.render (4410);
    return rig.render (32768);
}
} // namespace

TEST (ConverterEmulation, EachModelCodesItsSamplesByItsFormula)
{
    // Against "Clean" (no coding, the same path otherwise), each model's
    // output must carry the level, the coding error and the even harmonic
    // that its formula gives on an ideal 1 kHz sine of amplitude 0.5:
    // "Variable" truncates to levels / 2 steps per unit, "AM6070" mu-law codes
    // the signal scaled by 32768 x level (level = 0.999 v^6 + 0.001 from
    // "sampledacvolume"), "Emu II" mu-law codes bias x 0.99999 x the
    // difference on an 8192 x level scale, decodes on 8000 x level and lifts
    // positive samples by 0.2 %. "Emu II" also has a saturation of its own
    // (drive 0.675, make-up 1.7487, against the default drive 0.05 with its
    // make-up): its cases play quietly, where the saturation is a gain.
    struct Case
    {
        const char* name;
        int model;
        float bitsKnob, volumeKnob, biasKnob, amplitude;
    };
    const Case cases[] = {
        { "Variable 4 bits", 0, 0.0f, 1.0f, 1.0f, 0.5f },   { "Variable 8 bits", 0, 1.0f / 3.0f, 1.0f, 1.0f, 0.5f },
        { "AM6070 full", 2, 1.0f, 1.0f, 1.0f, 0.5f },        { "AM6070 quiet", 2, 1.0f, 0.6f, 1.0f, 0.5f },
        { "Emu II full", 3, 1.0f, 1.0f, 1.0f, 0.05f },       { "Emu II quiet", 3, 1.0f, 0.6f, 1.0f, 0.05f },
        { "Emu II low bias", 3, 1.0f, 1.0f, 0.5f, 0.05f },
    };

    // The saturation's gain for small signals, m x d: the default drive 0.05
    // with the make-up that restores a full-scale input, and "Emu II"'s own.
    const double defaultDrive = 0.05, a = 2.0 * defaultDrive;
    const double defaultMakeUp = (a * a * a + 3.0 * a * a + 6.0 * a + 12.0) / (a * (a * a + 3.0 * a + 6.0));
    const double emuSaturation = 1.7487 * 0.675 / (defaultMakeUp * defaultDrive);

    for (const auto& c : cases)
    {
        const auto clean = renderCodedAtTheRoot (4, 1.0f, 1.0f, 1.0f, c.amplitude);
        const double cleanTone = toneMagnitude (clean, 1000.0);
        const double cleanSecond = toneMagnitude (clean, 2000.0);

        std::vector<float> ideal (32768);
        for (size_t n = 0; n < ideal.size(); ++n)
            ideal[n] = (float) (c.amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) n / rate));

        const float levels = (float) (std::pow (2.0, std::floor (12.0 * c.bitsKnob + 4.0)) - 1.0);
        const float v2 = c.volumeKnob * c.volumeKnob;
        const float level = std::min (1.0f, 0.999f * v2 * v2 * v2 + 0.001f);
        const float bias = 0.9f * c.biasKnob + 0.1f;
        const auto expected = codedAsTheModel (c.model, ideal, levels, level, bias);

        const auto sound = renderCodedAtTheRoot (c.model, c.bitsKnob, c.volumeKnob, c.biasKnob, c.amplitude);
        const double gain = toneMagnitude (sound, 1000.0) / cleanTone;
        const double expectedGain = toneMagnitude (expected, 1000.0) / toneMagnitude (ideal, 1000.0)
                                  * (c.model == 3 ? emuSaturation : 1.0);
        EXPECT_NEAR (gain, expectedGain, 0.002) << c.name;

        const double error = residualLevel (sound, { 1000.0 });
        const double expectedError = residualLevel (expected, { 1000.0 });
        EXPECT_NEAR (error, expectedError, 1.0) << c.name << ": coding error, dB below the tone";

        const double second = decibels (toneMagnitude (sound, 2000.0), toneMagnitude (sound, 1000.0));
        const double expectedSecond = decibels (toneMagnitude (expected, 2000.0), toneMagnitude (expected, 1000.0));
        if (expectedSecond > decibels (cleanSecond, cleanTone) + 20.0)
        {
            EXPECT_NEAR (second, expectedSecond, 1.0) << c.name << ": second harmonic";
        }
    }
}

TEST (ConverterEmulation, EachModelAt8kHzAnd4BitsShowsItsAliasingAndQuantisation)
{
    // A 1 kHz tone, output held as a staircase ("sampledacq" 0): a converter
    // running at 8 kHz leaves images at 8 kHz ± 1 kHz, one coding the signal
    // coarsely adds noise everywhere else.
    struct Case
    {
        int model;
        const char* name;
        bool images;      // the 7 kHz image stands out
        double noiseFrom; // dB: the rest of the spectrum, without tone and image
        double noiseTo;
    };

    const Case cases[] = {
        { 0, "Variable", true, -40.0, -12.0 }, // 15 levels
        { 1, "Linear", false, -200.0, -60.0 }, // no emulation
        { 2, "AM6070", true, -60.0, -15.0 },   // 8-bit mu-law
        { 3, "Emu II", true, -60.0, -15.0 },   // differential mu-law
        { 4, "Clean", false, -200.0, -60.0 },  // the zone's own rate, no coding
        { 5, "S 1000", false, -40.0, -12.0 },  // 15 levels, windowed-sinc output
    };

    for (const auto& c : cases)
    {
        const auto sound = renderAt8kHz4Bits (c.model, 1000.0, 0.0f);
        const double tone = toneMagnitude (sound, 1000.0);
        const double image = decibels (toneMagnitude (sound, 7000.0), tone);
        const double noise = residualLevel (sound, { 1000.0, 7000.0, 9000.0, 15000.0, 17000.0 });

        EXPECT_GT (tone, 0.1) << c.name;
        if (c.images)
        {
            EXPECT_GT (image, -30.0) << c.name;
        }
        else
        {
            EXPECT_LT (image, -40.0) << c.name;
        }
        EXPECT_GT (noise, c.noiseFrom) << c.name;
        EXPECT_LT (noise, c.noiseTo) << c.name;
    }
}

TEST (ConverterEmulation, TheAntiAliasingFilterKeepsATooHighToneOut)
{
    // 5 kHz sampled at 8 kHz folds to 3 kHz; the input filter removes it first.
    for (float filterOff : { 1.0f, 0.0f })
    {
        const auto sound = renderAt8kHz4Bits (0, 5000.0, 1.0f, filterOff);
        const double alias = toneMagnitude (sound, 3000.0);
        if (filterOff > 0.5f)
        {
            EXPECT_GT (alias, 0.05) << "filter off";
        }
        else
        {
            EXPECT_LT (alias, 0.01) << "filter on";
        }
    }
}

TEST (ConverterEmulation, SmoothOutputInterpolationLowersTheImages)
{
    const double staircase = toneMagnitude (renderAt8kHz4Bits (0, 1000.0, 0.0f), 7000.0);
    const double smooth = toneMagnitude (renderAt8kHz4Bits (0, 1000.0, 1.0f), 7000.0);
    EXPECT_LT (smooth, staircase * 0.3);
}

TEST (ConverterEmulation, LinearIsThePlayerTimes1248AndIgnoresTheConverter)
{
    // Level of a sine through the whole voice: zone 0.5, centre pan 0.75, voice 1.36.
    for (float bits : { 0.0f, 1.0f })
    {
        EngineRig rig;
        setConverterModel (rig, 1);
        rig.set (id::samplebits, bits);
        rig.set (id::samplesamplerate, 0.0f);
        const ZoneData data = sineData (441.0, 88200);
        data.attach (zoneA (rig));
        rig.noteOn (60);
        rig.render (4410);
        const auto sound = rig.render (44100);
        EXPECT_NEAR (toneMagnitude (sound, 441.0), 0.5 * 0.75 * 1.36 * 1.248, 0.01) << bits;
    }
}

TEST (ConverterEmulation, HighPitchesReadOctavesFasterAndKeepTheirPitch)
{
    // In "Clean" a step of 3 or more makes the player read 2^octave frames per
    // converter frame (at most 32) and divides the step by as much: four
    // octaves up (step 16) and six (step 64, where the octave stops at 5).
    struct Case
    {
        int rootKey, note;
        double expected;
    };

    for (const auto& c : { Case { 60, 108, 800.0 }, Case { 55, 127, 3200.0 } })
    {
        EngineRig rig;
        setConverterModel (rig, 4);
        const ZoneData data = sineData (50.0, 88200);
        data.attach (zoneA (rig));
        zoneA (rig).loopenabled = 1;
        zoneA (rig).rootkey = c.rootKey;
        zoneA (rig).highkey = 127;
        rig.zonesEdited();
        rig.noteOn (c.note);
        rig.render (2000);
        const auto sound = rig.render (16384);
        EXPECT_NEAR (zeroCrossingFrequency (sound), c.expected, c.expected * 0.005) << c.note;
    }
}

TEST (ConverterEmulation, JitterAtAnyStepNeverOverrunsTheQueue)
{
    // A pitch far below the root gives the lowest step, 150 output frames per
    // converter frame, and jitter makes the count random; every model must
    // stay finite and sound.
    for (int model : { 0, 2, 3, 4, 5 })
    {
        EngineRig rig;
        setConverterModel (rig, model);
        rig.set (id::samplejitter, 1.0f);
        const ZoneData data = sineData (2000.0, 44100);
        data.attach (zoneA (rig));
        zoneA (rig).loopenabled = 1;
        zoneA (rig).rootkey = 127;
        rig.noteOn (12);
        const auto sound = rig.render (44100);
        bool finite = true;
        for (float x : sound)
            finite = finite && std::isfinite (x);
        EXPECT_TRUE (finite) << model;
        EXPECT_GT (rms (sound), 0.001) << model;
    }
}

TEST (ConverterEmulation, EmuIIBiasSetsHowFastTheCoderFollows)
{
    // The differential coder moves by bias × the difference each sample: at
    // bias 1 a 5 kHz tone passes (times the coder's 8192 / 8000), at the
    // lowest bias (0.1) the coder is a one-pole low-pass with pole 0.9, which
    // leaves 0.1 / |1 - 0.9 e^-jw| of it.
    const double w = 2.0 * juce::MathConstants<double>::pi * 5000.0 / rate;
    const double lowPass = 0.1 / std::abs (std::complex<double> (1.0 - 0.9 * std::cos (w), 0.9 * std::sin (w)));

    double level[2] {};
    for (int i = 0; i < 2; ++i)
    {
        EngineRig rig;
        setConverterModel (rig, 3);
        rig.set (id::sampleasymemuii, i == 0 ? 1.0f : 0.0f);
        const ZoneData data = sineData (5000.0, 88200, 44100.0f, 0.4f);
        data.attach (zoneA (rig));
        zoneA (rig).loopenabled = 1;
        rig.noteOn (60);
        rig.render (4410);
        level[i] = toneMagnitude (rig.render (32768), 5000.0);
    }
    EXPECT_NEAR (level[1] / level[0], lowPass, 0.05);
}

TEST (ConverterEmulation, S1000RunsAtTheZonesRateWhateverTheRateKnob)
{
    // "S 1000" starts at the zone's own rate and stays there after its first
    // refills, as "Clean" does: the rate knob changes nothing, so a 5 kHz tone
    // of a 44.1 kHz zone passes even with the knob at 8 kHz, at its pitch,
    // and the other models follow the knob.
    struct Case
    {
        int model;
        bool followsKnob;
    };
    for (const auto& c : { Case { 5, false }, Case { 4, false }, Case { 0, true } })
    {
        std::vector<float> sound[2];
        for (int k = 0; k < 2; ++k)
        {
            EngineRig rig;
            setConverterModel (rig, c.model);
            rig.set (id::samplesamplerate, k == 0 ? 1.0f : 0.0f);
            rig.set (id::samplebits, 1.0f);
            const ZoneData data = sineData (5000.0, 88200);
            data.attach (zoneA (rig));
            zoneA (rig).loopenabled = 1;
            rig.noteOn (60);
            rig.render (4410);
            sound[k] = rig.render (16384);
        }
        const double full = toneMagnitude (sound[0], 5000.0), knobAt8k = toneMagnitude (sound[1], 5000.0);
        EXPECT_GT (full, 0.3) << c.model;
        if (c.followsKnob)
        {
            EXPECT_LT (knobAt8k, 0.05 * full) << c.model << ": 5 kHz lies above 8 kHz's Nyquist";
        }
        else
        {
            EXPECT_EQ (sound[1], sound[0]) << c.model << ": the knob changes nothing";
        }
    }
}

namespace
{
/** One note through the converter with the settings of a case, as a hash of
    its output bits. */
struct BitsCase
{
    const char* name;
    int model;
    int note;
    float zoneRate;
    float rateKnob, bitsKnob, adcQ, dacQ, filterOff, jitter, emuBias;
    bool bend;       // the pitch wheel moves in steps while the note sounds
    bool perSample;  // the exact per-sample coefficient formulas
    uint64_t recorded;
    float rateSweepTo = -1.0f; // "samplesamplerate" moves there in steps while the note sounds
};

uint64_t renderedBits (const BitsCase& c)
{
    ParkMillerRandom::restartSeeds(); // the jitter's seeds as in a fresh process
    EngineRig rig;
    setConverterModel (rig, c.model);
    rig.set (id::samplesamplerate, c.rateKnob);
    rig.set (id::samplebits, c.bitsKnob);
    rig.set (id::sampleadcq, c.adcQ);
    rig.set (id::sampledacq, c.dacQ);
    rig.set (id::samplefilteroff, c.filterOff);
    rig.set (id::samplejitter, c.jitter);
    rig.set (id::sampleasymemuii, c.emuBias);
    rig.set (id::sampledacvolume, 0.8f);
    rig.set (id::globalpitchbendrange, 7.0f / 24.0f);
    rig.helper().perSampleCoefficients.store (c.perSample);

    // Two tones apart in the channels, so that filters, coders and
    // interpolation all see different values left and right.
    const ZoneData data (
        [&] (int i, int channel) {
            const double t = (double) i / (double) c.zoneRate;
            const double f = channel == 0 ? 440.0 : 523.25;
            return (float) (0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * f * t)
                            + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.7 * f * t));
        },
        (int) c.zoneRate, c.zoneRate);
    data.attach (zoneA (rig));
    zoneA (rig).loopenabled = 1;
    zoneA (rig).highkey = 127;
    zoneA (rig).lowkey = 0;
    rig.zonesEdited();

    RenderFingerprint bits;
    rig.noteOn (c.note);
    for (int chunk = 0; chunk < 24; ++chunk)
    {
        if (c.bend)
            rig.helper().pitchBend = 0.8f * std::sin ((float) chunk * 0.7f);
        if (c.rateSweepTo >= 0.0f)
            rig.set (id::samplesamplerate, c.rateKnob + (c.rateSweepTo - c.rateKnob) * (float) chunk / 23.0f);
        std::vector<float> right;
        const auto left = rig.render (256, &right);
        for (size_t i = 0; i < left.size(); ++i)
            bits.add (left[i], right[i]);
    }
    return bits.hash;
}
} // namespace

TEST (ConverterEmulation, EachPathRendersItsRecordedBits)
{
    // The converter's paths give the very bits they gave when recorded: any
    // change of the sound is meant and re-recorded here with its reason. The
    // cases walk the models, rising and falling steps (the octave reads of
    // high notes, decimation), zone rates around the converter's (the input
    // filter before or after the rate change), jitter, the filter switch and
    // a moving pitch at control rate and per sample.
    // Re-recorded: the three bends through a step near 1 followed the
    // reconstruction filter's tangent past the unit circle for a few
    // refills and rang at the Nyquist frequency (up to 0.2); they now take a
    // design of their own there.
    const BitsCase cases[] = {
        { "Variable", 0, 60, 44100.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, false, false, 0xc67aad2397f65a66ull },
        { "Variable high", 0, 96, 44100.0f, 1.0f, 0.7f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f, false, false, 0x18cce918d241a29eull },
        { "Variable 96 kHz zone, bend", 0, 64, 96000.0f, 0.3f, 0.6f, 0.8f, 0.3f, 0.0f, 0.0f, 0.5f, true, false, 0x9bbc02181d753ad8ull },
        { "Variable 22 kHz zone, jitter, no filter", 0, 48, 22050.0f, 0.9f, 0.4f, 0.2f, 0.9f, 1.0f, 0.7f, 0.5f, false, false, 0x600007cd9e423d0aull },
        { "Variable decimating, bend", 0, 80, 44100.0f, 0.1f, 0.8f, 0.6f, 0.6f, 0.0f, 0.0f, 0.5f, true, false, 0x8f34d9d1633d8eecull },
        { "Variable bend per sample", 0, 62, 32000.0f, 0.7f, 0.5f, 0.7f, 0.4f, 0.0f, 0.0f, 0.5f, true, true, 0x6caaa0806c1c68b6ull },
        { "Variable, converter rate rising past the zone's, bend", 0, 62, 32000.0f, 0.1f, 0.6f, 0.7f, 0.6f, 0.0f, 0.0f, 0.5f, true, false, 0xd32509b144bb39f5ull, 1.0f },
        { "AM6070, converter rate falling below the zone's, jitter", 2, 57, 22050.0f, 1.0f, 0.5f, 0.9f, 0.8f, 0.0f, 0.4f, 0.5f, false, false, 0xbdc5f7b77d05cc98ull, 0.2f },
        { "Linear, bend", 1, 67, 44100.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, true, false, 0x5d699653dd3bed0cull },
        { "AM6070, bend", 2, 60, 44100.0f, 0.6f, 0.5f, 0.6f, 0.7f, 0.0f, 0.0f, 0.5f, true, false, 0x35edf48c158dad23ull },
        { "AM6070 high", 2, 100, 48000.0f, 0.4f, 0.5f, 1.0f, 0.0f, 0.0f, 0.3f, 0.5f, false, false, 0xc2f17bb41d9323f3ull },
        { "Emu II", 3, 72, 44100.0f, 0.8f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.3f, false, false, 0xe83f3e62ee8a159eull },
        { "Emu II low, bend", 3, 40, 44100.0f, 0.5f, 0.5f, 0.9f, 0.8f, 0.0f, 0.2f, 0.9f, true, false, 0xd059ab34fe6bc508ull },
        { "Clean", 4, 60, 44100.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, false, false, 0x41b81217a7a5f8baull },
        { "Clean high, bend", 4, 90, 32000.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, true, false, 0xb46f5a62c6d9e8a9ull },
        { "S 1000", 5, 60, 44100.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, false, false, 0x29b147fc77d5f27full },
        { "S 1000 decimating, bend", 5, 76, 44100.0f, 0.5f, 0.6f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, true, false, 0x150db3da758c95b0ull },
        { "S 1000 high, jitter", 5, 104, 48000.0f, 0.5f, 0.3f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, false, false, 0x92287b7d7bff6debull },
        { "S 1000 low, bend per sample", 5, 45, 22050.0f, 0.5f, 0.9f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, true, true, 0x3094fc7c32f3de59ull },
    };

    for (const auto& c : cases)
    {
        const uint64_t bits = renderedBits (c);
        EXPECT_EQ (bits, c.recorded) << c.name << ": rendered 0x" << std::hex << bits;
    }
}

TEST (ConverterEmulation, NoZoneReadsMoreThan32FramesPerOutputFrame)
{
    // A voice's work per block is the frames its player reads. A zone at its
    // root reads about one per output frame. A zone that declares 2 GHz (the
    // loader refuses it: here it is set on the zone itself), a 768 kHz zone
    // through an 8 kHz converter or played seven octaves up, and a pitch that
    // the wheel sends two octaves above where its note started once read
    // from 70 to 45,000 frames per output frame; each reads at most 32 now
    // (the player reads further octaves faster) and keeps its pitch.
    struct Case
    {
        const char* what;
        int model;
        float zoneRate, rateKnob;
        int rootKey, note;
        bool bendUp;
        double toneHz;  // the zone's tone at its own rate, a whole number of frames per period
        double ratio;   // the pitch played, times the tone; 0: not measured
    };
    const Case cases[] = {
        { "at its root", 0, 44100.0f, 1.0f, 60, 60, false, 441.0, 1.0 },
        { "at its root, S 1000", 5, 44100.0f, 1.0f, 60, 60, false, 441.0, 1.0 },
        { "2 GHz, Variable", 0, 2.0e9f, 1.0f, 60, 60, false, 441.0, 0.0 },
        { "2 GHz, Linear", 1, 2.0e9f, 1.0f, 60, 60, false, 441.0, 0.0 },
        { "2 GHz, AM6070", 2, 2.0e9f, 1.0f, 60, 60, false, 441.0, 0.0 },
        { "2 GHz, Emu II", 3, 2.0e9f, 1.0f, 60, 60, false, 441.0, 0.0 },
        { "2 GHz, Clean", 4, 2.0e9f, 1.0f, 60, 60, false, 441.0, 0.0 },
        { "2 GHz, S 1000", 5, 2.0e9f, 1.0f, 60, 60, false, 441.0, 0.0 },
        { "768 kHz through 8 kHz, seven octaves up", 0, 768000.0f, 0.0f, 0, 127, false, 100.0, 0.0 },
        { "768 kHz, Clean, seven octaves up", 4, 768000.0f, 1.0f, 0, 127, false, 100.0, 127.0 },
        { "768 kHz, S 1000, seven octaves up", 5, 768000.0f, 1.0f, 0, 127, false, 100.0, 127.0 },
        { "768 kHz, bent two octaves up", 0, 768000.0f, 1.0f, 60, 60, true, 400.0, 4.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EngineRig rig;
        setConverterModel (rig, c.model);
        rig.set (id::samplesamplerate, c.rateKnob);
        rig.set (id::globalpitchbendrange, 1.0f); // 24 semitones
        const float dataRate = std::min (c.zoneRate, 768000.0f);
        const ZoneData data = sineData (c.toneHz, (int) std::lround (100.0 * dataRate / c.toneHz), dataRate);
        data.attach (zoneA (rig));
        zoneA (rig).sampleRate = c.zoneRate;
        zoneA (rig).loopenabled = 1;
        zoneA (rig).rootkey = c.rootKey;
        zoneA (rig).lowkey = 0;
        zoneA (rig).highkey = 127;
        rig.zonesEdited();

        rig.noteOn (c.note);
        rig.render (512);
        if (c.bendUp)
            rig.helper().pitchBend = 1.0f;
        rig.render (2048);

        constexpr int blocks = 16, blockSize = 512;
        const auto before = readsOfLayerA (rig).playerFrames;
        const auto sound = rig.render (blocks * blockSize);
        const double perFrame = (double) (readsOfLayerA (rig).playerFrames - before) / (blocks * blockSize);
        EXPECT_LE (perFrame, 32.5);
        EXPECT_GT (perFrame, 0.5) << "the zone plays";
        if (c.ratio > 0.0)
        {
            EXPECT_NEAR (zeroCrossingFrequency (sound), c.toneHz * c.ratio, c.toneHz * c.ratio * 0.003);
        }
        std::cout << "  " << c.what << ": " << perFrame << " frames read per output frame\n";
    }
}

TEST (ConverterEmulation, AVoiceReadingFurtherOctavesKeepsItsLevel)
{
    // A 768 kHz zone through "Variable" at 8 kHz, 36 semitones up: the
    // converter would read 139 frames of its player per output frame, so the
    // player reads three octaves faster and the converter takes 0.18 of its
    // frames per output frame (fewer than the output, though the note's
    // ratio alone would decimate). Its reconstruction filter then follows the
    // output, with its cutoff at the converter's own Nyquist frequency: the
    // tone comes out at the level of the same note from a 44.1 kHz zone,
    // which needs no such octaves. With the filter before the rate change
    // (the ratio's choice) it lay 16 dB below.
    const auto toneOf = [] (float zoneRate, int& octave) {
        EngineRig rig;
        setConverterModel (rig, 0);
        rig.set (id::samplesamplerate, 0.0f); // 8 kHz
        const ZoneData data = sineData (100.0, (int) zoneRate, zoneRate);
        data.attach (zoneA (rig));
        zoneA (rig).loopenabled = 1;
        zoneA (rig).rootkey = 60;
        zoneA (rig).lowkey = 0;
        zoneA (rig).highkey = 127;
        rig.zonesEdited();
        rig.noteOn (96);
        rig.render (8192);
        const auto sound = rig.render (16384);
        octave = octaveOf (rig, 0);
        return toneMagnitude (sound, 800.0);
    };
    int plainOctave = 0, fastOctave = 0;
    const double plain = toneOf (44100.0f, plainOctave);
    const double fast = toneOf (768000.0f, fastOctave);
    EXPECT_EQ (plainOctave, 0);
    EXPECT_EQ (fastOctave, 3);
    EXPECT_NEAR (decibels (fast, plain), 0.0, 0.5);
}
