#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "samples/FileIdentity.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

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

    The settings: a change is a record made where it is made (change()): the
    key, its new value or its removal, and its stamp, the time it was made
    (microseconds since 1970, from one clock per process that never gives a
    stamp twice and never goes below a stamp it has read). The values shown
    (getValues) are the settings file as last taken in with the changes
    kept aside beside it and then this writer's records not yet written laid
    over it. A write sends the records, and
    every record and every value in the file is ordered by its stamp: for
    each key the change made last stands, whichever instance writes first,
    whether it was written at once or kept aside. The file keeps each value's
    stamp ("changed" on its VALUE element) and, for keys removed, a REMOVED
    element with the stamp of the removal, which the framework's reader
    passes over (the newest ones, as many as fit beside the values). A value
    without a stamp (written by an older version or by hand), or with one
    more than a moment ahead of now, is older than every record. A write that succeeds drops the records it sent; one that
    fails keeps them for the next. Taking in what other instances wrote
    drops the records the file holds or has newer changes for. Nothing works
    out what this instance changed by comparing copies of the values: what
    is taken in from the file is never a change of this instance. A file
    that is no sound settings document (see readValues) is renamed aside
    under the turn and the write starts from the values last taken in.

    The favourites files: a change is an edit of a file's lines (add a
    folder, remove one, recolour one), applied in the order given to the
    lines the file holds at the time of the write. A failed edit is tried
    again with the next one, before it.

    When the settings object goes, it hands its writer over (handOver) and
    returns at once: the writer goes on until it has written what waits,
    whenever the files' turns come, and changes that cannot be written are
    told to the settings objects of this process as lost (addLostListener).
    An instance made meanwhile takes the records of such writers of its
    file as they stand, stamps and all, so that it shows them and writes
    them too (the one written second changes nothing).

    Changes kept aside: a writer that is stopped before it had the settings
    file's turn (the program shuts down while another process holds the
    turn) writes its records into a file of pending changes beside the
    settings file, without the turn, under a name of its own that nothing
    else has (".<name>.pending-<hex>", claimed with SafeFileWriter::writeNew
    and never written again). Each record keeps its stamp, and the value its
    key had in the settings file then ("seen"), which is what orders the
    records of files kept by earlier versions, which have no stamps: such a
    change applies while its key holds what it saw. Every read of the
    settings (construction, takeInFile) lays the pending files over what the
    settings file holds; the next write under the turn, by any writer of any
    process, writes them into the file it writes and then removes those it
    applied (only while the name still leads to the very file it read). A
    writer that finds pending files asks for such a write at once. Pending
    changes that would make the file too large are refused alone: that
    file is moved aside and named in a report, and the others' changes are
    written. A pending file that cannot be read whole (not XML, truncated,
    empty, another document) is moved aside by the next write (to its name
    without the leading dot and with ".broken" after it) and named once in
    a report and the log; one that is whole but holds what this version
    does not know (another element, attribute or value) is neither applied
    nor removed, and named in the log once per process.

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
    message thread, as KivPropertiesBase), but for getValues, which any
    thread may read under its lock; the writes run on the writer's own
    thread (named "settings writer"), which calls onReport after each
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
        int settingsKeys = 0;          ///< more values (or elements): the same
        juce::int64 linesBytes = 0;    ///< a larger favourites file is neither read nor replaced
    };

    /** How one file's last write went ("Could not write <file>: <reason>"),
        or what a write found beside it (a file of pending changes refused or
        moved aside, named as file). */
    struct Report
    {
        juce::File file;
        juce::Result result;
        /** What a write found beside the file: told once, to whoever
            listens, or to the first listener installed where none is yet. */
        bool found = false;
    };

    /** Reads the settings file, with the pending files beside it, on the
        calling thread without waiting for the file's turn: the file is only
        ever replaced whole or renamed aside, so a read finds one or the
        other. A file that is no sound settings document is not read; the
        first write sets it aside, under the turn. The records of writers of
        this process that were handed over and have not written them yet are
        taken as this writer's own (see the class comment). */
    SettingsWriter (const juce::File& settingsFile, Limits limits, std::function<void()> onReport);

    /** Stops the thread (a wait for a turn ends at once, a write under way
        finishes) and joins it; the records and the edits of favourites not
        written by then are kept in files of pending changes. */
    ~SettingsWriter();

    /** The values as this instance shows them. Read them under their lock
        (the property set's getters take it); any thread. */
    const juce::PropertySet& getValues() const noexcept { return values; }

    /** Records a change of the key made now (no value: the key removed);
        with evenWhereShown false, only where the key shows something else.
        True when it was recorded. It shows at once and is written by the
        next round (writeSoon). */
    bool change (const juce::String& key, const std::optional<juce::String>& value, bool evenWhereShown = true);

    /** Whether records wait to be written (a round asked for or not). */
    bool hasUnwrittenChanges() const;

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

    /** Takes in what other instances wrote to the settings file; the
        records not yet written stay over it where they are newer. A file
        that cannot be read as settings is left as it is, for the next
        write. The file is read without its turn, so the writer's thread may
        take in a newer copy meanwhile (after a write): then this copy is
        dropped. */
    void takeInFile();

    /** Tests only: run by takeInFile between its read of the file and
        taking it in, on the owner's thread. */
    std::function<void()> afterTakeInRead;

    /** Tests only: run on the writer's thread before it asks for the
        settings file's turn, with the records it is about to send (their
        keys), so that a test can hold a write back. */
    std::function<void (const juce::StringArray& keys)> beforeSettingsTurn;

    /** Asks for a round of writes and waits until it is done, at most
        timeoutMs (-1: without bound). The result is the failure of the
        round's write of file (the settings file when none is given), "still
        waiting for its turn" when the time ran out, or ok. */
    juce::Result flush (int timeoutMs = -1, const juce::File& file = {});

    std::vector<Report> takeReports();

    /** Writes of the settings file tried since construction. Any thread. */
    int getWriteCount() const noexcept { return writes.load(); }

    /** Whether the writer rests: no round asked or under way, and the last
        round's onReport returned. What was recorded as that round began is
        on disk unless it failed; changes made since, and those of a failed
        write, wait for the next round. For tests that wait until nothing
        more can reach the disk. Any thread. */
    bool isIdle();

    /** The file whose lock guards the file's turn. */
    static juce::File lockFileFor (const juce::File& file);

    /** Takes the writer from an owner that goes: the writer writes what
        waits when the files' turns come, then it is deleted. Returns at
        once, waiting for no turn and no write; onReport is not called
        again. What the writer cannot write is told to the lost listeners
        and logged. When the framework shuts down (the last instance of the
        plug-in has gone, or the program ends) a writer still going is given
        shutdownWaitMs, then its wait for a turn is stopped: the records and
        edits of favourites it has not written then are kept in files of
        pending changes (and logged), and its thread is joined. A thread that
        does not end within stopWaitMs even then (a write on a disk that
        hangs) is left running, and the library that holds its code is
        pinned so that it is never unloaded under it (logged). */
    static void handOver (std::unique_ptr<SettingsWriter> writer);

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

    /** How many removals the settings file remembers at most (the newest),
        so that a change made before a removal and written after it loses. */
    static constexpr int maxRemovalsKept = 1024;

    /** An empty file of pending changes younger than this may be one whose
        name is being claimed (on a file system without an atomic claim) and
        is left alone; an older one is moved aside as unreadable. */
    static constexpr int emptyPendingGraceMs = 60000;

    /** How many files of pending changes a read outside a write takes in at
        most (on the message thread: an instance made, the colours read
        again): the next write, which reads them all, writes the others in. */
    static constexpr size_t pendingReadHere = 64;

    /** How many files of pending changes refused or moved aside one round
        tells at most; the rest are counted (the log names each). */
    static constexpr size_t maxFoundTold = 10;

    /** The files of pending changes beside a settings or favourites file, as they stand. */
    static juce::Array<juce::File> pendingFilesFor (const juce::File& file);

    /** Tests only: has the writers handed over end as when the framework
        shuts down (the wait, the stop, the join), and true when every
        thread was joined. The next use starts afresh. */
    static bool shutDownForTests();

    /** Tests only: run by a new writer, on its owner's thread, after it
        took the records of a writer handed over and before it shows them. */
    static inline std::function<void (SettingsWriter& handedOver)> afterTakingRecordsOf;

private:
    class Keeper;

    /** A change as recorded: its key (as first spelled), its new value or
        none for a removal, and its stamp. One kept by an earlier version
        has no stamp of its own (the time its file was written stands in)
        but the value its key had when it was kept (seen; none: absent),
        and applies where its key still holds that. */
    struct Record
    {
        juce::String key;
        std::optional<juce::String> value;
        juce::int64 stamp = 0;
        bool checksSeen = false;
        std::optional<juce::String> seen;
    };

    /** Values by key (without regard to case), in the order of a file, each
        with its stamp (0: none); a removal is kept as a key with no value. */
    struct Values
    {
        std::vector<Record> entries;
        std::unordered_map<juce::String, size_t> positions; // lower-case key: index

        const Record* find (const juce::String& key) const;
        void put (const Record& record);
        /** Puts the record where it is the newer change of its key (see
            isNewer), or where it is of an earlier version and its key held
            in asRead what it saw; true when it was put. */
        bool apply (const Record& record, const Values& asRead);
        int countValues() const;
        /** The values (removals left out) as the framework's properties hold them. */
        juce::StringPairArray toProperties() const;
    };

    /** Whether record goes over what entry holds (see Values::apply). */
    static bool applies (const Record& record, const Record* entry, const Values& asRead);

    /** Whether change was made after what entry holds: by stamp, and for one
        stamp (two processes in one microsecond) by a fixed order of the
        values, so that every writer agrees. An entry without a stamp is
        older than every stamped change. */
    static bool isNewer (const Record& change, const Record* entry);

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
    /** Reads a settings file within the limits: a file that is no regular
        file, is too large, is no settings document, nests too deep or holds
        too many elements is unsound, and why says how. */
    static Read readValues (const juce::File& file, const Limits& limits, Values& values, juce::String& why);
    /** Renames the file beside itself to aside (or a free variant of that
        name, never one taken): how it went, and the name it went to or was
        to go to. */
    static std::pair<juce::Result, juce::File> moveAside (const juce::File& file, const juce::File& aside);
    /** Sets an unsound settings file aside as "<name>.broken"; false when it stays. */
    static bool setAside (const juce::File& file, juce::String& why);

    /** Which file's changes a file of pending changes holds. */
    enum class Kind
    {
        settings,
        lines
    };

    /** A file of pending changes as read. Of the settings file: its
        records. Of a favourites file: the lines taken away and the lines
        added. */
    struct Pending
    {
        juce::File file;
        FileIdentity identity; // as read, whole
        juce::int64 written = 0; // milliseconds since 1970
        std::vector<Record> changes;
        juce::StringArray removed, added;
    };
    /** The files of pending changes beside a file, sorted into what they are. */
    struct PendingFiles
    {
        std::vector<Pending> sound;             ///< oldest first
        std::vector<std::pair<Pending, juce::String>> unreadable; ///< with why: moved aside by the next write
        bool more = false; ///< more than were read
        bool any() const { return ! sound.empty() || ! unreadable.empty() || more; }
    };
    /** Reads the files of pending changes beside a file, at most most of them. */
    static PendingFiles readPending (const juce::File& file, Kind kind, const Limits& limits,
                                     size_t most = std::numeric_limits<size_t>::max());
    /** What one file of pending changes turned out to be. */
    enum class PendingRead
    {
        sound,      ///< read whole and understood
        unreadable, ///< not whole, not XML, empty, another document (why says)
        unknown,    ///< whole, but with what this version does not know (why says)
        passing     ///< gone or changing as it was read, or being claimed
    };
    static PendingRead readPendingFile (const juce::File& file, Kind kind, const Limits& limits, Pending& pending, juce::String& why);
    /** Removes each file's lines taken away (and empty lines) and appends
        its lines added that are not there; applied twice, the same as once. */
    static void applyPending (juce::StringArray& lines, const std::vector<Pending>& pending);
    /** Removes the pending files applied, each only while its name leads to the file read. */
    static void removePending (const std::vector<Pending>& pending);
    /** Under the turn: moves a pending file aside, to its name without the
        leading dot with suffix after it (while its name leads to the file
        read), and reports what happened to it (what). */
    void putAside (const Pending& kept, const char* suffix, const juce::String& what);
    /** Under the turn: puts the unreadable pending files aside. */
    void putUnreadableAside (const juce::File& target, const PendingFiles& found);
    /** Reads the settings file, and the files of pending changes beside it
        (read first; none for an unsound file). */
    static Read readCurrent (const juce::File& file, const Limits& limits, Values& values, juce::String& why, PendingFiles& pending);
    /** Writes the document (its "written" attribute set here) into a new
        file of pending changes beside file, under a name nothing else has,
        and logs what (e.g. "3 changes") it kept there. */
    juce::Result keepPending (const juce::File& file, Kind kind, juce::XmlElement& document, const juce::String& what);
    /** Keeps the records in a new file of pending changes. */
    juce::Result keepSettings (const std::vector<Record>& records);
    /** Keeps what the edits change in a favourites file's lines in a new file of pending changes. */
    juce::Result keepLines (const juce::File& file, const std::vector<LinesChange>& edits);

    /** The settings document of the values, as the framework writes it
        (or on one line), with the stamps and the newest removals that fit
        beside the values. */
    juce::MemoryBlock documentOf (const Values& file, bool compact) const;

    /** A stamp for a change made now. */
    static juce::int64 nextStamp();
    /** A stamp read from a file: none for what is no stamp (see believed). */
    static juce::int64 stampRead (const juce::String& text);
    /** The stamp, or none where it lies more than a moment ahead of now (a
        clock that ran ahead, or a file made by hand, cannot make a value
        that no later change replaces). The clock goes on from a stamp
        believed. */
    static juce::int64 believed (juce::int64 stamp);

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
    /** After the thread's last round: keeps the records and the edits of
        favourites not written in pending files when the writer was stopped,
        and gives the messages of what is lost. */
    juce::StringArray keepUnwritten();
    juce::Result writeSettings();
    juce::Result writeLines (const juce::File& file, const std::vector<LinesChange>& changes);
    /** The records not yet written, oldest first. */
    std::vector<Record> unwrittenRecords() const;
    /** Shows file with the pending changes and then the records not yet
        written laid over it, and drops the records the file holds or has
        newer changes for; with readAfter (the count of take-ins when the
        file's read began), only when none was taken in since. */
    void takeIn (const Values& file, const std::vector<Pending>& pending, std::optional<juce::uint64> readAfter = {});
    /** Takes the records of the writers handed over that have not written them. */
    void adoptHandedOver();
    /** Whether anything waits to be written: a round asked or under way, records or edits not yet written. */
    bool hasWork();
    /** Stops the thread, joins it; keeps or logs what was not written. */
    void finish();
    /** Has the thread stop without waiting for it: a wait for a turn ends. */
    void askToStop();
    bool stopping();

    const juce::File settingsFile;
    const Limits limits;

    /** Held while onReport runs, so that the owner can take it back. */
    std::mutex reportLock;
    std::function<void()> onReport;

    /** The values shown, and under their lock the records not yet written
        (by lower-case key: the last change of each). */
    juce::PropertySet values { true };
    std::map<juce::String, Record> unwritten;
    juce::uint64 recordsMade = 0; // changes of unwritten, for a take-in worked out beside the lock

    /** The settings file as last taken in (stamps and removals with it),
        and how many copies have been taken in. Held for a whole take-in. */
    std::mutex fileLock;
    Values lastRead;
    juce::uint64 takenIn = 0;
    /** Pending files were found, or the file must be set aside: the next
        round writes the file even without records of its own. */
    std::atomic<bool> fileWriteDue { false };

    std::mutex lock;
    std::condition_variable asked, answered;
    juce::uint64 requested = 0, done = 0;
    juce::uint64 reported = 0; // the last round whose onReport returned
    std::map<juce::String, LineChanges> lineChanges; // by full path
    std::map<juce::String, juce::Result> lastResults; // by full path, of the last round
    std::vector<Report> reports;
    std::vector<Report> notices; // found beside the files during a round (writer's thread)
    bool finished = false;
    Keeper* keeper = nullptr; // once handed over: ends its thread after the round that leaves nothing asked

    std::atomic<int> writes { 0 };

    std::thread thread;
    std::atomic<bool> running { false }, exitAsked { false };

    JUCE_DECLARE_NON_COPYABLE (SettingsWriter)
};
