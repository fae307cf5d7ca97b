#pragma once

#include <algorithm>
#include <cmath>

#include "engine/ConverterLanes.h"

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
    void update (float step, float dacQ, bool exact = true)
    {
        // A one-pole smoother: each refill moves the smoothed step by
        // 1 / (smootherX + 1) of its distance to the step. The exact formulas
        // divide as the design states it; otherwise the share is multiplied
        // in, worked out with the rate (within a float step of the division,
        // and settling on the step itself).
        if (firstUse)
            smoothed = step;
        else if (std::abs (step - smoothed) > 1e-7f)
            smoothed = exact ? (smoothed * smootherX + step) / (smootherX + 1.0f)
                             : smoothed + (step - smoothed) * smootherShare;

        const float c = smoothed;
        if (c == lastStep && ! (firstUse && dacQ != lastDacQ))
        {
            if (sinceDesign > 0)
            {
                // Back at the last design after following its tangent.
                b0 = b2 = lastB0;
                b1 = 2.0f * b0;
                a1 = lastA1;
                a2 = lastA2;
                lanes.setCoefficients (b0, b1, b2, a1, a2);
            }
            firstUse = false;
            return;
        }

        // Between two designs the coefficients follow the smoothed step along
        // the tangent of the design curve at the last design: the smoother
        // moves the step slowly and smoothly, so the tangent stays within a
        // hair of the curve. A step that leaves the neighbourhood of the last
        // design gets its own design at once.
        const float moved = c - lastStep;
        if (! exact && ! firstUse && slopeValid && std::abs (moved) < nearby * lastStep && ++sinceDesign < controlInterval)
        {
            // Near the Nyquist frequency the poles lie a hair inside the unit
            // circle and the design bends sharply: a tangent followed there
            // can carry them onto or past the circle, and the cascade then
            // rings up at the Nyquist frequency without end. A tangent that
            // takes more than half of the design's distance to instability
            // gives way to a design of its own.
            const float tangentA1 = lastA1 + slopeA1 * moved;
            const float tangentA2 = lastA2 + slopeA2 * moved;
            if (stabilityMargin (tangentA1, tangentA2) > 0.5f * lastMargin)
            {
                b0 = b2 = lastB0 + slopeB0 * moved;
                b1 = 2.0f * b0;
                a1 = tangentA1;
                a2 = tangentA2;
                lanes.setCoefficients (b0, b1, b2, a1, a2);
                return;
            }
        }
        redesign (c, dacQ);
    }

    /** Runs one frame (both channels, ConverterLanes.h) through the four
        sections, with the coefficients of the last update. Inline: the
        converter runs it once per frame, straight from and to its
        interpolation. */
    converterlanes::Frame process (converterlanes::Frame x)
    {
        using Frame = converterlanes::Frame;
        for (int s = 0; s < numSections; ++s)
        {
            const Frame y = lanes.b0 * x + z0[s];
            z0[s] = lanes.b1 * x - lanes.a1 * y + z1[s];
            z1[s] = lanes.b2 * x - lanes.a2 * y;
            x = y;
        }
        return x;
    }

private:
    /** The design itself at the smoothed step c, and its slopes. */
    void redesign (float c, float dacQ);

    /** How far a section with these feedback coefficients lies from
        instability: the least distance of (a1, a2) to the edges of the
        stability triangle (a2 < 1, |a1| < 1 + a2); at or below 0 it rings up. */
    static float stabilityMargin (float na1, float na2) { return std::min (1.0f - na2, 1.0f + na2 - std::abs (na1)); }

    // What every frame and refill touches first, side by side (dozens of
    // converters run one after another each sample): per section its two
    // delays, both channels side by side; the coefficients as the lanes use
    // them; the smoother and the control rate's state.
    converterlanes::Frame z0[numSections] { converterlanes::Frame (0.0f), converterlanes::Frame (0.0f), converterlanes::Frame (0.0f), converterlanes::Frame (0.0f) };
    converterlanes::Frame z1[numSections] { converterlanes::Frame (0.0f), converterlanes::Frame (0.0f), converterlanes::Frame (0.0f), converterlanes::Frame (0.0f) };
    converterlanes::Coefficients lanes;
    float smoothed = 0.0f;
    float smootherShare = 1.0f / 201.0f;
    float lastStep = -1.0f;
    float lastDacQ = -1.0f;
    bool firstUse = true;
    bool slopeValid = false;
    int sinceDesign = 0;
    float smootherX = 200.0f;
    float b0 = 0.99778f, b1 = 1.99557f, b2 = 0.99778f, a1 = 1.99556f, a2 = 0.99557f;

    // Control rate: the last design and its slopes per unit of the smoothed step.
    static constexpr float nearby = 0.01f; // relative distance of step within which the tangent is followed
    float lastB0 = 0.0f, lastA1 = 0.0f, lastA2 = 0.0f;
    float lastMargin = 0.0f; // stabilityMargin of the last design
    float slopeB0 = 0.0f, slopeA1 = 0.0f, slopeA2 = 0.0f;

    // Seldom touched.
    float k = 637.36f;
    float q = 0.7071f;
    float hostRate = 44100.0f;

public:
    int emuPrevious[2] {};
};
