#pragma once

#include <cstdint>

#include "engine/KivGrainDistributor.h"
#include "engine/SamplePlayHead.h"

class MappedSample;
class VoiceModulation;

/** The granular oscillator of one layer ("GRAIN" stretch mode): a scan head
    moves through the zone at the stretch speed, the distributor starts grains
    at its position, and the grains' sum is the layer's output. The grain
    length is given in samples at 44.1 kHz and does not follow the host rate.

    What bounds a voice's work in this mode: per frame, whatever the pitch,
    the scan head moves once, a spawn is tried (the first batch starts at
    most seven grains), and each of the 24 grains takes at most five source
    frames however far its step carries it (the frames before the five it
    interpolates are passed over unread, see GrainLanes.inl). How many
    frames the converter asks for per output frame, and how many grains may
    play, the layer's bound on reads decides (LayerReadBound): a spawn that
    would pass it waits.

    Audio thread only.
*/
class KivGrainVco
{
public:
    KivGrainVco (const VoiceModulation* params, int layerIndex, uint32_t seed);
    virtual ~KivGrainVco() = default;

    /** Starts the scan head on the zone and clears every grain. */
    void startNote (MappedSample* zone);

    /** Spawns and sums the grains at scan position h with read step x: the sum
        of the right-channel material goes to left and that of the left-channel
        material to right. Nothing is added without a zone. */
    void process (float& left, float& right, int h, float x);

    /** The grains spawned per frame at the present spawn rate with the step
        times factor: one every grain length over n x frames, at most one a
        frame. 0 before the note's first frame. */
    float getSpawnsPerFrameAt (float factor) const;

    SamplePlayHead& getScanHead() { return scanHead; }
    const KivGrainDistributor& getDistributor() const { return distributor; }
    KivGrainBank& getGrains() { return distributor.grains; }

private:
    float value (int indexOfLayerA) const;

    /** The settings a spawn reads (read only when grains are spawned). */
    struct Spread
    {
        float randomOctave, direction, windowType, stereo, pitch, position;
    };
    Spread spread() const;

    /** The grain length and the spawn rate (n x for n grains per length)
        with the bits of the density, size and step they come from. */
    struct SpawnRate
    {
        struct Settings
        {
            uint32_t density = 0u, size = 0u, step = 0u;
            bool operator== (const Settings& o) const { return density == o.density && size == o.size && step == o.step; }
        };
        Settings settings;
        int grainLength = 100; // for all three 0
        double perGrain = 0.0;
        int shortest = shortestWindow; // the fewest points of a window
        int shortestPeriod = 1;        // the fewest frames between spawns
        float spawnsPerFrame = 0.0f;   // getSpawnsPerFrameAt (1), asked at every refill
    };
    static constexpr int shortestWindow = 4;
    static uint32_t bitsOf (float x);
    void setSpawnRate (const SpawnRate::Settings& settings, float density, float size, float x);
    float spawnsPerFrameAt (float factor) const;

    /** The first batch and the spawns that are due at scan position h. */
    void spawnWhereDue (int h, float x);

    SamplePlayHead scanHead;
    KivGrainDistributor distributor;
    MappedSample* zone = nullptr;
    const VoiceModulation* params = nullptr;
    int layerIndex = 0;
    SpawnRate spawnRate;
};
