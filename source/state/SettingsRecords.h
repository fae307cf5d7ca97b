#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <unordered_map>
#include <vector>

/** The settings as records of changes, and the order in which they stand.

    A change of a setting is a record: its key, its new value or its
    removal, and its stamp, the time it was made (microseconds since 1970)
    from the process's one clock (SettingsClock). For each key the change
    made last stands, whichever instance, process or file of kept-aside
    changes brings it, and whichever of them is written first: records and
    the values a settings file holds are ordered by their stamps (isNewer).

    The settings file keeps each value's stamp ("changed" on its VALUE
    element) and, for keys removed, a REMOVED element with the stamp of the
    removal (the newest ones, as many as fit beside the values). The
    framework's reader, and earlier versions, pass over both. A value
    without a stamp (written by an older version or by hand), or with one
    more than a moment ahead of the clock, is older than every record; a
    writer still writes back every value, stamp and removal it did not
    change as it read it, whatever its own clock says, so that a process
    whose clock is behind takes no stamp from a file.

    Threads: SettingsClock is any thread, lock-free. A SettingsValues is a
    plain value, used by one thread at a time; the other functions keep no
    state. */

/** Bounds of the settings and favourites files that are read and written. */
struct SettingsLimits
{
    juce::int64 settingsBytes = 0; ///< a larger settings file is set aside, and never written
    int settingsKeys = 0;          ///< more values (or elements): the same
    juce::int64 linesBytes = 0;    ///< a larger favourites file is neither read nor replaced
};

/** "Could not write <file>: <reason>", as every write of the settings tells its failure. */
juce::Result couldNotWrite (const juce::File& file, const juce::String& reason);

/** A change as recorded: its key (as first spelled), its new value or none
    for a removal, and its stamp. A stamp read from a file is kept twice:
    as the file holds it (stored), which is what a writer writes back for a
    change it did not make, whatever its own clock says; and as this
    process orders it (stamp: 0, older than every stamped change, where it
    lies more than a moment ahead of the clock, see SettingsClock::believed).
    One kept aside by an earlier version has no stamp of its own (the time
    its file was written stands in) but the value its key had when it was
    kept (seen; none: absent), and applies where its key still holds that
    (checksSeen). */
struct SettingsRecord
{
    juce::String key;
    std::optional<juce::String> value;
    juce::int64 stamp = 0;       ///< as this process orders it (0: none)
    juce::int64 storedStamp = 0; ///< as written (0: none)
    bool checksSeen = false;
    std::optional<juce::String> seen;

    /** Stamped, but ahead of this process's clock, so ordered as none: the
        stamps cannot tell whether it came before or after a change that
        this process's clock stamped. */
    bool isStampedAhead() const noexcept { return stamp == 0 && storedStamp > 0; }

    /** A change made now, stamped by the process's clock. */
    static SettingsRecord madeNow (const juce::String& key, const std::optional<juce::String>& value);
};

/** The process's clock for changes of the settings: one per process, so
    that it never gives the same stamp twice, and every change it stamps is
    ordered after every stamp the process has read. A stamp read moves the
    clock on only as far as a moment past the machine's clock: neither a
    file whose stamps climb ahead nor one clock that runs fast carries it
    further. Where the machine's clock is stepped back by more than that
    moment, the stamps given and believed before the step lie ahead of it
    and are ordered as none by every reader: the clock starts again from
    the machine's (a stamp given before may then come again, ordered as
    any two changes of one stamp are). */
namespace SettingsClock
{
/** The machine's clock, in microseconds since 1970 (with the offset a test
    gave the process). */
juce::int64 now();

/** A stamp as the log names it: the time in ISO 8601, to the millisecond. */
juce::String timeOf (juce::int64 stamp);

/** A stamp for a change made now. */
juce::int64 next();

/** A stamp read from a file: none (0) for what is no stamp, see believed. */
juce::int64 read (const juce::String& text);

/** The stamp as this process orders it: none where it lies more than a
    moment ahead of the machine's clock (a clock that ran ahead, or a file
    made by hand, cannot make a value that no later change replaces). The
    clock goes on from a stamp believed. */
juce::int64 believed (juce::int64 stamp);

/** Whether the text is a stamp's or a time's digits: at most 18 (a stamp
    of this century needs 16), so the value stays far from the end of the
    range. */
bool isWholeNumber (const juce::String& text);

/** How far ahead of the machine's clock a stamp may lie and still be
    believed: the time a change takes to reach another process, and a
    little disagreement between clocks. */
constexpr juce::int64 aheadAllowed = 1000 * 1000;

/** Tests only: sets this process's clock off the machine's by offset
    microseconds (behind where negative), as a clock that runs wrong or is
    stepped does. Any thread. */
void setOffsetForTests (juce::int64 offset);
} // namespace SettingsClock

/** Whether change was made after what entry holds: by stamp, and for one
    stamp (two processes in one microsecond) by a fixed order of the values,
    so that every writer agrees. An entry without a stamp is older than
    every stamped change; no entry, older than every change. Two stamps
    that both lie ahead of the clock (both ordered as none) are ordered
    between themselves as they were given: a clock that ran ahead gave them
    in the order of its changes. */
bool isNewer (const SettingsRecord& change, const SettingsRecord* entry);

/** Values by key (without regard to case), in the order of a file, each
    with its stamp (0: none); a removal is kept as a key with no value. */
class SettingsValues
{
public:
    /** How many removals a settings file remembers at most (the newest),
        so that a change made before a removal and written after it loses. */
    static constexpr int maxRemovalsKept = 1024;

    const SettingsRecord* find (const juce::String& key) const;
    void put (const SettingsRecord& record);

    /** Whether record goes over what entry holds: where it is the newer
        change of its key (isNewer), or, for a change kept by an earlier
        version (checksSeen) over a key no stamped change has touched, where
        its key held in asRead what it saw. */
    static bool applies (const SettingsRecord& record, const SettingsRecord* entry, const SettingsValues& asRead);

    /** Puts the record where it applies (see applies); true when it was put. */
    bool apply (const SettingsRecord& record, const SettingsValues& asRead);

    int countValues() const;

    /** The values (removals left out) as the framework's properties hold them. */
    juce::StringPairArray toProperties() const;

    const std::vector<SettingsRecord>& getEntries() const noexcept { return entries; }

    enum class Read
    {
        sound,
        missing,
        unsound
    };
    /** Reads a settings file within the limits, without its turn (it is
        only ever replaced whole or renamed aside): a file that is no regular
        file, is too large, is no settings document or holds too many
        elements is unsound, and why says how. */
    static Read read (const juce::File& file, const SettingsLimits& limits, SettingsValues& values, juce::String& why);

    /** The settings document of the values, as the framework writes it (or
        on one line), with the stamps and the newest removals that fit beside
        the values within maxElements. */
    juce::MemoryBlock document (bool compact, int maxElements) const;

    /** The document as it will be written: laid out as the framework lays
        it out, or on one line where that would be too large (a file written
        compactly by another program may hold as much as the limit). A
        document that this program could not read back (more values or
        bytes than the limits) fails, naming file. */
    juce::Result documentWithin (const juce::File& file, const SettingsLimits& limits, juce::MemoryBlock& text) const;

private:
    std::vector<SettingsRecord> entries;
    std::unordered_map<juce::String, size_t> positions; // lower-case key: index
};
