#include "state/SettingsWriter.h"

#include "samples/BoundedFileReader.h"
#include "samples/FolderLock.h"
#include "samples/SafeFileWriter.h"
#include "state/SafeXml.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <unordered_set>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstdio>
 #include <cstring>
 #include <dlfcn.h>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
juce::Result failure (const juce::File& file, const juce::String& reason)
{
    return juce::Result::fail ("Could not write " + file.getFullPathName() + ": " + reason);
}

/** Gives the file the new name only where nothing has it: "taken" when
    something has; the reason when it could not otherwise. */
juce::Result renameWithoutReplacing (const juce::File& file, const juce::File& to)
{
#if JUCE_WINDOWS
    if (::MoveFileExW (file.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(), MOVEFILE_WRITE_THROUGH))
        return juce::Result::ok();
    const auto error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return juce::Result::fail ("taken");
    return juce::Result::fail ("system error " + juce::String ((int) error));
#else
    const auto* from = file.getFullPathName().toRawUTF8();
    const auto* name = to.getFullPathName().toRawUTF8();
 #if JUCE_LINUX && defined(RENAME_NOREPLACE)
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, name, RENAME_NOREPLACE) == 0)
        return juce::Result::ok();
    if (errno == EEXIST)
        return juce::Result::fail ("taken");
    if (errno != EINVAL && errno != ENOSYS)
        return juce::Result::fail (juce::String (std::strerror (errno)));
 #endif
    // A file system without that rename: a second name, which only a free
    // name takes, and the first one removed.
    if (::link (from, name) != 0)
        return juce::Result::fail (errno == EEXIST ? juce::String ("taken") : juce::String (std::strerror (errno)));
    (void) ::unlink (from);
    return juce::Result::ok();
#endif
}

/** Whether this is the first time the process names the file in its log. */
bool firstTimeNamed (const juce::File& file)
{
    static std::mutex namedLock;
    static std::set<juce::String> named;
    const std::lock_guard<std::mutex> guard (namedLock);
    return named.insert (file.getFullPathName()).second;
}

/** The last stamp given or read in this process. */
std::atomic<juce::int64> lastStamp { 0 };

juce::int64 clockNow()
{
    return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

/** Moves the clock on to a stamp read, so that a change made after it was
    seen is stamped after it, whatever the clocks of other machines say. */
void observeStamp (juce::int64 stamp)
{
    auto last = lastStamp.load();
    while (stamp > last && ! lastStamp.compare_exchange_weak (last, stamp))
    {
    }
}

/** The waits of each thread for a turn or a writer's round. */
thread_local int waitsHere = 0;
/** Waits of writers' threads for the settings file's turn. */
std::atomic<int> turnWaits { 0 };

/** Keeps the library holding this code loaded for the rest of the
    process, for a thread of it that is left running: a host that unloads
    the plug-in then leaves it mapped. True when it is pinned. */
bool pinThisLibrary()
{
#if JUCE_WINDOWS
    HMODULE module = nullptr;
    return GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                               reinterpret_cast<LPCWSTR> (reinterpret_cast<void*> (&pinThisLibrary)), &module)
        != 0;
#else
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&pinThisLibrary), &info) == 0 || info.dli_fname == nullptr)
        return false;
    // Not closed: the reference it holds is what keeps the library.
    return dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
}

/** Splits favourites text at every CR and every LF. */
juce::StringArray linesOf (const juce::String& text)
{
    juce::StringArray lines;
    lines.addTokens (text, "\r\n", "");
    return lines;
}
} // namespace


//==============================================================================
/** The writers handed over by settings objects that went, until they have
    written what waited; and who is told of changes they could not write.

    It is closed when the framework shuts down (the last instance of the
    plug-in has gone, or the program ends), before anything is unloaded:
    the writers' threads run code and use tables of this program, so every
    one is joined then. One that cannot be (a write on a disk that hangs)
    keeps the keeper, which it still tells as it ends, and the library. */
class SettingsWriter::Keeper
{
public:
    static Keeper& get()
    {
        const std::lock_guard<std::mutex> guard (instanceLock);
        if (instance == nullptr)
        {
            instance = new Keeper();
            closer = new Closer();
        }
        return *instance;
    }

    /** Ends the writers as the framework shuts down and deletes the keeper;
        true when every thread was joined (else the keeper is left to the
        threads still running). The next get() makes a new one. */
    static bool close()
    {
        Keeper* going = nullptr;
        {
            const std::lock_guard<std::mutex> guard (instanceLock);
            going = std::exchange (instance, nullptr);
        }
        if (going == nullptr)
            return true;
        if (! going->endAll())
        {
            const std::lock_guard<std::mutex> guard (instanceLock);
            going->nextLeft = std::exchange (leftRunning, going);
            return false;
        }
        delete going;
        return true;
    }

    void keep (std::unique_ptr<SettingsWriter> writer)
    {
        const std::lock_guard<std::mutex> guard (lock);
        reapEnded();
        writers.push_back (std::move (writer));
    }

    /** Every kept writer whose thread still runs. Under the keeper's lock. */
    template <typename Visit>
    void forEachRunning (Visit&& visit)
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (auto& kept : writers)
            if (kept->isThreadRunning())
                visit (*kept);
    }

    /** From a kept writer's thread, as it ends. */
    void ended (const juce::StringArray& lostMessages)
    {
        const std::lock_guard<std::mutex> guard (lock);
        changed.notify_all();
        for (const auto& message : lostMessages)
            juce::Logger::writeToLog ("Kiv-Sampler: " + message);
        if (listeners.empty())
            untold.addArray (lostMessages);
        for (const auto& [id, listener] : listeners)
            for (const auto& message : lostMessages)
                listener (message);
    }

    int addListener (LostListener listener)
    {
        const std::lock_guard<std::mutex> guard (lock);
        reapEnded();
        const int id = ++lastId;
        for (const auto& message : untold)
            listener (message);
        untold.clear();
        listeners.emplace (id, std::move (listener));
        return id;
    }

    void removeListener (int id)
    {
        const std::lock_guard<std::mutex> guard (lock);
        listeners.erase (id);
    }

    bool waitForAll (int timeoutMs)
    {
        std::unique_lock<std::mutex> guard (lock);
        const auto allEnded = [this] {
            for (const auto& kept : writers)
                if (kept->isThreadRunning())
                    return false;
            return true;
        };
        // A writer's thread says it ends just before its last instructions:
        // the wait looks again at every ending, and a few times a second.
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! allEnded())
        {
            if (std::chrono::steady_clock::now() >= giveUpAt)
                return false;
            changed.wait_for (guard, std::chrono::milliseconds (5));
        }
        reapEnded();
        return true;
    }

private:
    Keeper() = default;

    /** Closes the keeper when the framework shuts down. */
    struct Closer : private juce::DeletedAtShutdown
    {
        ~Closer() override
        {
            closer = nullptr;
            Keeper::close();
        }
    };
    // Held here as well as by the framework's list: a program that never runs
    // the framework's shutdown (a fuzz target, a tool) still reaches it at its
    // exit, as it reaches the keeper.
    static inline Closer* closer = nullptr;

    /** True when every writer's thread has ended and been joined. */
    bool endAll()
    {
        // A write under way, or a turn another instance holds for a moment,
        // is given a moment; a turn that stays held (a stopped holder, a
        // slow disk) is not waited for: that wait is stopped, and what it
        // would have written is kept in a file of pending changes.
        if (waitForAll (shutdownWaitMs))
            return true;
        {
            const std::lock_guard<std::mutex> guard (lock);
            for (auto& kept : writers)
                kept->askToStop();
        }
        if (waitForAll (stopWaitMs))
            return true;
        // A thread that does not end even then (a write on a disk that
        // hangs) is left as it is: joining it could hold the host's exit
        // for ever. Its code must stay mapped while it runs.
        const std::lock_guard<std::mutex> guard (lock);
        const bool pinned = pinThisLibrary();
        for (auto& kept : writers)
            if (kept->isThreadRunning())
            {
                juce::Logger::writeToLog (juce::String ("Kiv-Sampler: a settings writer did not end as the program shut down; ")
                                          + (pinned ? "the plug-in stays loaded while it runs"
                                                    : "the plug-in could not be kept loaded for it")
                                          + "; the changes it had not written or kept aside by then may be lost");
                kept->thread.detach();
            }
        return false;
    }

    static inline std::mutex instanceLock;
    static inline Keeper* instance = nullptr;
    /** The keepers left to threads that did not end: never deleted (such
        a thread tells its keeper as it ends, whenever that is), and listed
        here, under instanceLock, so that they are known to be kept for the
        rest of the process (a leak checker sees them held, not lost). */
    static inline Keeper* leftRunning = nullptr;
    Keeper* nextLeft = nullptr;

    /** Deletes the writers whose threads have ended (never on their own thread). */
    void reapEnded()
    {
        for (auto it = writers.begin(); it != writers.end();)
        {
            if ((*it)->isThreadRunning())
                ++it;
            else
                it = writers.erase (it);
        }
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<SettingsWriter>> writers;
    std::map<int, LostListener> listeners;
    juce::StringArray untold;
    int lastId = 0;
};

void SettingsWriter::handOver (std::unique_ptr<SettingsWriter> writer)
{
    if (writer == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> guard (writer->reportLock);
        writer->onReport = nullptr;
    }
    if (! writer->hasWork())
    {
        // Nothing waits and no thread runs: nothing to wait for.
        writer.reset();
        return;
    }
    auto& keeper = Keeper::get();
    {
        const std::lock_guard<std::mutex> guard (writer->lock);
        writer->keeper = &keeper;
        writer->ask();
    }
    keeper.keep (std::move (writer));
}

int SettingsWriter::addLostListener (LostListener listener)
{
    return Keeper::get().addListener (std::move (listener));
}

void SettingsWriter::removeLostListener (int id)
{
    Keeper::get().removeListener (id);
}

bool SettingsWriter::waitForHandedOver (int timeoutMs)
{
    return Keeper::get().waitForAll (timeoutMs);
}

bool SettingsWriter::shutDownForTests()
{
    return Keeper::close();
}

int SettingsWriter::waitsOnThisThread() noexcept
{
    return waitsHere;
}

int SettingsWriter::turnWaitsBegun() noexcept
{
    return turnWaits.load();
}


//==============================================================================
juce::int64 SettingsWriter::nextStamp()
{
    const auto now = clockNow();
    auto last = lastStamp.load();
    for (;;)
    {
        const auto next = juce::jmax (now, last + 1);
        if (lastStamp.compare_exchange_weak (last, next))
            return next;
    }
}

juce::int64 SettingsWriter::stampRead (const juce::String& text)
{
    // At most 18 digits: a stamp of this century needs 16, and the value
    // stays far from the end of the range.
    if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789"))
        return 0;
    return believed (text.getLargeIntValue());
}

juce::int64 SettingsWriter::believed (juce::int64 stamp)
{
    // A stamp later than a moment from now comes from a clock that ran
    // ahead, or from a hand: believed, it would outlive every change made
    // after it was read. It counts as none, older than every change.
    constexpr juce::int64 aheadAllowed = 1000 * 1000;
    if (stamp <= 0 || stamp > juce::jmax (clockNow(), lastStamp.load()) + aheadAllowed)
        return 0;
    observeStamp (stamp);
    return stamp;
}

bool SettingsWriter::isNewer (const Record& change, const Record* entry)
{
    if (entry == nullptr)
        return true;
    if (change.stamp != entry->stamp)
        return change.stamp > entry->stamp;
    // One stamp for two changes: a removal comes before a value, values in
    // the order of their texts.
    if (change.value.has_value() != entry->value.has_value())
        return change.value.has_value();
    return change.value.has_value() && change.value->compare (*entry->value) > 0;
}

//==============================================================================
const SettingsWriter::Record* SettingsWriter::Values::find (const juce::String& key) const
{
    const auto found = positions.find (key.toLowerCase());
    return found == positions.end() ? nullptr : &entries[found->second];
}

void SettingsWriter::Values::put (const Record& record)
{
    const auto lower = record.key.toLowerCase();
    if (const auto found = positions.find (lower); found != positions.end())
    {
        auto& entry = entries[found->second];
        entry.value = record.value;
        entry.stamp = record.stamp;
        return;
    }
    positions.emplace (lower, entries.size());
    entries.push_back ({ record.key, record.value, record.stamp, false, std::nullopt });
}

bool SettingsWriter::applies (const Record& record, const Record* entry, const Values& asRead)
{
    // A change kept by an earlier version knows no time of its own: it
    // holds where nothing newer stamped its key and the key still holds
    // what it saw.
    if (record.checksSeen && (entry == nullptr || entry->stamp == 0))
    {
        const auto* read = asRead.find (record.key);
        return (read != nullptr ? read->value : std::nullopt) == record.seen
            && ! (entry != nullptr && entry->value == record.value && entry->stamp >= record.stamp);
    }
    return isNewer (record, entry);
}

bool SettingsWriter::Values::apply (const Record& record, const Values& asRead)
{
    if (! applies (record, find (record.key), asRead))
        return false;
    put (record);
    return true;
}

int SettingsWriter::Values::countValues() const
{
    return (int) std::count_if (entries.begin(), entries.end(), [] (const Record& entry) { return entry.value.has_value(); });
}

juce::StringPairArray SettingsWriter::Values::toProperties() const
{
    // The framework's own set looks every key up in a list: a map adds them
    // all in n log n.
    std::map<juce::String, juce::String> byKey;
    for (const auto& entry : entries)
        if (entry.value.has_value())
            byKey.emplace (entry.key, *entry.value);
    juce::StringPairArray properties (true);
    properties.addMap (byKey);
    return properties;
}

//==============================================================================
SettingsWriter::SettingsWriter (const juce::File& file, Limits l, std::function<void()> report)
    : settingsFile (file), limits (l), onReport (std::move (report))
{
    // The records of the writers handed over first: what one of them
    // writes and drops meanwhile is in the file read after.
    adoptHandedOver();
    Values stored;
    juce::String why;
    PendingFiles pending;
    const auto state = readCurrent (settingsFile, limits, stored, why, pending);
    takeIn (stored, pending.sound);

    // An unsound file is set aside by the first write, and changes kept
    // aside are written into the file by it: it comes now.
    if (state == Read::unsound || pending.any())
    {
        fileWriteDue = true;
        const std::lock_guard<std::mutex> guard (lock);
        ask();
    }
}

SettingsWriter::~SettingsWriter()
{
    finish();
}

bool SettingsWriter::change (const juce::String& key, const std::optional<juce::String>& value, bool evenWhereShown)
{
    const juce::ScopedLock sl (values.getLock());
    auto& shown = values.getAllProperties();
    const int index = shown.getAllKeys().indexOf (key, true);
    const bool differs = value.has_value() ? (index < 0 || shown.getAllValues()[index] != *value) : index >= 0;
    // What shows may be an older copy than the file holds: a change to it
    // is still a change, made after the one not yet taken in.
    if (! differs && ! evenWhereShown)
        return false;

    if (value.has_value())
        shown.set (key, *value);
    else if (index >= 0)
        shown.remove (index);
    unwritten[key.toLowerCase()] = { key, value, nextStamp(), false, std::nullopt };
    ++recordsMade;
    return true;
}

bool SettingsWriter::hasUnwrittenChanges() const
{
    const juce::ScopedLock sl (values.getLock());
    return ! unwritten.empty();
}

std::vector<SettingsWriter::Record> SettingsWriter::unwrittenRecords() const
{
    std::vector<Record> records;
    {
        const juce::ScopedLock sl (values.getLock());
        for (const auto& [key, record] : unwritten)
            records.push_back (record);
    }
    std::sort (records.begin(), records.end(), [] (const Record& a, const Record& b) { return a.stamp < b.stamp; });
    return records;
}

void SettingsWriter::adoptHandedOver()
{
    std::vector<Record> taken;
    std::vector<std::pair<juce::File, std::vector<LinesChange>>> edits;
    Keeper::get().forEachRunning ([&] (SettingsWriter& other) {
        if (other.settingsFile != settingsFile)
            return;
        // The records as they stand, at one moment: whatever that writer
        // takes in or writes meanwhile changes none of them.
        const auto records = other.unwrittenRecords();
        taken.insert (taken.end(), records.begin(), records.end());
        if (afterTakingRecordsOf != nullptr)
            afterTakingRecordsOf (other);
        const std::lock_guard<std::mutex> guard (other.lock);
        for (const auto& [path, changes] : other.lineChanges)
        {
            std::vector<LinesChange> unwrittenEdits;
            for (const auto* list : { &changes.failed, &changes.inFlight, &changes.pending })
                unwrittenEdits.insert (unwrittenEdits.end(), list->begin(), list->end());
            if (! unwrittenEdits.empty())
                edits.emplace_back (changes.file, std::move (unwrittenEdits));
        }
    });
    if (taken.empty() && edits.empty())
        return;

    {
        const juce::ScopedLock sl (values.getLock());
        for (const auto& record : taken)
        {
            const auto lower = record.key.toLowerCase();
            const auto mine = unwritten.find (lower);
            if (mine == unwritten.end() || isNewer (record, &mine->second))
                unwritten[lower] = record;
        }
        ++recordsMade;
    }
    const std::lock_guard<std::mutex> guard (lock);
    for (auto& [file, changes] : edits)
    {
        auto& entry = lineChanges[file.getFullPathName()];
        entry.file = file;
        entry.pending.insert (entry.pending.end(), changes.begin(), changes.end());
    }
    ask();
}

juce::File SettingsWriter::lockFileFor (const juce::File& file)
{
    return file.getSiblingFile ("." + file.getFileName() + ".lock");
}

bool SettingsWriter::stopping()
{
    return threadShouldExit();
}

void SettingsWriter::ask()
{
    // The thread starts with the first change: an instance that changes
    // nothing keeps no thread waiting.
    if (! isThreadRunning() && ! finished)
        startThread();
    ++requested;
    asked.notify_one();
}

void SettingsWriter::startThread()
{
    if (thread.joinable())
        thread.join();
    running = true;
    thread = std::thread ([this] { threadMain(); });
}

void SettingsWriter::threadMain()
{
    juce::Thread::setCurrentThreadName ("settings writer");
    run();
    Keeper* endingIn = nullptr;
    {
        const std::lock_guard<std::mutex> guard (lock);
        endingIn = keeper;
    }
    // A writer handed over says what it could not write as it ends, however
    // its last round ended: one stopped while a round it was asked for
    // still waited ends here as well.
    if (endingIn != nullptr)
        endingIn->ended (keepUnwritten());
    running = false;
}

void SettingsWriter::writeSoon()
{
    const std::lock_guard<std::mutex> guard (lock);
    if (! finished)
        ask();
}

void SettingsWriter::changeLines (const juce::File& file, LinesChange change)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (finished)
        return;
    auto& changes = lineChanges[file.getFullPathName()];
    changes.file = file;
    changes.pending.push_back (std::move (change));
    ask();
}

juce::StringArray SettingsWriter::readLines (const juce::File& file)
{
    // The pending files first: one written into the file and removed
    // meanwhile is then in the file read after it.
    const auto pending = readPending (file, Kind::lines, limits, pendingReadHere);
    auto lines = linesOf (BoundedFileReader::readTextOrEmpty (file, limits.linesBytes));
    applyPending (lines, pending.sound);
    std::vector<LinesChange> unwrittenEdits;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (pending.any() && ! finished)
        {
            // They are written into the file (or set aside) soon, under its turn.
            auto& entry = lineChanges[file.getFullPathName()];
            entry.file = file;
            if (! std::exchange (entry.merge, true))
                ask();
        }
        if (const auto found = lineChanges.find (file.getFullPathName()); found != lineChanges.end())
            for (const auto* list : { &found->second.failed, &found->second.inFlight, &found->second.pending })
                unwrittenEdits.insert (unwrittenEdits.end(), list->begin(), list->end());
    }
    // The file may hold some of them already (a write that ends meanwhile):
    // every edit gives the same lines when it is applied twice.
    for (const auto& edit : unwrittenEdits)
        edit (lines);
    return lines;
}

juce::Result SettingsWriter::flush (int timeoutMs, const juce::File& file)
{
    const auto target = file == juce::File() ? settingsFile : file;
    std::unique_lock<std::mutex> guard (lock);
    if (finished)
        return failure (target, "the settings were closed");
    ask();
    const auto round = requested;
    const auto answeredInTime = [&] { return done >= round || finished; };
    if (! answeredInTime())
        ++waitsHere;
    if (timeoutMs < 0)
        answered.wait (guard, answeredInTime);
    else if (! answered.wait_for (guard, std::chrono::milliseconds (timeoutMs), answeredInTime))
        return failure (target, "still waiting for its turn");
    if (done < round)
        return failure (target, "the settings were closed");

    const auto found = lastResults.find (target.getFullPathName());
    return found == lastResults.end() ? juce::Result::ok() : found->second;
}

void SettingsWriter::askToStop()
{
    const std::lock_guard<std::mutex> guard (lock);
    signalThreadShouldExit();
    asked.notify_all();
}

bool SettingsWriter::hasWork()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (finished)
            return false;
        if (isThreadRunning() || requested > done)
            return true;
        for (const auto& [path, edits] : lineChanges)
            if (! edits.failed.empty() || ! edits.pending.empty() || ! edits.inFlight.empty() || edits.merge)
                return true;
    }
    return fileWriteDue || hasUnwrittenChanges();
}

void SettingsWriter::finish()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (finished)
            return;
        finished = true;
        signalThreadShouldExit();
        asked.notify_all();
        answered.notify_all();
    }
    // A wait for a turn looks at the stop every few milliseconds; a write
    // under way is let finish.
    if (thread.joinable())
        thread.join();
    // One handed over told its losses as it ended.
    if (keeper != nullptr)
        return;

    for (const auto& message : keepUnwritten())
        juce::Logger::writeToLog ("Kiv-Sampler: " + message);
}

bool SettingsWriter::isIdle()
{
    const std::lock_guard<std::mutex> guard (lock);
    return reported == requested;
}

std::vector<SettingsWriter::Report> SettingsWriter::takeReports()
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::exchange (reports, {});
}

//==============================================================================
void SettingsWriter::run()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        asked.wait (guard, [this] { return requested > done || threadShouldExit(); });
        if (threadShouldExit())
            return;

        const auto target = requested;
        std::vector<std::pair<juce::File, std::vector<LinesChange>>> batches;
        for (auto& [path, changes] : lineChanges)
        {
            // An edit that failed goes before the ones that followed it.
            auto& inFlight = changes.inFlight;
            inFlight = std::move (changes.failed);
            inFlight.insert (inFlight.end(), changes.pending.begin(), changes.pending.end());
            changes.failed.clear();
            changes.pending.clear();
            // A file with pending files beside it is written even without edits.
            if (! inFlight.empty() || changes.merge)
                batches.emplace_back (changes.file, inFlight);
            changes.merge = false;
        }
        guard.unlock();

        std::map<juce::String, juce::Result> results;
        results.emplace (settingsFile.getFullPathName(), writeSettings());
        for (const auto& [file, changes] : batches)
            results.emplace (file.getFullPathName(), writeLines (file, changes));

        guard.lock();
        for (const auto& [file, changes] : batches)
        {
            auto& entry = lineChanges[file.getFullPathName()];
            if (results.at (file.getFullPathName()).failed())
            {
                entry.failed = std::move (entry.inFlight);
                entry.merge = entry.merge || changes.empty();
            }
            entry.inFlight.clear();
        }
        for (const auto& [path, result] : results)
        {
            lastResults.insert_or_assign (path, result);
            reports.push_back ({ juce::File (path), result });
        }
        // Thousands of files kept aside, refused one by one, are told as a few.
        if (notices.size() > maxFoundTold)
        {
            const auto more = notices.size() - maxFoundTold + 1;
            notices.erase (notices.begin() + (std::ptrdiff_t) maxFoundTold - 1, notices.end());
            notices.push_back ({ settingsFile, juce::Result::fail ("... and " + juce::String ((int) more)
                                                                   + " more files of changes kept aside, named in the log"), true });
        }
        reports.insert (reports.end(), notices.begin(), notices.end());
        notices.clear();
        done = target;
        answered.notify_all();
        // A writer handed over ends with the round that leaves nothing
        // asked (threadMain says what it could not write).
        const bool ending = requested == done && keeper != nullptr;
        guard.unlock();
        {
            const std::lock_guard<std::mutex> reportGuard (reportLock);
            if (onReport != nullptr)
                onReport();
        }
        if (ending)
            return;
        guard.lock();
        reported = target;
    }
}

juce::StringArray SettingsWriter::keepUnwritten()
{
    // Stopped before a file's turn came: the changes are kept aside for the
    // next writer. A write that failed otherwise (a full disk) would fail as
    // well for the next one: that is said.
    const auto stoppedWaiting = [this] (const juce::Result& last) {
        return threadShouldExit() && (last.wasOk() || last.getErrorMessage().endsWith (": Stopped"));
    };
    const auto lastResultOf = [this] (const juce::String& path) {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = lastResults.find (path);
        return found == lastResults.end() ? juce::Result::ok() : found->second;
    };
    juce::StringArray lost;
    if (const auto records = unwrittenRecords(); ! records.empty())
    {
        const auto last = lastResultOf (settingsFile.getFullPathName());
        auto result = last.failed() ? last : failure (settingsFile, "Stopped");
        if (stoppedWaiting (last))
            result = keepSettings (records);
        if (result.failed())
            lost.add ("Changes to the settings were lost: " + result.getErrorMessage());
    }

    // The edits of each favourites file not written, in the order given.
    std::vector<std::pair<juce::File, std::vector<LinesChange>>> unwrittenEdits;
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (const auto& [path, edits] : lineChanges)
        {
            std::vector<LinesChange> all;
            for (const auto* list : { &edits.failed, &edits.inFlight, &edits.pending })
                all.insert (all.end(), list->begin(), list->end());
            if (! all.empty())
                unwrittenEdits.emplace_back (edits.file, std::move (all));
        }
    }
    for (const auto& [file, edits] : unwrittenEdits)
    {
        const auto last = lastResultOf (file.getFullPathName());
        auto result = last.failed() ? last : failure (file, "Stopped");
        if (stoppedWaiting (last))
            result = keepLines (file, edits);
        if (result.failed())
            lost.add ("Changes to the settings were lost: " + result.getErrorMessage());
    }
    return lost;
}

juce::MemoryBlock SettingsWriter::documentOf (const Values& file, bool compact) const
{
    // The framework's settings document, element for element: a value that
    // is itself XML is kept as a child element. Its reader passes over the
    // stamps and the removals.
    juce::XmlElement document ("PROPERTIES");
    std::vector<const Record*> removals;
    for (const auto& entry : file.entries)
    {
        if (! entry.value.has_value())
        {
            if (entry.stamp > 0)
                removals.push_back (&entry);
            continue;
        }
        auto* element = document.createNewChildElement ("VALUE");
        element->setAttribute ("name", entry.key);
        if (auto child = SafeXml::parse (*entry.value))
            element->addChildElement (child.release());
        else
            element->setAttribute ("val", *entry.value);
        if (entry.stamp > 0)
            element->setAttribute ("changed", juce::String (entry.stamp));
    }
    // The newest removals, as many as a reader takes beside the values (an
    // earlier version reads no more elements than values).
    const auto room = (size_t) juce::jmax (0, juce::jmin (maxRemovalsKept, limits.settingsKeys - document.getNumChildElements()));
    std::sort (removals.begin(), removals.end(), [] (const Record* a, const Record* b) { return a->stamp > b->stamp; });
    for (size_t i = 0; i < juce::jmin (room, removals.size()); ++i)
    {
        auto* element = document.createNewChildElement ("REMOVED");
        element->setAttribute ("name", removals[i]->key);
        element->setAttribute ("changed", juce::String (removals[i]->stamp));
    }
    juce::MemoryOutputStream text;
    document.writeTo (text, compact ? juce::XmlElement::TextFormat().singleLine() : juce::XmlElement::TextFormat());
    return text.getMemoryBlock();
}

juce::Result SettingsWriter::writeSettings()
{
    const auto sending = unwrittenRecords();
    if (sending.empty() && ! fileWriteDue)
        return juce::Result::ok();

    if (beforeSettingsTurn != nullptr)
    {
        juce::StringArray keys;
        for (const auto& record : sending)
            keys.add (record.key);
        beforeSettingsTurn (keys);
    }
    SafeFileWriter::makeFolder (settingsFile.getParentDirectory());
    const FolderLock turn (lockFileFor (settingsFile), FolderLock::Target::lockFile, [this] { return stopping(); },
                           [] {
                               ++waitsHere;
                               ++turnWaits;
                           });
    if (! turn.isHeld())
        return failure (settingsFile, turn.getResult().getErrorMessage());
    ++writes;

    // Under the turn no pending file is removed but by this write; one
    // kept meanwhile is taken by the next.
    fileWriteDue = false;
    const auto pending = readPending (settingsFile, Kind::settings, limits);
    Values asRead;
    juce::String why;
    auto state = readValues (settingsFile, limits, asRead, why);
    // The file was just read: it is set aside without a second read (a
    // folder at the name is left where it is: the write says it cannot
    // replace it).
    if (state == Read::unsound)
    {
        if (! settingsFile.isDirectory() && ! setAside (settingsFile, why))
        {
            fileWriteDue = true;
            return failure (settingsFile, "the file there can be neither read nor moved aside (" + why + ")");
        }
        state = Read::missing;
    }
    putUnreadableAside (settingsFile, pending);

    // Without a file (a new user, or one set aside) the values last taken
    // in are all there is.
    if (state == Read::missing)
    {
        const std::lock_guard<std::mutex> guard (fileLock);
        asRead = lastRead;
    }
    // For each key the change made last stands: this writer's records and
    // the values the file holds, ordered by their stamps.
    auto merged = asRead;
    bool changed = state == Read::missing;
    for (const auto& record : sending)
        changed = merged.apply (record, asRead) || changed;

    // A file this program could not read back would be set aside at the next start.
    const auto fits = [this] (const Values& file, juce::MemoryBlock& text) {
        if (file.countValues() > limits.settingsKeys)
            return failure (settingsFile, "it would hold more than " + juce::String (limits.settingsKeys) + " values");
        // A file written compactly by another program may hold as much as
        // the limit: laid out as the framework lays it out, it would not fit.
        text = documentOf (file, false);
        if ((juce::int64) text.getSize() > limits.settingsBytes)
            text = documentOf (file, true);
        if ((juce::int64) text.getSize() > limits.settingsBytes)
            return failure (settingsFile, "it would be larger than " + juce::String (limits.settingsBytes) + " bytes");
        return juce::Result::ok();
    };
    juce::MemoryBlock text;
    if (changed)
        if (const auto room = fits (merged, text); room.failed())
            return room;

    // What other instances kept aside, ordered with the rest, a file at a
    // time: what does not fit is refused alone and never holds back the
    // others. Each is counted as it comes; the bytes are measured once,
    // and a file at a time only where the values are too large together.
    std::vector<Pending> applied;
    const auto takeKept = [&] (Values& file, bool measureEach) {
        applied.clear();
        bool anyChanged = false;
        int count = file.countValues();
        for (const auto& kept : pending.sound)
        {
            std::map<juce::String, Record> changes; // by lower-case key
            for (const auto& record : kept.changes)
            {
                const auto found = changes.find (record.key.toLowerCase());
                if (applies (record, found != changes.end() ? &found->second : file.find (record.key), asRead))
                    changes[record.key.toLowerCase()] = record;
            }
            int after = count;
            for (const auto& [key, record] : changes)
            {
                const auto* before = file.find (record.key);
                after += (record.value.has_value() ? 1 : 0) - (before != nullptr && before->value.has_value() ? 1 : 0);
            }
            juce::Result room = juce::Result::ok();
            if (after > limits.settingsKeys)
                room = failure (settingsFile, "it would hold more than " + juce::String (limits.settingsKeys) + " values");
            else if (measureEach && ! changes.empty())
            {
                auto trial = file;
                for (const auto& [key, record] : changes)
                    trial.put (record);
                juce::MemoryBlock trialText;
                room = fits (trial, trialText);
            }
            if (room.failed())
            {
                putAside (kept, ".refused", room.getErrorMessage() + " with the changes kept aside in " + kept.file.getFullPathName()
                                                 + ", which were left out");
                continue;
            }
            for (const auto& [key, record] : changes)
                file.put (record);
            count = after;
            anyChanged = anyChanged || ! changes.empty();
            applied.push_back (kept);
        }
        return anyChanged;
    };
    if (! pending.sound.empty())
    {
        auto withKept = merged;
        bool keptChanged = takeKept (withKept, false);
        juce::MemoryBlock keptText;
        if (keptChanged && fits (withKept, keptText).failed())
        {
            withKept = merged;
            keptChanged = takeKept (withKept, true);
            // Each was measured: together they fit. Were it not so, none
            // is removed as written.
            if (keptChanged && fits (withKept, keptText).failed())
            {
                keptChanged = false;
                applied.clear();
            }
        }
        if (keptChanged)
        {
            merged = std::move (withKept);
            text = std::move (keptText);
            changed = true;
        }
    }

    if (changed)
    {
        if (const auto result = SafeFileWriter::writeData (settingsFile, text.getData(), text.getSize()); result.failed())
        {
            fileWriteDue = fileWriteDue || ! applied.empty();
            return result;
        }
    }
    removePending (applied);

    // The records sent are on disk, or lost to newer changes: those not
    // changed again meanwhile are done.
    {
        const juce::ScopedLock sl (values.getLock());
        for (const auto& record : sending)
            if (const auto found = unwritten.find (record.key.toLowerCase());
                found != unwritten.end() && found->second.stamp == record.stamp && found->second.value == record.value)
                unwritten.erase (found);
        ++recordsMade;
    }
    takeIn (merged, {});
    return juce::Result::ok();
}

void SettingsWriter::takeInFile()
{
    juce::uint64 readAfter = 0;
    {
        const std::lock_guard<std::mutex> guard (fileLock);
        readAfter = takenIn;
    }
    Values file;
    juce::String why;
    PendingFiles pending;
    const auto state = readCurrent (settingsFile, limits, file, why, pending);
    if (afterTakeInRead != nullptr)
        afterTakeInRead();
    if (state == Read::sound || (state == Read::missing && ! pending.sound.empty()))
        takeIn (file, pending.sound, readAfter);
    if (pending.any() && ! fileWriteDue.exchange (true))
        writeSoon();
}

void SettingsWriter::takeIn (const Values& file, const std::vector<Pending>& pending, std::optional<juce::uint64> readAfter)
{
    const std::lock_guard<std::mutex> guard (fileLock);
    // A copy taken in while this one was read is at least as new: this one
    // would bring back values that a write has since replaced.
    if (readAfter.has_value() && *readAfter != takenIn)
        return;
    ++takenIn;
    lastRead = file;

    // What others kept aside shows too, though it may yet be refused: so
    // it never counts for this writer's records, only the file does.
    auto withPending = file;
    for (const auto& kept : pending)
        for (const auto& record : kept.changes)
            withPending.apply (record, file);

    // The values are worked out beside their lock, which is held only to
    // put them in, so that a read on the message thread never waits for a
    // file of thousands of values to be taken in. Changes made meanwhile (a
    // colour dragged) are laid over under the lock where they are few, and
    // otherwise have the work done again; after a few tries, in any case.
    constexpr int triesBesideTheLock = 4;
    constexpr size_t changesLaidUnderTheLock = 8;
    for (int attempt = 0;; ++attempt)
    {
        std::map<juce::String, Record> records;
        juce::uint64 made = 0;
        {
            const juce::ScopedLock sl (values.getLock());
            made = recordsMade;
            records = unwritten;
        }
        auto shown = withPending;
        for (const auto& [key, record] : records)
            if (isNewer (record, shown.find (record.key)))
                shown.put (record);
        auto properties = shown.toProperties();

        const juce::ScopedLock sl (values.getLock());
        if (recordsMade != made)
        {
            std::vector<const Record*> since;
            for (const auto& [key, record] : unwritten)
                if (const auto before = records.find (key);
                    before == records.end() || before->second.stamp != record.stamp || before->second.value != record.value)
                    since.push_back (&record);
            if (since.size() > changesLaidUnderTheLock && attempt < triesBesideTheLock)
                continue;
            for (const auto* record : since)
            {
                if (! isNewer (*record, withPending.find (record->key)))
                    continue;
                if (record->value.has_value())
                    properties.set (record->key, *record->value);
                else
                    properties.remove (juce::StringRef (record->key));
            }
        }
        // A record the file holds, or has a newer change of, is done with.
        for (auto it = unwritten.begin(); it != unwritten.end();)
        {
            const auto* entry = file.find (it->second.key);
            if (entry != nullptr && entry->stamp > 0 && ! isNewer (it->second, entry))
                it = unwritten.erase (it);
            else
                ++it;
        }
        ++recordsMade;
        values.getAllProperties() = properties;
        return;
    }
}

juce::Result SettingsWriter::writeLines (const juce::File& file, const std::vector<LinesChange>& changes)
{
    SafeFileWriter::makeFolder (file.getParentDirectory());
    const FolderLock turn (lockFileFor (file), FolderLock::Target::lockFile, [this] { return stopping(); },
                           [] {
                               ++waitsHere;
                               ++turnWaits;
                           });
    if (! turn.isHeld())
        return failure (file, turn.getResult().getErrorMessage());

    // Under the turn no pending file is removed but by this write; one kept
    // meanwhile is taken by the next.
    const auto pending = readPending (file, Kind::lines, limits);
    putUnreadableAside (file, pending);
    juce::String text;
    const auto status = BoundedFileReader::readText (file, limits.linesBytes, text);
    // A file that is there but cannot be read is not replaced by the edits
    // alone: the folders it holds would be lost.
    if (status != BoundedFileReader::Status::ok && status != BoundedFileReader::Status::missing)
        return failure (file, "the file " + BoundedFileReader::describe (status));

    // Asked only to write what was kept aside, which another write took meanwhile.
    if (changes.empty() && pending.sound.empty())
        return juce::Result::ok();

    // What was kept aside came before this instance's edits.
    auto lines = linesOf (text);
    applyPending (lines, pending.sound);
    for (const auto& change : changes)
        change (lines);
    const auto changed = lines.joinIntoString ("\r\n");
    if (status != BoundedFileReader::Status::ok || changed != text)
        if (const auto result = SafeFileWriter::writeText (file, changed, false, false, nullptr); result.failed())
            return result;
    removePending (pending.sound);
    return juce::Result::ok();
}

//==============================================================================
namespace
{
juce::String pendingPrefix (const juce::File& target)
{
    return "." + target.getFileName() + ".pending-";
}

/** Whether the element has no attributes but those named. */
bool onlyThese (const juce::XmlElement& element, std::initializer_list<const char*> names)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (std::none_of (names.begin(), names.end(), [&] (const char* name) { return element.getAttributeName (i) == name; }))
            return false;
    return true;
}

bool isWholeNumber (const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= 18 && text.containsOnly ("0123456789");
}
} // namespace

juce::Array<juce::File> SettingsWriter::pendingFilesFor (const juce::File& target)
{
    return target.getParentDirectory().findChildFiles (juce::File::findFiles, false, pendingPrefix (target) + "*");
}

SettingsWriter::PendingFiles SettingsWriter::readPending (const juce::File& target, Kind kind, const Limits& limits, size_t most)
{
    PendingFiles found;
    auto files = pendingFilesFor (target);
    if ((size_t) files.size() > most)
    {
        // The rest wait for the write, which reads them all.
        files.removeRange ((int) most, files.size());
        found.more = true;
    }
    for (const auto& file : files)
    {
        Pending pending;
        juce::String why;
        switch (readPendingFile (file, kind, limits, pending, why))
        {
            case PendingRead::sound:
                found.sound.push_back (std::move (pending));
                break;
            case PendingRead::unreadable:
                found.unreadable.emplace_back (std::move (pending), why);
                break;
            case PendingRead::unknown:
                if (firstTimeNamed (file))
                    juce::Logger::writeToLog ("Kiv-Sampler: " + file.getFullPathName() + " holds changes kept aside that this version "
                                              "does not understand (" + why + "); it is left as it is");
                break;
            case PendingRead::passing:
                break;
        }
    }
    std::sort (found.sound.begin(), found.sound.end(), [] (const Pending& a, const Pending& b) {
        return a.written != b.written ? a.written < b.written : a.file.getFileName() < b.file.getFileName();
    });
    return found;
}

SettingsWriter::PendingRead SettingsWriter::readPendingFile (const juce::File& file, Kind kind, const Limits& limits, Pending& pending,
                                                             juce::String& why)
{
    // The lines taken away and added, each an element: at most every line
    // of the file before and after, with room for the markup.
    const auto maxBytes = kind == Kind::settings ? limits.settingsBytes : limits.linesBytes * 4;
    const auto maxEntries = kind == Kind::settings ? limits.settingsKeys : std::numeric_limits<int>::max();
    const auto* tag = kind == Kind::settings ? "PENDING_SETTINGS" : "PENDING_LINES";

    pending.file = file;
    pending.identity = FileIdentity::of (file);
    if (! pending.identity.exists)
        return PendingRead::passing; // taken by another write meanwhile
    juce::String text;
    const auto status = pending.identity.regular ? BoundedFileReader::readText (file, maxBytes, text) : BoundedFileReader::Status::notRegularFile;
    if (status == BoundedFileReader::Status::missing)
        return PendingRead::passing;
    if (status != BoundedFileReader::Status::ok)
    {
        why = BoundedFileReader::describe (status);
        return PendingRead::unreadable;
    }
    // Each is written whole under a name of its own and never again: the
    // same file still there after the read was read whole.
    if (FileIdentity::of (file) != pending.identity)
        return PendingRead::passing;
    if (text.isEmpty())
    {
        // Where a name cannot be claimed atomically it is made empty first,
        // for a moment.
        const auto age = juce::Time::getCurrentTime() - file.getLastModificationTime();
        if (age.inMilliseconds() < emptyPendingGraceMs)
            return PendingRead::passing;
        why = "is empty";
        return PendingRead::unreadable;
    }
    // The parser takes a document cut short for a whole one where the cut
    // falls after a tag: every file of pending changes ends with its root's
    // end tag (none is written empty).
    const auto document = SafeXml::parse (text);
    if (document == nullptr || ! text.trimEnd().endsWith ("</" + document->getTagName() + ">"))
    {
        why = "is no XML document, or is cut short";
        return PendingRead::unreadable;
    }
    if (! document->hasTagName (tag))
    {
        why = "is no file of pending changes";
        return PendingRead::unreadable;
    }
    if (document->getNumChildElements() > maxEntries)
    {
        why = "holds more than " + juce::String (maxEntries) + " changes";
        return PendingRead::unreadable;
    }

    // Whole, but maybe of a later version: applied only when every part of
    // it is understood, and otherwise left for a version that does.
    const auto unknown = [&why] (const juce::String& what) {
        why = what;
        return PendingRead::unknown;
    };
    if (! onlyThese (*document, { "written" }) || (document->hasAttribute ("written") && ! isWholeNumber (document->getStringAttribute ("written"))))
        return unknown ("an attribute of the document");
    pending.written = document->getStringAttribute ("written").getLargeIntValue();
    for (auto* element : document->getChildIterator())
    {
        if (element->getNumChildElements() > 0 || element->isTextElement())
            return unknown ("content inside an element");
        if (kind == Kind::lines)
        {
            if (! (element->hasTagName ("REMOVED") || element->hasTagName ("ADDED")) || ! onlyThese (*element, { "line" })
                || ! element->hasAttribute ("line"))
                return unknown ("an element " + element->getTagName());
            (element->hasTagName ("REMOVED") ? pending.removed : pending.added).add (element->getStringAttribute ("line"));
            continue;
        }
        if (! element->hasTagName ("VALUE") || ! onlyThese (*element, { "name", "val", "removed", "seen", "changed" }))
            return unknown ("an element " + element->getTagName() + " or one of its attributes");
        const auto removed = element->getStringAttribute ("removed", "0");
        const auto changedText = element->getStringAttribute ("changed");
        if ((removed != "0" && removed != "1") || (removed == "1" && element->hasAttribute ("val"))
            || (element->hasAttribute ("changed") && ! isWholeNumber (changedText)) || element->getStringAttribute ("name").isEmpty())
            return unknown ("a value of " + element->getStringAttribute ("name").quoted());

        Record record;
        record.key = element->getStringAttribute ("name");
        if (removed == "0")
            record.value = element->getStringAttribute ("val");
        // Kept by an earlier version: the time the file was written stands in.
        constexpr auto latestWritten = std::numeric_limits<juce::int64>::max() / 1000;
        record.stamp = element->hasAttribute ("changed") ? stampRead (changedText)
                                                         : believed (juce::jmin (pending.written, latestWritten) * 1000);
        record.checksSeen = true;
        if (element->hasAttribute ("seen"))
            record.seen = element->getStringAttribute ("seen");
        pending.changes.push_back (std::move (record));
    }
    return PendingRead::sound;
}

void SettingsWriter::applyPending (juce::StringArray& lines, const std::vector<Pending>& pending)
{
    for (const auto& kept : pending)
    {
        // Empty lines go, as with every edit.
        lines.removeEmptyStrings (false);
        if (! kept.removed.isEmpty())
        {
            const std::unordered_set<juce::String> gone (kept.removed.begin(), kept.removed.end());
            juce::StringArray staying;
            for (const auto& line : lines)
                if (gone.count (line) == 0)
                    staying.add (line);
            lines = std::move (staying);
        }
        std::unordered_set<juce::String> held (lines.begin(), lines.end());
        for (const auto& line : kept.added)
            if (held.insert (line).second)
                lines.add (line);
    }
}

void SettingsWriter::removePending (const std::vector<Pending>& pending)
{
    for (const auto& kept : pending)
        if (FileIdentity::of (kept.file) == kept.identity)
            kept.file.deleteFile();
}

void SettingsWriter::putAside (const Pending& kept, const char* suffix, const juce::String& what)
{
    // Only the very file read: one that took its name since is another's.
    if (FileIdentity::of (kept.file) != kept.identity)
        return;
    const auto [moved, aside] = moveAside (kept.file, kept.file.getSiblingFile (kept.file.getFileName().substring (1) + suffix));
    if (moved.failed() && ! firstTimeNamed (kept.file))
        return;
    const auto message = what + (moved.wasOk() ? "; it was moved to " + aside.getFullPathName()
                                               : "; it could not be moved aside (" + moved.getErrorMessage() + ")");
    juce::Logger::writeToLog ("Kiv-Sampler: " + message);
    notices.push_back ({ kept.file, juce::Result::fail (message), true });
}

void SettingsWriter::putUnreadableAside (const juce::File& target, const PendingFiles& found)
{
    for (const auto& [kept, why] : found.unreadable)
        putAside (kept, ".broken", "The changes kept aside for " + target.getFullPathName() + " in " + kept.file.getFullPathName()
                                       + " could not be read: it " + why);
}

SettingsWriter::Read SettingsWriter::readCurrent (const juce::File& file, const Limits& limits, Values& values, juce::String& why,
                                                  PendingFiles& pending)
{
    // The pending files first: one written into the settings file and
    // removed meanwhile is then in the settings file read after it.
    pending = readPending (file, Kind::settings, limits, pendingReadHere);
    const auto state = readValues (file, limits, values, why);
    if (state == Read::unsound)
        pending.sound.clear();
    return state;
}

juce::Result SettingsWriter::keepSettings (const std::vector<Record>& records)
{
    // What the settings file holds now, read without the turn (it is only
    // ever replaced whole), for an earlier version that orders the changes
    // by what their keys held.
    Values seen;
    juce::String why;
    (void) readValues (settingsFile, limits, seen, why);

    juce::XmlElement document ("PENDING_SETTINGS");
    for (const auto& record : records)
    {
        auto* element = document.createNewChildElement ("VALUE");
        element->setAttribute ("name", record.key);
        if (record.value.has_value())
            element->setAttribute ("val", *record.value);
        else
            element->setAttribute ("removed", "1");
        if (const auto* before = seen.find (record.key); before != nullptr && before->value.has_value())
            element->setAttribute ("seen", *before->value);
        element->setAttribute ("changed", juce::String (record.stamp));
    }
    return keepPending (settingsFile, Kind::settings, document, juce::String ((int) records.size()) + " changes");
}

juce::Result SettingsWriter::keepLines (const juce::File& file, const std::vector<LinesChange>& edits)
{
    // The lines as this instance shows them without its edits: the file,
    // read without the turn (it is only ever replaced whole), with what was
    // kept aside for it before. What the edits change in them is kept.
    const auto pending = readPending (file, Kind::lines, limits, pendingReadHere);
    juce::String text;
    const auto status = BoundedFileReader::readText (file, limits.linesBytes, text);
    if (status != BoundedFileReader::Status::ok && status != BoundedFileReader::Status::missing)
        return failure (file, "the file " + BoundedFileReader::describe (status));
    auto before = linesOf (text);
    applyPending (before, pending.sound);
    auto after = before;
    for (const auto& edit : edits)
        edit (after);

    juce::XmlElement document ("PENDING_LINES");
    const auto keep = [&document] (const juce::StringArray& lines, const juce::StringArray& others, const char* tag) {
        std::unordered_set<juce::String> skipped (others.begin(), others.end());
        skipped.insert (juce::String()); // an empty line names no folder
        for (const auto& line : lines)
            if (skipped.insert (line).second)
                document.createNewChildElement (tag)->setAttribute ("line", line);
    };
    keep (before, after, "REMOVED");
    keep (after, before, "ADDED");
    if (document.getNumChildElements() == 0)
        return juce::Result::ok(); // the lines hold what the edits make of them
    return keepPending (file, Kind::lines, document, juce::String (document.getNumChildElements()) + " changed lines");
}

juce::Result SettingsWriter::keepPending (const juce::File& file, Kind kind, juce::XmlElement& document, const juce::String& what)
{
    document.setAttribute ("written", juce::String (juce::Time::currentTimeMillis()));
    const auto text = document.toString();
    // One that no reader would take in is not written.
    const auto maxBytes = kind == Kind::settings ? limits.settingsBytes : limits.linesBytes * 4;
    if ((juce::int64) text.getNumBytesAsUTF8() > maxBytes)
        return failure (file, "the changes kept aside would be larger than " + juce::String (maxBytes) + " bytes");

    SafeFileWriter::makeFolder (file.getParentDirectory());
    juce::Random random;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto name = pendingPrefix (file) + juce::String::toHexString (random.nextInt64())
                          + juce::String::toHexString ((juce::int64) juce::Time::getHighResolutionTicks());
        const auto target = file.getSiblingFile (name);
        const auto made = SafeFileWriter::writeNew (target, [&text] (juce::OutputStream& out) {
            return out.writeText (text, false, false, "\r\n");
        });
        if (made.wasTaken())
            continue;
        if (! made.wasWritten())
            return made.result;
        juce::Logger::writeToLog ("Kiv-Sampler: the turn of " + file.getFullPathName() + " was not free as the settings closed; "
                                  + what + " were kept in " + target.getFullPathName() + ", which the next instance takes in");
        return juce::Result::ok();
    }
    return failure (file, "no free name for the changes kept aside");
}

SettingsWriter::Read SettingsWriter::readValues (const juce::File& file, const Limits& limits, Values& values, juce::String& why)
{
    values = {};
    juce::String text;
    const auto status = BoundedFileReader::readText (file, limits.settingsBytes, text);
    // A folder at the name is no file to read; the write will say it cannot replace it.
    if (status == BoundedFileReader::Status::missing)
        return Read::missing;
    if (status != BoundedFileReader::Status::ok)
    {
        why = BoundedFileReader::describe (status);
        return Read::unsound;
    }
    if (text.isEmpty())
        return Read::sound;

    const auto document = SafeXml::parse (text);
    if (document == nullptr || ! document->hasTagName ("PROPERTIES"))
    {
        why = "is no settings document";
        return Read::unsound;
    }
    if (document->getNumChildElements() > limits.settingsKeys)
    {
        why = "holds more than " + juce::String (limits.settingsKeys) + " values";
        return Read::unsound;
    }

    // As the framework reads the document: a value with a child element is
    // that element's text; a later value of the same key replaces it. A
    // removal stands where it is newer than the value.
    for (auto* element : document->getChildIterator())
    {
        const bool isValue = element->hasTagName ("VALUE");
        if (! isValue && ! element->hasTagName ("REMOVED"))
            continue;
        Record record;
        record.key = element->getStringAttribute ("name");
        record.stamp = stampRead (element->getStringAttribute ("changed"));
        if (record.key.isEmpty() || (! isValue && record.stamp == 0))
            continue;
        if (isValue)
        {
            auto* child = element->getFirstChildElement();
            record.value = child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                            : element->getStringAttribute ("val");
        }
        const auto* held = values.find (record.key);
        if (held == nullptr || (isValue && held->value.has_value()) || isNewer (record, held))
            values.put (record);
    }
    return Read::sound;
}

std::pair<juce::Result, juce::File> SettingsWriter::moveAside (const juce::File& file, const juce::File& aside)
{
    // A free name is looked for, and taken only while it is free: the user's
    // own file of that name stays.
    auto target = aside;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto moved = renameWithoutReplacing (file, target);
        if (moved.getErrorMessage() != "taken")
            return { moved, target };
        target = aside.getNonexistentSibling (true);
    }
    return { juce::Result::fail ("no free name"), target };
}

bool SettingsWriter::setAside (const juce::File& file, juce::String& why)
{
    const auto [moved, aside] = moveAside (file, file.getSiblingFile (file.getFileName() + ".broken"));
    if (moved.wasOk())
    {
        juce::Logger::writeToLog ("Kiv-Sampler: the settings file " + file.getFullPathName() + " " + why
                                  + "; it was moved to " + aside.getFullPathName() + " and the settings start from their defaults");
        return true;
    }
    juce::Logger::writeToLog ("Kiv-Sampler: the settings file " + file.getFullPathName() + " " + why
                              + ", and it could not be moved to " + aside.getFullPathName() + " (" + moved.getErrorMessage()
                              + "): it stays as it is, and this instance keeps its settings in memory only");
    why += "; it could not be moved to " + aside.getFullPathName() + ": " + moved.getErrorMessage();
    return false;
}
