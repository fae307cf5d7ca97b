#pragma once

#include <array>

#include "params/RelaxedAtomic.h"

/** One voice's trims of cutoff, detune and envelope times, and what the voice
    makes of them.

    The five trims run 0 to 1 with 0.5 neutral; each derived value follows the
    cube of the trim's distance from the centre, so the middle of the knob is
    fine-grained. Whoever writes a trim calls update() (the editor's tuning
    dialog and the state reader, message thread); the voice reads the derived
    values on the audio thread, one word at a time. The sounding flag is written
    by the voice and shown by the dialog.
*/
struct VoiceTuning
{
    RelaxedAtomic<float> cutoff { 0.5f };
    RelaxedAtomic<float> detune { 0.5f };
    RelaxedAtomic<float> attack { 0.5f };
    RelaxedAtomic<float> decay { 0.5f };
    RelaxedAtomic<float> release { 0.5f };

    RelaxedAtomic<float> cutoffOffset { 0.0f };  // added to the voice filter's control value
    RelaxedAtomic<float> detuneOffset { 0.0f };  // semitones added to the voice's pitch
    RelaxedAtomic<float> attackFactor { 1.0f };  // multiply the envelope times
    RelaxedAtomic<float> decayFactor { 1.0f };
    RelaxedAtomic<float> releaseFactor { 1.0f };

    RelaxedAtomic<bool> sounding { false };

    /** Recomputes the offsets and factors from the five trims. Message thread. */
    void update();

    /** Back to neutral trims, offsets 0, factors 1, not sounding. Message thread. */
    void reset();
};

/** The twelve voices' tunings and the lock that keeps them through preset and
    state loads (toggled by the editor). Message thread, except the reads of the
    voices. */
struct VoiceTuningSet
{
    static constexpr int numVoiceTunings = 12;

    RelaxedAtomic<bool> lock { false };
    int count = numVoiceTunings;
    std::array<VoiceTuning, numVoiceTunings> tunings;

    void resetAll();
};
