#pragma once

// Files and folders whose names are bytes that are not UTF-8 (a Latin-1
// "Snare\xe9.wav", a folder "bad\xff\xfename"), as sample packs unpacked from
// other systems carry them. Made, read and removed through std::filesystem:
// the framework's own listing misreads such names and overruns its string on
// some of them ("\x80"), so no juce::File is made from them here, and
// removeAll must run before a folder holding them is deleted through the
// framework (TempFolder). Such names exist only where names are bytes: not on
// Windows. Any thread.

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kivtest::rawnames
{
/** The path of relativeBytes (separated by "/") below folder. */
inline std::filesystem::path below (const juce::File& folder, const std::string& relativeBytes)
{
    return std::filesystem::path (folder.getFullPathName().toStdString()) / relativeBytes;
}

/** Copies source to relativeBytes below folder, making the folders on the way. */
inline bool copyTo (const juce::File& source, const juce::File& folder, const std::string& relativeBytes)
{
    const auto target = below (folder, relativeBytes);
    std::error_code error;
    std::filesystem::create_directories (target.parent_path(), error);
    return std::filesystem::copy_file (std::filesystem::path (source.getFullPathName().toStdString()), target,
                                       std::filesystem::copy_options::overwrite_existing, error);
}

/** A folder of that name below folder. */
inline bool makeFolder (const juce::File& folder, const std::string& relativeBytes)
{
    std::error_code error;
    std::filesystem::create_directories (below (folder, relativeBytes), error);
    return ! error;
}

/** Removes everything below folder (not the folder itself). */
inline void removeAll (const juce::File& folder)
{
    std::error_code error;
    const std::filesystem::path root (folder.getFullPathName().toStdString());
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it (root, error), end; ! error && it != end; it.increment (error))
        entries.push_back (it->path());
    for (const auto& entry : entries)
        std::filesystem::remove_all (entry, error);
}

/** removeAll when it goes: declared after the folder's owner, it runs first however the test leaves. */
struct Cleanup
{
    explicit Cleanup (juce::File f) : folder (std::move (f)) {}
    ~Cleanup() { removeAll (folder); }
    juce::File folder;
};
} // namespace kivtest::rawnames
