#include "state/SettingsWriter.h"

#include "samples/BoundedFileReader.h"
#include "samples/FolderLock.h"
#include "samples/SafeFileWriter.h"
#include "state/SettingsWriterKeeper.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace
{
/** The waits of each thread for a turn or a writer's round. */
thread_local int waitsHere = 0;
/** Waits of writers' threads for the settings file's turn. */
std::atomic<int> turnWaits { 0 };

/** Splits favourites text at every CR and every LF. */
juce::StringArray linesOf (const juce::String& text)
{
    juce::StringArray lines;
    lines.addTokens (text, "\r\n", "");
    return lines;
}
} // namespace

int SettingsWriter::waitsOnThisThread() noexcept
{
    return waitsHere;
}

int SettingsWriter::turnWaitsBegun() noexcept
{
    return turnWaits.load();
}

juce::File SettingsWriter::lockFileFor (const juce::File& file)
{
    return file.getSiblingFile ("." + file.getFileName() + ".lock");
}

juce::Array<juce::File> SettingsWriter::pendingFilesFor (const juce::File& file)
{
    return KeptAside::filesFor (file);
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
    KeptAside::Found pending;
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
    unwritten[key.toLowerCase()] = SettingsRecord::madeNow (key, value);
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
    const auto pending = KeptAside::read (file, KeptAside::Kind::lines, limits, pendingReadHere);
    auto lines = linesOf (BoundedFileReader::readTextOrEmpty (file, limits.linesBytes));
    KeptAside::applyToLines (lines, pending.sound);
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
        return couldNotWrite (target, "the settings were closed");
    ask();
    const auto round = requested;
    const auto answeredInTime = [&] { return done >= round || finished; };
    if (! answeredInTime())
        ++waitsHere;
    if (timeoutMs < 0)
        answered.wait (guard, answeredInTime);
    else if (! answered.wait_for (guard, std::chrono::milliseconds (timeoutMs), answeredInTime))
        return couldNotWrite (target, "still waiting for its turn");
    if (done < round)
        return couldNotWrite (target, "the settings were closed");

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
    // Stopped before a file's turn came, or ended by a write that could not
    // have or keep the turn (its lock file removed again and again, or
    // nothing at its name that can be locked): the changes are kept aside
    // for the next writer, which needs the turn no more than the keeping
    // does. A write that failed otherwise (a full disk) would fail as well
    // for the next one: that is said.
    const auto stoppedWaiting = [this] (const juce::String& path, const juce::Result& last) {
        const std::lock_guard<std::mutex> guard (lock);
        return (threadShouldExit() && (last.wasOk() || last.getErrorMessage().endsWith (": Stopped"))) || turnsNotHad.count (path) > 0;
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
        auto result = last.failed() ? last : couldNotWrite (settingsFile, "Stopped");
        if (stoppedWaiting (settingsFile.getFullPathName(), last))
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
        auto result = last.failed() ? last : couldNotWrite (file, "Stopped");
        if (stoppedWaiting (file.getFullPathName(), last))
            result = keepLines (file, edits);
        if (result.failed())
            lost.add ("Changes to the settings were lost: " + result.getErrorMessage());
    }
    return lost;
}

juce::Result SettingsWriter::underTurn (const juce::File& file, const WriteUnderTurn& write)
{
    SafeFileWriter::makeFolder (file.getParentDirectory());
    const auto lockFile = lockFileFor (file);
    const auto turnNotHad = [this, &file] (bool notHad) {
        const std::lock_guard<std::mutex> guard (lock);
        if (notHad)
            turnsNotHad.insert (file.getFullPathName());
        else
            turnsNotHad.erase (file.getFullPathName());
    };
    turnNotHad (false);
    // A turn whose lock file another program removed has ended: another
    // process may hold the turn of the one made at its name since. The
    // write is made again, from the read, under the turn of that one.
    constexpr int mostTurns = 16;
    for (int attempt = 1;; ++attempt)
    {
        // A writer asked to stop takes the turn no more (what it has not
        // written is kept aside): its program may be waiting to exit.
        if (attempt > 1 && stopping())
        {
            turnNotHad (true);
            return couldNotWrite (file, "Stopped");
        }
        const FolderLock turn (lockFile, FolderLock::Target::lockFile, [this] { return stopping(); },
                               [] {
                                   ++waitsHere;
                                   ++turnWaits;
                               });
        if (! turn.isHeld())
        {
            turnNotHad (true);
            return couldNotWrite (file, turn.getResult().getErrorMessage());
        }
        const auto holds = [&turn, &lockFile] { return turn.isReachedBy (lockFile); };
        bool lost = false;
        const auto result = write ([&] {
            if (holds())
                return juce::Result::ok();
            lost = true;
            return couldNotWrite (file, "its lock file " + lockFile.getFullPathName() + " was removed while this instance wrote");
        });
        // Replaced, the file may have gone over a write made under the new
        // lock file meanwhile: made again, it holds both.
        if (! lost && (result.failed() || holds()))
            return result;
        if (attempt == mostTurns)
        {
            turnNotHad (true);
            return result.failed() ? result : couldNotWrite (file, "its lock file " + lockFile.getFullPathName() + " was removed again and again");
        }
    }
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
    bool counted = false;
    return underTurn (settingsFile, [&] (const SafeFileWriter::BeforeReplacing& stillHeld) {
        if (! std::exchange (counted, true))
            ++writes;
        return writeSettingsFile (sending, stillHeld);
    });
}

juce::Result SettingsWriter::writeSettingsFile (const std::vector<Record>& sending, const SafeFileWriter::BeforeReplacing& stillHeld)
{
    // What was kept aside beside the file, then the file. Under the turn no
    // kept-aside file is removed but by this write; one kept meanwhile is
    // taken by the next.
    fileWriteDue = false;
    const auto kept = KeptAside::read (settingsFile, KeptAside::Kind::settings, limits);
    Values asRead;
    juce::String why;
    auto state = Values::read (settingsFile, limits, asRead, why);
    // The file was just read: it is set aside without a second read (a
    // folder at the name is left where it is: the write says it cannot
    // replace it).
    if (state == Read::unsound)
    {
        if (! settingsFile.isDirectory() && ! setAside (settingsFile, why))
        {
            fileWriteDue = true;
            return couldNotWrite (settingsFile, "the file there can be neither read nor moved aside (" + why + ")");
        }
        state = Read::missing;
    }
    KeptAside::putUnreadableAside (settingsFile, kept, tellFound);
    // Without a file (a new user, or one set aside) the values last taken
    // in are all there is.
    if (state == Read::missing)
    {
        const std::lock_guard<std::mutex> guard (fileLock);
        asRead = lastRead;
    }

    // For each key the change made last stands: this writer's records and
    // the values the file holds, ordered by their stamps. A record stamped
    // before the clock was stepped back lies ahead of it now, and is ordered
    // as every reader orders that stamp: so it is what the write takes in,
    // and a change made after the step is newer than it.
    auto merged = asRead;
    bool changed = state == Read::missing;
    juce::StringArray leftOut;
    for (auto record : sending)
    {
        record.stamp = SettingsClock::believed (record.storedStamp);
        if (merged.apply (record, asRead))
            changed = true;
        else if (const auto* held = merged.find (record.key); record.stamp == 0 && held != nullptr && held->value != record.value)
            leftOut.add ("The change of " + record.key.quoted() + " made by this instance, stamped "
                         + SettingsClock::timeOf (record.storedStamp)
                         + " before this computer's clock was set back, was left out: the settings hold "
                         + (held->storedStamp > 0 ? "a change of it stamped " + SettingsClock::timeOf (held->storedStamp)
                                                  : juce::String ("a value of it without a stamp")));
    }
    juce::MemoryBlock text;
    if (changed)
        if (const auto room = merged.documentWithin (settingsFile, limits, text); room.failed())
            return room;

    // What other instances kept aside, ordered with the rest: what does not
    // fit is refused alone and never holds back the others.
    const auto keptIn = KeptAside::mergeSettings (merged, text, asRead, kept.sound, settingsFile, limits, tellFound);
    changed = changed || keptIn.changed;

    if (beforeReplacingUnderTurn != nullptr)
        beforeReplacingUnderTurn (settingsFile);
    if (changed)
    {
        const auto bytes = [&text] (juce::OutputStream& out) { return text.getSize() == 0 || out.write (text.getData(), text.getSize()); };
        if (const auto result = SafeFileWriter::write (settingsFile, bytes, stillHeld); result.failed())
        {
            fileWriteDue = fileWriteDue || ! keptIn.applied.empty();
            return result;
        }
    }
    // What follows only once the turn is known to have held to the end.
    if (const auto held = stillHeld(); held.failed())
    {
        fileWriteDue = fileWriteDue || ! keptIn.applied.empty();
        return held;
    }
    KeptAside::removeApplied (keptIn.applied);
    leftOut.addArray (keptIn.leftOut);
    for (const auto& message : leftOut)
        juce::Logger::writeToLog ("Kiv-Sampler: " + message);
    // A value or removal stamped ahead of this clock orders as none: the
    // change that went over it (this instance's, or one kept aside) may be
    // the older one. The stamps cannot tell, so the loss is named.
    for (const auto& entry : asRead.getEntries())
        if (entry.isStampedAhead())
            if (const auto* now = merged.find (entry.key); now != nullptr && now->value != entry.value)
                juce::Logger::writeToLog ("Kiv-Sampler: The change of " + entry.key.quoted() + " in " + settingsFile.getFullPathName()
                                          + " stamped " + SettingsClock::timeOf (entry.storedStamp)
                                          + ", ahead of this computer's clock, was replaced by a change stamped "
                                          + SettingsClock::timeOf (now->storedStamp)
                                          + ": which of the two was made last cannot be told");
    dropSent (sending);
    takeIn (merged, {});
    return juce::Result::ok();
}

void SettingsWriter::dropSent (const std::vector<Record>& sent)
{
    const juce::ScopedLock sl (values.getLock());
    for (const auto& record : sent)
        if (const auto found = unwritten.find (record.key.toLowerCase());
            found != unwritten.end() && found->second.stamp == record.stamp && found->second.value == record.value)
            unwritten.erase (found);
    ++recordsMade;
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
    KeptAside::Found pending;
    const auto state = readCurrent (settingsFile, limits, file, why, pending);
    if (afterTakeInRead != nullptr)
        afterTakeInRead();
    if (state == Read::sound || (state == Read::missing && ! pending.sound.empty()))
        takeIn (file, pending.sound, readAfter);
    if (pending.any() && ! fileWriteDue.exchange (true))
        writeSoon();
}

void SettingsWriter::takeIn (const Values& file, const std::vector<KeptAside::Kept>& pending, std::optional<juce::uint64> readAfter)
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
        // A stamp that lies ahead of the clock now (it was stepped back
        // since the file was read or written) is no newer change.
        for (auto it = unwritten.begin(); it != unwritten.end();)
        {
            const auto* entry = file.find (it->second.key);
            if (entry != nullptr && entry->stamp > 0 && SettingsClock::believed (entry->storedStamp) > 0 && ! isNewer (it->second, entry))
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
    return underTurn (file, [&] (const SafeFileWriter::BeforeReplacing& stillHeld) {
        // Under the turn no pending file is removed but by this write; one
        // kept meanwhile is taken by the next.
        const auto pending = KeptAside::read (file, KeptAside::Kind::lines, limits);
        KeptAside::putUnreadableAside (file, pending, tellFound);
        juce::String text;
        const auto status = BoundedFileReader::readText (file, limits.linesBytes, text);
        // A file that is there but cannot be read is not replaced by the
        // edits alone: the folders it holds would be lost.
        if (status != BoundedFileReader::Status::ok && status != BoundedFileReader::Status::missing)
            return couldNotWrite (file, "the file " + BoundedFileReader::describe (status));

        // Asked only to write what was kept aside, which another write took meanwhile.
        if (changes.empty() && pending.sound.empty())
            return juce::Result::ok();

        // What was kept aside came before this instance's edits.
        auto lines = linesOf (text);
        KeptAside::applyToLines (lines, pending.sound);
        for (const auto& change : changes)
            change (lines);
        const auto changed = lines.joinIntoString ("\r\n");
        if (beforeReplacingUnderTurn != nullptr)
            beforeReplacingUnderTurn (file);
        if (status != BoundedFileReader::Status::ok || changed != text)
        {
            const auto content = [&changed] (juce::OutputStream& out) {
                return changed.isEmpty() || out.writeText (changed, false, false, nullptr);
            };
            if (const auto result = SafeFileWriter::write (file, content, stillHeld); result.failed())
                return result;
        }
        if (const auto held = stillHeld(); held.failed())
            return held;
        KeptAside::removeApplied (pending.sound);
        return juce::Result::ok();
    });
}

//==============================================================================
SettingsWriter::Read SettingsWriter::readCurrent (const juce::File& file, const Limits& limits, Values& values, juce::String& why,
                                                  KeptAside::Found& pending)
{
    // The pending files first: one written into the settings file and
    // removed meanwhile is then in the settings file read after it.
    pending = KeptAside::read (file, KeptAside::Kind::settings, limits, pendingReadHere);
    const auto state = Values::read (file, limits, values, why);
    if (state == Read::unsound)
        pending.sound.clear();
    return state;
}

juce::Result SettingsWriter::keepSettings (const std::vector<Record>& records)
{
    if (beforeKeepingAside != nullptr)
        beforeKeepingAside();
    // What the settings file holds now, read without the turn (it is only
    // ever replaced whole), for an earlier version that orders the changes
    // by what their keys held.
    Values seen;
    juce::String why;
    (void) Values::read (settingsFile, limits, seen, why);
    const auto document = KeptAside::settingsDocument (records, seen);
    return KeptAside::keep (settingsFile, KeptAside::Kind::settings, *document, limits, juce::String ((int) records.size()) + " changes");
}

juce::Result SettingsWriter::keepLines (const juce::File& file, const std::vector<LinesChange>& edits)
{
    // The lines as this instance shows them without its edits: the file,
    // read without the turn (it is only ever replaced whole), with what was
    // kept aside for it before. What the edits change in them is kept.
    const auto pending = KeptAside::read (file, KeptAside::Kind::lines, limits, pendingReadHere);
    juce::String text;
    const auto status = BoundedFileReader::readText (file, limits.linesBytes, text);
    if (status != BoundedFileReader::Status::ok && status != BoundedFileReader::Status::missing)
        return couldNotWrite (file, "the file " + BoundedFileReader::describe (status));
    auto before = linesOf (text);
    KeptAside::applyToLines (before, pending.sound);
    auto after = before;
    for (const auto& edit : edits)
        edit (after);

    const auto document = KeptAside::linesDocument (before, after);
    if (document == nullptr)
        return juce::Result::ok(); // the lines hold what the edits make of them
    return KeptAside::keep (file, KeptAside::Kind::lines, *document, limits,
                            juce::String (document->getNumChildElements()) + " changed lines");
}


bool SettingsWriter::setAside (const juce::File& file, juce::String& why)
{
    const auto [moved, aside] = KeptAside::moveAside (file, file.getSiblingFile (file.getFileName() + ".broken"));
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
