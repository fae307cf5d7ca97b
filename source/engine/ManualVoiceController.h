#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

#include "engine/KivMpeInterface.h"
#include "engine/SamplerVoice.h"
#include "engine/VoiceTuning.h"
#include "params/RelaxedAtomic.h"

class ParamHelper;
class MicroTuning;
class KivAudioDataLoader;
class KivMpeProcessor;

/** The voice allocator: owns the twelve voices and decides which one plays a
    note.

    Poly (voice limit 2 to 12): a note takes a free voice (the lowest index),
    else the least recently started voice whose key is up (a voice held only by
    the sustain pedal counts as up), else the least recently started voice; a
    voice that is taken while it sounds fades its old note out first. Mono
    (limit 1): voice 0 with a stack of held notes; a new note while another is
    held is played legato when a portamento mode is on, and releasing the top
    note returns to the previous held one.

    A voice that starts a note chokes the other sounding voices whose zones
    share one of its mute groups.

    Thread contract: notes, the choke and rendering on the audio thread. The
    voice limit is written by the engine's parameterChanged from any thread,
    always together with the reset-all-voices request, which the next rendered
    sample consumes (so no stale voice above a new limit keeps sounding). The
    sustain flag is written by the audio callback. The tunings belong to the
    message thread and are read by the voices word by word.
*/
class ManualVoiceController : public IVoiceNotifier, public KivMpeInterface
{
public:
    static constexpr int voiceCount = 12;
    static constexpr int noteStackCapacity = 128;

    ManualVoiceController (ParamHelper& paramHelper, MicroTuning& microTuning, KivAudioDataLoader* loader,
                           float sampleRate);
    ~ManualVoiceController() override;

    // KivMpeInterface (audio thread)
    void noteOn (int channel, int note, float velocity) override;
    void noteOff (int note) override;
    bool isMono() override;

    // IVoiceNotifier (audio thread)
    void notifyOtherVoices (const int muteGroups[4], int voiceIndex) override;

    /** The MPE front end the voices follow; null for none. Before audio runs. */
    void setMpeProcessor (KivMpeProcessor* processor) { environment.mpeProcessor = processor; }
    KivMpeProcessor* getMpeProcessor() const { return environment.mpeProcessor; }

    /** What each layer's voices last started, for the editor's MIDI SELECT. Any thread, lock-free. */
    const StartedLayerKeys& getStartedLayerKeys() const { return environment.startedKeys; }

    /** Every voice to a rate. Audio thread between samples, or before audio starts. */
    void setSampleRate (float sampleRate);

    /** Sizes every voice's stretch buffers of the layers in layerMask for a
        rate (grows only). Message thread, audio stopped. */
    void reserveForSampleRate (float sampleRate, unsigned layerMask);

    /** Raises the request that makes the next rendered sample (or the next note,
        whichever comes first) reset every voice. Any thread, lock-free. */
    void requestResetAllVoices() { resetAllVoicesRequest.exchange (true); }

    /** Consumes the request; true when it was raised. Audio thread. */
    bool takeResetAllVoicesRequest()
    {
        // A plain load first: the exchange, a locked instruction, only when raised.
        return resetAllVoicesRequest.load (std::memory_order_relaxed) && resetAllVoicesRequest.exchange (false);
    }

    /** Silences every voice at once and forgets the held notes. Audio thread. */
    void resetAllVoices();

    /** Carries out a pending reset alone. The audio callback calls it before
        the first MIDI event of a block: a loading gate passed since the last
        block may have deleted the zones the voices point at, and a note-off
        must not write into them. Audio thread. */
    void applyPendingReset()
    {
        if (takeResetAllVoicesRequest())
            resetAllVoices();
    }

    /** Carries out a pending reset and the note-offs of an MPE switch and reads
        the matrix slots for the voices; the engine calls it before every
        sample, noteOn before every note. Audio thread. */
    void applyPendingRequests();

    SamplerVoice& getVoice (int index) { return *voices[(size_t) index]; }
    const SamplerVoice& getVoice (int index) const { return *voices[(size_t) index]; }

    /** Voices started in poly mode, most recently started first. Audio thread. */
    int getNumActiveVoices() const { return numActive; }
    const SamplerVoice* getActiveVoice (int position) const { return active[(size_t) position]; }

    /** Held notes in mono mode, most recent first. Audio thread. */
    int getNoteStackSize() const { return noteStackSize; }
    int getNoteStackEntry (int position) const { return noteStack[(size_t) position]; }

    /** A new sample for the voices about to render. Audio thread. */
    void beginSample()
    {
        if (++environment.renderedSamples == 0)
            environment.renderedSamples = 1;
    }

    /** The converter mode the voices start their layers with. */
    void setResamplerMode (int mode) { environment.resamplerMode = mode; }
    int getResamplerMode() const { return environment.resamplerMode; }

    RelaxedAtomic<int> voiceLimit { voiceCount };
    RelaxedAtomic<uint8_t> sustain { 0 };
    RelaxedAtomic<int> soundingVoiceCount { 0 };
    VoiceTuningSet voiceTuningSet;

private:
    void pruneActiveList();
    void insertActiveAtFront (SamplerVoice* voice);
    void moveActiveToFront (int position);
    void pushNote (int note);
    void removeNote (int note);

    VoiceEnvironment environment;
    std::array<std::unique_ptr<SamplerVoice>, voiceCount> voices;

    std::array<SamplerVoice*, voiceCount> active {};
    int numActive = 0;
    std::array<int, noteStackCapacity> noteStack {};
    int noteStackSize = 0;
    bool alternate = false;

    std::atomic<bool> resetAllVoicesRequest { false };

    JUCE_DECLARE_NON_COPYABLE (ManualVoiceController)
};
