#include "engine/KivGrainVco.h"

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
}

float KivGrainVco::value (int indexOfLayerA) const
{
    return params->modulated (indexOfLayerA + layerIndex);
}

void KivGrainVco::process (float& left, float& right, int h, float x)
{
    if (zone == nullptr || zone->sampleData == nullptr || zone->frameCount <= 0)
        return;

    namespace ix = PlaybackIndex;
    const float randomOctave = value (ix::grainRandomOctaveA) + zone->grainrandomoctave;
    const float direction = value (ix::grainDirectionA) + zone->graindirection;
    const float windowType = value (ix::grainWindowTypeA) + zone->grainwindowtype;
    const float stereoSpread = value (ix::grainStereoSpreadA) + zone->grainstereospread;
    const float density = value (ix::grainDensityA) + zone->graindensity;
    const float pitchSpread = value (ix::grainPitchSpreadA) + zone->grainpitchspread;
    const float positionSpread = value (ix::grainPositionSpreadA) + zone->grainpositionspread;

    const float size = zone->stretchgrainsize - 1.0f + value (ix::modulationStretchSizeA)
                     + 2.0f * params->modulated (EngineIndex::layerParameter (layerIndex, ix::layerStretchSize));

    const int bySize = truncateToInt (44000.0f * size);
    const int grainLength = bySize > 100 ? bySize : 100;

    if (distributor.firstBatch)
    {
        // An initial batch spread over the window, so the texture is dense from
        // the first sample: grain 0 furthest into its window.
        const int density24 = truncateToInt (24.0f * zone->graindensity);
        const int b = density24 < 7 ? density24 : 7;
        if (b > 0)
        {
            const double w = (double) truncateToInt ((double) grainLength / ((double) b * (double) x));
            for (int k = 0; k < b; ++k)
                distributor.spawnGrain (k, x, grainLength, h, pitchSpread, positionSpread, stereoSpread, windowType,
                                        direction, randomOctave, truncateToInt (w * (double) (b - k)));
        }
        distributor.firstBatch = false;
    }

    int n = truncateToInt (23.0f * density + 1.0f);
    n = n < 1 ? 1 : (n > 23 ? 23 : n);
    int period = truncateToInt ((double) grainLength / ((double) n * (double) x));
    if (period < 1)
        period = 1; // a high pitch with a small grain: a spawn at every sample

    if (distributor.spawnCounter % period == 0)
        distributor.spawnDue = true;

    if (distributor.spawnDue)
        for (int k = 0; k < KivGrainDistributor::numGrains; ++k)
            if (distributor.spawnGrain (k, x, grainLength, h, pitchSpread, positionSpread, stereoSpread, windowType,
                                        direction, randomOctave, 0))
                break;

    float first = 0.0f, second = 0.0f;
    for (auto& grain : distributor.grains)
        if (grain.isPlaying())
            grain.tick (first, second);
    ++distributor.spawnCounter;

    left += second;
    right += first;
}
