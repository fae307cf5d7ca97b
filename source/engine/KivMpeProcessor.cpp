/*
 * Turns MPE note events into expression records, one per key number, and forwards note starts and
 * ends to a voice target. The instrument calls the note callbacks, which convert 14-bit values to
 * floats and pass them to setters that check, limit and shape them before storing. In legacy mode
 * the callbacks return at once. Switching modes changes the instrument's layout with note-offs
 * held back, then asks for all notes off through a flag.
 */
#include "engine/KivMpeProcessor.h"

#include <cmath>

#include "engine/KivMpeInterface.h"

namespace
{
// 14-bit controller values to -1..1: 0 and 8192 map to -1 and 0 exactly, and
// the upper half is stretched so that 16383 reaches 1.
float signedFrom14Bit (int value)
{
    // The slopes are 1/8192 below centre and 1/8191 above it; with 1/8192 throughout, 16383 would
    // stop at about 0.99988.
    return value <= 8191 ? (float) value * 0.00012207031f - 1.0f : (float) value * 0.00012208521f - 1.0001221f;
}

constexpr float from14Bit = 6.103888e-05f; // 1 / 16383

constexpr int legacyPitchbendRange = 1;
// The end of a juce::Range is exclusive, so this covers channels 1 to 16.
const juce::Range<int> legacyChannels { 1, 17 };
} // namespace

//==============================================================================
void MpeExpressionFollower::updateCoefficients()
{
    const float riseSamples = riseMs * sampleRate * 0.001f;
    const float fallSamples = fallMs * sampleRate * 0.001f;
    // A time of 20 ms at 44100 Hz is 882 samples, giving a step of 1/882. A zero time must not
    // divide: the rise then takes a full step of 1, and the fall uses exp(-1), the same as a
    // one-sample fall.
    riseStep = riseSamples > 0.0f ? 1.0f / riseSamples : 1.0f;
    fallCoefficient = fallSamples > 0.0f ? std::exp (-1.0f / fallSamples) : 0.36787945f;
}

void MpeNoteState::prepare (float rate)
{
    timbreFollower.sampleRate = rate;
    timbreFollower.updateCoefficients();
    pressureFollower.sampleRate = rate;
    pressureFollower.updateCoefficients();

    tuningSampleRate = rate;
    tuningCurrent = 0.0f;
    // Scaled by the rate relative to 44100 Hz, so 88200 Hz doubles the coefficient. The reciprocal
    // below depends on it and must be recomputed with it.
    tuningCoefficient = tuningTimeConstant * rate * 2.2675737e-05f; // 1 / 44100
    tuningReciprocal = 1.0f / (tuningCoefficient + 1.0f);
}

//==============================================================================
KivMpeProcessor::KivMpeProcessor()
{
    for (auto& record : noteRecords)
    {
        // Records point into this object's settings, and are prepared at a default rate so their
        // coefficients are valid before the first prepare call.
        record.settings = &settings;
        record.prepare (44100.0f);
    }
    neutralRecord.settings = &settings;
    neutralRecord.prepare (44100.0f);

    instrument.addListener (this);
    instrument.enableLegacyMode (legacyPitchbendRange, legacyChannels);
}

KivMpeProcessor::~KivMpeProcessor()
{
    instrument.removeListener (this);
    mpeEnabledCallback = nullptr;
}

void KivMpeProcessor::prepare (double sampleRate)
{
    // A zero, negative or NaN rate falls back to 44100 Hz.
    const float rate = sampleRate > 0.0 ? (float) sampleRate : 44100.0f;
    for (auto& record : noteRecords)
        record.prepare (rate);
    neutralRecord.prepare (rate);
}

const MpeNoteState& KivMpeProcessor::getNoteRecord (int note) const
{
    // A key outside the valid range still yields a usable reference; the setters below refuse such
    // keys, so they never write to the neutral record.
    return isValidNote (note) ? noteRecords[(size_t) note] : neutralRecord;
}

MpeNoteState& KivMpeProcessor::getNoteRecord (int note)
{
    return isValidNote (note) ? noteRecords[(size_t) note] : neutralRecord;
}

//==============================================================================
void KivMpeProcessor::noteAdded (juce::MPENote note)
{
    if (instrument.isLegacyModeEnabled() || ! isValidNote (note.initialNote))
        return;

    auto& record = noteRecords[note.initialNote];
    record.starting = true;

    for (auto* follower : { &record.timbreFollower, &record.pressureFollower })
    {
        // Rise and fall times are read when a note starts: a setting of 0.5 becomes 1000 ms. A
        // later prepare reuses the stored times.
        follower->riseMs = settings.rise * 2000.0f;
        follower->fallMs = settings.fall * 2000.0f;
        follower->updateCoefficients();
        follower->current = 0.0f;
    }

    // Cleared first because a setter that refuses its input stores nothing, and a note off the
    // member channels sets no tuning; the key's previous note would otherwise show through.
    record.pressure = 0.0f;
    record.timbre = 0.0f;
    record.masterBend = 0.0f;
    record.tuning = 0.0f;
    record.tuningCurrent = 0.0f;

    // With starting set, each handler also sets the current value, so the note
    // begins at its initial expression instead of gliding to it.
    notePitchbendChanged (note);
    noteTimbreChanged (note);
    notePressureChanged (note);

    record.starting = false;

    // Sent last, so the record already holds the initial expression when the voice starts.
    if (noteTarget != nullptr)
        noteTarget->noteOn (note.midiChannel, note.initialNote, (float) note.noteOnVelocity.as14BitInt() * from14Bit);
}

void KivMpeProcessor::notePressureChanged (juce::MPENote note)
{
    if (instrument.isLegacyModeEnabled())
        return;

    setNotePressure (note.initialNote, (float) note.pressure.as14BitInt() * from14Bit);
}

void KivMpeProcessor::noteTimbreChanged (juce::MPENote note)
{
    if (instrument.isLegacyModeEnabled())
        return;

    setNoteTimbre (note.initialNote, signedFrom14Bit (note.timbre.as14BitInt()));
}

void KivMpeProcessor::notePitchbendChanged (juce::MPENote note)
{
    if (instrument.isLegacyModeEnabled())
        return;

    const auto layout = instrument.getZoneLayout();
    // An active lower zone takes precedence over the upper one.
    const auto zone = layout.getLowerZone().isActive() ? layout.getLowerZone() : layout.getUpperZone();

    // A note on a member channel carries its own bend; the rest of its total
    // bend is the master channel's.
    float perNote = 0.0f;
    if (zone.isUsingChannelAsMemberChannel (note.midiChannel))
    {
        perNote = (float) zone.perNotePitchbendRange * signedFrom14Bit (note.pitchbend.as14BitInt());
        setNoteTuning (note.initialNote, perNote);
    }

    const int masterRange = zone.masterPitchbendRange;
    // With a total of 50 semitones, 48 of them per-note, and a master range of 2, this gives 1.
    // Ranges of 0 and 1 both divide by 1, which avoids dividing by zero.
    const float master = ((float) note.totalPitchbendInSemitones - perNote) / (masterRange >= 2 ? (float) masterRange : 1.0f);

    lastPitchbend = 0.5f * master + 0.5f;
    setNoteValue (note.initialNote, master);
}

void KivMpeProcessor::noteReleased (juce::MPENote note)
{
    if (instrument.isLegacyModeEnabled() || ! isValidNote (note.initialNote))
        return;

    auto& record = noteRecords[note.initialNote];
    // The followers' current values and the tuning are left alone, so the release does not jump in
    // pitch.
    record.pressure = 0.0f;
    record.timbre = 0.0f;

    // While MPE is being switched the instrument releases its notes on the
    // switching thread; every voice gets its note-off on the audio thread then.
    if (noteTarget != nullptr && ! switching.load())
        noteTarget->noteOff (note.initialNote);
}

//==============================================================================
void KivMpeProcessor::setNotePressure (int note, float x)
{
    if (! mpeEnabled.load() || ! isValidNote (note) || ! std::isfinite (x))
        return;

    x = juce::jlimit (0.0f, 1.0f, x);
    const float b = settings.pressureScale;

    // b = 0 gives x², b = 0.5 the identity, b = 1 gives 1 - (1 - x)².
    float y;
    if (b <= 0.5f)
        y = ((0.5f - b) * x + b) * x;
    else
        y = (b - 0.5f) * (1.0f - (1.0f - x) * (1.0f - x)) + (1.0f - b) * x;

    auto& record = noteRecords[(size_t) note];
    // Both branches yield half the curve, hence the doubling: x = 0.5 stores 0.25 for b = 0, 0.5
    // for b = 0.5 and 0.75 for b = 1.
    record.pressure = 2.0f * y;
    if (record.starting)
        record.pressureFollower.current = 2.0f * y;
}

void KivMpeProcessor::setNoteTuning (int note, float semitones)
{
    if (! mpeEnabled.load() || ! isValidNote (note) || ! std::isfinite (semitones))
        return;

    auto& record = noteRecords[(size_t) note];
    record.tuning = juce::jlimit (-128.0f, 128.0f, semitones);
    if (record.starting)
        record.tuningCurrent = record.tuning;
}

void KivMpeProcessor::setNoteTimbre (int note, float timbre)
{
    if (! mpeEnabled.load() || ! isValidNote (note) || ! std::isfinite (timbre))
        return;

    timbre = juce::jlimit (-1.0f, 1.0f, timbre);
    // Unipolar mode maps -1, 0 and 1 to 0, 0.5 and 1.
    if (! settings.bipolarTimbre)
        timbre = 0.5f * timbre + 0.5f;

    auto& record = noteRecords[(size_t) note];
    record.timbre = timbre;
    if (record.starting)
        record.timbreFollower.current = timbre;
}

void KivMpeProcessor::setNoteValue (int note, float masterBend)
{
    if (! isValidNote (note) || ! std::isfinite (masterBend))
        return;

    noteRecords[(size_t) note].masterBend = masterBend;
}

//==============================================================================
void KivMpeProcessor::setMasterRange (float value)
{
    if (! std::isfinite (value))
        return;

    // Limited before rounding to the nearest whole semitone, so the result stays within 0 to 96.
    settings.masterPitchbendRange = (int) std::floor (juce::jlimit (0.0f, 96.0f, value * settings.masterRangeScale) + 0.5f);
    // Reinstalling the layout is how a new range reaches the instrument; while MPE is off it is
    // only stored for the next enable.
    if (mpeEnabled.load())
        enableMpe (settings.masterPitchbendRange);
}

void KivMpeProcessor::setMpeEnabled (bool shouldBeEnabled)
{
    if (shouldBeEnabled)
        enableMpe (settings.masterPitchbendRange);
    else
        enterLegacyMode();
}

void KivMpeProcessor::enableMpe (int masterRange)
{
    juce::MPEZoneLayout layout;
    // Channel 1 becomes the master and channels 2 to 16 the members, each with a 48-semitone bend
    // range.
    layout.setLowerZone (15, 48, juce::jlimit (0, 96, masterRange));

    // Must be set before the layout call, which releases notes synchronously through noteReleased,
    // and cleared only after it.
    switching = true;
    instrument.setZoneLayout (layout);
    mpeEnabled = true;
    switching = false;

    requestAllNotesOff();
}

void KivMpeProcessor::enterLegacyMode()
{
    switching = true;
    instrument.enableLegacyMode (legacyPitchbendRange, legacyChannels);
    mpeEnabled = false;
    switching = false;

    requestAllNotesOff();
}

void KivMpeProcessor::requestAllNotesOff()
{
    // Only raises a flag, since this may run off the audio thread; it stands in for the note-offs
    // held back during the switch.
    if (noteTarget != nullptr)
        allNotesOffRequest = true;
}
