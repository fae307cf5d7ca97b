/*
 * Plays the same list of steps into two MPE instruments and compares what they report as text. A
 * Step is a MIDI message or a change of layout or mode; apply hands it to an instrument, CallLog
 * writes down the listener calls it causes, and writeState adds what the queries return
 * afterwards. play joins these into one log per instrument, and firstDifference finds where two
 * logs part. The tables in streams cover chosen cases and randomStream covers mixed input, while
 * the later tests drive the instruments directly for a full note table, listener order and limits,
 * and layout changes made through the base type.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/KivMpeInstrument.h"

// KivMpeInstrument against the framework's juce::MPEInstrument: both get the
// same steps and must make the same listener calls with the same notes, and
// hold the same notes after every step.

namespace
{
using TrackingMode = juce::MPEInstrument::TrackingMode;

// One entry of a table. kind decides which of the other fields apply reads; the rest keep their
// defaults and have no effect, so a new kind needs a case in apply as well as its fields here.
struct Step
{
    enum class Kind
    {
        midi,
        zoneLayout,
        legacyMode,
        legacyChannels,
        legacyBendRange,
        trackingModes,
        releaseAll
    };

    // Has to be declared, because the converting constructor below suppresses the implicit one and
    // the helper functions start from an empty Step.
    Step() = default;

    // Implicit, so that a table lists messages and other steps side by side.
    Step (const juce::MidiMessage& m) : message (m) {}

    Kind kind = Kind::midi;
    juce::MidiMessage message;
    juce::MPEZoneLayout layout;
    int bendRange = 2;
    // The end of a juce::Range is exclusive, so { 1, 17 } means channels 1 to 16 and { 3, 9 }
    // means channels 3 to 8.
    juce::Range<int> channels { 1, 17 };
    TrackingMode pressureMode = juce::MPEInstrument::lastNotePlayedOnChannel;
    TrackingMode bendMode = juce::MPEInstrument::lastNotePlayedOnChannel;
    TrackingMode timbreMode = juce::MPEInstrument::lastNotePlayedOnChannel;
};

// A member count of 0 leaves that zone inactive, as in a default layout. The lower zone has its
// master on channel 1 and counts members upwards, the upper one has its master on 16 and counts
// downwards: zones (7, 7) gives members 2 to 8 and 9 to 15, zones (15) gives members 2 to 16.
Step zones (int lowerMembers, int upperMembers = 0, int perNoteRange = 48, int masterRange = 2)
{
    Step s;
    s.kind = Step::Kind::zoneLayout;
    if (lowerMembers > 0)
        s.layout.setLowerZone (lowerMembers, perNoteRange, masterRange);
    if (upperMembers > 0)
        s.layout.setUpperZone (upperMembers, perNoteRange, masterRange);
    return s;
}

/** The layout the program uses with MPE on. */
Step programZones (int masterRange = 1) { return zones (15, 0, 48, masterRange); }

Step legacy (int bendRange, juce::Range<int> channels)
{
    Step s;
    s.kind = Step::Kind::legacyMode;
    s.bendRange = bendRange;
    s.channels = channels;
    return s;
}

Step legacyChannels (juce::Range<int> channels)
{
    Step s;
    s.kind = Step::Kind::legacyChannels;
    s.channels = channels;
    return s;
}

Step legacyBendRange (int range)
{
    Step s;
    s.kind = Step::Kind::legacyBendRange;
    s.bendRange = range;
    return s;
}

Step tracking (TrackingMode pressure, TrackingMode bend, TrackingMode timbre)
{
    Step s;
    s.kind = Step::Kind::trackingModes;
    s.pressureMode = pressure;
    s.bendMode = bend;
    s.timbreMode = timbre;
    return s;
}

Step releaseAll()
{
    Step s;
    s.kind = Step::Kind::releaseAll;
    return s;
}

// Turns each message of the buffer into a step of its own, so the two instruments are compared
// between the controllers of one RPN sequence too, not just after its last one.
void append (std::vector<Step>& steps, const juce::MidiBuffer& buffer)
{
    for (const auto metadata : buffer)
        steps.push_back (metadata.getMessage());
}

// Short names for the messages of the tables.
juce::MidiMessage on (int channel, int key, int velocity = 100) { return juce::MidiMessage::noteOn (channel, key, (juce::uint8) velocity); }
juce::MidiMessage off (int channel, int key, int velocity = 0) { return juce::MidiMessage::noteOff (channel, key, (juce::uint8) velocity); }
// The value is the raw 14-bit position: 0 is fully down, 8192 is the centre and 16383 is fully up.
juce::MidiMessage bend (int channel, int value) { return juce::MidiMessage::pitchWheel (channel, value); }
juce::MidiMessage press (int channel, int value) { return juce::MidiMessage::channelPressureChange (channel, value); }
juce::MidiMessage polyPress (int channel, int key, int value) { return juce::MidiMessage::aftertouchChange (channel, key, value); }
juce::MidiMessage cc (int channel, int number, int value) { return juce::MidiMessage::controllerEvent (channel, number, value); }
// A pedal controller counts as down from 64 upwards, so 127 and 0 are clear of the threshold on
// both sides.
juce::MidiMessage sustain (int channel, bool down) { return cc (channel, 64, down ? 127 : 0); }
juce::MidiMessage sostenuto (int channel, bool down) { return cc (channel, 66, down ? 127 : 0); }

//==============================================================================
std::string describe (const juce::MPENote& n)
{
    // An invalid note becomes one fixed word, so two empty results compare equal whatever their
    // other fields hold.
    if (! n.isValid())
        return "none";

    // The small integer fields are cast to int to match %d. %.17g prints enough digits to tell any
    // two doubles apart, so equal text means an equal total bend and not merely a close one.
    char text[200];
    std::snprintf (text, sizeof (text), "#%d ch%d key%d vel%d bend%d press%d timbre%d/%d offvel%d total%.17g state%d",
                   (int) n.noteID, (int) n.midiChannel, (int) n.initialNote, n.noteOnVelocity.as14BitInt(),
                   n.pitchbend.as14BitInt(), n.pressure.as14BitInt(), n.timbre.as14BitInt(),
                   n.initialTimbre.as14BitInt(), n.noteOffVelocity.as14BitInt(), n.totalPitchbendInSemitones,
                   (int) n.keyState);
    return text;
}

/** Writes every listener call, with the note as it was handed over. */
struct CallLog : juce::MPEInstrument::Listener
{
    // Keeps a reference to the caller's vector, which therefore has to outlive the log. The tag
    // goes in front of each line and tells several logs on one vector apart.
    explicit CallLog (std::vector<std::string>& l, std::string t = {}) : lines (l), tag (std::move (t)) {}

    void noteAdded (juce::MPENote n) override { write ("added ", n); }
    void notePressureChanged (juce::MPENote n) override { write ("pressure ", n); }
    void notePitchbendChanged (juce::MPENote n) override { write ("bend ", n); }
    void noteTimbreChanged (juce::MPENote n) override { write ("timbre ", n); }
    void noteKeyStateChanged (juce::MPENote n) override { write ("keystate ", n); }
    void noteReleased (juce::MPENote n) override { write ("released ", n); }
    void zoneLayoutChanged() override { lines.push_back (tag + "layout"); }

    void write (const char* what, const juce::MPENote& n) { lines.push_back (tag + what + describe (n)); }

    // Shared rather than owned: logs that write to the same vector leave their lines in the order
    // of the calls, which is how the listener order is tested.
    std::vector<std::string>& lines;
    std::string tag;
};

/** What the queries report: the notes in order, each channel's most recent
    note, and the look-ups by channel and key and by id. */
template <typename Instrument>
void writeState (const Instrument& instrument, std::vector<std::string>& lines)
{
    const int count = instrument.getNumPlayingNotes();
    lines.push_back ("notes " + std::to_string (count));

    for (int i = 0; i < count; ++i)
    {
        const auto note = instrument.getNote (i);
        lines.push_back ("  " + describe (note));
        // Checks the instrument against itself: looking the note up by channel and key, and by id,
        // must give the same note as its index did. The extra line is no failure on its own; the
        // comparison fails when just one of the instruments writes it.
        if (describe (instrument.getNote ((int) note.midiChannel, (int) note.initialNote)) != describe (note)
            || describe (instrument.getNoteWithID (note.noteID)) != describe (note))
            lines.push_back ("  look-up differs for " + describe (note));
    }

    // A channel without a recent note writes nothing, yet a disagreement still shows, as one log
    // then has a line that the other lacks.
    for (int channel = 1; channel <= 16; ++channel)
        if (instrument.getMostRecentNote (channel).isValid())
            lines.push_back ("  recent " + std::to_string (channel) + ": " + describe (instrument.getMostRecentNote (channel)));

    // getNote (0) needs at least one note. With a single note playing there is no other to report,
    // and the line should read "none".
    if (count > 0)
        lines.push_back ("  other than first: " + describe (instrument.getMostRecentNoteOtherThan (instrument.getNote (0))));
}

// A template, so that each call goes to the method of the instrument's own type. The framework's
// layout switches are not virtual, and a juce::MPEInstrument& parameter would reach the base
// versions instead.
template <typename Instrument>
void apply (Instrument& instrument, const Step& step)
{
    switch (step.kind)
    {
        case Step::Kind::midi: instrument.processNextMidiEvent (step.message); break;
        case Step::Kind::zoneLayout: instrument.setZoneLayout (step.layout); break;
        case Step::Kind::legacyMode: instrument.enableLegacyMode (step.bendRange, step.channels); break;
        case Step::Kind::legacyChannels: instrument.setLegacyModeChannelRange (step.channels); break;
        case Step::Kind::legacyBendRange: instrument.setLegacyModePitchbendRange (step.bendRange); break;
        case Step::Kind::releaseAll: instrument.releaseAllNotes(); break;
        case Step::Kind::trackingModes:
            // The three modes are set together, so a step that means to change one of them has to
            // repeat the other two.
            instrument.setPressureTrackingMode (step.pressureMode);
            instrument.setPitchbendTrackingMode (step.bendMode);
            instrument.setTimbreTrackingMode (step.timbreMode);
            break;
    }
}

/** Every listener call and the state after every step. */
template <typename Instrument>
std::vector<std::string> play (const std::vector<Step>& steps)
{
    // A fresh instrument for each run, so no note, pedal or controller value carries over from an
    // earlier stream.
    Instrument instrument;
    std::vector<std::string> lines;
    CallLog log (lines);
    instrument.addListener (&log);

    for (size_t i = 0; i < steps.size(); ++i)
    {
        // The step number keeps the logs in line with each other and shows up in the context of a
        // difference, which leads back to the entry in the table.
        lines.push_back ("step " + std::to_string (i));
        apply (instrument, steps[i]);
        writeState (instrument, lines);
    }

    // The log is a local object, so the instrument must let go of its pointer before the log is
    // destroyed.
    instrument.removeListener (&log);
    return lines;
}

/** Empty when the two logs agree, else the first line that differs with the
    lines before it. */
std::string firstDifference (const std::vector<std::string>& ours, const std::vector<std::string>& reference)
{
    // The loop below runs one pass beyond the shared length, for the case where one log is the
    // beginning of the other. With 5 and 7 lines and the first 5 equal, i reaches 5, ended is
    // true, the sizes differ, and the shorter side is shown as "(end)".
    const size_t common = std::min (ours.size(), reference.size());
    for (size_t i = 0; i <= common; ++i)
    {
        const bool ended = i == common;
        if (ended && ours.size() == reference.size())
            return {};
        if (! ended && ours[i] == reference[i])
            continue;

        std::string context;
        for (size_t j = i > 6 ? i - 6 : 0; j < i; ++j)
            context += "    " + reference[j] + "\n";
        return "after\n" + context + "ours:      " + (i < ours.size() ? ours[i] : "(end)") + "\nreference: "
             + (i < reference.size() ? reference[i] : "(end)");
    }
    return {};
}

// Each side is played from start to end before any line is compared, so the two instruments never
// run interleaved and cannot influence one another through the order of calls.
std::string compareWithReference (const std::vector<Step>& steps)
{
    return firstDifference (play<KivMpeInstrument> (steps), play<juce::MPEInstrument> (steps));
}

//==============================================================================
struct Stream
{
    // Printed with a failure, since the step numbers in the log start from 0 in each stream.
    const char* name;
    std::vector<Step> steps;
};

std::vector<Stream> streams()
{
    std::vector<Stream> table;

    // Values sent to channel 2 before its note-on have to turn up as the note's initial
    // expression: a bend of 9000 is 808 of 8191 steps up, about 4.7 of the 48 semitones. The
    // second bend to 10000 repeats a value already in force, and polyPress (1, 60) names a key
    // that is held on another channel. The last two steps bend a channel without notes and then
    // start one there.
    table.push_back ({ "expression before and after the note-on, on member and master channels",
                       { programZones (2),
                         bend (2, 9000), press (2, 20), cc (2, 74, 30), on (2, 60, 90),
                         bend (3, 7000), on (3, 64, 80),
                         bend (2, 10000), bend (2, 10000), press (2, 40), cc (2, 74, 100),
                         bend (1, 12000), bend (1, 8192), press (1, 70), cc (1, 74, 10),
                         on (1, 48, 50), polyPress (1, 48, 99), polyPress (1, 60, 99), polyPress (2, 60, 99),
                         bend (1, 0), off (2, 60, 33), off (3, 64), off (1, 48, 127),
                         bend (2, 3000), on (2, 61) } });

    // Controller 106 carries the low 7 bits for 74, and 102 those for 70. With 17 stored, cc 74 at
    // 64 gives 64 * 128 + 17 = 8209, and the next cc 74 at 65 gives 8337, because the low part
    // stays in force. Channel 5 has had no low part of its own, so it shows whether the one of
    // channel 4 leaks.
    table.push_back ({ "14-bit pressure and timbre: the LSB comes first and is kept per channel",
                       { programZones(),
                         cc (4, 106, 17), cc (4, 74, 64), on (4, 62), cc (4, 74, 65), cc (4, 102, 90),
                         cc (4, 70, 3), cc (4, 70, 3), cc (5, 70, 3), on (5, 63), cc (5, 70, 9),
                         cc (1, 106, 5), cc (1, 74, 80) } });

    // After off (6, 67) the older key is alone on the channel and is the one left to bend. off (6,
    // 60) then empties the channel, so on (6, 62) shows which bend and pressure a note gets just
    // after the last key has gone.
    table.push_back ({ "two keys on one member channel: the newest takes the expression",
                       { programZones(),
                         bend (6, 9000), press (6, 50), on (6, 60), on (6, 67), bend (6, 11000), press (6, 70),
                         off (6, 67), bend (6, 5000), off (6, 60), on (6, 62),
                         bend (6, 100), press (6, 1), on (6, 64), off (6, 64), off (6, 62), on (6, 66) } });

    // Keys 62 and 65 are down when the sostenuto pedal goes down, and both are let go under it.
    // The end strikes key 60 again while the pedal alone holds it, then lifts the pedal with the
    // key down, so the note has to play on.
    table.push_back ({ "sustain and sostenuto on the master channel; pedals on member channels do nothing",
                       { programZones(),
                         on (2, 60), on (3, 62), sustain (1, true), off (2, 60), on (4, 64), off (4, 64),
                         sustain (2, true), sustain (1, false), on (5, 65), sostenuto (1, true), off (5, 65),
                         off (3, 62), sostenuto (3, false), sostenuto (1, false), sustain (1, true),
                         on (2, 60), off (2, 60), on (2, 60), sustain (1, false) } });

    // A note-on with velocity 0 counts as a note-off: on (2, 61, 0) is one for a key that was
    // never struck, and off (4, 60) has a held key but the wrong channel. Neither may end the
    // notes on channels 2 and 3.
    table.push_back ({ "retrigger, velocity-0 note-offs and note-offs for nothing",
                       { programZones(),
                         on (2, 60, 10), on (2, 60, 120), on (3, 60), on (2, 61, 0), off (4, 60), off (2, 60, 77),
                         on (2, 60, 1), on (3, 60, 0), off (3, 60) } });

    // cc (2, 123, 0) arrives on a member channel while notes of both zones sound, before the same
    // message on master channel 1. Notes on 1 and 16 check that a master channel's own notes are
    // treated as part of its zone.
    table.push_back ({ "all-notes-off and reset-all-controllers per zone",
                       { zones (7, 7),
                         on (2, 60), on (9, 61), on (15, 62), on (1, 40), on (16, 41),
                         cc (2, 123, 0), cc (1, 123, 0), on (3, 63), on (10, 64), cc (16, 121, 0),
                         cc (1, 121, 0) } });

    // Channels 8 and 9 are the neighbours across the border between the zones. The note on 8 shows
    // both bends adding up: bend (1, 15000) gives about +9.97 of the 12 master semitones and bend
    // (8, 0) gives -24, about -14.03 in total.
    table.push_back ({ "a split layout: each master channel reaches its own zone",
                       { zones (7, 7, 24, 12),
                         on (2, 60), on (8, 61), on (9, 62), on (15, 63), on (16, 64),
                         bend (1, 15000), bend (16, 2000), press (16, 90), cc (1, 74, 5), polyPress (16, 64, 40),
                         bend (8, 0), bend (9, 16383), sustain (16, true), off (9, 62), off (2, 60),
                         sustain (16, false), sostenuto (1, true), off (8, 61), sostenuto (1, false) } });

    // Key 60 is held on channels 1 and 2 at once, so releases, bends and pedals have to be matched
    // by channel and not by key alone.
    table.push_back ({ "legacy mode over all channels, as the program runs with MPE off",
                       { legacy (1, { 1, 17 }),
                         bend (1, 16383), on (1, 60), on (2, 60), press (2, 80), cc (2, 74, 20),
                         bend (2, 0), polyPress (2, 60, 10), sustain (2, true), off (2, 60), off (1, 60),
                         on (2, 61), sustain (2, false), cc (2, 123, 0), on (2, 62), cc (1, 121, 0) } });

    // Channels 2 and 9 lie just outside the range at either end, 3 and 8 just inside it. The last
    // two steps set a range and a bend range that are already in force, which is a path of its
    // own.
    table.push_back ({ "legacy mode over channels 3 to 8, and its range and bend range changed while notes sound",
                       { legacy (12, { 3, 9 }),
                         on (2, 60), on (3, 60), on (8, 61), on (9, 62), bend (3, 12000), sustain (2, true),
                         sustain (3, true), off (3, 60), legacyBendRange (24), on (4, 63), bend (4, 0),
                         legacyChannels ({ 1, 17 }), on (16, 64), bend (16, 9000), legacyBendRange (24),
                         legacyChannels ({ 1, 17 }) } });

    // programZones() appears twice in a row to set an identical layout, and zones (15, 0, 48, 2)
    // differs from it in the master range alone. legacy (2, ...) enters legacy mode while it is
    // already on.
    table.push_back ({ "switching layouts and legacy mode releases every note",
                       { programZones(), on (2, 60), on (3, 61), sustain (1, true), off (3, 61),
                         legacy (1, { 1, 17 }), on (1, 62), legacy (2, { 1, 17 }), on (5, 63),
                         programZones(), programZones(), on (2, 64), zones (15, 0, 48, 2), on (2, 64),
                         releaseAll(), on (3, 65) } });

    // With 64, 60 and 67 down, pressure goes to 60, bend to 67 and timbre to all three. Once 60
    // and 67 are released, both single-note modes have to settle on 64. At the end 58 is the
    // lowest key but is held by the pedal alone, which shows whether such a note still counts for
    // the tracking.
    table.push_back ({ "lowest, highest and all notes of a channel as tracking modes",
                       { programZones(),
                         tracking (juce::MPEInstrument::lowestNoteOnChannel, juce::MPEInstrument::highestNoteOnChannel,
                                   juce::MPEInstrument::allNotesOnChannel),
                         on (2, 64), on (2, 60), on (2, 67), press (2, 50), bend (2, 9000), cc (2, 74, 90),
                         off (2, 60), press (2, 51), off (2, 67), bend (2, 9001), on (2, 58), cc (2, 74, 3),
                         sustain (1, true), off (2, 58), press (2, 52), cc (2, 74, 4) } });

    // The layout sent as RPN messages, which the framework follows without
    // releasing notes or telling its listeners.
    {
        Stream s { "the zone layout and bend ranges set by RPN messages", { programZones (2) } };
        s.steps.push_back ((on (2, 60)));
        s.steps.push_back ((on (9, 61)));
        // Shrinks the lower zone to members 2 to 8 while a note sounds on channel 9, which is then
        // in no zone. The bends and note-ons that follow probe both the notes kept and the
        // channels dropped.
        append (s.steps, juce::MPEMessages::setLowerZone (7, 24, 4));
        s.steps.push_back ((bend (1, 14000)));
        s.steps.push_back ((bend (2, 14000)));
        s.steps.push_back ((on (3, 62)));
        s.steps.push_back ((on (9, 63)));
        // Six upper members are channels 10 to 15, so channel 9 stays between the two zones.
        append (s.steps, juce::MPEMessages::setUpperZone (6, 12, 7));
        s.steps.push_back ((on (10, 64)));
        s.steps.push_back ((bend (16, 100)));
        s.steps.push_back ((bend (10, 9999)));
        // These two change a bend range without setting up a zone again. Afterwards bend (1, 0)
        // asks for the full 96 semitones down and bend (10, 1) for almost 2.
        append (s.steps, juce::MPEMessages::setLowerZoneMasterPitchbendRange (96));
        append (s.steps, juce::MPEMessages::setUpperZonePerNotePitchbendRange (2));
        s.steps.push_back ((bend (1, 0)));
        s.steps.push_back ((bend (10, 1)));
        s.steps.push_back ((cc (1, 123, 0)));
        table.push_back (std::move (s));
    }

    return table;
}

/** Mixed input on a few keys, so that notes collide, retrigger and share channels. */
std::vector<Step> randomStream (juce::int64 seed, int length)
{
    // The seed fixes the sequence for a given build, so a failure can be repeated. C++ leaves the
    // order of evaluating arguments open, so calls such as on (channel(), key(), ...) may draw in
    // another order with another compiler; both instruments still get the same finished list.
    juce::Random random (seed);
    std::vector<Step> steps;
    const auto channel = [&] { return 1 + random.nextInt (16); };
    // Ten keys, 56 to 65, on 16 channels make just 160 pairs, few enough for retriggers and shared
    // channels to come up often.
    const auto key = [&] { return 56 + random.nextInt (10); };
    const auto value7 = [&] { return random.nextInt (128); };

    for (int i = 0; i < length; ++i)
    {
        // Now and then a switch of layout or mode, among the ones that leave no
        // channel outside every zone.
        if (i % 400 == 0)
        {
            // i = 0 takes this branch too, so a stream begins with a layout or mode. A length of
            // 3000 gives 8 switches, at 0, 400 and so on up to 2800, and thus 3008 steps.
            switch (random.nextInt (4))
            {
                case 0: steps.push_back (programZones (1 + random.nextInt (3))); break;
                case 1: steps.push_back (zones (7, 7, 48, 2)); break;
                case 2: steps.push_back (legacy (1, { 1, 17 })); break;
                default: steps.push_back (legacy (4, { 2, 10 })); break;
            }
        }

        // One draw picks the kind of message, and the limits below add up: 25 of 100 are note-ons,
        // the next 20 note-offs, the next 15 bends. To change one share, shift the limits after it
        // as well.
        const int what = random.nextInt (100);
        juce::MidiMessage m;
        // One note-on in six has velocity 0 and so acts as a release; the others draw 1 to 127.
        if (what < 25)       m = on (channel(), key(), random.nextInt (6) == 0 ? 0 : 1 + random.nextInt (127));
        else if (what < 45)  m = off (channel(), key(), value7());
        else if (what < 60)  m = bend (channel(), random.nextInt (16384));
        else if (what < 68)  m = press (channel(), value7());
        else if (what < 74)  m = cc (channel(), 74, value7());
        else if (what < 77)  m = cc (channel(), 106, value7());
        else if (what < 80)  m = cc (channel(), 70, value7());
        else if (what < 82)  m = cc (channel(), 102, value7());
        else if (what < 86)  m = polyPress (channel(), key(), value7());
        else if (what < 91)  m = sustain (channel(), random.nextBool());
        else if (what < 95)  m = sostenuto (channel(), random.nextBool());
        else if (what < 97)  m = cc (channel(), random.nextBool() ? 121 : 123, 0);
        else                 m = cc (channel(), 1, value7());
        steps.push_back (m);
    }
    return steps;
}
} // namespace

//==============================================================================
TEST (KivMpeInstrument, MatchesTheFrameworkInstrumentOnEachStream)
{
    // EXPECT rather than ASSERT, so one failing stream does not hide the ones after it.
    for (const auto& stream : streams())
        EXPECT_EQ (compareWithReference (stream.steps), "") << stream.name;
}

TEST (KivMpeInstrument, MatchesTheFrameworkInstrumentOnLongMixedInput)
{
    for (juce::int64 seed : { 1, 2, 3, 4 })
    {
        // Drawn once and then played into both instruments; drawing separately for each would rest
        // on the two sequences coming out alike.
        const auto steps = randomStream (seed, 3000);
        EXPECT_EQ (compareWithReference (steps), "") << "seed " << seed;
    }
}

TEST (KivMpeInstrument, HoldsEveryKeyOnEveryChannelAndRefusesKeysOutsideMidi)
{
    // Every key held on every channel, under the sustain pedal: the table
    // fills with one entry per channel and key, as the framework's list does.
    std::vector<Step> steps { legacy (2, { 1, 17 }) };
    // In legacy mode a pedal acts on its own channel, so each of the 16 needs a message.
    for (int channel = 1; channel <= 16; ++channel)
        steps.push_back (sustain (channel, true));
    // The channel is the inner loop, so channel 1 key 0 is the oldest note and channel 16 key 127
    // the newest. The velocity stays within 1 to 127 and so never becomes a note-off: key 127 on
    // channel 16 gives 1 + 143 % 127 = 17.
    for (int key = 0; key < 128; ++key)
        for (int channel = 1; channel <= 16; ++channel)
            steps.push_back (on (channel, key, 1 + (key + channel) % 127));

    KivMpeInstrument ours;
    juce::MPEInstrument reference;
    for (const auto& step : steps)
    {
        apply (ours, step);
        apply (reference, step);
    }
    // 16 channels of 128 keys make 2048 notes. ASSERT, because the steps below mean nothing unless
    // the table is really full.
    ASSERT_EQ (ours.getNumPlayingNotes(), KivMpeInstrument::maxNotes);
    ASSERT_EQ (reference.getNumPlayingNotes(), KivMpeInstrument::maxNotes);

    // A full table still takes a retriggered key, and a key released by the
    // pedal frees its entry for the next note.
    const std::vector<Step> more { on (7, 33, 99), off (1, 0), sustain (1, false), on (1, 0, 5), on (16, 127, 6) };
    std::vector<std::string> ourLines, referenceLines;
    // Added after the filling, so the logs hold what the few steps below cause and not the 2048
    // note-ons.
    CallLog ourLog (ourLines), referenceLog (referenceLines);
    ours.addListener (&ourLog);
    reference.addListener (&referenceLog);
    // The count stays at 2048 through the retrigger and through off (1, 0), which the pedal still
    // holds. Lifting the pedal frees that one note, as the other keys of channel 1 are down, and
    // on (1, 0, 5) takes the place again. on (16, 127, 6) is another retrigger.
    for (const auto& step : more)
    {
        apply (ours, step);
        apply (reference, step);
        writeState (ours, ourLines);
        writeState (reference, referenceLines);
    }
    EXPECT_EQ (firstDifference (ourLines, referenceLines), "");
    // A retriggered note moves to the end of the list: without that, the last one would be key 0,
    // struck just before.
    EXPECT_EQ (ours.getNote (ours.getNumPlayingNotes() - 1).initialNote, 127);

    // Keys that no MIDI message can carry are refused (the framework would
    // assert); no listener hears of them.
    ourLines.clear();
    const int before = ours.getNumPlayingNotes();
    // Calls noteOn directly, past the MIDI parsing. -1 and 128 are the nearest values outside 0 to
    // 127, as the channels 0 and 17 below are for 1 to 16.
    for (int key : { -1, 128, 255, 1000 })
        ours.noteOn (3, key, juce::MPEValue::from7BitInt (100));
    ours.noteOn (0, 60, juce::MPEValue::from7BitInt (100));
    ours.noteOn (17, 60, juce::MPEValue::from7BitInt (100));
    EXPECT_EQ (ours.getNumPlayingNotes(), before);
    EXPECT_TRUE (ourLines.empty());

    ours.removeListener (&ourLog);
    reference.removeListener (&referenceLog);
}

TEST (KivMpeInstrument, ListenersAreCalledNewestFirstAndARemovedOneIsSkipped)
{
    // The second listener removes the first one during a call, before the first is reached.
    struct Remover : CallLog
    {
        using CallLog::CallLog;
        // Empty until the test fills it in; calling an empty std::function throws, hence the check
        // in noteAdded.
        std::function<void()> onAdded;
        void noteAdded (juce::MPENote n) override
        {
            CallLog::noteAdded (n);
            if (onAdded)
                onAdded();
        }
    };

    // A generic lambda, so that both instruments go through the same calls under their own types.
    const auto run = [] (auto& instrument) {
        std::vector<std::string> lines;
        // All three logs write to one vector, which therefore records the order between the
        // listeners and not just the calls that each one hears.
        CallLog first (lines, "first "), second (lines, "second ");
        Remover remover (lines, "remover ");
        instrument.addListener (&first);
        instrument.addListener (&second);
        instrument.addListener (&second); // once only
        instrument.addListener (&remover);
        remover.onAdded = [&] { instrument.removeListener (&first); };

        instrument.setZoneLayout (juce::MPEZoneLayout (juce::MPEZone (juce::MPEZone::Type::lower, 15)));
        instrument.processNextMidiEvent (on (2, 60));
        instrument.processNextMidiEvent (off (2, 60));
        instrument.removeListener (&second);
        instrument.removeListener (&remover);
        return lines;
    };

    KivMpeInstrument ours;
    juce::MPEInstrument reference;
    const auto ourLines = run (ours);
    const auto referenceLines = run (reference);
    EXPECT_EQ (firstDifference (ourLines, referenceLines), "");
    EXPECT_EQ (ourLines.front(), "remover layout");
    // The layout call reaches three listeners; the note-on and the note-off reach remover and
    // second, since first was taken out during the note-on: 3 + 2 + 2 = 7. Adding second twice
    // would give three lines more.
    EXPECT_EQ (ourLines.size(), 7u) << "first hears the layout only";
}

TEST (KivMpeInstrument, ListenersBeyondTheFixedNumberAreRefused)
{
    KivMpeInstrument instrument;
    std::vector<std::string> lines;
    // Held by pointer because the instrument keeps the address of each log: a vector of CallLog
    // objects would move them as it grows and leave those addresses dangling.
    std::vector<std::unique_ptr<CallLog>> logs;
    // <= makes one listener more than the limit; the last one is to be refused.
    for (int i = 0; i <= KivMpeInstrument::maxListeners; ++i)
    {
        logs.push_back (std::make_unique<CallLog> (lines, std::to_string (i) + " "));
        instrument.addListener (logs.back().get());
    }

    instrument.enableLegacyMode();
    EXPECT_EQ ((int) lines.size(), KivMpeInstrument::maxListeners);
    // Calls go newest first, so the first line belongs to the last listener accepted, with index
    // maxListeners - 1.
    EXPECT_EQ (lines.front(), std::to_string (KivMpeInstrument::maxListeners - 1) + " layout");

    // Includes the refused log, so removeListener has to cope with a listener that it does not
    // hold.
    for (auto& log : logs)
        instrument.removeListener (log.get());
}

TEST (KivMpeInstrument, ALayoutChangeThroughTheFrameworkTypeStillReleasesTheNotes)
{
    // Takes the same object twice: once as the base type, for the calls under test, and once as
    // its own type, for listening and reading the state.
    const auto run = [] (juce::MPEInstrument& instrument, auto& asItsOwnType) {
        std::vector<std::string> lines;
        CallLog log (lines);
        asItsOwnType.addListener (&log);
        asItsOwnType.setZoneLayout (juce::MPEZoneLayout (juce::MPEZone (juce::MPEZone::Type::lower, 15)));
        // 2 + key % 5 puts the keys on channels 2, 6 and 4, so each has a member channel to
        // itself.
        for (int key : { 60, 64, 67 })
            instrument.processNextMidiEvent (on (2 + key % 5, key));

        // The framework's own (non-virtual) switches, as code holding a
        // juce::MPEInstrument& would call them.
        instrument.enableLegacyMode (1);
        instrument.processNextMidiEvent (on (1, 50));
        instrument.setZoneLayout (juce::MPEZoneLayout (juce::MPEZone (juce::MPEZone::Type::upper, 3)));
        // Read through the instrument's own type, so notes left behind in its own store would show
        // up here even if the base class considers itself empty.
        writeState (asItsOwnType, lines);
        asItsOwnType.removeListener (&log);
        return lines;
    };

    KivMpeInstrument ours;
    juce::MPEInstrument reference;
    const auto ourLines = run (ours, ours);
    const auto referenceLines = run (reference, reference);
    EXPECT_EQ (firstDifference (ourLines, referenceLines), "");
    EXPECT_EQ (ours.getNumPlayingNotes(), 0);
}
