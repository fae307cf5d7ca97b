#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "samples/FileIdentity.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

/** The settings as this instance holds them in memory: the framework's
    properties file, which also counts every change made through it, so that
    a write knows whether anything changed while it ran. Reads and changes
    take its lock (getLock()); any thread. */
class SettingsMemory : public juce::PropertiesFile
{
public:
    using juce::PropertiesFile::PropertiesFile;

    /** How many values have been set or removed through the property calls. */
    juce::uint64 getChangeCount() const noexcept { return changes.load(); }

protected:
    void propertyChanged() override
    {
        ++changes;
        juce::PropertiesFile::propertyChanged();
    }

private:
    std::atomic<juce::uint64> changes { 0 };
};

/** Writes the settings file and the favourites files of one settings object
    (KivPropertiesBase) on a thread of its own, so that neither a large file,
    a slow disk nor another instance holding a file's turn ever holds the
    thread that changes a setting.

    Every instance of the plug-in, in this process or in another, shares these
    files. A write never puts one instance's copy over the file: it takes the
    file's turn (FolderLock on a lock file beside it, "." + its name +
    ".lock", made when absent and never removed), reads the file as it
    stands, applies this instance's changes to what it holds and writes the
    result through SafeFileWriter, all before the turn goes to the next
    writer. So no instance's change removes another's.

    The settings: the values live in memory (SettingsMemory; reads never wait
    for a write). What this instance changed is what its values differ in
    from the file as this writer last read or wrote it: each write sends
    exactly those changes (new values and removed keys), and afterwards takes
    in what other instances changed meanwhile, except for keys changed here
    since. A failed write leaves its changes unsaved, so the next write tries
    them again; of several changes of one key the last one wins. A file that
    is no sound settings document (see readValues) is renamed aside under the
    turn and the write starts from the values in memory.

    The favourites files: a change is an edit of a file's lines (add a
    folder, remove one, recolour one), applied in the order given to the
    lines the file holds at the time of the write. A failed edit is tried
    again with the next one, before it.

    When the settings object goes, it hands its writer over (handOver) and
    returns at once: the writer goes on until it has written what waits,
    whenever the files' turns come, and changes that cannot be written are
    told to the settings objects of this process as lost (addLostListener).

    Changes kept aside: a writer that is stopped before it had the settings
    file's turn (the program shuts down while another process holds the
    turn) writes the settings changes it could not write into a file of
    pending changes beside the settings file, without the turn, under a
    name of its own that nothing else has (".<name>.pending-<hex>", claimed
    with SafeFileWriter::writeNew and never written again). Each change
    holds the value the settings file had for its key when it was kept, so
    that a later change written to the settings file meanwhile wins over
    it. Every read of the settings (construction, takeInFile) applies the
    pending files to what the settings file holds, oldest first; the next
    write under the turn, by any writer of any process, does the same to
    the file it writes, and then removes the pending files it applied (only
    those it read whole, and only while the name still leads to the very
    file it read). A writer that finds pending files asks for such a write
    at once.

    Edits of a favourites file that a stopped writer could not write are
    kept aside in the same way, in a file of pending changes beside that
    file (".<name>.pending-<hex>"). The edits themselves are code, so what
    is kept is what they did: the writer reads the lines as this instance
    shows them without its edits (the file, read without the turn, with
    the pending files beside it applied), applies the edits to a copy, and
    keeps the lines the edits took away and the lines they added (empty
    lines name no folder and are left out). Applying such a file to the
    lines a file holds later removes the lines taken away wherever they
    are and appends the lines added, in their order, unless a line the
    same is there; every other line stays (empty lines go, as with every
    edit). A recolour is then the old line taken away and the new one
    added: a colour another instance gave the same folder meanwhile stays
    beside it. Reading the lines (readLines)
    applies these files, oldest first, before this instance's own edits;
    the next write of the favourites file under its turn, by any writer,
    does the same to the file it writes and removes those it applied, as
    for the settings, and a writer that finds them asks for such a write.
    What cannot be kept aside (the file of pending changes cannot be
    written, or the write failed for another reason than the stop) is
    logged and told as lost.

    Threads: the owner calls everything here from one thread at a time (the
    message thread, as KivPropertiesBase); the writes run on the writer's
    own thread (named "settings writer"), which calls onReport after each
    round of writes, so that the owner fetches the results with
    takeReports. The thread is joined before its writer goes, and every
    writer handed over goes when the framework shuts down, before the
    library can be unloaded (see handOver). The static functions: any
    thread.
*/
class SettingsWriter
{
public:
    using LinesChange = std::function<void (juce::StringArray& lines)>;

    /** Bounds of the files that are read. */
    struct Limits
    {
        juce::int64 settingsBytes = 0; ///< a larger settings file is set aside, and never written
        int settingsKeys = 0;          ///< more values: the same
        juce::int64 linesBytes = 0;    ///< a larger favourites file is neither read nor replaced
    };

    /** How one file's last write went ("Could not write <file>: <reason>"). */
    struct Report
    {
        juce::File file;
        juce::Result result;
    };

    /** Fills memory (empty) from the settings file, read on the calling
        thread without waiting for the file's turn: the file is only ever
        replaced whole or renamed aside, so a read finds one or the other. A
        file that is no sound settings document is not read; the first write
        sets it aside, under the turn. What writers of this process that
        were handed over have not yet written is taken in as this writer's
        own change (both write the same values), so that an instance made
        as another goes starts from what that one left. */
    SettingsWriter (const juce::File& settingsFile, SettingsMemory& memory, Limits limits, std::function<void()> onReport);

    /** Stops the thread (a wait for a turn ends at once, a write under way
        finishes) and joins it; the settings changes and the edits of
        favourites not written by then are kept in files of pending changes. */
    ~SettingsWriter();

    /** Looks for changed values soon, on the writer's thread; returns at once. */
    void writeSoon();

    /** Queues an edit of a favourites file, written soon. */
    void changeLines (const juce::File& file, LinesChange change);

    /** The lines of a favourites file (split at every CR and every LF), with
        the edits kept aside for it (in files of pending changes) and then the
        edits queued or not yet written applied; nothing but those when the
        file is missing or cannot be read. Pending files found are written
        into the file by a write soon. */
    juce::StringArray readLines (const juce::File& file);

    /** Takes in what other instances wrote to the settings file, except for
        keys this instance changed and has not yet written. A file that cannot
        be read as settings is left as it is, for the next write. The file
        is read without its turn, so the writer's thread may take in a newer
        copy meanwhile (after a write): then this copy is dropped, since it
        would put older values back. */
    void takeInFile();

    /** Tests only: run by takeInFile between its read of the file and
        taking it in, on the owner's thread. */
    std::function<void()> afterTakeInRead;

    /** Asks for a round of writes and waits until it is done, at most
        timeoutMs (-1: without bound). The result is the failure of the
        round's write of file (the settings file when none is given), "still
        waiting for its turn" when the time ran out, or ok. */
    juce::Result flush (int timeoutMs = -1, const juce::File& file = {});

    std::vector<Report> takeReports();

    /** Writes of the settings file tried since construction. Any thread. */
    int getWriteCount() const noexcept { return writes.load(); }

    /** Whether the writer rests: no round asked or under way, and the last
        round's onReport returned. What memory held as that round began is
        on disk unless it failed; changes made since, and those of a failed
        write, wait for the next round. For tests that wait until nothing
        more can reach the disk. Any thread. */
    bool isIdle();

    /** The file whose lock guards the file's turn. */
    static juce::File lockFileFor (const juce::File& file);

    /** Takes the writer, and the memory it writes, from an owner that goes:
        the writer writes what waits when the files' turns come, then both
        are deleted. Returns at once, waiting for no turn and no write;
        onReport is not called again. What the writer cannot write is told
        to the lost listeners and logged. When the framework shuts down (the
        last instance of the plug-in has gone, or the program ends) a writer
        still going is given shutdownWaitMs, then its wait for a turn is
        stopped: the settings changes and edits of favourites it has not
        written then are kept in files of pending changes (and logged), and
        its thread is joined. A
        thread that does not end within stopWaitMs even then (a write on a
        disk that hangs) is left running, and the library that holds its
        code is pinned so that it is never unloaded under it (logged). */
    static void handOver (std::unique_ptr<SettingsWriter> writer, std::unique_ptr<SettingsMemory> memory);

    /** Told, on a writer's thread, "Changes to the settings were lost:
        <why>" for changes of a writer handed over that could not be
        written. A loss told while none listens is told to the next listener
        added. */
    using LostListener = std::function<void (const juce::String& message)>;
    /** Returns the listener's id. */
    static int addLostListener (LostListener listener);
    /** Once it returns, the listener is not called any more. */
    static void removeLostListener (int id);

    /** Waits until every writer handed over has ended, at most timeoutMs;
        true when none is left (for tests that look at the files). */
    static bool waitForHandedOver (int timeoutMs);

    /** How many times the calling thread has waited for a settings or
        favourites file's turn or for a writer's round: the message thread
        never does (tests count it). */
    static int waitsOnThisThread() noexcept;

    /** How many times a writer's thread has found the turn of the settings
        file or of a favourites file held by another and begun to wait for it
        (tests wait for it). */
    static int turnWaitsBegun() noexcept;

    /** How long writers handed over may go on when the framework shuts
        down: a write takes milliseconds, and a turn that another instance
        holds longer than this is held by one that is stuck. */
    static constexpr int shutdownWaitMs = 500;

    /** How long a writer stopped at shutdown is waited for, at most, before
        its thread is left running (a stopped wait for a turn ends within a
        few milliseconds, and a file of pending changes is small). */
    static constexpr int stopWaitMs = 2000;

    /** The files of pending changes beside a settings or favourites file, as they stand. */
    static juce::Array<juce::File> pendingFilesFor (const juce::File& file);

    /** Tests only: has the writers handed over end as when the framework
        shuts down (the wait, the stop, the join), and true when every
        thread was joined. The next use starts afresh. */
    static bool shutDownForTests();

private:
    class Keeper;

    /** Keys and their new values (pointers into the values compared; null
        for a key that is gone). */
    using Differences = std::vector<std::pair<juce::String, const juce::String*>>;

    /** Values by key (without regard to case), in the order of a file. */
    struct Values
    {
        juce::StringArray keys, values;
        std::unordered_map<juce::String, int> positions; // lower-case key: index

        void set (const juce::String& key, const juce::String& value);
        const juce::String* find (const juce::String& key) const;
        /** Sets and removes what the differences say, in time linear in the values. */
        void apply (const Differences& changes);
        /** Where other differs from these values: its keys with another value or none here, and keys other lacks. */
        Differences differencesIn (const Values& other) const;
        /** The values as the framework's properties hold them. */
        juce::StringPairArray toProperties (bool ignoreCase) const;
    };

    struct LineChanges
    {
        juce::File file;
        std::vector<LinesChange> failed, inFlight, pending;
        bool merge = false; // pending files were found: the next round writes the file even without edits
    };

    enum class Read
    {
        sound,
        missing,
        unsound
    };
    /** Reads a settings file as the framework reads it, within the limits:
        a file that is no regular file, is too large, is no settings
        document, nests too deep or holds too many values is unsound, and
        why says how. */
    static Read readValues (const juce::File& file, const Limits& limits, Values& values, juce::String& why);
    /** Renames an unsound file beside itself to "<name>.broken" (or a free
        variant of that name; the user's text is kept) and logs what
        happened, the rename's failure included; false when it stays. */
    static bool setAside (const juce::File& file, juce::String& why);

    /** A file of pending changes as read. Of the settings file: each change
        with the value the settings file held for its key when it was kept
        (none: no such key). Of a favourites file: the lines taken away and
        the lines added. */
    struct Pending
    {
        juce::File file;
        FileIdentity identity; // as read, whole
        juce::int64 written = 0; // milliseconds since 1970
        struct Change
        {
            juce::String key;
            std::optional<juce::String> value, seen;
        };
        std::vector<Change> changes;
        juce::StringArray removed, added;
    };
    /** Which file's changes a file of pending changes holds. */
    enum class Kind
    {
        settings,
        lines
    };
    /** A kind's document tag, and the bounds of its files (larger ones are neither written nor read). */
    struct PendingFormat
    {
        const char* tag;
        juce::int64 maxBytes;
        int maxEntries;
    };
    static PendingFormat pendingFormat (Kind kind, const Limits& limits);
    /** The sound files of pending changes beside the file, oldest first. */
    static std::vector<Pending> readPending (const juce::File& file, Kind kind, const Limits& limits);
    /** Applies the pending changes whose key still holds in values what it
        held when the change was kept; a later file's change goes over an
        earlier one's. */
    static void applyPending (Values& values, const std::vector<Pending>& pending);
    /** Removes each file's lines taken away (and empty lines) and appends
        its lines added that are not there; applied twice, the same as once. */
    static void applyPending (juce::StringArray& lines, const std::vector<Pending>& pending);
    /** Removes the pending files applied, each only while its name leads to the file read. */
    static void removePending (const std::vector<Pending>& pending);
    /** Reads the settings file and applies the pending changes to it (read first). */
    static Read readCurrent (const juce::File& file, const Limits& limits, Values& values, juce::String& why, bool& pendingFound);
    /** Writes the document (its "written" attribute set here) into a new
        file of pending changes beside file, under a name nothing else has,
        and logs what (e.g. "3 changes") it kept there. */
    juce::Result keepPending (const juce::File& file, Kind kind, juce::XmlElement& document, const juce::String& what);
    /** Keeps the settings changes in a new file of pending changes. */
    juce::Result keepSettings (const Differences& changes);
    /** Keeps what the edits change in a favourites file's lines in a new file of pending changes. */
    juce::Result keepLines (const juce::File& file, const std::vector<LinesChange>& edits);

    /** Asks for a round of writes, starting the thread when it is not
        running; under lock. */
    void ask();
    void startThread();
    bool isThreadRunning() const noexcept { return running.load(); }
    void signalThreadShouldExit() noexcept { exitAsked = true; }
    bool threadShouldExit() const noexcept { return exitAsked.load(); }
    /** The thread: rounds of writes, then, for a writer handed over, what
        could not be written is kept or told. */
    void threadMain();
    void run();
    /** After the thread's last round: keeps the settings changes and the
        edits of favourites not written in pending files when the writer was
        stopped, and gives the messages of what is lost. */
    juce::StringArray keepUnwritten();
    juce::Result writeSettings();
    juce::Result writeLines (const juce::File& file, const std::vector<LinesChange>& changes);
    Values copyOfMemory (juce::uint64& changeCount);
    /** What this instance changed in now (a copy of the memory). */
    Differences changedHere (const Values& now);
    /** Takes in a copy of the file; with readAfter (the count of take-ins
        when the copy's read began), only when none was taken in since. */
    void takeIn (const Values& file, std::optional<juce::uint64> readAfter = {});
    /** Takes into now the keys of moved that were not changed here; false when it takes none. Under writtenLock. */
    bool mergeMoved (Values& now, const Differences& moved) const;
    /** Takes in, as changes of this instance, what the writers handed over have not written. */
    void adoptHandedOver();
    /** Whether anything waits to be written: a round asked or under way, or changes not yet written. */
    bool hasWork();
    /** Stops the thread, joins it; keeps or logs what was not written. */
    void finish();
    /** Has the thread stop without waiting for it: a wait for a turn ends. */
    void askToStop();
    bool stopping();

    const juce::File settingsFile;
    SettingsMemory& memory;
    const Limits limits;

    /** Held while onReport runs, so that the owner can take it back. */
    std::mutex reportLock;
    std::function<void()> onReport;

    /** The settings file as this writer last read or wrote it, and what the
        write under way sends (by lower-case key; no value: a removal). */
    std::mutex writtenLock;
    Values written;
    std::map<juce::String, std::optional<juce::String>> writing;
    /** How many copies of the file have been taken in. */
    juce::uint64 takenIn = 0;
    /** The memory's change count at the last write that left nothing unsaved. */
    juce::uint64 savedChanges = 0;
    bool unsaved = false; // a write failed; its changes wait for the next
    /** Pending files were found: the next round writes them into the file. */
    std::atomic<bool> pendingToMerge { false };

    std::mutex lock;
    std::condition_variable asked, answered;
    juce::uint64 requested = 0, done = 0;
    juce::uint64 reported = 0; // the last round whose onReport returned
    std::map<juce::String, LineChanges> lineChanges; // by full path
    std::map<juce::String, juce::Result> lastResults; // by full path, of the last round
    std::vector<Report> reports;
    bool finished = false;
    Keeper* keeper = nullptr; // once handed over: ends its thread after the round that leaves nothing asked

    std::atomic<int> writes { 0 };

    std::thread thread;
    std::atomic<bool> running { false }, exitAsked { false };

    JUCE_DECLARE_NON_COPYABLE (SettingsWriter)
};
