#pragma once

#include <xsimd/xsimd.hpp>

/** The reconstruction filter of the converter's output side: four identical
    second-order Butterworth low-pass sections in cascade, tuned from the
    smoothed output step (a cutoff that follows the pitch when the converter
    decimates) and the "DAC Q" setting. It also keeps the "Emu II" coder's
    per-channel state.

    Audio thread only.
*/
class ConverterFilter
{
public:
    static constexpr int numSections = 4;

    /** Wide-open default coefficients; the smoother restarts. */
    void setSampleRate (float hostRate);

    /** Clears the section states and the coder, and marks the next update as first use. */
    void reset();

    /** Refills over which a design is held while the smoothed step moves. */
    static constexpr int controlInterval = 16;

    /** Follows the step through the smoother and recomputes the coefficients
        when the smoothed value (or, at first use, dacQ) changed: at once at
        first use, after a jump, or when exact; else every controlInterval
        refills, the coefficients in between following the tangent of the
        design at the last one. */
    void update (float step, float dacQ, bool exact = true);

    /** Runs one stereo frame through the four sections in place. Inline:
        the converter runs it once per frame, its input and output straight
        from and to the interpolation. */
    void process (float& left, float& right)
    {
        // Both channels in the lanes of one register through the four
        // sections (transposed direct form II), lane by lane the arithmetic
        // of one channel: b0 x + z0, b1 x - a1 y + z1, b2 x - a2 y.
        using Lanes = xsimd::batch<float, xsimd::sse2>;
        const Lanes b0v (b0), b1v (b1), b2v (b2), a1v (a1), a2v (a2);
        alignas (16) float frame[4] { left, right, 0.0f, 0.0f };
        Lanes x = Lanes::load_aligned (frame);
        for (int s = 0; s < numSections; ++s)
        {
            const Lanes z0 = Lanes::load_aligned (state[s][0]);
            const Lanes z1 = Lanes::load_aligned (state[s][1]);
            const Lanes y = b0v * x + z0;
            ((b1v * x - a1v * y) + z1).store_aligned (state[s][0]);
            (b2v * x - a2v * y).store_aligned (state[s][1]);
            x = y;
        }
        x.store_aligned (frame);
        left = frame[0];
        right = frame[1];
    }

    int emuPrevious[2] {};

private:
    // Per section the two delays, each as left, right and two unused lanes,
    // so both channels run through a section side by side.
    alignas (16) float state[numSections][2][4] {};
    float k = 637.36f;
    float q = 0.7071f;
    float b0 = 0.99778f, b1 = 1.99557f, b2 = 0.99778f, a1 = 1.99556f, a2 = 0.99557f;
    float smoothed = 0.0f;
    float smootherX = 200.0f;
    float smootherShare = 1.0f / 201.0f;
    float hostRate = 44100.0f;
    float lastStep = -1.0f;
    float lastDacQ = -1.0f;
    bool firstUse = true;

    // Control rate: the last design and its slopes per unit of the smoothed step.
    static constexpr float nearby = 0.01f; // relative distance of step within which the tangent is followed
    int sinceDesign = 0;
    bool slopeValid = false;
    float lastB0 = 0.0f, lastA1 = 0.0f, lastA2 = 0.0f;
    float slopeB0 = 0.0f, slopeA1 = 0.0f, slopeA2 = 0.0f;
};
