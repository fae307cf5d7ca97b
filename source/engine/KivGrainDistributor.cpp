/*
 * Turns a spawn request into the settings of one grain: random draws choose its octave, start,
 * pitch, direction and stereo side, then the bank starts it. All draws come from randomState times
 * powers of one multiplier, and the new state is stored only once the bank admits the grain. reset
 * must have set a zone with frames first, since spawnGrain reads its frame count unchecked.
 */
#include "engine/KivGrainDistributor.h"

#include <algorithm>

#include "params/FastMath.h"
#include "samples/MappedSample.h"

namespace
{
constexpr uint32_t m1 = 16807u;
constexpr uint32_t m2 = m1 * m1;
constexpr uint32_t m3 = m2 * m1;
constexpr uint32_t m4 = m3 * m1;

float uniform (uint32_t value)
{
    return (float) (value & 0x7FFFFFFFu) * 4.656612873e-10f;
}

int clampInt (int x, int low, int high)
{
    return x < low ? low : (x > high ? high : x);
}
} // namespace

KivGrainDistributor::KivGrainDistributor (uint32_t seed)
{
    // Multiplication keeps low bits that are all 0 at 0, so such a seed would repeat one draw for
    // good.
    randomState = (seed & 0x7FFFFFFFu) == 0u ? m1 : seed * m1;
}

void KivGrainDistributor::reset (MappedSample* newZone)
{
    zone = newZone;
    spawnDue = true;
    firstBatch = true;
    waiting = false;
    spawnCounter = 0;
    spreadSign = 1.0f;
    grains.reset (newZone);
}

bool KivGrainDistributor::spawnGrain (int k, float x, int G, int h, float c, float d, float e, float f, float g,
                                      float r, int startCount, int shortest)
{
    waiting = false;
    if (grains.isPlaying (k))
        return false;

    const int frames = zone->frameCount;

    // Random octave: 0.7 r of the grains one octave up, 0.1 r two.
    uint32_t s = randomState;
    if (r > 0.0f)
    {
        s = randomState * m1;
        const float u = uniform (s);
        if (u > 1.0f - 0.8f * r)
            x *= 2.0f;
        if (u > 1.0f - 0.1f * r)
            x *= 2.0f;
    }

    const uint32_t p = s * m1;
    const float offset = d * d * 4.1071326e-5f * (float) (int32_t) p; // up to d² × 88200 frames
    const int start = clampInt (h + truncateToInt (offset), 0, frames - 1);

    const float ud = uniform (s * m2);
    const float us = uniform (s * m3);
    const uint32_t q = s * m4;

    // x × 2^(c² q 2^-31): up to c² octaves either way.
    const float w = c * c * (float) (int32_t) q * 4.656612873e-10f + 1.0f;
    // With no spread w is 1 and fastPow2 gives about 2, so the step stays x; otherwise it comes to
    // x × 2^(w − 1).
    float step = x + (fastPow2 (w) - 2.0f) * x * 0.5f;
    if (! (step > 1.0e-6f))
        step = 1.0e-6f;

    // A grain that would take the layer's reads above their bound waits,
    // and draws the same values when it is tried again.
    waiting = ! grains.admits (step);
    if (waiting)
        return false;
    randomState = q;

    const int g2 = G < frames - 2 ? G : frames - 2;
    const int byStep = step > 0.0f ? truncateToInt ((double) g2 / (double) step) : frames - 2;
    const int wanted = byStep < shortest ? shortest : byStep;
    const int u = frames - 2 < wanted ? frames - 2 : wanted;

    KivGrainBank::Start grain;
    grain.step = step;
    grain.length = u;
    grain.windowType = f;
    grain.startCount = startCount;
    if (ud >= g)
    {
        // Leaves g2 frames ahead: with 10000 frames and g2 at 4000 the start is at most 5999.
        grain.position = clampInt (start, 0, frames - 1 - g2);
        grain.direction = 1;
    }
    else
    {
        // A reversed grain needs its g2 frames behind it instead.
        grain.position = std::max (g2 + 1, std::min (start, frames - 1));
        grain.direction = -1;
    }

    float v = e * us * spreadSign + 0.5f;
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    // The middle, v = 0.5, gives 0.75 on both sides; v = 1 gives 0 and 1.
    grain.gainLeft = 1.0f - v * v;
    grain.gainRight = 1.0f - (1.0f - v) * (1.0f - v);
    grains.start (k, grain);

    spawnCounter = 0;
    spawnDue = false;
    spreadSign = -spreadSign;
    return true;
}
