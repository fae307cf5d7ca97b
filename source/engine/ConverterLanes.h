#pragma once

#include <xsimd/xsimd.hpp>

/** The converter's two channels side by side in the lanes of one SSE2
    register (every x86-64 CPU): left in lane 0, right in lane 1, lanes 2 and
    3 carried along unused. Each lane performs the scalar arithmetic of its
    channel in the scalar order, so a frame gives the bits of the two
    channels worked one after the other (KivResampler.h is that scalar form).

    For the converter's stages only, compiled with the baseline flags: never
    included by a `*_avx2.cpp` kernel file (see LaneDispatch.h). Any thread
    (pure, no allocation).
*/
namespace converterlanes
{
using Frame = xsimd::batch<float, xsimd::sse2>;

inline Frame frameOf (float left, float right) noexcept
{
    return Frame { left, right, 0.0f, 0.0f };
}

inline void split (Frame frame, float& left, float& right) noexcept
{
    alignas (16) float lanes[4];
    frame.store_aligned (lanes);
    left = lanes[0];
    right = lanes[1];
}

/** Five frames, newest first, and the 4th-order Lagrange curve through them
    (KivResampler::interpolate per channel: its weights once for both). */
struct FrameHistory
{
    Frame values[5] { Frame (0.0f), Frame (0.0f), Frame (0.0f), Frame (0.0f), Frame (0.0f) };

    void clear() noexcept
    {
        for (auto& v : values)
            v = Frame (0.0f);
    }

    void push (Frame frame) noexcept
    {
        values[4] = values[3];
        values[3] = values[2];
        values[2] = values[1];
        values[1] = values[0];
        values[0] = frame;
    }

    /** The curve's five weights at a phase (before their constant factors),
        in the order the curve sums them: h2, h1, h3, h0, h4. */
    struct Weights
    {
        Frame w2, w1, w3, w0, w4;

        static Weights at (float phase) noexcept
        {
            const float t = -phase;
            const float tm2 = t - 2.0f, tm1 = t - 1.0f, tp1 = t + 1.0f, tp2 = t + 2.0f;
            return { Frame (tm2 * tm1 * tp1 * tp2), Frame (tm2 * tm1 * t * tp2), Frame (tm2 * t * tp1 * tp2),
                     Frame (tm2 * tm1 * t * tp1), Frame (tm1 * t * tp1 * tp2) };
        }
    };

    Frame interpolate (const Weights& w) const noexcept
    {
        return values[2] * w.w2 * Frame (0.25f)
             + values[1] * w.w1 * Frame (-1.0f / 6.0f)
             + values[3] * w.w3 * Frame (-1.0f / 6.0f)
             + values[0] * w.w0 * Frame (1.0f / 24.0f)
             + values[4] * w.w4 * Frame (1.0f / 24.0f);
    }

    Frame interpolate (float phase) const noexcept { return interpolate (Weights::at (phase)); }

    /** The middle value held (amount 0) to the Lagrange curve (amount 1):
        h2 (1 - amount) + curve × amount. */
    Frame blend (const Weights& w, float amount) const noexcept
    {
        return values[2] * Frame (1.0f - amount) + interpolate (w) * Frame (amount);
    }

    Frame blend (float phase, float amount) const noexcept { return blend (Weights::at (phase), amount); }
};

/** The coefficients of one second-order section, transposed direct form II,
    on both channels: y = b0 x + z0; z0 = b1 x - a1 y + z1; z1 = b2 x - a2 y. */
struct Coefficients
{
    Frame b0 = Frame (1.0f), b1 = Frame (0.0f), b2 = Frame (0.0f), a1 = Frame (0.0f), a2 = Frame (0.0f);

    void setCoefficients (float nb0, float nb1, float nb2, float na1, float na2) noexcept
    {
        b0 = Frame (nb0);
        b1 = Frame (nb1);
        b2 = Frame (nb2);
        a1 = Frame (na1);
        a2 = Frame (na2);
    }
};

/** Coefficients and delays of one second-order section, transposed direct
    form II, on both channels. */
struct Section : Coefficients
{
    Frame z0 = Frame (0.0f), z1 = Frame (0.0f);

    void clear() noexcept { z0 = z1 = Frame (0.0f); }

    Frame tick (Frame x) noexcept
    {
        const Frame y = b0 * x + z0;
        z0 = b1 * x - a1 * y + z1;
        z1 = b2 * x - a2 * y;
        return y;
    }
};
} // namespace converterlanes
