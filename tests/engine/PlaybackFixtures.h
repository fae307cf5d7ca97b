#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "EngineTestHelpers.h"
#include "engine/KivDacResampler.h"
#include "engine/KivGrainBank.h"
#include "engine/LayerReadBound.h"
#include "engine/LayerSamplePlayer.h"
#include "engine/MatrixRouting.h"
#include "engine/SamplerVoice.h"
#include "engine/VoiceSampleLayer.h"
#include "engine/VoiceModulation.h"
#include "params/ParameterIds.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappedSample.h"
#include "samples/PooledSampleData.h"

// Zones with data made by the test, played through the real engine or
// through a play head on their own.
namespace playbacktest
{
using namespace enginetest;

inline MappedSample& zoneA (EngineRig& rig)
{
    return *rig.loader().getMappingLists().getZone (0, 0);
}

/** A value's bits, for comparisons that must be exact (and tell -0 from 0). */
inline uint32_t bitsOf (float x)
{
    uint32_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

inline uint64_t bitsOf (double x)
{
    uint64_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

/** How a zone plays its loop: on or off, forward or reverse, ping-pong or
    not, its loop points in order or inverted (end before start). */
struct LoopShape
{
    bool on, reverse, pingPong, inverted;
};

/** Forward, then reverse: no loop, then each of the four loops. */
inline std::vector<LoopShape> everyLoopShape()
{
    std::vector<LoopShape> shapes;
    for (int reverse = 0; reverse < 2; ++reverse)
    {
        shapes.push_back ({ false, reverse != 0, false, false });
        for (int pingPong = 0; pingPong < 2; ++pingPong)
            for (int inverted = 0; inverted < 2; ++inverted)
                shapes.push_back ({ true, reverse != 0, pingPong != 0, inverted != 0 });
    }
    return shapes;
}

/** Layer A's start, end, loop start and loop end offsets, as the block's values. */
inline void setLayerAPointOffsets (ParamHelper& block, float start, float end, float loopStart, float loopEnd)
{
    block.values[(size_t) EngineIndex::layerParameter (0, EngineIndex::layerStart)] = start;
    block.values[(size_t) EngineIndex::layerParameter (0, EngineIndex::layerEnd)] = end;
    block.values[(size_t) EngineIndex::layerParameter (0, EngineIndex::layerLoopStart)] = loopStart;
    block.values[(size_t) EngineIndex::layerParameter (0, EngineIndex::layerLoopEnd)] = loopEnd;
}

/** A voice's view of the parameter block with no matrix slot assigned: every
    setting reads as the block's value. */
struct PlainModulation
{
    explicit PlainModulation (ParamHelper& block) : modulation (block, routing) {}

    MatrixRouting routing;
    VoiceModulation modulation;
};

/** Decoded frames of the test's own, held for as long as a zone points at them. */
struct ZoneData
{
    ZoneData (std::function<float (int frame, int channel)> valueOf, int frames, float rate = 44100.0f)
        : data (new PooledSampleData ("test"))
    {
        std::vector<float> interleaved ((size_t) (2 * frames));
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                interleaved[(size_t) (2 * i + c)] = valueOf (i, c);
        data->setFrames (interleaved.data(), interleaved.size());
        data->sampleRate = rate;
    }

    /** Points the zone at the data: whole range, loop over everything, off. */
    void attach (MappedSample& zone) const
    {
        zone.sampleData = data.get();
        zone.frameCount = data->getNumFrames();
        zone.sampleRate = data->sampleRate;
        zone.startsample = 0;
        zone.endsample = data->getNumFrames() - 1;
        zone.loopstartsample = 0;
        zone.loopendsample = data->getNumFrames() - 1;
        zone.loopenabled = 0;
        zone.isromsample = 0;
    }

    PooledSampleData::Ptr data;
};

/** A long sample of which only a stretch is written, as a whole-bank import
    or a long recording holds a loop tens of millions of frames in: frames
    from..from + count - 1 hold valueOf (frame - from, channel). The rest is
    fresh memory that nothing touches, so the system backs none of it: a
    sample of 70 million frames costs a few pages. */
struct SparseZoneData
{
    SparseZoneData (int frames, int firstWritten, int written, std::function<float (int offset, int channel)> valueOf,
                    float rate = 44100.0f)
        : data (new PooledSampleData ("test")), from (firstWritten), count (written)
    {
        float* values = data->allocateValues (2 * (size_t) frames);
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 2; ++c)
                values[2 * ((size_t) from + (size_t) i) + (size_t) c] = valueOf (i, c);
        data->writeWrapValues();
        data->sampleRate = rate;
    }

    /** Points the zone at the data: the written stretch is its region, no loop. */
    void attach (MappedSample& zone) const
    {
        zone.sampleData = data.get();
        zone.frameCount = data->getNumFrames();
        zone.sampleRate = data->sampleRate;
        zone.startsample = from;
        zone.endsample = from + count - 1;
        zone.loopstartsample = from;
        zone.loopendsample = from + count - 1;
        zone.loopenabled = 0;
        zone.isromsample = 0;
    }

    PooledSampleData::Ptr data;
    int from, count;
};

inline ZoneData sineData (double hz, int frames, float rate = 44100.0f, float level = 0.5f)
{
    return ZoneData ([=] (int i, int) { return level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate); },
                     frames, rate);
}

/** "sampleresamplermode" by model number (0 "Variable" ... 5 "S 1000"). */
inline void setConverterModel (EngineRig& rig, int model)
{
    rig.setPlain (ParameterIds::sampleresamplermode, (float) model);
}

/** Routes a matrix slot (0 to 3) from source to target with an amount of
    semitones (the cube of 2 x - 1 times 24 at the tune and transpose, 12 at
    the master tune). */
inline void route (EngineRig& rig, int slot, int source, int target, float normalisedAmount)
{
    static const juce::String* amounts[] = { &ParameterIds::mod_amount_index_start, &ParameterIds::mod_amount_index_start_1,
                                             &ParameterIds::mod_amount_index_start_2, &ParameterIds::mod_amount_index_start_3 };
    rig.helper().setMatrixTarget (slot, target);
    rig.helper().setMatrixSource (slot, source);
    rig.set (*amounts[slot], normalisedAmount);
}

/** The normalised amount that adds semitones at a layer's tune. */
inline float tuneAmount (float semitones)
{
    return 0.5f * (std::cbrt (semitones / 24.0f) + 1.0f);
}

/** Magnitude of a tone relative to a reference magnitude, in dB. */
inline double decibels (double magnitude, double reference)
{
    return 20.0 * std::log10 (std::max (magnitude, 1e-12) / std::max (reference, 1e-12));
}

/** The lag between minLag and maxLag at which the signal best repeats itself. */
inline int bestPeriod (const std::vector<float>& signal, int minLag, int maxLag, int length)
{
    int best = minLag;
    double bestError = 1e300;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        double error = 0.0, energy = 1e-12;
        for (int i = 0; i < length; ++i)
        {
            const double d = (double) signal[(size_t) i] - signal[(size_t) (i + lag)];
            error += d * d;
            energy += (double) signal[(size_t) i] * signal[(size_t) i];
        }
        if (error / energy < bestError)
        {
            bestError = error / energy;
            best = lag;
        }
    }
    return best;
}

/** What one layer of a voice has read since the voice was made, by the
    engine's own counters (LayerReadBound): the frames its player handed
    out, the frames its grains played (each interpolated from five source
    frames), the source frames they took and the grains started (each
    counted as LayerReadBound::readsPerSpawn). */
struct LayerReads
{
    uint64_t playerFrames = 0, grainFrames = 0, grainSourceFrames = 0, spawns = 0;

    double total() const
    {
        return (double) playerFrames + (double) LayerReadBound::sourceFramesPerGrainFrame * (double) grainFrames
             + (double) grainSourceFrames + (double) LayerReadBound::readsPerSpawn * (double) spawns;
    }

    LayerReads operator- (const LayerReads& earlier) const
    {
        return { playerFrames - earlier.playerFrames, grainFrames - earlier.grainFrames,
                 grainSourceFrames - earlier.grainSourceFrames, spawns - earlier.spawns };
    }
};

inline LayerReads readsOf (EngineRig& rig, int voice, int layer = 0)
{
    const auto& player = rig.voices().getVoice (voice).getLayer (layer).getPlayer();
    const auto& grains = player.getGrainBank();
    return { player.getFramesServed(), grains.getFramesPlayed(), grains.getSourceFramesRead(), grains.getGrainsStarted() };
}

/** The octave at which a voice's layer reads its player (KivDacResampler). */
inline int octaveOf (EngineRig& rig, int voice, int layer = 0)
{
    return rig.voices().getVoice (voice).getLayer (layer).getConverter().getOctave();
}

/** Layer A's reads summed over every voice. */
inline LayerReads readsOfLayerA (EngineRig& rig)
{
    LayerReads sum;
    for (int v = 0; v < ManualVoiceController::voiceCount; ++v)
    {
        const auto reads = readsOf (rig, v);
        sum.playerFrames += reads.playerFrames;
        sum.grainFrames += reads.grainFrames;
        sum.grainSourceFrames += reads.grainSourceFrames;
        sum.spawns += reads.spawns;
    }
    return sum;
}

/** The grains render up to 32 frames of the player ahead of the frame they
    hand out, so a stretch of counts may hold one such block of every grain
    beyond its last frame: the most that adds to a layer's reads. */
inline constexpr double grainLookAheadReads = 32.0 * (1.0 + KivGrainBank::numGrains * LayerReadBound::grainFrame (1.0e9f));

/** Renders until no voice sounds, at most maxSamples; the samples rendered. */
inline int samplesUntilIdle (EngineRig& rig, int maxSamples, int chunk = 256)
{
    int rendered = 0;
    while (rendered < maxSamples && rig.voices().soundingVoiceCount.load() > 0)
    {
        rig.render (chunk);
        rendered += chunk;
    }
    return rendered;
}
} // namespace playbacktest
