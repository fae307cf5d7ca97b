// The lane kernels of LadderLanes.h, built once per width by the files
// LadderLanes_sse2.cpp and LadderLanes_avx2.cpp.
#include "engine/LadderLanes.h"
#include "engine/LaneMath.h"

#include <type_traits>

namespace
{
/** The scalar set-up's fastTan: fastSin (a) / fastSin (a + pi / 2). */
template <class Arch>
lanes::Floats<Arch> tangentOf (lanes::Floats<Arch> a) noexcept
{
    using F = lanes::Floats<Arch>;
    return lanes::fastSin<Arch> (a) / lanes::fastSin<Arch> (a + F (1.5707964f));
}

/** The scalar clamp: high above it, low below it or for NaN. */
template <class Arch>
lanes::Floats<Arch> clampOf (lanes::Floats<Arch> value, lanes::Floats<Arch> low, lanes::Floats<Arch> high) noexcept
{
    return lanes::pick<Arch> (value > high, high, lanes::pick<Arch> (value >= low, value, low));
}

/** Up to three batches of lanes at once, step by step: the ladder and the
    half-band sections are chains of dependent operations, and the batches'
    chains are independent, so running them side by side keeps the
    arithmetic units busy instead of waiting on each step's latency. With
    full, every lane of every batch is active (the common case: a chord fills
    the batches), and a store needs no blend with what the row held. */
template <class Arch, size_t count, bool full>
struct LadderLanes
{
    using F = lanes::Floats<Arch>;
    using Mask = xsimd::batch_bool<float, Arch>;
    using Group = F[count];

    lanes::LadderBank& bank;
    // Where each batch's lanes start, as an address in the bank: a row's
    // lanes of the batch are then that address plus the row's fixed place in
    // the bank, one register and a constant (row + offset would take a
    // computation of its own for every row).
    char* lane[count];
    Mask on[count];

    template <typename T>
    T* at (T* row, size_t j) const
    {
        const auto place = reinterpret_cast<const char*> (row) - reinterpret_cast<const char*> (&bank);
        return reinterpret_cast<T*> (lane[j] + place);
    }

    F load (const float* row, size_t j) const { return F::load_aligned (at (row, j)); }

    /** Stores value in the active lanes; the others keep what they hold. */
    void keep (float* row, F value, F old, size_t j) const
    {
        if constexpr (full)
            value.store_aligned (at (row, j));
        else
            lanes::pick<Arch> (on[j], value, old).store_aligned (at (row, j));
    }

    /** Stores value in the active lanes where also is set. */
    void keepWhere (Mask also, float* row, F value, size_t j) const
    {
        const Mask where = full ? also : on[j] & also;
        lanes::pick<Arch> (where, value, load (row, j)).store_aligned (at (row, j));
    }

    /** The slot's next random draw in every active lane, as a signed integer. */
    lanes::Ints<Arch> draw (size_t j) const
    {
        using I = lanes::Ints<Arch>;
        using U = xsimd::batch<uint32_t, Arch>;
        const I old = I::load_aligned (at (bank.seed, j));
        // Multiplied as unsigned lanes, which wrap as the scalar generator's
        // uint32_t does: a lane set without a 32-bit multiply (SSE2) forms the
        // product lane by lane in the element type, and a signed one would
        // overflow.
        const I next = xsimd::bitwise_cast<I> (xsimd::bitwise_cast<U> (old) * U (16807u));
        if constexpr (full)
        {
            next.store_aligned (at (bank.seed, j));
        }
        else
        {
            const auto onInts = lanes::asIntMask<Arch> (on[j]);
            xsimd::select (onInts, next, old).store_aligned (at (bank.seed, j));
        }
        return next;
    }

    /** The ladder's coefficients from a warped frequency and the feedback
        gain, as VoiceLadderFilter::setCoefficients, stored where set. */
    void storeLadder (Mask set, F w, F feedback, size_t j) const
    {
        const F inverse = F (1.0f) / (w + F (2.0f));
        const F g = w * inverse;
        const F g2 = g * g;
        keepWhere (set, bank.g, g, j);
        keepWhere (set, bank.h, (w - F (2.0f)) * inverse, j);
        keepWhere (set, bank.k, feedback, j);
        keepWhere (set, bank.inverse, F (1.0f) / (F (1.0f) + (feedback * g2) * g2), j);
    }

    /** The oversampled set-up of one sample (VoiceOutputSection's
        prepareOversampled): follows the last exact set-up's tangent while
        the control value stays within a tenth of a semitone of it, for at
        most 16 samples, else sets up exactly; draws the noise and leaves
        its factor and the two passes' offsets in the groups. */
    void setUpOversampled (Group& noiseFactor, Group& firstNoise, Group& secondNoise) const
    {
        for (size_t j = 0; j < count; ++j)
        {
            const F u = load (bank.control, j), r = load (bank.resonance, j), mode = load (bank.mode, j);
            const F lastU = load (bank.setUpControl, j), lastR = load (bank.setUpResonance, j);
            const F lastMode = load (bank.setUpMode, j), since = load (bank.sinceSetUp, j);
            const Mask changed = (u != lastU) | (r != lastR) | (mode != lastMode);
            const F moved = u - lastU;
            const Mask followable = changed & (load (bank.perSample, j) == F (0.0f))
                                  & (load (bank.slopeValid, j) != F (0.0f)) & (r == lastR) & (mode == lastMode)
                                  & (lanes::magnitude<Arch> (moved) < F (0.0007f));
            const F counted = since + F (1.0f);
            const Mask follow = followable & (counted < F (16.0f));
            const Mask exact = changed & ~follow;
            // Back at the exact set-up after following its tangent.
            const Mask back = ~changed & (since > F (0.0f));

            if (xsimd::any ((follow | back) & on[j]))
            {
                float* const rows[] = { bank.g, bank.h, bank.k, bank.inverse, bank.firstGain };
                for (int i = 0; i < 5; ++i)
                {
                    const F point = load (bank.exact[i], j);
                    keepWhere (follow | back, rows[i], lanes::pick<Arch> (follow, point + load (bank.slope[i], j) * moved, point), j);
                }
                keepWhere (followable, bank.sinceSetUp, counted, j);
            }

            if (xsimd::any (exact & on[j]))
                setUpExactly (exact, u, r, mode, j);

            const F q = xsimd::batch_cast<float> (draw (j));
            const F noise = q * F (9.313226e-13f);
            const F sign = load (bank.sign, j);
            noiseFactor[j] = F (1.0f) - sign * noise;
            firstNoise[j] = sign * (q * F (9.313226e-15f));
            secondNoise[j] = sign * (noise * F (0.01f));
        }
    }

    /** The exact oversampled set-up and its derivatives with respect to the
        control value, stored where set. */
    void setUpExactly (Mask set, F u, F r, F mode, size_t j) const
    {
        const F pi (3.1415927f);
        const F period = load (bank.period, j), upper = load (bank.upperLimit, j);

        const F unclamped = F (440.0f) * lanes::fastPow2<Arch> (F (11.666667f) * u - F (4.75f));
        const F frequency = clampOf<Arch> (unclamped, F (0.0f), upper);
        const F relative = frequency / upper;
        const F w = F (2.6f) * tangentOf<Arch> (((pi * frequency) * period) / F (1.3f));
        const F feedback = (F (4.4f) * r) * (F (1.0f) - F (0.18f) * relative);
        const F inverse = F (1.0f) / (w + F (2.0f));
        const F g = w * inverse;
        const F h = (w - F (2.0f)) * inverse;
        const F g2 = g * g;
        const F denominator = F (1.0f) / (F (1.0f) + (feedback * g2) * g2);
        const F secondGain = F (1.0f) + F (2.0f) * r;
        const F firstGain = secondGain * (F (1.0f) - F (0.1f) * relative);

        // The derivatives of the set-up with respect to u.
        const F dfdu = lanes::pick<Arch> (frequency == unclamped, frequency * F (11.666667f * 0.6931472f), F (0.0f));
        const F tangent = w / F (2.6f);
        const F dwdu = ((F (2.6f) * (F (1.0f) + tangent * tangent)) * ((pi * period) / F (1.3f))) * dfdu;
        const F dgdu = ((F (2.0f) * inverse) * inverse) * dwdu;
        const F dkdu = ((F (-4.4f) * r) * F (0.18f) * dfdu) / upper;
        const F dInverse = ((-denominator) * denominator) * ((dkdu * g2) * g2 + (((feedback * F (4.0f)) * g2) * g) * dgdu);
        const F dGain = ((-secondGain) * F (0.1f) * dfdu) / upper;
        const auto finite = [] (F x) { return (x - x) == F (0.0f); };

        const F values[] = { g, h, feedback, denominator, firstGain };
        const F slopes[] = { dgdu, F (2.0f) * dgdu, dkdu, dInverse, dGain };
        float* const rows[] = { bank.g, bank.h, bank.k, bank.inverse, bank.firstGain };
        for (int i = 0; i < 5; ++i)
        {
            keepWhere (set, rows[i], values[i], j);
            keepWhere (set, bank.exact[i], values[i], j);
            keepWhere (set, bank.slope[i], slopes[i], j);
        }
        keepWhere (set, bank.secondGain, secondGain, j);
        keepWhere (set, bank.slopeValid,
                   lanes::pick<Arch> (finite (dgdu) & finite (dkdu) & finite (dInverse), F (1.0f), F (0.0f)), j);

        // "LP 4P", "LP 2P", "LP 1P" take the fourth, second and first stage.
        const F zero (0.0f);
        keepWhere (set, bank.weights[0], zero, j);
        keepWhere (set, bank.weights[1], lanes::pick<Arch> (mode == F (2.0f), F (1.6129032f), zero), j);
        keepWhere (set, bank.weights[2], lanes::pick<Arch> (mode == F (1.0f), F (1.6129032f), zero), j);
        keepWhere (set, bank.weights[3], zero, j);
        keepWhere (set, bank.weights[4], lanes::pick<Arch> (mode == F (0.0f), F (1.7857143f), zero), j);

        keepWhere (set, bank.setUpControl, u, j);
        keepWhere (set, bank.setUpResonance, r, j);
        keepWhere (set, bank.setUpMode, mode, j);
        keepWhere (set, bank.sinceSetUp, zero, j);
    }

    /** The plain modes' set-up of one sample (VoiceOutputSection's
        prepareLadder): a cutoff that wanders by up to half a percent from
        sample to sample, the mode's output weights and the input gain. */
    void setUpPlain() const
    {
        using I = lanes::Ints<Arch>;
        const F pi (3.1415927f);
        for (size_t j = 0; j < count; ++j)
        {
            const F u = load (bank.control, j), r = load (bank.resonance, j), mode = load (bank.mode, j);
            const F q = xsimd::batch_cast<float> (draw (j) & I (0x7FFFFFFF));
            F frequency = (F (880.0f) * lanes::fastPow2<Arch> (F (11.666667f) * u - F (4.75f)))
                        * (F (0.995f) + (q * q) * F (1.0842021e-21f));
            frequency = clampOf<Arch> (frequency, F (0.0f), load (bank.plainLimit, j));

            const Mask all = on[j];
            storeLadder (all, F (2.0f) * tangentOf<Arch> ((pi * frequency) * load (bank.period, j)),
                         (F (4.0f) * r) * (F (1.0f) - (F (0.3195f) * frequency) / load (bank.rate, j)), j);
            const I row = xsimd::min (xsimd::max (xsimd::batch_cast<int32_t> (mode), I (0)), I (11)) * I (5);
            for (int i = 0; i < 5; ++i)
                keep (bank.weights[i], lanes::gather<Arch> (&lanes::ladderWeights[0][0], row + I (i)),
                      load (bank.weights[i], j), j);
            keep (bank.inputGain, F (1.0f) + F (2.0f) * r, load (bank.inputGain, j), j);
            // The oversampled modes share the ladder: they set it up again.
            keep (bank.setUpMode, F (-1.0f), load (bank.setUpMode, j), j);
        }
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
    void ladderPass (Group& x, const Group* noiseFactor = nullptr) const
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
                const F v = v0 * (*noiseFactor)[j];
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
        Group noiseFactor, firstNoise, secondNoise;
        setUpOversampled (noiseFactor, firstNoise, secondNoise);

        Group first, second;
        for (size_t j = 0; j < count; ++j)
            first[j] = second[j] = load (bank.input, j) * F (0.5f);
        branches (0, first, second);

        for (size_t j = 0; j < count; ++j)
            first[j] = first[j] * load (bank.firstGain, j);
        ladderPass<true> (first, &noiseFactor);
        for (size_t j = 0; j < count; ++j)
            first[j] = first[j] + firstNoise[j];

        for (size_t j = 0; j < count; ++j)
            second[j] = second[j] * load (bank.secondGain, j);
        ladderPass<true> (second, &noiseFactor);
        for (size_t j = 0; j < count; ++j)
            second[j] = second[j] + secondNoise[j];

        // The way down takes the second sub-sample on branch A.
        branches (1, second, first);
        for (size_t j = 0; j < count; ++j)
            keep (bank.output, F (0.7f) * (second[j] + first[j]), load (bank.output, j), j);
    }

    void runPlain() const
    {
        setUpPlain();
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
    // A group whose batches are all active runs without the blends.
    const auto runBatches = [&] (auto size, size_t k) {
        constexpr size_t batches = decltype (size)::value;
        bool allOn = true;
        for (size_t j = 0; j < batches; ++j)
            allOn = allOn && xsimd::all (masks[k + j]);
        const auto group = [&] (auto fullness) {
            LadderLanes<Arch, batches, decltype (fullness)::value> lanesOf { bank, {}, {} };
            for (size_t j = 0; j < batches; ++j)
            {
                lanesOf.lane[j] = reinterpret_cast<char*> (&bank) + offsets[k + j] * (int) sizeof (float);
                lanesOf.on[j] = masks[k + j];
            }
            runGroup (lanesOf);
        };
        if (allOn)
            group (std::true_type {});
        else
            group (std::false_type {});
    };
    size_t k = 0;
    for (; k + 3 <= n; k += 3)
        runBatches (std::integral_constant<size_t, 3> {}, k);
    if (n - k == 2)
        runBatches (std::integral_constant<size_t, 2> {}, k);
    else if (n - k == 1)
        runBatches (std::integral_constant<size_t, 1> {}, k);

    // The marks are for this run only.
    float* const marks = plain ? bank.plainActive : bank.active;
    for (k = 0; k < n; ++k)
        F (0.0f).store_aligned (marks + offsets[k]);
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
