#include "samples/FolderScan.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "samples/NativeFileNames.h"

namespace
{
bool matchesAny (const juce::String& name, const juce::StringArray& wildcards)
{
    for (const auto& wildcard : wildcards)
        if (name.matchesWildcard (wildcard, true))
            return true;
    return false;
}

/** The sort key is the name after a separator: the natural order of full
    paths in one folder, without comparing the folder's path every time. */
juce::String sortKeyOf (const juce::String& name)
{
    return juce::File::getSeparatorString() + name;
}
} // namespace

namespace FolderScan
{
int compareNames (const juce::String& a, const juce::String& b)
{
    return sortKeyOf (a).compareNatural (sortKeyOf (b), false);
}

bool isShown (const KivScannedEntry& entry)
{
    return ! entry.name.startsWithChar ('.') && ! entry.isHidden && (entry.isFolder || entry.hasExtension);
}

juce::Array<KivScannedEntry> scan (const juce::File& folder, const juce::String& patterns,
                                   const std::function<bool()>& shouldStop)
{
    juce::StringArray wildcards;
    wildcards.addTokens (patterns, ";", {});
    wildcards.trim();
    wildcards.removeEmptyStrings();

    struct Sortable
    {
        KivScannedEntry entry;
        juce::String key;
    };
    std::vector<Sortable> files, folders;
    if (! folder.isDirectory())
        return {};

    // Listed through std::filesystem, not the framework's iterator: that one
    // turns a name that is not UTF-8 into text that names another file, and
    // overruns its string for some of them (NativeFileNames). Each entry is
    // stat()ed here, once; nothing is opened.
    namespace fs = std::filesystem;
    const auto prefix = juce::File::addTrailingSeparator (folder.getFullPathName());
    std::error_code error;
    fs::directory_iterator it (NativeFileNames::toNative (folder.getFullPathName()), fs::directory_options::skip_permission_denied, error);
    for (const fs::directory_iterator end; ! error && it != end; it.increment (error))
    {
        if (shouldStop && shouldStop())
            return {};
        std::error_code statusError;
        const auto status = it->status (statusError);
        const auto name = NativeFileNames::fromNative (it->path().filename());
        KivScannedEntry entry;
        entry.name = name.text;
        entry.storable = name.storable;
        entry.isFolder = ! statusError && fs::is_directory (status);
        if (entry.storable)
        {
            entry.file = juce::File::createFileWithoutCheckingPath (prefix + entry.name);
            entry.isHidden = entry.file.isHidden();
            entry.hasExtension = entry.file.getFileExtension().isNotEmpty();
        }
        else
        {
            entry.isHidden = entry.name.startsWithChar ('.');
            entry.hasExtension = entry.name.lastIndexOfChar ('.') >= 0;
        }
        // Pipes, sockets and devices are never listed: selecting one would open it.
        if (entry.isFolder)
            folders.push_back ({ entry, sortKeyOf (entry.name) });
        else if (! statusError && fs::is_regular_file (status) && matchesAny (entry.name, wildcards))
            files.push_back ({ entry, sortKeyOf (entry.name) });
    }
    if (shouldStop && shouldStop())
        return {};

    // A merge sort never reads outside the range, even should the natural
    // order of odd names fail to be a strict weak order.
    const auto byKey = [] (const Sortable& a, const Sortable& b) { return a.key.compareNatural (b.key, false) < 0; };
    std::stable_sort (folders.begin(), folders.end(), byKey);
    std::stable_sort (files.begin(), files.end(), byKey);

    juce::Array<KivScannedEntry> result;
    result.ensureStorageAllocated ((int) (folders.size() + files.size()));
    for (auto* group : { &folders, &files })
        for (auto& item : *group)
            result.add (std::move (item.entry));
    return result;
}
} // namespace FolderScan
