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
}

void ManualVoiceController::noteOn (int, int, float) {}

void ManualVoiceController::noteOff (int) {}

bool ManualVoiceController::isMono()
{
    return voiceLimit.load() <= 1;
}

void ManualVoiceController::resetAllVoices()
{
    soundingVoiceCount = 0;
}
