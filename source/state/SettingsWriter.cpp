#include "state/SettingsWriter.h"

#include "samples/BoundedFileReader.h"
#include "samples/FolderLock.h"
#include "samples/SafeFileWriter.h"
#include "state/SafeXml.h"

#include <chrono>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <cstdio>
 #include <cstring>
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

void SettingsWriter::Values::remove (const juce::String& key)
{
    const auto found = positions.find (key.toLowerCase());
    if (found == positions.end())
        return;
    keys.remove (found->second);
    values.remove (found->second);
    positions.clear();
    for (int i = 0; i < keys.size(); ++i)
        positions.emplace (keys[i].toLowerCase(), i);
}

const juce::String* SettingsWriter::Values::find (const juce::String& key) const
{
    const auto found = positions.find (key.toLowerCase());
    return found == positions.end() ? nullptr : &values.getReference (found->second);
}

//==============================================================================
SettingsWriter::SettingsWriter (const juce::File& file, SettingsMemory& m, Limits l, std::function<void()> report)
    : juce::Thread ("settings writer"), settingsFile (file), memory (m), limits (l), onReport (std::move (report))
{
    written = copyOfMemory (savedChanges);
}

SettingsWriter::~SettingsWriter()
{
    finish (0);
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
    auto lines = linesOf (BoundedFileReader::readTextOrEmpty (file, limits.linesBytes));
    std::vector<LinesChange> unwritten;
    {
        const std::lock_guard<std::mutex> guard (lock);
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
    std::unique_lock<std::mutex> guard (lock);
    if (finished)
        return failure (file == juce::File() ? settingsFile : file, "the settings were closed");
    ask();
    const auto target = requested;
    const auto answeredInTime = [&] { return done >= target || finished; };
    if (timeoutMs < 0)
        answered.wait (guard, answeredInTime);
    else if (! answered.wait_for (guard, std::chrono::milliseconds (timeoutMs), answeredInTime))
        return failure (file == juce::File() ? settingsFile : file, "still waiting for its turn");
    if (done < target)
        return failure (file == juce::File() ? settingsFile : file, "the settings were closed");

    const auto found = lastResults.find ((file == juce::File() ? settingsFile : file).getFullPathName());
    return found == lastResults.end() ? juce::Result::ok() : found->second;
}

void SettingsWriter::finish (int timeoutMs)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (finished)
            return;
    }
    const auto unwritten = [this] {
        juce::uint64 counted = 0;
        return ! changedHere (copyOfMemory (counted)).empty();
    };
    if (isThreadRunning() || unwritten())
        flush (timeoutMs);
    {
        const std::lock_guard<std::mutex> guard (lock);
        finished = true;
        signalThreadShouldExit();
        asked.notify_all();
        answered.notify_all();
    }
    // A wait for a turn looks at the stop every few milliseconds; a write
    // under way is let finish.
    stopThread (-1);

    juce::StringArray lost;
    if (unwritten())
        lost.add (settingsFile.getFullPathName());
    for (const auto& [path, changes] : lineChanges)
        if (! changes.failed.empty() || ! changes.pending.empty() || ! changes.inFlight.empty())
            lost.add (path);
    if (! lost.isEmpty())
        juce::Logger::writeToLog ("Kiv-Sampler: changes that were not written when the settings closed are lost: "
                                  + lost.joinIntoString (", "));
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
            if (! inFlight.empty())
                batches.emplace_back (changes.file, inFlight);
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
                entry.failed = std::move (entry.inFlight);
            entry.inFlight.clear();
        }
        for (const auto& [path, result] : results)
        {
            lastResults.insert_or_assign (path, result);
            reports.push_back ({ juce::File (path), result });
        }
        done = target;
        answered.notify_all();
        guard.unlock();
        if (onReport != nullptr)
            onReport();
        guard.lock();
    }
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
    if (memory.getChangeCount() == savedChanges && ! unsaved)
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
    if (changes.empty())
    {
        settled();
        return juce::Result::ok();
    }

    const auto keepUnsaved = [this] (const juce::Result& result) {
        unsaved = true;
        memory.setNeedsToBeSaved (true);
        return result;
    };

    settingsFile.getParentDirectory().createDirectory();
    const FolderLock turn (lockFileFor (settingsFile), FolderLock::Target::lockFile, [this] { return stopping(); });
    if (! turn.isHeld())
        return keepUnsaved (failure (settingsFile, turn.getResult().getErrorMessage()));
    ++writes;

    Values file;
    juce::String why;
    auto state = readValues (settingsFile, limits, file, why);
    // The file was just read: it is set aside without a second read (a
    // folder at the name is left where it is, as screen leaves it).
    if (state == Read::unsound)
    {
        if (! settingsFile.isDirectory() && setAside (settingsFile, why) == FileState::unusable)
            return keepUnsaved (failure (settingsFile, "the file there can be neither read nor moved aside (" + why + ")"));
        state = Read::missing;
    }
    // Without a file (a new user, or one set aside) the values in memory are all there is.
    if (state == Read::missing)
        file = now;

    for (const auto& [key, value] : changes)
    {
        if (value != nullptr)
            file.set (key, *value);
        else
            file.remove (key);
    }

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
        return keepUnsaved (result);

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
    Values file;
    juce::String why;
    if (readValues (settingsFile, limits, file, why) == Read::sound)
        takeIn (file);
}

void SettingsWriter::takeIn (const Values& file)
{
    const std::lock_guard<std::mutex> guard (writtenLock);

    // Keys whose value in the file is not the one last known here: another
    // instance changed them (or this one, in the write just made).
    const auto moved = written.differencesIn (file);
    if (moved.empty())
        return;

    {
        // A key changed here since the last write keeps this instance's value
        // (it is written next); the others follow the file. Set directly, not
        // through the property calls: these are no changes of this instance.
        const juce::ScopedLock sl (memory.getLock());
        auto& properties = memory.getAllProperties();
        for (const auto& [key, value] : moved)
        {
            // This instance's own write arriving: the memory holds it, or a
            // newer value (which may be the file's old one again).
            if (const auto ours = writing.find (key.toLowerCase());
                ours != writing.end() && (value == nullptr ? ! ours->second.has_value() : ours->second == *value))
                continue;
            const auto* before = written.find (key);
            const int index = properties.getAllKeys().indexOf (key, true);
            const bool unchangedHere = before == nullptr ? index < 0
                                                         : (index >= 0 && properties.getAllValues()[index] == *before);
            if (! unchangedHere)
                continue;
            if (value != nullptr)
                properties.set (key, *value);
            else
                properties.remove (index);
        }
    }

    for (const auto& [key, value] : moved)
    {
        if (value != nullptr)
            written.set (key, *value);
        else
            written.remove (key);
    }
}

juce::Result SettingsWriter::writeLines (const juce::File& file, const std::vector<LinesChange>& changes)
{
    file.getParentDirectory().createDirectory();
    const FolderLock turn (lockFileFor (file), FolderLock::Target::lockFile, [this] { return stopping(); });
    if (! turn.isHeld())
        return failure (file, turn.getResult().getErrorMessage());

    juce::String text;
    const auto status = BoundedFileReader::readText (file, limits.linesBytes, text);
    // A file that is there but cannot be read is not replaced by the edits
    // alone: the folders it holds would be lost.
    if (status != BoundedFileReader::Status::ok && status != BoundedFileReader::Status::missing)
        return failure (file, "the file " + BoundedFileReader::describe (status));

    auto lines = linesOf (text);
    for (const auto& change : changes)
        change (lines);
    const auto changed = lines.joinIntoString ("\r\n");
    if (status == BoundedFileReader::Status::ok && changed == text)
        return juce::Result::ok();
    return SafeFileWriter::writeText (file, changed, false, false, nullptr);
}

//==============================================================================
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

SettingsWriter::FileState SettingsWriter::screen (const juce::File& file, const Limits& limits, juce::String& why)
{
    if (file == juce::File() || file.isDirectory())
        return FileState::readable;

    Values values;
    if (readValues (file, limits, values, why) != Read::unsound)
        return FileState::readable;
    return setAside (file, why);
}

SettingsWriter::FileState SettingsWriter::setAside (const juce::File& file, juce::String& why)
{
    const auto aside = file.getSiblingFile (file.getFileName() + ".broken").getNonexistentSibling (true);
    const auto moved = renameAside (file, aside);
    if (moved.wasOk())
    {
        juce::Logger::writeToLog ("Kiv-Sampler: the settings file " + file.getFullPathName() + " " + why
                                  + "; it was moved to " + aside.getFullPathName() + " and the settings start from their defaults");
        return FileState::setAside;
    }
    juce::Logger::writeToLog ("Kiv-Sampler: the settings file " + file.getFullPathName() + " " + why
                              + ", and it could not be moved to " + aside.getFullPathName() + " (" + moved.getErrorMessage()
                              + "): it stays as it is, and this instance keeps its settings in memory only");
    why += "; it could not be moved to " + aside.getFullPathName() + ": " + moved.getErrorMessage();
    return FileState::unusable;
}
