#include "engine/LayerReadBound.h"

#include <algorithm>

#include "engine/KivGrainBank.h"
#include "engine/LayerSamplePlayer.h"

LayerReadBound::LayerReadBound (LayerSamplePlayer& p) : player (p)
{
}

void LayerReadBound::startNote (int noteStartOctave, bool grainMode)
{
    octave = noteOctave = noteStartOctave;
    octaveInverse = converterInverse = 1.0f / (float) (1 << octave);
    inputOctaves = 0;
    inputInverse = 1.0f;
    grains = grainMode;
}

int LayerReadBound::converterOctaveAt (int o, float atOctaveZero) const
{
    if (o <= noteOctave)
        return o;
    // The largest octave whose division leaves the converter at least one
    // frame per output frame: beyond it the converter's own rate would fall
    // below the output's, and with it the band the note keeps.
    int carried = 0;
    while (carried < highestOctave && (float) (2 << carried) <= atOctaveZero)
        ++carried;
    return std::min (o, std::max (noteOctave, carried));
}

void LayerReadBound::split (float atOctaveZero)
{
    const int converterOctave = converterOctaveAt (octave, atOctaveZero);
    converterInverse = 1.0f / (float) (1 << converterOctave);
    inputOctaves = octave - converterOctave;
    inputInverse = 1.0f / (float) (1 << inputOctaves);
}

float LayerReadBound::readsNow (float playerFrames, float spawns) const
{
    const auto& bank = player.getGrainBank();
    return reads (playerFrames, bank.getWork(), bank.getWaitingWork(), spawns);
}

float LayerReadBound::spawnWork (float factor) const
{
    return grains ? player.getGrainOscillator().getSpawnsPerFrameAt (factor) * readsPerSpawn : 0.0f;
}

void LayerReadBound::settle (float atOctaveZero, float inputStep, float spawns)
{
    // Each octave halves the converter frames and the player frames per
    // output frame, and the grains alive are retuned with it: above the
    // present octave their work is worked out at the steps they would have;
    // below it, the present work stands for it (a lower step never takes
    // more source frames), so the count is never underestimated. Once the
    // count has passed the bound, the octave rises until it is at most half
    // the bound: the grains that the density still brings (a note's grains
    // start a few at a time) and a pitch that wobbles find room there. Back
    // towards the note's octave only once it has fallen to a quarter of the
    // bound, so that a pitch hovering at the bound does not switch octaves
    // at every refill.
    const auto& bank = player.getGrainBank();
    const auto playerFramesAt = [atOctaveZero, inputStep] (int o) {
        return atOctaveZero * (1.0f / (float) (1 << o)) * inputStep;
    };
    // The converter's frames and the player's, whichever are more.
    const auto framesAt = [&] (int o) {
        const float converterFrames = atOctaveZero * (1.0f / (float) (1 << converterOctaveAt (o, atOctaveZero)));
        return std::max (converterFrames, playerFramesAt (o));
    };
    const auto readsAt = [&] (int o) {
        if (! grains)
            return 0.0f;
        const float playerFrames = atOctaveZero * (1.0f / (float) (1 << o)) * inputStep;
        if (o <= octave)
            return readsNow (playerFrames, spawns);
        const float factor = (float) (1 << (o - octave));
        return reads (playerFrames, bank.getWorkAt (factor), bank.getWaitingWorkAt (factor), spawnWork (factor));
    };

    const float mostReads = readsAt (octave) > mostReadsPerOutputFrame ? 0.5f * mostReadsPerOutputFrame
                                                                      : mostReadsPerOutputFrame;
    // The reads never take the player below leastPlayerFrames per output
    // frame: fewer would narrow the band the note plays in (the grains'
    // frames are the sound), and there, a grain at most at every player
    // frame, the count stays near the bound; the spawns that would pass it
    // wait.
    const int wanted = settledOctave (
        octave, noteOctave,
        [&] (int o) {
            return framesAt (o) > mostFramesPerOutputFrame
                || (readsAt (o) > mostReads && playerFramesAt (o + 1) >= leastPlayerFrames);
        },
        [&] (int o) { return framesAt (o) * 4.0f <= mostFramesPerOutputFrame && readsAt (o) * 4.0f <= mostReadsPerOutputFrame; });
    if (wanted == octave)
        return;

    octave = wanted;
    octaveInverse = 1.0f / (float) (1 << octave);
    player.setOctave (octave);
}

void LayerReadBound::allowGrains (float playerFrames, float spawns)
{
    player.getGrainBank().setPlayerFramesPerOutputFrame (playerFrames, spawns);
}
