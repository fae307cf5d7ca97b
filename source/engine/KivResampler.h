#pragma once

/** 4th-order Lagrange interpolation through five history values, newest
    first, placed at -2 to 2; phase 0 returns the middle value (h2) and phase
    1 the next newer one (h1), so its output lags the source by two frames.
    Any thread (pure).
*/
class KivResampler
{
public:
    virtual ~KivResampler() = default;

    static float interpolate (const float* history, float phase)
    {
        const float t = -phase;
        const float tm2 = t - 2.0f, tm1 = t - 1.0f, tp1 = t + 1.0f, tp2 = t + 2.0f;
        return history[2] * (tm2 * tm1 * tp1 * tp2) * 0.25f
             + history[1] * (tm2 * tm1 * t * tp2) * (-1.0f / 6.0f)
             + history[3] * (tm2 * t * tp1 * tp2) * (-1.0f / 6.0f)
             + history[0] * (tm2 * tm1 * t * tp1) * (1.0f / 24.0f)
             + history[4] * (tm1 * t * tp1 * tp2) * (1.0f / 24.0f);
    }

    /** In a straight line between h2 (phase 0) and h1 (phase 1): how a grain
        at lanes::GrainSlots::coarseStep or more interpolates. */
    static float interpolateLinear (const float* history, float phase)
    {
        return history[2] + phase * (history[1] - history[2]);
    }

    /** Pushes a value in front of a five-value history. */
    static void push (float* history, float value)
    {
        history[4] = history[3];
        history[3] = history[2];
        history[2] = history[1];
        history[1] = history[0];
        history[0] = value;
    }
};
