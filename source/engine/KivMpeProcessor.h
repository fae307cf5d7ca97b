#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>

#include "processor/RelaxedAtomic.h"

class KivMpeInterface;

/** The MPE front end (interim): owns the MPE instrument (legacy mode while MPE
    is off), follows "mpeEnabled", keeps the 128 per-key note records and the
    settings record that the state stores, and takes per-note tuning, timbre and
    pressure. It does not yet route MPE notes to the voices or smooth the
    per-note values.

    Thread contract: the per-note setters and the instrument's callbacks run on
    the audio thread and write plain words; the settings record and its lock are
    written on the message thread by the state and the MPE panel.
*/
class KivMpeProcessor : public juce::MPEInstrument::Listener,
                        public juce::AudioProcessorValueTreeState::Listener,
                        public juce::ActionBroadcaster
{
public:
    struct NoteRecord
    {
        RelaxedAtomic<float> tuning { 0.0f };
        RelaxedAtomic<float> timbre { 0.5f };
        RelaxedAtomic<float> pressure { 0.0f };
        RelaxedAtomic<bool> active { false };
    };

    struct Settings
    {
        int masterPitchbendRange = 1;
        float crossfade1 = 1.0f;
        float crossfade2 = 0.0f;
        float rise = 0.1f;
        float fall = 0.1f;
        bool bipolarTimbre = true;
        float pressureScale = 1.0f;
    };

    KivMpeProcessor();
    ~KivMpeProcessor() override;

    void setNoteTarget (KivMpeInterface* target) { noteTarget = target; }
    void prepare (double sampleRate);

    void setNoteTuning (int key, float value);
    void setNoteTimbre (int key, float value);
    void setNotePressure (int key, float value);

    /** True while the instrument is in MPE mode (not legacy). */
    bool isMpeEnabled() const { return mpeEnabled.load(); }

    /** Switches the instrument between MPE and legacy mode. Message thread. */
    void setMpeEnabled (bool shouldBeEnabled);

    void parameterChanged (const juce::String& identifier, float value) override;

    juce::MPEInstrument& getInstrument() { return instrument; }
    const NoteRecord& getNoteRecord (int key) const { return noteRecords[(size_t) key]; }

    std::function<void (bool)> mpeEnabledCallback;
    RelaxedAtomic<float> lastPitchbend { 0.5f };
    Settings settings;
    bool settingsLock = false;

private:
    static bool isValidKey (int key) { return key >= 0 && key < 128; }

    juce::MPEInstrument instrument;
    std::array<NoteRecord, 128> noteRecords;
    KivMpeInterface* noteTarget = nullptr;
    RelaxedAtomic<bool> mpeEnabled { false };
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMpeProcessor)
};
