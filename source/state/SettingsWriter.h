#pragma once

#include <juce_data_structures/juce_data_structures.h>


#include "samples/SafeFileWriter.h"
#include "state/KeptAsideChanges.h"
#include "state/SettingsRecords.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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

    The settings: a change is a record made where it is made (change()), with
    its stamp from the process's clock (SettingsRecords.h). The values shown
    (getValues) are the settings file as last taken in, with the changes kept
    aside beside it and then this writer's records not yet written laid over
    it. One write of the settings file, under its turn:
    1. reads the files of changes kept aside beside it (KeptAsideChanges.h),
       then the file; a file that is no sound settings document is renamed
       aside and the write starts from the values last taken in;
    2. orders this writer's records with the file's values by their stamps:
       for each key the change made last stands, whichever instance writes
       first (a record stamped before the clock was stepped back lies ahead
       of it, and is ordered as every reader orders that stamp);
    3. lays the changes kept aside over that, refusing alone those that
       would make the file too large;
    4. writes the result, with each value's stamp and the newest removals;
    5. removes the kept-aside files it wrote in, drops the records it sent
       (those not changed again meanwhile), and takes the result in; a value
       or removal stamped ahead of the clock that a change went over is
       named in the log (the stamps cannot tell which of the two was last).
    A write that fails keeps its records for the next. Taking in what other
    instances wrote drops the records the file holds or has newer changes
    for. Nothing works out what this instance changed by comparing copies of
    the values: what is taken in from the file is never a change of this
    instance.

    The favourites files: a change is an edit of a file's lines (add a
    folder, remove one, recolour one), applied in the order given to the
    lines the file holds at the time of the write, after the edits kept
    aside beside it. A failed edit is tried again with the next one, before
    it.

    When the settings object goes, it hands its writer over (handOver) to
    the keeper (SettingsWriterKeeper.h) and returns at once: the writer goes
    on until it has written what waits, whenever the files' turns come, and
    changes that cannot be written are told to the settings objects of this
    process as lost (addLostListener). An instance made meanwhile takes the
    records of such writers of its file as they stand, stamps and all, so
    that it shows them and writes them too (the one written second changes
    nothing).

    A writer that is stopped before it had a file's turn (the program shuts
    down while another process holds the turn), or that ends with a write
    that could not have or keep the turn (the lock file removed again and
    again, or something at its name that cannot be locked), keeps its
    records, or what its edits of a favourites file did, in a file of
    changes kept aside beside that file, for the next write of it by any
    writer of any process (KeptAsideChanges.h). A writer that finds such
    files asks for a write at once. What cannot be kept aside (the file of
    pending changes cannot be written, or the write failed for another
    reason than the turn) is logged and told as lost.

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
    using Limits = SettingsLimits;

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

    /** Tests only: run on the writer's thread under a file's turn (the
        settings file or a favourites file, given), once the file was read
        and before it is replaced, so that a test can change what the turn
        guards in the middle of a write. */
    std::function<void (const juce::File& file)> beforeReplacingUnderTurn;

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
        few milliseconds, and a file of pending changes is small). Both
        waits count the time the waiting thread saw pass: a process stopped
        or starved meanwhile does not run them out. */
    static constexpr int stopWaitMs = 2000;

    /** How many removals the settings file remembers at most (the newest),
        so that a change made before a removal and written after it loses. */
    static constexpr int maxRemovalsKept = SettingsValues::maxRemovalsKept;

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

    /** Tests only: run on a writer's thread as it is about to keep aside
        the settings it could not write. */
    static inline std::function<void()> beforeKeepingAside;

private:
    class Keeper;

    using Record = SettingsRecord;
    using Values = SettingsValues;
    using Read = SettingsValues::Read;

    struct LineChanges
    {
        juce::File file;
        std::vector<LinesChange> failed, inFlight, pending;
        bool merge = false; // pending files were found: the next round writes the file even without edits
    };

    /** Reads the settings file, and the files of changes kept aside beside
        it (read first; none for an unsound file). */
    static Read readCurrent (const juce::File& file, const Limits& limits, Values& values, juce::String& why, KeptAside::Found& kept);
    /** Sets an unsound settings file aside as "<name>.broken"; false when it stays. */
    static bool setAside (const juce::File& file, juce::String& why);
    /** Keeps the records in a new file of changes kept aside. */
    juce::Result keepSettings (const std::vector<Record>& records);
    /** Keeps what the edits change in a favourites file's lines in a new file of changes kept aside. */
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
    /** After the thread's last round: keeps the records and the edits of
        favourites not written in pending files when the writer was stopped,
        and gives the messages of what is lost. */
    juce::StringArray keepUnwritten();
    /** A write made under a file's turn: read, work out and write the file,
        replacing it only where stillHeld, which it asks again once it has
        written. */
    using WriteUnderTurn = std::function<juce::Result (const SafeFileWriter::BeforeReplacing& stillHeld)>;
    /** Takes the file's turn on the writer's thread (counted as a wait where
        it is not free, given up when the writer stops) and makes the write
        under it; made again under the turn of the lock file there now
        where the one whose turn was taken no longer bears its name before
        the write is done with. */
    juce::Result underTurn (const juce::File& file, const WriteUnderTurn& write);
    juce::Result writeSettings();
    /** The steps of one write of the settings file, under its turn. */
    juce::Result writeSettingsFile (const std::vector<Record>& sending, const SafeFileWriter::BeforeReplacing& stillHeld);
    juce::Result writeLines (const juce::File& file, const std::vector<LinesChange>& changes);
    /** The records not yet written, oldest first. */
    std::vector<Record> unwrittenRecords() const;
    /** Drops the records sent that were not changed again meanwhile: they
        are on disk, or lost to newer changes. */
    void dropSent (const std::vector<Record>& sent);
    /** Shows file with the pending changes and then the records not yet
        written laid over it, and drops the records the file holds or has
        newer changes for; with readAfter (the count of take-ins when the
        file's read began), only when none was taken in since. */
    void takeIn (const Values& file, const std::vector<KeptAside::Kept>& pending, std::optional<juce::uint64> readAfter = {});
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
    std::set<juce::String> turnsNotHad;                // by full path: the last write could not have or keep the file's turn
    std::vector<Report> reports;
    std::vector<Report> notices; // found beside the files during a round (writer's thread)
    /** Tells a kept-aside file refused or moved aside in the round's report. */
    const KeptAside::Tell tellFound = [this] (const juce::File& kept, const juce::String& message) {
        notices.push_back ({ kept, juce::Result::fail (message), true });
    };
    bool finished = false;
    Keeper* keeper = nullptr; // once handed over: ends its thread after the round that leaves nothing asked

    std::atomic<int> writes { 0 };

    std::thread thread;
    std::atomic<bool> running { false }, exitAsked { false };

    JUCE_DECLARE_NON_COPYABLE (SettingsWriter)
};
