/*
 * Keeps the sounding MPE notes in a table, oldest first, and tells the listeners of each change.
 * MIDI enters through processNextMidiEvent, where the base class parses it and calls overrides
 * such as noteOn and pitchbend; these change the table under lock and announce the result. The
 * last value of each dimension is remembered per channel, since new notes start from it and the
 * master bend enters every total of its zone. Notes are released before the layout changes. The
 * note callbacks run with the lock held and may remove listeners or play notes themselves, so
 * walks and note entries are handled with that in mind.
 */
#include "engine/KivMpeInstrument.h"

#include <algorithm>

// The note handling follows juce::MPEInstrument of JUCE 7.0.5 step by step,
// including its quirks, so that a listener cannot tell the two apart: loops over
// the notes run from the newest to the oldest, a note-off resets a member
// channel's remembered expression once no key is down on it, a master-channel
// bend re-announces every note of its zone, and a pedal announces a key-state
// change for every note of its zone even when nothing changed.

namespace
{
// The velocity for a note that ends without a note-off of its own, as on a retrigger, a reset or a
// layout change.
juce::MPEValue releaseVelocity() noexcept { return juce::MPEValue::from7BitInt (64); }
} // namespace

//==============================================================================
template <typename Callback>
void KivMpeInstrument::callListeners (Callback&& callback)
{
    // The walk lives on the stack and is linked into activeWalks, where removeListener can correct
    // its index when a callback removes a listener. A callback that causes another announcement
    // nests a second walk, whose outer points to this one.
    ListenerWalk walk { numListeners, activeWalks };
    activeWalks = &walk;

    while (walk.index > 0)
    {
        // Calls run from the last listener to the first. Should the list have become shorter than
        // the index, the walk goes on from the last one left, or stops when there is none. A
        // listener added by a callback is appended behind the index and first hears the next
        // event.
        if (--walk.index >= numListeners)
        {
            walk.index = numListeners - 1;
            if (walk.index < 0)
                break;
        }
        callback (*listeners[(size_t) walk.index]);
    }

    // The walk is about to leave the stack, so activeWalks must no longer point to it.
    activeWalks = walk.outer;
}

// Hears of layout changes from the base class, which also makes them on RPN messages that pass
// none of our layout functions. The notes are released before our own listeners are told, so they
// get every noteReleased ahead of zoneLayoutChanged.
void KivMpeInstrument::BaseLayoutRelay::zoneLayoutChanged()
{
    // A switch made through our own functions has released the notes already.
    owner.releaseAllNotes();
    owner.callListeners ([] (Listener& l) { l.zoneLayoutChanged(); });
}

//==============================================================================
KivMpeInstrument::KivMpeInstrument()
{
    // Each dimension points to the member of juce::MPENote it stands for, so the update functions
    // can serve all three. Where they differ, they are told apart by their address.
    pitchbendDimension.value = &juce::MPENote::pitchbend;
    pressureDimension.value = &juce::MPENote::pressure;
    timbreDimension.value = &juce::MPENote::timbre;

    for (int channel = 1; channel <= 16; ++channel)
        resetLastReceivedValues (channel);

    // Qualified, because addListener of this class fills our own list, while the relay has to be
    // on the base class's.
    juce::MPEInstrument::addListener (&relay);
}

KivMpeInstrument::~KivMpeInstrument()
{
    // The relay is destroyed before the base class is, so it has to leave the base class's list
    // here.
    juce::MPEInstrument::removeListener (&relay);
}

//==============================================================================
void KivMpeInstrument::addListener (Listener* listenerToAdd)
{
    const juce::ScopedLock sl (lock);
    if (listenerToAdd == nullptr)
        return;

    const auto end = listeners.begin() + numListeners;
    if (std::find (listeners.begin(), end, listenerToAdd) != end)
        return;

    // Null and a listener already in the list were turned away above, so one listener hears an
    // event once. A full list takes no more: the assertion reports it in a debug build, and
    // otherwise the listener is left out.
    jassert (numListeners < maxListeners);
    if (numListeners < maxListeners)
        listeners[(size_t) numListeners++] = listenerToAdd;
}

void KivMpeInstrument::removeListener (Listener* listenerToRemove)
{
    const juce::ScopedLock sl (lock);
    const auto end = listeners.begin() + numListeners;
    const auto found = std::find (listeners.begin(), end, listenerToRemove);
    if (found == end)
        return;

    // Example for the walks below: while the listener at 2 is being called, the one at 0 is
    // removed. The listener that was at 1 is now at 0, and the walk's index goes from 2 to 1, so
    // its next step reaches that listener. A listener that removes itself leaves the index as it
    // is.
    const int index = (int) (found - listeners.begin());
    std::move (found + 1, end, found);
    --numListeners;

    // A walk that has not reached the removed listener yet would skip one.
    for (auto* walk = activeWalks; walk != nullptr; walk = walk->outer)
        if (index < walk->index)
            --walk->index;
}

//==============================================================================
void KivMpeInstrument::setZoneLayout (juce::MPEZoneLayout newLayout)
{
    // Released first, so that the listeners hear the notes end while the old layout still stands.
    // The relay's own release then finds an empty table.
    releaseAllNotes();
    juce::MPEInstrument::setZoneLayout (newLayout);
}

void KivMpeInstrument::enableLegacyMode (int pitchbendRange, juce::Range<int> channelRange)
{
    // When legacy mode is already on, both arguments are ignored; the two setters below change the
    // range of channels and of the bend.
    if (isLegacyModeEnabled())
        return;

    releaseAllNotes();
    juce::MPEInstrument::enableLegacyMode (pitchbendRange, channelRange);
}

void KivMpeInstrument::setLegacyModeChannelRange (juce::Range<int> channelRange)
{
    releaseAllNotes();
    juce::MPEInstrument::setLegacyModeChannelRange (channelRange);
}

void KivMpeInstrument::setLegacyModePitchbendRange (int pitchbendRange)
{
    releaseAllNotes();
    juce::MPEInstrument::setLegacyModePitchbendRange (pitchbendRange);
}

void KivMpeInstrument::releaseAllNotes()
{
    const juce::ScopedLock sl (lock);

    // The table is emptied only after the last call, so a listener that looks into it meanwhile
    // still finds the notes: those already announced as off, the older ones in the state they had.
    for (int i = numNotes; --i >= 0;)
    {
        auto& note = notes[(size_t) i];
        note.keyState = juce::MPENote::off;
        note.noteOffVelocity = releaseVelocity();
        callListeners ([&] (Listener& l) { l.noteReleased (note); });
    }

    numNotes = 0;
}

void KivMpeInstrument::setPressureTrackingMode (TrackingMode modeToUse)
{
    // The mode is kept twice: updateDimension reads this copy, and the base class holds its own.
    // The same goes for the two setters below.
    pressureDimension.trackingMode = modeToUse;
    juce::MPEInstrument::setPressureTrackingMode (modeToUse);
}

void KivMpeInstrument::setPitchbendTrackingMode (TrackingMode modeToUse)
{
    pitchbendDimension.trackingMode = modeToUse;
    juce::MPEInstrument::setPitchbendTrackingMode (modeToUse);
}

void KivMpeInstrument::setTimbreTrackingMode (TrackingMode modeToUse)
{
    timbreDimension.trackingMode = modeToUse;
    juce::MPEInstrument::setTimbreTrackingMode (modeToUse);
}

//==============================================================================
void KivMpeInstrument::processNextMidiEvent (const juce::MidiMessage& message)
{
    // The base class follows the layout's RPN messages, joins the 14-bit
    // pressure and timbre controllers and calls the overrides below. Its own
    // handling of "reset all controllers" and "all notes off" walks its own
    // (empty) note list, so those two are done here.
    juce::MPEInstrument::processNextMidiEvent (message);

    // Both messages end notes in the same way. Only notes are touched: the remembered expression
    // and the flags of the sustain pedal stay.
    if (message.isResetAllControllers() || message.isAllNotesOff())
        processResetAllControllers (message.getChannel());
}

void KivMpeInstrument::processResetAllControllers (int midiChannel)
{
    // In MPE mode the reset is per zone and comes on its master channel; in
    // legacy mode it is per channel within the legacy range.
    const juce::ScopedLock sl (lock);

    if (isLegacyModeEnabled() && getLegacyModeChannelRange().contains (midiChannel))
    {
        // releaseNoteAt closes the gap at i. Going downwards, the notes that move have been
        // visited already and none is skipped.
        for (int i = numNotes; --i >= 0;)
            if (notes[(size_t) i].midiChannel == midiChannel)
                releaseNoteAt (i);
    }
    else if (isMasterChannel (midiChannel))
    {
        const auto layout = getZoneLayout();
        // Master channels are 1 for the lower zone and 16 for the upper, so a channel other than 1
        // means the upper zone here.
        const auto zone = midiChannel == 1 ? layout.getLowerZone() : layout.getUpperZone();

        // isUsing takes in the zone's master channel beside its members, so notes played on the
        // master end too.
        for (int i = numNotes; --i >= 0;)
            if (zone.isUsing (notes[(size_t) i].midiChannel))
                releaseNoteAt (i);
    }
}

//==============================================================================
void KivMpeInstrument::noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOnVelocity)
{
    if (! isValidChannel (midiChannel) || ! isUsingChannel (midiChannel))
        return;

    if (midiNoteNumber < 0 || midiNoteNumber > 127)
        return;

    const juce::ScopedLock sl (lock);

    // The note is complete before the table changes. Its starting values depend on the keys down
    // on the channel at this moment, and these include an earlier note of the same key: in MPE
    // mode a key struck again while down starts neutral, not with the bend of the note it
    // replaces.
    juce::MPENote newNote (midiChannel,
                           midiNoteNumber,
                           midiNoteOnVelocity,
                           getInitialValueForNewNote (midiChannel, pitchbendDimension),
                           getInitialValueForNewNote (midiChannel, pressureDimension),
                           getInitialValueForNewNote (midiChannel, timbreDimension),
                           isMemberChannelSustained[(size_t) midiChannel - 1] ? juce::MPENote::keyDownAndSustained
                                                                             : juce::MPENote::keyDown);
    // The framework leaves the total unset for a note that is in no zone (the
    // master channel of an inactive zone still counts as used): here it is 0.
    newNote.totalPitchbendInSemitones = 0.0;
    updateNoteTotalPitchbend (newNote, getZoneLayout());

    // A second note-on for a sounding note retriggers it. This is also what
    // keeps the table within one entry per channel and key.
    const int playing = findNote (midiChannel, midiNoteNumber);
    if (playing >= 0)
        releaseNoteAt (playing);

    // Only a listener that starts the same note again from inside the release
    // above could add a second entry for one channel and key.
    jassert (numNotes < maxNotes);
    if (numNotes >= maxNotes)
        return;

    // Appending keeps the table in the order the notes started. findLastNotePlayed and the loops
    // from the newest note rely on that.
    notes[(size_t) numNotes++] = newNote;
    // The local copy is passed, not the table's entry, so every listener sees the same note even
    // if one of them changes the table. On a retrigger this call follows the noteReleased of the
    // old note.
    callListeners ([&] (Listener& l) { l.noteAdded (newNote); });
}

void KivMpeInstrument::noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOffVelocity)
{
    const juce::ScopedLock sl (lock);

    if (numNotes == 0 || ! isValidChannel (midiChannel) || ! isUsingChannel (midiChannel))
        return;

    const int index = findNote (midiChannel, midiNoteNumber);
    if (index < 0)
        return;

    auto& note = notes[(size_t) index];
    // Only a note that the pedal holds goes on sounding, as sustained; from any other state it
    // ends. The state must change before the search below, which would otherwise still count this
    // key as down.
    note.keyState = note.keyState == juce::MPENote::keyDownAndSustained ? juce::MPENote::sustained : juce::MPENote::off;
    note.noteOffVelocity = midiNoteOffVelocity;

    // A member channel with no key down forgets its expression: the next note
    // on it starts from neutral, not from the last note's bend.
    if (! isLegacyModeEnabled() && findLastNotePlayed (midiChannel) < 0)
        resetLastReceivedValues (midiChannel);

    if (note.keyState == juce::MPENote::off)
    {
        // A callback may change the table, and the reference would then name another entry, so the
        // listeners get a copy. For the same reason the note is looked up again before it is
        // removed; if it is gone, findNote gives -1 and removeNoteAt does nothing.
        const auto released = note;
        callListeners ([&] (Listener& l) { l.noteReleased (released); });
        removeNoteAt (findNote (midiChannel, midiNoteNumber));
    }
    else
    {
        const auto changed = note;
        callListeners ([&] (Listener& l) { l.noteKeyStateChanged (changed); });
    }
}

//==============================================================================
void KivMpeInstrument::pitchbend (int midiChannel, juce::MPEValue value)
{
    const juce::ScopedLock sl (lock);
    updateDimension (midiChannel, pitchbendDimension, value);
}

void KivMpeInstrument::pressure (int midiChannel, juce::MPEValue value)
{
    const juce::ScopedLock sl (lock);
    updateDimension (midiChannel, pressureDimension, value);
}

void KivMpeInstrument::timbre (int midiChannel, juce::MPEValue value)
{
    const juce::ScopedLock sl (lock);
    updateDimension (midiChannel, timbreDimension, value);
}

void KivMpeInstrument::polyAftertouch (int midiChannel, int midiNoteNumber, juce::MPEValue value)
{
    const juce::ScopedLock sl (lock);

    // Reaches the one key only and leaves the channel's remembered pressure alone, so a later note
    // does not start from it. A pressure the note already has is not announced.
    for (int i = numNotes; --i >= 0;)
    {
        auto& note = notes[(size_t) i];
        if (note.midiChannel == midiChannel && note.initialNote == midiNoteNumber && note.pressure != value)
        {
            note.pressure = value;
            callListenersDimensionChanged (note, pressureDimension);
        }
    }
}

void KivMpeInstrument::updateDimension (int midiChannel, Dimension& dimension, juce::MPEValue value)
{
    if (! isValidChannel (midiChannel))
        return;

    // Stored even when no note plays: the next noteOn on the channel starts from it, and
    // updateNoteTotalPitchbend reads the master channel's bend from here, so this has to come
    // before any note is updated.
    dimension.lastValueReceivedOnChannel[(size_t) midiChannel - 1] = value;

    if (numNotes == 0)
        return;

    if (isMemberChannel (midiChannel))
    {
        if (dimension.trackingMode == allNotesOnChannel)
        {
            for (int i = numNotes; --i >= 0;)
            {
                auto& note = notes[(size_t) i];
                if (note.midiChannel == midiChannel)
                    updateDimensionForNote (note, dimension, value);
            }
        }
        else
        {
            // These modes pick among notes whose key is down. A note held by the pedal alone is
            // left out, whereas allNotesOnChannel moves it too. With no key down the index is -1
            // and the value is only remembered.
            const int index = findNote (midiChannel, dimension.trackingMode);
            if (index >= 0)
                updateDimensionForNote (notes[(size_t) index], dimension, value);
        }
    }
    else if (isMasterChannel (midiChannel))
    {
        const auto layout = getZoneLayout();
        updateDimensionMaster (midiChannel == 1 ? layout.getLowerZone() : layout.getUpperZone(), dimension, value);
    }
}

// Passes a master channel's value to every note of its zone, on the master channel as well.
// Pressure and timbre replace the note's own value and are announced where they differ; the bend
// goes into the total and is announced each time.
void KivMpeInstrument::updateDimensionMaster (const juce::MPEZone& zone, Dimension& dimension, juce::MPEValue value)
{
    if (! zone.isActive())
        return;

    const auto layout = getZoneLayout();

    for (int i = numNotes; --i >= 0;)
    {
        auto& note = notes[(size_t) i];
        if (! zone.isUsing (note.midiChannel))
            continue;

        if (&dimension == &pitchbendDimension)
        {
            // The master bend is not the note's own bend: only its total changes.
            updateNoteTotalPitchbend (note, layout);
            callListeners ([&] (Listener& l) { l.notePitchbendChanged (note); });
        }
        else if (note.*(dimension.value) != value)
        {
            note.*(dimension.value) = value;
            callListenersDimensionChanged (note, dimension);
        }
    }
}

void KivMpeInstrument::updateDimensionForNote (juce::MPENote& note, Dimension& dimension, juce::MPEValue value)
{
    if (note.*(dimension.value) == value)
        return;

    note.*(dimension.value) = value;

    // The total is brought up to date before the listeners are called, so that they find it in
    // step with the note's own bend.
    if (&dimension == &pitchbendDimension)
        updateNoteTotalPitchbend (note, getZoneLayout());

    callListenersDimensionChanged (note, dimension);
}

void KivMpeInstrument::callListenersDimensionChanged (const juce::MPENote& note, const Dimension& dimension)
{
    // The dimensions are compared by address, so callers must pass this object's own members and
    // not copies. What is neither pressure nor timbre counts as bend.
    if (&dimension == &pressureDimension)
        callListeners ([&] (Listener& l) { l.notePressureChanged (note); });
    else if (&dimension == &timbreDimension)
        callListeners ([&] (Listener& l) { l.noteTimbreChanged (note); });
    else
        callListeners ([&] (Listener& l) { l.notePitchbendChanged (note); });
}

// Works out the bend in semitones from the note's own bend and, in MPE mode, the last bend on the
// zone's master channel. With ranges of 48 and 2 semitones, a note bend of 0.5 and a master bend
// of -1 give 24 - 2 = 22. In legacy mode the note's part is all there is.
void KivMpeInstrument::updateNoteTotalPitchbend (juce::MPENote& note, const juce::MPEZoneLayout& layout)
{
    // Summed in float as the framework does, so the totals agree to the bit.
    if (isLegacyModeEnabled())
    {
        note.totalPitchbendInSemitones = note.pitchbend.asSignedFloat() * (float) getLegacyModePitchbendRange();
        return;
    }

    auto zone = layout.getLowerZone();
    if (! zone.isActive() || ! zone.isUsing (note.midiChannel))
    {
        zone = layout.getUpperZone();

        // A note whose channel left every zone (the layout changed by RPN while
        // it sounded) keeps its total.
        if (! zone.isActive() || ! zone.isUsing (note.midiChannel))
            return;
    }

    float notePitchbendInSemitones = 0.0f;
    // A note on the master channel has no part of its own: its bend is the master bend, which
    // would otherwise count twice.
    if (zone.isUsingChannelAsMemberChannel (note.midiChannel))
        notePitchbendInSemitones = note.pitchbend.asSignedFloat() * (float) zone.perNotePitchbendRange;

    const float masterPitchbendInSemitones =
        pitchbendDimension.lastValueReceivedOnChannel[(size_t) zone.getMasterChannel() - 1].asSignedFloat()
        * (float) zone.masterPitchbendRange;

    note.totalPitchbendInSemitones = notePitchbendInSemitones + masterPitchbendInSemitones;
}

juce::MPEValue KivMpeInstrument::getInitialValueForNewNote (int midiChannel, const Dimension& dimension) const
{
    // A second key on a channel that already has one down starts neutral, since
    // the channel's expression belongs to the first.
    if (! isLegacyModeEnabled() && findLastNotePlayed (midiChannel) >= 0)
        return &dimension == &pressureDimension ? juce::MPEValue::minValue() : juce::MPEValue::centreValue();

    // With no key down, or in legacy mode, the note takes what the channel last received, so a
    // bend sent just before a note-on is there from the note's first moment.
    return dimension.lastValueReceivedOnChannel[(size_t) midiChannel - 1];
}

//==============================================================================
void KivMpeInstrument::sustainPedal (int midiChannel, bool isDown)
{
    const juce::ScopedLock sl (lock);
    handleSustainOrSostenuto (midiChannel, isDown, false);
}

void KivMpeInstrument::sostenutoPedal (int midiChannel, bool isDown)
{
    const juce::ScopedLock sl (lock);
    handleSustainOrSostenuto (midiChannel, isDown, true);
}

// Walks the notes a pedal reaches and moves each to its next key state. Sustain and sostenuto
// treat notes already sounding alike; they differ in what is remembered for notes still to come.
void KivMpeInstrument::handleSustainOrSostenuto (int midiChannel, bool isDown, bool isSostenuto)
{
    // In MPE mode a pedal acts on a whole zone and comes on its master channel;
    // in legacy mode it acts on its own channel within the legacy range.
    const bool legacy = isLegacyModeEnabled();
    if (! isValidChannel (midiChannel))
        return;

    if (legacy ? ! getLegacyModeChannelRange().contains (midiChannel) : ! isMasterChannel (midiChannel))
        return;

    const auto layout = getZoneLayout();
    const auto zone = midiChannel == 1 ? layout.getLowerZone() : layout.getUpperZone();

    for (int i = numNotes; --i >= 0;)
    {
        auto& note = notes[(size_t) i];
        if (! (legacy ? note.midiChannel == midiChannel : zone.isUsing (note.midiChannel)))
            continue;

        // A key pressed, then the pedal, gives keyDownAndSustained; noteOff makes that sustained,
        // and lifting the pedal then ends the note. If the pedal is lifted before the key, the
        // note goes back to keyDown and ends with its note-off.
        if (note.keyState == juce::MPENote::keyDown && isDown)
            note.keyState = juce::MPENote::keyDownAndSustained;
        else if (note.keyState == juce::MPENote::sustained && ! isDown)
            note.keyState = juce::MPENote::off;
        else if (note.keyState == juce::MPENote::keyDownAndSustained && ! isDown)
            note.keyState = juce::MPENote::keyDown;

        if (note.keyState == juce::MPENote::off)
        {
            callListeners ([&] (Listener& l) { l.noteReleased (note); });
            // Removing at i moves only newer notes, which this downward loop has passed.
            removeNoteAt (i);
        }
        else
        {
            callListeners ([&] (Listener& l) { l.noteKeyStateChanged (note); });
        }
    }

    // Sostenuto holds only the notes that sound when it is pressed, so it leaves no flag for later
    // ones.
    if (isSostenuto)
        return;

    // Notes that start while the sustain pedal is down start sustained.
    isMemberChannelSustained[(size_t) midiChannel - 1] = isDown;

    if (! legacy)
    {
        // noteOn looks up the flag of its own channel, so the master's pedal is copied to each
        // member. Members count up from channel 2 in the lower zone and down from 15 in the upper:
        // with three members, 2 to 4 and 15 to 13. Hence the opposite loops.
        if (zone.isLowerZone())
        {
            for (int c = zone.getFirstMemberChannel(); c <= zone.getLastMemberChannel(); ++c)
                isMemberChannelSustained[(size_t) c - 1] = isDown;
        }
        else
        {
            for (int c = zone.getFirstMemberChannel(); c >= zone.getLastMemberChannel(); --c)
                isMemberChannelSustained[(size_t) c - 1] = isDown;
        }
    }
}

//==============================================================================
void KivMpeInstrument::releaseNoteAt (int index)
{
    // Expects a valid index. The entry is marked off and announced before it is removed, so a
    // callback that looks the note up still finds it, already off. The listeners get a copy, which
    // stays the same if a callback changes the table.
    auto& note = notes[(size_t) index];
    note.keyState = juce::MPENote::off;
    note.noteOffVelocity = releaseVelocity();

    const auto released = note;
    callListeners ([&] (Listener& l) { l.noteReleased (released); });
    removeNoteAt (index);
}

void KivMpeInstrument::removeNoteAt (int index) noexcept
{
    // An index out of range, such as the -1 of a search without result, is ignored, so callers
    // need not check.
    if (index < 0 || index >= numNotes)
        return;

    // The newer notes move down by one. Filling the gap with the last note would be shorter but
    // would break the order of start.
    std::move (notes.begin() + index + 1, notes.begin() + numNotes, notes.begin() + index);
    --numNotes;
}

// Sets a channel from 1 to 16 back to neutral: no pressure, bend and timbre in the middle.
void KivMpeInstrument::resetLastReceivedValues (int midiChannel) noexcept
{
    const auto c = (size_t) midiChannel - 1;
    pressureDimension.lastValueReceivedOnChannel[c] = juce::MPEValue::minValue();
    pitchbendDimension.lastValueReceivedOnChannel[c] = juce::MPEValue::centreValue();
    timbreDimension.lastValueReceivedOnChannel[c] = juce::MPEValue::centreValue();
}

//==============================================================================
int KivMpeInstrument::findNote (int midiChannel, int midiNoteNumber) const noexcept
{
    // Notes match in any key state, so a note held only by the pedal is found as well, and a new
    // note-on of its key retriggers it.
    for (int i = 0; i < numNotes; ++i)
    {
        const auto& note = notes[(size_t) i];
        if (note.midiChannel == midiChannel && note.initialNote == midiNoteNumber)
            return i;
    }
    return -1;
}

// Finds the newest note whose key is down, or -1. Sustained notes do not count: noteOff and
// getInitialValueForNewNote use this to tell whether a channel's expression still belongs to a
// key.
int KivMpeInstrument::findLastNotePlayed (int midiChannel) const noexcept
{
    for (int i = numNotes; --i >= 0;)
    {
        const auto& note = notes[(size_t) i];
        if (note.midiChannel == midiChannel
            && (note.keyState == juce::MPENote::keyDown || note.keyState == juce::MPENote::keyDownAndSustained))
            return i;
    }
    return -1;
}

int KivMpeInstrument::findNote (int midiChannel, TrackingMode mode) const noexcept
{
    if (mode == lastNotePlayedOnChannel)
        return findLastNotePlayed (midiChannel);

    // allNotesOnChannel names no single note, so it gives -1; updateDimension handles that mode
    // itself.
    if (mode != lowestNoteOnChannel && mode != highestNoteOnChannel)
        return -1;

    int found = -1;
    for (int i = numNotes; --i >= 0;)
    {
        const auto& note = notes[(size_t) i];
        if (note.midiChannel != midiChannel
            || (note.keyState != juce::MPENote::keyDown && note.keyState != juce::MPENote::keyDownAndSustained))
            continue;

        // Of keys 60, 64 and 67 held on one channel, the lowest mode ends at 60 and the highest at
        // 67, in whatever order they were played.
        if (found < 0
            || (mode == lowestNoteOnChannel ? note.initialNote < notes[(size_t) found].initialNote
                                            : note.initialNote > notes[(size_t) found].initialNote))
            found = i;
    }
    return found;
}

//==============================================================================
int KivMpeInstrument::getNumPlayingNotes() const noexcept
{
    return numNotes;
}

juce::MPENote KivMpeInstrument::getNote (int index) const noexcept
{
    // The lock covers the check and the copy together. An index that has gone out of range since
    // the caller asked for the count gives a default note, as do the searches below when they find
    // nothing.
    const juce::ScopedLock sl (lock);
    return index >= 0 && index < numNotes ? notes[(size_t) index] : juce::MPENote();
}

juce::MPENote KivMpeInstrument::getNote (int midiChannel, int midiNoteNumber) const noexcept
{
    const juce::ScopedLock sl (lock);
    const int index = findNote (midiChannel, midiNoteNumber);
    return index >= 0 ? notes[(size_t) index] : juce::MPENote();
}

juce::MPENote KivMpeInstrument::getNoteWithID (juce::uint16 noteID) const noexcept
{
    const juce::ScopedLock sl (lock);
    for (int i = 0; i < numNotes; ++i)
        if (notes[(size_t) i].noteID == noteID)
            return notes[(size_t) i];

    return {};
}

juce::MPENote KivMpeInstrument::getMostRecentNote (int midiChannel) const noexcept
{
    const juce::ScopedLock sl (lock);
    const int index = findLastNotePlayed (midiChannel);
    return index >= 0 ? notes[(size_t) index] : juce::MPENote();
}

juce::MPENote KivMpeInstrument::getMostRecentNoteOtherThan (juce::MPENote otherThanThisNote) const noexcept
{
    const juce::ScopedLock sl (lock);
    // Looks across all channels and counts sustained notes too, unlike getMostRecentNote, which
    // wants a key down on one channel.
    for (int i = numNotes; --i >= 0;)
        if (notes[(size_t) i].noteID != otherThanThisNote.noteID)
            return notes[(size_t) i];

    return {};
}
