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

    using IRegister = typename I::register_type;
    using FRegister = typename F::register_type;

    // A mask is all ones or all zeros in each lane: these reinterpret it.
    static I bits (IMask m) noexcept { return I ((IRegister) m); }
    static FMask f (IMask m) noexcept { return FMask ((FRegister) xsimd::bitwise_cast<F> (bits (m))); }
    static IMask i (FMask m) noexcept { return IMask ((IRegister) xsimd::bitwise_cast<I> (F ((FRegister) m))); }

    /** a where m is set, else b, as one float blend. */
    static I pick (IMask m, I a, I b) noexcept
    {
        return xsimd::bitwise_cast<I> (xsimd::select (f (m), xsimd::bitwise_cast<F> (a), xsimd::bitwise_cast<F> (b)));
    }

    static double pairAt (const char* frame) noexcept
    {
        double pair;
        std::memcpy (&pair, frame, sizeof (pair));
        return pair;
    }

    /** The lanes whose bits are set in laneBits. */
    static IMask lanesOf (uint32_t laneBits) noexcept
    {
        int32_t laneBit[(size_t) width];
        for (int k = 0; k < width; ++k)
            laneBit[k] = (int32_t) (1u << k);
        return (I ((int32_t) laneBits) & I::load_unaligned (laneBit)) != I (0);
    }

    /** The grain windows of a batch's lanes, and their value at a point. */
    struct Windows
    {
        Windows (const lanes::GrainSlots& s, int base, IMask enabled) noexcept
            : length (I::load_unaligned (s.windowLength + base)),
              half (I::load_unaligned (s.windowHalf + base)),
              fadeF (xsimd::batch_cast<float> (I::load_unaligned (s.fadeLength + base))),
              periodF (xsimd::batch_cast<float> (I::load_unaligned (s.period + base))),
              shape (F::load_unaligned (s.shape + base)),
              fades (fadeF != F (0.0f)),
              blend ((shape < F (1.0f)) & (periodF > F (0.0f))),
              anyFades (xsimd::any (fades & f (enabled))),
              anyBlend (xsimd::any (blend & f (enabled))),
              // A rectangle of height 1 in every lane leaves the frames as they are.
              unity (! anyFades && ! anyBlend && xsimd::all (f (! enabled) | (shape == F (1.0f))))
        {
        }

        /** Whether a window's value moves with its point: else it is its
            shape throughout ((1 - 0) shape + 0). */
        bool varies() const noexcept { return anyFades || anyBlend; }

        /** The windows count frames into them, where they vary. */
        __attribute__ ((always_inline)) F at (I count) const noexcept
        {
            const F oneF (1.0f);
            const F point = xsimd::batch_cast<float> (count);
            F linear = oneF;
            if (anyFades)
            {
                const F rise = xsimd::select (f (count < half), point, xsimd::batch_cast<float> (length - count));
                linear = rise / fadeF;
                linear = xsimd::select (linear > oneF, oneF, linear);
                linear = xsimd::select (fades, linear, oneF);
            }
            F sine (0.0f);
            if (anyBlend)
            {
                sine = F (0.5f) - F (0.5f) * lanes::fastSin<Arch> (F (6.2831855f) * point / periodF + F (1.5707964f));
                sine = xsimd::select (blend, sine, F (0.0f));
            }
            return (linear - sine) * shape + sine;
        }

        const I length, half;
        const F fadeF, periodF, shape;
        const FMask fades, blend;
        const bool anyFades, anyBlend, unity;
    };

    /** The frames at[2 m + parity] for m = 0 .. width / 2 - 1, each a pair
        of floats moved as one 64-bit word. */
    template <std::size_t... M>
    static F pairsOf (const char* data, const uint32_t* at, int parity, std::index_sequence<M...>) noexcept
    {
        return xsimd::bitwise_cast<F> (D { pairAt (data + 8 * (std::size_t) at[2 * (int) M + parity])... });
    }

    /** The left and right values of the frame at (a frame index, at least
        0) in every lane. Each lane's pair is one 64-bit load; the unpacks
        sort the left values into first and the right ones into second:
        even = l0 r0 l2 r2 ..., odd = l1 r1 l3 r3 ..., within each 128 bits. */
    __attribute__ ((always_inline)) static void gatherFrames (const float* data, I at, F& first, F& second) noexcept
    {
        alignas (32) uint32_t index[(size_t) width];
        xsimd::bitwise_cast<xsimd::batch<uint32_t, Arch>> (at).store_aligned (index);
        const char* bytes = reinterpret_cast<const char*> (data);
        constexpr auto halves = std::make_index_sequence<(size_t) width / 2> {};
        const F even = pairsOf (bytes, index, 0, halves);
        const F odd = pairsOf (bytes, index, 1, halves);
        const D low = xsimd::bitwise_cast<D> (xsimd::zip_lo (even, odd));  // l0 l1 r0 r1
        const D high = xsimd::bitwise_cast<D> (xsimd::zip_hi (even, odd)); // l2 l3 r2 r3
        first = xsimd::bitwise_cast<F> (xsimd::zip_lo (low, high));
        second = xsimd::bitwise_cast<F> (xsimd::zip_hi (low, high));
    }

    /** Five vectors of source frames, one per register of the rotation. */
    struct History
    {
        alignas (32) float values[5][(size_t) width];
        F get (int q) const noexcept { return F::load_aligned (values[q]); }
        void set (int q, F x) noexcept { x.store_aligned (values[q]); }
    };

    /** Where the k-th newest source frame of a lane sits in its history's
        registers under a rotation (see renderBatch). */
    static constexpr int at (int k, int rotation) noexcept { return (k + rotation) % 5; }

    /** fn (integral_constant q) for q = 0 .. 4, unrolled. */
    template <class Fn, int... Q>
    __attribute__ ((always_inline)) static void eachOfFive (Fn&& fn, std::integer_sequence<int, Q...>) noexcept
    {
        (fn (std::integral_constant<int, Q> {}), ...);
    }
    template <class Fn>
    __attribute__ ((always_inline)) static void eachOfFive (Fn&& fn) noexcept
    {
        eachOfFive (fn, std::make_integer_sequence<int, 5> {});
    }

    /** KivResampler::interpolate at a phase, its weights shared by the
        channels: h[k] the k-th newest of the five frames. */
    struct FivePoint
    {
        __attribute__ ((always_inline)) explicit FivePoint (F phase) noexcept
        {
            const F t = -phase;
            const F tm2 = t - F (2.0f), tm1 = t - F (1.0f), tp1 = t + F (1.0f), tp2 = t + F (2.0f);
            const F m21 = tm2 * tm1;
            w2 = m21 * tp1 * tp2;
            w1 = m21 * t * tp2;
            w3 = tm2 * t * tp1 * tp2;
            w0 = m21 * t * tp1;
            w4 = tm1 * t * tp1 * tp2;
        }

        __attribute__ ((always_inline)) F operator() (F h0, F h1, F h2, F h3, F h4) const noexcept
        {
            const F sixth (-1.0f / 6.0f), twentyFourth (1.0f / 24.0f);
            return h2 * w2 * F (0.25f) + h1 * w1 * sixth + h3 * w3 * sixth + h0 * w0 * twentyFourth + h4 * w4 * twentyFourth;
        }

        F w0, w1, w2, w3, w4;
    };

    /** The five source frames up to newest in each lane of far, the k-th
        newest into left[k] and right[k] (forward lanes read down from
        newest, the others up). The other lanes read the zone's first
        frames, which a far lane's five frames show exist. */
    __attribute__ ((always_inline)) static void fiveNewest (const float* data, I newest, IMask forward, IMask far, F (&left)[5],
                                                            F (&right)[5]) noexcept
    {
        const I farBits = bits (far);
        bool four = false;
        if constexpr (width == 8)
            four = xsimd::all (forward | ! far);
        if (four)
        {
            // Every far lane reads forwards: its four frames before the
            // newest lie side by side, one load a lane, turned into a
            // register per frame and channel.
            alignas (32) int32_t firstOfFour[(size_t) width];
            ((newest - I (4)) & farBits).store_aligned (firstOfFour);
            F rows[(size_t) width], columns[(size_t) width];
            for (int lane = 0; lane < width; ++lane)
                rows[lane] = F::load_unaligned (data + 2 * (std::size_t) firstOfFour[lane]);
            transpose (rows, columns);
            gatherFrames (data, newest & farBits, left[0], right[0]);
            for (int k = 1; k < 5; ++k)
            {
                left[k] = columns[8 - 2 * k];
                right[k] = columns[9 - 2 * k];
            }
        }
        else
            eachOfFive ([&] (auto nth) __attribute__ ((always_inline)) {
                constexpr int k = decltype (nth)::value;
                const I source = pick (forward, newest - I (k), newest + I (k));
                gatherFrames (data, source & farBits, left[k], right[k]);
            });
    }

    /** The slots base .. base + width - 1 whose bit in laneBits is set. */
    static void renderBatch (const lanes::GrainRenderRequest& r, int base, uint32_t laneBits) noexcept
    {
        auto& s = *r.slots;
        const I zero (0);
        const F oneF (1.0f), zeroF (0.0f);

        const IMask enabled = lanesOf (laneBits);

        F p = F::load_unaligned (s.phase + base);
        const F stepOfGrain = F::load_unaligned (s.step + base);
        F chunk = F::load_unaligned (s.chunkStep + base);
        I position = I::load_unaligned (s.position + base);
        const I move = I::load_unaligned (s.direction + base);
        I left = I::load_unaligned (s.chunkLeft + base);
        IMask ready = I::load_unaligned (s.queued + base) != zero;
        I taken = I::load_unaligned (s.framesTaken + base);
        IMask oldChunk = I::load_unaligned (s.inherited + base) != zero;
        // The histories live in memory: the frame's taps are read straight
        // into its products, and a rotation writes only the new frame.
        History hl, hr;
        for (int k = 0; k < 5; ++k)
        {
            hl.set (k, F::load_unaligned (s.historyLeft[k] + base));
            hr.set (k, F::load_unaligned (s.historyRight[k] + base));
        }

        // A window's point moves on with every frame its grain is alive, as
        // its frames left count down: the point is worked out from those.
        const I startCount = I::load_unaligned (s.windowCount + base);
        I windowLeft = I::load_unaligned (s.windowLeft + base);
        const I countEnd = startCount + windowLeft;
        const Windows windows (s, base, enabled);
        const F gainLeft = F::load_unaligned (s.gainLeft + base);
        const F gainRight = F::load_unaligned (s.gainRight + base);
        const I startPosition = position;

        // Grains at coarseStep or more take the line between h2 and h1 (the
        // steady frames below never hold one: their steps are below 64).
        static_assert (lanes::GrainSlots::coarseStep >= 64.0f, "coarse grains are never steady");
        const F coarseStep (lanes::GrainSlots::coarseStep);
        const bool anyCoarse = xsimd::any (((stepOfGrain >= coarseStep) | (chunk >= coarseStep)) & f (enabled));

        const I frames (r.frames);

        // Steady: every grain of the batch plays throughout the stretch, its
        // frames within the zone, in a chunk of its own step (none inherited
        // from the slot's last grain). Its frames then need no checks for the
        // window's end, the zone's edges or a change of chunk. In n frames a
        // grain moves on by less than its phase and n steps, so by less than
        // n (s + 1) + q + 1 source frames with s and q the whole parts of its
        // step and phase (steps are positive, see KivGrainBank::start);
        // steps of 64 and more and phases outside [0, 64) are left to the
        // checks, so that the bound cannot overflow.
        const int n = r.to - r.from;
        const F maxSteady (64.0f);
        const FMask small = (chunk < maxSteady) & (p >= zeroF) & (p < maxSteady);
        const I wholeStep = xsimd::batch_cast<int32_t> (xsimd::select (small, chunk, zeroF));
        const I wholePhase = xsimd::batch_cast<int32_t> (xsimd::select (small, p, zeroF));
        const I reach = I (n) * (wholeStep + I (1)) + wholePhase + I (3);
        const I furthest = pick (move > zero, position + reach, position - reach);
        const IMask holds = i (small) & (windowLeft > I (n - 1)) & i (chunk == stepOfGrain) & ! oldChunk
                          & (furthest > I (-1)) & (frames > furthest) & (position > I (-1)) & (frames > position);
        const bool steady = xsimd::all (holds | ! enabled);
        const I enabledBits = bits (enabled);

        // Later in a block only the lanes in laneBits take their new frames.
        const bool merge = r.from > 0 && laneBits != (1u << width) - 1u;
        const FMask written = f (enabled);
        const auto put = [&] (float* column, F value) __attribute__ ((always_inline)) {
            if (merge)
                value = xsimd::select (written, value, F::load_unaligned (column));
            value.store_unaligned (column);
        };

        // The histories rotate through their registers: with the rotation R,
        // the k-th newest source frame of a lane sits in h[(k + R) % 5]. Each
        // frame moves R to (R + 4) % 5 and writes the frame its lanes take
        // into the register of the oldest, so when every lane takes exactly
        // one frame (the common case) nothing else moves; only a lane that
        // takes none keeps its frames by shifting them back. A further round
        // (a step above one skips frames) shifts the histories of the lanes
        // in need. Outside the zone a grain takes nothing and is silent.

        // After a round: a lane whose phase lies beyond the frame it took
        // moves on and needs another.
        const auto moveOn = [&] (IMask& need) __attribute__ ((always_inline)) {
            const IMask gives = need & i (p <= oneF);
            ready = ready | gives;
            left = left & ~bits (gives);
            need = need & ! gives;
            p = xsimd::select (f (need), p - oneF, p);
            position = position + (move & bits (need));
        };
        const auto inZone = [&] (IMask need) __attribute__ ((always_inline)) {
            return need & (position > I (-1)) & (frames > position);
        };

        // How a batch's frames run: with every check, steady, or steady with
        // every window a rectangle of height 1.
        enum Mode
        {
            checked,
            steadyShaped,
            steadyPlain
        };

        int j = r.from;
        const auto frame = [&] (auto rotationBefore, auto steadyBatch) __attribute__ ((always_inline)) {
            constexpr int before = decltype (rotationBefore)::value;
            constexpr int rotation = (before + 4) % 5;
            constexpr bool isSteady = decltype (steadyBatch)::value != checked;
            constexpr bool isPlain = decltype (steadyBatch)::value == steadyPlain;

            const IMask alive = isSteady ? enabled : enabled & (windowLeft > zero);
            if (! isSteady && ! xsimd::any (alive))
                return false;

            // The first round of source frames, by rotation.
            IMask need = isSteady ? alive & ! ready : inZone (alive & ! ready);
            constexpr int oldest = at (4, before);

            // What bounds a grain's work. A lane in need takes source frames
            // until its phase is at most 1, one less each: ceil (phase) of
            // them (at least one), or as many as lie before the zone's edge,
            // where it stops. Its frames interpolate only the five newest it
            // took, so a lane that takes five or more reads just those five,
            // straight into its histories, and moves its position and phase
            // on by the whole count at once. Subtracting a whole number from
            // a phase below 2^24 is exact, as each subtraction of one is, so
            // the lane ends up with the histories, phase and position of
            // taking every frame, and reads at most five source frames per
            // frame whatever its step. (A phase stays below its grain's step
            // plus one, and a grain whose window plays a frame has a step
            // below its grain length, far below 2^24; beyond that the count
            // is capped and only the bound holds.)
            if (xsimd::any (need & i (p > F (4.0f))))
            {
                const F capped = xsimd::min (p, F (1073741824.0f)); // 2^30
                const I whole = xsimd::batch_cast<int32_t> (capped);
                const I wanted = whole + (bits (i (xsimd::batch_cast<float> (whole) < capped)) & I (1));
                const I room = pick (move > zero, frames - position, position + I (1));
                const IMask stops = wanted > room;
                const I count = pick (stops, room, wanted);
                const IMask far = need & (count > I (4));
                if (xsimd::any (far))
                {
                    const I farBits = bits (far);
                    const FMask farF = f (far);
                    const I newest = pick (move > zero, position + count - I (1), position - count + I (1));
                    F newLeft[5], newRight[5];
                    fiveNewest (r.data, newest, move > zero, far, newLeft, newRight);
                    eachOfFive ([&] (auto nth) __attribute__ ((always_inline)) {
                        constexpr int q = at (decltype (nth)::value, before);
                        hl.set (q, xsimd::select (farF, newLeft[decltype (nth)::value], hl.get (q)));
                        hr.set (q, xsimd::select (farF, newRight[decltype (nth)::value], hr.get (q)));
                    });
                    const I moved = pick (stops, count, count - I (1));
                    p = xsimd::select (farF, p - xsimd::batch_cast<float> (moved), p);
                    position = position + (pick (move > zero, moved, zero - moved) & farBits);
                    const IMask gives = far & ! stops;
                    ready = ready | gives;
                    left = left & ~bits (gives);
                    taken = taken + (I (5) & farBits);
                    need = need & ! far;
                }
            }

            taken = taken - bits (need);
            if (xsimd::all (need))
            {
                F newLeft, newRight;
                gatherFrames (r.data, position, newLeft, newRight);
                hl.set (oldest, newLeft);
                hr.set (oldest, newRight);
            }
            else if (! xsimd::any (need))
            {
                // No lane takes a frame one by one (a far lane has taken its
                // five above): every lane keeps its frames, shifted back.
                const F oldLeft[5] = { hl.get (0), hl.get (1), hl.get (2), hl.get (3), hl.get (4) };
                const F oldRight[5] = { hr.get (0), hr.get (1), hr.get (2), hr.get (3), hr.get (4) };
                eachOfFive ([&] (auto register_) __attribute__ ((always_inline)) {
                    constexpr int q = decltype (register_)::value;
                    hl.set (q, oldLeft[(q + 1) % 5]);
                    hr.set (q, oldRight[(q + 1) % 5]);
                });
            }
            else
            {
                F newLeft = zeroF, newRight = zeroF;
                gatherFrames (r.data, position & bits (need), newLeft, newRight);
                const FMask keeps = ! f (need);
                const F oldLeft[5] = { hl.get (0), hl.get (1), hl.get (2), hl.get (3), hl.get (4) };
                const F oldRight[5] = { hr.get (0), hr.get (1), hr.get (2), hr.get (3), hr.get (4) };
                eachOfFive ([&] (auto register_) __attribute__ ((always_inline)) {
                    constexpr int q = decltype (register_)::value;
                    hl.set (q, xsimd::select (keeps, oldLeft[(q + 1) % 5], q == oldest ? newLeft : oldLeft[q]));
                    hr.set (q, xsimd::select (keeps, oldRight[(q + 1) % 5], q == oldest ? newRight : oldRight[q]));
                });
            }
            moveOn (need);
            while (xsimd::any (need))
            {
                if (! isSteady)
                {
                    need = inZone (need);
                    if (! xsimd::any (need))
                        break;
                }
                taken = taken - bits (need);
                F newLeft, newRight;
                gatherFrames (r.data, position & bits (need), newLeft, newRight);
                const FMask pushed = f (need);
                const auto shift = [&] (auto everyLane) __attribute__ ((always_inline)) {
                    eachOfFive ([&] (auto nth) __attribute__ ((always_inline)) {
                        constexpr int k = 4 - decltype (nth)::value; // the oldest first
                        constexpr int q = at (k, rotation);
                        const F intoLeft = k > 0 ? hl.get (at (k > 0 ? k - 1 : 0, rotation)) : newLeft;
                        const F intoRight = k > 0 ? hr.get (at (k > 0 ? k - 1 : 0, rotation)) : newRight;
                        if (decltype (everyLane)::value)
                        {
                            hl.set (q, intoLeft);
                            hr.set (q, intoRight);
                        }
                        else
                        {
                            hl.set (q, xsimd::select (pushed, intoLeft, hl.get (q)));
                            hr.set (q, xsimd::select (pushed, intoRight, hr.get (q)));
                        }
                    });
                };
                if (xsimd::all (need))
                    shift (std::true_type {});
                else
                    shift (std::false_type {});
                moveOn (need);
            }

            // The window at its next point (a steady lane's window moves on
            // by one every frame).
            F envelope = windows.shape;
            if (! isPlain && windows.varies())
                envelope = windows.at (isSteady ? startCount + I (j - r.from) : countEnd - windowLeft);
            if (! isSteady)
                windowLeft = windowLeft + bits (alive);

            // Steady lanes are all ready now, and a fresh chunk keeps their step.
            const IMask plays = isSteady ? enabled : alive & ready;
            const FMask playsF = f (plays);
            const IMask fresh = plays & (left == zero);
            left = pick (fresh, I (lanes::GrainSlots::chunkFrames), left);
            if (! isSteady)
            {
                chunk = xsimd::select (f (fresh), stepOfGrain, chunk);
                oldChunk = oldChunk & ! fresh;
            }

            const FivePoint weights (p);
            constexpr int h0 = at (0, rotation), h1 = at (1, rotation), h2 = at (2, rotation);
            constexpr int h3 = at (3, rotation), h4 = at (4, rotation);
            F a = weights (hl.get (h0), hl.get (h1), hl.get (h2), hl.get (h3), hl.get (h4));
            F b = weights (hr.get (h0), hr.get (h1), hr.get (h2), hr.get (h3), hr.get (h4));
            if (! isSteady && anyCoarse)
            {
                const FMask coarse = chunk >= coarseStep;
                a = xsimd::select (coarse, lineBetween (hl.get (h2), hl.get (h1), p), a);
                b = xsimd::select (coarse, lineBetween (hr.get (h2), hr.get (h1), p), b);
            }
            const F left0 = isPlain || windows.unity ? a * gainLeft : a * envelope * gainLeft;
            const F right0 = isPlain || windows.unity ? b * gainRight : b * envelope * gainRight;
            put (s.first[j] + base, xsimd::select (playsF, left0, zeroF));
            put (s.second[j] + base, xsimd::select (playsF, right0, zeroF));

            p = xsimd::select (playsF, p + chunk, p);
            left = left + bits (plays);
            const IMask over = plays & ! i (p <= oneF);
            ready = ready & ! over;
            p = xsimd::select (f (over), p - oneF, p);
            if (isSteady)
            {
                position = position + (move & bits (over));
            }
            else
            {
                const IMask moves = over & ! oldChunk;
                position = position + (move & bits (moves));
                oldChunk = oldChunk & ! over;
            }
            return true;
        };

        // Five frames a round, through the five rotations.
        using R0 = std::integral_constant<int, 0>;
        using R1 = std::integral_constant<int, 1>;
        using R2 = std::integral_constant<int, 2>;
        using R3 = std::integral_constant<int, 3>;
        using R4 = std::integral_constant<int, 4>;
        int rotation = 0;
        const auto run = [&] (auto steadyBatch) __attribute__ ((always_inline)) {
            for (;;)
            {
                if (j == r.to || ! frame (R0 {}, steadyBatch))
                    break;
                ++j;
                if (j == r.to || ! frame (R4 {}, steadyBatch))
                {
                    rotation = 4;
                    break;
                }
                ++j;
                if (j == r.to || ! frame (R3 {}, steadyBatch))
                {
                    rotation = 3;
                    break;
                }
                ++j;
                if (j == r.to || ! frame (R2 {}, steadyBatch))
                {
                    rotation = 2;
                    break;
                }
                ++j;
                if (j == r.to || ! frame (R1 {}, steadyBatch))
                {
                    rotation = 1;
                    break;
                }
                ++j;
            }
        };
        if (steady)
        {
            if (windows.unity)
                run (std::integral_constant<int, steadyPlain> {});
            else
                run (std::integral_constant<int, steadyShaped> {});
            windowLeft = windowLeft - (I (n) & enabledBits);
        }
        else
            run (std::integral_constant<int, checked> {});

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
        bits (ready).store_unaligned (s.queued + base);
        taken.store_unaligned (s.framesTaken + base);
        bits (oldChunk).store_unaligned (s.inherited + base);
        const auto storeHistories = [&] (auto rotationNow) __attribute__ ((always_inline)) {
            eachOfFive ([&] (auto nth) __attribute__ ((always_inline)) {
                constexpr int k = decltype (nth)::value;
                hl.get (at (k, decltype (rotationNow)::value)).store_unaligned (s.historyLeft[k] + base);
                hr.get (at (k, decltype (rotationNow)::value)).store_unaligned (s.historyRight[k] + base);
            });
        };
        switch (rotation)
        {
            case 1: storeHistories (R1 {}); break;
            case 2: storeHistories (R2 {}); break;
            case 3: storeHistories (R3 {}); break;
            case 4: storeHistories (R4 {}); break;
            default: storeHistories (R0 {}); break;
        }
        (countEnd - windowLeft).store_unaligned (s.windowCount + base);
        windowLeft.store_unaligned (s.windowLeft + base);
        // A grain reports every source frame it moves on from: the last one
        // is the frame before where it stands, if it moved at all.
        const I before = I::load_unaligned (s.lastReport + base);
        pick (position != startPosition, position - move, before).store_unaligned (s.lastReport + base);
    }

    /** KivResampler::interpolateLinear: h2 at phase 0, h1 at phase 1. */
    __attribute__ ((always_inline)) static F lineBetween (F h2, F h1, F phase) noexcept { return h2 + phase * (h1 - h2); }

    /** The frames at and after at (a frame index, at least 0, both frames
        in the zone) in every lane, each lane's pair one 128-bit load:
        rows of l r l' r' turned into a register per frame and channel. */
    __attribute__ ((always_inline)) static void framePairs (const float* data, I at, F& firstLeft, F& firstRight, F& nextLeft,
                                                            F& nextRight) noexcept
    {
        alignas (32) int32_t index[(size_t) width];
        at.store_aligned (index);
        F rows[4];
        if constexpr (width == 8)
        {
#ifdef __AVX__ // (only the AVX2 build has eight lanes)
            // Lane k in the low 128 bits of row k, lane k + 4 in the high ones.
            for (int k = 0; k < 4; ++k)
                rows[k] = F (_mm256_loadu2_m128 (data + 2 * (std::size_t) index[k + 4], data + 2 * (std::size_t) index[k]));
#endif
        }
        else
        {
            static_assert (width == 4, "4 or 8 lanes");
            for (int k = 0; k < 4; ++k)
                rows[k] = F::load_unaligned (data + 2 * (std::size_t) index[k]);
        }
        const auto asPairs = [] (F x) { return xsimd::bitwise_cast<D> (x); };
        const auto asFloats = [] (D x) { return xsimd::bitwise_cast<F> (x); };
        const F t0 = xsimd::zip_lo (rows[0], rows[1]), t1 = xsimd::zip_hi (rows[0], rows[1]);
        const F t2 = xsimd::zip_lo (rows[2], rows[3]), t3 = xsimd::zip_hi (rows[2], rows[3]);
        firstLeft = asFloats (xsimd::zip_lo (asPairs (t0), asPairs (t2)));
        firstRight = asFloats (xsimd::zip_hi (asPairs (t0), asPairs (t2)));
        nextLeft = asFloats (xsimd::zip_lo (asPairs (t1), asPairs (t3)));
        nextRight = asFloats (xsimd::zip_hi (asPairs (t1), asPairs (t3)));
    }

    /** renderBatch for a batch whose grains all step farStep or more, bit
        for bit, when each takes its frames on the far path throughout (none
        has a frame queued, every phase is above 4, and every frame the grain
        can reach in the block lies inside the zone; from farStep on each
        frame leaves the phase above 4 for the next): each frame reads just
        the frames it interpolates, the two its line runs between at
        coarseStep and above, else its five, and the five of the history are
        read once, from the last frame, at the end. False, with nothing
        changed, where that does not hold. */
    static bool renderFarBatch (const lanes::GrainRenderRequest& r, int base, uint32_t laneBits) noexcept
    {
        static_assert (lanes::GrainSlots::farStep >= 6.0f, "a frame at farStep leaves its phase above 4");
        auto& s = *r.slots;
        const int n = r.to - r.from;
        int allAlive = n; // frames before the first window of the batch runs out
        bool allForward = true, allCoarse = true;
        for (uint32_t rest = laneBits; rest != 0u; rest &= rest - 1u)
        {
            const int k = base + __builtin_ctz (rest);
            const float step = s.step[k], phase = s.phase[k];
            if (! (step >= lanes::GrainSlots::farStep) || s.queued[k] != 0 || ! (phase > 4.0f) || ! (phase < 1.0e9f)
                || s.position[k] < 0 || s.position[k] >= r.frames)
                return false;
            // n frames move a grain on by less than its phase plus n times
            // its step and two; its frames and, at the end, its five lie
            // within 4 frames of where it stands.
            const double reach = (double) phase + (double) n * ((double) step + 2.0) + 8.0;
            const double furthest = (double) s.position[k] + (double) s.direction[k] * reach;
            if (furthest < 0.0 || furthest >= (double) r.frames)
                return false;
            if (s.windowLeft[k] < allAlive)
                allAlive = s.windowLeft[k];
            allForward = allForward && s.direction[k] > 0;
            allCoarse = allCoarse && step >= lanes::GrainSlots::coarseStep;
        }

        const I zero (0);
        const F oneF (1.0f), zeroF (0.0f);
        const IMask enabled = lanesOf (laneBits);
        const I enabledBits = bits (enabled);
        const FMask enabledF = f (enabled);

        // The lanes outside the batch move on with the others; only the
        // batch's lanes are stored at the end.
        const F startPhase = F::load_unaligned (s.phase + base);
        F p = startPhase;
        const F stepOfGrain = F::load_unaligned (s.step + base);
        const FMask coarse = stepOfGrain >= F (lanes::GrainSlots::coarseStep);
        const bool anyCoarse = xsimd::any (coarse & enabledF);
        const I startPosition = I::load_unaligned (s.position + base);
        I position = startPosition;
        const I move = I::load_unaligned (s.direction + base);
        const IMask forward = move > zero;
        const FMask forwardF = f (forward);
        // The pair a lane reads, h2 and h1, lower frame first.
        const I pairOffset = pick (forward, I (-2), I (1));
        const I startCount = I::load_unaligned (s.windowCount + base);
        const I startLeft = I::load_unaligned (s.windowLeft + base);
        I windowLeft = startLeft;
        const I countEnd = startCount + windowLeft;
        const Windows windows (s, base, enabled);
        const F gainLeft = F::load_unaligned (s.gainLeft + base);
        const F gainRight = F::load_unaligned (s.gainRight + base);

        // The lanes outside the batch keep their columns later in a block
        // and are 0 from its start.
        const bool merge = r.from > 0 && laneBits != (1u << width) - 1u;
        const auto put = [&] (float* column, F value) __attribute__ ((always_inline)) {
            value = xsimd::select (enabledF, value, merge ? F::load_unaligned (column) : zeroF);
            value.store_unaligned (column);
        };

        // One frame of every lane alive (every lane of the batch where
        // everyAlive): the far path of renderBatch, its ceil (phase) frames
        // the newest of which is h0, then the line or the five-point curve
        // at the phase, a fresh chunk at the grain's own step and the phase
        // past 1.
        int j = r.from;
        const auto frame = [&] (auto everyAlive, auto everyForward, auto everyCoarse) __attribute__ ((always_inline)) {
            constexpr bool isAll = decltype (everyAlive)::value;
            constexpr bool isForward = decltype (everyForward)::value;
            constexpr bool isCoarse = decltype (everyCoarse)::value;
            const IMask alive = isAll ? enabled : enabled & (windowLeft > zero);
            if (! isAll && ! xsimd::any (alive))
                return false;

            const I whole = xsimd::batch_cast<int32_t> (p);
            const I wanted = whole - bits (i (xsimd::batch_cast<float> (whole) < p));
            const I moved = wanted - I (1);
            const I signedMoved = isForward ? moved : pick (forward, moved, zero - moved);
            const I newest = position + signedMoved;
            const F q = p - xsimd::batch_cast<float> (moved);
            F a, b;
            if constexpr (isCoarse)
            {
                F lowLeft, lowRight, highLeft, highRight;
                framePairs (r.data, (newest + (isForward ? I (-2) : pairOffset)) & bits (alive), lowLeft, lowRight, highLeft,
                            highRight);
                const F h2Left = isForward ? lowLeft : xsimd::select (forwardF, lowLeft, highLeft);
                const F h1Left = isForward ? highLeft : xsimd::select (forwardF, highLeft, lowLeft);
                const F h2Right = isForward ? lowRight : xsimd::select (forwardF, lowRight, highRight);
                const F h1Right = isForward ? highRight : xsimd::select (forwardF, highRight, lowRight);
                a = lineBetween (h2Left, h1Left, q);
                b = lineBetween (h2Right, h1Right, q);
            }
            else
            {
                F hl[5], hr[5];
                fiveNewest (r.data, newest, forward, alive, hl, hr);
                const FivePoint weights (q);
                a = weights (hl[0], hl[1], hl[2], hl[3], hl[4]);
                b = weights (hr[0], hr[1], hr[2], hr[3], hr[4]);
                if (anyCoarse)
                {
                    a = xsimd::select (coarse, lineBetween (hl[2], hl[1], q), a);
                    b = xsimd::select (coarse, lineBetween (hr[2], hr[1], q), b);
                }
            }

            F envelope = windows.shape;
            if (windows.varies())
                envelope = windows.at (isAll ? startCount + I (j - r.from) : countEnd - windowLeft);
            const F left0 = windows.unity ? a * gainLeft : a * envelope * gainLeft;
            const F right0 = windows.unity ? b * gainRight : b * envelope * gainRight;
            if (isAll)
            {
                put (s.first[j] + base, left0);
                put (s.second[j] + base, right0);
                p = q + stepOfGrain - oneF;
                position = newest + move;
            }
            else
            {
                const FMask aliveF = f (alive);
                put (s.first[j] + base, xsimd::select (aliveF, left0, zeroF));
                put (s.second[j] + base, xsimd::select (aliveF, right0, zeroF));
                p = xsimd::select (aliveF, q + stepOfGrain - oneF, p);
                position = pick (alive, newest + move, position);
                windowLeft = windowLeft + bits (alive);
            }
            return true;
        };
        const auto run = [&] (auto everyForward, auto everyCoarse) __attribute__ ((always_inline)) {
            for (const int end = r.from + allAlive; j < end; ++j)
                frame (std::true_type {}, everyForward, everyCoarse);
            windowLeft = windowLeft - (I (allAlive) & enabledBits);
            for (; j < r.to; ++j)
                if (! frame (std::false_type {}, everyForward, everyCoarse))
                    break;
        };
        const auto runForward = [&] (auto everyCoarse) __attribute__ ((always_inline)) {
            if (allForward)
                run (std::true_type {}, everyCoarse);
            else
                run (std::false_type {}, everyCoarse);
        };
        if (allCoarse)
            runForward (std::true_type {});
        else
            runForward (std::false_type {});
        for (; j < r.to; ++j)
        {
            put (s.first[j] + base, zeroF);
            put (s.second[j] + base, zeroF);
        }

        // The lanes that played took five frames a frame (as counted on the
        // far path); their histories hold the five newest, the last one
        // taken just before where they stand.
        const I framesPlayed = startLeft - windowLeft;
        const IMask played = enabled & (framesPlayed > zero);
        const FMask playedF = f (played);
        const I playedBits = bits (played);
        const I newestTaken = position - move;
        if (xsimd::any (played))
        {
            F newLeft[5], newRight[5];
            fiveNewest (r.data, newestTaken, forward, played, newLeft, newRight);
            for (int k = 0; k < 5; ++k)
            {
                xsimd::select (playedF, newLeft[k], F::load_unaligned (s.historyLeft[k] + base)).store_unaligned (s.historyLeft[k] + base);
                xsimd::select (playedF, newRight[k], F::load_unaligned (s.historyRight[k] + base)).store_unaligned (s.historyRight[k] + base);
            }
        }
        xsimd::select (enabledF, p, startPhase).store_unaligned (s.phase + base);
        xsimd::select (playedF, stepOfGrain, F::load_unaligned (s.chunkStep + base)).store_unaligned (s.chunkStep + base);
        pick (enabled, position, startPosition).store_unaligned (s.position + base);
        pick (played, I (lanes::GrainSlots::chunkFrames - 1), I::load_unaligned (s.chunkLeft + base)).store_unaligned (s.chunkLeft + base);
        (I::load_unaligned (s.inherited + base) & ~playedBits).store_unaligned (s.inherited + base);
        const I fivePlayed = (framesPlayed << 2) + framesPlayed;
        (I::load_unaligned (s.framesTaken + base) + (fivePlayed & playedBits)).store_unaligned (s.framesTaken + base);
        (countEnd - windowLeft).store_unaligned (s.windowCount + base);
        windowLeft.store_unaligned (s.windowLeft + base);
        const I before = I::load_unaligned (s.lastReport + base);
        pick (played, newestTaken, before).store_unaligned (s.lastReport + base);
        return true;
    }

    static bool renderFarSlot (const lanes::GrainRenderRequest& r) noexcept
    {
        const int slot = __builtin_ctz (r.slotMask);
        const int base = slot - slot % width;
        return renderFarBatch (r, base, r.slotMask >> base);
    }

    static void render (const lanes::GrainRenderRequest& r) noexcept
    {
        auto& s = *r.slots;
        for (int base = 0; base < lanes::GrainSlots::count; base += width)
        {
            const uint32_t laneBits = (r.slotMask >> base) & ((1u << width) - 1u);
            if (laneBits != 0u)
            {
                if (! renderFarBatch (r, base, laneBits))
                    renderBatch (r, base, laneBits);
            }
            else if (r.from == 0)
                for (int j = 0; j < r.to; ++j)
                {
                    F (0.0f).store_unaligned (s.first[j] + base);
                    F (0.0f).store_unaligned (s.second[j] + base);
                }
        }
    }

    /** rows[i] holds width slots of frame i: out[k] gets slot k over the
        width frames. */
    __attribute__ ((always_inline)) static void transpose (const F* rows, F* out) noexcept
    {
        const auto asPairs = [] (F x) { return xsimd::bitwise_cast<D> (x); };
        const auto asFloats = [] (D x) { return xsimd::bitwise_cast<F> (x); };
        if constexpr (width == 4)
        {
            const F t0 = xsimd::zip_lo (rows[0], rows[1]), t1 = xsimd::zip_hi (rows[0], rows[1]);
            const F t2 = xsimd::zip_lo (rows[2], rows[3]), t3 = xsimd::zip_hi (rows[2], rows[3]);
            out[0] = asFloats (xsimd::zip_lo (asPairs (t0), asPairs (t2)));
            out[1] = asFloats (xsimd::zip_hi (asPairs (t0), asPairs (t2)));
            out[2] = asFloats (xsimd::zip_lo (asPairs (t1), asPairs (t3)));
            out[3] = asFloats (xsimd::zip_hi (asPairs (t1), asPairs (t3)));
        }
        else
        {
            static_assert (width == 8, "4 or 8 lanes");
            // Within each 128 bits as for four lanes: u[k] holds slot k of
            // frames 0 to 3 in its low half and slot k + 4 in its high half,
            // v[k] the same of frames 4 to 7. Whole halves move last.
            D u[4], v[4];
            const auto quarter = [&] (const F* r, D* into) __attribute__ ((always_inline)) {
                const F t0 = xsimd::zip_lo (r[0], r[1]), t1 = xsimd::zip_hi (r[0], r[1]);
                const F t2 = xsimd::zip_lo (r[2], r[3]), t3 = xsimd::zip_hi (r[2], r[3]);
                into[0] = xsimd::zip_lo (asPairs (t0), asPairs (t2));
                into[1] = xsimd::zip_hi (asPairs (t0), asPairs (t2));
                into[2] = xsimd::zip_lo (asPairs (t1), asPairs (t3));
                into[3] = xsimd::zip_hi (asPairs (t1), asPairs (t3));
            };
            quarter (rows, u);
            quarter (rows + 4, v);
            using Pattern = xsimd::batch<uint64_t, Arch>;
            const xsimd::batch_bool<double, Arch> high { false, false, true, true };
            for (int k = 0; k < 4; ++k)
            {
                const D lows = xsimd::swizzle (v[k], xsimd::batch_constant<Pattern, 0, 1, 0, 1> {});
                const D highs = xsimd::swizzle (u[k], xsimd::batch_constant<Pattern, 2, 3, 2, 3> {});
                out[k] = asFloats (xsimd::select (high, lows, u[k]));
                out[k + 4] = asFloats (xsimd::select (high, v[k], highs));
            }
        }
    }

    static void sum (const lanes::GrainSumRequest& r) noexcept
    {
        const auto& s = *r.slots;
        constexpr int groupsPerBatch = width / 4;
        for (int j0 = r.from & ~(width - 1); j0 < r.to; j0 += width)
        {
            F a (0.0f), b (0.0f);
            for (int base = 0; base < lanes::GrainSlots::count; base += width)
            {
                const uint32_t sounding = (r.groups >> (base / 4)) & ((1u << groupsPerBatch) - 1u);
                if (sounding == 0u)
                    continue;
                F rows[(size_t) width], columnsFirst[(size_t) width], columnsSecond[(size_t) width];
                for (int i = 0; i < width; ++i)
                    rows[i] = F::load_unaligned (s.first[j0 + i] + base);
                transpose (rows, columnsFirst);
                for (int i = 0; i < width; ++i)
                    rows[i] = F::load_unaligned (s.second[j0 + i] + base);
                transpose (rows, columnsSecond);
                for (int g = 0; g < groupsPerBatch; ++g)
                    if (((sounding >> g) & 1u) != 0u)
                        for (int k = 4 * g; k < 4 * g + 4; ++k)
                        {
                            a = a + columnsFirst[k];
                            b = b + columnsSecond[k];
                        }
            }
            a.store_unaligned (r.first + j0);
            b.store_unaligned (r.second + j0);
        }
    }
};
} // namespace
