#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

/** Fast approximations that the sound engine evaluates per sample in place of
    the standard library's functions, and its small random generator.

    Their exact arithmetic is part of the instrument's sound (filter cutoffs,
    pitch ratios and grain pitches are computed with them), so the constants and
    the order of operations are kept as they are. All functions are pure.
    Any thread, lock-free.
*/
namespace fastmath_detail
{
inline float floatFromBits (uint32_t bits) noexcept
{
    float result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}

inline uint32_t bitsFromFloat (float value) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}
} // namespace fastmath_detail

/** Truncation toward zero without the undefined behaviour of an out-of-range
    conversion: values beyond the int range give its ends, NaN gives 0. */
inline int truncateToInt (double number) noexcept
{
    if (std::isnan (number))
        return 0;
    if (number >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (number <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return (int) number;
}

/** 2^x after the fastpow2 approximation of the fastapprox collection
    (relative error below 1e-4). Inputs below -126 give 2^-126 or so; inputs
    from about 128 on give +infinity, NaN gives NaN. Any thread. */
inline float fastPow2 (float x) noexcept
{
    // From 2^128 on the bit pattern would run into the NaN encodings (and the
    // integer conversions below out of their range).
    if (! (x < 128.0f))
        return std::isnan (x) ? x : std::numeric_limits<float>::infinity();

    const float offset = x < 0.0f ? 1.0f : 0.0f;
    const float t = x < -126.0f ? -126.0f : x;
    const float f = t - (float) (int32_t) t + offset;
    const float scaled = (t + 121.274055f + 27.728024f / (4.8425255f - f) - 1.4901291f * f) * 8388608.0f;

    if (scaled >= 2139095040.0f)
        return std::numeric_limits<float>::infinity();

    return fastmath_detail::floatFromBits ((uint32_t) (int32_t) scaled);
}

/** log2 x after the fastlog2 mantissa fit of the fastapprox collection; meant
    for positive finite x. Any thread. */
inline float fastLog2 (float x) noexcept
{
    const uint32_t bits = fastmath_detail::bitsFromFloat (x);
    const float mantissa = fastmath_detail::floatFromBits ((bits & 0x7FFFFFu) | 0x3F000000u);
    const float y = (float) bits * 1.1920929e-7f;
    return y - 124.22552f - 1.4980303f * mantissa - 1.72588f / (0.35208872f + mantissa);
}

/** sin x from a parabola refined by an odd polynomial (absolute error about
    1e-5); x is first brought into [-pi, pi] by whole turns. The cosine is
    fastSin (x + pi / 2). Any thread. */
inline float fastSin (float x) noexcept
{
    constexpr float pi = 3.14159265f;
    constexpr float twoPi = 6.28318531f;

    if (x > pi || x < -pi)
        x -= twoPi * std::floor ((x + pi) / twoPi);

    const float y = 1.2732395f * x - 0.40528473f * x * std::abs (x);
    const float y2 = y * y;
    return 0.78444487f * y + y * std::abs (y) * (0.20363937f + y2 * (0.015124941f - 0.0032225901f * y2));
}

/** The engine's 32-bit multiplicative (Park-Miller style) generator: every draw
    multiplies the seed by 16807 modulo 2^32.

    Each voice, voice filter, LFO, grain and converter owns one. The generator is
    seeded explicitly (the C runtime's rand() takes a lock and differs between
    platforms), so a sequence is reproducible. Not shared between threads: the
    owner's thread only.
*/
class ParkMillerRandom
{
public:
    static constexpr uint32_t multiplier = 16807u;

    /** Seeds with seed × 16807, or 16807 when seed is 0. */
    explicit ParkMillerRandom (uint32_t seed = 1u) noexcept { setSeed (seed); }

    /** Seeds with seed × 16807, or 16807 when seed is 0.

        A seed whose low 31 bits are all zero would stick at 2^31 (a bipolar
        value of exactly -1) and is treated as 0. */
    void setSeed (uint32_t seed) noexcept
    {
        state = (seed & 0x7FFFFFFFu) == 0u ? multiplier : seed * multiplier;
    }

    /** The current seed, without drawing. */
    uint32_t getState() const noexcept { return state; }

    /** One draw: the new seed. */
    uint32_t next() noexcept
    {
        state *= multiplier;
        return state;
    }

    /** One draw as a signed 32-bit integer. */
    int32_t nextSigned() noexcept { return (int32_t) next(); }

    /** One draw as a value from -1 to 1: the seed as a signed integer × 2^-31.
        (The conversion to float rounds seeds within 2^-25 of either end onto
        -1 or 1 themselves.) */
    float bipolar() noexcept { return (float) nextSigned() * 4.656612873e-10f; }

    /** One draw as a value from 0 to 1: the seed's low 31 bits × 2^-31 (rounded
        to float, so the very top seeds give 1 itself). */
    float unipolar() noexcept { return (float) (next() & 0x7FFFFFFFu) * 4.656612873e-10f; }

    /** One draw strictly inside (-1, 1): bipolar() with the two ends, which the
        rounding to float can reach, pulled in by one float step. */
    float bipolarOpen() noexcept
    {
        constexpr float largestBelowOne = 0.99999994f;
        const float value = bipolar();
        return value > largestBelowOne ? largestBelowOne : (value < -largestBelowOne ? -largestBelowOne : value);
    }

    /** A fresh seed for a new generator: a process-wide counter mixed with the
        caller's salt (a voice or grain index), so that generators built one after
        another, in one instance or in several, start on different sequences.
        Any thread, lock-free. */
    static uint32_t makeSeed (uint32_t salt) noexcept
    {
        uint32_t z = seedCounter().fetch_add (0x9E3779B9u, std::memory_order_relaxed) + salt * 0x85EBCA6Bu;

        // The finaliser of MurmurHash3: neighbouring counters and salts give
        // unrelated seeds.
        z ^= z >> 16;
        z *= 0x7FEB352Du;
        z ^= z >> 15;
        z *= 0x846CA68Bu;
        z ^= z >> 16;

        // An odd seed keeps the generator on its longest cycle (2^30 draws); an
        // even one would lose a factor of two of it for every trailing zero bit.
        return z | 1u;
    }

    /** Starts the process-wide seed sequence again: the instance built next
        draws the seeds that the first instance of the process drew, so that
        two renders of one setting can be compared bit for bit (tests and
        benchmarks). Message thread, while no instance is being built. */
    static void restartSeeds() noexcept { seedCounter().store (firstSeed, std::memory_order_relaxed); }

private:
    static constexpr uint32_t firstSeed = 0x2545F491u;

    static std::atomic<uint32_t>& seedCounter() noexcept
    {
        static std::atomic<uint32_t> counter { firstSeed };
        return counter;
    }

    uint32_t state = multiplier;
};
