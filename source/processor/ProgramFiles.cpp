#include "processor/ProgramFiles.h"

#include <algorithm>

#include "samples/NativeFileNames.h"
#include "state/IPresetSelectorInterface.h"
#include "state/ProgramFileList.h"

namespace
{
const char* const listingJobName = "program files";

/** How many of the files a step passed over its message names: a folder of
    thousands of broken presets is said in a few lines, not thousands. */
constexpr int maxNamedPassedOver = 10;

juce::String passedOverMessage (const juce::StringArray& reasons)
{
    const int count = reasons.size();
    juce::String text;
    text << "Passed over " << count << (count == 1 ? " preset that could not be opened:" : " presets that could not be opened:");
    for (int i = 0; i < juce::jmin (count, maxNamedPassedOver); ++i)
        text << "\n" << reasons[i];
    if (count > maxNamedPassedOver)
        text << "\n... and " << (count - maxNamedPassedOver) << " more";
    return text;
}

/** A name that is not text names no file: it takes its program number, as
    the browser shows it, and opens nothing. */
juce::Result cannotBeStored (const juce::File& folder, const KivScannedEntry& program)
{
    return juce::Result::fail ("Could not load " + juce::File::addTrailingSeparator (folder.getFullPathName()) + program.name + ": "
                               + NativeFileNames::unstorableExplanation());
}

juce::String keyOf (const KivScannedEntry& program)
{
    return program.storable ? program.file.getFullPathName() : program.name;
}

/** Whether the calling thread is the message thread, without the lock that
    the framework's own question takes (the audio thread asks it). */
bool onMessageThread() noexcept
{
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->getCurrentMessageThread() == juce::Thread::getCurrentThreadId();
}

/** Whether what was marked asked had been asked for by the moment marked
    mark (the marks wrap: they compare by their distance). */
bool askedBy (juce::uint32 asked, juce::uint32 mark) noexcept
{
    return (juce::int32) (mark - asked) >= 0;
}
} // namespace

/** A step's search for the file it opens. The message thread fills in what
    to search and hands it to the listing thread, which fills in the answer
    and hands it back; neither touches it while the other has it. */
struct ProgramFiles::Search
{
    std::shared_ptr<const Listing> listing;
    int first = 0; // the first program tried
    int direction = 1;
    int generation = 0;
    juce::String from; // the current preset as the search began
    juce::String presetsFolder;

    std::unique_ptr<PreparedProgram> chosen; // none when nothing opens that way
    juce::StringArray passedOver;             // why each file found unopenable now cannot be opened
    /** The files found unopenable (their place in the listing, and as they
        stood): remembered only once the user is told of them, so that a
        search a program change cut short leaves them to the next step. */
    std::vector<std::pair<int, FileIdentity>> foundUnopenable;
};

class ProgramFiles::ListingJob : public juce::ThreadPoolJob
{
public:
    ListingJob (ProgramFiles& o, juce::File f, int g)
        : juce::ThreadPoolJob (listingJobName), owner (o), folder (std::move (f)), generation (g)
    {
    }

    JobStatus runJob() override
    {
        if (owner.onListing)
            owner.onListing();
        if (auto made = owner.makeListing (folder, [this] { return shouldExit(); }))
            if (owner.keep (std::move (made), generation))
                owner.triggerAsyncUpdate();
        return jobHasFinished;
    }

private:
    ProgramFiles& owner;
    const juce::File folder;
    const int generation;
};

class ProgramFiles::SearchJob : public juce::ThreadPoolJob
{
public:
    SearchJob (ProgramFiles& o, std::shared_ptr<Search> s) : juce::ThreadPoolJob ("program search"), owner (o), search (std::move (s)) {}

    JobStatus runJob() override
    {
        const auto superseded = [this] { return shouldExit() || owner.searchGeneration.load() != search->generation; };
        owner.runSearch (*search, superseded);
        if (superseded())
            return jobHasFinished;
        {
            const std::lock_guard<std::mutex> guard (owner.listingLock);
            owner.finishedSearch = search;
        }
        owner.triggerAsyncUpdate();
        return jobHasFinished;
    }

private:
    ProgramFiles& owner;
    const std::shared_ptr<Search> search;
};

namespace
{
/** Only listings are given up for a newer one: a step's search goes on. */
struct ListingJobs : public juce::ThreadPool::JobSelector
{
    bool isJobSuitable (juce::ThreadPoolJob* job) override { return job->getJobName() == listingJobName; }
};
} // namespace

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
    // A listing or search under way stops between two entries.
    ++searchGeneration;
    if (lister != nullptr)
        lister->removeAllJobs (true, -1);
    cancelPendingUpdate();
}

bool ProgramFiles::isStepPending() const
{
    return isTimerRunning() || ! waiting.empty() || stepAskedElsewhere.load() != 0;
}

void ProgramFiles::setFailureReporter (std::function<void (const juce::String&)> reporter)
{
    failureReporter = std::move (reporter);
}

juce::uint32 ProgramFiles::markAsk() noexcept
{
    auto mark = ++asks;
    if (mark == 0) // 0 stands for no mark
        mark = ++asks;
    return mark;
}

bool ProgramFiles::replacedOffline (juce::uint32 asked) const noexcept
{
    const auto offline = offlineAsked.load();
    return offline != 0 && askedBy (asked, offline);
}

std::shared_ptr<ProgramFiles::Listing> ProgramFiles::makeListing (const juce::File& folder,
                                                                       const std::function<bool()>& shouldStop) const
{
    auto made = std::make_shared<Listing>();
    made->folder = folder;
    // What was asked for by now is asked of the folder as this lists it.
    made->begunAt = asks.load();
    // Taken before the listing: a change while it runs makes the list stale.
    made->stamp = FileIdentity::of (folder);
    // A file system keeps a folder's time only so finely (a clock tick; FAT,
    // two seconds): a file added within that time of a listing may leave
    // the time as it was.
    made->settled = juce::Time::getCurrentTime() - folder.getLastModificationTime() > juce::RelativeTime::seconds (2.5);
    made->programs = listProgramFiles (folder, shouldStop);
    if (shouldStop && shouldStop())
        return nullptr;
    made->positions.reserve ((size_t) made->programs.size());
    for (int i = 0; i < made->programs.size(); ++i)
        if (const auto& program = made->programs.getReference (i); program.storable)
            made->positions.emplace (program.file.getFullPathName(), i);
    return made;
}

bool ProgramFiles::serves (const Listing& kept, const juce::File& folder, const juce::String& currentPath)
{
    // A file added within the modification time's resolution of a listing
    // that is not settled may be missing from it; a current preset missing
    // from it is, in any case.
    return kept.settled && kept.folder == folder && FileIdentity::of (folder).isUnchangedSince (kept.stamp)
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
    if (generation >= 0)
        arrivedGeneration = generation;
    return true;
}

juce::Result ProgramFiles::open (const KivScannedEntry& program, const juce::File& folder)
{
    if (! program.storable)
        return cannotBeStored (folder, program);
    ++opens;
    return loadProgramFile (presetSelector, program.file.getFullPathName());
}

//==============================================================================
void ProgramFiles::tell (const juce::String& message)
{
    {
        const std::lock_guard<std::mutex> guard (toldLock);
        untold.add (message);
    }
    if (juce::MessageManager::existsAndIsCurrentThread())
        tellWhatWaits();
    else
        triggerAsyncUpdate();
}

void ProgramFiles::tellWhatWaits()
{
    juce::StringArray messages;
    {
        const std::lock_guard<std::mutex> guard (toldLock);
        messages.swapWith (untold);
    }
    for (const auto& message : messages)
    {
        if (failureReporter)
            failureReporter (message);
        else
            juce::Logger::writeToLog ("Kiv-Sampler: " + message);
    }
}

bool ProgramFiles::isKnownUnopenable (const juce::File& folder, const KivScannedEntry& program, const FileIdentity& stamp)
{
    const std::lock_guard<std::mutex> guard (unopenableLock);
    if (unopenableFolder != folder)
        return false;
    // Its change time too: a copy that keeps the size and puts the time
    // back, over the very file, mends it unseen by the other marks.
    const auto found = unopenable.find (keyOf (program));
    return found != unopenable.end() && stamp.isUnchangedSince (found->second);
}

void ProgramFiles::rememberUnopenable (const juce::File& folder, const KivScannedEntry& program, const FileIdentity& stamp)
{
    const std::lock_guard<std::mutex> guard (unopenableLock);
    // Only the folder stepped through is remembered: its files are what the
    // next step meets, and a folder left costs no memory.
    if (unopenableFolder != folder)
    {
        unopenable.clear();
        unopenableFolder = folder;
    }
    unopenable[keyOf (program)] = stamp;
}

//==============================================================================
void ProgramFiles::selectProgram (int index)
{
    selectProgramAsked (index, markAsk());
}

void ProgramFiles::selectProgramAsked (int index, unsigned int asked)
{
    if (asked == 0) // not marked as asked: asked now
        asked = markAsk();
    if (replacedOffline (asked))
        return;
    if (lastSelectionAsked == 0 || askedBy (lastSelectionAsked, asked))
        lastSelectionAsked = asked;

    // A program change names its file: the steps asked before it no longer
    // matter, wherever they are: gathering on the timer, waiting for the
    // folder's list, or having their file read.
    if (isTimerRunning() && askedBy (stepAsked.load(), asked))
        stopTimer();
    waiting.erase (std::remove_if (waiting.begin(), waiting.end(), [asked] (const Action& a) { return askedBy (a.asked, asked); }),
                   waiting.end());
    // A step asked after it (its timer ran out before the change reached
    // this thread) steps from the program the change opens: its search,
    // begun from the preset before, begins again after the change.
    search.reset();
    ++searchGeneration;
    waiting.insert (waiting.begin(), { false, index, asked, asked });
    carryOut();
}

void ProgramFiles::selectProgramNow (int index)
{
    selectProgramNowAsked (index, markAsk());
}

void ProgramFiles::selectProgramNowAsked (int index, unsigned int asked)
{
    // What waits for the message thread and was asked before this is
    // dropped there; the rendering thread is this mark's one writer.
    if (asked == 0)
        asked = markAsk();
    if (const auto offline = offlineAsked.load(); offline == 0 || askedBy (offline, asked))
        offlineAsked = asked;

    const auto currentPath = presetSelector.getCurrentPresetPath();
    const auto folder = programFolderOf (currentPath);
    if (folder == juce::File())
    {
        juce::Logger::writeToLog ("Kiv-Sampler: program change " + juce::String (index) + " opened nothing: no preset is open");
        return;
    }
    auto kept = keptListing();
    if (kept == nullptr || ! serves (*kept, folder, currentPath))
    {
        auto made = makeListing (folder, {});
        kept = made;
        keep (std::move (made), -1);
    }
    select (index, *kept);
}

void ProgramFiles::requestStep (int direction)
{
    if (! onMessageThread())
    {
        // A host's automation, on its audio thread (or the rendering
        // thread): the framework's timers take a lock and may grow their
        // list, so the step is only marked here, and the change queue's next
        // tick takes it (takeStepAskedElsewhere).
        stepDirection = direction;
        stepAskedElsewhere.store (((juce::uint64) markAsk() << 32) | (juce::uint32) (direction + 1));
        return;
    }
    // A learned controller's press was marked as it came (carryStepAsked).
    gatherStep (direction, carriedStepAsked != 0 ? carriedStepAsked : markAsk());
}

void ProgramFiles::takeStepAskedElsewhere()
{
    if (const auto packed = stepAskedElsewhere.exchange (0); packed != 0)
        gatherStep ((int) (juce::uint32) packed - 1, (juce::uint32) (packed >> 32));
}

bool ProgramFiles::replaced (juce::uint32 asked) const
{
    return replacedOffline (asked) || (lastSelectionAsked != 0 && askedBy (asked, lastSelectionAsked));
}

void ProgramFiles::gatherStep (int direction, juce::uint32 asked)
{
    // A step marked before a program change taken since, that change
    // replaced; a press marked after it that gathers on the timer already
    // stands for both, with its own direction.
    if (replaced (asked) || (isTimerRunning() && askedBy (asked, stepAsked.load())))
        return;
    stepDirection = direction;
    stepAsked = asked;
    startTimer (20);
}

void ProgramFiles::timerCallback()
{
    stopTimer();
    const auto asked = stepAsked.load();
    if (replaced (asked))
        return;
    waiting.push_back ({ true, stepDirection.load(), asked, asked });
    carryOut();
}

void ProgramFiles::handleAsyncUpdate()
{
    tellWhatWaits();

    std::shared_ptr<Search> answered;
    {
        const std::lock_guard<std::mutex> guard (listingLock);
        answered = std::move (finishedSearch);
    }
    if (answered != nullptr)
        finishSearch (answered);

    // The listing asked for last has arrived: what waits and finds no list
    // that serves it asks for another.
    if (arrivedGeneration.load() == listingGeneration.load())
        listingFolder = juce::File();
    carryOut();
}

void ProgramFiles::carryOut()
{
    while (! waiting.empty() && search == nullptr)
    {
        const auto currentPath = presetSelector.getCurrentPresetPath();
        const auto folder = programFolderOf (currentPath);
        if (folder == juce::File() || ! folder.isDirectory())
        {
            // Nothing to choose from; a program change dropped says why, as
            // one past the folder's end does.
            for (const auto& action : waiting)
                if (! action.step && ! replacedOffline (action.asked))
                    juce::Logger::writeToLog ("Kiv-Sampler: program change " + juce::String (action.value) + " opened nothing: "
                                              + (folder == juce::File() ? juce::String ("no preset is open")
                                                                        : folder.getFullPathName() + " does not exist"));
            waiting.clear();
            return;
        }

        if (replacedOffline (waiting.front().asked))
        {
            waiting.erase (waiting.begin());
            continue;
        }

        // A list begun after the action was asked for serves it; one begun
        // before serves only as any kept list does, while the folder is
        // unchanged since: the file a program change names may have come in
        // between. (A listing under way that began before is awaited, then
        // another asked for: asking again at each step would starve a
        // stream of them.)
        auto kept = keptListing();
        auto& action = waiting.front();
        const bool madeSinceAsked = kept != nullptr && kept->folder == folder && askedBy (action.listAfter, kept->begunAt);
        if (! madeSinceAsked && (kept == nullptr || ! serves (*kept, folder, currentPath)))
        {
            startListing (folder);
            return;
        }

        // A list the folder has changed since it was made (by another
        // program, while the list waited for this thread) lists it once more
        // before it serves: a number or a step opens what the folder's order
        // names as it is carried out. So does a number past the end of a
        // list the folder may have outgrown unseen (changed too lately to
        // tell) before the number is dropped. Once: a folder that changes
        // all the time is served still.
        const bool outgrown = ! FileIdentity::of (folder).isUnchangedSince (kept->stamp)
                           || (! action.step && action.value >= kept->programs.size() && ! serves (*kept, folder, currentPath));
        if (outgrown && ! action.listedAgain)
        {
            action.listedAgain = true;
            action.listAfter = markAsk();
            startListing (folder);
            return;
        }

        if (action.step)
        {
            if (startSearch (action.value, kept))
                return;
            waiting.erase (waiting.begin());
            continue;
        }
        const int index = action.value;
        waiting.erase (waiting.begin());
        select (index, *kept);
    }
}

void ProgramFiles::select (int index, const Listing& kept)
{
    if (index < 0 || index >= kept.programs.size())
    {
        // Not the user's info box: a host may send numbers past a folder on
        // purpose. The log says why nothing opened.
        juce::Logger::writeToLog ("Kiv-Sampler: program change " + juce::String (index) + " opened nothing: "
                                  + kept.folder.getFullPathName()
                                  + (! kept.programs.isEmpty()     ? " holds program files 0 to " + juce::String (kept.programs.size() - 1)
                                     : kept.folder.isDirectory() ? juce::String (" holds no program files")
                                                                 : juce::String (" does not exist")));
        return;
    }
    const auto opened = open (kept.programs.getReference (index), kept.folder);
    if (opened.failed())
        tell (opened.getErrorMessage());
}

bool ProgramFiles::startSearch (int direction, const std::shared_ptr<const Listing>& kept)
{
    const auto currentPath = presetSelector.getCurrentPresetPath();
    if (direction == 0 || currentPath.isEmpty())
        return false;
    const int first = firstStepIndex (kept->programs, kept->indexOf (currentPath), currentPath, direction);
    if (first < 0 || first >= kept->programs.size())
        return false;

    search = std::make_shared<Search>();
    search->listing = kept;
    search->first = first;
    search->direction = direction;
    search->generation = ++searchGeneration;
    search->from = currentPath;
    search->presetsFolder = presetSelector.getPresetDirectory().getFullPathName();
    if (lister == nullptr)
        lister = std::make_unique<PatientThreadPool>();
    lister->addJob (new SearchJob (*this, search), true);
    return true;
}

void ProgramFiles::runSearch (Search& s, const std::function<bool()>& shouldStop)
{
    // A file that cannot be opened (damaged, cut short) leaves the current
    // preset where it is: the step goes on to the next one that opens, or a
    // damaged file would stop every later step at it.
    const auto& programs = s.listing->programs;
    const auto& folder = s.listing->folder;
    for (int i = s.first; i >= 0 && i < programs.size(); i += s.direction)
    {
        if (shouldStop())
            return;
        const auto& program = programs.getReference (i);
        if (! program.storable)
        {
            if (! isKnownUnopenable (folder, program, {}))
            {
                s.foundUnopenable.emplace_back (i, FileIdentity {});
                s.passedOver.add (cannotBeStored (folder, program).getErrorMessage());
            }
            continue;
        }
        if (isKnownUnopenable (folder, program, FileIdentity::of (program.file)))
            continue;
        if (onSearchReading)
            onSearchReading (program.file);
        auto prepared = std::make_unique<PreparedProgram>();
        const auto read = prepareProgramFile (presetSelector, program.file, s.presetsFolder, *prepared);
        if (read.wasOk())
        {
            s.chosen = std::move (prepared);
            return;
        }
        s.foundUnopenable.emplace_back (i, prepared->stamp);
        s.passedOver.add (read.getErrorMessage());
    }
}

void ProgramFiles::finishSearch (const std::shared_ptr<Search>& answered)
{
    // A program change since replaced the step.
    if (answered != search)
        return;
    search.reset();

    // The folder changed while the step searched it (another program added,
    // renamed or removed presets): the list it searched is stale. Once, the
    // step lists the folder again and searches anew; what the stale search
    // found is neither told nor remembered.
    if (! waiting.empty() && ! waiting.front().listedAgain && ! replacedOffline (waiting.front().asked)
        && ! FileIdentity::of (answered->listing->folder).isUnchangedSince (answered->listing->stamp))
    {
        auto& action = waiting.front();
        action.listedAgain = true;
        action.listAfter = markAsk();
        carryOut();
        return;
    }

    for (const auto& [index, stamp] : answered->foundUnopenable)
        rememberUnopenable (answered->listing->folder, answered->listing->programs.getReference (index), stamp);
    if (! answered->passedOver.isEmpty())
        tell (passedOverMessage (answered->passedOver));

    // The step goes from the preset that is current now: when another was
    // opened meanwhile, or the file read has changed since (its change time
    // too: a copy over it in place may keep its size and put its time
    // back), it searches again.
    const auto& chosen = answered->chosen;
    if (! waiting.empty() && replacedOffline (waiting.front().asked))
        waiting.erase (waiting.begin());
    else if (! waiting.empty() && presetSelector.getCurrentPresetPath() == answered->from
        && (chosen == nullptr || FileIdentity::of (chosen->file).isUnchangedSince (chosen->stamp)))
    {
        waiting.erase (waiting.begin());
        if (chosen != nullptr)
        {
            ++opens;
            if (const auto opened = openPreparedProgram (presetSelector, *chosen); opened.failed())
                tell (opened.getErrorMessage());
        }
    }
    carryOut();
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
    ListingJobs listingJobs;
    lister->removeAllJobs (true, 0, &listingJobs);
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
