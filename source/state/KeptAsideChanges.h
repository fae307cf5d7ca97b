#pragma once

#include <juce_core/juce_core.h>

#include "samples/FileIdentity.h"
#include "state/SettingsRecords.h"

#include <functional>
#include <limits>
#include <utility>
#include <vector>

/** Changes kept aside: files of pending changes beside the settings file or
    a favourites file, kept by a writer that was stopped before it had the
    file's turn (the program shut down while another process held it), for
    the next write of that file, by any writer of any process, to write in.

    Each is written whole, without the turn, under a name of its own that
    nothing else has (".<name>.pending-<hex>", claimed with
    SafeFileWriter::writeNew) and never written again; it ends with its
    root's end tag, so a file cut short is known as such.

    - Of the settings file (PENDING_SETTINGS): a VALUE element per record,
      with its stamp ("changed") and the value its key had in the settings
      file then ("seen"), which is what orders the records of files kept by
      earlier versions, which have no stamps: such a change applies while
      its key holds what it saw.
    - Of a favourites file (PENDING_LINES): the edits are code, so what is
      kept is what they did: the lines they took away (REMOVED) and the
      lines they added (ADDED). Applied to the lines a file holds later, the
      lines taken away go wherever they are and the lines added are appended
      in their order unless a line the same is there.

    Every read of a file applies the files kept beside it, oldest first; the
    next write under its turn writes them in and then removes those it
    applied (only while the name still leads to the very file read).
    Changes that would make the settings file too large are refused alone:
    that file is moved aside (".refused") and named, and the others'
    changes are written. A file that cannot be read whole (not XML, cut
    short, empty for longer than a claim takes, another document) is moved
    aside by the next write (".broken") and named once; one that is whole
    but holds what this version does not know is neither applied nor
    removed, and named in the log once per process.

    Threads: any thread but the audio thread; nothing here keeps state but
    the names the log has been told. Moving aside and removing are for the
    holder of the file's turn. */
namespace KeptAside
{
/** Which file's changes a file of pending changes holds. */
enum class Kind
{
    settings,
    lines
};

/** A file of pending changes as read. Of the settings file: its records.
    Of a favourites file: the lines taken away and the lines added. */
struct Kept
{
    juce::File file;
    FileIdentity identity;   // as read, whole
    juce::int64 written = 0; // milliseconds since 1970
    std::vector<SettingsRecord> changes;
    juce::StringArray removed, added;
};

/** The files of pending changes beside a file, sorted into what they are. */
struct Found
{
    std::vector<Kept> sound;                                ///< oldest first
    std::vector<std::pair<Kept, juce::String>> unreadable; ///< with why: moved aside by the next write
    bool more = false;                                      ///< more than were read
    bool any() const { return ! sound.empty() || ! unreadable.empty() || more; }
};

/** Who is told what happened to a file of pending changes (the file, and a
    message that names it): the writer's report of its round. */
using Tell = std::function<void (const juce::File& kept, const juce::String& message)>;

/** The files of pending changes beside a file, as they stand. */
juce::Array<juce::File> filesFor (const juce::File& target);

/** Reads the files of pending changes beside target, at most most of them
    (the rest wait for a write, which reads them all). */
Found read (const juce::File& target, Kind kind, const SettingsLimits& limits, size_t most = std::numeric_limits<size_t>::max());

/** Removes each file's lines taken away (and empty lines) and appends its
    lines added that are not there; applied twice, the same as once. */
void applyToLines (juce::StringArray& lines, const std::vector<Kept>& kept);

/** Under the turn: removes the files applied, each only while its name
    leads to the file read. */
void removeApplied (const std::vector<Kept>& kept);

/** Under the turn: moves the unreadable files aside, each to its name
    without the leading dot with ".broken" after it, and tells it. */
void putUnreadableAside (const juce::File& target, const Found& found, const Tell& tell);

/** What mergeSettings did: the files applied, which the write removes
    once it has written them in; whether the values changed; and, named one
    by one, the changes of those files left out because the settings hold
    a change of the key that the stamps order after them (or that a clock
    ahead of this one's stamped), or because a later file went over a
    change stamped ahead of this clock, for the log once the file is
    written: a change kept aside is never dropped without a word. */
struct Merged
{
    std::vector<Kept> applied;
    bool changed = false;
    juce::StringArray leftOut;
};

/** Under the turn of the settings file: lays the kept-aside changes over
    values (the file as read, asRead, with the writer's records over it),
    a file at a time, ordered with the rest by their stamps. A file whose
    changes would make the settings too large is refused alone (moved aside
    as ".refused" and told) and never holds back the others. Where anything
    changed, values and text become the result (text as documentWithin
    makes it). */
Merged mergeSettings (SettingsValues& values, juce::MemoryBlock& text, const SettingsValues& asRead, const std::vector<Kept>& kept,
                      const juce::File& target, const SettingsLimits& limits, const Tell& tell);

/** The document of kept-aside settings records, each with the value its
    key had in seen (the settings file as it stood), for earlier versions. */
std::unique_ptr<juce::XmlElement> settingsDocument (const std::vector<SettingsRecord>& records, const SettingsValues& seen);

/** The document of what edits changed in a favourites file's lines: the
    lines of before not in after, taken away, and of after not in before,
    added (empty lines name no folder and are left out). Null when the edits
    changed nothing. */
std::unique_ptr<juce::XmlElement> linesDocument (const juce::StringArray& before, const juce::StringArray& after);

/** Writes the document (its "written" attribute set here) into a new file
    of pending changes beside target, under a name nothing else has, and
    logs what (e.g. "3 changes") it kept there. */
juce::Result keep (const juce::File& target, Kind kind, juce::XmlElement& document, const SettingsLimits& limits,
                   const juce::String& what);

/** Renames the file beside itself to aside (or a free variant of that
    name, never one taken): how it went, and the name it went to or was to
    go to. */
std::pair<juce::Result, juce::File> moveAside (const juce::File& file, const juce::File& aside);

/** Whether this is the first time the process names the file in its log. */
bool firstTimeNamed (const juce::File& file);
} // namespace KeptAside
