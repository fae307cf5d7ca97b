#include "processor/ProgramFiles.h"

#include "state/IPresetSelectorInterface.h"
#include "state/ProgramFileList.h"

class ProgramFiles::ListingJob : public juce::ThreadPoolJob
{
public:
    ListingJob (ProgramFiles& o, juce::File f, int g)
        : juce::ThreadPoolJob ("program files"), owner (o), folder (std::move (f)), generation (g)
    {
    }

    JobStatus runJob() override
    {
        if (owner.onListing)
            owner.onListing();
        if (auto made = makeListing (folder, [this] { return shouldExit(); }))
            if (owner.keep (std::move (made), generation))
                owner.triggerAsyncUpdate();
        return jobHasFinished;
    }

private:
    ProgramFiles& owner;
    const juce::File folder;
    const int generation;
};

//==============================================================================
int ProgramFiles::Listing::indexOf (const juce::String& path) const
{
    const auto found = positions.find (path);
    return found == positions.end() ? -1 : found->second;
}

ProgramFiles::ProgramFiles (IPresetSelectorInterface& selector) : presetSelector (selector) {}

ProgramFiles::~ProgramFiles()
{
    stopTimer();
    // A listing under way stops between two entries.
    if (lister != nullptr)
        lister->removeAllJobs (true, -1);
    cancelPendingUpdate();
}

bool ProgramFiles::isStepPending() const
{
    return isTimerRunning() || ! waiting.empty();
}

std::shared_ptr<ProgramFiles::Listing> ProgramFiles::makeListing (const juce::File& folder,
                                                                       const std::function<bool()>& shouldStop)
{
    auto made = std::make_shared<Listing>();
    made->folder = folder;
    // Taken before the listing: a change while it runs makes the list stale.
    made->stamp = FileIdentity::of (folder);
    made->files = listProgramFiles (folder, shouldStop);
    if (shouldStop && shouldStop())
        return nullptr;
    made->positions.reserve ((size_t) made->files.size());
    for (int i = 0; i < made->files.size(); ++i)
        made->positions.emplace (made->files.getReference (i).getFullPathName(), i);
    return made;
}

bool ProgramFiles::serves (const Listing& kept, const juce::File& folder, const juce::String& currentPath)
{
    // A preset saved into the folder within the modification time's
    // resolution is not in the list: a current preset missing from it is.
    return kept.folder == folder && FileIdentity::of (folder) == kept.stamp
        && (kept.indexOf (currentPath) >= 0 || ! juce::File (currentPath).existsAsFile());
}

std::shared_ptr<const ProgramFiles::Listing> ProgramFiles::keptListing() const
{
    const std::lock_guard<std::mutex> guard (listingLock);
    return listing;
}

bool ProgramFiles::keep (std::shared_ptr<Listing> made, int generation)
{
    const std::lock_guard<std::mutex> guard (listingLock);
    // A listing asked for again since (the folder changed) is not kept.
    if (generation >= 0 && generation != listingGeneration.load())
        return false;
    ++listings;
    made->generation = generation;
    listing = std::move (made);
    return true;
}

juce::Result ProgramFiles::open (const juce::File& file)
{
    return loadProgramFile (presetSelector, file.getFullPathName());
}

//==============================================================================
void ProgramFiles::selectProgram (int index)
{
    queue ({ false, index });
}

void ProgramFiles::selectProgramNow (int index)
{
    const auto currentPath = presetSelector.getCurrentPresetPath();
    const auto folder = programFolderOf (currentPath);
    if (folder == juce::File())
        return;
    auto kept = keptListing();
    if (kept == nullptr || ! serves (*kept, folder, currentPath))
    {
        auto made = makeListing (folder, {});
        kept = made;
        keep (std::move (made), -1);
    }
    perform ({ false, index }, *kept);
}

void ProgramFiles::requestStep (int direction)
{
    stepDirection = direction;
    startTimer (20);
}

void ProgramFiles::timerCallback()
{
    stopTimer();
    queue ({ true, stepDirection.load() });
}

void ProgramFiles::queue (Action action)
{
    // A program change names its file: what waited before it no longer matters.
    if (! action.step)
        waiting.clear();
    waiting.push_back (action);
    carryOut (nullptr);
}

void ProgramFiles::handleAsyncUpdate()
{
    const auto kept = keptListing();
    // Only the listing asked for last was made after what waits for it: an
    // earlier one announced late (a preset saved since, its listing still
    // running) serves what waits only as any kept list does.
    const bool askedLast = kept != nullptr && kept->generation == listingGeneration.load();
    if (askedLast)
        listingFolder = juce::File();
    carryOut (askedLast ? kept.get() : nullptr);
}

void ProgramFiles::carryOut (const Listing* arrived)
{
    while (! waiting.empty())
    {
        const auto currentPath = presetSelector.getCurrentPresetPath();
        const auto folder = programFolderOf (currentPath);
        if (folder == juce::File() || ! folder.isDirectory())
        {
            waiting.clear();
            return;
        }

        // A list made after the actions were asked for serves them, even
        // when the folder changed again while it was made.
        auto kept = keptListing();
        const bool usable = kept != nullptr
                         && ((kept.get() == arrived && kept->folder == folder) || serves (*kept, folder, currentPath));
        if (! usable)
        {
            startListing (folder);
            return;
        }

        const auto action = waiting.front();
        waiting.erase (waiting.begin());
        perform (action, *kept);
    }
}

void ProgramFiles::startListing (const juce::File& folder, bool again)
{
    if (listingFolder == folder && ! again)
        return;
    listingFolder = folder;
    if (lister == nullptr)
        lister = std::make_unique<PatientThreadPool>();
    // Only the newest folder matters: what waits is carried out against the
    // current preset's folder whichever list arrives.
    lister->removeAllJobs (true, 0);
    lister->addJob (new ListingJob (*this, folder, ++listingGeneration), true);
}

void ProgramFiles::listAhead()
{
    const auto currentPath = presetSelector.getCurrentPresetPath();
    const auto folder = programFolderOf (currentPath);
    if (folder == juce::File() || ! folder.isDirectory())
        return;
    const auto kept = keptListing();
    // A listing under way may have begun before the preset was saved into the folder: it begins again.
    if (kept == nullptr || ! serves (*kept, folder, currentPath))
        startListing (folder, true);
}

void ProgramFiles::perform (const Action& action, const Listing& kept)
{
    const auto& files = kept.files;
    if (! action.step)
    {
        if (action.value >= 0 && action.value < files.size())
            open (files.getReference (action.value));
        return;
    }

    const auto currentPath = presetSelector.getCurrentPresetPath();
    if (currentPath.isEmpty() || ! juce::File (currentPath).existsAsFile())
        return;

    // A file that cannot be opened (damaged, cut short) leaves the current
    // preset where it is: the step goes on to the next one that opens, or a
    // damaged file would stop every later step at it.
    const int direction = action.value;
    for (int next = kept.indexOf (currentPath) + direction; direction != 0 && next >= 0 && next < files.size(); next += direction)
        if (open (files.getReference (next)).wasOk())
            break;
}
