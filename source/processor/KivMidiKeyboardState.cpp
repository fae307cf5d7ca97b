#include "processor/KivMidiKeyboardState.h"

#include <cmath>

KivMidiKeyboardState::KivMidiKeyboardState()
{
    // Room for the on-screen notes of a few blocks.
    pendingEvents.ensureSize (2048);
}

template <typename Callback>
void KivMidiKeyboardState::callListeners (Callback&& callback)
{
    ListenerCall call { 0, callsInProgress };
    callsInProgress = &call;

    for (; call.index < listeners.size(); ++call.index)
        callback (*listeners.getUnchecked (call.index));

    callsInProgress = call.outer;
}

//==============================================================================
void KivMidiKeyboardState::noteOnInternal (int channel, int note, float velocity)
{
    if (! isValidNote (note) || ! isValidChannel (channel))
        return;

    noteMasks[(size_t) note].fetch_or ((uint16_t) (1u << (channel - 1)));
    callListeners ([&] (Listener& l) { l.handleNoteOn (this, channel, note, velocity); });
}

void KivMidiKeyboardState::noteOffInternal (int channel, int note, float velocity)
{
    if (! isValidNote (note) || ! isValidChannel (channel))
        return;

    const auto bit = (uint16_t) (1u << (channel - 1));
    if ((noteMasks[(size_t) note].load() & bit) == 0)
        return;

    noteMasks[(size_t) note].fetch_and ((uint16_t) ~bit);
    callListeners ([&] (Listener& l) { l.handleNoteOff (this, channel, note, velocity); });
}

void KivMidiKeyboardState::processNextMidiEvent (const juce::MidiMessage& message)
{
    const juce::ScopedLock sl (lock);

    const int channel = message.getChannel();

    if (message.isNoteOn())
        noteOnInternal (channel, message.getNoteNumber(), message.getFloatVelocity());
    else if (message.isNoteOff())
        noteOffInternal (channel, message.getNoteNumber(), message.getFloatVelocity());
    else if (message.isAllNotesOff())
        for (int note = 0; note < 128; ++note)
            noteOffInternal (channel, note, 0.0f);
}

//==============================================================================
void KivMidiKeyboardState::noteOn (int channel, int note, float velocity)
{
    if (! isValidNote (note) || ! isValidChannel (channel))
        return;

    const juce::ScopedLock sl (lock);

    const auto velocityByte = (juce::uint8) juce::jlimit (0, 127, juce::roundToInt (velocity * 127.0f));
    addPendingEvent (juce::MidiMessage::noteOn (channel, note, velocityByte));
    noteOnInternal (channel, note, velocity);
}

void KivMidiKeyboardState::noteOff (int channel, int note, float velocity)
{
    if (! isValidNote (note) || ! isValidChannel (channel))
        return;

    const juce::ScopedLock sl (lock);

    if ((noteMasks[(size_t) note].load() & (1u << (channel - 1))) == 0)
        return;

    addPendingEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0));
    noteOffInternal (channel, note, velocity);
}

void KivMidiKeyboardState::addPendingEvent (const juce::MidiMessage& message)
{
    // Pending events are stamped with the millisecond counter, not a sample
    // position; the audio callback maps them onto its block when it takes them.
    // The counter is 32 bits of unsigned milliseconds: it passes the int range
    // after 24.8 days of uptime and wraps after 49.7. Stamps therefore count
    // from the first pending note, with an unsigned (wrap-safe) difference.
    const juce::uint32 now = millisecondCounter();
    if (pendingEvents.isEmpty())
        pendingEpoch = now;

    auto sinceEpoch = (juce::uint32) (now - pendingEpoch);
    if (sinceEpoch > maximumPendingSpanMs)
    {
        // Only a counter that ran for days without a block, or went backwards,
        // gets here: whatever is pending is stale.
        pendingEvents.clear();
        pendingEpoch = now;
        sinceEpoch = 0;
    }

    const auto stamp = (int) sinceEpoch;
    pendingEvents.addEvent (message, stamp);

    const int cutoff = stamp - pendingLifetimeMs;
    if (cutoff > 0)
        pendingEvents.clear (0, cutoff);
}

//==============================================================================
void KivMidiKeyboardState::addPendingEventsToBuffer (juce::MidiBuffer& block, int numSamples)
{
    const juce::ScopedLock sl (lock);
    movePendingEventsInto (block, numSamples);
}

void KivMidiKeyboardState::processNextMidiBuffer (juce::MidiBuffer& block, int numSamples, bool addPending)
{
    const juce::ScopedLock sl (lock);

    for (const auto metadata : block)
    {
        // Note and controller messages are at most three bytes; building the
        // message from longer ones (system exclusive) would allocate, and none of
        // them changes the keyboard.
        if (metadata.numBytes <= 3)
            processNextMidiEvent (metadata.getMessage());
    }

    if (addPending)
        movePendingEventsInto (block, numSamples);
}

void KivMidiKeyboardState::movePendingEventsInto (juce::MidiBuffer& block, int numSamples)
{
    if (pendingEvents.isEmpty())
        return;

    const int first = pendingEvents.getFirstEventTime();
    const int last = pendingEvents.getLastEventTime();
    const double scale = (double) numSamples / ((double) last - (double) first + 1.0);
    const int lastSample = juce::jmax (0, numSamples - 1);

    for (const auto metadata : pendingEvents)
    {
        // Rounded to nearest with ties to even (the default rounding mode).
        const auto position = (int) std::nearbyint (((double) metadata.samplePosition - (double) first) * scale);
        block.addEvent (metadata.data, metadata.numBytes, juce::jlimit (0, lastSample, position));
    }

    pendingEvents.clear();
}

//==============================================================================
void KivMidiKeyboardState::addListener (Listener* listener)
{
    const juce::ScopedLock sl (lock);
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere (listener);
}

void KivMidiKeyboardState::removeListener (Listener* listener)
{
    const juce::ScopedLock sl (lock);

    const int position = listeners.indexOf (listener);
    if (position < 0)
        return;

    listeners.remove (position);

    // Calls in progress (a listener removing itself or another) step back over
    // the gap, so the listener after it is neither skipped nor visited twice.
    for (auto* call = callsInProgress; call != nullptr; call = call->outer)
        if (position <= call->index)
            --call->index;
}

bool KivMidiKeyboardState::isNoteOn (int midiChannel, int midiNoteNumber) const
{
    const auto mask = getNoteMask (midiNoteNumber);

    if (midiChannel == 0)
        return mask != 0;

    return isValidChannel (midiChannel) && (mask & (1u << (midiChannel - 1))) != 0;
}

uint16_t KivMidiKeyboardState::getNoteMask (int midiNoteNumber) const
{
    return isValidNote (midiNoteNumber) ? noteMasks[(size_t) midiNoteNumber].load() : (uint16_t) 0;
}
