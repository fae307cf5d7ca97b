#include "engine/SynthEngine.h"

#include <cmath>
#include <cstring>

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

// The chorus, delay and reverb set to rate (their lines grow only where it is beyond their room).
void prepareEffectLines (ReverbEngine& reverb, DelayEngine& delay, ChorusEngine& chorus, float rate)
{
    reverb.prepare (rate);
    delay.prepare (rate);
    chorus.setSampleRate (rate);
}
} // namespace

struct SynthEngine::EffectsForRate
{
    float rate = 0.0f;
    std::unique_ptr<ReverbEngine> reverb;
    std::unique_ptr<DelayEngine> delay;
    std::unique_ptr<ChorusEngine> chorus;
};

void SynthEngine::freeHandedOverEffects()
{
    delete builtEffects.exchange (nullptr, std::memory_order_acq_rel);
    delete retiredEffects.exchange (nullptr, std::memory_order_acq_rel);
}

void SynthEngine::reserveForSampleRate (float rate)
{
    const std::lock_guard<std::mutex> lock (reserveLock);
    // Audio stopped: effects on their way for an earlier rate are not needed.
    freeHandedOverEffects();
    const float wanted = rate > 0.0f ? rate : 44100.0f;
    reservedRate = juce::jmax (reservedRate, wanted);
    voiceController->reserveForSampleRate (reservedRate, stretchLayers.load());

    // The effect lines grow here, never in the callback: sized once for the
    // new rate, then set back to the rate they run at, within that room.
    if (wanted > effectsCapacityRate)
    {
        effectsCapacityRate = wanted;
        prepareEffectLines (*reverb, *delay, *chorus, wanted);

        const float current = effectsRate > 0.0f ? effectsRate : sampleRate;
        prepareEffects (current);
        wakeChain();
    }
}

void SynthEngine::reserveStretchBuffers (int layer)
{
    if (layer < 0 || layer >= SamplerVoice::numLayers)
        return;

    const std::lock_guard<std::mutex> lock (reserveLock);
    if (hasStretchBuffers (layer))
        return;

    stretchLayers.fetch_or (1u << layer);
    voiceController->reserveForSampleRate (juce::jmax (reservedRate, sampleRate), 1u << layer);
}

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

    eqHighPass.setCutoff (1.0f);
    eqBand = std::make_unique<EqBand>();
    eqBand->setSampleRate (initialRate);
    eqBand->setParameters (10000.0f, 1.0f, 0.0f);
    eqBand->setGainRange (24);
    reverb = std::make_unique<ReverbEngine> (paramHelper);
    delay = std::make_unique<DelayEngine> (paramHelper);
    chorus = std::make_unique<ChorusEngine> (paramHelper);

    voiceController = std::make_unique<ManualVoiceController> (paramHelper, microTuning, loader, initialRate);
    reservedRate = initialRate;
    setSampleRate (initialRate);
}

SynthEngine::~SynthEngine()
{
    freeHandedOverEffects();
}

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
    // Activation at a rate starts the smoothers where their parameters stand,
    // not on a ramp up from zero: the first note after it sounds like every
    // later one.
    smoothersStartAtTargets = true;
    paramHelper.sampleRate = sampleRate;

    voiceController->setSampleRate (sampleRate);

    eqBand->setSampleRate (sampleRate);
    eqBand->setParameters (10000.0f, 1.0f, 0.0f);

    // A host that reports no rate makes the processor call this in every
    // block: the lines are rebuilt (which silences them) only for a new rate.
    if (sampleRate != effectsRate)
    {
        effectsRate = sampleRate;
        prepareEffects (sampleRate);
        wakeChain();
    }

    dcLeft.setSampleRate (sampleRate);
    dcRight.setSampleRate (sampleRate);

    eqHighPass.setSampleRate (sampleRate);
}

void SynthEngine::buildEffectsForAwaitedRate()
{
    const std::lock_guard<std::mutex> lock (reserveLock);
    delete retiredEffects.exchange (nullptr, std::memory_order_acq_rel);

    const float rate = rateAwaitingRoom.load();
    if (rate <= 0.0f || builtEffects.load (std::memory_order_acquire) != nullptr)
        return;

    // Fresh effects sized for the rate: their lines start silent, as a
    // rate change leaves the engine's own.
    auto built = std::make_unique<EffectsForRate>();
    built->rate = rate;
    built->reverb = std::make_unique<ReverbEngine> (paramHelper);
    built->delay = std::make_unique<DelayEngine> (paramHelper);
    built->chorus = std::make_unique<ChorusEngine> (paramHelper);
    prepareEffectLines (*built->reverb, *built->delay, *built->chorus, rate);
    builtEffects.store (built.release(), std::memory_order_release);
}

void SynthEngine::adoptEffectsBuiltForRate()
{
    if (builtEffects.load (std::memory_order_relaxed) == nullptr)
        return;

    auto* built = builtEffects.exchange (nullptr, std::memory_order_acquire);
    // Built for a rate the engine has left again: it goes back unused.
    if (effectsAwaitRoom && built->rate == sampleRate)
    {
        std::swap (reverb, built->reverb);
        std::swap (delay, built->delay);
        std::swap (chorus, built->chorus);
        effectsCapacityRate = juce::jmax (effectsCapacityRate, built->rate);
        effectsAwaitRoom = false;
        rateAwaitingRoom.store (0.0f);
        measureChainMemory (sampleRate);
        wakeChain();
    }

    // The message thread frees what the slot holds before it builds again,
    // and it builds only for an empty slot: this one is free.
    jassert (retiredEffects.load() == nullptr);
    retiredEffects.store (built, std::memory_order_release);
}

void SynthEngine::measureChainMemory (float rate)
{
    // The lines in series, plus a tenth of a second for the recursive
    // filters (EQ, DC blockers, feedback paths' filters) to show a change.
    chainRest.memory = chorus->getMemoryLength() + delay->getMemoryLength() + reverb->getMemoryLength()
                       + (int) (0.1f * rate);
}

void SynthEngine::prepareEffects (float rate)
{
    // A host that changes its rate without preparing the plug-in may ask for
    // more than the lines have room for, and the audio thread allocates
    // nothing: the chorus, delay and reverb then stay out of the chain, their
    // lines as they were, until effects built for the rate on the message
    // thread take their place (buildEffectsForAwaitedRate).
    effectsAwaitRoom = rate > effectsCapacityRate;
    rateAwaitingRoom.store (effectsAwaitRoom ? rate : 0.0f);

    if (effectsAwaitRoom)
    {
        chainRest.memory = (int) (0.1f * rate);
        return;
    }

    prepareEffectLines (*reverb, *delay, *chorus, rate);
    measureChainMemory (rate);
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

    if (smoothersStartAtTargets)
    {
        smoothersStartAtTargets = false;
        for (int s = 0; s < ParamHelper::numSmoothers; ++s)
        {
            const int index = smoothedIndexes[s];
            const float target = values[(size_t) index];
            smoothers[(size_t) s].value = std::isfinite (target) ? target : 0.0f;
            paramHelper.smoothedValues[(size_t) index] = smoothers[(size_t) s].value;
        }
        return;
    }

    for (int s = 0; s < ParamHelper::numSmoothers; ++s)
    {
        auto& smoother = smoothers[(size_t) s];
        const int index = smoothedIndexes[s];
        const float target = values[(size_t) index];

        // A settled smoother (the usual case) neither moves nor needs storing.
        if (isSettled (s))
            continue;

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

void SynthEngine::clearGlobalChain()
{
    dcLeft = DcBlocker { 0.0f, 0.0f, dcLeft.pole };
    dcRight = DcBlocker { 0.0f, 0.0f, dcRight.pole };
    eqBand->reset();
    eqHighPass.reset();
    delay->clear();
    reverb->clearAll();
}

void SynthEngine::processGlobalChain (float& left, float& right)
{
    // A sample from outside: whatever the chain held settled no longer holds.
    wakeChain();
    runChain (left, right);
}

void SynthEngine::runChain (float& left, float& right)
{
    // Whatever produced it, a sample that is not a number would stay in the
    // recursive filters and the delay and reverb lines for good.
    if (! std::isfinite (left) || ! std::isfinite (right))
        left = right = 0.0f;

    left = dcLeft.process (left);
    right = dcRight.process (right);

    // The chain plays once for all voices. The chorus, delay and reverb hear
    // the parameter values; the EQ hears them modulated by the matrix (the
    // offsets of followMasterModulation).
    const auto& values = paramHelper.values;

    if (values[(size_t) EngineIndex::eqEnabled] > 0.5f)
    {
        eqBand->setParameters (values[(size_t) EngineIndex::eqFrequency] + masterOffsets[0],
                               values[(size_t) EngineIndex::eqQ] + masterOffsets[1],
                               values[(size_t) EngineIndex::eqAmount] + masterOffsets[2]);
        eqBand->processStereo (left, right);
        eqHighPass.setCutoff (values[(size_t) EngineIndex::effectHighPass] + masterOffsets[3]);
        eqHighPass.processHighPass (left, right);
    }

    if (! effectsAwaitRoom)
    {
        if (values[(size_t) EngineIndex::chorusEnabled] > 0.5f)
            chorus->process (left, right);

        if (values[(size_t) EngineIndex::delayOn] > 0.5f)
            delay->process (left, right);

        const bool reverbOn = values[(size_t) EngineIndex::reverbOn] > 0.5f;
        if (reverbOn != reverbWasOn)
        {
            reverbWasOn = reverbOn;
            if (! reverbOn)
                reverb->clearLines(); // switching on again starts from silence
        }
        if (reverbOn)
            reverb->process (left, right);
    }

    // A finite input can still overflow somewhere (extreme settings): start
    // the whole chain again from rest rather than keep the overflow.
    if (! std::isfinite (left) || ! std::isfinite (right))
    {
        clearGlobalChain();
        left = right = 0.0f;
    }
}

void SynthEngine::followMasterModulation (const SamplerVoice* lastRendered)
{
    // Matrix offsets belong to a voice, while the master EQ plays once for
    // all of them: it takes the offsets of the last voice rendered in this
    // sample (in voice order, so the choice stays put while notes overlap)
    // and holds them while no voice sounds; an offset whose target no slot
    // aims at any more returns to 0.
    static constexpr int targets[] = { EngineIndex::eqFrequency, EngineIndex::eqQ, EngineIndex::eqAmount,
                                       EngineIndex::effectHighPass };

    for (size_t i = 0; i < masterOffsets.size(); ++i)
    {
        const int k = targets[i];
        if (lastRendered != nullptr)
        {
            masterOffsets[i] = lastRendered->getModulation().offset (k);
            continue;
        }

        bool aimed = false;
        for (const auto& target : paramHelper.matrixTargets)
            aimed = aimed || target.load() == k;
        if (! aimed)
            masterOffsets[i] = 0.0f;
    }
}

float SynthEngine::nextPeak (float previous, float value) const
{
    const float magnitude = std::abs (value);
    const float next = magnitude > previous ? magnitude : previous * peakDecay;
    return juce::jlimit (0.0f, 1.0f, next);
}

bool SynthEngine::isSettled (int s) const
{
    // The ramps reach their targets. The cutoff's one-pole stops within 1e-7
    // of its target, or where its step rounds back to the value it has.
    const int index = smoothedIndexes[s];
    const float target = paramHelper.values[(size_t) index];
    const auto& smoother = paramHelper.smoothers[(size_t) s];
    const float value = smoother.value;
    if (! std::isfinite (value))
        return false;
    const bool arrived = s == 0 ? (std::abs (target - value) <= 0.0000001f
                                   || (std::isfinite (target) && (value * smoother.x + target) * smoother.factor == value))
                                : target == value;
    return arrived && paramHelper.smoothedValues[(size_t) index] == value;
}

bool SynthEngine::isChainAtRest() const
{
    const auto& values = paramHelper.values;
    if (reverbWasOn || ! (values[(size_t) EngineIndex::eqEnabled] <= 0.5f) || ! (values[(size_t) EngineIndex::chorusEnabled] <= 0.5f)
        || ! (values[(size_t) EngineIndex::delayOn] <= 0.5f) || ! (values[(size_t) EngineIndex::reverbOn] <= 0.5f))
        return false;

    for (int s = 0; s < ParamHelper::numSmoothers; ++s)
        if (! isSettled (s))
            return false;

    // A blocker that is not a number would be caught by the chain's guard.
    return std::isfinite (dcLeft.previousOutput) && std::isfinite (dcRight.previousOutput);
}

//==============================================================================
void SynthEngine::setChainRestAllowed (bool allowed)
{
    chainRest.allowed = allowed;
    wakeChain();
}

void SynthEngine::wakeChain()
{
    chainRest.resting = false;
    chainRest.settledSamples = 0;
}

void SynthEngine::readChainSettings (ChainSettings& settings) const
{
    const auto& values = paramHelper.values;
    size_t n = 0;
    for (int k = EngineIndex::eqEnabled; k <= EngineIndex::delayHigh; ++k)
        settings[n++] = values[(size_t) k];
    for (int k = EngineIndex::effectHighPass; k <= EngineIndex::chorusTwo; ++k)
        settings[n++] = values[(size_t) k];
    for (const float offset : masterOffsets)
        settings[n++] = offset;
    jassert (n == settings.size());
}

bool SynthEngine::renderRestingChain (float* left, float* right, int numSamples)
{
    auto& rest = chainRest;

    // A setting the chain hears moved: it runs again, and its memory has to
    // show it settled once more (a longer delay time reaches further back).
    // Bits are compared, so that a setting that is not a number stays put.
    ChainSettings now;
    readChainSettings (now);
    if (std::memcmp (now.data(), rest.settings.data(), sizeof (now)) != 0)
    {
        rest.settings = now;
        wakeChain();
        return false;
    }

    if (! rest.resting)
    {
        if (! rest.allowed || rest.settledSamples < rest.memory)
            return false;
        // A smoother on its way runs sample by sample: the chain with it (it
        // stays settled, so the count goes on).
        for (int s = 0; s < ParamHelper::numSmoothers; ++s)
            if (! isSettled (s))
                return false;
        rest.resting = true;
    }
    else
    {
        for (int s = 0; s < ParamHelper::numSmoothers; ++s)
        {
            if (! isSettled (s))
            {
                rest.resting = false;
                return false;
            }
        }
    }

    // The chain stands still where it stopped (lines, filters, modulators);
    // its last output is held, so that nothing steps when it runs again.
    const float outLeft = rest.heldLeft, outRight = rest.heldRight;
    float peakL = peakLeft.load(), peakR = peakRight.load();
    for (int i = 0; i < numSamples; ++i)
    {
        peakL = nextPeak (peakL, outLeft);
        peakR = nextPeak (peakR, outRight);
        left[i] += outLeft;
        right[i] += outRight;
    }
    peakLeft = peakL;
    peakRight = peakR;
    return true;
}

bool SynthEngine::anyVoiceSounding (int limit)
{
    auto& controller = *voiceController;
    for (int i = 0; i < limit; ++i)
        if (controller.getVoice (i).isSounding())
            return true;
    return false;
}

int SynthEngine::renderSpan (float* left, float* right, int numSamples)
{
    auto& controller = *voiceController;

    smoothParameters();
    controller.applyPendingRequests();

    const int limit = juce::jlimit (1, ManualVoiceController::voiceCount, controller.voiceLimit.load());
    if (anyVoiceSounding (limit))
    {
        renderVoicesAndChain (left, right, limit);
        return 1;
    }

    // Nothing sounds: what is left of every sample is the global chain.
    controller.soundingVoiceCount = 0;
    followMasterModulation (nullptr);

    float peakL = peakLeft.load(), peakR = peakRight.load();

    if (isChainAtRest())
    {
        wakeChain(); // the effects are off: nothing of theirs is held

        // Settled smoothers and every effect off: the DC blockers alone,
        // their state in registers. A parameter another thread moves now is
        // heard from the next span on, as it would be from the next block.
        DcBlocker l = dcLeft, r = dcRight;
        for (int i = 0; i < numSamples; ++i)
        {
            const float outLeft = l.process (0.0f);
            const float outRight = r.process (0.0f);
            peakL = nextPeak (peakL, outLeft);
            peakR = nextPeak (peakR, outRight);
            left[i] += outLeft;
            right[i] += outRight;
        }
        dcLeft = l;
        dcRight = r;
        peakLeft = peakL;
        peakRight = peakR;
        return numSamples;
    }

    if (renderRestingChain (left, right, numSamples))
        return numSamples;

    // The chain sample by sample, watched for how long its output has stayed
    // within the threshold of one value (the mark).
    auto& rest = chainRest;
    float markLeft = rest.markLeft, markRight = rest.markRight;
    int settled = rest.settledSamples;
    float outLeft = 0.0f, outRight = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        if (i > 0)
            smoothParameters();

        outLeft = 0.0f;
        outRight = 0.0f;
        runChain (outLeft, outRight);

        if (std::abs (outLeft - markLeft) > chainRestThreshold || std::abs (outRight - markRight) > chainRestThreshold)
        {
            markLeft = outLeft;
            markRight = outRight;
            settled = 0;
        }
        else if (settled < rest.memory)
        {
            ++settled;
        }

        peakL = nextPeak (peakL, outLeft);
        peakR = nextPeak (peakR, outRight);

        left[i] += outLeft;
        right[i] += outRight;
    }
    rest.markLeft = markLeft;
    rest.markRight = markRight;
    rest.settledSamples = settled;
    rest.heldLeft = outLeft;
    rest.heldRight = outRight;

    // The meters are read by the editor: once per span is plenty.
    peakLeft = peakL;
    peakRight = peakR;
    return numSamples;
}

void SynthEngine::renderNextSample (float* left, float* right)
{
    auto& controller = *voiceController;

    smoothParameters();
    controller.applyPendingRequests();

    renderVoicesAndChain (left, right, juce::jlimit (1, ManualVoiceController::voiceCount, controller.voiceLimit.load()));
}

void SynthEngine::renderVoicesAndChain (float* left, float* right, int limit)
{
    auto& controller = *voiceController;

    float sumLeft = 0.0f, sumRight = 0.0f;

    // Stage by stage over the voices: their filters, independent of one
    // another, then run back to back. The sum keeps the order of the voices.
    SamplerVoice* voices[ManualVoiceController::voiceCount];
    SamplerVoice* sounding[ManualVoiceController::voiceCount];
    controller.beginSample();
    for (int i = 0; i < limit; ++i)
        voices[i] = &controller.getVoice (i);
    const int rendered = SamplerVoice::renderSourcesMany (voices, limit, sounding);
    SamplerVoice::renderFilters (sounding, rendered);
    SamplerVoice::renderFinishes (sounding, rendered, sumLeft, sumRight);

    controller.soundingVoiceCount = rendered;
    followMasterModulation (rendered > 0 ? sounding[rendered - 1] : nullptr);

    float outLeft = sumLeft, outRight = sumRight;
    wakeChain();
    runChain (outLeft, outRight);

    peakLeft = nextPeak (peakLeft.load(), outLeft);
    peakRight = nextPeak (peakRight.load(), outRight);

    *left += outLeft;
    *right += outRight;
}
