#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** The framework's MPE instrument without its heap: the same note tracking,
    expression and listener calls as juce::MPEInstrument, on storage sized once.

    juce::MPEInstrument keeps its notes in an array that grows with every
    note-on and shrinks with every release, which the audio thread may not do.
    This class overrides every virtual entry point (the MIDI event and the note,
    bend, pressure, timbre, aftertouch and pedal requests) and keeps the notes in
    a fixed table instead. The zone layout, legacy mode and the 14-bit pressure
    and timbre LSBs stay in the base class, which parses the layout's RPN
    messages and hands every event on to these overrides.

    The table has one entry for each key on each MIDI channel: a note-on for a
    channel and key that already sound retriggers that note, as the framework
    does, so the table can never fill. Keys outside 0 to 127 are refused (the
    framework only asserts on them).

    The base class's note list, listener list and note queries are not virtual,
    so this class hides them with its own: use the listener, layout and query
    functions through this type. A listener added through a juce::MPEInstrument
    reference hears only zoneLayoutChanged; a layout change made through one
    that actually changes the layout still releases this table's notes first.

    Thread contract: the MIDI entry points run on the audio thread; the layout
    and legacy-mode switches and releaseAllNotes may run on any thread; every
    one of them holds the base class's lock, as the framework does, and so do
    the queries. Listeners are added and removed on the message thread (or by
    a listener during its callback), under the same lock; at most maxListeners
    of them.
*/
class KivMpeInstrument : public juce::MPEInstrument
{
public:
    /** One note for every key on every channel. */
    static constexpr int maxNotes = 16 * 128;
    static constexpr int maxListeners = 8;

    KivMpeInstrument();
    ~KivMpeInstrument() override;

    //==============================================================================
    // Audio thread.
    void processNextMidiEvent (const juce::MidiMessage& message) override;
    void noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOnVelocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOffVelocity) override;
    void pitchbend (int midiChannel, juce::MPEValue value) override;
    void pressure (int midiChannel, juce::MPEValue value) override;
    void timbre (int midiChannel, juce::MPEValue value) override;
    void polyAftertouch (int midiChannel, int midiNoteNumber, juce::MPEValue value) override;
    void sustainPedal (int midiChannel, bool isDown) override;
    void sostenutoPedal (int midiChannel, bool isDown) override;

    //==============================================================================
    // Any thread: each releases every note first, as the framework does.
    void setZoneLayout (juce::MPEZoneLayout newLayout);
    void enableLegacyMode (int pitchbendRange = 2, juce::Range<int> channelRange = juce::Range<int> (1, 17));
    void setLegacyModeChannelRange (juce::Range<int> channelRange);
    void setLegacyModePitchbendRange (int pitchbendRange);
    void releaseAllNotes();

    /** Which note of a channel a member channel's expression goes to. Message thread. */
    void setPressureTrackingMode (TrackingMode modeToUse);
    void setPitchbendTrackingMode (TrackingMode modeToUse);
    void setTimbreTrackingMode (TrackingMode modeToUse);

    /** Message thread, or a listener's own callback; one beyond maxListeners is refused. */
    void addListener (Listener* listenerToAdd);
    void removeListener (Listener* listenerToRemove);

    //==============================================================================
    // Any thread. The notes are in the order they started, the newest last.
    int getNumPlayingNotes() const noexcept;
    juce::MPENote getNote (int index) const noexcept;
    juce::MPENote getNote (int midiChannel, int midiNoteNumber) const noexcept;
    juce::MPENote getNoteWithID (juce::uint16 noteID) const noexcept;
    juce::MPENote getMostRecentNote (int midiChannel) const noexcept;
    juce::MPENote getMostRecentNoteOtherThan (juce::MPENote otherThanThisNote) const noexcept;

private:
    /** One dimension of expression: its tracking mode, the last value each
        channel sent (a new note on that channel starts from it) and the note
        field it writes. */
    struct Dimension
    {
        TrackingMode trackingMode = lastNotePlayedOnChannel;
        std::array<juce::MPEValue, 16> lastValueReceivedOnChannel;
        juce::MPEValue juce::MPENote::*value = nullptr;
    };

    /** Walks the listeners from the newest to the oldest, as the framework's
        listener list does; a listener removed meanwhile is skipped. */
    struct ListenerWalk
    {
        int index = 0;
        ListenerWalk* outer = nullptr;
    };

    /** Hears the base class announce a layout change that did not come
        through this class. */
    struct BaseLayoutRelay : public juce::MPEInstrument::Listener
    {
        explicit BaseLayoutRelay (KivMpeInstrument& o) : owner (o) {}
        void zoneLayoutChanged() override;
        KivMpeInstrument& owner;
    };

    static bool isValidChannel (int midiChannel) noexcept { return midiChannel >= 1 && midiChannel <= 16; }

    template <typename Callback>
    void callListeners (Callback&& callback);

    void processResetAllControllers (int midiChannel);
    void handleSustainOrSostenuto (int midiChannel, bool isDown, bool isSostenuto);
    void updateDimension (int midiChannel, Dimension& dimension, juce::MPEValue value);
    void updateDimensionMaster (const juce::MPEZone& zone, Dimension& dimension, juce::MPEValue value);
    void updateDimensionForNote (juce::MPENote& note, Dimension& dimension, juce::MPEValue value);
    void callListenersDimensionChanged (const juce::MPENote& note, const Dimension& dimension);
    void updateNoteTotalPitchbend (juce::MPENote& note, const juce::MPEZoneLayout& layout);
    juce::MPEValue getInitialValueForNewNote (int midiChannel, const Dimension& dimension) const;
    void releaseNoteAt (int index);
    void removeNoteAt (int index) noexcept;
    void resetLastReceivedValues (int midiChannel) noexcept;

    int findNote (int midiChannel, int midiNoteNumber) const noexcept;
    int findNote (int midiChannel, TrackingMode mode) const noexcept;
    int findLastNotePlayed (int midiChannel) const noexcept;

    std::array<juce::MPENote, maxNotes> notes;
    int numNotes = 0;

    std::array<Listener*, maxListeners> listeners {};
    int numListeners = 0;
    ListenerWalk* activeWalks = nullptr;

    Dimension pitchbendDimension, pressureDimension, timbreDimension;
    std::array<bool, 16> isMemberChannelSustained {};

    BaseLayoutRelay relay { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMpeInstrument)
};
