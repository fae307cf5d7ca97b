#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "params/FastMath.h"

namespace
{
constexpr double pi = 3.14159265358979323846;
}

TEST (FastMath, Pow2StaysWithinItsRelativeError)
{
    double worst = 0.0;
    for (float x = -30.0f; x <= 30.0f; x += 0.0013f)
    {
        const double exact = std::exp2 ((double) x);
        worst = std::max (worst, std::abs ((double) fastPow2 (x) - exact) / exact);
    }
    EXPECT_LT (worst, 1.0e-4);

    // Whole powers come out exact or nearly so; 0 gives exactly 1 (the EQ relies on it).
    EXPECT_EQ (fastPow2 (0.0f), 1.0f);
    EXPECT_NEAR (fastPow2 (1.0f), 2.0f, 2.0e-4f);
    EXPECT_NEAR (fastPow2 (-1.0f), 0.5f, 1.0e-4f);
    EXPECT_NEAR (fastPow2 (10.0f), 1024.0f, 0.1f);
}

TEST (FastMath, Pow2AtTheEdgesOfTheFloatRange)
{
    const float tiny = fastPow2 (-500.0f);
    EXPECT_GT (tiny, 0.0f);
    EXPECT_LT (tiny, 1.0e-37f);
    EXPECT_EQ (fastPow2 (-500.0f), fastPow2 (-126.0f));

    EXPECT_TRUE (std::isfinite (fastPow2 (127.9f)));
    EXPECT_GT (fastPow2 (127.9f), 1.0e38f);
    EXPECT_EQ (fastPow2 (128.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ (fastPow2 (1.0e30f), std::numeric_limits<float>::infinity());
    EXPECT_EQ (fastPow2 (std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
    EXPECT_TRUE (std::isnan (fastPow2 (std::numeric_limits<float>::quiet_NaN())));
}

TEST (FastMath, Log2StaysWithinItsError)
{
    double worst = 0.0;
    for (double v = 1.0e-6; v < 1.0e7; v *= 1.0007)
        worst = std::max (worst, std::abs ((double) fastLog2 ((float) v) - std::log2 ((double) (float) v)));
    EXPECT_LT (worst, 2.0e-4); // the mantissa fit itself is good to about 1.5e-4

    // The resonance curve's end points: log2 1 = 0 and log2 500 × (1 / log2 500) = 1.
    EXPECT_NEAR (fastLog2 (1.0f), 0.0f, 2.0e-5f);
    EXPECT_NEAR (fastLog2 (500.0f) * 0.11153598f, 1.0f, 2.0e-5f);

    // Used together for square roots of gains.
    for (float gain : { 0.01f, 0.5f, 2.0f, 63.0f })
        EXPECT_NEAR (fastPow2 (0.5f * fastLog2 (gain)), std::sqrt (gain), std::sqrt (gain) * 2.0e-4f) << gain;
}

TEST (FastMath, SineStaysWithinItsError)
{
    double worst = 0.0;
    for (double x = -pi; x <= pi; x += 0.0001)
        worst = std::max (worst, std::abs ((double) fastSin ((float) x) - std::sin ((double) (float) x)));
    EXPECT_LT (worst, 5.0e-5); // the polynomial itself peaks at 3.9e-5 near ±0.98 pi

    // Angles beyond half a turn are brought back by whole turns.
    double worstOutside = 0.0;
    for (double x = -40.0; x <= 40.0; x += 0.001)
        worstOutside = std::max (worstOutside, std::abs ((double) fastSin ((float) x) - std::sin ((double) (float) x)));
    EXPECT_LT (worstOutside, 1.0e-4);

    // The cosine is the sine a quarter turn on.
    EXPECT_NEAR (fastSin (0.0f + 1.5707964f), 1.0f, 2.0e-5f);
    EXPECT_NEAR (fastSin ((float) pi + 1.5707964f), -1.0f, 2.0e-5f);
    EXPECT_EQ (fastSin (0.0f), 0.0f);
}

TEST (FastMath, ParkMillerSequenceAndSeeding)
{
    ParkMillerRandom random (1u);
    EXPECT_EQ (random.getState(), 16807u);
    EXPECT_EQ (random.next(), 282475249u);
    EXPECT_EQ (random.next(), 1622647863u);
    EXPECT_EQ (random.nextSigned(), -1199696159); // 3095271137 modulo 2^32, as a signed word

    EXPECT_EQ (ParkMillerRandom (0u).getState(), 16807u);
    EXPECT_EQ (ParkMillerRandom (12345u).getState(), 207482415u);

    // The same seed gives the same sequence.
    ParkMillerRandom a (99u), b (99u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (a.next(), b.next());

    // A draw as a value is the new seed scaled by 2^-31.
    ParkMillerRandom c (7u), d (7u);
    const auto seed = (int32_t) d.next();
    EXPECT_EQ (c.bipolar(), (float) seed * 4.656612873e-10f);
    const auto seed2 = d.next();
    EXPECT_EQ (c.unipolar(), (float) (seed2 & 0x7FFFFFFFu) * 4.656612873e-10f);
}

TEST (FastMath, ParkMillerValuesCoverTheirRanges)
{
    ParkMillerRandom random (4242u);
    double sumBipolar = 0.0, sumUnipolar = 0.0;
    float lowest = 1.0f, highest = -1.0f;
    constexpr int draws = 200000;

    for (int i = 0; i < draws; ++i)
    {
        const float b = random.bipolar();
        const float u = random.unipolar();
        ASSERT_GE (b, -1.0f);
        ASSERT_LE (b, 1.0f);
        ASSERT_GE (u, 0.0f);
        ASSERT_LE (u, 1.0f);
        lowest = std::min (lowest, b);
        highest = std::max (highest, b);
        sumBipolar += b;
        sumUnipolar += u;
    }

    EXPECT_NEAR (sumBipolar / draws, 0.0, 0.01);
    EXPECT_NEAR (sumUnipolar / draws, 0.5, 0.01);
    EXPECT_LT (lowest, -0.99f);
    EXPECT_GT (highest, 0.99f);

    // Seeds that would stick at 2^31 (a value of exactly -1 for ever) start as seed 0 does.
    ParkMillerRandom stuck (0x80000000u);
    EXPECT_EQ (stuck.getState(), 16807u);
    EXPECT_NE (stuck.next(), stuck.next());
}

TEST (FastMath, OpenBipolarDrawsAndFreshSeeds)
{
    // Seeds whose first draw is 2^31 - 1 and -(2^31 - 1): bipolar() rounds them
    // onto the ends themselves, bipolarOpen() stays one float step inside.
    EXPECT_EQ (ParkMillerRandom (3249834479u).bipolar(), 1.0f);
    EXPECT_EQ (ParkMillerRandom (3249834479u).bipolarOpen(), 0.99999994f);
    EXPECT_EQ (ParkMillerRandom (1045132817u).bipolar(), -1.0f);
    EXPECT_EQ (ParkMillerRandom (1045132817u).bipolarOpen(), -0.99999994f);

    // Everywhere else the two agree.
    ParkMillerRandom a (1u), b (1u);
    for (int i = 0; i < 100000; ++i)
    {
        const float open = a.bipolarOpen();
        const float closed = b.bipolar();
        ASSERT_GT (open, -1.0f);
        ASSERT_LT (open, 1.0f);
        if (closed > -0.99999994f && closed < 0.99999994f)
        {
            ASSERT_EQ (open, closed);
        }
    }

    // Seeds made one after another differ and are odd (the generator's longest cycle).
    uint32_t previous = 0;
    for (uint32_t salt = 0; salt < 64; ++salt)
    {
        const uint32_t seed = ParkMillerRandom::makeSeed (salt % 4);
        EXPECT_EQ (seed & 1u, 1u);
        EXPECT_NE (seed, previous);
        previous = seed;
    }
}
