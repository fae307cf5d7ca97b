#include "engine/SynthEngine.h"

#include <cmath>

#include "params/EngineIndex.h"
#include "params/ParamHelper.h"
#include "processor/IPresetSelectorInterface.h"
#include "processor/ParameterIds.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"

namespace
{
constexpr float antiDenormal = 2.3283064e-10f; // 2^-32

// ParamHelper's smoothers: 0 the cutoff (one-pole), 1 to 5 the main volume and
// the four layer volumes (linear ramps).
constexpr int smoothedIndexes[ParamHelper::numSmoothers] = {
    EngineIndex::filterCutoff,
    EngineIndex::volume,
    EngineIndex::layerParameter (0, EngineIndex::layerVolume),
    EngineIndex::layerParameter (1, EngineIndex::layerVolume),
    EngineIndex::layerParameter (2, EngineIndex::layerVolume),
    EngineIndex::layerParameter (3, EngineIndex::layerVolume),
};

bool isProgramFile (const juce::File& file)
{
    return file.hasFileExtension ("kivsmpl") || file.hasFileExtension ("sfz");
}

/** The program files directly in the preset folder, sorted; empty when the folder is missing. */
juce::Array<juce::File> collectProgramFiles (IPresetSelectorInterface& presetSelector)
{
    juce::Array<juce::File> result;
    const auto folder = presetSelector.getPresetDirectory();
    if (! folder.isDirectory())
        return result;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (isProgramFile (file))
            result.add (file);

    result.sort();
    return result;
}

void openProgramFile (IPresetSelectorInterface& presetSelector, const juce::File& file)
{
    // SFZ programs are not opened yet; they are listed so that stepping keeps
    // its place in the folder.
    if (file.hasFileExtension ("sfz"))
        return;

    presetSelector.loadPreset (file, true);
}

int roundedCount (float value)
{
    return (int) std::trunc (juce::jlimit (-1.0f, 100.0f, value) + 0.5f);
}
} // namespace

//==============================================================================
void SynthEngine::DcBlocker::setSampleRate (float rate)
{
    const float factor = juce::jmin (44100.0f / rate, 1.0f);
    pole = juce::jlimit (0.0f, 0.999f, 1.0f - juce::jmax (0.0024f, 0.0001f) * factor);
}

float SynthEngine::DcBlocker::process (float x)
{
    const float y = x - previousInput + previousOutput * pole + antiDenormal;
    previousInput = x;
    previousOutput = y;
    return y;
}

//==============================================================================
SynthEngine::SynthEngine (KivAudioDataLoader& l, ParamHelper& helper, Params& p, IPresetSelectorInterface& selector,
                          KivMidiProcessorBase& midiProcessor, float rate)
    : paramHelper (helper), params (p), presetSelector (selector), loader (l)
{
    const float initialRate = rate > 0.0f ? rate : 44100.0f;
    voiceController = std::make_unique<ManualVoiceController> (paramHelper, params, midiProcessor, &loader, initialRate);
    setSampleRate (initialRate);
}

SynthEngine::~SynthEngine()
{
    params.removeListenerFromAllParameters (this);
    stopTimer();
}

void SynthEngine::setSampleRate (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f; // also NaN
    peakDecay = juce::jmin (1.0f - 2.0f / sampleRate, 0.999999f);

    for (auto& smoother : paramHelper.smoothers)
        smoother.prepare ((double) sampleRate);
    paramHelper.sampleRate = sampleRate;

    voiceController->setSampleRate (sampleRate);

    dcLeft.setSampleRate (sampleRate);
    dcRight.setSampleRate (sampleRate);
}

//==============================================================================
void SynthEngine::setVoiceLimit (int limit)
{
    if (voiceController->voiceLimit.load() != limit)
        voiceController->voiceLimit = limit;
}

void SynthEngine::parameterChanged (const juce::String& identifier, float value)
{
    namespace id = ParameterIds;

    if (identifier == id::panic)
    {
        // Through the loading gate: audio pauses once and the next rendered
        // sample silences every voice.
        if (auto* mainLoader = presetSelector.getAudioDataLoader())
        {
            mainLoader->setLoading (true, true);
            mainLoader->setLoading (false, false);
        }
    }
    else if (identifier == id::mtsenabled)
    {
        params.microTuning.mtsEnabled = value > 0.5f;
    }
    else if (identifier == id::polymode)
    {
        if (! std::isnan (value))
            setVoiceLimit (value > 0.5f ? polyVoiceCount.load() : 1);
        voiceController->requestResetAllVoices();
    }
    else if (identifier == id::numvoices)
    {
        if (! std::isnan (value))
        {
            polyVoiceCount = juce::jlimit (1, ManualVoiceController::voiceCount, roundedCount (value) + 1);
            const bool poly = params.getParameterValue (id::polymode) > 0.5f;
            setVoiceLimit (poly ? polyVoiceCount.load() : 1);
        }
        voiceController->requestResetAllVoices();
    }
    else if (identifier == id::midilearndelete)
    {
        for (auto& entry : params.midiLearnMap)
            entry = 0;
    }
    else if (identifier == id::midilearnlock)
    {
        params.midiLearnLock = value >= 0.5f;
    }
    else if (identifier == id::sampleresamplermode)
    {
        if (! std::isnan (value))
            voiceController->setResamplerMode (roundedCount (value));
    }
    else if (identifier == id::pitchwheel)
    {
        if (std::isfinite (value))
            paramHelper.pitchBend = juce::jlimit (-1.0f, 1.0f, 2.0f * value - 1.0f);
    }
    else if (identifier == id::globalpitchbendrange)
    {
        if (std::isfinite (value))
            paramHelper.pitchBendRange = std::floor (24.0f * juce::jlimit (0.0f, 1.0f, value) + 0.5f);
    }
    else if (identifier == id::presetup || identifier == id::presetdown)
    {
        if (params.getParameterValue (id::midilearn) < 0.5f && value == 1.0f)
        {
            stepDirection = identifier == id::presetup ? 1 : -1;
            startTimer (20);
        }
    }
    else
    {
        static const juce::String* const lockIds[Params::numSectionLocks] = {
            &id::masterlock, &id::filterlock, &id::matrixlock, &id::daclock,
            &id::eqlock,     &id::delaylock,  &id::reverblock, &id::choruslock,
        };

        for (size_t i = 0; i < std::size (lockIds); ++i)
            if (identifier == *lockIds[i])
                params.sectionLocks[i] = value >= 0.5f;
    }

    paramHelper.setLastTouched (identifier);
}

//==============================================================================
void SynthEngine::timerCallback()
{
    stopTimer();

    const auto files = collectProgramFiles (presetSelector);
    const auto currentPath = presetSelector.getCurrentPresetPath();
    if (currentPath.isEmpty() || ! juce::File (currentPath).existsAsFile())
        return;

    int current = -1;
    for (int i = 0; i < files.size(); ++i)
    {
        if (files.getReference (i).getFullPathName() == currentPath)
        {
            current = i;
            break;
        }
    }

    const int next = current + stepDirection.load();
    if (next >= 0 && next < files.size())
        openProgramFile (presetSelector, files.getReference (next));
}

void SynthEngine::selectProgram (int index)
{
    const auto files = collectProgramFiles (presetSelector);
    if (index >= 0 && index < files.size())
        openProgramFile (presetSelector, files.getReference (index));
}

//==============================================================================
void SynthEngine::smoothParameters()
{
    auto& smoothers = paramHelper.smoothers;
    const auto& values = paramHelper.values;

    for (int s = 0; s < ParamHelper::numSmoothers; ++s)
    {
        auto& smoother = smoothers[(size_t) s];
        const int index = smoothedIndexes[s];
        const float target = values[(size_t) index];

        if (! std::isfinite (smoother.value) || ! std::isfinite (target))
        {
            // Never stick on a value out of the float range.
            smoother.value = std::isfinite (target) ? target : 0.0f;
        }
        else if (s == 0)
        {
            if (std::abs (target - smoother.value) > 0.0000001f)
                smoother.value = (smoother.value * smoother.x + target) * smoother.factor;
        }
        else if (target != smoother.value)
        {
            const float difference = target - smoother.value;
            if (std::abs (difference) < smoother.inverse)
                smoother.value = target;
            else
                smoother.value += difference > 0.0f ? smoother.inverse : -smoother.inverse;
        }

        paramHelper.smoothedValues[(size_t) index] = smoother.value;
    }
}

void SynthEngine::processGlobalChain (float&, float&)
{
    // The EQ band and high-pass, chorus, delay and reverb go here; until they
    // exist the sum passes through.
}

void SynthEngine::updatePeak (RelaxedAtomic<float>& peak, float value)
{
    const float magnitude = std::abs (value);
    const float previous = peak.load();
    const float next = magnitude > previous ? magnitude : previous * peakDecay;
    peak = juce::jlimit (0.0f, 1.0f, next);
}

void SynthEngine::renderNextSample (float* left, float* right)
{
    auto& controller = *voiceController;

    smoothParameters();

    controller.applyPendingRequests();

    float sumLeft = 0.0f, sumRight = 0.0f;
    int rendered = 0;
    const int limit = juce::jlimit (1, ManualVoiceController::voiceCount, controller.voiceLimit.load());

    for (int i = 0; i < limit; ++i)
        if (controller.getVoice (i).render (sumLeft, sumRight))
            ++rendered;

    controller.soundingVoiceCount = rendered;

    float outLeft = dcLeft.process (sumLeft);
    float outRight = dcRight.process (sumRight);

    processGlobalChain (outLeft, outRight);

    if (! std::isfinite (outLeft) || ! std::isfinite (outRight))
    {
        dcLeft = DcBlocker { 0.0f, 0.0f, dcLeft.pole };
        dcRight = DcBlocker { 0.0f, 0.0f, dcRight.pole };
        outLeft = outRight = 0.0f;
    }

    updatePeak (peakLeft, outLeft);
    updatePeak (peakRight, outRight);

    *left += outLeft;
    *right += outRight;
}
