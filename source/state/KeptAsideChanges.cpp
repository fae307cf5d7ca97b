#include "state/KeptAsideChanges.h"

#include "samples/BoundedFileReader.h"
#include "samples/SafeFileWriter.h"
#include "state/SafeXml.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstdio>
 #include <cstring>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
juce::String prefixFor (const juce::File& target)
{
    return "." + target.getFileName() + ".pending-";
}

/** The largest file of pending changes a reader takes: the lines taken
    away and added, each an element, are at most every line of the file
    before and after, with room for the markup. */
juce::int64 maxBytesOf (KeptAside::Kind kind, const SettingsLimits& limits)
{
    return kind == KeptAside::Kind::settings ? limits.settingsBytes : limits.linesBytes * 4;
}

/** Whether the element has no attributes but those named. */
bool onlyThese (const juce::XmlElement& element, std::initializer_list<const char*> names)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (std::none_of (names.begin(), names.end(), [&] (const char* name) { return element.getAttributeName (i) == name; }))
            return false;
    return true;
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

/** What one file of pending changes turned out to be. */
enum class Outcome
{
    sound,      ///< read whole and understood
    unreadable, ///< not whole, not XML, empty, another document (why says)
    unknown,    ///< whole, but with what this version does not know (why says)
    passing     ///< gone or changing as it was read, or being claimed
};

/** An empty file of pending changes younger than this may be one whose
    name is being claimed (on a file system without an atomic claim) and is
    left alone; an older one is moved aside as unreadable. */
constexpr int emptyGraceMs = 60000;

Outcome readOne (const juce::File& file, KeptAside::Kind kind, const SettingsLimits& limits, KeptAside::Kept& kept, juce::String& why)
{
    using Kind = KeptAside::Kind;
    const auto maxEntries = kind == Kind::settings ? limits.settingsKeys : std::numeric_limits<int>::max();
    const auto* tag = kind == Kind::settings ? "PENDING_SETTINGS" : "PENDING_LINES";

    kept.file = file;
    kept.identity = FileIdentity::of (file);
    if (! kept.identity.exists)
        return Outcome::passing; // taken by another write meanwhile
    juce::String text;
    const auto status = kept.identity.regular ? BoundedFileReader::readText (file, maxBytesOf (kind, limits), text)
                                              : BoundedFileReader::Status::notRegularFile;
    if (status == BoundedFileReader::Status::missing)
        return Outcome::passing;
    if (status != BoundedFileReader::Status::ok)
    {
        why = BoundedFileReader::describe (status);
        return Outcome::unreadable;
    }
    // Each is written whole under a name of its own and never again: the
    // same file still there after the read was read whole.
    if (FileIdentity::of (file) != kept.identity)
        return Outcome::passing;
    if (text.isEmpty())
    {
        // Where a name cannot be claimed atomically it is made empty first,
        // for a moment.
        const auto age = juce::Time::getCurrentTime() - file.getLastModificationTime();
        if (age.inMilliseconds() < emptyGraceMs)
            return Outcome::passing;
        why = "is empty";
        return Outcome::unreadable;
    }
    // The parser takes a document cut short for a whole one where the cut
    // falls after a tag: every file of pending changes ends with its root's
    // end tag (none is written empty).
    const auto document = SafeXml::parse (text);
    if (document == nullptr || ! text.trimEnd().endsWith ("</" + document->getTagName() + ">"))
    {
        why = "is no XML document, or is cut short";
        return Outcome::unreadable;
    }
    if (! document->hasTagName (tag))
    {
        why = "is no file of pending changes";
        return Outcome::unreadable;
    }
    if (document->getNumChildElements() > maxEntries)
    {
        why = "holds more than " + juce::String (maxEntries) + " changes";
        return Outcome::unreadable;
    }

    // Whole, but maybe of a later version: applied only when every part of
    // it is understood, and otherwise left for a version that does.
    const auto unknown = [&why] (const juce::String& what) {
        why = what;
        return Outcome::unknown;
    };
    if (! onlyThese (*document, { "written" })
        || (document->hasAttribute ("written") && ! SettingsClock::isWholeNumber (document->getStringAttribute ("written"))))
        return unknown ("an attribute of the document");
    kept.written = document->getStringAttribute ("written").getLargeIntValue();
    for (auto* element : document->getChildIterator())
    {
        if (element->getNumChildElements() > 0 || element->isTextElement())
            return unknown ("content inside an element");
        if (kind == Kind::lines)
        {
            if (! (element->hasTagName ("REMOVED") || element->hasTagName ("ADDED")) || ! onlyThese (*element, { "line" })
                || ! element->hasAttribute ("line"))
                return unknown ("an element " + element->getTagName());
            (element->hasTagName ("REMOVED") ? kept.removed : kept.added).add (element->getStringAttribute ("line"));
            continue;
        }
        if (! element->hasTagName ("VALUE") || ! onlyThese (*element, { "name", "val", "removed", "seen", "changed" }))
            return unknown ("an element " + element->getTagName() + " or one of its attributes");
        const auto removed = element->getStringAttribute ("removed", "0");
        const auto changedText = element->getStringAttribute ("changed");
        if ((removed != "0" && removed != "1") || (removed == "1" && element->hasAttribute ("val"))
            || (element->hasAttribute ("changed") && ! SettingsClock::isWholeNumber (changedText))
            || element->getStringAttribute ("name").isEmpty())
            return unknown ("a value of " + element->getStringAttribute ("name").quoted());

        SettingsRecord record;
        record.key = element->getStringAttribute ("name");
        if (removed == "0")
            record.value = element->getStringAttribute ("val");
        // Kept by an earlier version: the time the file was written stands in.
        constexpr auto latestWritten = std::numeric_limits<juce::int64>::max() / 1000;
        if (element->hasAttribute ("changed"))
        {
            record.storedStamp = changedText.getLargeIntValue();
            record.stamp = SettingsClock::believed (record.storedStamp);
        }
        else
        {
            record.stamp = SettingsClock::believed (juce::jmin (kept.written, latestWritten) * 1000);
            record.storedStamp = record.stamp;
        }
        record.checksSeen = true;
        if (element->hasAttribute ("seen"))
            record.seen = element->getStringAttribute ("seen");
        kept.changes.push_back (std::move (record));
    }
    return Outcome::sound;
}

/** Why a kept-aside change that does not go over what the settings hold
    (held) is left out; nothing where they hold that change already. */
juce::String whyLeftOut (const SettingsRecord& record, const SettingsRecord* held)
{
    if (held != nullptr && held->value == record.value)
        return {};
    const auto heldStamp = held != nullptr && held->storedStamp > 0 ? "stamped " + SettingsClock::timeOf (held->storedStamp) : juce::String ("unstamped");
    const bool heldAhead = held != nullptr && held->isStampedAhead();
    if (record.isStampedAhead() && ! heldAhead)
        return "its stamp (" + SettingsClock::timeOf (record.storedStamp) + ") lies ahead of this computer's clock, so the settings' own value ("
             + heldStamp + ") stands";
    if (record.checksSeen && record.storedStamp == 0)
        return "it was kept by an earlier version, and the value it was made over has changed since";
    return "the settings hold a change of it " + heldStamp + ", after its own stamp (" + SettingsClock::timeOf (record.storedStamp) + ")";
}

/** Moves a file of pending changes aside, to its name without the leading
    dot with suffix after it (while its name leads to the file read), and
    tells what happened to it (what). */
void putAside (const KeptAside::Kept& kept, const char* suffix, const juce::String& what, const KeptAside::Tell& tell)
{
    // Only the very file read: one that took its name since is another's.
    if (FileIdentity::of (kept.file) != kept.identity)
        return;
    const auto [moved, aside] = KeptAside::moveAside (kept.file, kept.file.getSiblingFile (kept.file.getFileName().substring (1) + suffix));
    if (moved.failed() && ! KeptAside::firstTimeNamed (kept.file))
        return;
    const auto message = what + (moved.wasOk() ? "; it was moved to " + aside.getFullPathName()
                                               : "; it could not be moved aside (" + moved.getErrorMessage() + ")");
    juce::Logger::writeToLog ("Kiv-Sampler: " + message);
    tell (kept.file, message);
}
} // namespace

//==============================================================================
juce::Array<juce::File> KeptAside::filesFor (const juce::File& target)
{
    return target.getParentDirectory().findChildFiles (juce::File::findFiles, false, prefixFor (target) + "*");
}

KeptAside::Found KeptAside::read (const juce::File& target, Kind kind, const SettingsLimits& limits, size_t most)
{
    Found found;
    auto files = filesFor (target);
    if ((size_t) files.size() > most)
    {
        // The rest wait for the write, which reads them all.
        files.removeRange ((int) most, files.size());
        found.more = true;
    }
    for (const auto& file : files)
    {
        Kept kept;
        juce::String why;
        switch (readOne (file, kind, limits, kept, why))
        {
            case Outcome::sound:
                found.sound.push_back (std::move (kept));
                break;
            case Outcome::unreadable:
                found.unreadable.emplace_back (std::move (kept), why);
                break;
            case Outcome::unknown:
                if (firstTimeNamed (file))
                    juce::Logger::writeToLog ("Kiv-Sampler: " + file.getFullPathName() + " holds changes kept aside that this version "
                                              "does not understand (" + why + "); it is left as it is");
                break;
            case Outcome::passing:
                break;
        }
    }
    std::sort (found.sound.begin(), found.sound.end(), [] (const Kept& a, const Kept& b) {
        return a.written != b.written ? a.written < b.written : a.file.getFileName() < b.file.getFileName();
    });
    return found;
}

void KeptAside::applyToLines (juce::StringArray& lines, const std::vector<Kept>& kept)
{
    for (const auto& one : kept)
    {
        // Empty lines go, as with every edit.
        lines.removeEmptyStrings (false);
        if (! one.removed.isEmpty())
        {
            const std::unordered_set<juce::String> gone (one.removed.begin(), one.removed.end());
            juce::StringArray staying;
            for (const auto& line : lines)
                if (gone.count (line) == 0)
                    staying.add (line);
            lines = std::move (staying);
        }
        std::unordered_set<juce::String> held (lines.begin(), lines.end());
        for (const auto& line : one.added)
            if (held.insert (line).second)
                lines.add (line);
    }
}

void KeptAside::removeApplied (const std::vector<Kept>& kept)
{
    for (const auto& one : kept)
        if (FileIdentity::of (one.file) == one.identity)
            one.file.deleteFile();
}

void KeptAside::putUnreadableAside (const juce::File& target, const Found& found, const Tell& tell)
{
    for (const auto& [kept, why] : found.unreadable)
        putAside (kept, ".broken",
                  "The changes kept aside for " + target.getFullPathName() + " in " + kept.file.getFullPathName()
                      + " could not be read: it " + why,
                  tell);
}

KeptAside::Merged KeptAside::mergeSettings (SettingsValues& values, juce::MemoryBlock& text, const SettingsValues& asRead,
                                            const std::vector<Kept>& kept, const juce::File& target, const SettingsLimits& limits,
                                            const Tell& tell)
{
    Merged merged;
    if (kept.empty())
        return merged;

    // Each file is counted as it comes; the bytes are measured once, and a
    // file at a time only where the values are too large together.
    const auto takeKept = [&] (SettingsValues& file, bool measureEach) {
        merged.applied.clear();
        merged.leftOut.clear();
        bool anyChanged = false;
        int count = file.countValues();
        std::map<juce::String, juce::File> keptIn; // by lower-case key: the file whose change the values hold
        for (const auto& one : kept)
        {
            std::map<juce::String, SettingsRecord> changes; // by lower-case key
            for (const auto& record : one.changes)
            {
                const auto found = changes.find (record.key.toLowerCase());
                if (SettingsValues::applies (record, found != changes.end() ? &found->second : file.find (record.key), asRead))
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
                room = couldNotWrite (target, "it would hold more than " + juce::String (limits.settingsKeys) + " values");
            else if (measureEach && ! changes.empty())
            {
                auto trial = file;
                for (const auto& [key, record] : changes)
                    trial.put (record);
                juce::MemoryBlock trialText;
                room = trial.documentWithin (target, limits, trialText);
            }
            if (room.failed())
            {
                putAside (one, ".refused",
                          room.getErrorMessage() + " with the changes kept aside in " + one.file.getFullPathName()
                              + ", which were left out",
                          tell);
                continue;
            }
            for (const auto& record : one.changes)
                if (const auto found = changes.find (record.key.toLowerCase());
                    found == changes.end() || found->second.stamp != record.stamp || found->second.value != record.value)
                    if (const auto why = whyLeftOut (record, file.find (record.key)); why.isNotEmpty())
                        merged.leftOut.add ("The change of " + record.key.quoted() + " kept aside in " + one.file.getFullPathName()
                                            + " was left out: " + why);
            for (const auto& [key, record] : changes)
            {
                // A change kept aside, stamped ahead of this clock, that a
                // later file goes over: which was made last cannot be told.
                const auto* before = file.find (record.key);
                if (const auto from = keptIn.find (key); from != keptIn.end() && before != nullptr && before->isStampedAhead()
                                                         && before->value != record.value)
                    merged.leftOut.add ("The change of " + record.key.quoted() + " kept aside in " + from->second.getFullPathName()
                                        + " was left out: the change kept aside in " + one.file.getFullPathName()
                                        + " went over it, and its own stamp (" + SettingsClock::timeOf (before->storedStamp)
                                        + ") lies ahead of this computer's clock, so which of the two was made last cannot be told");
                file.put (record);
                keptIn[key] = one.file;
            }
            count = after;
            anyChanged = anyChanged || ! changes.empty();
            merged.applied.push_back (one);
        }
        return anyChanged;
    };

    auto withKept = values;
    bool keptChanged = takeKept (withKept, false);
    juce::MemoryBlock keptText;
    if (keptChanged && withKept.documentWithin (target, limits, keptText).failed())
    {
        withKept = values;
        keptChanged = takeKept (withKept, true);
        // Each was measured: together they fit. Were it not so, none is
        // removed as written.
        if (keptChanged && withKept.documentWithin (target, limits, keptText).failed())
        {
            keptChanged = false;
            merged.applied.clear();
            merged.leftOut.clear();
        }
    }
    if (keptChanged)
    {
        values = std::move (withKept);
        text = std::move (keptText);
    }
    merged.changed = keptChanged;
    return merged;
}

std::unique_ptr<juce::XmlElement> KeptAside::settingsDocument (const std::vector<SettingsRecord>& records, const SettingsValues& seen)
{
    auto document = std::make_unique<juce::XmlElement> ("PENDING_SETTINGS");
    for (const auto& record : records)
    {
        auto* element = document->createNewChildElement ("VALUE");
        element->setAttribute ("name", record.key);
        if (record.value.has_value())
            element->setAttribute ("val", *record.value);
        else
            element->setAttribute ("removed", "1");
        if (const auto* before = seen.find (record.key); before != nullptr && before->value.has_value())
            element->setAttribute ("seen", *before->value);
        element->setAttribute ("changed", juce::String (record.storedStamp));
    }
    return document;
}

std::unique_ptr<juce::XmlElement> KeptAside::linesDocument (const juce::StringArray& before, const juce::StringArray& after)
{
    auto document = std::make_unique<juce::XmlElement> ("PENDING_LINES");
    const auto keepEach = [&document] (const juce::StringArray& lines, const juce::StringArray& others, const char* tag) {
        std::unordered_set<juce::String> skipped (others.begin(), others.end());
        skipped.insert (juce::String()); // an empty line names no folder
        for (const auto& line : lines)
            if (skipped.insert (line).second)
                document->createNewChildElement (tag)->setAttribute ("line", line);
    };
    keepEach (before, after, "REMOVED");
    keepEach (after, before, "ADDED");
    if (document->getNumChildElements() == 0)
        return nullptr; // the lines hold what the edits make of them
    return document;
}

juce::Result KeptAside::keep (const juce::File& target, Kind kind, juce::XmlElement& document, const SettingsLimits& limits,
                              const juce::String& what)
{
    document.setAttribute ("written", juce::String (SettingsClock::now() / 1000));
    const auto text = document.toString();
    // One that no reader would take in is not written.
    const auto maxBytes = maxBytesOf (kind, limits);
    if ((juce::int64) text.getNumBytesAsUTF8() > maxBytes)
        return couldNotWrite (target, "the changes kept aside would be larger than " + juce::String (maxBytes) + " bytes");

    SafeFileWriter::makeFolder (target.getParentDirectory());
    juce::Random random;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto name = prefixFor (target) + juce::String::toHexString (random.nextInt64())
                          + juce::String::toHexString ((juce::int64) juce::Time::getHighResolutionTicks());
        const auto file = target.getSiblingFile (name);
        const auto made = SafeFileWriter::writeNew (file, [&text] (juce::OutputStream& out) {
            return out.writeText (text, false, false, "\r\n");
        });
        if (made.wasTaken())
            continue;
        if (! made.wasWritten())
            return made.result;
        juce::Logger::writeToLog ("Kiv-Sampler: the turn of " + target.getFullPathName() + " was not free as the settings closed; "
                                  + what + " were kept in " + file.getFullPathName() + ", which the next instance takes in");
        return juce::Result::ok();
    }
    return couldNotWrite (target, "no free name for the changes kept aside");
}

std::pair<juce::Result, juce::File> KeptAside::moveAside (const juce::File& file, const juce::File& aside)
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

bool KeptAside::firstTimeNamed (const juce::File& file)
{
    static std::mutex namedLock;
    static std::set<juce::String> named;
    const std::lock_guard<std::mutex> guard (namedLock);
    return named.insert (file.getFullPathName()).second;
}
