#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>

#include "engine/KivMpeInstrument.h"
#include "engine/MpeNoteState.h"
#include "params/RelaxedAtomic.h"

class KivMpeInterface;

/** The MPE front end: turns MPE input into notes for the voice allocator and
    into per-note expression that the voices read every sample.

    It owns a KivMpeInstrument (the framework's MPE instrument on fixed
    storage, so that the audio thread never allocates), which the processor
    feeds every MIDI event. While MPE is off the instrument is in the
    framework's legacy mode and every handler here ignores it (the processor
    routes notes itself); with MPE on
    (a lower zone of 15 member channels, 48 semitones per-note bend) the
    instrument's note-ons and note-offs go to the allocator and its pressure,
    timbre and pitch bend become the targets of the note's MpeNoteState. One
    record exists per MIDI note number, indexed by the note's initial note.

    Switching MPE on or off ends every note: the allocator gets a note-off for all
    128 note numbers at the next rendered sample (takeAllNotesOffRequest), so the
    switch itself, which may come from the message thread, never touches a voice.

    Thread contract: the instrument's callbacks, the per-note setters and the
    voices' reads run on the audio thread; the MPE switch (parameterChanged,
    setMpeEnabled, enableMpe) may run on any thread and takes the instrument's
    lock as the framework does; the settings and the lock flag are written on
    the message thread and read by the audio thread one word at a time; the
    "StateChanged" message is sent by the state code through this broadcaster.
*/
class KivMpeProcessor : public juce::MPEInstrument::Listener,
                        public juce::ActionBroadcaster
{
public:
    using Settings = MpeSettings;
    using NoteRecord = MpeNoteState;

    static constexpr int numNoteRecords = 128;

    KivMpeProcessor();
    ~KivMpeProcessor() override;

    /** The allocator that receives notes; null until the processor sets it. Message thread. */
    void setNoteTarget (KivMpeInterface* target) { noteTarget = target; }

    /** Every note record to a sample rate (0 or less counts as 44100). Audio
        thread on a rate change, message thread at construction. */
    void prepare (double sampleRate);

    // juce::MPEInstrument::Listener (audio thread, inside the instrument's lock)
    void noteAdded (juce::MPENote note) override;
    void notePressureChanged (juce::MPENote note) override;
    void notePitchbendChanged (juce::MPENote note) override;
    void noteTimbreChanged (juce::MPENote note) override;
    void noteKeyStateChanged (juce::MPENote) override {}
    void noteReleased (juce::MPENote note) override;
    void zoneLayoutChanged() override {}

    /** Per-note expression of a note number 0 to 127 (others are ignored); ignored
        while MPE is off. Pressure 0 to 1 is shaped by the pressure curve; tuning
        in semitones; timbre -1 to 1. Audio thread. */
    void setNotePressure (int note, float pressure);
    void setNoteTuning (int note, float semitones);
    void setNoteTimbre (int note, float timbre);

    /** The master bend (-1 to 1) of a note's record; stored with MPE on or off. Audio thread. */
    void setNoteValue (int note, float masterBend);

    /** The master bend range from a value scaled by the settings' range scale;
        applied at once while MPE is on. Any thread. */
    void setMasterRange (float value);

    /** MPE on with the given master pitch-bend range (0 to 96 semitones). Any thread. */
    void enableMpe (int masterRange);

    /** MPE on (with the settings' master range) or off (legacy mode). Any thread. */
    void setMpeEnabled (bool shouldBeEnabled);

    /** True while the instrument is in MPE mode. Any thread, lock-free. */
    bool isMpeEnabled() const { return mpeEnabled.load(); }

    /** True once after MPE was switched: the caller ends every note. Audio thread. */
    bool takeAllNotesOffRequest()
    {
        return allNotesOffRequest.load (std::memory_order_relaxed) && allNotesOffRequest.exchange (false);
    }

    /** The instrument; its listener and note queries are this type's own, so
        call them through it rather than through a juce::MPEInstrument&. Its
        MIDI entry points are for the audio thread. */
    KivMpeInstrument& getInstrument() { return instrument; }

    /** The record of a note number 0 to 127; other numbers give a neutral record. Any thread. */
    const MpeNoteState& getNoteRecord (int note) const;
    MpeNoteState& getNoteRecord (int note);

    /** Called by the MPE panel after it switches MPE; the processor installs one
        that sets "mpeEnabled" and notifies the host. Message thread. */
    std::function<void (bool)> mpeEnabledCallback;

    /** The last master bend as 0 to 1 (0.5 centred), for the "pitchwheel" display. */
    RelaxedAtomic<float> lastPitchbend { 0.5f };

    Settings settings;
    RelaxedAtomic<bool> settingsLock { false };

private:
    static bool isValidNote (int note) { return note >= 0 && note < numNoteRecords; }
    void enterLegacyMode();
    void requestAllNotesOff();

    KivMpeInstrument instrument;
    KivMpeInterface* noteTarget = nullptr;
    std::array<MpeNoteState, numNoteRecords> noteRecords;
    MpeNoteState neutralRecord;
    std::atomic<bool> mpeEnabled { false };
    std::atomic<bool> switching { false };
    std::atomic<bool> allNotesOffRequest { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMpeProcessor)
};
