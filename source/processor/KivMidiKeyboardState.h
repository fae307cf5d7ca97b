#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

/** Which notes are held on which MIDI channel, who wants to hear about it, and
    the notes played on the on-screen keyboards that still have to reach the
    audio callback.

    The processor feeds it every event of every block; the mapping editor's
    keyboard strip plays notes into it (noteOn, noteOff), which are kept as
    pending events stamped with the millisecond counter until the next block
    takes them and spreads them over its samples in proportion to their spacing.

    Thread contract: the lock guards the pending events and the listener list
    and is held while listeners are called. The audio callback takes it to merge
    the pending notes and to feed the block (addPendingEventsToBuffer,
    processNextMidiBuffer); the message thread takes it in noteOn, noteOff,
    addListener and removeListener. Listeners run synchronously on the thread
    that fed the event, with the lock held, and must only store values in
    atomics and raise atomic flags that a message-thread timer picks up:
    starting a timer or triggering an async update takes the framework's locks
    and may allocate, which the audio thread must not. The note masks are
    single 16-bit words read without the lock from any thread.
*/
class KivMidiKeyboardState
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** channel 1 to 16, note 0 to 127, velocity 0 to 1. Thread of the feeder, lock held. */
        virtual void handleNoteOn (KivMidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) = 0;
        virtual void handleNoteOff (KivMidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) = 0;
    };

    /** On-screen notes older than this are dropped when a new one is played. */
    static constexpr int pendingLifetimeMs = 500;

    KivMidiKeyboardState();

    /** Sets the note's channel bit and tells every listener. Notes outside 0-127
        and channels outside 1-16 are ignored. Caller holds the lock. */
    void noteOnInternal (int midiChannel, int midiNoteNumber, float velocity);

    /** Clears the bit and tells every listener, only when the bit was set.
        Caller holds the lock. */
    void noteOffInternal (int midiChannel, int midiNoteNumber, float velocity);

    /** Note-on (velocity above 0), note-off (or note-on at velocity 0) and
        all-notes-off (controller 123: every note of its channel, rising); every
        other message is ignored. Takes the lock (callers usually hold it already). */
    void processNextMidiEvent (const juce::MidiMessage& message);

    /** An on-screen note: queued for the audio callback at the current
        millisecond counter (older pending notes are pruned), then reported to the
        listeners. Message thread. */
    void noteOn (int midiChannel, int midiNoteNumber, float velocity);

    /** The same for a note-off; only for a note that is on in that channel. Message thread. */
    void noteOff (int midiChannel, int midiNoteNumber, float velocity);

    /** Moves the pending on-screen notes into the block, spread over its
        numSamples, and empties the pending list. Audio thread; allocates only
        when the block's buffer has to grow. */
    void addPendingEventsToBuffer (juce::MidiBuffer& block, int numSamples);

    /** Feeds every event of the block to processNextMidiEvent in order, then,
        when addPending is true, moves in the notes played meanwhile. Audio thread. */
    void processNextMidiBuffer (juce::MidiBuffer& block, int numSamples, bool addPending);

    /** A listener registered twice is called once. Any thread but the audio thread. */
    void addListener (Listener* listener);

    /** Safe while a call is running: the removed listener is skipped from then on. */
    void removeListener (Listener* listener);

    /** True when the note is on in the channel (1 to 16), or in any channel for 0. Any thread, lock-free. */
    bool isNoteOn (int midiChannel, int midiNoteNumber) const;

    /** The note's channel mask (bit n - 1 for channel n); 0 outside 0-127. Any thread, lock-free. */
    uint16_t getNoteMask (int midiNoteNumber) const;

    juce::CriticalSection& getLock() { return lock; }

    /** The on-screen notes not yet taken by a block. Caller holds the lock. */
    const juce::MidiBuffer& getPendingEvents() const { return pendingEvents; }

    /** The clock that stamps on-screen notes (milliseconds); tests put a fake one
        here. Set before the keyboard is used. */
    juce::uint32 (*millisecondCounter)() = &juce::Time::getMillisecondCounter;

private:
    static bool isValidNote (int note) { return (unsigned int) note < 128u; }
    static bool isValidChannel (int channel) { return channel >= 1 && channel <= 16; }

    void addPendingEvent (const juce::MidiMessage& message);
    void movePendingEventsInto (juce::MidiBuffer& block, int numSamples);

    /** Calls every listener in the order of registration; one removed meanwhile
        is skipped, every other one is visited once. Caller holds the lock. */
    template <typename Callback>
    void callListeners (Callback&& callback);

    // A call in progress, so that a removal can keep its place in the list.
    struct ListenerCall
    {
        int index = 0;
        ListenerCall* outer = nullptr;
    };

    juce::CriticalSection lock;
    std::array<std::atomic<uint16_t>, 128> noteMasks {};
    juce::MidiBuffer pendingEvents;         // stamped in milliseconds since pendingEpoch
    juce::uint32 pendingEpoch = 0;          // the counter's value when the first pending note came
    static constexpr juce::uint32 maximumPendingSpanMs = 1u << 30;
    juce::Array<Listener*> listeners;
    ListenerCall* callsInProgress = nullptr;

    JUCE_DECLARE_NON_COPYABLE (KivMidiKeyboardState)
};
