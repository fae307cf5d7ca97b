#pragma once

#include <cstdint>

#include "engine/KivGrainBank.h"

/** Starts the 24 grains of a layer's granular oscillator: each spawn picks a
    random start around the scan position, a random pitch, octave, direction
    and stereo side; consecutive grains spread to opposite sides.

    Audio thread only.
*/
class KivGrainDistributor
{
public:
    static constexpr int numGrains = KivGrainBank::numGrains;

    explicit KivGrainDistributor (uint32_t seed);
    virtual ~KivGrainDistributor() = default;

    /** Starts grain k when it is free and the bank admits it under the
        layer's bound on reads (else waiting is set: the spawn is tried again
        later with the same draws); true when it was started. x is the read
        step, G the grain length in source frames, h the scan position, X the
        point of the window the grain starts at; a window shorter than
        shortest points (at a step far above the grain length: fewer points
        than give a frame, or fewer than the density's grains per length)
        is made that long, so that every grain sounds. */
    bool spawnGrain (int k, float x, int G, int h, float pitchSpread, float positionSpread, float stereoSpread,
                     float windowType, float direction, float randomOctave, int startCount, int shortest = 0);

    /** Clears every grain and the spawn state for a note start. */
    void reset (MappedSample* zone);

    MappedSample* zone = nullptr;
    KivGrainBank grains;
    int spawnCounter = 0;
    bool spawnDue = true;
    bool firstBatch = true;
    bool waiting = false; // the last spawn tried waits for room under the bound
    uint32_t randomState = 16807u;
    float spreadSign = 1.0f;
};
