// The lane kernels against the scalar formulas they stand for: every lane at
// both widths gives the scalar code's bits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/LaneDispatch.h"
#include "engine/SincTapLanes.h"
#include "engine/VoiceOutputSection.h"
#include "params/FastMath.h"

namespace
{
/** The taps as the scalar code computes them, one at a time. */
void scalarTaps (float* taps, const lanes::SincTapRequest& r)
{
    for (int i = 0; i < 8; ++i)
    {
        const float t = r.phase + (float) i - 4.0f;
        if (r.exact)
        {
            const float x = r.omega * t;
            taps[i] = t == 0.0f ? 1.0f : fastSin (x) / x;
            continue;
        }
        float position = std::abs (r.omega * t) * r.scale;
        position = position < (float) r.intervals ? position : (float) r.intervals;
        const int index = (int) position;
        const float fraction = position - (float) index;
        const float sinc = r.table[index] + (r.table[index + 1] - r.table[index]) * fraction;
        taps[i] = t == 0.0f ? 1.0f : sinc;
    }
}
} // namespace

TEST (LaneKernels, SincTapsGiveTheScalarBitsAtBothWidths)
{
    // A table of its own (any values do: the kernel only reads and blends
    // them), phases across a frame including the centre tap, cutoffs up to
    // the largest and beyond, where the table's last point holds.
    constexpr int intervals = 256;
    std::vector<float> table (intervals + 2);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = std::cos (0.05f * (float) i) / (1.0f + 0.01f * (float) i);
    const float scale = (float) intervals / 12.566371f;

    struct Width
    {
        lanes::SincTapsFunction taps;
        bool usable;
    };
    const Width widths[] = { { &lanes::sincTapsSse2, true }, { &lanes::sincTapsAvx2, lanes::avx2Usable() } };

    int compared = 0;
    for (const bool exact : { false, true })
        for (const float omega : { 0.0f, 0.1f, 1.0f, 3.14159265f, 5.0f })
            for (int p = 0; p <= 64; ++p)
            {
                const lanes::SincTapRequest request { (float) p / 64.0f, omega, table.data(), scale, intervals, exact };
                float expected[8], got[8];
                scalarTaps (expected, request);
                for (const auto& width : widths)
                {
                    if (! width.usable)
                        continue;
                    width.taps (got, request);
                    ++compared;
                    for (int i = 0; i < 8; ++i)
                    {
                        // NaN where omega t is 0 away from the centre tap: the same NaN bits either way.
                        EXPECT_EQ (0, std::memcmp (&expected[i], &got[i], sizeof (float)))
                            << "tap " << i << " phase " << request.phase << " omega " << omega << " exact " << exact
                            << ": " << expected[i] << " vs " << got[i];
                    }
                }
            }
    EXPECT_GT (compared, 0);
    if (! lanes::avx2Usable())
        std::printf ("this CPU runs the SSE2 lanes only: AVX2 not compared\n");
}

TEST (LaneKernels, TheWidthCanBeHeldAtSse2)
{
    const auto chosen = lanes::activePath();
    lanes::forcePath (lanes::Path::sse2);
    EXPECT_EQ (lanes::Path::sse2, lanes::activePath());
    EXPECT_EQ (&lanes::sincTapsSse2, lanes::sincTaps());
    lanes::forcePath (lanes::Path::avx2);
    EXPECT_EQ (lanes::avx2Usable() ? lanes::Path::avx2 : lanes::Path::sse2, lanes::activePath());
    EXPECT_STREQ ("AVX2", lanes::nameOf (lanes::Path::avx2));
    lanes::forcePath (chosen);
}

TEST (LaneKernels, VoiceFiltersInLanesGiveEachVoiceTheBitsOfItsOwnFilter)
{
    // Twelve voices bound to one bank, filtered together, against twelve
    // filters on their own, one voice at a time. The voices move in and out
    // (lanes masked for stretches), take the oversampled modes and others,
    // switch mode mid-way, sweep their cutoffs, reach full resonance, and one
    // gets a NaN that must clear its filter alone.
    constexpr int voices = 12;
    constexpr float rate = 48000.0f;

    for (const auto path : { lanes::Path::sse2, lanes::Path::avx2 })
    {
        if (path == lanes::Path::avx2 && ! lanes::avx2Usable())
            continue;
        const auto chosen = lanes::activePath();
        lanes::forcePath (path);

        auto bank = std::make_unique<lanes::LadderBank>();
        std::vector<std::unique_ptr<VoiceOutputSection>> together, alone;
        for (int v = 0; v < voices; ++v)
        {
            together.push_back (std::make_unique<VoiceOutputSection> (rate, 50u + (uint32_t) v, bank.get(), v));
            alone.push_back (std::make_unique<VoiceOutputSection> (rate, 50u + (uint32_t) v));
        }

        std::minstd_rand generator (9);
        std::uniform_real_distribution<float> noise (-0.4f, 0.4f);
        int mismatches = 0;
        for (int i = 0; i < 6000; ++i)
        {
            VoiceOutputSection::Job jobs[voices];
            float left[voices], right[voices], expectedLeft[voices], expectedRight[voices];
            int n = 0;
            for (int v = 0; v < voices; ++v)
            {
                if ((v * 7 + i / 500) % 5 == 0)
                    continue; // not sounding: its lanes sit out
                const int mode = v == 11 ? 12 : v == 10 ? (i < 3000 ? 5 : 0) : v == 9 ? (i < 3000 ? 1 : 7) : v % 3;
                const float u = 0.3f + 0.05f * (float) v + 0.2f * std::sin ((float) i * 0.001f * (float) (v + 1));
                const float r = v == 4 ? 1.0f : 0.1f * (float) (v % 8);
                const bool bad = v == 2 && i == 2500;
                left[v] = expectedLeft[v] = bad ? std::nanf ("") : noise (generator);
                right[v] = expectedRight[v] = noise (generator);
                jobs[n++] = { together[(size_t) v].get(), &left[v], &right[v], u, r, mode };
                alone[(size_t) v]->process (expectedLeft[v], expectedRight[v], u, r, mode);
            }
            VoiceOutputSection::processMany (jobs, n);
            for (int k = 0; k < n; ++k)
            {
                const auto v = (size_t) (jobs[k].left - left);
                if (std::memcmp (&left[v], &expectedLeft[v], sizeof (float)) != 0
                    || std::memcmp (&right[v], &expectedRight[v], sizeof (float)) != 0)
                {
                    if (++mismatches <= 5)
                        ADD_FAILURE() << lanes::nameOf (path) << " voice " << v << " sample " << i << ": " << left[v]
                                      << ", " << right[v] << " vs " << expectedLeft[v] << ", " << expectedRight[v];
                }
            }
        }
        EXPECT_EQ (0, mismatches) << lanes::nameOf (path);
        lanes::forcePath (chosen);
    }
}
