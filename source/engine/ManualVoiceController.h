#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/KivMpeInterface.h"
#include "engine/SamplerVoice.h"
#include "processor/RelaxedAtomic.h"

class ParamHelper;
class KivMidiProcessorBase;

/** One voice's trims of cutoff, detune and envelope times (0.5 neutral). */
struct VoiceTuning
{
    float cutoff = 0.5f;
    float detune = 0.5f;
    float attack = 0.5f;
    float decay = 0.5f;
    float release = 0.5f;
    float cutoffOffset = 0.0f;
    float detuneOffset = 0.0f;
    float attackFactor = 1.0f;
    float decayFactor = 1.0f;
    float releaseFactor = 1.0f;
    uint8_t flags = 0;

    /** Recomputes the offsets and factors from the five values. */
    void update();
    void reset() { *this = VoiceTuning(); }
};

struct VoiceTuningSet
{
    static constexpr int numVoiceTunings = 12;

    uint8_t lock = 0;
    int count = numVoiceTunings;
    std::array<VoiceTuning, numVoiceTunings> tunings;

    void resetAll();
};

/** The voice allocator (interim): it keeps the counts, flags and requests that
    the processor and the loaders rely on and gives each note the first free
    voice below the limit; the voices do not sound yet, and mono, legato,
    stealing and mute groups are not here.

    Thread contract: notes, sustain and rendering on the audio thread; the
    reset-all-voices request is raised from any thread by the loading gate and
    consumed by the next rendered sample.
*/
class ManualVoiceController : public KivMpeInterface
{
public:
    static constexpr int voiceCount = 12;

    ManualVoiceController (ParamHelper& paramHelper, KivMidiProcessorBase& midiProcessor);

    void noteOn (int channel, int note, float velocity) override;
    void noteOff (int note) override;
    bool isMono() override;

    /** Raises the request that makes the next rendered sample reset every voice. Any thread. */
    void requestResetAllVoices() { resetAllVoicesRequest.exchange (true); }

    /** Consumes the request; true when it was raised. Audio thread. */
    bool takeResetAllVoicesRequest() { return resetAllVoicesRequest.exchange (false); }

    /** Silences every voice at once. Audio thread. */
    void resetAllVoices();

    SamplerVoice& getVoice (int index) { return *voices[(size_t) index]; }

    RelaxedAtomic<int> voiceLimit { 4 };
    RelaxedAtomic<uint8_t> sustain { 0 };
    RelaxedAtomic<int> soundingVoiceCount { 0 };
    VoiceTuningSet voiceTuningSet;

private:
    ParamHelper& paramHelper;
    KivMidiProcessorBase& midiProcessor;
    std::array<std::unique_ptr<SamplerVoice>, voiceCount> voices;
    std::atomic<bool> resetAllVoicesRequest { false };
};
