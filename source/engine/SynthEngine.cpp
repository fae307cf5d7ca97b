#include "engine/SynthEngine.h"

#include <cmath>

#include "params/EngineIndex.h"
#include "params/ParamHelper.h"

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
SynthEngine::SynthEngine (ParamHelper& helper, MicroTuning& microTuning, KivAudioDataLoader* loader, float rate)
    : paramHelper (helper)
{
    const float initialRate = rate > 0.0f ? rate : 44100.0f;
    voiceController = std::make_unique<ManualVoiceController> (paramHelper, microTuning, loader, initialRate);
    setSampleRate (initialRate);
}

SynthEngine::~SynthEngine() = default;

void SynthEngine::setMpeProcessor (KivMpeProcessor* processor)
{
    voiceController->setMpeProcessor (processor);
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

void SynthEngine::refreshRetuning()
{
    for (int i = 0; i < ManualVoiceController::voiceCount; ++i)
        voiceController->getVoice (i).refreshRetuning();
}

//==============================================================================
void SynthEngine::setVoiceLimit (int limit)
{
    if (voiceController->voiceLimit.load() != limit)
        voiceController->voiceLimit = limit;
}

void SynthEngine::parameterChanged (int index, float value)
{
    switch (index)
    {
        case EngineIndex::polyMode:
            if (! std::isnan (value))
                setVoiceLimit (value > 0.5f ? polyVoiceCount.load() : 1);
            voiceController->requestResetAllVoices();
            break;

        case EngineIndex::numVoices:
            if (! std::isnan (value))
            {
                polyVoiceCount = juce::jlimit (1, ManualVoiceController::voiceCount, roundedCount (value) + 1);
                // The parameter block heard the poly mode before the engine did.
                const bool poly = paramHelper.values[(size_t) EngineIndex::polyMode] > 0.5f;
                setVoiceLimit (poly ? polyVoiceCount.load() : 1);
            }
            voiceController->requestResetAllVoices();
            break;

        case EngineIndex::resamplerMode:
            if (! std::isnan (value))
                voiceController->setResamplerMode (roundedCount (value));
            break;

        case EngineIndex::pitchWheel:
            if (std::isfinite (value))
                paramHelper.pitchBend = juce::jlimit (-1.0f, 1.0f, 2.0f * value - 1.0f);
            break;

        case EngineIndex::pitchBendRange:
            if (std::isfinite (value))
                paramHelper.pitchBendRange = std::floor (24.0f * juce::jlimit (0.0f, 1.0f, value) + 0.5f);
            break;

        default:
            break;
    }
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
