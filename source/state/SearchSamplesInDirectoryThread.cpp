#include "state/SearchSamplesInDirectoryThread.h"

#include "samples/MappingStore.h"
#include "samples/PooledSampleData.h"
#include "samples/NativeFileNames.h"

#include <algorithm>
#include <deque>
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

/** How well a found name answers a wanted one: 0 the same name, 1 the same
    in another letter case, 2 a name that ends with it (case ignored); -1 none. */
int rankOf (const juce::String& name, const juce::String& wanted)
{
    if (! name.endsWithIgnoreCase (wanted))
        return -1;
    if (name.length() != wanted.length())
        return 2;
    return name == wanted ? 0 : 1;
}

/** Natural order, letter case ignored, and where that ties the characters
    themselves: a strict order whatever the names. */
bool namesBefore (const juce::String& a, const juce::String& b)
{
    const int natural = a.compareNatural (b, false);
    return natural != 0 ? natural < 0 : a.compare (b) < 0;
}

struct Folder
{
    fs::path path;
    juce::String name; // as text, for the walk's order
    juce::String text; // the whole path as text (shown only, when not storable)
    bool storable = true;
};

struct Candidate
{
    int rank = 0;
    int folder = 0; // the folder's place in the walk: nearer folders come first
    juce::String name;
    bool storable = true;

    bool operator< (const Candidate& other) const
    {
        if (rank != other.rank)
            return rank < other.rank;
        if (folder != other.folder)
            return folder < other.folder;
        return namesBefore (name, other.name);
    }
};
} // namespace

SearchSamplesInDirectoryThread::SearchSamplesInDirectoryThread (juce::File folder, juce::StringArray names, Probe p,
                                                                std::function<void()> finished)
    : juce::Thread ("Search file in directory thread."),
      searchFolder (std::move (folder)),
      wantedNames (std::move (names)),
      probe (std::move (p)),
      onFinished (std::move (finished))
{
}

SearchSamplesInDirectoryThread::~SearchSamplesInDirectoryThread()
{
    stopThread (-1);
}

void SearchSamplesInDirectoryThread::run()
{
    auto found = search (searchFolder, wantedNames, [this] { return threadShouldExit(); }, probe);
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

SearchSamplesInDirectoryThread::Probe SearchSamplesInDirectoryThread::decodesIn (MappingStore& store)
{
    return [&store] (const juce::File& file, const std::function<bool()>& shouldStop) {
        PooledSampleData entry ("search probe");
        return store.decodeFile (file.getFullPathName(), entry, shouldStop) == SampleDecoder::Result::ok;
    };
}

std::vector<SearchSamplesInDirectoryThread::Match>
SearchSamplesInDirectoryThread::search (const juce::File& folder, const juce::StringArray& wantedNames,
                                        const std::function<bool()>& shouldStop, const Probe& probe)
{
    std::vector<Match> result;
    if (wantedNames.isEmpty() || ! folder.isDirectory())
        return result;

    // Once asked to stop, stopped: the request is not asked again.
    bool stopped = false;
    const std::function<bool()> stop = [&] { return stopped || (stopped = shouldStop()); };

    std::vector<std::vector<Candidate>> candidates ((size_t) wantedNames.size());
    const auto rootText = folder.getFullPathName();
    std::deque<Folder> pending { { NativeFileNames::toNative (rootText), {}, rootText, NativeFileNames::isStorable (rootText) } };
    std::set<fs::path> walked;
    juce::StringArray walkedFolders; // by place in the walk, as text ending in a separator

    // Folder by folder, nearest first, so that a folder reached through a
    // link is walked where it is nearest the searched folder.
    while (! pending.empty() && ! stop())
    {
        const auto directory = std::move (pending.front());
        pending.pop_front();

        // Walked by where it really is, so that a link back up ends here.
        std::error_code error;
        const auto real = fs::canonical (directory.path, error);
        if (error || ! walked.insert (real).second)
            continue;
        const int place = walkedFolders.size();
        walkedFolders.add (juce::File::addTrailingSeparator (directory.text));
        const auto& prefix = walkedFolders.getReference (place);

        std::vector<Folder> subfolders;
        fs::directory_iterator it (directory.path, fs::directory_options::skip_permission_denied, error);
        for (const fs::directory_iterator end; ! error && it != end; it.increment (error))
        {
            if (stop())
                break;

            std::error_code statusError;
            const auto status = it->status (statusError);
            if (statusError)
                continue;
            const auto name = NativeFileNames::fromNative (it->path().filename());
            const bool storable = directory.storable && name.storable;
            if (fs::is_directory (status))
            {
                subfolders.push_back ({ it->path(), name.text, prefix + name.text, storable });
                continue;
            }
            if (! fs::is_regular_file (status) || ! isSampleFileName (name.text))
                continue;
            for (int i = 0; i < wantedNames.size(); ++i)
            {
                const int rank = wantedNames[i].isEmpty() ? -1 : rankOf (name.text, wantedNames[i]);
                if (rank >= 0)
                    candidates[(size_t) i].push_back ({ rank, place, name.text, storable });
            }
        }

        // A merge sort never reads outside the range, even should the natural
        // order of odd names fail to be a strict weak order.
        std::stable_sort (subfolders.begin(), subfolders.end(),
                          [] (const Folder& a, const Folder& b) { return namesBefore (a.name, b.name); });
        for (auto& subfolder : subfolders)
            pending.push_back (std::move (subfolder));
    }

    for (int i = 0; i < wantedNames.size() && ! stop(); ++i)
    {
        // Taken best first from a heap: the first candidate is nearly always
        // the one, and thousands may end with a short name ("1.wav").
        auto& list = candidates[(size_t) i];
        const auto after = [] (const Candidate& a, const Candidate& b) { return b < a; };
        std::make_heap (list.begin(), list.end(), after);
        Match match { wantedNames[i], {}, {} };
        for (auto end = list.end(); end != list.begin(); --end)
        {
            if (stop())
                break;
            std::pop_heap (list.begin(), end, after);
            const auto& candidate = *(end - 1);
            const auto path = walkedFolders[candidate.folder] + candidate.name;
            if (! candidate.storable)
            {
                if (match.unstorable.isEmpty())
                    match.unstorable = path;
                continue;
            }
            const juce::File file (path);
            if (probe == nullptr || probe (file, stop))
            {
                match.found = file;
                break;
            }
        }
        if (match.found != juce::File() || match.unstorable.isNotEmpty())
            result.push_back (std::move (match));
    }
    return result;
}
