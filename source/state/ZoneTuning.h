#pragma once

#include <cstdint>

/** Puts a sample's tuning, however far it reaches, into what a zone holds:
    the root key (0-127), the transpose (whole semitones, -24 to +24, as 0-1)
    and the detune (cents, -100 to +100, as 0-1). A value outside those
    ranges would sound once and change when a preset is read back, since the
    preset reader keeps each within its range. A shift that fits is kept as
    it is; one that does not is folded as a whole:

    With key tracking the pitch depends only on the key at which the sample
    sounds its own pitch: the root key less the shift, which the engine holds
    within keys 0 to 127. The shift goes into semitones and cents first, and
    what semitones cannot carry into the root key. A shift that would put
    that key beyond the keyboard is moved by whole octaves until it is on it:
    the zone then plays the same notes in the nearest octave it can, in tune
    with the others, where clamping would leave it out of tune.

    Without key tracking every key plays the sample shifted by semitones and
    cents, at most 25 semitones either way: a longer shift is likewise moved
    by whole octaves toward none, and the root key only kept where the
    engine can reach it.

    Any thread; no state.
*/
namespace ZoneTuning
{
struct Held
{
    int rootKey = 60;
    int semitones = 0; // -24 to +24
    int cents = 0;     // -100 to +100

    /** The zone's transpose and detune values (0.5 is none). */
    float transposeValue() const;
    float detuneValue() const;
};

/** A sample whose own pitch is at rootKey, to be shifted up by semitones and
    cents. Values the zone can hold as they are are kept as they are. */
Held fold (int rootKey, int64_t semitones, int64_t cents, bool keyTracking);
} // namespace ZoneTuning
