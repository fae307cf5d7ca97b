#include "state/SettingsWriter.h"

#include "samples/BoundedFileReader.h"
#include "samples/FolderLock.h"
#include "samples/SafeFileWriter.h"
#include "state/SafeXml.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_set>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstdio>
 #include <cstring>
 #include <dlfcn.h>
#endif

namespace
{
juce::Result failure (const juce::File& file, const juce::String& reason)
{
    return juce::Result::fail ("Could not write " + file.getFullPathName() + ": " + reason);
}

/** Renames the file to the free name; the reason when it could not. */
juce::Result renameAside (const juce::File& file, const juce::File& aside)
{
#if JUCE_WINDOWS
    return file.moveFileTo (aside) ? juce::Result::ok() : juce::Result::fail ("the rename failed");
#else
    if (std::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0)
        return juce::Result::ok();
    return juce::Result::fail (juce::String (std::strerror (errno)));
#endif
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
void SettingsWriter::Values::set (const juce::String& key, const juce::String& value)
{
    const auto lower = key.toLowerCase();
    if (const auto found = positions.find (lower); found != positions.end())
    {
        values.set (found->second, value);
        return;
    }
    positions.emplace (lower, keys.size());
    keys.add (key);
    values.add (value);
}

void SettingsWriter::Values::apply (const Differences& changes)
{
    std::unordered_set<juce::String> removed;
    for (const auto& [key, value] : changes)
    {
        if (value != nullptr)
            set (key, *value);
        else if (positions.count (key.toLowerCase()) != 0)
            removed.insert (key.toLowerCase());
    }
    if (removed.empty())
        return;

    // One pass for every removal: a file of thousands of values may lose most of them.
    Values kept;
    for (int i = 0; i < keys.size(); ++i)
        if (removed.count (keys[i].toLowerCase()) == 0)
            kept.set (keys[i], values[i]);
    *this = std::move (kept);
}

juce::StringPairArray SettingsWriter::Values::toProperties (bool ignoreCase) const
{
    // The framework's own set looks every key up in a list: a map adds them
    // all in n log n.
    std::map<juce::String, juce::String> byKey;
    for (int i = 0; i < keys.size(); ++i)
        byKey.emplace (keys[i], values[i]);
    juce::StringPairArray properties (ignoreCase);
    properties.addMap (byKey);
    return properties;
}

const juce::String* SettingsWriter::Values::find (const juce::String& key) const
{
    const auto found = positions.find (key.toLowerCase());
    return found == positions.end() ? nullptr : &values.getReference (found->second);
}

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

    void keep (std::unique_ptr<SettingsWriter> writer, std::unique_ptr<SettingsMemory> memory)
    {
        const std::lock_guard<std::mutex> guard (lock);
        reapEnded();
        writers.push_back ({ std::move (writer), std::move (memory) });
    }

    /** Every kept writer whose thread still runs. Under the keeper's lock. */
    template <typename Visit>
    void forEachRunning (Visit&& visit)
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (auto& kept : writers)
            if (kept.writer->isThreadRunning())
                visit (*kept.writer);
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
                if (kept.writer->isThreadRunning())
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
                kept.writer->askToStop();
        }
        if (waitForAll (stopWaitMs))
            return true;
        // A thread that does not end even then (a write on a disk that
        // hangs) is left as it is: joining it could hold the host's exit
        // for ever. Its code must stay mapped while it runs.
        const std::lock_guard<std::mutex> guard (lock);
        const bool pinned = pinThisLibrary();
        for (auto& kept : writers)
            if (kept.writer->isThreadRunning())
            {
                juce::Logger::writeToLog (juce::String ("Kiv-Sampler: a settings writer did not end as the program shut down; ")
                                          + (pinned ? "the plug-in stays loaded while it runs"
                                                    : "the plug-in could not be kept loaded for it"));
                kept.writer->thread.detach();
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

    struct Kept
    {
        std::unique_ptr<SettingsWriter> writer;
        std::unique_ptr<SettingsMemory> memory;
    };

    /** Deletes the writers whose threads have ended (never on their own thread). */
    void reapEnded()
    {
        for (auto it = writers.begin(); it != writers.end();)
        {
            if (it->writer->isThreadRunning())
            {
                ++it;
                continue;
            }
            it->writer.reset();
            it->memory.reset();
            it = writers.erase (it);
        }
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Kept> writers;
    std::map<int, LostListener> listeners;
    juce::StringArray untold;
    int lastId = 0;
};

void SettingsWriter::handOver (std::unique_ptr<SettingsWriter> writer, std::unique_ptr<SettingsMemory> memory)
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
        memory.reset();
        return;
    }
    auto& keeper = Keeper::get();
    {
        const std::lock_guard<std::mutex> guard (writer->lock);
        writer->keeper = &keeper;
        writer->ask();
    }
    keeper.keep (std::move (writer), std::move (memory));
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
SettingsWriter::SettingsWriter (const juce::File& file, SettingsMemory& m, Limits l, std::function<void()> report)
    : settingsFile (file), memory (m), limits (l), onReport (std::move (report))
{
    Values stored;
    juce::String why;
    bool pendingFound = false;
    const auto state = readCurrent (settingsFile, limits, stored, why, pendingFound);
    if (state == Read::sound || (state == Read::missing && pendingFound))
    {
        const juce::ScopedLock sl (memory.getLock());
        memory.getAllProperties() = stored.toProperties (memory.getAllProperties().getIgnoresCase());
    }
    written = copyOfMemory (savedChanges);
    adoptHandedOver();

    // An unsound file is set aside by the first write, and changes kept
    // aside are written into the file by it: it comes now.
    if (state == Read::unsound || pendingFound)
    {
        const std::lock_guard<std::mutex> guard (lock);
        unsaved = unsaved || state == Read::unsound;
        pendingToMerge = pendingToMerge || pendingFound;
        ask();
    }
}

SettingsWriter::~SettingsWriter()
{
    finish();
}

void SettingsWriter::adoptHandedOver()
{
    std::vector<std::pair<juce::String, std::optional<juce::String>>> values;
    std::vector<std::pair<juce::File, std::vector<LinesChange>>> edits;
    Keeper::get().forEachRunning ([&] (SettingsWriter& other) {
        if (other.settingsFile != settingsFile)
            return;
        juce::uint64 counted = 0;
        const auto now = other.copyOfMemory (counted);
        for (const auto& [key, value] : other.changedHere (now))
            values.emplace_back (key, value != nullptr ? std::optional<juce::String> (*value) : std::nullopt);
        const std::lock_guard<std::mutex> guard (other.lock);
        for (const auto& [path, changes] : other.lineChanges)
        {
            std::vector<LinesChange> unwritten;
            for (const auto* list : { &changes.failed, &changes.inFlight, &changes.pending })
                unwritten.insert (unwritten.end(), list->begin(), list->end());
            if (! unwritten.empty())
                edits.emplace_back (changes.file, std::move (unwritten));
        }
    });
    if (values.empty() && edits.empty())
        return;

    // Set through the property calls: changes of this instance, which it writes.
    for (const auto& [key, value] : values)
    {
        if (value.has_value())
            memory.setValue (key, *value);
        else
            memory.removeValue (key);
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
    const auto pending = readPending (file, Kind::lines, limits);
    auto lines = linesOf (BoundedFileReader::readTextOrEmpty (file, limits.linesBytes));
    applyPending (lines, pending);
    std::vector<LinesChange> unwritten;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! pending.empty() && ! finished)
        {
            // They are written into the file soon, under its turn.
            auto& entry = lineChanges[file.getFullPathName()];
            entry.file = file;
            if (! std::exchange (entry.merge, true))
                ask();
        }
        if (const auto found = lineChanges.find (file.getFullPathName()); found != lineChanges.end())
            for (const auto* list : { &found->second.failed, &found->second.inFlight, &found->second.pending })
                unwritten.insert (unwritten.end(), list->begin(), list->end());
    }
    // The file may hold some of them already (a write that ends meanwhile):
    // every edit gives the same lines when it is applied twice.
    for (const auto& change : unwritten)
        change (lines);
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
            if (! edits.failed.empty() || ! edits.pending.empty() || ! edits.inFlight.empty())
                return true;
    }
    juce::uint64 counted = 0;
    return unsaved || ! changedHere (copyOfMemory (counted)).empty();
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
    juce::StringArray lost;
    juce::uint64 counted = 0;
    const auto now = copyOfMemory (counted);
    const auto changes = changedHere (now);
    if (unsaved || ! changes.empty())
    {
        const auto last = [this] {
            const std::lock_guard<std::mutex> guard (lock);
            const auto found = lastResults.find (settingsFile.getFullPathName());
            return found == lastResults.end() ? juce::Result::ok() : found->second;
        }();
        auto result = last.failed() ? last : failure (settingsFile, "Stopped");
        if (stoppedWaiting (last) && ! changes.empty())
            result = keepSettings (changes);
        else if (stoppedWaiting (last))
            result = juce::Result::ok(); // nothing of this instance's own waited
        if (result.failed())
            lost.add ("Changes to the settings were lost: " + result.getErrorMessage());
    }

    // The edits of each favourites file not written, in the order given, and how its last write went.
    struct Unwritten
    {
        juce::File file;
        std::vector<LinesChange> edits;
        juce::Result last;
    };
    std::vector<Unwritten> unwritten;
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (const auto& [path, edits] : lineChanges)
        {
            Unwritten entry { edits.file, {}, juce::Result::ok() };
            for (const auto* list : { &edits.failed, &edits.inFlight, &edits.pending })
                entry.edits.insert (entry.edits.end(), list->begin(), list->end());
            if (entry.edits.empty())
                continue;
            if (const auto found = lastResults.find (path); found != lastResults.end())
                entry.last = found->second;
            unwritten.push_back (std::move (entry));
        }
    }
    for (const auto& entry : unwritten)
    {
        auto result = entry.last.failed() ? entry.last : failure (entry.file, "Stopped");
        if (stoppedWaiting (entry.last))
            result = keepLines (entry.file, entry.edits);
        if (result.failed())
            lost.add ("Changes to the settings were lost: " + result.getErrorMessage());
    }
    return lost;
}

SettingsWriter::Values SettingsWriter::copyOfMemory (juce::uint64& changeCount)
{
    juce::StringArray keys, values;
    {
        const juce::ScopedLock sl (memory.getLock());
        changeCount = memory.getChangeCount();
        keys = memory.getAllProperties().getAllKeys();
        values = memory.getAllProperties().getAllValues();
    }
    Values copy;
    for (int i = 0; i < keys.size(); ++i)
        copy.set (keys[i], values[i]);
    return copy;
}

juce::Result SettingsWriter::writeSettings()
{
    if (memory.getChangeCount() == savedChanges && ! unsaved && ! pendingToMerge)
        return juce::Result::ok();

    juce::uint64 counted = 0;
    const auto now = copyOfMemory (counted);
    const auto changes = changedHere (now);

    // What this write sends, known to takeIn until the write is over.
    struct Writing
    {
        explicit Writing (SettingsWriter& w, const Differences& changes) : writer (w)
        {
            const std::lock_guard<std::mutex> guard (writer.writtenLock);
            for (const auto& [key, value] : changes)
                writer.writing[key.toLowerCase()] = value != nullptr ? std::optional<juce::String> (*value) : std::nullopt;
        }
        ~Writing()
        {
            const std::lock_guard<std::mutex> guard (writer.writtenLock);
            writer.writing.clear();
        }
        SettingsWriter& writer;
    } const sending (*this, changes);

    const auto settled = [this, counted] {
        const juce::ScopedLock sl (memory.getLock());
        if (memory.getChangeCount() == counted)
            memory.setNeedsToBeSaved (false);
        savedChanges = counted;
        unsaved = false;
    };
    // With nothing changed here, a write is still due after a failed one,
    // when the file this writer found unsound is to be set aside, or when
    // changes kept aside wait to be written into the file.
    if (changes.empty() && ! unsaved && ! pendingToMerge)
    {
        settled();
        return juce::Result::ok();
    }

    const auto keepUnsaved = [this] (const juce::Result& result) {
        unsaved = true;
        memory.setNeedsToBeSaved (true);
        return result;
    };

    SafeFileWriter::makeFolder (settingsFile.getParentDirectory());
    const FolderLock turn (lockFileFor (settingsFile), FolderLock::Target::lockFile, [this] { return stopping(); },
                           [] {
                               ++waitsHere;
                               ++turnWaits;
                           });
    if (! turn.isHeld())
        return keepUnsaved (failure (settingsFile, turn.getResult().getErrorMessage()));
    ++writes;

    // Under the turn no pending file is removed but by this write; one
    // kept meanwhile is taken by the next.
    pendingToMerge = false;
    const auto pending = readPending (settingsFile, Kind::settings, limits);
    Values file;
    juce::String why;
    auto state = readValues (settingsFile, limits, file, why);
    // The file was just read: it is set aside without a second read (a
    // folder at the name is left where it is: the write says it cannot
    // replace it).
    if (state == Read::unsound)
    {
        if (! settingsFile.isDirectory() && ! setAside (settingsFile, why))
            return keepUnsaved (failure (settingsFile, "the file there can be neither read nor moved aside (" + why + ")"));
        state = Read::missing;
    }
    if (changes.empty() && pending.empty())
    {
        settled();
        return juce::Result::ok();
    }
    // Without a file (a new user, or one set aside) the values in memory are all there is.
    if (state == Read::missing)
        file = now;
    // What was kept aside came before this instance's changes, which win.
    applyPending (file, pending);
    file.apply (changes);

    // The framework's settings document, element for element: a value that
    // is itself XML is kept as a child element.
    juce::XmlElement document ("PROPERTIES");
    for (int i = 0; i < file.keys.size(); ++i)
    {
        auto* element = document.createNewChildElement ("VALUE");
        element->setAttribute ("name", file.keys[i]);
        if (auto child = SafeXml::parse (file.values[i]))
            element->addChildElement (child.release());
        else
            element->setAttribute ("val", file.values[i]);
    }
    juce::MemoryOutputStream text;
    document.writeTo (text, {});

    // A file this program could not read back would be set aside at the next start.
    if (file.keys.size() > limits.settingsKeys)
        return keepUnsaved (failure (settingsFile, "it would hold more than " + juce::String (limits.settingsKeys) + " values"));
    if ((juce::int64) text.getDataSize() > limits.settingsBytes)
        return keepUnsaved (failure (settingsFile, "it would be larger than " + juce::String (limits.settingsBytes) + " bytes"));

    const auto result = SafeFileWriter::writeData (settingsFile, text.getData(), text.getDataSize());
    if (result.failed())
    {
        pendingToMerge = pendingToMerge || ! pending.empty();
        return keepUnsaved (result);
    }
    removePending (pending);

    takeIn (file);
    settled();
    return result;
}

SettingsWriter::Differences SettingsWriter::Values::differencesIn (const Values& other) const
{
    Differences differences;
    for (int i = 0; i < other.keys.size(); ++i)
        if (const auto* mine = find (other.keys[i]); mine == nullptr || *mine != other.values[i])
            differences.emplace_back (other.keys[i], &other.values.getReference (i));
    for (const auto& key : keys)
        if (other.find (key) == nullptr)
            differences.emplace_back (key, nullptr);
    return differences;
}

SettingsWriter::Differences SettingsWriter::changedHere (const Values& now)
{
    // Values that differ from the file as last read or written here, and keys that are gone.
    const std::lock_guard<std::mutex> guard (writtenLock);
    return written.differencesIn (now);
}

void SettingsWriter::takeInFile()
{
    juce::uint64 readAfter = 0;
    {
        const std::lock_guard<std::mutex> guard (writtenLock);
        readAfter = takenIn;
    }
    Values file;
    juce::String why;
    bool pendingFound = false;
    const auto state = readCurrent (settingsFile, limits, file, why, pendingFound);
    if (afterTakeInRead != nullptr)
        afterTakeInRead();
    if (state == Read::sound || (state == Read::missing && pendingFound))
        takeIn (file, readAfter);
    if (pendingFound && ! pendingToMerge.exchange (true))
        writeSoon();
}

bool SettingsWriter::mergeMoved (Values& now, const Differences& moved) const
{
    Differences taken;
    for (const auto& [key, value] : moved)
    {
        // This instance's own write arriving: the memory holds it, or a
        // newer value (which may be the file's old one again).
        if (const auto ours = writing.find (key.toLowerCase());
            ours != writing.end() && (value == nullptr ? ! ours->second.has_value() : ours->second == *value))
            continue;
        // A key changed here since the last write keeps this instance's
        // value (it is written next); the others follow the file.
        const auto* before = written.find (key);
        const auto* mine = now.find (key);
        const bool unchangedHere = before == nullptr ? mine == nullptr : (mine != nullptr && *mine == *before);
        if (unchangedHere)
            taken.emplace_back (key, value);
    }
    now.apply (taken);
    return ! taken.empty();
}

void SettingsWriter::takeIn (const Values& file, std::optional<juce::uint64> readAfter)
{
    const std::lock_guard<std::mutex> guard (writtenLock);
    // A copy taken in while this one was read is at least as new: this one
    // would bring back values that a write has since replaced.
    if (readAfter.has_value() && *readAfter != takenIn)
        return;
    ++takenIn;

    // Keys whose value in the file is not the one last known here: another
    // instance changed them (or this one, in the write just made).
    const auto moved = written.differencesIn (file);
    if (moved.empty())
        return;

    // The values are worked out beside the memory, whose lock is held only
    // to put them in, so that a read on the message thread never waits for
    // a file of thousands of values to be taken in. Set directly, not
    // through the property calls: these are no changes of this instance. A
    // change made meanwhile has the work done again; after a few, under
    // the lock.
    constexpr int triesBesideTheLock = 4;
    const bool ignoreCase = memory.getAllProperties().getIgnoresCase();
    for (int attempt = 0;; ++attempt)
    {
        const bool underLock = attempt >= triesBesideTheLock;
        std::optional<juce::ScopedLock> held;
        if (underLock)
            held.emplace (memory.getLock());

        juce::uint64 counted = 0;
        auto now = copyOfMemory (counted);
        if (! mergeMoved (now, moved))
            break;
        auto merged = now.toProperties (ignoreCase);
        const juce::ScopedLock sl (memory.getLock());
        if (underLock || memory.getChangeCount() == counted)
        {
            memory.getAllProperties() = merged;
            break;
        }
    }
    written = file;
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
    juce::String text;
    const auto status = BoundedFileReader::readText (file, limits.linesBytes, text);
    // A file that is there but cannot be read is not replaced by the edits
    // alone: the folders it holds would be lost.
    if (status != BoundedFileReader::Status::ok && status != BoundedFileReader::Status::missing)
        return failure (file, "the file " + BoundedFileReader::describe (status));

    // Asked only to write what was kept aside, which another write took meanwhile.
    if (changes.empty() && pending.empty())
        return juce::Result::ok();

    // What was kept aside came before this instance's edits.
    auto lines = linesOf (text);
    applyPending (lines, pending);
    for (const auto& change : changes)
        change (lines);
    const auto changed = lines.joinIntoString ("\r\n");
    if (status != BoundedFileReader::Status::ok || changed != text)
        if (const auto result = SafeFileWriter::writeText (file, changed, false, false, nullptr); result.failed())
            return result;
    removePending (pending);
    return juce::Result::ok();
}

//==============================================================================
namespace
{
juce::String pendingPrefix (const juce::File& target)
{
    return "." + target.getFileName() + ".pending-";
}
} // namespace

juce::Array<juce::File> SettingsWriter::pendingFilesFor (const juce::File& target)
{
    return target.getParentDirectory().findChildFiles (juce::File::findFiles, false, pendingPrefix (target) + "*");
}

SettingsWriter::PendingFormat SettingsWriter::pendingFormat (Kind kind, const Limits& limits)
{
    if (kind == Kind::settings)
        return { "PENDING_SETTINGS", limits.settingsBytes, limits.settingsKeys };
    // The lines taken away and added, each an element: at most every line
    // of the file before and after, with room for the markup.
    return { "PENDING_LINES", limits.linesBytes * 4, std::numeric_limits<int>::max() };
}

std::vector<SettingsWriter::Pending> SettingsWriter::readPending (const juce::File& target, Kind kind, const Limits& limits)
{
    const auto format = pendingFormat (kind, limits);
    std::vector<Pending> found;
    for (const auto& file : pendingFilesFor (target))
    {
        Pending pending;
        pending.file = file;
        pending.identity = FileIdentity::of (file);
        juce::String text;
        if (! pending.identity.regular || BoundedFileReader::readText (file, format.maxBytes, text) != BoundedFileReader::Status::ok)
            continue;
        // Each is written whole under a name of its own and never again:
        // the same file still there after the read was read whole.
        const auto after = FileIdentity::of (file);
        if (! after.isSameFileAs (pending.identity) || after.size != pending.identity.size || after.modified != pending.identity.modified)
            continue;
        const auto document = SafeXml::parse (text);
        if (document == nullptr || ! document->hasTagName (format.tag) || document->getNumChildElements() > format.maxEntries)
            continue;
        pending.written = document->getStringAttribute ("written").getLargeIntValue();
        for (auto* element : document->getChildWithTagNameIterator ("VALUE"))
        {
            Pending::Change change;
            change.key = element->getStringAttribute ("name");
            if (change.key.isEmpty())
                continue;
            if (! element->getBoolAttribute ("removed"))
                change.value = element->getStringAttribute ("val");
            if (element->hasAttribute ("seen"))
                change.seen = element->getStringAttribute ("seen");
            pending.changes.push_back (std::move (change));
        }
        for (auto* element : document->getChildIterator())
        {
            if (element->hasTagName ("REMOVED"))
                pending.removed.add (element->getStringAttribute ("line"));
            else if (element->hasTagName ("ADDED"))
                pending.added.add (element->getStringAttribute ("line"));
        }
        found.push_back (std::move (pending));
    }
    std::sort (found.begin(), found.end(), [] (const Pending& a, const Pending& b) {
        return a.written != b.written ? a.written < b.written : a.file.getFileName() < b.file.getFileName();
    });
    return found;
}

void SettingsWriter::applyPending (Values& values, const std::vector<Pending>& pending)
{
    // A key whose value differs from the one its change saw was written
    // again after the change was kept: that later value stays.
    const auto before = values;
    for (const auto& kept : pending)
    {
        Differences changes;
        for (const auto& change : kept.changes)
        {
            const auto* now = before.find (change.key);
            const bool unchanged = change.seen.has_value() ? (now != nullptr && *now == *change.seen) : now == nullptr;
            if (unchanged)
                changes.emplace_back (change.key, change.value.has_value() ? &*change.value : nullptr);
        }
        values.apply (changes);
    }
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
    {
        const auto now = FileIdentity::of (kept.file);
        if (now.isSameFileAs (kept.identity) && now.size == kept.identity.size && now.modified == kept.identity.modified)
            kept.file.deleteFile();
    }
}

SettingsWriter::Read SettingsWriter::readCurrent (const juce::File& file, const Limits& limits, Values& values, juce::String& why,
                                                  bool& pendingFound)
{
    // The pending files first: one written into the settings file and
    // removed meanwhile is then in the settings file read after it.
    const auto pending = readPending (file, Kind::settings, limits);
    pendingFound = ! pending.empty();
    const auto state = readValues (file, limits, values, why);
    if (state != Read::unsound)
        applyPending (values, pending);
    return state;
}

juce::Result SettingsWriter::keepSettings (const Differences& changes)
{
    // What the settings file holds now, read without the turn (it is only
    // ever replaced whole): a later write of a key goes over the change.
    Values seen;
    juce::String why;
    (void) readValues (settingsFile, limits, seen, why);

    juce::XmlElement document (pendingFormat (Kind::settings, limits).tag);
    for (const auto& [key, value] : changes)
    {
        auto* element = document.createNewChildElement ("VALUE");
        element->setAttribute ("name", key);
        if (value != nullptr)
            element->setAttribute ("val", *value);
        else
            element->setAttribute ("removed", "1");
        if (const auto* before = seen.find (key))
            element->setAttribute ("seen", *before);
    }
    return keepPending (settingsFile, Kind::settings, document, juce::String ((int) changes.size()) + " changes");
}

juce::Result SettingsWriter::keepLines (const juce::File& file, const std::vector<LinesChange>& edits)
{
    // The lines as this instance shows them without its edits: the file,
    // read without the turn (it is only ever replaced whole), with what was
    // kept aside for it before. What the edits change in them is kept.
    const auto pending = readPending (file, Kind::lines, limits);
    juce::String text;
    const auto status = BoundedFileReader::readText (file, limits.linesBytes, text);
    if (status != BoundedFileReader::Status::ok && status != BoundedFileReader::Status::missing)
        return failure (file, "the file " + BoundedFileReader::describe (status));
    auto before = linesOf (text);
    applyPending (before, pending);
    auto after = before;
    for (const auto& edit : edits)
        edit (after);

    juce::XmlElement document (pendingFormat (Kind::lines, limits).tag);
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
    const auto format = pendingFormat (kind, limits);
    document.setAttribute ("written", juce::String (juce::Time::currentTimeMillis()));
    const auto text = document.toString();
    // One that no reader would take in is not written.
    if ((juce::int64) text.getNumBytesAsUTF8() > format.maxBytes)
        return failure (file, "the changes kept aside would be larger than " + juce::String (format.maxBytes) + " bytes");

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
    // that element's text; a later value of the same key replaces it.
    for (auto* element : document->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = element->getStringAttribute ("name");
        if (name.isEmpty())
            continue;
        auto* child = element->getFirstChildElement();
        values.set (name, child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                           : element->getStringAttribute ("val"));
    }
    return Read::sound;
}

bool SettingsWriter::setAside (const juce::File& file, juce::String& why)
{
    const auto aside = file.getSiblingFile (file.getFileName() + ".broken").getNonexistentSibling (true);
    const auto moved = renameAside (file, aside);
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
