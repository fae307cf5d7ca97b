#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <mutex>
#include <memory>

#include "engine/ChorusEngine.h"
#include "engine/DelayEngine.h"
#include "engine/EqBand.h"
#include "engine/ManualVoiceController.h"
#include "engine/ReverbEngine.h"
#include "engine/TwoPoleFilter.h"
#include "params/RelaxedAtomic.h"

class KivAudioDataLoader;
class KivMpeProcessor;
class MicroTuning;
class ParamHelper;

/** The root of the sound engine: the voice allocator with its twelve voices,
    the output DC blockers and the peak meters, and the few parameters that
    act on the engine as a whole (voice count, poly mode, converter mode, pitch
    wheel and bend range).

    renderNextSample adds one stereo sample: it smooths the cutoff and the five
    gains, honours the reset-all-voices request, renders every sounding voice
    below the voice limit, runs the global chain (DC blockers, EQ band and
    high-pass, chorus, delay, reverb) and updates the peaks.

    The effects' lines are built at construction with room for 96 kHz, so
    setSampleRate, which the processor calls between two samples, resizes
    them without allocating for rates up to there (or up to the largest rate
    reserveForSampleRate had them grow for); it rebuilds them only for a rate
    that differs from the one they were built for. Beyond their room (a host
    that changed its rate without preparing) it leaves them out of the chain
    until the message thread has built effects for that rate and the audio
    thread has swapped them in (getRateAwaitingRoom): two atomic slots, one
    each way, carry the objects, so neither thread waits for the other.

    The engine reads its parameters from the parameter block it is given and
    is fed their changes by host index; it knows no identifier, owns no timer
    and never calls back into the processor. Building one needs a parameter
    block, a tuning table and (for sound) a sample loader, nothing else.

    Thread contract: parameterChanged on whichever thread sets a parameter (it
    takes no lock and writes single words and the atomic reset request);
    renderNextSample and setSampleRate on the audio thread (setSampleRate also
    at construction). The peaks are read by the editor.
*/
class SynthEngine
{
public:
    /** loader may be null (no zones: notes render silence). */
    SynthEngine (ParamHelper& paramHelper, MicroTuning& microTuning, KivAudioDataLoader* loader, float sampleRate);
    ~SynthEngine(); // frees effects still in the hand-over slots

    /** Re-prepares every rate-dependent part; 0 or less counts as 44100. Audio thread. */
    void setSampleRate (float sampleRate);

    /** Sizes the voices' stretch buffers and the delay, reverb and chorus
        lines for a rate (grows only), so that a later setSampleRate on the
        audio thread allocates nothing. Only the layers named by
        reserveStretchBuffers have stretch buffers. Message thread, audio
        stopped (prepareToPlay). */
    void reserveForSampleRate (float sampleRate);

    /** The rate the engine runs at while its effect lines have no room for
        it (setSampleRate on the audio thread, above every rate reserved):
        the chorus, delay and reverb are left out of the chain until effects
        with room for it take their place. 0 when they have it. Any thread. */
    float getRateAwaitingRoom() const { return rateAwaitingRoom.load(); }

    /** While a rate awaits room: builds a chorus, delay and reverb for it and
        hands them to the audio thread (adoptEffectsBuiltForRate); frees the
        ones that the audio thread has let go. The processor calls it from a
        timer. Message thread, while audio runs. */
    void buildEffectsForAwaitedRate();

    /** Takes the effects built for the rate the engine runs at in place of
        its own, which go back to the message thread to be freed: pointers
        change hands, nothing is allocated or freed. The processor calls it
        once per block. Audio thread. */
    void adoptEffectsBuiltForRate();

    /** Gives every voice's layer its "CYCLIC" and "INTELL" buffers (about
        0.5 MB per voice and layer at 44.1 kHz) for the largest rate reserved
        so far. Whoever gives a zone of the layer one of those stretch modes
        calls it first, inside the loading gate: a layer without its buffers
        plays such a zone unstretched. Message thread, audio stopped. */
    void reserveStretchBuffers (int layer);

    /** Any thread. */
    bool hasStretchBuffers (int layer) const { return ((stretchLayers.load() >> layer) & 1u) != 0; }

    /** A parameter changed, by host index, in the parameter's own units; the
        parameter block has already converted it. Any thread, lock-free. */
    void parameterChanged (int index, float value);

    /** Adds one stereo sample of all voices and the global chain to *left and *right. Audio thread. */
    void renderNextSample (float* left, float* right);

    /** Adds samples as that many calls of renderNextSample would: all
        numSamples at once while no voice sounds (then only the smoothers,
        the global chain and the peaks run), else just one. Returns how many
        it rendered. The caller passes no more samples than reach its next
        event. Audio thread. */
    int renderSpan (float* left, float* right, int numSamples);

    /** Takes the tuning master's retuning of every sounding note again; the
        processor calls it once per block, before the block's samples. Audio thread. */
    void refreshRetuning();

    /** The MPE front end whose note records and switch the voices follow; null for none. Before audio runs. */
    void setMpeProcessor (KivMpeProcessor* processor);

    /** The global chain on one stereo sample of the voices' sum, in place: DC
        blockers, EQ, chorus, delay, reverb. A sample that is not a number is
        dropped at the entry, so it never reaches the delay and reverb
        buffers. Audio thread. */
    void processGlobalChain (float& left, float& right);

    /** Whether the effects chain may rest once it has gone quiet (see
        renderSpan in the source); off, silence runs the chain sample by
        sample, the path a resting chain is measured against. On by default.
        Audio thread, or before audio runs. */
    void setChainRestAllowed (bool allowed);

    /** True while silence skips the effects chain. Audio thread. */
    bool isChainResting() const { return chainRest.resting; }

    /** The largest change, either channel, that the chain's output may show
        over its whole memory and still count as settled: -120 dBFS. */
    static constexpr float chainRestThreshold = 1.0e-6f;

    ManualVoiceController& getVoiceController() { return *voiceController; }

    float getSampleRate() const { return sampleRate; }

    /** The "numvoices" setting as a voice count, the limit in poly mode. Any thread. */
    int getPolyVoiceCount() const { return polyVoiceCount.load(); }

    RelaxedAtomic<float> peakLeft { 0.0f };
    RelaxedAtomic<float> peakRight { 0.0f };

private:
    /** The output DC blocker of one channel: a pole just under 1 (about 17 Hz
        at 44.1 kHz) and a tiny constant offset against denormals. */
    struct DcBlocker
    {
        float previousInput = 0.0f;
        float previousOutput = 0.0f;
        float pole = 0.9976f;

        void setSampleRate (float rate);
        float process (float x);
    };

    /** What the chain hears: the settings of the EQ, chorus, delay and
        reverb, then the master EQ's matrix offsets. */
    using ChainSettings = std::array<float, 21 + 4 + 4>;

    /** The effects chain's rest: with no voice sounding, an output that has
        stayed within chainRestThreshold of one value for the chain's whole
        memory means every line holds only that settled state. The chain then
        stops where it stands and its last output is held, until a voice
        sounds or a setting it hears moves. */
    struct ChainRest
    {
        bool allowed = true;
        bool resting = false;
        int settledSamples = 0;  // how long the output has stayed near the mark
        int memory = 1;          // the chain's memory in samples (setSampleRate)
        float markLeft = 0.0f, markRight = 0.0f;
        float heldLeft = 0.0f, heldRight = 0.0f;
        ChainSettings settings {};
    };

    /** A chorus, delay and reverb with room for a rate, on their way between
        the message thread and the audio thread. */
    struct EffectsForRate;

    void setVoiceLimit (int limit);
    void prepareEffects (float rate);
    void measureChainMemory (float rate);
    void freeHandedOverEffects();
    void wakeChain();
    void readChainSettings (ChainSettings& settings) const;
    bool renderRestingChain (float* left, float* right, int numSamples);
    void runChain (float& left, float& right);
    void smoothParameters();
    void clearGlobalChain();
    float nextPeak (float peak, float value) const;
    bool anyVoiceSounding (int limit);
    bool isChainAtRest() const;
    bool isSettled (int smoother) const;
    void renderVoicesAndChain (float* left, float* right, int limit);
    void followMasterModulation (const SamplerVoice* lastRendered);

    float sampleRate = 44100.0f;
    std::unique_ptr<ManualVoiceController> voiceController;
    RelaxedAtomic<int> polyVoiceCount { 6 };
    TwoPoleFilter eqHighPass;
    std::unique_ptr<EqBand> eqBand;
    std::unique_ptr<ReverbEngine> reverb;
    std::unique_ptr<DelayEngine> delay;
    DcBlocker dcLeft, dcRight;
    std::unique_ptr<ChorusEngine> chorus;
    bool reverbWasOn = false;
    ChainRest chainRest;
    // The matrix offsets of the master EQ's frequency, bandwidth, amount and
    // high-pass (see followMasterModulation).
    std::array<float, 4> masterOffsets {};
    float effectsRate = 0.0f; // the rate the delay, reverb and chorus lines were sized for
    // Set by setSampleRate: the next smoothing step puts every smoother on its target.
    bool smoothersStartAtTargets = true;
    // The largest rate the effect lines have room for (their constructors size them for 96 kHz).
    float effectsCapacityRate = 96000.0f;
    // Set by prepareEffects when the rate is beyond that room (audio thread);
    // the rate is published for the thread that will make the room.
    bool effectsAwaitRoom = false;
    std::atomic<float> rateAwaitingRoom { 0.0f };
    // Effects built for an awaited rate (message to audio thread), and the
    // effects they replaced (audio to message thread).
    std::atomic<EffectsForRate*> builtEffects { nullptr };
    std::atomic<EffectsForRate*> retiredEffects { nullptr };
    ParamHelper& paramHelper;
    float peakDecay = 1.0f;
    // The stretch buffers: which layers have them (bit n for layer n) and the
    // largest rate they were sized for. Two loads may leave the gate at once:
    // the lock keeps their reservations apart (the audio thread never takes it).
    std::atomic<unsigned> stretchLayers { 0 };
    float reservedRate = 0.0f;
    std::mutex reserveLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthEngine)
};
