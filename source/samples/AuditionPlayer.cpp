#include "samples/AuditionPlayer.h"

#include "samples/KivAudioDataLoader.h"

namespace
{
// A preview plays at most ten seconds at 44.1 kHz: frames 0 to 441000.
constexpr int previewEndFrame = 441000;

float usableRate (float rate)
{
    return rate > 0.0f ? rate : 44100.0f;
}
} // namespace

AuditionPlayer::AuditionPlayer (IKivAudioProcessor* processor, IKivSampleSearch* search, const juce::MemoryBlock& cipherKey)
    : loader (std::make_unique<KivAudioDataLoader> (processor, search, cipherKey))
{
    auditionZone = loader->addMappedSample (0);
    // Each preview replaces the last: keep only the one the zone plays.
    loader->setPurgeAfterEveryLoad (true);
}

AuditionPlayer::~AuditionPlayer()
{
    // The loader's worker may still be decoding a preview into the zone.
    loader.reset();
}

void AuditionPlayer::play (float newGain, MappedSample* source)
{
    if (source == nullptr)
        return;
    playShared (newGain, source, 0);
}

void AuditionPlayer::playFrom (float volume, MappedSample* source, int frame)
{
    if (source == nullptr)
    {
        stop();
        return;
    }
    playShared (volume, source, frame);
}

void AuditionPlayer::playShared (float newGain, MappedSample* source, int frame)
{
    PooledSampleData::Ptr previous;

    loader->setLoading (true, false);
    gain = newGain;
    previous = heldData;
    heldData = source->sampleData;
    auditionZone->sampleData = source->sampleData;
    auditionZone->sampleRate = source->sampleRate;
    auditionZone->startsample = source->startsample;
    auditionZone->endsample = source->endsample;

    // A zone being decoded has no data to share yet: stay silent.
    const int frames = (source->loading || source->sampleData == nullptr) ? 0 : (int) source->frameCount;
    position = (float) juce::jlimit (0, juce::jmax (0, frames - 1), frame);
    auditionZone->frameCount = frames;
    loader->setLoading (false, false);

    // The previous entry may have been the last reference; let it go here, off the audio thread.
    previous = nullptr;
}

void AuditionPlayer::startFile (const juce::String& path, float volume)
{
    PooledSampleData::Ptr previous;

    loader->setLoading (true, false);
    gain = volume;
    position = 0.0f;
    auditionZone->frameCount = 0;
    auditionZone->startsample = 0;
    auditionZone->endsample = previewEndFrame;
    auditionZone->isromsample = 0;
    // The last preview is no longer played; the load purges it once decoded.
    auditionZone->sampleData = nullptr;
    previous = heldData;
    heldData = nullptr;
    loader->loadSampleOrRom (path, auditionZone, false);
    loader->setLoading (false, false);
}

void AuditionPlayer::stop()
{
    loader->setLoading (true, false);
    auditionZone->frameCount = 0;
    loader->setLoading (false, false);
}

bool AuditionPlayer::isAuditioning() const
{
    return auditionZone->frameCount > 0 || auditionZone->loading;
}

void AuditionPlayer::getNextSample (float& left, float& right, float processorRate)
{
    auto* zone = auditionZone;
    if (zone->loading)
        return;

    const int frames = zone->frameCount;
    const auto* data = zone->sampleData;
    if (frames <= 0 || data == nullptr)
        return;

    // Never read past what the data holds, whatever the zone says.
    const int available = juce::jmin (frames, data->getNumFrames());
    const float current = position;
    const int frame = (int) current;
    if (frame < 0 || frame >= available)
    {
        zone->frameCount = 0;
        return;
    }

    const float level = gain;
    const float* values = data->data();
    left += level * values[2 * frame];
    right += level * values[2 * frame + 1];

    const float outputRate = usableRate (processorRate);
    const float next = current + usableRate (zone->sampleRate) / outputRate;
    position = next;
    if (next > (float) zone->endsample || next >= (float) available)
        zone->frameCount = 0;
}
