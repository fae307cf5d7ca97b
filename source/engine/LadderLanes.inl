// The lane kernels of LadderLanes.h, built once per width by the files
// LadderLanes_sse2.cpp and LadderLanes_avx2.cpp.
#include "engine/LadderLanes.h"
#include "engine/LaneMath.h"

namespace
{
/** Up to three batches of lanes at once, step by step: the ladder and the
    half-band sections are chains of dependent operations, and the batches'
    chains are independent, so running them side by side keeps the
    arithmetic units busy instead of waiting on each step's latency. */
template <class Arch, size_t count>
struct LadderLanes
{
    using F = lanes::Floats<Arch>;
    using Mask = xsimd::batch_bool<float, Arch>;
    using Group = F[count];

    lanes::LadderBank& bank;
    int b[count];
    Mask on[count];

    F load (const float* row, size_t j) const { return F::load_aligned (row + b[j]); }

    /** Stores value in the active lanes; the others keep what they hold. */
    void keep (float* row, F value, F old, size_t j) const
    {
        lanes::pick<Arch> (on[j], value, old).store_aligned (row + b[j]);
    }

    /** Four all-pass sections on both branches of one way (0 up, 1 down);
        a and second are the branches' inputs and become their outputs. */
    void branches (int way, Group& a, Group& second) const
    {
        for (int s = 0; s < 4; ++s)
            for (int branch = 0; branch < 2; ++branch)
            {
                float* input = bank.halfband[way][0][s][branch];
                float* output = bank.halfband[way][1][s][branch];
                const F c (bank.branchCoefficients[s][branch]);
                Group& x = branch == 0 ? a : second;
                for (size_t j = 0; j < count; ++j)
                {
                    const F oldInput = load (input, j), oldOutput = load (output, j);
                    const F y = c * (x[j] - oldOutput) + oldInput;
                    keep (input, x[j], oldInput, j);
                    keep (output, y, oldOutput, j);
                    x[j] = y;
                }
            }
    }

    /** One pass of the ladder in place, as VoiceLadderFilter's: the soft
        feedback with its noise factor, or the tanh feedback. */
    template <bool soft>
    void ladderPass (Group& x) const
    {
        Group g, h, s0, s1, s2, s3, y4, u;
        for (size_t j = 0; j < count; ++j)
        {
            g[j] = load (bank.g, j);
            h[j] = load (bank.h, j);
            s0[j] = load (bank.ladder[0], j);
            s1[j] = load (bank.ladder[1], j);
            s2[j] = load (bank.ladder[2], j);
            s3[j] = load (bank.ladder[3], j);
            const F g2 = g[j] * g[j];
            const F g4 = g2 * g2;
            y4[j] = ((((g4 * x[j] + (g2 * g[j]) * s0[j]) + g2 * s1[j]) + g[j] * s2[j]) + s3[j]) * load (bank.inverse, j);
        }

        for (size_t j = 0; j < count; ++j)
        {
            if constexpr (soft)
            {
                const F v0 = load (bank.k, j) * (y4[j] + F (0.01f));
                const F v = v0 * load (bank.noiseFactor, j);
                u[j] = x[j] - (v * (v0 * v0 + F (50.0f))) / ((F (15.0f) * v0) * v0 + F (50.0f));
            }
            else
            {
                u[j] = (x[j] + F (4.0f))
                     - F (8.0f) / (F (1.0f) + lanes::fastPow2<Arch> ((F (-0.7732845f) * load (bank.k, j)) * y4[j]));
            }
        }

        for (size_t j = 0; j < count; ++j)
        {
            const F gu = g[j] * u[j];
            const F y1 = s0[j] + gu;
            keep (bank.ladder[0], gu - h[j] * y1, s0[j], j);
            const F gy1 = g[j] * y1;
            const F y2 = s1[j] + gy1;
            keep (bank.ladder[1], gy1 - h[j] * y2, s1[j], j);
            const F gy2 = g[j] * y2;
            const F y3 = s2[j] + gy2;
            keep (bank.ladder[2], gy2 - h[j] * y3, s2[j], j);
            keep (bank.ladder[3], g[j] * y3 - h[j] * y4[j], s3[j], j);

            x[j] = (((load (bank.weights[0], j) * u[j] - load (bank.weights[1], j) * y1) + load (bank.weights[2], j) * y2)
                    - load (bank.weights[3], j) * y3)
                 + load (bank.weights[4], j) * y4[j];
        }
    }

    void run() const
    {
        Group first, second;
        for (size_t j = 0; j < count; ++j)
            first[j] = second[j] = load (bank.input, j) * F (0.5f);
        branches (0, first, second);

        for (size_t j = 0; j < count; ++j)
            first[j] = first[j] * load (bank.firstGain, j);
        ladderPass<true> (first);
        for (size_t j = 0; j < count; ++j)
            first[j] = first[j] + load (bank.firstNoise, j);

        for (size_t j = 0; j < count; ++j)
            second[j] = second[j] * load (bank.secondGain, j);
        ladderPass<true> (second);
        for (size_t j = 0; j < count; ++j)
            second[j] = second[j] + load (bank.secondNoise, j);

        // The way down takes the second sub-sample on branch A.
        branches (1, second, first);
        for (size_t j = 0; j < count; ++j)
            keep (bank.output, F (0.7f) * (second[j] + first[j]), load (bank.output, j), j);
    }

    void runPlain() const
    {
        Group x;
        for (size_t j = 0; j < count; ++j)
            x[j] = load (bank.input, j) * load (bank.inputGain, j);
        ladderPass<false> (x);
        for (size_t j = 0; j < count; ++j)
            keep (bank.output, x[j], load (bank.output, j), j);
    }
};

/** Runs the batches among the first count lanes with an active lane, up to
    three at a time. */
template <class Arch, bool plain>
void ladderKernel (lanes::LadderBank& bank, int count) noexcept
{
    using F = lanes::Floats<Arch>;
    using Mask = xsimd::batch_bool<float, Arch>;
    constexpr int width = (int) F::size;
    constexpr auto most = (size_t) (lanes::LadderBank::width / width);

    int offsets[most];
    Mask masks[most];
    size_t n = 0;
    const float* active = plain ? bank.plainActive : bank.active;
    for (int b = 0; b < count && n < most; b += width)
    {
        const auto on = F::load_aligned (active + b) > F (0.0f);
        if (xsimd::any (on))
        {
            offsets[n] = b;
            masks[n++] = on;
        }
    }

    const auto runGroup = [&bank] (const auto& group) {
        if constexpr (plain)
            group.runPlain();
        else
            group.run();
    };
    size_t k = 0;
    for (; k + 3 <= n; k += 3)
        runGroup (LadderLanes<Arch, 3> { bank, { offsets[k], offsets[k + 1], offsets[k + 2] },
                                          { masks[k], masks[k + 1], masks[k + 2] } });
    if (n - k == 2)
        runGroup (LadderLanes<Arch, 2> { bank, { offsets[k], offsets[k + 1] }, { masks[k], masks[k + 1] } });
    else if (n - k == 1)
        runGroup (LadderLanes<Arch, 1> { bank, { offsets[k] }, { masks[k] } });
}

template <class Arch>
void oversampledLadderKernel (lanes::LadderBank& bank, int count) noexcept
{
    ladderKernel<Arch, false> (bank, count);
}

template <class Arch>
void plainLadderKernel (lanes::LadderBank& bank, int count) noexcept
{
    ladderKernel<Arch, true> (bank, count);
}
} // namespace
