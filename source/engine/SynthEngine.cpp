#include "engine/SynthEngine.h"

#include <cmath>

#include "processor/ParamHelper.h"
#include "processor/ParameterIds.h"
#include "processor/Params.h"

SynthEngine::SynthEngine (KivAudioDataLoader& l, ParamHelper& helper, Params& p, IPresetSelectorInterface& selector,
                          KivMidiProcessorBase& midiProcessor, float sampleRate)
    : loader (l), paramHelper (helper), params (p), presetSelector (selector)
{
    (void) loader;
    (void) presetSelector;
    voiceController = std::make_unique<ManualVoiceController> (paramHelper, midiProcessor);
    setSampleRate (sampleRate);
}

SynthEngine::~SynthEngine()
{
    stopTimer();
    params.removeListenerFromAllParameters (this);
}

void SynthEngine::setSampleRate (float sampleRate)
{
    if (sampleRate <= 0.0f)
        sampleRate = 44100.0f;

    paramHelper.sampleRate = sampleRate;
    for (auto& smoother : paramHelper.smoothers)
        smoother.prepare (sampleRate);
}

void SynthEngine::parameterChanged (const juce::String& identifier, float value)
{
    namespace id = ParameterIds;

    if (identifier == id::midilearndelete)
    {
        for (auto& entry : params.midiLearnMap)
            entry = 0;
    }
    else if (identifier == id::midilearnlock)
    {
        params.midiLearnLock = value >= 0.5f;
    }
    else if (identifier == id::mtsenabled)
    {
        params.microTuning.mtsEnabled = value > 0.5f;
    }
    else if (identifier == id::globalpitchbendrange)
    {
        paramHelper.pitchBendRange = std::floor (24.0f * value + 0.5f);
    }
    else if (identifier == id::polymode || identifier == id::numvoices)
    {
        updateVoiceLimit();
    }
    else
    {
        static const juce::String* const lockIds[] = { &id::masterlock, &id::filterlock, &id::matrixlock,
                                                       &id::daclock,    &id::eqlock,     &id::delaylock,
                                                       &id::reverblock, &id::choruslock };
        for (size_t i = 0; i < std::size (lockIds); ++i)
            if (identifier == *lockIds[i])
                params.sectionLocks[i] = value >= 0.5f;
    }

    paramHelper.setLastTouched (identifier);
}

void SynthEngine::updateVoiceLimit()
{
    const bool poly = params.getParameterValue (ParameterIds::polymode) > 0.5f;
    auto* voices = params.getParameter (ParameterIds::numvoices);
    const int count = voices != nullptr ? (int) voices->convertFrom0to1 (voices->getValue()) + 1 : 5;
    voiceController->voiceLimit = poly ? juce::jlimit (1, ManualVoiceController::voiceCount, count) : 1;
}

void SynthEngine::renderNextSample (float* left, float* right)
{
    if (voiceController->takeResetAllVoicesRequest())
        voiceController->resetAllVoices();

    (void) left;
    (void) right;
}

void SynthEngine::selectProgram (int) {}

void SynthEngine::timerCallback()
{
    stopTimer();
}
