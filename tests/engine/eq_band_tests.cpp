/*
 * Measures the equaliser band from outside: each gain test sets the rate, range and parameters,
 * then sends sines through the band and compares the gain in dB with the value worked out from the
 * settings. Together the tests pin down the centre gain, the limits on the arguments, the width in
 * octaves, the change of sample rate and the behaviour on NaN.
 */
#include <gtest/gtest.h>

#include "FilterMeasure.h"
#include "engine/EqBand.h"

using namespace filtertest;

namespace
{
// The rate given here must be the one the band was set to, or the sine lands at another frequency
// of the filter. The band is not reset between calls.
double bandGainAt (EqBand& band, double frequency, double rate)
{
    return sineGain ([&] (float& l, float& r) { band.processStereo (l, r); }, frequency, rate);
}
} // namespace

TEST (EqBand, AmountSetsTheGainAtTheCentre)
{
    struct Case
    {
        int range;
        float amount;
        double expectedDb;
    };
    // The gain in dB is range × (2 × amount - 1): range 12 at amount 0.75 gives 12 × 0.5 = 6.
    const Case cases[] = {
        { 12, 1.0f, 12.0 }, { 12, 0.0f, -12.0 }, { 12, 0.5f, 0.0 }, { 12, 0.75f, 6.0 },
        { 24, 1.0f, 24.0 }, { 24, 0.0f, -24.0 },
    };

    for (double rate : { 44100.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            EqBand band;
            band.setSampleRate ((float) rate);
            band.setGainRange (c.range);
            band.setParameters (1000.0f, 1.0f, c.amount);
            EXPECT_NEAR (toDb (bandGainAt (band, 1000.0, rate)), c.expectedDb, 0.15)
                << "range " << c.range << " amount " << c.amount << " at " << rate;
            // Far from the band the level is untouched.
            EXPECT_NEAR (toDb (bandGainAt (band, 40.0, rate)), 0.0, 0.6);
        }
    }
}

TEST (EqBand, FlatAtTheCentreAmount)
{
    EqBand band;
    band.setSampleRate (44100.0f);
    band.setParameters (3000.0f, 0.5f, 0.5f);
    // A gain of 0 dB is a linear factor of 1.
    EXPECT_NEAR (band.getA(), 1.0f, 1e-3f);
    for (double f : { 100.0, 3000.0, 12000.0 })
        EXPECT_NEAR (toDb (bandGainAt (band, f, 44100.0)), 0.0, 0.05) << f;
}

TEST (EqBand, ArgumentsAreLimited)
{
    // 20 kHz is taken as 15 kHz, bandwidth 5 as 2: the same band as the limits.
    EqBand limited, reference;
    for (auto* band : { &limited, &reference })
        band->setSampleRate (44100.0f);
    limited.setParameters (20000.0f, 5.0f, 1.0f);
    reference.setParameters (15000.0f, 2.0f, 1.0f);

    for (double f : { 5000.0, 15000.0 })
        EXPECT_NEAR (bandGainAt (limited, f, 44100.0), bandGainAt (reference, f, 44100.0), 1e-4);

    // A narrow band is narrower: at an octave off the centre it boosts less.
    EqBand narrow, wide;
    for (auto* band : { &narrow, &wide })
        band->setSampleRate (44100.0f);
    narrow.setParameters (1000.0f, 0.2f, 1.0f);
    wide.setParameters (1000.0f, 2.0f, 1.0f);
    // 2000 Hz is the upper half-gain point of the two-octave band, about 6 dB of its 12, so the
    // narrow band must stay below about 3 dB there.
    EXPECT_LT (toDb (bandGainAt (narrow, 2000.0, 44100.0)) + 3.0, toDb (bandGainAt (wide, 2000.0, 44100.0)));
}

TEST (EqBand, NewRateRecomputesTheSameSettings)
{
    EqBand band;
    band.setSampleRate (44100.0f);
    band.setParameters (10000.0f, 1.0f, 1.0f);
    band.setSampleRate (96000.0f);
    // The arguments repeat the earlier ones on purpose: coefficients kept from 44.1 kHz would put
    // the centre near 21.8 kHz at the new rate, and 10 kHz would miss its 12 dB.
    band.setParameters (10000.0f, 1.0f, 1.0f);
    band.reset();
    EXPECT_NEAR (toDb (bandGainAt (band, 10000.0, 96000.0)), 12.0, 0.2);
}

TEST (EqBand, BadInputsStayFinite)
{
    EqBand band;
    band.setSampleRate (44100.0f);
    band.setParameters (std::nanf (""), std::nanf (""), std::nanf (""));
    float l = 0.5f, r = -0.5f;
    // The band writes its output back into l and r, so each pass filters the result of the last,
    // and a NaN would stay in the loop until the check.
    for (int i = 0; i < 100; ++i)
        band.processStereo (l, r);
    EXPECT_TRUE (std::isfinite (l) && std::isfinite (r));
}

TEST (EqBand, BandwidthSpansTheOctavesBetweenTheHalfGainPoints)
{
    // The bandwidth in octaves lies between the two frequencies where the
    // boost is half its dB at the centre: +24 dB at f, +12 dB at f × 2^(±bw/2).
    struct Case
    {
        float frequency, bandwidth;
    };
    for (const auto& c : { Case { 1000.0f, 0.5f }, Case { 1000.0f, 1.0f }, Case { 1000.0f, 2.0f }, Case { 4000.0f, 1.0f }, Case { 500.0f, 0.5f } })
    {
        EqBand band;
        band.setSampleRate (44100.0f);
        band.setGainRange (24);
        band.setParameters (c.frequency, c.bandwidth, 1.0f);
        for (double side : { -0.5, 0.5 })
        {
            // For 1000 Hz and one octave the edges are about 707 and 1414 Hz.
            const double edge = c.frequency * std::pow (2.0, side * c.bandwidth);
            EXPECT_NEAR (toDb (bandGainAt (band, edge, 44100.0)), 12.0, 0.25)
                << c.frequency << " Hz, " << c.bandwidth << " octaves, " << (side < 0 ? "lower" : "upper") << " edge";
        }
    }
}
