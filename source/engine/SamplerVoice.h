#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/AdsrEnvelope.h"
#include "engine/EqBand.h"
#include "engine/Lfo.h"
#include "engine/MatrixRouting.h"
#include "engine/MpeNoteState.h"
#include "engine/StartedLayerKeys.h"
#include "engine/VoiceModulation.h"
#include "engine/VoiceOutputSection.h"
#include "engine/VoiceSampleLayer.h"
#include "params/FastMath.h"
#include "params/RelaxedAtomic.h"

class ParamHelper;
class MicroTuning;
class KivAudioDataLoader;
class KivMpeProcessor;
struct VoiceTuning;

/** Where a voice's notes tell the others about their mute groups (the voice
    allocator). Audio thread. */
class IVoiceNotifier
{
public:
    virtual ~IVoiceNotifier() = default;

    /** A voice started a note whose layers found zones of these mute groups (0 = none). */
    virtual void notifyOtherVoices (const int muteGroups[4], int voiceIndex) = 0;
};

/** The settings that every voice reads alike within one sample, read from
    the parameter block once per rendering pass instead of once per voice
    (see SamplerVoice::readSampleSettings). A voice adds its own matrix
    offsets to them as before. */
struct VoiceSampleSettings
{
    bool oneShot = false;
    bool portamento = false;

    // The enabled layers in order; before each of them (and after the last,
    // at numEnabled) the buses that layers left out in between add a zero to
    // (bit 0 the filter bus, bit 1 the direct bus), as a zero from the layer
    // would. Added in place, the zero turns a bus flushed to -0 into +0.
    int numEnabled = 0;
    int enabledLayers[4] {};
    uint8_t zerosBefore[5] {};
    bool toFilter[4] {};

    bool filterBus = false, directBus = false;
    bool saturationFromLayer = false;
    float drive = 0.0f, makeUp = 1.0f;
    float hiss = 0.0f;
    int filterMode = 0;
    bool perSampleCoefficients = false;
    bool globalVelocity = false;
    float volume = 1.0f;
    float cutoff = 0.0f;

    int lfoWaveforms[3] {};
    float lfoRates[3] {};
};

/** What every voice reads besides its own members: the parameter block, the
    tuning table, the main loader, the converter mode and the MPE front end.
    Owned by the voice allocator. */
struct VoiceEnvironment
{
    ParamHelper& paramHelper;
    MicroTuning& microTuning;
    KivAudioDataLoader* loader = nullptr;

    /** "sampleresamplermode" as a whole number, written when the engine is fed it. */
    RelaxedAtomic<int> resamplerMode { 0 };

    /** Null while no MPE front end is connected. Set before audio runs. */
    KivMpeProcessor* mpeProcessor = nullptr;

    /** The matrix slots of this sample, refreshed by the allocator before every sample and note. */
    MatrixRouting routing;

    /** Counts the samples in which voices render (never 0), so that a note
        record shared by two voices moves once per sample. */
    uint32_t renderedSamples = 1;

    /** The voices' oversampled ladders side by side in lanes, one slot per voice. */
    lanes::LadderBank ladderLanes;

    /** This sample's shared settings, read at the start of every rendering pass. */
    VoiceSampleSettings sampleSettings;

    /** The key each layer's last started note looked its zone up with, for the editor. */
    StartedLayerKeys startedKeys;
};

/** The glide between note pitches: the current pitch moves by a fixed step per
    sample towards the voice's target. */
struct GlideState
{
    float rateFactor = 1.0f;     // rate / 44100
    float currentPitch = 42.0f;  // semitones on the key scale
    float intensity = -1.0f;     // the modulated "portamentointensity" of the last set-up
    float step = 1.0f;           // semitones per sample
    float distanceFactor = 1.0f;
};

/** One of the twelve voices.

    A voice plays a note through its four sample layers, shaped by three
    envelopes (amp, filter, modulation), three LFOs and the ten-slot modulation
    matrix, which it evaluates every rendered sample into its own offsets
    (VoiceModulation); its envelopes and layers read their settings through
    them. With no slot assigned the matrix is skipped, and sources that no slot
    reads are not worked out (an unread LFO only moves its phase on). A note given to a sounding voice fades the old note out
    over 160 samples (at 44.1 kHz) before it starts, except in legato (mono, a
    portamento mode, key still held), where only the glide is re-aimed.

    Layers routed to the filter go through a 10 kHz hiss band, the saturation
    and the voice filter (VoiceOutputSection); the others through their own
    hiss band and the saturation only.

    The fields note, keyHeld, sustained and pressure are driven by the audio
    callback (all-notes-off, sustain pedal, channel and key pressure); the
    tuning's sounding flag and the zones' voice markers are read by the editor.

    Thread contract: audio thread only, except construction and setSampleRate,
    which also run on the message thread before audio starts.
*/
class SamplerVoice
{
public:
    static constexpr int numLayers = 4;
    static constexpr int numLfos = 3;
    static constexpr int numRandomValues = 4;
    static constexpr int numEnvelopes = 3;

    SamplerVoice (int voiceIndex, VoiceEnvironment& environment, VoiceTuning& tuning, IVoiceNotifier& notifier,
                  float sampleRate);
    ~SamplerVoice();

    SamplerVoice (const SamplerVoice&) = delete;
    SamplerVoice& operator= (const SamplerVoice&) = delete;

    /** Re-prepares envelopes, LFOs, layers, glide and crossfade for a rate. */
    void setSampleRate (float sampleRate);

    /** Sizes the stretch buffers of the layers in layerMask (bit n for
        layer n) for a rate (grows only). Message thread, audio stopped. */
    void reserveForSampleRate (float sampleRate, unsigned layerMask);

    /** A note from the allocator (velocity 0 to 1): starts now, after a
        crossfade, or re-aims the glide in legato. */
    void noteOn (int note, float velocity);

    /** Starts the layers for a note; note -1 silences the voice. */
    void startNote (int note, float velocity);

    /** The key is released; the envelopes release through the gate. A note
        waiting for its crossfade still starts, and is released right after. */
    void release();

    /** Silences the voice at once (the reset-all-voices request). */
    void reset();

    /** Fades the current note out and then silences the voice (mute-group choke). */
    void choke();

    /** Renders one sample and adds it to left and right; false when the voice
        was not sounding and rendered nothing. */
    bool render (float& left, float& right);

    /** render in three stages, so that the engine can run one stage for all
        voices before the next (the voices' filters, which take the longest,
        then overlap): the sources, envelopes, matrix and layers onto the
        buses (false when not sounding); the voice filter; the DC blocker and
        gain, added to left and right. Each voice keeps its own order of
        work, so the sound is that of render. */
    bool renderSources();
    void renderFilter();

    /** renderSources for several voices, stage by stage across them, with
        the envelope blocks that fall due, the layers' pitch ratios and the
        buses' saturation worked out side by side; the voices
        that sounded go to sounding in their order, and their count is
        returned. The sound is that of renderSources voice after voice. */
    static int renderSourcesMany (SamplerVoice* const* voices, int count, SamplerVoice** sounding);

    /** renderFilter for several voices together, step by step across them. */
    static void renderFilters (SamplerVoice* const* voices, int count);

    /** Reads the settings that all voices share for this sample into the
        environment: every rendering pass starts with it. */
    static void readSampleSettings (VoiceEnvironment& environment);

    /** The voice saturation of one bus sample: a rational soft clip times the
        make-up; a silent bus passes its zero, sign and all. Any thread (pure). */
    static float saturate (float x, float drive, float makeUp);

    /** saturate for a voice's four bus samples at once (filter left and
        right, direct left and right), side by side in the lanes of one SSE2
        register: every lane gives saturate's bits. Any thread (pure). */
    static void saturateBuses (float (&buses)[4], float drive, float makeUp);

    /** True when saturate passes a zero of either sign as it is with this
        drive and make-up. */
    static bool passesZero (float drive, float makeUp)
    {
        return drive >= 0.0f && ! std::signbit (drive) && makeUp > 0.0f && makeUp < 3.0e38f;
    }
    void renderFinish (float& left, float& right);

    /** renderFinish for several voices, in their order. */
    static void renderFinishes (SamplerVoice* const* voices, int count, float& left, float& right);

    /** The modulation matrix for one sample: ticks the LFOs, fills the sources
        that assigned slots read and works out this voice's offsets. */
    void updateModulation (float amp, float vcf, float mod);

    /** This voice's matrix results. */
    const VoiceModulation& getModulation() const { return modulation; }

    /** Takes the tuning master's retuning of the sounding note again. Audio
        thread, once per block: masters retune rarely, and the query is too
        dear for every sample. */
    void refreshRetuning();

    /** Pending a start, or some layer still playing while the amp envelope runs. */
    bool isSounding() const { return pendingStart || (! allLayersFinished && ! envelopes[0]->isIdle()); }
    bool isPendingStart() const { return pendingStart; }
    /** The key is up (a voice held only by the sustain pedal counts as released). */
    bool isKeyReleased() const;

    int getIndex() const { return voiceIndex; }
    int getStartedNote() const { return startedNote; }
    float getVelocityGain() const { return velocityGain; }
    int getZoneVelocity() const { return velocity; }
    float getCurrentPitch() const { return glide.currentPitch; }
    float getTunedPitch() const { return tunedPitch; }
    float getLastVelocity() const { return lastVelocity; }
    int getMuteGroup (int layer) const { return muteGroups[(size_t) layer]; }
    const AdsrEnvelope& getAmpEnvelope() const { return *envelopes[0]; }
    const Lfo& getLfo (int n) const { return *lfos[(size_t) n]; }
    const VoiceSampleLayer& getLayer (int layer) const { return *layers[(size_t) layer]; }
    float getRandomValue (int n) const { return randomValues[(size_t) n]; }

    void setAlternate (bool shouldAlternate) { alternate = shouldAlternate; }

    // Driven by the audio callback.
    int note = -1;            // the note last given to noteOn
    uint8_t keyHeld = 0;
    uint8_t sustained = 0;    // the sustain pedal holds the voice
    float pressure = 0.0f;    // aftertouch 0 to 1 (source "AT")

private:
    /** No zone, nothing held, the amplitude envelope idle, no start pending. */
    void becomeIdle();

    /** The stages of renderSources: the crossfade, the gate and a due
        release; the envelopes, LFOs, matrix and glide; the layers onto the
        buses, their hiss, saturation (or, for the lanes, the drive and
        make-up it takes) and the filter's settings. */
    void openSample();
    void modulateSample();
    void renderLayers();
    void finish (float& left, float& right);
    void restartAfterOverflow();

    /** Fills the sources that assigned slots read and works out the offsets;
        tickLfos moves the LFOs on by one sample (else their last output counts). */
    void evaluateMatrix (float amp, float vcf, float mod, bool tickLfos);
    void evaluateLfos (bool tickLfos);

    float curvedVelocity (float velocity) const;
    float tunedPitchOf (int note) const;
    float targetPitch() const;
    float startPitch (int note, float retune) const;
    float retuningOf (int note) const;
    float currentBend() const;
    void setUpGlide (float target);
    void updateLfoRates();
    float crossfadeGain();
    MpeNoteState& recordOf (int note);
    KivMpeProcessor* mpeProcessor() const;

    const int voiceIndex;
    VoiceEnvironment& environment;
    ParamHelper& params;
    VoiceTuning& tuning;
    IVoiceNotifier& notifier;

    VoiceModulation modulation;
    std::array<float, VoiceModulation::numSources> sources {};
    std::array<std::unique_ptr<AdsrEnvelope>, numEnvelopes> envelopes; // amp, filter, modulation
    GlideState glide;
    std::array<std::unique_ptr<VoiceSampleLayer>, numLayers> layers;
    std::array<std::unique_ptr<Lfo>, numLfos> lfos;
    std::array<std::unique_ptr<EqBand>, 2> hissBands; // filter bus, direct bus
    std::unique_ptr<VoiceOutputSection> outputSection;
    ParkMillerRandom random;

    // The voice's own DC blocker (a pole just under 1), per channel.
    float dcInput[2] {}, dcOutput[2] {};
    float dcPole = 0.99899f;

    float velocityGain = 0.0f;
    float lastVelocity = 1.0f;
    float deferredVelocity = 0.0f;
    int deferredNote = 0;
    float tunedPitch = 60.0f;
    float mtsRetune = 0.0f; // the tuning master's retuning of the started note, semitones
    bool alternate = false;
    std::array<float, numRandomValues> randomValues {};
    float keyFollow = 0.0f;

    float sampleRate = 44100.0f;
    int crossfadeLength = 160;
    float crossfadeStep = 1.0f / 160.0f;
    int crossfadeCounter = 161;
    bool releaseAfterStart = false;
    int heldWhilePending = 0;  // samples the waiting note's key was held before its start
    int releaseCountdown = 0;  // samples left before a key released during the fade lets go

    std::array<int, numLayers> muteGroups {};

    MpeNoteState ownRecord; // stands in until an MPE front end exists
    MpeNoteState* glideSourceRecord = &ownRecord;
    MpeNoteState* noteRecord = &ownRecord;

    // The sample between the stages of render.
    struct PendingSample
    {
        bool filterBus = false, directBus = false;
        float filterLeft = 0.0f, filterRight = 0.0f, control = 0.0f, resonance = 0.0f;
        int filterMode = 0;
        float directLeft = 0.0f, directRight = 0.0f;
        float gain = 0.0f;
    };
    PendingSample pending;

    // What the stages of renderSources hand on within a sample.
    struct SampleSources
    {
        float fade = 1.0f, amp = 0.0f, filterEnvelope = 0.0f, pitch = 60.0f;
        bool gate = false;
    };
    SampleSources current;

    bool pendingStart = false;
    int startedNote = 60;
    bool allLayersFinished = true;
    int velocity = 0;

};
