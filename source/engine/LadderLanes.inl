// The lane kernel of LadderLanes.h, built once per width by the files
// LadderLanes_sse2.cpp and LadderLanes_avx2.cpp.
#include "engine/LadderLanes.h"
#include "engine/LaneMath.h"

namespace
{
template <class Arch>
struct LadderLanes
{
    using F = lanes::Floats<Arch>;
    using Mask = xsimd::batch_bool<float, Arch>;

    lanes::LadderBank& bank;
    int b;
    Mask on;

    F load (const float* row) const { return F::load_aligned (row + b); }

    /** Stores value in the active lanes; the others keep what they hold. */
    void keep (float* row, F value, F old) const { lanes::pick<Arch> (on, value, old).store_aligned (row + b); }

    /** Four all-pass sections on both branches of one way (0 up, 1 down). */
    void branches (int way, F a, F second, F& outA, F& outB) const
    {
        for (int s = 0; s < 4; ++s)
        {
            F x[2] = { a, second };
            for (int branch = 0; branch < 2; ++branch)
            {
                float* input = bank.halfband[way][0][s][branch];
                float* output = bank.halfband[way][1][s][branch];
                const F oldInput = load (input), oldOutput = load (output);
                const F y = F (bank.branchCoefficients[s][branch]) * (x[branch] - oldOutput) + oldInput;
                keep (input, x[branch], oldInput);
                keep (output, y, oldOutput);
                x[branch] = y;
            }
            a = x[0];
            second = x[1];
        }
        outA = a;
        outB = second;
    }

    /** One pass of the ladder, as VoiceLadderFilter's: the soft feedback
        with its noise factor, or the tanh feedback. */
    template <bool soft>
    F ladderPass (F x) const
    {
        const F g = load (bank.g), h = load (bank.h);
        const F s0 = load (bank.ladder[0]), s1 = load (bank.ladder[1]);
        const F s2 = load (bank.ladder[2]), s3 = load (bank.ladder[3]);
        const F g2 = g * g;
        const F g4 = g2 * g2;
        const F y4 = ((((g4 * x + (g2 * g) * s0) + g2 * s1) + g * s2) + s3) * load (bank.inverse);

        F u;
        if constexpr (soft)
        {
            const F v0 = load (bank.k) * (y4 + F (0.01f));
            const F v = v0 * load (bank.noiseFactor);
            u = x - (v * (v0 * v0 + F (50.0f))) / ((F (15.0f) * v0) * v0 + F (50.0f));
        }
        else
        {
            u = (x + F (4.0f)) - F (8.0f) / (F (1.0f) + lanes::fastPow2<Arch> ((F (-0.7732845f) * load (bank.k)) * y4));
        }

        const F gu = g * u;
        const F y1 = s0 + gu;
        keep (bank.ladder[0], gu - h * y1, s0);
        const F gy1 = g * y1;
        const F y2 = s1 + gy1;
        keep (bank.ladder[1], gy1 - h * y2, s1);
        const F gy2 = g * y2;
        const F y3 = s2 + gy2;
        keep (bank.ladder[2], gy2 - h * y3, s2);
        keep (bank.ladder[3], g * y3 - h * y4, s3);

        return (((load (bank.weights[0]) * u - load (bank.weights[1]) * y1) + load (bank.weights[2]) * y2)
                - load (bank.weights[3]) * y3)
             + load (bank.weights[4]) * y4;
    }

    void run() const
    {
        const F half = load (bank.input) * F (0.5f);
        F first, second;
        branches (0, half, half, first, second);

        first = ladderPass<true> (first * load (bank.firstGain)) + load (bank.firstNoise);
        second = ladderPass<true> (second * load (bank.secondGain)) + load (bank.secondNoise);

        F a, c;
        branches (1, second, first, a, c);
        keep (bank.output, F (0.7f) * (a + c), load (bank.output));
    }

    void runPlain() const
    {
        keep (bank.output, ladderPass<false> (load (bank.input) * load (bank.inputGain)), load (bank.output));
    }
};

template <class Arch>
void oversampledLadderKernel (lanes::LadderBank& bank, int count) noexcept
{
    using F = lanes::Floats<Arch>;
    constexpr int width = (int) F::size;

    for (int b = 0; b < count; b += width)
    {
        const auto active = F::load_aligned (bank.active + b) > F (0.0f);
        if (xsimd::any (active))
            LadderLanes<Arch> { bank, b, active }.run();
    }
}

template <class Arch>
void plainLadderKernel (lanes::LadderBank& bank, int count) noexcept
{
    using F = lanes::Floats<Arch>;
    constexpr int width = (int) F::size;

    for (int b = 0; b < count; b += width)
    {
        const auto active = F::load_aligned (bank.plainActive + b) > F (0.0f);
        if (xsimd::any (active))
            LadderLanes<Arch> { bank, b, active }.runPlain();
    }
}
} // namespace
