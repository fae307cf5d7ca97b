/*
 * Plays the sample zone of one voice layer, one stereo frame per call. startNote picks the zone,
 * fixes its reference frequency and clears the per-note state; process then waits out the delay,
 * follows the pitch, runs the converter and applies volume and zone filter. The pitch ratio is
 * worked out inside process, or handed in just before it through beginPitchRatio and
 * endPitchRatio, with preparedRatio carrying the outcome from one to the other.
 */
#include "engine/VoiceSampleLayer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "params/EngineIndex.h"
#include "params/FastMath.h"
#include "params/PitchRange.h"
#include "engine/KivDacResampler.h"
#include "engine/LayerSamplePlayer.h"
#include "engine/PlaybackIndex.h"
#include "engine/VoiceModulation.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappedSample.h"
#include "samples/MappingStore.h"

namespace
{
int clampKey (int key)
{
    return key < 0 ? 0 : (key > 127 ? 127 : key);
}

// Limits to 0..1; NaN fails both comparisons and comes out as 0.
float atMostOne (float x)
{
    return x > 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f);
}
} // namespace

// Pitch 57 gives 440 Hz here, since 57 / 12 is 4.75; the offset cancels once two of these are
// divided.
float VoiceSampleLayer::pitchToFrequency (float pitch)
{
    return 440.0f * fastPow2 (pitch * (1.0f / 12.0f) - 4.75f);
}

float VoiceSampleLayer::cutoffToFrequency (float v)
{
    return 880.0f * fastPow2 (11.666667f * v - 4.75f);
}

VoiceSampleLayer::VoiceSampleLayer (KivAudioDataLoader* l, int layer, const VoiceModulation* p, float rate, int voice)
    : params (p), parameterBase (EngineIndex::layerStride * layer), loader (l), layerIndex (layer), voiceIndex (voice)
{
    // With layers 0 to 3 each voice and layer pair gets its own salt, and the added 1000 gives the
    // converter a different one from its player.
    const auto salt = (uint32_t) (voice * 4 + layer);
    player = std::make_unique<LayerSamplePlayer> (p, layer, voice, ParkMillerRandom::makeSeed (salt));
    converter = std::make_unique<KivDacResampler> (p, *player, ParkMillerRandom::makeSeed (salt + 1000u));

    // The stretch buffers come with the first zone that needs them (allocate).
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    player->prepare (sampleRate, 17);
    converter->setSampleRate (sampleRate);
    zoneFilter.setSampleRate (sampleRate);
    zoneFilter.setCutoff (1.0f);
}

VoiceSampleLayer::~VoiceSampleLayer()
{
    // The converter was built on a reference to the player, so it goes first.
    converter.reset();
    player.reset();
}

void VoiceSampleLayer::allocate (float rate)
{
    player->allocate (rate > 0.0f ? rate : 44100.0f);
}

void VoiceSampleLayer::setSampleRate (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    lastPitchSum = -1.0f;
    preparedRatio = PreparedRatio::none;
    player->prepare (sampleRate, 27);
    converter->setSampleRate (sampleRate);

    const float scale = std::min (1.0f, 44100.0f / sampleRate);
    // At least 1, because process divides by this length.
    frozenFadeLength = std::max (1, (int) (sampleRate * 0.01f));
    zoneFilter.setScale (scale);
    zoneFilter.setSampleRate (sampleRate);
    sixDbHighPass.setScale (scale);
    sixDbLowPass.setScale (scale);
}

float VoiceSampleLayer::layerValue (int offset) const
{
    return params->modulated (EngineIndex::layerBlock + parameterBase + offset);
}

int VoiceSampleLayer::startNote (int key, float pitch, int velocity, int resamplerMode)
{
    // The lookup key is clamped to 0..127, but the root below uses the unclamped transpose.
    const int transpose = truncateToInt (layerValue (EngineIndex::layerTranspose));
    lookupKey = clampKey (key + transpose);

    zone = nullptr;
    if (loader == nullptr)
        return 0;

    auto* found = loader->getMappingStore().findZoneForVoice (layerIndex, lookupKey, velocity);
    if (found == nullptr || found->frameCount <= 0 || found->loading || found->sampleData == nullptr)
        return 0;

    zone = found;
    if (voiceIndex >= 0 && voiceIndex < MappedSample::numVoiceMarkers)
        zone->voicePlaying[(size_t) voiceIndex] = 1;

    // The reference root: the zone's root corrected by its detune (one semitone
    // either way) and transpose (-24 to +24), and moved by the layer transpose.
    const float root = 1.0f - (float) transpose + (float) zone->rootkey - 2.0f * zone->detune
                     - std::floor (48.0f * zone->transpose - 23.5f);
    // With root key 60, detune and transpose at 0.5 and a layer transpose of 12, the root is 48,
    // so pitch 60 gives a quotient of 2. A NaN root falls back to 60.
    referenceFrequency = pitchToFrequency (std::isnan (root) ? 60.0f : std::min (127.0f, std::max (0.0f, root)));

    lastPitchSum = -1.0f;
    preparedRatio = PreparedRatio::none;
    // Must precede the converter's start, which takes pitchRatio.
    updatePitchRatio (pitch, PreparedRatio::none);

    converter->startNote (zone, pitchRatio, resamplerMode);

    delayCounter = 0;
    gain = zone->volume;
    delayDone = false;
    stretchOn = zone->stretchmode != 0;

    oneShotReleased = false;
    frozenFadeLeft = -1;

    zoneFilter.reset();
    sixDbHighPass.reset();
    sixDbLowPass.reset();

    return zone->mutegroup;
}

bool VoiceSampleLayer::beginPitchRatio (float pitch, float& note, float& reference)
{
    // False has two meanings, told apart by preparedRatio: none makes process test the zone
    // itself, unchanged lets it keep the current ratio.
    preparedRatio = PreparedRatio::none;
    if (zone == nullptr || zone->frameCount <= 0 || zone->loading || zone->sampleData == nullptr || player->isDone())
        return false;

    const float tune = layerValue (EngineIndex::layerTune) + layerValue (EngineIndex::layerFineTune)
                     + params->modulated (EngineIndex::masterTune);
    const float sum = pitch + tune;
    preparedSum = sum;
    if (sum == lastPitchSum)
    {
        preparedRatio = PreparedRatio::unchanged;
        return false;
    }

    // Without tracking the played pitch drops out and only the tuning moves the zone from its root
    // key.
    note = zone->track != 0 ? sum : (float) zone->rootkey + tune;
    reference = referenceFrequency;
    return true;
}

void VoiceSampleLayer::endPitchRatio (float ratio)
{
    preparedValue = ratio;
    preparedRatio = PreparedRatio::ready;
}

void VoiceSampleLayer::updatePitchRatio (float pitch, PreparedRatio prepared)
{
    if (prepared == PreparedRatio::unchanged)
        return;
    if (prepared == PreparedRatio::ready)
    {
        // The sum is committed only here, not in beginPitchRatio, so a ratio dropped during the
        // layer delay is asked for again at the next sample. The value is stored as given, without
        // the PitchRange::ratio step used below.
        lastPitchSum = preparedSum;
        pitchRatio = preparedValue;
        return;
    }

    const float tune = layerValue (EngineIndex::layerTune) + layerValue (EngineIndex::layerFineTune)
                     + params->modulated (EngineIndex::masterTune);

    const float sum = pitch + tune;
    if (sum == lastPitchSum)
        return;

    lastPitchSum = sum;
    const float n = zone->track != 0 ? sum : (float) zone->rootkey + tune;
    pitchRatio = PitchRange::ratio (pitchToFrequency (n) / referenceFrequency);
}

// release reaches its marker through the zone pointer, so it has to run before this if the marker
// is to be cleared.
void VoiceSampleLayer::clearZone()
{
    zone = nullptr;
}

// The zone pointer stays, so process can go on sounding after the key is up.
void VoiceSampleLayer::release()
{
    if (zone != nullptr && voiceIndex >= 0 && voiceIndex < MappedSample::numVoiceMarkers)
        zone->voicePlaying[(size_t) voiceIndex] = 0;
}

void VoiceSampleLayer::stopLooping()
{
    player->stopLooping();
    oneShotReleased = true;
}

bool VoiceSampleLayer::process (float& left, float& right, float pitch)
{
    // A ratio prepared for this sample means beginPitchRatio found the zone
    // playable a moment ago, in this very sample.
    const auto prepared = std::exchange (preparedRatio, PreparedRatio::none);
    if (prepared == PreparedRatio::none
        && (zone == nullptr || zone->frameCount <= 0 || zone->loading || zone->sampleData == nullptr || player->isDone()))
        return true;

    // Latched once passed, so later modulation of the delay cannot silence a sounding note. At
    // 44100 Hz a delay of 0.5 holds back 22050 samples.
    if (! delayDone)
    {
        if (sampleRate * layerValue (EngineIndex::layerDelay) > (float) delayCounter)
        {
            ++delayCounter;
            return false;
        }
        delayDone = true;
    }

    updatePitchRatio (pitch, prepared);

    // The pitch ratio is divided out of the stretch speed so that a stretched
    // zone keeps its pace when the pitch changes.
    float speed = 1.0f;
    if (stretchOn)
    {
        // A control sum of 0.75 gives v = 0.5, and at pitch ratio 2 a speed of 0.25. Sums of 0.5
        // or less freeze the zone, and the negated test below also turns NaN into 0.
        const float v = 2.0f * (layerValue (PlaybackIndex::layerStretch) + zone->stretchvalue
                                + params->modulated (PlaybackIndex::modulationStretchA + layerIndex))
                      - 1.0f;
        speed = v / pitchRatio;
        if (! (speed > 0.0f))
            speed = 0.0f;

        // Released in one-shot while frozen, the zone never reaches its end.
        if (oneShotReleased && speed == 0.0f && frozenFadeLeft < 0)
            frozenFadeLeft = frozenFadeLength;
    }

    // The counter rests at 0 after the fade, so the layer reports inactive until the next
    // startNote.
    if (frozenFadeLeft == 0)
        return true;

    converter->nextFrame (left, right, pitchRatio, speed);

    float level = gain;
    if (frozenFadeLeft >= 0)
    {
        // The first faded sample still has full level, the last 1 / frozenFadeLength.
        level *= (float) frozenFadeLeft / (float) frozenFadeLength;
        --frozenFadeLeft;
    }

    left *= level;
    right *= level;

    if (zone->filtermode > 0 && zone->filtermode <= 5)
        applyZoneFilter (left, right, pitch);
    return false;
}

void VoiceSampleLayer::applyZoneFilter (float& left, float& right, float pitch)
{
    const int mode = zone->filtermode;
    if (mode <= 0 || mode > 5)
        return;

    const float c = atMostOne (layerValue (PlaybackIndex::layerLowPass) + zone->filtercutoff);

    if (mode == 1)
    {
        // Both controls are squared, so 0.5 reaches the filter as 0.25.
        const float h = zone->filterhighpass + layerValue (PlaybackIndex::layerHighPass);
        sixDbHighPass.process (left, right, h * h);
        sixDbLowPass.process (left, right, c * c);
        return;
    }

    const float q = atMostOne (params->modulated (PlaybackIndex::resonanceA + layerIndex)
                               + zone->filterresonance);
    const float k = zone->filterkeyfollow;
    // Key follow is centred on pitch 60: k = 0.5 gives none, k = 1 moves the cutoff an octave per
    // 12 semitones, and k = 0 does the same downwards. It is added after the clamp, so the control
    // may leave 0..1.
    const float frequency = cutoffToFrequency ((k / 70.0f - 1.0f / 140.0f) * (pitch - 60.0f) + c);
    zoneFilter.setFrequencyAndResonance (frequency, q);
    // Modes 2 to 5 become the filter's 0 to 3.
    zoneFilter.processStereo (left, right, mode - 2);
}
