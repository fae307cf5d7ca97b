#include "state/ZoneTuning.h"

#include <algorithm>
#include <cstdlib>

namespace
{
constexpr int64_t octave = 1200;
constexpr int64_t topKeyCents = 12700;
constexpr int maxSemitones = 24;

int64_t floorDivide (int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
int64_t ceilDivide (int64_t a, int64_t b) { return -floorDivide (-a, b); }

/** Moves value by whole octaves into [low, high] (which spans at least one octave). */
int64_t intoRange (int64_t value, int64_t low, int64_t high)
{
    if (value < low)
        value += ceilDivide (low - value, octave) * octave;
    if (value > high)
        value -= ceilDivide (value - high, octave) * octave;
    return value;
}
} // namespace

namespace ZoneTuning
{
float Held::transposeValue() const { return (float) (semitones + maxSemitones) / 48.0f; }
float Held::detuneValue() const { return (float) (cents + 100) / 200.0f; }

Held fold (int rootKey, int64_t semitonesShift, int64_t centsShift, bool keyTracking)
{
    Held held;
    int64_t root = std::clamp (rootKey, 0, 127);
    if (std::abs (semitonesShift) <= maxSemitones && std::abs (centsShift) <= 100)
    {
        held.rootKey = (int) root;
        held.semitones = (int) semitonesShift;
        held.cents = (int) centsShift;
        return held;
    }
    int64_t shift = semitonesShift * 100 + centsShift;

    if (keyTracking)
    {
        // The key, in cents, at which the sample sounds its own pitch.
        const int64_t reference = intoRange (root * 100 - shift, 0, topKeyCents);
        shift = root * 100 - reference;
    }
    else
    {
        shift = intoRange (shift, -(maxSemitones * 100 + 100), maxSemitones * 100 + 100);
    }

    // Nearest semitone, the rest in cents (at most 50 either way).
    int64_t semitones = floorDivide (shift + 50, 100);
    int64_t cents = shift - semitones * 100;
    const int64_t held24 = std::clamp<int64_t> (semitones, -maxSemitones, maxSemitones);
    if (keyTracking)
    {
        // The root key carries what semitones cannot; the reference key stays.
        root -= semitones - held24;
    }
    else
    {
        cents += (semitones - held24) * 100;
        // Without tracking only the shift sounds, as long as the engine can
        // reach the key it is measured from.
        root = std::clamp<int64_t> (root, ceilDivide (shift, 100), floorDivide (topKeyCents + shift, 100));
    }

    held.rootKey = (int) root;
    held.semitones = (int) held24;
    held.cents = (int) cents;
    return held;
}
} // namespace ZoneTuning
