#pragma once

#include <juce_core/juce_core.h>

class MicroTuning;

/** The ".tun" tuning files the user loads from the preset menu: only the
    "note N=cents" lines of the "[Exact Tuning]" section (or, without one, of
    the "[Tuning]" section) are read; every key they set plays at cents / 100
    semitones, every other key stays equal-tempered. A "basefreq" line is
    ignored: the table is always relative to the standard note numbering.

    Threads: apply on any thread for a table nobody plays; loadFile on the
    message thread (the table entries are single words the audio thread may
    read meanwhile).
*/
namespace TuningFile
{
/** The largest tuning file read; real ones are a few kilobytes. */
constexpr juce::int64 maxFileBytes = 1024 * 1024;

/** Sets the table entries the text's section names, one word at a time;
    other entries are left alone. A value is read into PitchRange (1e7
    cents plays at its highest pitch). Note lines whose value is not a
    number, negative or not finite, whose key lies outside 0-127 or that
    have no value are skipped, and their line numbers (from 1, in the
    whole text) returned. */
juce::Array<int> apply (const juce::String& text, MicroTuning& tuning);

/** The leading integer of the text by the rules of C's atol (white space,
    sign, digits up to the first non-digit; 0 without digits), saturated
    instead of overflowing. */
juce::int64 leadingInteger (const juce::String& text);

/** What the preset menu's tuning chooser does with the chosen file: unlocks
    the tuning, resets the table to equal temperament, names the file and
    applies what it holds; the status text names the lines it skipped. A file that cannot be read (missing, not a regular
    file, larger than maxFileBytes) applies nothing further; it is read
    through the program's one bounded reader, never waiting on a FIFO. */
void loadFile (const juce::File& file, MicroTuning& tuning);

} // namespace TuningFile
