#include "engine/VoiceSampleLayer.h"

#include <cmath>

#include "engine/VoiceModulation.h"
#include "params/EngineIndex.h"
#include "params/FastMath.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappedSample.h"
#include "samples/MappingStore.h"
#include "samples/PooledSampleData.h"

namespace
{
constexpr float highestRatio = 127.0f;

int clampKey (int key)
{
    return key < 0 ? 0 : (key > 127 ? 127 : key);
}

/** trunc toward zero for the layer transpose, safe for any float. */
int wholeSemitones (float value)
{
    if (! (value > -1000.0f && value < 1000.0f))
        return 0;
    return (int) value;
}
} // namespace

float VoiceSampleLayer::pitchToFrequency (float pitch)
{
    return 440.0f * fastPow2 (pitch * (1.0f / 12.0f) - 4.75f);
}

VoiceSampleLayer::VoiceSampleLayer (KivAudioDataLoader* l, int layer, const VoiceModulation* m, float rate, int voice)
    : modulation (m), parameterBase (EngineIndex::layerStride * layer), loader (l), layerIndex (layer), voiceIndex (voice)
{
    setSampleRate (rate);
}

void VoiceSampleLayer::setSampleRate (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    lastPitchSum = -1.0f;
}

int VoiceSampleLayer::startNote (int key, int velocity, int)
{
    const int transpose = wholeSemitones (modulation->modulated (EngineIndex::layerBlock + parameterBase + EngineIndex::layerTranspose));

    zone = nullptr;
    finished = true;
    if (loader == nullptr)
        return 0;

    auto* found = loader->getMappingStore().findZone (layerIndex, clampKey (key + transpose), velocity);
    if (found == nullptr || found->frameCount <= 0 || found->loading || found->sampleData == nullptr)
        return 0;

    zone = found;
    if (voiceIndex >= 0 && voiceIndex < MappedSample::numVoiceMarkers)
        zone->voicePlaying[(size_t) voiceIndex] = 1;

    // The reference root: the zone's root corrected by its detune (one semitone
    // either way) and transpose (-24 to +24), and moved by the layer transpose.
    const float root = 1.0f - (float) transpose + (float) zone->rootkey - 2.0f * zone->detune
                     - std::floor (48.0f * zone->transpose - 23.5f);
    referenceFrequency = pitchToFrequency (juce::jlimit (0.0f, 127.0f, root));

    lastPitchSum = -1.0f;
    updatePitchRatio ((float) key);

    delayCounter = 0;
    delayDone = false;
    gain = zone->volume;

    const int frames = zone->frameCount;
    const int start = juce::jlimit (0, frames - 1, zone->startsample);
    const int end = juce::jlimit (0, frames - 1, zone->endsample);
    reverse = zone->reverse != 0;
    looping = zone->loopenabled != 0 && zone->loopendsample > zone->loopstartsample;
    position = reverse ? (double) end : (double) start;
    finished = false;

    return zone->mutegroup;
}

void VoiceSampleLayer::updatePitchRatio (float pitch)
{
    const float tune = modulation->modulated (EngineIndex::layerBlock + parameterBase + EngineIndex::layerTune)
                     + modulation->modulated (EngineIndex::layerBlock + parameterBase + EngineIndex::layerFineTune)
                     + modulation->modulated (EngineIndex::masterTune);

    const float sum = pitch + tune;
    if (sum == lastPitchSum)
        return;

    lastPitchSum = sum;
    const float n = zone->track != 0 ? sum : (float) zone->rootkey + tune;
    const float ratio = pitchToFrequency (n) / referenceFrequency;
    pitchRatio = ratio < highestRatio ? ratio : highestRatio;
    if (! (pitchRatio > 0.0f))
        pitchRatio = 0.0f; // a pitch far below the keyboard, or not a number, stands still

    readStep = (double) pitchRatio * (double) zone->sampleRate / (double) sampleRate;
}

void VoiceSampleLayer::clearZone()
{
    zone = nullptr;
    finished = true;
}

void VoiceSampleLayer::release()
{
    if (zone != nullptr && voiceIndex >= 0 && voiceIndex < MappedSample::numVoiceMarkers)
        zone->voicePlaying[(size_t) voiceIndex] = 0;
}

void VoiceSampleLayer::readFrame (float& left, float& right) const
{
    const int frames = zone->frameCount;
    const double clamped = position < 0.0 ? 0.0 : (position < (double) frames ? position : (double) (frames - 1));
    const int i = juce::jmin ((int) clamped, frames - 1);
    const float f = (float) (clamped - (double) i);

    // The pooled data carries wrap values after the last frame, so frame i + 1
    // exists for the last frame too.
    const float* frame = zone->sampleData->data() + 2 * i;
    left = frame[0] + (frame[2] - frame[0]) * f;
    right = frame[1] + (frame[3] - frame[1]) * f;
}

bool VoiceSampleLayer::process (float& left, float& right, float pitch)
{
    if (zone == nullptr || finished || zone->frameCount <= 0 || zone->loading || zone->sampleData == nullptr)
        return true;

    if (! delayDone)
    {
        const float delaySeconds = modulation->modulated (EngineIndex::layerBlock + parameterBase + EngineIndex::layerDelay);
        if (sampleRate * delaySeconds > (float) delayCounter)
        {
            ++delayCounter;
            return false;
        }
        delayDone = true;
    }

    updatePitchRatio (pitch);

    float l, r;
    readFrame (l, r);

    if (zone->stereoinverse != 0)
        std::swap (l, r);
    if (zone->phaseinverse != 0)
    {
        l = -l;
        r = -r;
    }

    left += l * gain * zone->gainLeft;
    right += r * gain * zone->gainRight;

    if (voiceIndex >= 0 && voiceIndex < MappedSample::numVoiceMarkers)
        zone->voicePosition[(size_t) voiceIndex] = (int) position;

    // Advance; the loop end is the last frame of the loop.
    const int frames = zone->frameCount;
    const double loopStart = zone->loopstartsample;
    const double loopEnd = zone->loopendsample;
    const double loopLength = loopEnd - loopStart + 1.0;

    if (! reverse)
    {
        position += readStep;
        if (looping && position >= loopEnd + 1.0 && loopLength > 0.0)
            position = loopStart + std::fmod (position - (loopEnd + 1.0), loopLength);
        else if (! looping && position >= (double) juce::jlimit (0, frames - 1, zone->endsample))
            finished = true;
    }
    else
    {
        position -= readStep;
        if (looping && position <= loopStart - 1.0 && loopLength > 0.0)
            position = loopEnd - std::fmod ((loopStart - 1.0) - position, loopLength);
        else if (! looping && position <= (double) juce::jlimit (0, frames - 1, zone->startsample))
            finished = true;
    }

    // Between the last frame and the end of the data the reads interpolate
    // into the wrap values, so only a position past the data is pulled back.
    if (position >= (double) frames)
        position = (double) (frames - 1);
    if (position < 0.0)
        position = 0.0;

    return false;
}
