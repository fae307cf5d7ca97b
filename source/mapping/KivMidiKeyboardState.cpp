/*
 * Keeps a channel mask for each note from a stream of MIDI messages and passes note changes on to
 * listeners. A note-off and an all-notes-off both end notes through noteOffInternal, which takes
 * no lock itself and relies on its caller holding it. Queries and listener changes take the same
 * lock, which is re-entrant, so code already inside getLock() can call them.
 */
#include "mapping/KivMidiKeyboardState.h"

KivMidiKeyboardState::KivMidiKeyboardState()
{
    // Room for the on-screen notes of a few blocks, so adding one never allocates.
    pendingEvents.ensureSize (2048);
}

void KivMidiKeyboardState::processNextMidiEvent (const juce::MidiMessage& message)
{
    const juce::ScopedLock sl (lock);

    // JUCE treats a note-on with velocity 0 as a note-off, so such a message takes the next
    // branch.
    if (message.isNoteOn())
    {
        const int note = message.getNoteNumber();
        const int channel = message.getChannel();
        if (note < 0 || note > 127)
            return;
        // Channel 1 is bit 0, so channel 3 sets 0x0004. A repeated note-on leaves the mask
        // unchanged but still reaches the listeners.
        noteStates[(size_t) note] = (uint16_t) (noteStates[(size_t) note] | (1u << (channel - 1)));
        listeners.call ([&] (Listener& l) { l.handleNoteOn (this, channel, note, message.getFloatVelocity()); });
    }
    else if (message.isNoteOff())
    {
        noteOffInternal (message.getChannel(), message.getNoteNumber(), message.getFloatVelocity());
    }
    else if (message.isAllNotesOff())
    {
        for (int note = 0; note < 128; ++note)
            noteOffInternal (message.getChannel(), note, 0.0f);
    }
}

void KivMidiKeyboardState::noteOffInternal (int channel, int note, float velocity)
{
    if (note < 0 || note > 127)
        return;

    const auto bit = (uint16_t) (1u << (channel - 1));
    // A note that is not held in this channel is skipped, so an all-notes-off reports only the
    // notes that were on.
    if ((noteStates[(size_t) note] & bit) != 0)
    {
        noteStates[(size_t) note] = (uint16_t) (noteStates[(size_t) note] & ~bit);
        listeners.call ([&] (Listener& l) { l.handleNoteOff (this, channel, note, velocity); });
    }
}

bool KivMidiKeyboardState::isNoteOn (int midiChannel, int midiNoteNumber) const
{
    const juce::ScopedLock sl (lock);
    if (midiNoteNumber < 0 || midiNoteNumber > 127)
        return false;
    const auto mask = noteStates[(size_t) midiNoteNumber];
    return midiChannel == 0 ? mask != 0 : (mask & (1u << (midiChannel - 1))) != 0;
}

void KivMidiKeyboardState::addListener (Listener* listener)
{
    const juce::ScopedLock sl (lock);
    listeners.add (listener);
}

void KivMidiKeyboardState::removeListener (Listener* listener)
{
    const juce::ScopedLock sl (lock);
    listeners.remove (listener);
}
