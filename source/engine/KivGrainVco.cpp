#include "engine/KivGrainVco.h"

#include <cmath>
#include <cstring>

#include "params/EngineIndex.h"
#include "params/FastMath.h"
#include "engine/PlaybackIndex.h"
#include "engine/VoiceModulation.h"
#include "samples/MappedSample.h"

KivGrainVco::KivGrainVco (const VoiceModulation* p, int layer, uint32_t seed)
    : scanHead (p, EngineIndex::layerStride * layer, layer), distributor (seed), params (p), layerIndex (layer)
{
}

void KivGrainVco::startNote (MappedSample* newZone)
{
    scanHead.start (newZone, 0.0f);
    zone = newZone;
    distributor.reset (newZone);
    spawnRate = SpawnRate();
}

uint32_t KivGrainVco::bitsOf (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

float KivGrainVco::value (int indexOfLayerA) const
{
    return params->modulated (indexOfLayerA + layerIndex);
}

KivGrainVco::Spread KivGrainVco::spread() const
{
    namespace ix = PlaybackIndex;
    Spread v;
    v.randomOctave = value (ix::grainRandomOctaveA) + zone->grainrandomoctave;
    v.direction = value (ix::grainDirectionA) + zone->graindirection;
    v.windowType = value (ix::grainWindowTypeA) + zone->grainwindowtype;
    v.stereo = value (ix::grainStereoSpreadA) + zone->grainstereospread;
    v.pitch = value (ix::grainPitchSpreadA) + zone->grainpitchspread;
    v.position = value (ix::grainPositionSpreadA) + zone->grainpositionspread;
    return v;
}

void KivGrainVco::process (float& left, float& right, int h, float x)
{
    if (zone == nullptr || zone->sampleData == nullptr || zone->frameCount <= 0)
        return;

    namespace ix = PlaybackIndex;
    const float density = value (ix::grainDensityA) + zone->graindensity;
    const float size = zone->stretchgrainsize - 1.0f + value (ix::modulationStretchSizeA)
                     + 2.0f * params->modulated (EngineIndex::layerParameter (layerIndex, ix::layerStretchSize));

    // The grain length and the spawn rate are worked out again only when
    // their settings move (by their bits: -0 and 0 give different rates).
    const SpawnRate::Settings settings { bitsOf (density), bitsOf (size), bitsOf (x) };
    if (! (settings == spawnRate.settings))
        setSpawnRate (settings, density, size, x);

    // Between spawns the counter stays below the period, the grain length
    // over n x, which (counter + 1) n x <= G shows without the division
    // (every product here is exact in double): then nothing is due.
    const int counter = distributor.spawnCounter;
    const double perGrain = spawnRate.perGrain;
    const bool quiet = counter > 0 && counter < (1 << 20) && perGrain > 0.0
                    && (double) (counter + 1) * perGrain <= (double) spawnRate.grainLength;
    if (! quiet || distributor.spawnDue || distributor.firstBatch)
        spawnWhereDue (h, x);

    float first = 0.0f, second = 0.0f;
    distributor.grains.tick (first, second);
    ++distributor.spawnCounter;

    left += second;
    right += first;
}

float KivGrainVco::getSpawnsPerFrameAt (float factor) const
{
    // At the note's own step the rate stands until its settings move: the
    // bound asks for it at every refill.
    return factor == 1.0f ? spawnRate.spawnsPerFrame : spawnsPerFrameAt (factor);
}

float KivGrainVco::spawnsPerFrameAt (float factor) const
{
    // The period as spawnWhereDue takes it.
    const double perGrain = spawnRate.perGrain * (double) factor;
    if (! (perGrain > 0.0))
        return 0.0f;
    const double period = std::max ((double) spawnRate.grainLength / perGrain, (double) spawnRate.shortestPeriod);
    return period < 2.0 ? 1.0f : (float) (1.0 / std::floor (period));
}

void KivGrainVco::setSpawnRate (const SpawnRate::Settings& settings, float density, float size, float x)
{
    const int bySize = truncateToInt (44000.0f * size);
    spawnRate.grainLength = bySize > 100 ? bySize : 100;
    const int n = truncateToInt (23.0f * density + 1.0f);
    const int grains = n < 1 ? 1 : (n > 23 ? 23 : n);
    spawnRate.perGrain = (double) grains * (double) x;
    // At a step so far above the grain length that a window would give
    // fewer points than shortestWindow, or than the density's grains per
    // length (a spawn at every frame keeps that many alive), the windows
    // are made that long and the spawns no closer than keeps the density's
    // grains alive: the voice keeps its level and sounds at every step.
    spawnRate.shortest = std::max (shortestWindow, grains);
    spawnRate.shortestPeriod = std::max (1, spawnRate.shortest / grains);
    spawnRate.settings = settings;
    spawnRate.spawnsPerFrame = spawnsPerFrameAt (1.0f);
}

void KivGrainVco::spawnWhereDue (int h, float x)
{
    const int grainLength = spawnRate.grainLength;
    if (distributor.firstBatch)
    {
        // An initial batch spread over the window, so the texture is dense from
        // the first sample: grain 0 furthest into its window.
        const int density24 = truncateToInt (24.0f * zone->graindensity);
        const int b = density24 < 7 ? density24 : 7;
        if (b > 0)
        {
            const Spread v = spread();
            const double w = (double) truncateToInt ((double) grainLength / ((double) b * (double) x));
            for (int k = 0; k < b && ! distributor.waiting; ++k)
                distributor.spawnGrain (k, x, grainLength, h, v.pitch, v.position, v.stereo, v.windowType, v.direction,
                                        v.randomOctave, truncateToInt (w * (double) (b - k)), spawnRate.shortest);
        }
        distributor.firstBatch = false;
    }

    // A spawn is due where the counter is a multiple of the period, the
    // grain length over n x (at least 1).
    const int counter = distributor.spawnCounter;
    const double perGrain = spawnRate.perGrain;
    if (counter == 0)
    {
        distributor.spawnDue = true;
    }
    else if (! (counter > 0 && counter < (1 << 20) && perGrain > 0.0
                && (double) (counter + 1) * perGrain <= (double) grainLength))
    {
        int period = truncateToInt ((double) grainLength / perGrain);
        if (period < spawnRate.shortestPeriod)
            period = spawnRate.shortestPeriod; // a high pitch with a small grain: a spawn at every sample, or a few apart
        if (counter % period == 0)
            distributor.spawnDue = true;
    }

    // A spawn that waits for room under the layer's bound on reads is tried
    // again once it might fit.
    // The first free slot takes it (a slot that plays refuses it untried).
    if (distributor.spawnDue && ! distributor.grains.stillWaits())
    {
        int k = 0;
        while (k < KivGrainDistributor::numGrains && distributor.grains.isPlaying (k))
            ++k;
        if (k == KivGrainDistributor::numGrains)
        {
            distributor.waiting = false;
            return;
        }
        const Spread v = spread();
        distributor.spawnGrain (k, x, grainLength, h, v.pitch, v.position, v.stereo, v.windowType, v.direction,
                                v.randomOctave, 0, spawnRate.shortest);
    }
}
