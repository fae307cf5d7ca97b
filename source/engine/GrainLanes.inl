// The lane kernels of GrainLanes.h, built once per width by the files
// GrainLanes_sse2.cpp and GrainLanes_avx2.cpp. Lane for lane they perform the
// scalar grain's arithmetic in its order: KivGrainWindowLinear::nextValue for
// the window, KivResampler::interpolate (weights shared by the two channels)
// times the window and the gain for a frame.
#include <cstring>
#include <utility>

#include "engine/GrainLanes.h"
#include "engine/LaneMath.h"

namespace
{
template <class Arch>
struct GrainKernel
{
    using F = lanes::Floats<Arch>;
    using I = lanes::Ints<Arch>;
    using FMask = xsimd::batch_bool<float, Arch>;
    using IMask = xsimd::batch_bool<int32_t, Arch>;
    static constexpr int width = (int) F::size;

    using D = xsimd::batch<double, Arch>;

    static FMask f (IMask m) noexcept { return lanes::asFloatMask<Arch> (m); }
    static IMask i (FMask m) noexcept { return lanes::asIntMask<Arch> (m); }

    static double pairAt (const float* frame) noexcept
    {
        double pair;
        std::memcpy (&pair, frame, sizeof (pair));
        return pair;
    }

    /** The frames at[k] / 2 + parity + 2 m for m = 0 .. width / 2 - 1, each
        a pair of floats moved as one 64-bit word. */
    template <std::size_t... M>
    static F pairsOf (const float* data, const int32_t* at, int parity, std::index_sequence<M...>) noexcept
    {
        return xsimd::bitwise_cast<F> (D { pairAt (data + at[2 * (int) M + parity])... });
    }

    /** data[at] and data[at + 1] in every lane (at even: one frame's left and
        right values). Each lane's pair is one 64-bit load; the unpacks sort
        the left values into first and the right ones into second:
        even = l0 r0 l2 r2 ..., odd = l1 r1 l3 r3 ..., within each 128 bits. */
    static void gatherFrames (const float* data, I at, F& first, F& second) noexcept
    {
        alignas (32) int32_t index[(size_t) width];
        at.store_aligned (index);
        constexpr auto halves = std::make_index_sequence<(size_t) width / 2> {};
        const F even = pairsOf (data, index, 0, halves);
        const F odd = pairsOf (data, index, 1, halves);
        const D low = xsimd::bitwise_cast<D> (xsimd::zip_lo (even, odd));  // l0 l1 r0 r1
        const D high = xsimd::bitwise_cast<D> (xsimd::zip_hi (even, odd)); // l2 l3 r2 r3
        first = xsimd::bitwise_cast<F> (xsimd::zip_lo (low, high));
        second = xsimd::bitwise_cast<F> (xsimd::zip_hi (low, high));
    }

    /** The slots base .. base + width - 1 whose bit in laneBits is set. */
    static void renderBatch (const lanes::GrainRenderRequest& r, int base, uint32_t laneBits) noexcept
    {
        auto& s = *r.slots;
        const I zero (0), one (1);
        const F oneF (1.0f), zeroF (0.0f);

        int32_t bits[(size_t) width];
        for (int k = 0; k < width; ++k)
            bits[k] = (int32_t) (1u << k);
        const IMask enabled = (I ((int32_t) laneBits) & I::load_unaligned (bits)) != zero;

        F p = F::load_unaligned (s.phase + base);
        const F stepOfGrain = F::load_unaligned (s.step + base);
        F chunk = F::load_unaligned (s.chunkStep + base);
        I position = I::load_unaligned (s.position + base);
        const I move = I::load_unaligned (s.direction + base);
        I left = I::load_unaligned (s.chunkLeft + base);
        IMask ready = I::load_unaligned (s.queued + base) != zero;
        IMask oldChunk = I::load_unaligned (s.inherited + base) != zero;
        F hl[5], hr[5];
        for (int k = 0; k < 5; ++k)
        {
            hl[k] = F::load_unaligned (s.historyLeft[k] + base);
            hr[k] = F::load_unaligned (s.historyRight[k] + base);
        }

        I count = I::load_unaligned (s.windowCount + base);
        I windowLeft = I::load_unaligned (s.windowLeft + base);
        const I length = I::load_unaligned (s.windowLength + base);
        const I half = I::load_unaligned (s.windowHalf + base);
        const I fade = I::load_unaligned (s.fadeLength + base);
        const I period = I::load_unaligned (s.period + base);
        const F fadeF = xsimd::batch_cast<float> (fade);
        const F periodF = xsimd::batch_cast<float> (period);
        const F shape = F::load_unaligned (s.shape + base);
        const F gainLeft = F::load_unaligned (s.gainLeft + base);
        const F gainRight = F::load_unaligned (s.gainRight + base);
        const I startPosition = position;

        const FMask fades = f (fade != zero);
        const FMask blend = (shape < oneF) & f (period > zero);
        const bool anyFades = xsimd::any (fades & f (enabled));
        const bool anyBlend = xsimd::any (blend & f (enabled));
        const I lastFrame (r.frames - 1);

        // Later in a block only the lanes in laneBits take their new frames.
        const bool merge = r.from > 0 && laneBits != (1u << width) - 1u;
        const FMask written = f (enabled);
        const auto put = [&] (float* column, F value) {
            if (merge)
                value = xsimd::select (written, value, F::load_unaligned (column));
            value.store_unaligned (column);
        };

        // One round of source frames: every lane in need takes the frame at
        // its position (outside the zone a grain is silent); a lane whose
        // phase lies beyond it moves on and needs another.
        const auto push = [&] (IMask& need) {
            need = need & (position >= zero) & (position <= lastFrame);
            const I at = xsimd::select (need, position + position, zero);
            F newLeft, newRight;
            gatherFrames (r.data, at, newLeft, newRight);
            const FMask pushed = f (need);
            for (int k = 4; k > 0; --k)
            {
                hl[k] = xsimd::select (pushed, hl[k - 1], hl[k]);
                hr[k] = xsimd::select (pushed, hr[k - 1], hr[k]);
            }
            hl[0] = xsimd::select (pushed, newLeft, hl[0]);
            hr[0] = xsimd::select (pushed, newRight, hr[0]);

            const IMask gives = need & i (p <= oneF);
            ready = ready | gives;
            left = xsimd::select (gives, zero, left);
            need = need & ! gives;
            p = xsimd::select (f (need), p - oneF, p);
            position = xsimd::select (need, position + move, position);
        };

        int j = r.from;
        for (; j < r.to; ++j)
        {
            const IMask alive = enabled & (windowLeft > zero);
            if (! xsimd::any (alive))
                break;

            // Source frames until each grain has a frame to give: mostly one
            // round, more where a step above one skips frames.
            IMask need = alive & ! ready;
            if (xsimd::any (need))
            {
                push (need);
                while (xsimd::any (need))
                    push (need);
            }

            // The window at its next point.
            const F point = xsimd::batch_cast<float> (count);
            F linear = oneF;
            if (anyFades)
            {
                const F rise = xsimd::select (f (count < half), point, xsimd::batch_cast<float> (length - count));
                linear = rise / fadeF;
                linear = xsimd::select (linear > oneF, oneF, linear);
                linear = xsimd::select (fades, linear, oneF);
            }
            F sine = zeroF;
            if (anyBlend)
            {
                sine = F (0.5f) - F (0.5f) * lanes::fastSin<Arch> (F (6.2831855f) * point / periodF + F (1.5707964f));
                sine = xsimd::select (blend, sine, zeroF);
            }
            const F envelope = (linear - sine) * shape + sine;
            count = xsimd::select (alive, count + one, count);
            windowLeft = xsimd::select (alive, windowLeft - one, windowLeft);

            const IMask plays = alive & ready;
            const FMask playsF = f (plays);
            const IMask fresh = plays & (left == zero);
            left = xsimd::select (fresh, I (lanes::GrainSlots::chunkFrames), left);
            chunk = xsimd::select (f (fresh), stepOfGrain, chunk);
            oldChunk = oldChunk & ! fresh;

            const F t = -p;
            const F tm2 = t - F (2.0f), tm1 = t - oneF, tp1 = t + oneF, tp2 = t + F (2.0f);
            const F m21 = tm2 * tm1;
            const F w2 = m21 * tp1 * tp2, w1 = m21 * t * tp2, w3 = tm2 * t * tp1 * tp2;
            const F w0 = m21 * t * tp1, w4 = tm1 * t * tp1 * tp2;
            const F sixth (-1.0f / 6.0f), twentyFourth (1.0f / 24.0f);
            const F a = hl[2] * w2 * F (0.25f) + hl[1] * w1 * sixth + hl[3] * w3 * sixth + hl[0] * w0 * twentyFourth
                      + hl[4] * w4 * twentyFourth;
            const F b = hr[2] * w2 * F (0.25f) + hr[1] * w1 * sixth + hr[3] * w3 * sixth + hr[0] * w0 * twentyFourth
                      + hr[4] * w4 * twentyFourth;
            put (s.first[j] + base, xsimd::select (playsF, a * envelope * gainLeft, zeroF));
            put (s.second[j] + base, xsimd::select (playsF, b * envelope * gainRight, zeroF));

            p = xsimd::select (playsF, p + chunk, p);
            left = xsimd::select (plays, left - one, left);
            const IMask over = plays & ! i (p <= oneF);
            ready = ready & ! over;
            p = xsimd::select (f (over), p - oneF, p);
            const IMask moves = over & ! oldChunk;
            position = xsimd::select (moves, position + move, position);
            oldChunk = oldChunk & ! over;
        }

        // Every window here has run out: the rest of the block is silence.
        for (; j < r.to; ++j)
        {
            put (s.first[j] + base, zeroF);
            put (s.second[j] + base, zeroF);
        }

        p.store_unaligned (s.phase + base);
        chunk.store_unaligned (s.chunkStep + base);
        position.store_unaligned (s.position + base);
        left.store_unaligned (s.chunkLeft + base);
        xsimd::select (ready, I (-1), zero).store_unaligned (s.queued + base);
        xsimd::select (oldChunk, I (-1), zero).store_unaligned (s.inherited + base);
        for (int k = 0; k < 5; ++k)
        {
            hl[k].store_unaligned (s.historyLeft[k] + base);
            hr[k].store_unaligned (s.historyRight[k] + base);
        }
        count.store_unaligned (s.windowCount + base);
        windowLeft.store_unaligned (s.windowLeft + base);
        // A grain reports every source frame it moves on from: the last one
        // is the frame before where it stands, if it moved at all.
        const I before = I::load_unaligned (s.lastReport + base);
        xsimd::select (position != startPosition, position - move, before).store_unaligned (s.lastReport + base);
    }

    static void render (const lanes::GrainRenderRequest& r) noexcept
    {
        auto& s = *r.slots;
        for (int base = 0; base < lanes::GrainSlots::count; base += width)
        {
            const uint32_t laneBits = (r.slotMask >> base) & ((1u << width) - 1u);
            if (laneBits != 0u)
                renderBatch (r, base, laneBits);
            else if (r.from == 0)
                for (int j = 0; j < r.to; ++j)
                {
                    F (0.0f).store_unaligned (s.first[j] + base);
                    F (0.0f).store_unaligned (s.second[j] + base);
                }
        }
    }
};
} // namespace
