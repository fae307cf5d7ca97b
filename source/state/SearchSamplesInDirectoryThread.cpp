#include "state/SearchSamplesInDirectoryThread.h"

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace
{
bool isSampleFileName (const juce::String& name)
{
    static const char* const extensions[] = { ".wav", ".aiff", ".aif", ".mp3", ".ogg", ".flac", ".m4a", ".kivwav", ".caf" };
    for (auto* extension : extensions)
        if (name.endsWithIgnoreCase (extension))
            return true;
    return false;
}
} // namespace

SearchSamplesInDirectoryThread::SearchSamplesInDirectoryThread (juce::File folder, juce::StringArray names,
                                                                std::function<void()> finished)
    : juce::Thread ("Search file in directory thread."),
      searchFolder (std::move (folder)),
      wantedNames (std::move (names)),
      onFinished (std::move (finished))
{
}

SearchSamplesInDirectoryThread::~SearchSamplesInDirectoryThread()
{
    stopThread (-1);
}

void SearchSamplesInDirectoryThread::run()
{
    auto found = search (searchFolder, wantedNames, [this] { return threadShouldExit(); });
    {
        const juce::ScopedLock sl (matchLock);
        matches = std::move (found);
    }
    if (onFinished)
        onFinished();
}

std::vector<SearchSamplesInDirectoryThread::Match> SearchSamplesInDirectoryThread::getMatches() const
{
    const juce::ScopedLock sl (matchLock);
    return matches;
}

std::vector<SearchSamplesInDirectoryThread::Match>
SearchSamplesInDirectoryThread::search (const juce::File& folder, const juce::StringArray& wantedNames,
                                        const std::function<bool()>& shouldStop)
{
    std::vector<Match> result;
    if (wantedNames.isEmpty() || ! folder.isDirectory())
        return result;

    std::vector<juce::File> found ((size_t) wantedNames.size());
    std::vector<fs::path> pending { fs::path (folder.getFullPathName().toStdString()) };
    std::set<fs::path> walked;

    while (! pending.empty() && ! shouldStop())
    {
        const auto directory = pending.back();
        pending.pop_back();

        // Walked by where it really is, so that a link back up ends here.
        std::error_code error;
        const auto real = fs::canonical (directory, error);
        if (error || ! walked.insert (real).second)
            continue;

        fs::directory_iterator it (directory, fs::directory_options::skip_permission_denied, error);
        for (const fs::directory_iterator end; ! error && it != end; it.increment (error))
        {
            if (shouldStop())
                break;

            std::error_code statusError;
            const auto status = it->status (statusError);
            if (statusError)
                continue;
            if (fs::is_directory (status))
            {
                pending.push_back (it->path());
                continue;
            }
            if (! fs::is_regular_file (status))
                continue;

            const auto name = juce::String (juce::CharPointer_UTF8 (it->path().filename().u8string().c_str()));
            if (! isSampleFileName (name))
                continue;
            for (int i = 0; i < wantedNames.size(); ++i)
                if (wantedNames[i].isNotEmpty() && name.endsWithIgnoreCase (wantedNames[i]))
                    found[(size_t) i] = juce::File (juce::String (juce::CharPointer_UTF8 (it->path().u8string().c_str())));
        }
    }

    for (int i = 0; i < wantedNames.size(); ++i)
        if (found[(size_t) i] != juce::File())
            result.push_back ({ wantedNames[i], found[(size_t) i] });
    return result;
}
