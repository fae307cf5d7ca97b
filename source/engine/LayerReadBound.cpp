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
    octaveInverse = 1.0f / (float) (1 << octave);
    grains = grainMode;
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
    const auto framesAt = [atOctaveZero, inputStep] (int o) {
        return atOctaveZero * (1.0f / (float) (1 << o)) * std::max (inputStep, 1.0f);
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
    int wanted = octave;
    while (wanted < highestOctave && (framesAt (wanted) > mostFramesPerOutputFrame || readsAt (wanted) > mostReads))
        ++wanted;
    while (wanted > noteOctave && framesAt (wanted) * 4.0f <= mostFramesPerOutputFrame
           && readsAt (wanted) * 4.0f <= mostReadsPerOutputFrame)
        --wanted;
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
