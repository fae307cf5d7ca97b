#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "EngineTestHelpers.h"
#include "FilterMeasure.h"
#include "engine/EqFilterSimple.h"
#include "engine/HalfbandOversampler.h"
#include "engine/StateVariableFilter.h"
#include "engine/VoiceOutputSection.h"
#include "params/FastMath.h"
#include "params/ParameterIds.h"

using namespace filtertest;
using Complex = std::complex<double>;

namespace
{
/** The bilinear one-pole of the ladder, g (1 + z⁻¹) / (1 + h z⁻¹), with the
    coefficients of a warped frequency w (already × T). */
Complex onePole (double w, double omega)
{
    const double g = w / (w + 2.0), h = (w - 2.0) / (w + 2.0);
    const Complex zInverse = std::polar (1.0, -omega);
    return g * (1.0 + zInverse) / (1.0 + h * zInverse);
}

/** The alternating mix of the input and the four stage outputs of a mode. */
Complex ladderMix (int mode, Complex stage)
{
    static const double weights[12][5] = {
        { 0, 0, 0, 0, 1.7857143 }, { 0, 0, 1.6129032, 0, 0 }, { 0, 1.6129032, 0, 0, 0 }, { 0, 0, 0, 0, 1 },
        { 0, 0, 0, 1, 0 },         { 0, 0, 1, 0, 0 },         { 0, 1, 0, 0, 0 },         { 1, 2, 1, 0, 0 },
        { 1, 3, 3, 1, 0 },         { 0, 0, 1, 2, 1 },         { 1, 2, 2, 0, 0 },         { 1, 3, 6, 4, 0 },
    };
    const auto* w = weights[mode];
    return w[0] - w[1] * stage + w[2] * stage * stage - w[3] * std::pow (stage, 3) + w[4] * std::pow (stage, 4);
}

/** Expected magnitude of a mode at resonance 0 (where the ladder has no
    feedback), from its formulas. */
double expectedLadderMagnitude (int mode, float u, double frequency, double rate)
{
    const double f = VoiceOutputSection::cutoffOf (u, mode);
    if (mode <= 2)
    {
        // The ladder runs at twice the rate behind the half-band pair (0.5 in,
        // 0.7 × 2 out), with the first pass's input trimmed by the cutoff.
        const double limited = std::min (f, 0.6 * rate);
        const double w = 2.6 * std::tan (pi * limited / rate / 1.3);
        const double trim = 1.0 - 0.05 * limited / (0.6 * rate);
        return 0.7 * trim * std::abs (ladderMix (mode, onePole (w, pi * frequency / rate)));
    }

    // The cutoff jitters between 0.995 and 1 of itself: 0.99667 on average.
    const double jittered = std::min (f * 0.99667, 0.45 * rate);
    const double w = 2.0 * std::tan (pi * jittered / rate);
    return std::abs (ladderMix (mode, onePole (w, 2.0 * pi * frequency / rate)));
}

/** "BW 6P": three trapezoidal low-pass stages; the first cascade's two take
    the Butterworth pair with the last adapted to Q1, the second takes Q2. */
double expectedSixPoleMagnitude (float u, float r, double frequency, double rate)
{
    const double f = std::clamp ((double) VoiceOutputSection::cutoffOf (u, 12), 10.0, std::min (30000.0, 0.49 * rate));
    const double q1 = std::clamp (10.0 * r + 0.707, 0.025, 40.0), q2 = std::clamp (20.0 * r + 0.707, 0.025, 40.0);
    const double c = 1.306563;
    const double last = 1.4142135 * q1 > 1.0 ? ((q1 - 0.70710677) * (1.0179958 / c - 0.025449896) + 1.0) * c
                                              : (q1 * 1.2727921 + 0.1) * c;
    const Complex s { 0.0, std::tan (pi * frequency / rate) / std::tan (pi * f / rate) };
    double magnitude = 1.0;
    for (double q : { 0.5411961, last, q2 })
        magnitude *= std::abs (1.0 / (s * s + s / q + 1.0));
    return magnitude;
}

double sectionGain (VoiceOutputSection& section, int mode, float u, float r, double frequency, double rate)
{
    return sineGain ([&] (float& l, float& rr) { section.process (l, rr, u, r, mode); }, frequency, rate);
}
} // namespace

TEST (VoiceFilter, LadderModesFollowTheirCurvesWithoutResonance)
{
    constexpr double rate = 44100.0;
    constexpr float u = 0.45f; // about 1.1 kHz for modes 0 to 2, 2.2 kHz above

    for (int mode = 0; mode <= 11; ++mode)
    {
        for (double probe : { 0.25, 1.0, 3.0 })
        {
            VoiceOutputSection section ((float) rate, 1234u);
            const double cutoff = VoiceOutputSection::cutoffOf (u, mode) * (mode <= 2 ? 2.0 : 1.0);
            const double frequency = std::min (cutoff * probe, 15000.0);
            const double expected = expectedLadderMagnitude (mode, u, frequency, rate);
            const double measured = sectionGain (section, mode, u, 0.0f, frequency, rate);

            // Deep notches are compared in level, not in dB.
            if (expected < 0.03)
                EXPECT_NEAR (measured, expected, 0.01) << "mode " << mode << " at " << frequency;
            else
                EXPECT_NEAR (toDb (measured), toDb (expected), 0.35) << "mode " << mode << " at " << frequency;
        }
    }
}

TEST (VoiceFilter, SixPoleModeIsAButterworthCascade)
{
    struct Case
    {
        double rate;
        float u, r;
    };
    const Case cases[] = { { 44100.0, 0.4f, 0.0f }, { 48000.0, 0.55f, 0.3f }, { 96000.0, 0.5f, 1.0f } };

    for (const auto& c : cases)
    {
        const double cutoff = VoiceOutputSection::cutoffOf (c.u, 12);
        for (double probe : { 0.3, 0.9, 1.0, 2.0 })
        {
            VoiceOutputSection section ((float) c.rate, 99u);
            const double frequency = cutoff * probe;
            const double expected = expectedSixPoleMagnitude (c.u, c.r, frequency, c.rate);
            EXPECT_NEAR (toDb (sectionGain (section, 12, c.u, c.r, frequency, c.rate)), toDb (expected), 0.3)
                << "u " << c.u << " r " << c.r << " at " << frequency << " Hz, " << c.rate;
        }
    }

    // Resonance 0 is flat to the cutoff and -36 dB an octave above it.
    VoiceOutputSection section (44100.0f, 5u);
    const double cutoff = VoiceOutputSection::cutoffOf (0.4f, 12);
    EXPECT_NEAR (toDb (sectionGain (section, 12, 0.4f, 0.0f, cutoff * 0.25, 44100.0)), 0.0, 0.1);
    EXPECT_LT (toDb (sectionGain (section, 12, 0.4f, 0.0f, cutoff * 2.0, 44100.0)), -33.0);
}

TEST (VoiceFilter, SixPoleModeStaysStableAtTheTopOfItsRange)
{
    // The control value's top asks for 30 kHz, clamped at Nyquist before;
    // the warp's pole sits exactly there, which made the filter blow up at
    // 44.1 and 48 kHz. It is now an open low pass.
    for (double rate : { 44100.0, 48000.0 })
    {
        VoiceOutputSection section ((float) rate, 7u);
        EXPECT_NEAR (toDb (sectionGain (section, 12, 1.0f, 0.0f, 1000.0, rate)), 0.0, 0.1) << rate;

        const auto& stage = section.getCascade (0).getStage (0);
        EXPECT_TRUE (std::isfinite (stage.g) && stage.g > 0.0f && stage.g < 100.0f) << stage.g;
    }
}

TEST (VoiceFilter, OversampledLadderSelfOscillatesAtItsCutoff)
{
    constexpr double rate = 44100.0;
    constexpr float u = 0.4f;

    for (int mode : { 0, 3 })
    {
        VoiceOutputSection section ((float) rate, 42u);
        std::vector<float> out;
        for (int i = 0; i < 44100; ++i)
        {
            float l = i == 0 ? 0.5f : 0.0f, r = l;
            section.process (l, r, u, 1.0f, mode);
            out.push_back (l);
        }

        const std::vector<float> tail (out.begin() + 22050, out.end());
        EXPECT_GT (enginetest::peak (tail), 0.1f) << "mode " << mode << " rings on at full resonance";
        EXPECT_LT (enginetest::peak (tail), 4.0f) << "and stays bounded";

        const double f = VoiceOutputSection::cutoffOf (u, mode);
        const double expected = mode == 0 ? 2.0 * rate / pi * std::atan (1.3 * std::tan (pi * f / (1.3 * rate))) : f;
        EXPECT_NEAR (enginetest::zeroCrossingFrequency (tail), expected, expected * 0.1) << "mode " << mode;
    }
}

TEST (VoiceFilter, NoModeBlowsUpAcrossCutoffResonanceAndRates)
{
    std::minstd_rand generator (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (int mode = 0; mode < VoiceOutputSection::numModes; ++mode)
        {
            VoiceOutputSection section ((float) rate, 11u);
            for (int step = 0; step <= 10; ++step)
            {
                for (float r : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
                {
                    const float u = (float) step / 10.0f;
                    float largest = 0.0f;
                    bool finite = true;
                    for (int i = 0; i < 600; ++i)
                    {
                        float l = noise (generator), rr = noise (generator);
                        section.process (l, rr, u, r, mode);
                        finite = finite && std::isfinite (l) && std::isfinite (rr);
                        largest = std::max ({ largest, std::abs (l), std::abs (rr) });
                    }
                    ASSERT_TRUE (finite) << "mode " << mode << " u " << u << " r " << r << " at " << rate;
                    ASSERT_LT (largest, 50.0f) << "mode " << mode << " u " << u << " r " << r << " at " << rate;
                }
            }
        }
    }
}

TEST (VoiceFilter, ANaNInputClearsTheFilterInsteadOfStickingInIt)
{
    for (int mode : { 0, 5, 12 })
    {
        VoiceOutputSection section (44100.0f, 1u);
        float l = std::nanf (""), r = 0.0f;
        section.process (l, r, 0.5f, 0.5f, mode);
        EXPECT_EQ (l, 0.0f);

        float last = 0.0f;
        for (int i = 0; i < 2000; ++i)
        {
            float a = 0.3f, b = 0.3f;
            section.process (a, b, 0.5f, 0.0f, mode);
            last = a;
        }
        EXPECT_TRUE (std::isfinite (last)) << mode;
        EXPECT_GT (std::abs (last), 0.1f) << "mode " << mode << " passes DC again";
    }
}

TEST (VoiceFilter, HalfbandCoefficientsSplitTheBand)
{
    // A good half-band pair passes the low half flat and rejects the top.
    HalfbandOversampler oversampler;
    for (int i = 0; i < HalfbandOversampler::numCoefficients; ++i)
    {
        EXPECT_GT (oversampler.getCoefficient (i), 0.0f);
        EXPECT_LT (oversampler.getCoefficient (i), 1.0f);
        if (i > 0)
        {
            EXPECT_GT (oversampler.getCoefficient (i), oversampler.getCoefficient (i - 1));
        }
    }

    auto roundTrip = [&] (double frequency) {
        HalfbandOversampler o;
        return sineGain ([&] (float& l, float& r) {
            float a, b;
            o.interpolate (0, l, a, b);
            l = o.decimate (0, a, b);
            o.interpolate (1, r, a, b);
            r = o.decimate (1, a, b);
        }, frequency, 44100.0);
    };
    EXPECT_NEAR (roundTrip (1000.0), 0.7, 0.01);
    EXPECT_NEAR (roundTrip (15000.0), 0.7, 0.02);
}

TEST (StateVariableFilter, LowPassStageMatchesItsReferenceCoefficients)
{
    StateVariableFilter stage;
    stage.setSampleRate (44100.0f);
    stage.setParameters (1000.0f, 0.70710677f, StateVariableFilter::lowPass);
    EXPECT_NEAR (stage.g, 0.07135869f, 1e-7f);
    EXPECT_NEAR (stage.k, 1.4142135f, 1e-6f);
    EXPECT_NEAR (stage.a1, 0.9041521549224854, 1e-7);
    EXPECT_NEAR (stage.a2, 0.06451911168648117, 1e-8);
    EXPECT_NEAR (stage.a3, 0.004603999172207368, 1e-9);

    // Negative frequencies pass nothing; NaN as well.
    for (float f : { -5.0f, std::nanf ("") })
    {
        stage.setParameters (f, 0.7f, StateVariableFilter::lowPass);
        EXPECT_EQ (stage.g, 0.0f);
    }
}

TEST (StateVariableFilter, ResponseTypesFollowTheirAnalogPrototypes)
{
    // The trapezoidal filter is the bilinear image of the analog section, so
    // each type follows the textbook curve at the pre-warped frequency
    // (A = 10^(dB/40), Q 0.7071, 2 kHz at 48 kHz).
    constexpr double rate = 48000.0, centre = 2000.0, q = 0.70710677;

    struct Case
    {
        int type;
        float gainDb;
    };
    const Case cases[] = {
        { EqSetting::bell, 6.0f },     { EqSetting::lowShelf, 6.0f }, { EqSetting::highShelf, -9.0f },
        { EqSetting::lowPass, 0.0f },  { EqSetting::highPass, 0.0f }, { EqSetting::bandPass, 0.0f },
        { EqSetting::notch, 0.0f },    { EqSetting::allPass, 0.0f },  { EqSetting::tilt, 6.0f },
    };

    auto prototype = [&] (int type, double dB, Complex s) -> Complex {
        const double a = std::pow (10.0, dB / 40.0), r = std::sqrt (a);
        const Complex d = s * s + s / q + 1.0;
        switch (type)
        {
            case EqSetting::bell: return (s * s + s * a / q + 1.0) / (s * s + s / (a * q) + 1.0);
            case EqSetting::lowShelf: return a * (s * s + r / q * s + a) / (a * s * s + r / q * s + 1.0);
            case EqSetting::highShelf: return a * (a * s * s + r / q * s + 1.0) / (s * s + r / q * s + a);
            case EqSetting::lowPass: return 1.0 / d;
            case EqSetting::highPass: return s * s / d;
            case EqSetting::bandPass: return s / q / d;
            case EqSetting::notch: return (s * s + 1.0) / d;
            case EqSetting::allPass: return (s * s - s / q + 1.0) / d;
            default: return 1.0;
        }
    };

    for (const auto& c : cases)
    {
        EqSetting setting;
        setting.initialise();
        setting.type = c.type;
        EqFilterSimple filter (&setting);
        filter.setSampleRate ((float) rate);
        filter.updateStages (c.gainDb, (float) centre, (float) q);

        for (double probe : { 200.0, 1500.0, 2000.0, 8000.0 })
        {
            const double measured = toDb (sineGain ([&] (float& l, float& r) { filter.processCascadeStereo (l, r); },
                                                    probe, rate));
            double expected;
            if (c.type == EqSetting::tilt)
            {
                // From -dB below to +dB above, unity in the middle: close to
                // a high shelf up over a low shelf up.
                const auto s = warpedS (probe, rate, std::tan (pi * centre / rate));
                expected = toDb (std::abs (prototype (EqSetting::highShelf, c.gainDb, s))
                                 / std::abs (prototype (EqSetting::lowShelf, c.gainDb, s)));
                EXPECT_NEAR (measured, expected, 1.0) << "tilt at " << probe;
            }
            else
            {
                expected = toDb (std::abs (prototype (c.type, c.gainDb, warpedS (probe, rate, std::tan (pi * centre / rate)))));
                if (c.type == EqSetting::notch && probe == centre)
                    EXPECT_LT (measured, -30.0);
                else
                    EXPECT_NEAR (measured, expected, 0.3) << "type " << c.type << " at " << probe;
            }

            if (! (c.type == EqSetting::notch && probe == centre))
            {
                EXPECT_NEAR (filter.getMagnitude ((float) probe) / 6.0 * 6.0206, measured, 0.3)
                    << "the display's magnitude, type " << c.type << " at " << probe;
            }
        }
    }
}

TEST (StateVariableFilter, StageQsFollowTheSlopeTable)
{
    EqSetting setting;
    setting.initialise();
    setting.slopeIndex = 1;
    float q[8] {};

    setting.computeStageQ (q, 0.70710677f);
    EXPECT_NEAR (q[0], 0.5411961f, 1e-6f);
    EXPECT_NEAR (q[1], 1.306563f, 1e-3f);

    setting.computeStageQ (q, 2.0f);
    EXPECT_NEAR (q[1], ((2.0f - 0.70710677f) * (1.0179958f / 1.306563f - 0.025449896f) + 1.0f) * 1.306563f, 1e-5f);

    setting.type = EqSetting::bell;
    setting.computeStageQ (q, 3.0f);
    EXPECT_EQ (q[0], 3.0f);
    EXPECT_EQ (q[1], 3.0f);

    setting.type = EqSetting::lowShelf;
    setting.slopeIndex = 0;
    setting.computeStageQ (q, 3.0f);
    EXPECT_NEAR (q[0], 0.08232233f * 3.0f + 0.6488961f, 1e-6f);

    const std::pair<int, int> counts[] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 },
                                           { 4, 6 }, { 5, 8 }, { 6, 1 }, { -1, 1 } };
    for (const auto& [slope, stages] : counts)
        EXPECT_EQ (EqSetting::stageCount (slope), stages) << slope;
}

TEST (StateVariableFilter, RepeatedUpdatesMatchAFreshFilterAfterEveryChange)
{
    // One filter sees a run of settings with the gain and Q mostly held (what
    // it may reuse from one update to the next); each result must equal that
    // of a filter that never saw the earlier settings.
    struct Step
    {
        int slope, type;
        bool linkwitzRiley;
        float gain, frequency, q;
    };
    const Step steps[] = {
        { 1, EqSetting::lowPass, false, 0.0f, 1000.0f, 0.7f },
        { 1, EqSetting::lowPass, false, 0.0f, 1200.0f, 0.7f },  // cutoff alone moves
        { 4, EqSetting::lowPass, false, 0.0f, 1200.0f, 0.7f },  // more stages, same gain and Q
        { 4, EqSetting::highPass, false, 0.0f, 1200.0f, 0.7f }, // the type alone
        { 4, EqSetting::highPass, true, 0.0f, 1200.0f, 0.7f },  // Linkwitz-Riley rows alone
        { 2, EqSetting::bell, false, 6.0f, 800.0f, 2.0f },
        { 5, EqSetting::bell, false, 6.0f, 800.0f, 2.0f },      // the gain shared over more stages
        { 5, EqSetting::lowShelf, false, 6.0f, 800.0f, 2.0f },
        { 5, EqSetting::lowShelf, false, -0.0f, 800.0f, 2.0f },
        { 5, EqSetting::lowShelf, false, 0.0f, 800.0f, 2.0f },
        { 0, EqSetting::tilt, false, -12.0f, 30000.0f, 0.01f }, // a Q below the floor takes the setting's
    };

    EqSetting held;
    held.initialise();
    held.q = 0.9f;
    EqFilterSimple filter (&held);
    filter.setSampleRate (48000.0f);

    for (const auto& step : steps)
    {
        held.slopeIndex = step.slope;
        held.type = step.type;
        held.linkwitzRiley = step.linkwitzRiley;
        filter.updateStages (step.gain, step.frequency, step.q);

        EqSetting fresh;
        fresh.initialise();
        fresh.q = held.q;
        fresh.slopeIndex = step.slope;
        fresh.type = step.type;
        fresh.linkwitzRiley = step.linkwitzRiley;
        EqFilterSimple reference (&fresh);
        reference.setSampleRate (48000.0f);
        reference.updateStages (step.gain, step.frequency, step.q);

        ASSERT_EQ (filter.getStageCount(), reference.getStageCount());
        for (int i = 0; i < reference.getStageCount(); ++i)
        {
            const auto& a = filter.getStage (i);
            const auto& b = reference.getStage (i);
            SCOPED_TRACE (testing::Message() << "slope " << step.slope << " type " << step.type << " stage " << i);
            EXPECT_EQ (filter.getStageQ (i), reference.getStageQ (i));
            for (const auto& [x, y] : { std::pair { a.a1, b.a1 }, { a.a2, b.a2 }, { a.a3, b.a3 },
                                        { a.m0, b.m0 }, { a.m1, b.m1 }, { a.m2, b.m2 } })
                EXPECT_EQ (x, y);
            EXPECT_EQ (a.A, b.A);
            EXPECT_EQ (a.sqrtA, b.sqrtA);
            EXPECT_EQ (a.g, b.g);
        }
    }
}

TEST (StateVariableFilter, LowPassCascadeInRegistersGivesTheBitsOfStageAfterStage)
{
    // The six-pole voice filter hands the pair from stage to stage in a
    // register and takes each stage's low output alone: against the stages
    // ticked one after another with their full output mix, over noise, a
    // stretch of silence and a loud burst, with the cutoff swept from the
    // bottom to the top of the range and the Q from flat to resonant.
    struct Case
    {
        int slope;
        float q, lowest, highest;
    };
    const Case cases[] = {
        { 1, 0.707f, 20.0f, 2000.0f },
        { 3, 12.0f, 200.0f, 23000.0f }, // up to the stage's limit below Nyquist
        { 0, 40.0f, 10.0f, 30000.0f },
    };

    for (const auto& c : cases)
    {
        EqSetting settingA, settingB;
        for (auto* setting : { &settingA, &settingB })
        {
            setting->initialise();
            setting->slopeIndex = c.slope;
            setting->q = c.q;
        }
        EqFilterSimple inRegisters (&settingA), stageByStage (&settingB);
        for (auto* filter : { &inRegisters, &stageByStage })
            filter->setSampleRate (48000.0f);

        std::minstd_rand generator (3);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        int mismatches = 0;
        for (int i = 0; i < 8000; ++i)
        {
            const float f = c.lowest * std::pow (c.highest / c.lowest, (float) i / 8000.0f);
            inRegisters.updateStages (0.0f, f, c.q);
            stageByStage.updateStages (0.0f, f, c.q);

            const float gain = i >= 3000 && i < 4000 ? 0.0f : (i >= 6000 && i < 6100 ? 1000.0f : 1.0f);
            float left = gain * noise (generator), right = gain * noise (generator);
            float expectedLeft = left, expectedRight = right;
            inRegisters.processLowPassCascadeStereo (left, right);
            stageByStage.processCascadeStereo (expectedLeft, expectedRight);
            if (std::memcmp (&left, &expectedLeft, sizeof (float)) != 0
                || std::memcmp (&right, &expectedRight, sizeof (float)) != 0)
                if (++mismatches <= 3)
                    ADD_FAILURE() << "slope " << c.slope << " sample " << i << ": " << left << ", " << right << " vs "
                                  << expectedLeft << ", " << expectedRight;
        }
        EXPECT_EQ (0, mismatches) << "slope " << c.slope;
    }
}

TEST (StateVariableFilter, SlopeChangeFadesTheInputInOverTenMilliseconds)
{
    EqSetting setting;
    setting.initialise();
    setting.enabled = 1;
    setting.active = 1;
    setting.frequency = 20000.0f;
    EqFilterSimple filter (&setting);
    filter.setSampleRate (44100.0f);

    auto run = [&] (int n) {
        std::vector<float> out;
        for (int i = 0; i < n; ++i)
        {
            float l = 0.5f, r = 0.5f;
            filter.processSampleStereo (&l, &r);
            out.push_back (l);
        }
        return out;
    };
    run (4410);
    setting.slopeIndex = 2;
    setting.markDirty();
    const auto faded = run (882);
    EXPECT_LT (faded[2], 0.01f) << "starts from silence";
    EXPECT_NEAR (faded[220], 0.25f, 0.05f) << "half way after 5 ms";
    EXPECT_NEAR (faded[881], 0.5f, 0.01f);
    EXPECT_EQ (filter.getStageCount(), 3);
}

TEST (VoiceFilter, TheVoiceFiltersItsFilterBus)
{
    // Through the whole engine: the saw on the filter bus in "LP 2PN" with a
    // low cutoff keeps its fundamental and loses its upper harmonics.
    using namespace enginetest;
    namespace id = ParameterIds;

    EngineRig rig;
    rig.set (id::filterlayera, 1.0f);
    rig.setPlain (id::filtermode, 5.0f);
    rig.set (id::filtercutoff, 0.35f); // 880 · 2^(11.67 · 0.35 - 4.75) ≈ 1 kHz
    rig.noteOn (48);                   // 130.8 Hz
    rig.render (8820);
    const auto sound = rig.render (44100);

    const double fundamental = noteFrequency (48);
    const double low = toneMagnitude (sound, fundamental);
    const double high = toneMagnitude (sound, fundamental * 31.0);
    // A saw's 31st harmonic is 1/31 of the fundamental; two poles at ~1 kHz
    // take about 24 dB more off it.
    EXPECT_GT (low, 0.1);
    EXPECT_LT (toDb (high / low), toDb (1.0 / 31.0) - 18.0);
}

TEST (VoiceFilter, HissBandLiftsTenKilohertzOnEitherBus)
{
    // "samplehiss" stores 0.5 + x / 2, the band's amount: its lowest setting
    // bypasses the band, the highest lifts 10 kHz by the voice bands' 12 dB.
    using namespace enginetest;
    namespace id = ParameterIds;

    for (float routed : { 0.0f, 1.0f })
    {
        auto levelAt = [&] (float hiss, double frequency) {
            EngineRig rig;
            rig.set (id::filterlayera, routed);
            rig.set (id::filtermode, 12.0f / 12.0f); // "BW 6P" wide open
            rig.set (id::samplehiss, hiss);
            rig.noteOn (60);
            rig.render (4410);
            return toneMagnitude (rig.render (44100), frequency);
        };

        // The saw's 38th and 4th harmonics: 9.94 kHz and 1.05 kHz.
        const double high = noteFrequency (60) * 38.0, low = noteFrequency (60) * 4.0;
        const double liftHigh = toDb (levelAt (1.0f, high) / levelAt (0.0f, high));
        const double liftLow = toDb (levelAt (1.0f, low) / levelAt (0.0f, low));
        EXPECT_NEAR (liftHigh, 12.0, 1.0) << "routed " << routed;
        EXPECT_NEAR (liftLow, 0.0, 0.5) << "routed " << routed;
    }
}

TEST (VoiceFilter, EachVoiceFiltersWithItsOwnMatrixOffset)
{
    // Velocity opens the cutoff through the matrix: a loud and a soft note
    // played together must each sound as they do alone. A filter that read
    // the offset another voice left behind would open or close both.
    using namespace enginetest;
    namespace id = ParameterIds;

    struct Note
    {
        int key;
        float velocity;
        int harmonic; // one that no harmonic of the other note comes near
    };
    const Note loud { 48, 1.0f, 12 }, soft { 54, 0.2f, 3 };

    auto play = [] (std::initializer_list<Note> notes) {
        EngineRig rig;
        rig.set (id::filterlayera, 1.0f);
        rig.set (id::filtercutoff, 0.15f);
        rig.helper().setMatrixTarget (0, EngineIndex::filterCutoff);
        rig.helper().setMatrixSource (0, EngineIndex::source::velocity);
        rig.set (id::mod_amount_index_start, 0.5f * (std::cbrt (0.25f) + 1.0f)); // amount 0.25
        for (const auto& note : notes)
            rig.noteOn (note.key, note.velocity);
        rig.render (8820);
        // A Hann window keeps the loud note's harmonics out of the soft
        // note's far quieter ones.
        auto sound = rig.render (44100);
        for (size_t i = 0; i < sound.size(); ++i)
            sound[i] *= (float) (0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) sound.size()));
        return sound;
    };
    // The level of a note's harmonic against its fundamental, in dB.
    auto brightness = [] (const std::vector<float>& sound, const Note& note) {
        const double f = noteFrequency (note.key);
        return toDb (toneMagnitude (sound, f * note.harmonic) / toneMagnitude (sound, f));
    };

    // Each note alone, and alone with the other's velocity: the measure must
    // tell the two offsets apart by far more than the other note's noise
    // floor (a few dB at these harmonics) may move it.
    const double alone[2] = { brightness (play ({ loud }), loud), brightness (play ({ soft }), soft) };
    const double swapped[2] = { brightness (play ({ { loud.key, soft.velocity, loud.harmonic } }), loud),
                                brightness (play ({ { soft.key, loud.velocity, soft.harmonic } }), soft) };
    ASSERT_GT (alone[0] - swapped[0], 15.0) << "the loud note's cutoff must close when played softly";
    ASSERT_GT (swapped[1] - alone[1], 15.0) << "the soft note's cutoff must open when played loudly";

    for (const auto& sound : { play ({ loud, soft }), play ({ soft, loud }) })
    {
        EXPECT_NEAR (brightness (sound, loud), alone[0], 3.0);
        EXPECT_NEAR (brightness (sound, soft), alone[1], 3.0);
    }
}

TEST (StateVariableFilter, BlocksGlideToNewSettingsAndFollowGainModulation)
{
    constexpr double rate = 44100.0;
    constexpr int block = 64;

    auto centreGainDb = [&] (EqFilterSimple& filter, const float* modulation) {
        filter.setModulationSource (modulation);
        double re = 0.0, im = 0.0;
        int measured = 0;
        for (int b = 0; b < 200; ++b)
        {
            float left[block], right[block];
            for (int j = 0; j < block; ++j)
                left[j] = right[j] = (float) (0.1 * std::sin (2.0 * pi * 1000.0 * (b * block + j) / rate));
            filter.processBlockStereo (left, right, block);
            if (b >= 100)
                for (int j = 0; j < block; ++j, ++measured)
                {
                    const double phase = 2.0 * pi * 1000.0 * (b * block + j) / rate;
                    re += left[j] * std::cos (phase);
                    im += left[j] * std::sin (phase);
                }
        }
        return toDb (2.0 * std::sqrt (re * re + im * im) / measured / 0.1);
    };

    EqSetting setting;
    setting.initialise();
    setting.type = EqSetting::bell;
    setting.frequency = 1000.0f;
    setting.q = 1.0f;
    setting.gain = 12.0f;
    setting.slopeIndex = 1;
    setting.enabled = 1;
    setting.active = 1;
    EqFilterSimple filter (&setting);
    for (int i = 0; i < 2; ++i)
        filter.getGainLut (i);
    filter.setSampleRate ((float) rate);

    EXPECT_NEAR (centreGainDb (filter, nullptr), 12.0, 0.3) << "two stages of 6 dB";

    // Dynamic gain: the setting's gain plus a per-sample modulation within
    // the table's range (down to the dynamic range below the gain).
    setting.gain = 0.0f;
    setting.dynamicGain = true;
    setting.dynamicRange = -12.0f;
    setting.markDirty();
    float modulation[block];
    std::fill (std::begin (modulation), std::end (modulation), -9.0f);
    EXPECT_NEAR (centreGainDb (filter, modulation), -9.0, 0.3);

    // Between two half-decibel entries the table interpolates.
    EqSvfGainLUT table;
    table.setSampleRate ((float) rate);
    table.build (1000.0f, 1.0f, StateVariableFilter::bell, -12.0f, 12.0f);
    EXPECT_EQ (table.getCount(), 49);
    StateVariableFilter direct;
    direct.setSampleRate ((float) rate);
    direct.A = fastPow2 (0.083046615f * 3.25f);
    direct.setParameters (1000.0f, 1.0f, StateVariableFilter::bell);
    const auto entry = table.lookup (0.0f, 3.25f);
    EXPECT_NEAR (entry.k, direct.k, 2e-3);
    EXPECT_NEAR (entry.m1, direct.m1, 2e-3);
    EXPECT_EQ (table.lookup (0.0f, 50.0f).m1, table.lookup (0.0f, 12.0f).m1) << "beyond the range, the last entry";
}

TEST (VoiceFilter, ResonanceLiftsTheCutoffAndLowersThePassBand)
{
    // The ladder's feedback: at r = 0.5 the four-pole low passes lift their
    // cutoff above the pass band (which the feedback pulls down), where at
    // r = 0 the cutoff lies 12 dB below it.
    constexpr double rate = 44100.0;
    constexpr float u = 0.4f;

    for (int mode : { 0, 3 })
    {
        const double cutoff = mode == 0 ? 2.0 * rate / pi * std::atan (1.3 * std::tan (pi * VoiceOutputSection::cutoffOf (u, 0) / (1.3 * rate)))
                                        : VoiceOutputSection::cutoffOf (u, mode);
        auto gainDb = [&] (float r, double frequency) {
            VoiceOutputSection section ((float) rate, 3u);
            return toDb (sectionGain (section, mode, u, r, frequency, rate));
        };

        const double plain = gainDb (0.0f, cutoff) - gainDb (0.0f, cutoff / 8.0);
        const double resonant = gainDb (0.5f, cutoff) - gainDb (0.5f, cutoff / 8.0);
        EXPECT_NEAR (plain, -12.0, 1.0) << "mode " << mode;
        EXPECT_GT (resonant, 3.0) << "mode " << mode;
    }
}

TEST (VoiceFilter, ControlRateCoefficientsStayWithinMinus70DbOfTheExactDesigns)
{
    // The oversampled ladder and "BW 6P" design their coefficients exactly
    // every 16 samples and follow the design's tangent in between. A cutoff
    // swept by an LFO, at every resonance up to self-oscillation, stays
    // within -70 dB of the designs worked out at every sample; a held cutoff
    // gives the very same bits. (The ladder at full resonance oscillates by
    // itself, and any change at all moves the phase of its tone: it is
    // compared held only.)
    struct Case
    {
        int mode;
        float r, depth, hertz;
    };
    const Case cases[] = {
        { 0, 0.0f, 0.15f, 2.0f },  { 0, 0.6f, 0.15f, 7.0f },  { 12, 0.0f, 0.15f, 2.0f },
        { 12, 0.6f, 0.15f, 7.0f }, { 12, 1.0f, 0.3f, 12.0f }, { 12, 1.0f, 0.15f, 2.0f },
        { 12, 1.0f, 0.0f, 0.0f },  { 0, 1.0f, 0.0f, 0.0f },
    };
    constexpr double rate = 48000.0;
    for (const auto& c : cases)
    {
        VoiceOutputSection exact ((float) rate, 21u), followed ((float) rate, 21u);
        exact.perSampleCoefficients = true;
        std::minstd_rand generator (5);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);

        double signal = 0.0, difference = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            const float u = 0.5f + c.depth * (float) std::sin (2.0 * pi * c.hertz * i / rate);
            float l1 = noise (generator), r1 = noise (generator);
            float l2 = l1, r2 = r1;
            exact.process (l1, r1, u, c.r, c.mode);
            followed.process (l2, r2, u, c.r, c.mode);
            signal += (double) l1 * l1 + (double) r1 * r1;
            difference += ((double) l2 - l1) * ((double) l2 - l1) + ((double) r2 - r1) * ((double) r2 - r1);
        }
        const auto label = ::testing::Message() << "mode " << c.mode << " r " << c.r << " sweep " << c.hertz << " Hz";
        ASSERT_GT (signal, 0.0) << label;
        if (c.depth == 0.0f)
            EXPECT_EQ (difference, 0.0) << label;
        else
            EXPECT_LT (10.0 * std::log10 (difference / signal), -70.0) << label;
        std::printf ("%s: %.1f dB\n", label.GetString().c_str(), 10.0 * std::log10 (std::max (difference, 1e-300) / signal));
    }
}

TEST (VoiceFilter, AnOversampledModeTakesItsOwnCoefficientsBackAfterAPlainMode)
{
    // The plain ladder modes share the ladder with the oversampled ones and
    // set its coefficients and weights every sample. Going back to an
    // oversampled mode with cutoff and resonance held must set up the
    // oversampled ones again, not run on with the plain mode's.
    for (const int plain : { 3, 7, 11 })
        for (const int oversampled : { 0, 1, 2 })
        {
            VoiceOutputSection switched (48000.0f, 8u), steady (48000.0f, 8u);
            for (int i = 0; i < 300; ++i)
            {
                float l = 0.1f, r = 0.1f;
                switched.process (l, r, 0.55f, 0.3f, i >= 100 && i < 200 ? plain : oversampled);
                l = r = 0.1f;
                steady.process (l, r, 0.55f, 0.3f, oversampled);
            }
            const auto& a = switched.getLadder();
            const auto& b = steady.getLadder();
            EXPECT_EQ (a.g, b.g) << plain << " then " << oversampled;
            EXPECT_EQ (a.k, b.k) << plain << " then " << oversampled;
            for (int w = 0; w < 5; ++w)
                EXPECT_EQ (a.weights[w], b.weights[w]) << plain << " then " << oversampled << " weight " << w;
        }
}
