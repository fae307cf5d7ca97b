/*
 * Turns five voice trims into cutoff and detune offsets and envelope time factors; update has to
 * run after a trim changes for them to follow.
 */
#include "engine/VoiceTuning.h"

namespace
{
/** 0.5 (2x - 1)^3: 0 at the centre, ±0.5 at the ends. */
float cubedOffset (float trim)
{
    const float d = 2.0f * trim - 1.0f;
    return 0.5f * d * d * d;
}
} // namespace

void VoiceTuning::update()
{
    cutoffOffset = cubedOffset (cutoff);
    detuneOffset = cubedOffset (detune);
    // Trim 0.75 gives 1.0625; the ends give 0.5 and 1.5.
    attackFactor = cubedOffset (attack) + 1.0f;
    decayFactor = cubedOffset (decay) + 1.0f;
    releaseFactor = cubedOffset (release) + 1.0f;
}

void VoiceTuning::reset()
{
    cutoff = 0.5f;
    detune = 0.5f;
    attack = 0.5f;
    decay = 0.5f;
    release = 0.5f;
    update();
    sounding = false;
}

void VoiceTuningSet::resetAll()
{
    for (auto& tuning : tunings)
        tuning.reset();
}
