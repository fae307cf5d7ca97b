/*
 * Checks the filter's coefficients and its measured frequency responses. The coefficient tests
 * compare the stored g with the tangent prewarp of the normalised cutoff. The response tests drive
 * sines through the processing calls and compare the gain with an analogue second-order model or
 * with fixed figures. Sample rate is set before cutoff, since g depends on both.
 */
#include <gtest/gtest.h>

#include "FilterMeasure.h"
#include "engine/TwoPoleFilter.h"

using namespace filtertest;

namespace
{
// Evaluates the model with the filter's own g and damping, so the cutoff must be set first. The
// default case is the high pass. At the cutoff |s| is 1 and the denominator shrinks to 2 * damping
// * s, so each output has magnitude 1 / (2 * damping).
double expectedMagnitude (int output, double frequency, double rate, const TwoPoleFilter& f)
{
    const auto s = warpedS (frequency, rate, f.getG());
    const auto denominator = s * s + 2.0 * (double) f.getDamping() * s + 1.0;
    switch (output)
    {
        case TwoPoleFilter::lowPass: return std::abs (1.0 / denominator);
        case TwoPoleFilter::bandPass: return std::abs (s / denominator);
        default: return std::abs (s * s / denominator);
    }
}
} // namespace

TEST (TwoPoleFilter, NormalisedCutoffIsLimitedAndScaled)
{
    TwoPoleFilter f;
    f.setSampleRate (44100.0f);

    f.setCutoff (0.0f);
    EXPECT_NEAR (f.getG(), std::tan (1e-4 * pi / 2.0), 1e-6) << "0 gives 1e-4 of Nyquist, about 2.2 Hz";
    EXPECT_FLOAT_EQ (f.getDamping(), 2.0f);

    const float returned = f.setCutoff (1.0f);
    // The tangent is steep this close to Nyquist: g is about 63.7, so the tolerance is relative,
    // roughly 0.13.
    EXPECT_NEAR (f.getG(), std::tan (0.99 * pi / 2.0), std::tan (0.99 * pi / 2.0) * 2e-3) << "1 gives 0.99";
    // The return value is the denominator g * g + 2 * damping * g + 1, here with damping 2.
    EXPECT_NEAR (returned, (4.0f + f.getG()) * f.getG() + 1.0f, 1e-3f);

    // At 96 kHz the cutoff stays a fraction of 22050 Hz.
    f.setSampleRate (96000.0f);
    EXPECT_NEAR (f.getScale(), 44100.0f / 96000.0f, 1e-7f);
    f.setCutoff (0.5f);
    EXPECT_NEAR (f.getG(), std::tan (0.5 * 44100.0 / 96000.0 * pi / 2.0), 1e-4);
}

TEST (TwoPoleFilter, SameCutoffRecomputesOnlyOnce)
{
    TwoPoleFilter f;
    f.setSampleRate (44100.0f);
    f.setCutoff (0.3f);
    const float g = f.getG();

    // A change of scale alone waits for the next new cutoff.
    f.setScale (0.5f);
    f.setCutoff (0.3f);
    // Exact equality shows nothing was recomputed; with the 0.5 scale applied, g would fall from
    // about 0.51 to 0.24.
    EXPECT_EQ (f.getG(), g);
    f.setCutoff (0.30001f);
    EXPECT_NE (f.getG(), g);

    // A new rate makes the same cutoff count again.
    f.setSampleRate (88200.0f);
    f.setCutoff (0.30001f);
    EXPECT_NEAR (f.getG(), std::tan (0.30001 * 0.5 * pi / 2.0), 1e-4);
}

TEST (TwoPoleFilter, OutputsFollowTheSecondOrderResponses)
{
    constexpr double rate = 48000.0;

    struct Case
    {
        int output;
        float frequency, resonance;
    };
    const Case cases[] = {
        { TwoPoleFilter::lowPass, 1000.0f, 0.0f },  { TwoPoleFilter::lowPass, 2000.0f, 0.8f },
        { TwoPoleFilter::highPass, 500.0f, 0.0f },  { TwoPoleFilter::highPass, 3000.0f, 0.5f },
        { TwoPoleFilter::bandPass, 1500.0f, 0.9f },
    };

    for (const auto& c : cases)
    {
        TwoPoleFilter f;
        f.setSampleRate ((float) rate);
        f.setFrequencyAndResonance (c.frequency, c.resonance);
        EXPECT_NEAR (f.getDamping(), 2.0f - 1.98f * c.resonance, 1e-6f);

        // Two octaves below the cutoff, at it and two octaves above; the highest probe, 12 kHz,
        // stays under Nyquist.
        for (double probe : { 0.25, 1.0, 4.0 })
        {
            const double frequency = c.frequency * probe;
            const double measured = sineGain ([&] (float& l, float& r) { f.processStereo (l, r, c.output); },
                                              frequency, rate);
            const double expected = expectedMagnitude (c.output, frequency, rate, f);
            EXPECT_NEAR (toDb (measured), toDb (expected), 0.2)
                << "output " << c.output << " at " << frequency << " Hz, cutoff " << c.frequency;
        }
    }
}

TEST (TwoPoleFilter, MasterHighPassHasTwoRealPoles)
{
    // Damping 2 is Q 0.25: a quarter of the level at the cutoff, 12 dB per
    // octave below it.
    constexpr double rate = 44100.0;
    TwoPoleFilter f;
    f.setSampleRate ((float) rate);
    f.setCutoff (0.1f); // 2205 Hz

    auto gainAt = [&] (double frequency) {
        return sineGain ([&] (float& l, float& r) { f.processHighPass (l, r); }, frequency, rate);
    };

    EXPECT_NEAR (gainAt (2205.0), 0.25, 0.01);
    // One octave apart and well below the lower pole, which sits near 0.27 of the cutoff, about
    // 590 Hz.
    EXPECT_NEAR (toDb (gainAt (50.0)) - toDb (gainAt (100.0)), -12.0, 0.3);
    EXPECT_GT (gainAt (18000.0), 0.8);
}

TEST (TwoPoleFilter, ResetClearsStateAndNaNInputsRecover)
{
    TwoPoleFilter f;
    f.setSampleRate (44100.0f);
    f.setFrequencyAndResonance (std::nanf (""), std::nanf (""));
    EXPECT_TRUE (std::isfinite (f.getG()));

    float l = std::nanf (""), r = 1.0f;
    f.processStereo (l, r, TwoPoleFilter::lowPass);
    f.reset();
    l = r = 0.0f;
    f.processStereo (l, r, TwoPoleFilter::highPassPlusPrevious);
    // NaN compares unequal to everything, so this also fails if a NaN survived the reset.
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
}
