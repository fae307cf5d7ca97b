#include "engine/SamplerVoice.h"

#include <cmath>

#include <xsimd/xsimd.hpp>

#include "engine/EnvelopeLanes.h"
#include "engine/KivMpeProcessor.h"
#include "engine/PitchRatioLanes.h"
#include "engine/VoiceTuning.h"
#include "params/EngineIndex.h"
#include "params/MicroTuning.h"
#include "params/PitchRange.h"
#include "params/ParamHelper.h"

namespace
{
constexpr float pi = 3.14159265f;

namespace source = EngineIndex::source;

/** floor for the small whole-number switches, safe for any float. */
int floorToInt (float value)
{
    if (! (value > -1000.0f && value < 1000.0f))
        return 0;
    return (int) std::floor (value);
}
} // namespace

SamplerVoice::SamplerVoice (int index, VoiceEnvironment& env, VoiceTuning& voiceTuning, IVoiceNotifier& voiceNotifier,
                            float rate)
    : voiceIndex (index),
      environment (env),
      params (env.paramHelper),
      tuning (voiceTuning),
      notifier (voiceNotifier),
      modulation (env.paramHelper, env.routing),
      random (ParkMillerRandom::makeSeed ((uint32_t) index))
{
    envelopes[0] = std::make_unique<AdsrEnvelope> (modulation, EngineIndex::ampEnvelopeBase, EngineIndex::ampCrush, tuning);
    envelopes[1] = std::make_unique<AdsrEnvelope> (modulation, EngineIndex::filterEnvelopeBase, EngineIndex::filterCrush, tuning);
    envelopes[2] = std::make_unique<AdsrEnvelope> (modulation, EngineIndex::modEnvelopeBase, EngineIndex::modCrush, tuning);

    for (int layer = 0; layer < numLayers; ++layer)
        layers[(size_t) layer] = std::make_unique<VoiceSampleLayer> (env.loader, layer, &modulation, rate, voiceIndex);

    for (int n = 0; n < numLfos; ++n)
        lfos[(size_t) n] = std::make_unique<Lfo> (rate, ParkMillerRandom::makeSeed ((uint32_t) (voiceIndex * numLfos + n)));

    for (auto& band : hissBands)
        band = std::make_unique<EqBand>();
    outputSection = std::make_unique<VoiceOutputSection> (rate, ParkMillerRandom::makeSeed ((uint32_t) voiceIndex),
                                                         &env.ladderLanes, voiceIndex);

    for (auto& value : randomValues)
        value = random.bipolarOpen();

    setSampleRate (rate);
    allLayersFinished = true;
    muteGroups.fill (0);
}

SamplerVoice::~SamplerVoice() = default;

void SamplerVoice::reserveForSampleRate (float rate, unsigned layerMask)
{
    for (int layer = 0; layer < numLayers; ++layer)
        if ((layerMask >> layer) & 1u)
            layers[(size_t) layer]->allocate (rate);
}

void SamplerVoice::setSampleRate (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;

    for (auto& envelope : envelopes)
        envelope->setSampleRate (sampleRate);
    for (auto& lfo : lfos)
        lfo->setSampleRate (sampleRate);
    for (auto& layer : layers)
        layer->setSampleRate (sampleRate);
    for (auto& band : hissBands)
    {
        band->setSampleRate (sampleRate);
        band->setParameters (10000.0f, 1.0f, 0.0f);
    }
    outputSection->setSampleRate (sampleRate);

    glide.rateFactor = sampleRate / 44100.0f;
    glide.intensity = -1.0f;

    const float rateFactor = 44100.0f / sampleRate < 1.0f ? 44100.0f / sampleRate : 1.0f;
    dcPole = 0.999f - 0.00001f * rateFactor;
    dcInput[0] = dcInput[1] = dcOutput[0] = dcOutput[1] = 0.0f;

    crossfadeLength = (int) (sampleRate * 160.0f / 44100.0f);
    if (crossfadeLength < 1)
        crossfadeLength = 1;
    crossfadeStep = 1.0f / (float) crossfadeLength;
    crossfadeCounter = crossfadeLength + 1;
    pendingStart = false;
    releaseAfterStart = false;
    deferredVelocity = 0.0f;
    deferredNote = 0;
    startedNote = 60;

    ownRecord.prepare (sampleRate);
}

KivMpeProcessor* SamplerVoice::mpeProcessor() const
{
    return environment.mpeProcessor;
}

MpeNoteState& SamplerVoice::recordOf (int key)
{
    if (auto* mpe = mpeProcessor())
        if (key >= 0 && key < KivMpeProcessor::numNoteRecords)
            return mpe->getNoteRecord (key);
    return ownRecord;
}

//==============================================================================
float SamplerVoice::tunedPitchOf (int key) const
{
    if (key < 0 || key > 127)
        return 60.0f;

    auto& microTuning = environment.microTuning;
    if (microTuning.mtsEnabled)
        return (float) key;

    const float pitch = microTuning.tuningTable[(size_t) key];
    return std::isfinite (pitch) ? PitchRange::pitch (pitch, (float) key) : (float) key;
}

float SamplerVoice::currentBend() const
{
    if (auto* mpe = mpeProcessor(); mpe != nullptr && mpe->isMpeEnabled())
        return glideSourceRecord->masterBend;
    return params.pitchBend;
}

float SamplerVoice::retuningOf (int key) const
{
    return environment.microTuning.retuningOf (key);
}

void SamplerVoice::refreshRetuning()
{
    if (isSounding())
        mtsRetune = retuningOf (startedNote);
}

float SamplerVoice::targetPitch() const
{
    const float retune = environment.microTuning.mtsEnabled ? mtsRetune : 0.0f;
    return glideSourceRecord->tuningCurrent + tunedPitch + retune + currentBend() * params.pitchBendRange;
}

float SamplerVoice::startPitch (int key, float retune) const
{
    // A note starts from its tuned pitch: with a portamento mode on, the bend
    // and the per-note tuning are reached through the glide, like any other
    // change of the target. A tuning master's notes start where they sound.
    if (! environment.microTuning.mtsEnabled)
        return tunedPitch;

    return (float) key + glideSourceRecord->tuningCurrent + retune + currentBend() * params.pitchBendRange;
}

void SamplerVoice::setUpGlide (float target)
{
    const float distance = std::abs (glide.currentPitch - target);
    glide.distanceFactor = params.values[(size_t) EngineIndex::portamentoTime] > 0.5f ? distance * 0.1f + 0.1f : 1.0f;

    // A larger intensity glides slower; with "portamentotime" on the glide time
    // hardly depends on the interval.
    const float intensity = modulation.modulated (EngineIndex::portamentoIntensity);
    glide.intensity = intensity;

    float step = 1.0f;
    if (intensity > 0.00001f)
    {
        const float base = 0.11f - 0.1f * intensity;
        const float base2 = base * base;
        step = glide.distanceFactor * (base2 * base2 * base2 * 10000.0f + 0.0001f) / glide.rateFactor;
    }

    glide.step = (std::isfinite (step) && step > 0.0f) ? step : 1.0f;
}

float SamplerVoice::curvedVelocity (float v) const
{
    float b = modulation.modulated (EngineIndex::velocityCurve);
    b = std::isfinite (b) ? juce::jlimit (0.0f, 1.0f, b) : 0.5f;

    // Below the centre the curve bends towards v³, above it towards 1 - (1 - v)³;
    // the result runs 0 to 0.5.
    if (b <= 0.5f)
        return ((0.5f - b) * v * v + b) * v;

    const float w = 1.0f - v;
    return (b - 0.5f) * (1.0f - w * w * w) + (1.0f - b) * v;
}

//==============================================================================
void SamplerVoice::noteOn (int newNote, float newVelocity)
{
    if (! std::isfinite (newVelocity))
        newVelocity = 0.0f;
    newVelocity = juce::jlimit (0.0f, 1.0f, newVelocity);

    const bool poly = params.values[(size_t) EngineIndex::polyMode] > 0.5f;
    noteRecord = &recordOf (newNote);
    if (! poly)
        glideSourceRecord = noteRecord;

    note = newNote;
    const int mode = floorToInt (modulation.modulated (EngineIndex::portamentoMode));

    // A note that arrives while an earlier one still waits for its fade takes
    // its place and the fade goes on where it is.
    const bool wasFading = pendingStart && crossfadeCounter < crossfadeLength;
    const int fadePosition = crossfadeCounter;

    crossfadeCounter = crossfadeLength + 1;
    pendingStart = false;
    releaseAfterStart = false;
    heldWhilePending = 0;
    releaseCountdown = 0;

    if (allLayersFinished || envelopes[0]->isIdle())
    {
        startNote (newNote, newVelocity);
    }
    else if (poly || mode == 0 || keyHeld == 0)
    {
        crossfadeCounter = wasFading ? fadePosition : 0;
        pendingStart = true;
    }
    else
    {
        // Legato: the layers play on; only the glide is re-aimed.
        tunedPitch = tunedPitchOf (newNote);
        setUpGlide (startPitch (newNote, retuningOf (newNote)));
    }

    deferredVelocity = newVelocity;
    deferredNote = newNote;
    lastVelocity = newVelocity;
    tuning.sounding = true;
}

void SamplerVoice::startNote (int newNote, float newVelocity)
{
    if (newNote < 0)
    {
        becomeIdle();
        return;
    }

    startedNote = newNote;
    glideSourceRecord = noteRecord;

    // The settings this start reads (LFO phases, velocity curve, glide) come
    // from this voice's own matrix: its sources as they stand, before the
    // note's own velocity and key are known.
    evaluateMatrix (envelopes[0]->getLevel(), envelopes[1]->getLevel(), envelopes[2]->getLevel(), false);

    const auto& values = params.values;

    for (int n = 0; n < numLfos; ++n)
    {
        if (values[(size_t) (EngineIndex::lfoTrigger1 + EngineIndex::lfoStride * n)] > 0.5f)
        {
            auto& lfo = *lfos[(size_t) n];
            lfo.setPhase (modulation.modulated (EngineIndex::lfoPhase1 + n) * Lfo::stepsPerCycle);
            lfo.setHeldValue (random.bipolarOpen());
        }
    }

    const float curved = curvedVelocity (newVelocity);
    velocityGain = 2.0f * curved;
    velocity = juce::jlimit (0, 127, (int) std::floor (254.0f * curved + 0.5f));

    tunedPitch = tunedPitchOf (newNote);
    mtsRetune = retuningOf (newNote);
    const float target = startPitch (newNote, mtsRetune);
    setUpGlide (target);
    if (floorToInt (modulation.modulated (EngineIndex::portamentoMode)) != 2 || ! std::isfinite (glide.currentPitch))
        glide.currentPitch = target;

    for (int i = numRandomValues - 1; i > 0; --i)
        randomValues[(size_t) i] = randomValues[(size_t) (i - 1)];
    randomValues[0] = random.bipolarOpen();

    keyFollow = tunedPitch / 24.0f - 2.5f;
    pressure = 0.0f;

    updateModulation (0.0f, 0.0f, 0.0f);

    for (auto& envelope : envelopes)
        envelope->reset (AdsrEnvelope::attack);

    dcInput[0] = dcInput[1] = dcOutput[0] = dcOutput[1] = 0.0f;

    // The layers choose their converter's octave from the pitch the tuning
    // gives the key: a key tuned far up starts reading its octaves at once
    // instead of having the read bound raise them a few at a time.
    const int mode = environment.resamplerMode;
    const float tunedStart = tunedPitch + (environment.microTuning.mtsEnabled ? mtsRetune : 0.0f);
    for (int layer = 0; layer < numLayers; ++layer)
    {
        muteGroups[(size_t) layer] = layers[(size_t) layer]->startNote (newNote, tunedStart, velocity, mode);
        environment.startedKeys.record (layer, newNote, layers[(size_t) layer]->getLookupKey());
    }

    notifier.notifyOtherVoices (muteGroups.data(), voiceIndex);

    for (auto& band : hissBands)
        band->reset();
    keyHeld = 1;
    outputSection->reset();
    allLayersFinished = false;
}

void SamplerVoice::release()
{
    // The waiting note still starts once the old one has faded (ending the
    // fade early would jump the old note back to full level); it then keeps
    // its gate for as long as its key was held, so a note shorter than the
    // fade sounds as it would on a free voice.
    if (pendingStart)
    {
        releaseAfterStart = true;
        return;
    }

    crossfadeCounter = crossfadeLength + 1;
    keyHeld = 0;
    releaseCountdown = 0;

    const bool oneShot = params.values[(size_t) EngineIndex::oneShot] > 0.5f;
    for (auto& layer : layers)
    {
        layer->release();
        if (oneShot)
            layer->stopLooping();
    }

    tuning.sounding = false;
}

void SamplerVoice::reset()
{
    // A reset follows a loading gate that may have deleted the zones the
    // layers point at: forget them before releasing, so nothing writes into a
    // freed zone.
    becomeIdle();
    for (auto& layer : layers)
        layer->release();
    tuning.sounding = false;
}

void SamplerVoice::becomeIdle()
{
    for (auto& layer : layers)
        layer->clearZone();

    keyHeld = 0;
    sustained = 0;
    envelopes[0]->reset (AdsrEnvelope::idle);
    crossfadeCounter = crossfadeLength + 1;
    pendingStart = false;
    releaseAfterStart = false;
    releaseCountdown = 0;
}

void SamplerVoice::choke()
{
    if (pendingStart)
        return;

    crossfadeCounter = 0;
    pendingStart = true;
    releaseAfterStart = false;
    deferredNote = -1;
}

bool SamplerVoice::isKeyReleased() const
{
    return keyHeld == 0 || releaseAfterStart || releaseCountdown > 0;
}

//==============================================================================
void SamplerVoice::updateLfoRates()
{
    const auto& settings = environment.sampleSettings;
    for (int n = 0; n < numLfos; ++n)
    {
        auto& lfo = *lfos[(size_t) n];
        lfo.setWaveform (settings.lfoWaveforms[n]);
        lfo.setRate (settings.lfoRates[n] + modulation.offset (EngineIndex::lfoRate1 + EngineIndex::lfoStride * n));
    }
}

void SamplerVoice::updateModulation (float amp, float vcf, float mod)
{
    evaluateMatrix (amp, vcf, mod, true);
}

namespace
{
constexpr uint32_t lfoSources = 7u << source::lfo1;
}

__attribute__ ((always_inline)) inline void SamplerVoice::evaluateLfos (bool tickLfos)
{
    // An LFO that no slot reads keeps its phase moving, so that it is where it
    // would have been once a slot starts to read it.
    for (int n = 0; n < numLfos; ++n)
    {
        auto& lfo = *lfos[(size_t) n];
        if (! modulation.usesSource (source::lfo1 + n))
        {
            if (tickLfos)
                lfo.advance();
            continue;
        }

        float output = tickLfos ? lfo.tick() : lfo.getOutput();
        if (params.values[(size_t) (EngineIndex::lfoUnipolar1 + n)] > 0.5f)
            output += 1.0f;
        sources[(size_t) (source::lfo1 + n)] = output;
    }
}

void SamplerVoice::evaluateMatrix (float amp, float vcf, float mod, bool tickLfos)
{
    evaluateLfos (tickLfos);

    // The other sources only where a slot reads one of them: a source no
    // slot reads is never looked at, so it may keep an old value.
    if ((environment.routing.getUsedSources() & ~lfoSources) == 0)
    {
        modulation.apply (sources.data()); // also clears what the last assigned slots left
        return;
    }

    sources[source::ampEnvelope] = amp;
    sources[source::filterEnvelope] = vcf;
    sources[source::modEnvelope] = mod;
    sources[source::velocity] = velocityGain;
    sources[source::pitchWheel] = currentBend();
    sources[source::modWheel] = params.modWheel;
    sources[source::alternate] = alternate ? 1.0f : -1.0f;
    for (int i = 0; i < numRandomValues; ++i)
        sources[(size_t) (source::random1 + i)] = randomValues[(size_t) i];
    sources[source::keyboard] = keyFollow;
    sources[source::aftertouch] = pressure;
    sources[source::one] = 1.0f;
    for (int i = 0; i < 4; ++i)
        sources[(size_t) (source::parameter1 + i)] = params.modulationSourceValues[(size_t) (source::parameter1 + i)];

    if (modulation.usesSource (source::mpe1) || modulation.usesSource (source::mpe2))
    {
        float crossfade1 = 1.0f, crossfade2 = 0.0f;
        if (auto* mpe = mpeProcessor())
        {
            crossfade1 = mpe->settings.crossfade1;
            crossfade2 = mpe->settings.crossfade2;
        }
        sources[source::mpe1] = glideSourceRecord->crossfadedSource (crossfade1);
        sources[source::mpe2] = glideSourceRecord->crossfadedSource (crossfade2);
    }

    modulation.apply (sources.data());
}

//==============================================================================
float SamplerVoice::crossfadeGain()
{
    float gain = 1.36f;

    if (crossfadeCounter < crossfadeLength && pendingStart)
    {
        // A raised cosine from 1.36 down to 0 over the crossfade length.
        gain = 0.68f + 0.68f * fastSin (pi * (float) crossfadeCounter * crossfadeStep + 0.5f * pi);
        if (! releaseAfterStart)
            ++heldWhilePending;
    }
    else if (pendingStart)
    {
        pendingStart = false;
        const bool releaseLater = releaseAfterStart;
        releaseAfterStart = false;
        startNote (deferredNote, deferredVelocity);
        if (releaseLater && deferredNote >= 0)
        {
            if (heldWhilePending > 0)
                releaseCountdown = heldWhilePending;
            else
                release();
        }
        heldWhilePending = 0;
    }

    if (crossfadeCounter <= crossfadeLength)
        ++crossfadeCounter;

    return gain;
}

float SamplerVoice::saturate (float x, float drive, float makeUp)
{
    // A silent bus (often the direct one) passes its zero, sign and all,
    // without the division.
    if (x == 0.0f && passesZero (drive, makeUp))
        return x;

    // A rational soft clip, w P / (|w| P + 12) with P = |w|² + 3|w| + 6, which
    // is linear for small inputs and tends to ±1; the make-up restores the
    // level of a full-scale input.
    const float w = 2.0f * drive * x;
    const float a = std::abs (w);
    const float p = (a + 3.0f) * a + 6.0f;
    return makeUp * w * p / (a * p + 12.0f);
}

void SamplerVoice::saturateBuses (float (&buses)[4], float drive, float makeUp)
{
    // saturate's arithmetic in its order, lane by lane; where it passes a
    // silent bus, the lane keeps its zero.
    using F = xsimd::batch<float, xsimd::sse2>;
    const F x = F::load_unaligned (buses);
    const F w = F (2.0f * drive) * x;
    const F a = xsimd::abs (w);
    const F p = (a + F (3.0f)) * a + F (6.0f);
    const F y = F (makeUp) * w * p / (a * p + F (12.0f));
    const auto keep = (x == F (0.0f)) & xsimd::batch_bool<float, xsimd::sse2> (passesZero (drive, makeUp));
    xsimd::select (keep, x, y).store_unaligned (buses);
}

void SamplerVoice::readSampleSettings (VoiceEnvironment& env)
{
    const auto& block = env.paramHelper;
    const auto& values = block.values;
    const auto& smoothed = block.smoothedValues;
    auto& s = env.sampleSettings;

    s.oneShot = values[(size_t) EngineIndex::oneShot] > 0.5f;
    s.portamento = values[(size_t) EngineIndex::portamentoMode] > 0.5f;

    s.numEnabled = 0;
    uint8_t zeros = 0;
    for (int layer = 0; layer < numLayers; ++layer)
    {
        s.toFilter[layer] = values[(size_t) (EngineIndex::filterLayerA + layer)] > 0.5f;
        if (values[(size_t) EngineIndex::layerParameter (layer, EngineIndex::layerEnabled)] > 0.5f)
        {
            s.zerosBefore[s.numEnabled] = zeros;
            zeros = 0;
            s.enabledLayers[s.numEnabled++] = layer;
        }
        else
        {
            zeros |= s.toFilter[layer] ? 1 : 2;
        }
    }
    s.zerosBefore[s.numEnabled] = zeros;

    s.filterBus = block.filterLayerAny;
    s.directBus = block.filterLayerNotAll;
    s.saturationFromLayer = env.resamplerMode == 3;
    s.drive = values[(size_t) EngineIndex::sampleSaturation];
    s.makeUp = block.saturationGain;
    s.hiss = values[(size_t) EngineIndex::sampleHiss];
    s.filterMode = (int) values[(size_t) EngineIndex::filterMode];
    s.perSampleCoefficients = block.perSampleCoefficients;
    s.globalVelocity = values[(size_t) EngineIndex::globalVelocity] > 0.5f;
    s.volume = smoothed[(size_t) EngineIndex::volume];
    s.cutoff = smoothed[(size_t) EngineIndex::filterCutoff];

    for (int n = 0; n < numLfos; ++n)
    {
        s.lfoWaveforms[n] = block.lfoWaveforms[(size_t) n];
        s.lfoRates[n] = block.lfoRates[(size_t) n];
    }
}

bool SamplerVoice::renderSources()
{
    if (! isSounding())
        return false;

    readSampleSettings (environment);

    noteRecord->tickOnce (environment.renderedSamples);
    openSample();
    modulateSample();
    renderLayers();
    return true;
}

namespace
{
// Measured (bench BM_EnvelopesOfTwelveVoices): twelve voices' blocks at once
// run about 28 % faster in AVX2 lanes than one by one and 14 % at SSE2; one
// voice's three run 20 % slower.
constexpr int minimumLanedEnvelopes = 12;
} // namespace

int SamplerVoice::renderSourcesMany (SamplerVoice* const* voices, int count, SamplerVoice** sounding)
{
    // Voice after voice, each through all of its stages, where more voices
    // come than the lanes hold or a note starts after its fade: the note
    // tells the voices of its mute groups, which may choke them, and judges
    // them by what they have rendered so far.
    if (count <= 0)
        return 0;

    // The sounding voices, in order, go to sounding at once: in passes no
    // voice starts or stops another's sound, so each pass renders them all.
    int rendered = 0;
    bool oneByOne = count * numEnvelopes > lanes::EnvelopeBlocks::capacity
                 || count * numLayers > lanes::PitchRatios::capacity;
    for (int i = 0; i < count && ! oneByOne; ++i)
    {
        auto& voice = *voices[i];
        if (! voice.isSounding())
            continue;
        oneByOne = voice.pendingStart && ! (voice.crossfadeCounter < voice.crossfadeLength);
        sounding[rendered++] = &voice;
    }

    readSampleSettings (voices[0]->environment);
    const auto& settings = voices[0]->environment.sampleSettings;

    if (oneByOne)
    {
        rendered = 0;
        for (int i = 0; i < count; ++i)
        {
            auto& voice = *voices[i];
            if (! voice.isSounding())
                continue;
            voice.noteRecord->tickOnce (voice.environment.renderedSamples);
            voice.openSample();
            voice.modulateSample();
            voice.renderLayers();
            sounding[rendered++] = &voice;
        }
        return rendered;
    }

    // Otherwise no stage of a voice touches another voice, and each stage
    // runs across the voices: fades, gates and releases, gathering the
    // envelope blocks that fall due; those blocks side by side; envelopes,
    // LFOs, matrix and glide, gathering the pitch ratios that moved; those
    // ratios side by side; the layers, each voice's buses saturated side by
    // side.
    int numDue = 0;
    for (int k = 0; k < rendered; ++k)
    {
        auto& voice = *sounding[k];
        voice.openSample();
        for (auto& envelope : voice.envelopes)
            numDue += envelope->isBlockDue() ? 1 : 0;
    }

    // The blocks are worked out step by step, each step's division waiting
    // for the last: the lanes pay only with many blocks at once (a chord's
    // voices fall due together), whose groups' chains overlap; otherwise
    // each envelope works its block out in process, from the same settings.
    lanes::EnvelopeBlocks blocks;
    AdsrEnvelope* laned[lanes::EnvelopeBlocks::capacity];
    int numLaned = 0;
    if (numDue >= minimumLanedEnvelopes)
        for (int k = 0; k < rendered; ++k)
            for (auto& envelope : sounding[k]->envelopes)
                if (envelope->isBlockDue() && envelope->beginBlock (sounding[k]->current.gate, blocks, numLaned))
                    laned[numLaned++] = envelope.get();

    if (numLaned >= minimumLanedEnvelopes)
    {
        blocks.pad (numLaned);
        lanes::envelopeBlocks() (blocks, numLaned);
        for (int j = 0; j < numLaned; ++j)
            laned[j]->endBlock (blocks, j);
    }

    lanes::PitchRatios ratios;
    VoiceSampleLayer* pitched[lanes::PitchRatios::capacity];
    int numPitched = 0;
    for (int k = 0; k < rendered; ++k)
    {
        auto& voice = *sounding[k];
        voice.noteRecord->tickOnce (voice.environment.renderedSamples);
        voice.modulateSample();

        for (int e = 0; e < settings.numEnabled; ++e)
        {
            auto& sampleLayer = *voice.layers[(size_t) settings.enabledLayers[e]];
            if (sampleLayer.beginPitchRatio (voice.current.pitch, ratios.notes[numPitched], ratios.references[numPitched]))
                pitched[numPitched++] = &sampleLayer;
        }
    }

    if (numPitched > 0)
    {
        ratios.pad (numPitched);
        lanes::pitchRatios() (ratios, numPitched);
        for (int j = 0; j < numPitched; ++j)
            pitched[j]->endPitchRatio (ratios.ratios[j]);
    }

    for (int k = 0; k < rendered; ++k)
        sounding[k]->renderLayers();

    return rendered;
}

void SamplerVoice::openSample()
{
    // Without a note waiting for its fade, the gain stands and the count runs on.
    if (pendingStart)
    {
        current.fade = crossfadeGain();
    }
    else
    {
        current.fade = 1.36f;
        if (crossfadeCounter <= crossfadeLength)
            ++crossfadeCounter;
    }
    current.gate = keyHeld != 0 || sustained != 0 || environment.sampleSettings.oneShot;

    // A key let go during the fade lets go of its note once the note has been
    // held as long. (The envelopes have their gate already; a release changes
    // nothing that they or the matrix read.)
    if (releaseCountdown > 0 && --releaseCountdown == 0)
        release();
}

void SamplerVoice::modulateSample()
{

    const float amp = envelopes[0]->process (current.gate);
    const float vcf = envelopes[1]->process (current.gate);
    const float mod = envelopes[2]->process (current.gate);
    current.amp = amp;
    current.filterEnvelope = vcf;

    updateLfoRates();

    // The matrix: in place where its slots read nothing but LFOs.
    if ((environment.routing.getUsedSources() & ~lfoSources) == 0)
    {
        evaluateLfos (true);
        modulation.apply (sources.data());
    }
    else
    {
        updateModulation (amp, vcf, mod);
    }

    // Pitch and glide.
    const float target = targetPitch();
    if (! std::isfinite (glide.currentPitch))
        glide.currentPitch = std::isfinite (target) ? target : tunedPitch;

    if (std::isfinite (target))
    {
        if (environment.sampleSettings.portamento && target != glide.currentPitch)
        {
            if (glide.currentPitch < target)
                glide.currentPitch = juce::jmin (glide.currentPitch + glide.step, target);
            else
                glide.currentPitch = juce::jmax (glide.currentPitch - glide.step, target);
        }
        else
        {
            glide.currentPitch = target;
        }
    }

    current.pitch = glide.currentPitch + tuning.detuneOffset;
}

void SamplerVoice::renderLayers()
{
    const auto& settings = environment.sampleSettings;
    const auto& values = params.values;
    const auto& smoothed = params.smoothedValues;
    const float pitch = current.pitch;
    const float vcf = current.filterEnvelope;

    // The layers onto the two buses.
    // Plain locals rather than arrays picked through a pointer: the sums stay
    // in registers across the layer loop.
    float filterLeft = 0.0f, filterRight = 0.0f;
    float directLeft = 0.0f, directRight = 0.0f;
    bool finished = true;

    // A layer that gives nothing (also a disabled one) adds zeros, whatever
    // its volume and pan (both finite and not negative): no need to work them
    // out. Adding the zeros still turns a bus of -0 into +0, as the full sum
    // would.
    const auto addZeros = [&] (int buses) {
        if ((buses & 1) != 0)
        {
            filterLeft += 0.0f;
            filterRight += 0.0f;
        }
        if ((buses & 2) != 0)
        {
            directLeft += 0.0f;
            directRight += 0.0f;
        }
    };

    for (int e = 0; e < settings.numEnabled; ++e)
    {
        addZeros (settings.zerosBefore[e]);

        const int layer = settings.enabledLayers[e];
        float l = 0.0f, r = 0.0f;
        const bool layerFinished = layers[(size_t) layer]->process (l, r, pitch);
        finished = finished && layerFinished;

        if (l == 0.0f && r == 0.0f && ! std::signbit (l) && ! std::signbit (r))
        {
            addZeros (settings.toFilter[layer] ? 1 : 2);
            continue;
        }

        const int volumeIndex = EngineIndex::layerParameter (layer, EngineIndex::layerVolume);
        const int panIndex = EngineIndex::layerParameter (layer, EngineIndex::layerPan);
        const float volume = juce::jmax (modulation.offset (volumeIndex) + smoothed[(size_t) volumeIndex], 0.0f);
        const float pan = juce::jlimit (0.0f, 1.0f, modulation.offset (panIndex) + values[(size_t) panIndex]);
        l *= volume * (1.0f - pan * pan);
        r *= volume * (1.0f - (1.0f - pan) * (1.0f - pan));

        if (settings.toFilter[layer])
        {
            filterLeft += l;
            filterRight += r;
        }
        else
        {
            directLeft += l;
            directRight += r;
        }
    }
    addZeros (settings.zerosBefore[settings.numEnabled]);

    allLayersFinished = finished;

    float drive = settings.drive;
    float makeUp = settings.makeUp;
    if (settings.saturationFromLayer)
    {
        drive = layers[0]->getSaturationDrive();
        makeUp = layers[0]->getSaturationMakeUp();
    }

    // The converter's hiss: a 10 kHz band that the lowest setting bypasses.
    const float hiss = settings.hiss + modulation.offset (EngineIndex::sampleHiss);
    const bool hissOn = hiss >= 0.500001f;

    pending.filterBus = settings.filterBus;
    pending.directBus = settings.directBus;

    if (pending.filterBus)
    {
        if (hissOn)
        {
            hissBands[0]->setParameters (10000.0f, 1.0f, hiss);
            hissBands[0]->processStereo (filterLeft, filterRight);
        }

        pending.control = modulation.modulated (EngineIndex::filterEnvelope) * vcf
                        + (tunedPitch - 60.0f) * modulation.modulated (EngineIndex::filterKeyboard) / 140.0f
                        + settings.cutoff + modulation.offset (EngineIndex::filterCutoff)
                        + tuning.cutoffOffset;
        pending.resonance = juce::jlimit (0.0f, 1.0f, modulation.modulated (EngineIndex::filterResonance));
        pending.filterMode = settings.filterMode;
        outputSection->perSampleCoefficients = settings.perSampleCoefficients;
    }

    if (pending.directBus)
    {
        if (hissOn)
        {
            hissBands[1]->setParameters (10000.0f, 1.0f, hiss);
            hissBands[1]->processStereo (directLeft, directRight);
        }
    }

    // Both buses' saturation at once (a bus that is off saturates its zeros
    // unheard).
    alignas (16) float buses[4] = { filterLeft, filterRight, directLeft, directRight };
    saturateBuses (buses, drive, makeUp);
    if (pending.filterBus)
    {
        pending.filterLeft = buses[0];
        pending.filterRight = buses[1];
    }
    if (pending.directBus)
    {
        pending.directLeft = buses[2];
        pending.directRight = buses[3];
    }

    const float globalVelocity = settings.globalVelocity ? velocityGain : 1.0f;
    pending.gain = current.fade * current.amp * (settings.volume + modulation.offset (EngineIndex::volume)) * globalVelocity;
}

void SamplerVoice::renderFilter()
{
    if (pending.filterBus)
        outputSection->process (pending.filterLeft, pending.filterRight, pending.control, pending.resonance,
                                pending.filterMode);
}

void SamplerVoice::renderFilters (SamplerVoice* const* voices, int count)
{
    VoiceOutputSection::Job jobs[16];
    int n = 0;
    for (int i = 0; i < count; ++i)
    {
        auto& voice = *voices[i];
        auto& p = voice.pending;
        if (! p.filterBus)
            continue;
        if (n == 16)
        {
            voice.renderFilter();
            continue;
        }
        jobs[n++] = { voice.outputSection.get(), &p.filterLeft, &p.filterRight, p.control, p.resonance, p.filterMode };
    }
    VoiceOutputSection::processMany (jobs, n);
}

void SamplerVoice::finish (float& left, float& right)
{
    float sum[2] = { 0.0f, 0.0f };

    if (pending.filterBus)
    {
        sum[0] += pending.filterLeft;
        sum[1] += pending.filterRight;
    }

    if (pending.directBus)
    {
        sum[0] += pending.directLeft;
        sum[1] += pending.directRight;
    }

    // The voice's DC blocker, then its gain.
    const float gain = pending.gain;
    float out[2];
    for (int c = 0; c < 2; ++c)
    {
        const float y = sum[c] - dcInput[c] + dcPole * dcOutput[c];
        dcInput[c] = sum[c];
        dcOutput[c] = y;
        out[c] = y * gain;
    }

    // Extreme settings (a gain or drive beyond the float range) must not leave
    // the voice stuck on a non-number: its filter state starts again from rest.
    if (! std::isfinite (out[0]) || ! std::isfinite (out[1]))
    {
        restartAfterOverflow();
        return;
    }

    left += out[0];
    right += out[1];
}

void SamplerVoice::renderFinish (float& left, float& right)
{
    finish (left, right);
}

void SamplerVoice::renderFinishes (SamplerVoice* const* voices, int count, float& left, float& right)
{
    // The sums in locals, which no voice's state can alias.
    float l = left, r = right;
    for (int k = 0; k < count; ++k)
        voices[k]->finish (l, r);
    left = l;
    right = r;
}

void SamplerVoice::restartAfterOverflow()
{
    dcInput[0] = dcInput[1] = dcOutput[0] = dcOutput[1] = 0.0f;
    for (auto& band : hissBands)
        band->reset();
    outputSection->reset();
}

bool SamplerVoice::render (float& left, float& right)
{
    if (! renderSources())
        return false;
    renderFilter();
    renderFinish (left, right);
    return true;
}
