#include "engine/ManualVoiceController.h"

namespace
{
float cubedOffset (float v)
{
    const float b = 2.0f * v - 1.0f;
    return 0.5f * b * b * b;
}
} // namespace

void VoiceTuning::update()
{
    cutoffOffset = cubedOffset (cutoff);
    detuneOffset = cubedOffset (detune);
    attackFactor = 1.0f + cubedOffset (attack);
    decayFactor = 1.0f + cubedOffset (decay);
    releaseFactor = 1.0f + cubedOffset (release);
}

void VoiceTuningSet::resetAll()
{
    for (auto& tuning : tunings)
        tuning.reset();
}

ManualVoiceController::ManualVoiceController (ParamHelper& helper, KivMidiProcessorBase& midi)
    : paramHelper (helper), midiProcessor (midi)
{
    (void) paramHelper;
    (void) midiProcessor;
    for (int i = 0; i < voiceCount; ++i)
        voices[(size_t) i] = std::make_unique<SamplerVoice> (i);
}

void ManualVoiceController::noteOn (int channel, int note, float velocity)
{
    const int limit = voiceLimit.load();
    for (int i = 0; i < limit && i < voiceCount; ++i)
        if (! voices[(size_t) i]->isActive())
        {
            voices[(size_t) i]->start (channel, note, velocity);
            return;
        }
}

void ManualVoiceController::noteOff (int note)
{
    for (auto& voice : voices)
        if (voice->isActive() && voice->note == note)
        {
            if (sustain.load() != 0)
                voice->sustained = 1;
            else
                voice->release();
            voice->keyHeld = 0;
        }
}

bool ManualVoiceController::isMono()
{
    return voiceLimit.load() <= 1;
}

void ManualVoiceController::resetAllVoices()
{
    for (auto& voice : voices)
        voice->reset();
    soundingVoiceCount = 0;
}
