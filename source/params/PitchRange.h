#pragma once

#include <cmath>

/** The one range of pitch a voice may ask of a layer's converter, whatever
    raised it: keys, transposes, the wheel and its range, MPE bends (up to
    96 semitones), the matrix, envelopes, LFOs, glide, legato, a ".tun"
    file or a tuning master.

    A layer plays its zone at a ratio of frequencies, the note's over the
    zone's root, held to [lowestRatio, highestRatio]. 127 (83.87 semitones
    over the root) is what the converters carry: the note's octave (at most
    2^5 player frames per converter frame) leaves at most 4 converter frames
    per output frame there, every model band-limits that through its
    reconstruction filter, and the read bound (engine/LayerReadBound.h)
    keeps the work of any zone and host rate in hand. Past it a voice plays
    at highestRatio. Ordinary playing reaches it only with a key six octaves
    or more over the zone's root, where it always stood.

    Tunings are read into the pitches that can sound below that ceiling: a
    key's pitch (semitones on the key scale) lies within [lowestPitch,
    highestPitch], the lowest root's lowest ratio and the highest root's
    highest; what lies outside plays the same as the bound itself.

    Any thread; constants and pure functions.
*/
namespace PitchRange
{
constexpr float highestRatio = 127.0f;
constexpr float lowestRatio = 1.0e-6f;

/** 127 + 12 log2 (127) and 0 + 12 log2 (1e-6). */
constexpr float highestPitch = 210.86422f;
constexpr float lowestPitch = -239.17882f;

/** A ratio held to the range; one that is not a number nearly stands still. */
inline float ratio (float r)
{
    const float above = r > lowestRatio ? r : lowestRatio;
    return above < highestRatio ? above : highestRatio;
}

/** A pitch held to the range; fallback where it is not a number. */
inline float pitch (double p, float fallback)
{
    if (std::isnan (p))
        return fallback;
    return p > (double) highestPitch ? highestPitch : (p < (double) lowestPitch ? lowestPitch : (float) p);
}
} // namespace PitchRange
