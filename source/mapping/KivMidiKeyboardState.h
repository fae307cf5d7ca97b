#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** The keyboard state fed by the audio callback and read and fed by the
    on-screen keyboards: one 16-bit channel mask per note, listeners, and the
    notes that the on-screen keyboards played since the last block.

    Thread contract: every use holds getLock(). The audio callback takes it to
    merge the pending notes and to feed the block's events; the listeners are
    called under it on that thread and must only post work elsewhere.
*/
class KivMidiKeyboardState
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void handleNoteOn (KivMidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) = 0;
        virtual void handleNoteOff (KivMidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) = 0;
    };

    KivMidiKeyboardState();

    /** Updates the note masks and tells the listeners. */
    void processNextMidiEvent (const juce::MidiMessage& message);

    /** True when the note is on in the channel (1 to 16), or in any channel for 0. */
    bool isNoteOn (int midiChannel, int midiNoteNumber) const;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    juce::CriticalSection& getLock() { return lock; }

    /** On-screen notes waiting for the next block, stamped with the millisecond counter. */
    juce::MidiBuffer pendingEvents;

private:
    void noteOffInternal (int midiChannel, int midiNoteNumber, float velocity);

    juce::CriticalSection lock;
    std::array<uint16_t, 128> noteStates {};
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (KivMidiKeyboardState)
};
