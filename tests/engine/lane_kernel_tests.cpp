// The lane kernels against the scalar formulas they stand for: every lane at
// both widths gives the scalar code's bits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "EngineTestHelpers.h"
#include "params/PitchRange.h"
#include "engine/AdsrEnvelope.h"
#include "engine/ConverterLanes.h"
#include "engine/EnvelopeLanes.h"
#include "engine/KivResampler.h"
#include "engine/LaneDispatch.h"
#include "engine/LaneMath.h"
#include "engine/PitchRatioLanes.h"
#include "engine/SamplerVoice.h"
#include "engine/SincTapLanes.h"
#include "engine/VoiceModulation.h"
#include "engine/VoiceOutputSection.h"
#include "engine/VoiceSampleLayer.h"
#include "engine/VoiceTuning.h"
#include "params/EngineIndex.h"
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

TEST (LaneKernels, S1000FramesGiveTheScalarBitsAtBothWidths)
{
    // The frame as the converter computed it tap by tap: the taps, each
    // times its history value and its window value, summed in tap order.
    constexpr int intervals = 256;
    std::vector<float> table (intervals + 2), window (320);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = std::cos (0.05f * (float) i) / (1.0f + 0.01f * (float) i);
    for (size_t i = 0; i < window.size(); ++i)
        window[i] = 0.5f - 0.5f * std::cos (6.2831855f * (float) i / 256.0f) + 1e-3f * (float) (i % 7);
    const float scale = (float) intervals / 12.566371f;
    const float historyLeft[8] = { 0.9f, -0.3f, 0.25f, 1e-30f, -0.7f, 0.0f, 0.11f, -0.0f };
    const float historyRight[8] = { -0.5f, 0.45f, -0.0f, 0.8f, 0.2f, -0.33f, 3.0f, 0.01f };

    struct Width
    {
        lanes::S1000FrameFunction frame;
        bool usable;
    };
    const Width widths[] = { { &lanes::s1000FrameSse2, true }, { &lanes::s1000FrameAvx2, lanes::avx2Usable() } };

    for (const bool exact : { false, true })
        for (const float omega : { 0.4f, 1.0f, 3.14159265f })
            for (int p = 0; p <= 64; ++p)
            {
                const lanes::S1000FrameRequest request { { (float) p / 64.0f, omega, table.data(), scale, intervals, exact },
                                                         window.data(),
                                                         historyLeft,
                                                         historyRight };
                float taps[8];
                scalarTaps (taps, request.taps);
                float expected[2] = { 0.0f, 0.0f };
                for (int i = 0; i < 8; ++i)
                {
                    const float w = window[(size_t) (int) ((request.taps.phase + (float) i) * 32.0f + 0.5f)];
                    expected[0] += historyLeft[i] * taps[i] * w;
                    expected[1] += historyRight[i] * taps[i] * w;
                }

                for (const auto& width : widths)
                {
                    if (! width.usable)
                        continue;
                    float got[2];
                    width.frame (got[0], got[1], request);
                    EXPECT_EQ (0, std::memcmp (expected, got, sizeof (got)))
                        << "phase " << request.taps.phase << " omega " << omega << " exact " << exact << ": "
                        << expected[0] << ", " << expected[1] << " vs " << got[0] << ", " << got[1];
                }
            }
}

namespace
{
/** What the two "S 1000" table tests share: a window whose neighbouring
    values differ by at least 1e-3, two histories with a tiny, a negative-zero
    and a large value, and the phases that matter for a table whose rows lie
    rowSpacing apart: the ends (a tap on t = 0, also where phase + 4 rounds to
    4), just inside them, on window steps ((k - 0.5) / 32) and just below one,
    on rows and halfway between them, and a sweep across the frame. (Less than
    2^-21 below a step the formula's later taps round into the next step on
    their own: no phase here lies there.) */
struct S1000FrameRig
{
    explicit S1000FrameRig (float rowSpacing)
        : window (320),
          phases { 0.0f, 1.0f, 1.0e-7f, 0.99999994f, 3.0e-7f, 0.9999997f, 0.5f / 32.0f, 15.5f / 32.0f, 31.5f / 32.0f,
                   15.5f / 32.0f - 1.0e-5f, 3.0f * rowSpacing, 5.0f * rowSpacing, 0.3333f }
    {
        for (size_t i = 0; i < window.size(); ++i)
            window[i] = i > 256 ? 0.0f : 0.5f - 0.5f * std::cos (6.2831855f * (float) i / 256.0f) + 1e-3f * (float) (i % 7);
        for (int p = 0; p <= 997; ++p)
            phases.push_back ((float) p / 997.0f);
    }

    std::vector<float> window;
    std::vector<float> phases;
    const float historyLeft[8] = { 0.9f, -0.3f, 0.25f, 1e-30f, -0.7f, 0.0f, 0.11f, -0.0f };
    const float historyRight[8] = { -0.5f, 0.45f, -0.0f, 0.8f, 0.2f, -0.33f, 3.0f, 0.01f };
    const float scaleOf[2] = { 2.26f, 5.29f }; // sum of |history|: a frame's size

    lanes::S1000FrameRequest request (float phase, float omega, const float* weights) const
    {
        return { { phase, omega, nullptr, 0.0f, 0, true }, window.data(), historyLeft, historyRight, weights };
    }

    /** The frame of a table kernel at both widths against the formula (the
        frame kernel with exact taps): the widths give the same bits, and
        each channel lies within tolerance of the frame's size. Returns the
        larger relative difference of the two channels. */
    double expectNearFormula (lanes::S1000FrameFunction sse2, lanes::S1000FrameFunction avx2,
                              const lanes::S1000FrameRequest& frame, double tolerance) const
    {
        float expected[2];
        lanes::s1000FrameSse2 (expected[0], expected[1], frame);
        float first[2];
        sse2 (first[0], first[1], frame);
        const struct
        {
            lanes::S1000FrameFunction function;
            bool usable;
        } widths[] = { { sse2, true }, { avx2, lanes::avx2Usable() } };

        double worst = 0.0;
        for (const auto& width : widths)
        {
            if (! width.usable)
                continue;
            float got[2];
            width.function (got[0], got[1], frame);
            EXPECT_EQ (0, std::memcmp (first, got, sizeof (got))) << "the widths differ at phase " << frame.taps.phase;
            for (int c = 0; c < 2; ++c)
            {
                const double error = std::abs ((double) got[c] - expected[c]) / scaleOf[c];
                worst = std::max (worst, error);
                EXPECT_LT (error, tolerance) << "omega " << frame.taps.omega << " channel " << c << " phase "
                                             << frame.taps.phase << ": " << got[c] << " vs " << expected[c];
            }
        }
        return worst;
    }
};
} // namespace

TEST (LaneKernels, S1000TableFramesFollowTheFormulaAtBothWidths)
{
    // The frame from the polyphase table against the windowed-sinc formula
    // (the frame kernel with exact taps) at the fixed cutoff, with a window
    // whose neighbouring values differ by at least 1e-3: a window step taken
    // one place off moves a frame by far more than the tolerance, and so does
    // a table of half its resolution (the sinc's linear error grows fourfold).
    const float omega = 6.2831855f * 0.5f;
    const S1000FrameRig rig (1.0f / 1024.0f);
    std::vector<float> weights ((size_t) lanes::s1000WeightCount);
    lanes::buildS1000Weights (weights.data(), rig.window.data(), omega);

    double worst = 0.0;
    for (const float phase : rig.phases)
        worst = std::max (worst, rig.expectNearFormula (&lanes::s1000TableFrameSse2, &lanes::s1000TableFrameAvx2,
                                                        rig.request (phase, omega, weights.data()), 1.0e-6));
    std::printf ("largest difference from the formula: %.3g of the frame's size\n", worst);
}

TEST (LaneKernels, S1000CutoffTableFramesFollowTheFormulaAtBothWidths)
{
    // The frame that follows a cutoff between two tables of the ladder
    // (the converter's are pi * 3/4 / 128 apart), against the formula at
    // that cutoff, with the window of the test above: a window step taken
    // one place off, the two tables swapped or the blend of either
    // direction left out moves a frame by far more than the tolerance.
    const float interval = (3.1415927f - 0.78539819f) / 128.0f;
    const S1000FrameRig rig (1.0f / 256.0f);

    double worst = 0.0;
    // The lowest, a middle and the highest pair of the ladder (a step of 4
    // to one of 1), each at its ends and between.
    for (const float below : { 0.78539819f, 0.78539819f + 61.0f * interval, 3.1415927f - interval })
    {
        std::vector<float> lower ((size_t) lanes::s1000CutoffTableFloats), upper ((size_t) lanes::s1000CutoffTableFloats);
        lanes::buildS1000CutoffTable (lower.data(), rig.window.data(), below);
        lanes::buildS1000CutoffTable (upper.data(), rig.window.data(), below + interval);

        for (const float fraction : { 0.0f, 0.3f, 0.5f, 0.99f })
            for (const float phase : rig.phases)
            {
                auto request = rig.request (phase, below + fraction * interval, lower.data());
                request.nextWeights = upper.data();
                request.cutoffFraction = fraction;
                worst = std::max (worst, rig.expectNearFormula (&lanes::s1000CutoffTableFrameSse2,
                                                                &lanes::s1000CutoffTableFrameAvx2, request, 5.0e-5));
            }
    }
    std::printf ("largest difference from the formula: %.3g of the frame's size\n", worst);
}

TEST (LaneKernels, LanePowerOfTwoGivesTheScalarBits)
{
    // Across the range the ladder's feedback uses and every early answer of
    // the scalar function: below -126, at 128 and beyond, infinities, NaN,
    // and where the bit pattern would overflow. (The AVX2 form is the same
    // template; the kernels' tests compare it.)
    std::vector<float> inputs { -1000.0f, -126.5f, -126.0f, -125.9f, -30.25f, -1.0f, -0.5f, -0.0f, 0.0f, 0.3f,
                                1.0f, 7.77f, 127.0f, 127.99f, 128.0f, 300.0f, std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), std::nanf ("") };
    for (float x = -40.0f; x < 40.0f; x += 0.173f)
        inputs.push_back (x);
    while (inputs.size() % 4 != 0)
        inputs.push_back (0.125f);

    using F = lanes::Floats<xsimd::sse2>;
    for (size_t i = 0; i < inputs.size(); i += 4)
    {
        float got[4];
        lanes::fastPow2<xsimd::sse2> (F::load_unaligned (&inputs[i])).store_unaligned (got);
        for (size_t j = 0; j < 4; ++j)
        {
            const float expected = fastPow2 (inputs[i + j]);
            EXPECT_EQ (0, std::memcmp (&expected, &got[j], sizeof (float)))
                << "2^" << inputs[i + j] << ": " << expected << " vs " << got[j];
        }
    }
}

TEST (LaneKernels, ConverterFramesGiveEachChannelTheScalarBits)
{
    // The converter's two channels side by side: the Lagrange curve and its
    // blend with the held value, and a chain of second-order sections, each
    // lane against the scalar formula of its channel. Histories with signed
    // zeros, tiny and large values; phases at and near the ends.
    const float nan = std::nanf ("");
    const float histories[][2][5] = {
        { { 0.5f, -0.25f, 0.125f, 0.75f, -1.0f }, { 0.1f, 0.2f, -0.3f, 0.4f, -0.5f } },
        { { -0.0f, 0.0f, -0.0f, 0.0f, -0.0f }, { 0.0f, -0.0f, 0.0f, -0.0f, 0.0f } },
        { { 1.0e-30f, -3.0e-38f, 2.0e-20f, 0.0f, 7.0f }, { 12345.678f, -0.001f, 1.0e6f, -2.5f, 0.0f } },
        { { 0.3f, nan, 0.2f, 0.1f, 0.0f }, { -0.0f, 0.0f, 0.0f, -0.0f, -0.0f } },
    };
    const float phases[] = { 0.0f, 1.0f, 0.5f, 0.25f, 1.0e-7f, 0.99999994f, 0.0870748f, 1.37f };
    const float amounts[] = { 1.0f, 0.0f, 0.35f };

    const auto same = [] (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0 || (std::isnan (a) && std::isnan (b)); };

    for (const auto& h : histories)
    {
        converterlanes::FrameHistory history;
        for (int i = 4; i >= 0; --i)
            history.push (converterlanes::frameOf (h[0][i], h[1][i]));

        for (float phase : phases)
            for (float amount : amounts)
            {
                float got[2];
                converterlanes::split (history.blend (phase, amount), got[0], got[1]);
                for (int c = 0; c < 2; ++c)
                {
                    const float expected = h[c][2] * (1.0f - amount) + KivResampler::interpolate (h[c], phase) * amount;
                    EXPECT_TRUE (same (expected, got[c])) << "channel " << c << " phase " << phase << " amount " << amount
                                                          << ": " << expected << " vs " << got[c];
                }
            }
    }

    // Four sections in cascade over a burst and its ringing, scalar per channel beside them.
    const float b0 = 0.0675f, b1 = 0.135f, b2 = 0.0675f, a1 = -1.143f, a2 = 0.4128f;
    converterlanes::Section sections[4];
    float z[4][2][2] {};
    for (auto& section : sections)
        section.setCoefficients (b0, b1, b2, a1, a2);
    for (int n = 0; n < 200; ++n)
    {
        const float in[2] = { n < 20 ? std::sin ((float) n) : 0.0f, n < 20 ? -0.0f : (n == 50 ? 1.0e-3f : 0.0f) };
        converterlanes::Frame x = converterlanes::frameOf (in[0], in[1]);
        for (auto& section : sections)
            x = section.tick (x);
        float got[2];
        converterlanes::split (x, got[0], got[1]);
        for (int c = 0; c < 2; ++c)
        {
            float v = in[c];
            for (auto& state : z)
            {
                const float y = b0 * v + state[c][0];
                state[c][0] = b1 * v - a1 * y + state[c][1];
                state[c][1] = b2 * v - a2 * y;
                v = y;
            }
            EXPECT_TRUE (same (v, got[c])) << "sample " << n << " channel " << c;
        }
    }
}

TEST (LaneKernels, TheWidthCanBeHeldAtSse2)
{
    const auto chosen = lanes::activePath();
    lanes::forcePath (lanes::Path::sse2);
    EXPECT_EQ (lanes::Path::sse2, lanes::activePath());
    EXPECT_EQ (&lanes::sincTapsSse2, lanes::sincTaps());
    EXPECT_EQ (&lanes::s1000FrameSse2, lanes::s1000Frame());
    EXPECT_EQ (&lanes::s1000TableFrameSse2, lanes::s1000TableFrame());
    lanes::forcePath (lanes::Path::avx2);
    EXPECT_EQ (lanes::avx2Usable() ? lanes::Path::avx2 : lanes::Path::sse2, lanes::activePath());
    EXPECT_STREQ ("AVX2", lanes::nameOf (lanes::Path::avx2));
    lanes::forcePath (chosen);
}


namespace
{
using Sections = std::vector<std::unique_ptr<VoiceOutputSection>>;

/** Voice sections that share the bank's lanes, and twins of each (same
    seed) that run on their own: what each shared one must match bit for bit. */
std::pair<Sections, Sections> sectionsTogetherAndAlone (lanes::LadderBank& bank, int voices, float rate, uint32_t seed)
{
    std::pair<Sections, Sections> sections;
    for (int v = 0; v < voices; ++v)
    {
        sections.first.push_back (std::make_unique<VoiceOutputSection> (rate, seed + (uint32_t) v, &bank, v));
        sections.second.push_back (std::make_unique<VoiceOutputSection> (rate, seed + (uint32_t) v));
    }
    return sections;
}

/** Counts the jobs whose output is not, bit for bit, what the sections on
    their own gave (left and right are indexed by voice, as the jobs' outputs
    point into them); the first five differences are reported. */
int countMismatches (const VoiceOutputSection::Job* jobs, int count, const float* left, const float* right,
                     const float* expectedLeft, const float* expectedRight, const std::string& where, int sample,
                     int mismatchesSoFar)
{
    int mismatches = 0;
    for (int k = 0; k < count; ++k)
    {
        const auto v = (size_t) (jobs[k].left - left);
        if (std::memcmp (&left[v], &expectedLeft[v], sizeof (float)) != 0
            || std::memcmp (&right[v], &expectedRight[v], sizeof (float)) != 0)
        {
            if (mismatchesSoFar + ++mismatches <= 5)
                ADD_FAILURE() << where << "voice " << v << " sample " << sample << ": " << left[v] << ", " << right[v]
                              << " vs " << expectedLeft[v] << ", " << expectedRight[v];
        }
    }
    return mismatches;
}
} // namespace

TEST (LaneKernels, VoiceFiltersInLanesGiveEachVoiceTheBitsOfItsOwnFilter)
{
    // Twelve voices bound to one bank, filtered together, against twelve
    // filters on their own, one voice at a time. The bank's kernels work the
    // ladder's set-up out themselves, so the drive reaches every branch of
    // it: voices move in and out (lanes masked for stretches), take the
    // oversampled, plain ladder and cascade modes, switch between them
    // mid-way, sweep their cutoffs slowly (the control rate follows the
    // tangent) and by jumps (exact set-ups), go past the top and bottom of
    // the cutoff range and to a non-finite control value, reach full
    // resonance, switch the per-sample formulas on, start notes (reset) and
    // change rate; some samples run voice after voice through process, as a
    // note start does; two voices get a NaN that must clear their filter
    // alone.
    constexpr int voices = 12;
    constexpr float rate = 48000.0f;

    for (const auto path : { lanes::Path::sse2, lanes::Path::avx2 })
    {
        if (path == lanes::Path::avx2 && ! lanes::avx2Usable())
            continue;
        const auto chosen = lanes::activePath();
        lanes::forcePath (path);

        auto bank = std::make_unique<lanes::LadderBank>();
        auto [together, alone] = sectionsTogetherAndAlone (*bank, voices, rate, 50u);

        std::minstd_rand generator (9);
        std::uniform_real_distribution<float> noise (-0.4f, 0.4f);
        int mismatches = 0;
        for (int i = 0; i < 6000; ++i)
        {
            if (i == 3500 || i == 4500)
                for (auto* list : { &together, &alone })
                {
                    if (i == 3500)
                        (*list)[3]->reset();
                    else
                        (*list)[1]->setSampleRate (44100.0f);
                }
            for (auto* list : { &together, &alone })
                (*list)[5]->perSampleCoefficients = i >= 3000;

            VoiceOutputSection::Job jobs[voices];
            float left[voices], right[voices], expectedLeft[voices], expectedRight[voices];
            int n = 0;
            for (int v = 0; v < voices; ++v)
            {
                if ((v * 7 + i / 500) % 5 == 0)
                    continue; // not sounding: its lanes sit out
                const int mode = v == 11 ? 12 : v == 10 ? (i < 3000 ? 5 : 0) : v == 9 ? (i < 3000 ? 1 : 7)
                                                                 : v >= 6 ? 3 + v : v % 3;
                float u = 0.3f + 0.05f * (float) v + 0.2f * std::sin ((float) i * 0.001f * (float) (v + 1));
                if (v == 0)
                    u += 0.01f * (float) ((i / 40) % 7); // jumps
                if (v == 1)
                    u = -0.6f + 2.0f * (float) (i % 1200) / 1200.0f; // below the bottom to past the top
                if (v == 8 && i >= 5000 && i < 5100)
                    u = i < 5050 ? std::numeric_limits<float>::infinity() : std::nanf ("");
                const float r = v == 4 ? 1.0f : v == 0 ? 0.1f * (float) ((i / 700) % 4) : 0.1f * (float) (v % 8);
                const bool bad = (v == 2 && i == 2500) || (v == 7 && i == 4000);
                left[v] = expectedLeft[v] = bad ? std::nanf ("") : noise (generator);
                right[v] = expectedRight[v] = noise (generator);
                jobs[n++] = { together[(size_t) v].get(), &left[v], &right[v], u, r, mode };
                alone[(size_t) v]->process (expectedLeft[v], expectedRight[v], u, r, mode);
            }
            if (i % 101 == 0)
                for (int k = 0; k < n; ++k)
                    jobs[k].section->process (*jobs[k].left, *jobs[k].right, jobs[k].u, jobs[k].r, jobs[k].mode);
            else
                VoiceOutputSection::processMany (jobs, n);
            mismatches += countMismatches (jobs, n, left, right, expectedLeft, expectedRight,
                                           std::string (lanes::nameOf (path)) + " ", i, mismatches);
        }
        EXPECT_EQ (0, mismatches) << lanes::nameOf (path);
        lanes::forcePath (chosen);
    }
}

TEST (LaneKernels, SixPoleVoicesOfOneBankShareADesignAndKeepTheirOwnBits)
{
    // Voices of one bank in "BW 6P" whose cutoff and resonance meet (a
    // chord under one modulation) take the design the first of them made:
    // each must still give the bits of a section on its own. The voices
    // share the control value most of the time, part ways and meet again,
    // follow slow sweeps (the design's tangent) and jumps, one changes its
    // resonance alone, one changes rate, one is reset, and the voice that
    // made the last design goes away while the others play on.
    constexpr int voices = 5;
    constexpr float rate = 48000.0f;
    auto bank = std::make_unique<lanes::LadderBank>();
    auto [together, alone] = sectionsTogetherAndAlone (*bank, voices, rate, 70u);

    std::minstd_rand generator (5);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    int mismatches = 0;
    for (int i = 0; i < 5000; ++i)
    {
        if (i == 1500)
            for (auto* list : { &together, &alone })
                (*list)[2]->setSampleRate (44100.0f);
        if (i == 2500)
            for (auto* list : { &together, &alone })
                (*list)[1]->reset();
        if (i == 3500)
        {
            // The designer of the last shared design goes away.
            together[0].reset();
            alone[0].reset();
        }

        VoiceOutputSection::Job jobs[voices];
        float left[voices], right[voices], expectedLeft[voices], expectedRight[voices];
        int n = 0;
        const float shared = 0.45f + 0.2f * std::sin ((float) i * 0.003f) + (i % 400 < 200 ? 0.0f : 0.05f);
        for (int v = 0; v < voices; ++v)
        {
            if (together[(size_t) v] == nullptr)
                continue;
            const bool apart = v == 3 && (i / 300) % 2 == 1;
            const float u = apart ? shared + 0.0004f * (float) (i % 7) : shared;
            const float r = v == 4 && i >= 2000 ? 0.9f : 0.3f;
            left[v] = expectedLeft[v] = noise (generator);
            right[v] = expectedRight[v] = noise (generator);
            jobs[n++] = { together[(size_t) v].get(), &left[v], &right[v], u, r, VoiceOutputSection::bw6p };
            alone[(size_t) v]->process (expectedLeft[v], expectedRight[v], u, r, VoiceOutputSection::bw6p);
        }
        VoiceOutputSection::processMany (jobs, n);
        mismatches += countMismatches (jobs, n, left, right, expectedLeft, expectedRight, {}, i, mismatches);
    }
    EXPECT_EQ (0, mismatches);
}

namespace
{
/** One envelope case: settings (x^4 times, as the parameter block holds
    them), when the note starts and its gate closes, and whether and when
    crush comes on. */
struct EnvelopeCase
{
    float attack, hold, decay, sustain, release;
    int startAt, gateClosesAt;
    int crushFrom = -1;
    float timeFactor = 1.0f;
};

/** Two envelopes on one voice's settings: one runs process alone, the other
    has its blocks worked out in the lanes first. */
struct EnvelopePair
{
    explicit EnvelopePair (const EnvelopeCase& c) : setup (c)
    {
        tuning.attackFactor = c.timeFactor;
        tuning.releaseFactor = c.timeFactor;
        const float settings[] = { c.attack, c.hold, c.decay, c.sustain, c.release };
        for (int i = 0; i < 5; ++i)
            helper.values[(size_t) (EngineIndex::filterEnvelopeBase + i)] = settings[i];
        for (auto* e : { &scalar, &laned })
            e->setSampleRate ((float) enginetest::rate);
    }

    void beginSample (int t)
    {
        helper.values[(size_t) EngineIndex::filterCrush] = setup.crushFrom >= 0 && t >= setup.crushFrom ? 1.0f : 0.0f;
        if (t == setup.startAt)
            for (auto* e : { &scalar, &laned })
                e->reset (AdsrEnvelope::attack);
        // A setting that moves during the note changes the coefficients at a block start.
        if (t == 2500)
            helper.values[(size_t) (EngineIndex::filterEnvelopeBase + 2)] = setup.decay * 0.5f;
    }

    bool gate (int t) const { return t < setup.gateClosesAt; }

    EnvelopeCase setup;
    ParamHelper helper { (float) enginetest::rate };
    MatrixRouting routing;
    VoiceModulation modulation { helper, routing };
    VoiceTuning tuning;
    AdsrEnvelope scalar { modulation, EngineIndex::filterEnvelopeBase, EngineIndex::filterCrush, tuning };
    AdsrEnvelope laned { modulation, EngineIndex::filterEnvelopeBase, EngineIndex::filterCrush, tuning };
};
} // namespace

TEST (LaneKernels, EnvelopeBlocksGiveTheScalarBitsAtBothWidths)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Starts spread so that blocks fall due on different samples and a lane
    // group holds idle, attacking, holding, decaying and releasing lanes at
    // once; more cases than one group so that padding and several groups run.
    const EnvelopeCase cases[] = {
        { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0, 40 },              // everything at once
        { 0.001f, 0.0f, 0.01f, 0.5f, 0.01f, 3, 3000 },
        { 0.0002f, 0.0001f, 0.001f, 0.2f, 0.0005f, 7, 4000 }, // hold, then decay
        { 0.0f, 0.00005f, 0.0f, 0.0f, 0.0001f, 11, 3000, 2000 }, // zero attack, then crushed
        { 1000.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0, 5000 },         // an attack longer than the test
        { 0.00001f, 0.0f, 0.00002f, 1.0f, 0.00001f, 16, 600 }, // sustain at the top
        { 0.001f, 0.0f, 0.001f, 0.5f, 0.001f, 5, 0 },          // the gate never opens
        { nan, nan, 0.001f, nan, 0.001f, 21, 900 },            // settings that are not numbers
        { 0.0001f, 0.0f, 0.0005f, 0.3f, 0.002f, 33, 3500, 100 }, // crushed from early on
        { 0.0005f, 0.0002f, 0.0005f, 0.7f, 0.0005f, 48, 2600, -1, 3.0f }, // the voice's time trims
        { 0.00003f, 1000.0f, 0.0f, 0.5f, 0.00001f, 2, 5200 },  // a hold longer than the test
    };
    constexpr int numCases = (int) (sizeof (cases) / sizeof (cases[0]));

    struct Width
    {
        lanes::EnvelopeBlocksFunction run;
        bool usable;
    };
    for (const Width width : { Width { &lanes::envelopeBlocksSse2, true },
                               Width { &lanes::envelopeBlocksAvx2, lanes::avx2Usable() } })
    {
        if (! width.usable)
            continue;

        std::vector<std::unique_ptr<EnvelopePair>> pairs;
        for (const auto& c : cases)
            pairs.push_back (std::make_unique<EnvelopePair> (c));

        int lanedBlocks = 0, mismatches = 0;
        for (int t = 0; t < 6000; ++t)
        {
            lanes::EnvelopeBlocks blocks;
            AdsrEnvelope* owners[numCases];
            int count = 0;
            for (auto& pair : pairs)
            {
                pair->beginSample (t);
                if (pair->laned.beginBlock (pair->gate (t), blocks, count))
                    owners[count++] = &pair->laned;
            }
            if (count > 0)
            {
                blocks.pad (count);
                width.run (blocks, count);
                for (int j = 0; j < count; ++j)
                    owners[j]->endBlock (blocks, j);
                lanedBlocks += count;
            }

            for (int n = 0; n < numCases; ++n)
            {
                auto& pair = *pairs[(size_t) n];
                const float expected = pair.scalar.process (pair.gate (t));
                const float got = pair.laned.process (pair.gate (t));
                if (std::memcmp (&expected, &got, sizeof (float)) != 0 || pair.scalar.getState() != pair.laned.getState())
                {
                    if (++mismatches < 10)
                        ADD_FAILURE() << "case " << n << " sample " << t << ": " << expected << " vs " << got
                                      << ", state " << pair.scalar.getState() << " vs " << pair.laned.getState();
                }
            }
        }
        EXPECT_EQ (0, mismatches);
        EXPECT_GT (lanedBlocks, 500); // the lanes did the work, not the scalar fallback
    }
}

TEST (LaneKernels, PitchRatiosGiveTheScalarBitsAtBothWidths)
{
    // Notes across the keyboard and far beyond it both ways (where fastPow2
    // reaches its floor and infinity), not numbers, and references from the
    // zones' range and odd ones: the ratio's clamps at 1e-6 and 127 included.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> notes { -inf, -1.0e30f, -2000.0f, -1455.0f, -1454.9f, -500.0f, -0.5f, 0.0f, 0.25f, 1593.0f,
                               1592.99f, 1600.0f, 1.0e30f, inf, nan, -nan };
    for (float n = -30.0f; n < 160.0f; n += 0.37f)
        notes.push_back (n);
    const float references[] = { 8.1757987f, 261.62558f, 12543.854f, 1.0e-30f, 1.0e30f, 0.0f, -5.0f, nan };

    struct Width
    {
        lanes::PitchRatiosFunction run;
        bool usable;
    };
    for (const Width width : { Width { &lanes::pitchRatiosSse2, true },
                               Width { &lanes::pitchRatiosAvx2, lanes::avx2Usable() } })
    {
        if (! width.usable)
            continue;

        for (const float reference : references)
            for (size_t first = 0; first < notes.size(); first += lanes::PitchRatios::capacity)
            {
                // Groups that end part way, so the padding runs too.
                const int count = (int) std::min (notes.size() - first, (size_t) lanes::PitchRatios::capacity - 3);
                lanes::PitchRatios ratios;
                for (int i = 0; i < count; ++i)
                {
                    ratios.notes[i] = notes[first + (size_t) i];
                    ratios.references[i] = reference;
                }
                ratios.pad (count);
                width.run (ratios, count);

                for (int i = 0; i < count; ++i)
                {
                    // VoiceSampleLayer's scalar formula (a note that is not a number stands still).
                    const float n = ratios.notes[i];
                    const float expected = PitchRange::ratio (VoiceSampleLayer::pitchToFrequency (n) / reference);
                    EXPECT_EQ (0, std::memcmp (&expected, &ratios.ratios[i], sizeof (float)))
                        << "note " << n << " reference " << reference << ": " << expected << " vs " << ratios.ratios[i];
                }
            }
    }
}

TEST (LaneKernels, BusSaturationGivesTheScalarBitsInEveryLane)
{
    // Silent buses of either sign (which pass only under a clean drive and
    // make-up), levels from tiny to beyond the float range, and drives and
    // make-ups that are zero, negative zero, negative, huge or not numbers.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float samples[] = { 0.0f, -0.0f, 1.0e-30f, -0.25f, 0.7f, 1.0f, -3.0f, 1.0e20f, -inf, nan, -0.0f, 0.5f };
    const float drives[] = { 0.0f, -0.0f, 0.675f, 1.0f, -0.5f, 1.0e30f, inf, nan };
    const float makeUps[] = { 1.7486957f, 1.0f, 0.0f, -1.0f, 2.9e38f, 3.0e38f, inf, nan };
    constexpr int numSamples = (int) (sizeof (samples) / sizeof (samples[0]));

    for (float drive : drives)
        for (float makeUp : makeUps)
            // Every sample in every lane: the groups start one further each time.
            for (int first = 0; first < numSamples; ++first)
            {
                float buses[4];
                for (int lane = 0; lane < 4; ++lane)
                    buses[lane] = samples[(first + lane) % numSamples];
                const float in[4] = { buses[0], buses[1], buses[2], buses[3] };
                SamplerVoice::saturateBuses (buses, drive, makeUp);

                for (int lane = 0; lane < 4; ++lane)
                {
                    // A NaN counts as a NaN: of two NaN operands the processor
                    // passes on the first one's sign, and the compiler may swap
                    // a multiply's operands in one form and not in the other.
                    const float expected = SamplerVoice::saturate (in[lane], drive, makeUp);
                    EXPECT_TRUE (std::memcmp (&expected, &buses[lane], sizeof (float)) == 0
                                 || (std::isnan (expected) && std::isnan (buses[lane])))
                        << in[lane] << " drive " << drive << " make-up " << makeUp << " in lane " << lane << ": "
                        << expected << " vs " << buses[lane];
                }
            }
}
