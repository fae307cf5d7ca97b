#pragma once

#include <cstdint>

#include "params/RelaxedAtomic.h"

/** The user's MPE settings, stored in the state as "MpeSettings".

    Written on the message thread (state restore, MPE panel) and read on the
    audio thread, one word at a time.
*/
struct MpeSettings
{
    RelaxedAtomic<float> masterRangeScale { 1.0f };
    RelaxedAtomic<int> masterPitchbendRange { 1 }; // semitones
    RelaxedAtomic<float> crossfade1 { 1.0f };      // "MPE 1": pressure (0) to timbre (1)
    RelaxedAtomic<float> crossfade2 { 0.0f };      // "MPE 2"
    RelaxedAtomic<float> rise { 0.1f };            // × 2000 ms
    RelaxedAtomic<float> fall { 0.1f };            // × 2000 ms
    RelaxedAtomic<bool> bipolarTimbre { true };
    RelaxedAtomic<float> pressureScale { 1.0f };   // curve shape, 0.5 = linear
};

/** Follows an expression target: a linear rise (1.0 per rise time) and an
    exponential fall. */
struct MpeExpressionFollower
{
    float sampleRate = 44100.0f;
    float riseMs = 10.0f;
    float fallMs = 100.0f;
    float riseStep = 1.0f / 441.0f;
    float fallCoefficient = 0.99977326f; // e^(-1 / 4410)
    float current = 0.0f;

    /** Rise step and fall coefficient from the stored times and rate. */
    void updateCoefficients();

    void tick (float target) noexcept
    {
        if (target > current)
        {
            current += riseStep;
            if (current > target)
                current = target;
        }
        else if (target < current)
        {
            current = target + (current - target) * fallCoefficient;
        }
    }
};

/** The expression of one MIDI note number: targets set by the MPE front end,
    current values advanced once per sample by each voice that plays the note.

    The targets are what the controller asked for: tuning (semitones), timbre
    (-1 to 1, or 0 to 1 without bipolar timbre), pressure (0 to 2) and the master
    bend (-1 to 1). While a note-on is being set up ("starting"), a target is
    taken over at once so that the note starts at its initial expression.

    Audio thread (prepared on the message thread at construction).
*/
struct MpeNoteState
{
    static constexpr float tuningTimeConstant = 200.0f; // samples at 44.1 kHz

    const MpeSettings* settings = nullptr;

    MpeExpressionFollower timbreFollower;
    MpeExpressionFollower pressureFollower;

    float tuningCoefficient = tuningTimeConstant;
    float tuningReciprocal = 1.0f / (tuningTimeConstant + 1.0f);
    float tuningSampleRate = 44100.0f;
    float tuningCurrent = 0.0f;

    float pressure = 0.0f;   // target
    float timbre = 0.0f;     // target
    float masterBend = 0.0f;
    float tuning = 0.0f;     // target
    bool starting = false;
    uint32_t tickedAt = 0;   // the engine's sample count at the last tickOnce

    /** Followers and tuning smoother for a rate; the tuning starts from 0. */
    void prepare (float sampleRate);

    /** One sample of the followers and of the tuning one-pole. */
    void tick() noexcept
    {
        timbreFollower.tick (timbre);
        pressureFollower.tick (pressure);
        tuningCurrent = (tuningCurrent * tuningCoefficient + tuning) * tuningReciprocal;
    }

    /** One sample's tick, taken once however many voices play the note: a
        note retriggered while its earlier voice still rings (or stolen into a
        fade) has two voices on one record, and the expression must move at
        the same pace as with one. sample is the engine's count of rendered
        samples. */
    void tickOnce (uint32_t sample) noexcept
    {
        if (sample == tickedAt)
            return;
        tickedAt = sample;
        tick();
    }

    /** The two MPE modulation sources: pressure crossfaded towards timbre. */
    float crossfadedSource (float crossfade) const noexcept
    {
        const float p = pressureFollower.current;
        return p + (timbreFollower.current - p) * crossfade;
    }
};
