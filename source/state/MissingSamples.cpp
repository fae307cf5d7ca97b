/*
 * Runs the offer to find lost samples as a chain of steps on the message thread. A check starts a
 * timer that waits for the loader's jobs, the timer shows the box, the answer may start a search
 * thread, and its end relinks the zones. Steps that arrive from elsewhere pass through
 * onMessageThread with a weak reference, so they do nothing once the object is gone. Two counters
 * tell a pending check from a decided one, and a generation number tells the current search from
 * an earlier one.
 */
#include "state/MissingSamples.h"

#include "params/ParamHelper.h"
#include "samples/KivAudioDataLoader.h"
#include "state/KivPropertiesBase.h"
#include "state/PropertyKeys.h"

namespace
{
constexpr int pollMs = 20;
// A restore's job that takes longer than this still gets its box, with the
// zones made so far.
constexpr int maxWaitForJobMs = 10000;

void showNativeBox (const MissingSamples::Box& box, std::function<void (int)> answer)
{
    // A host that runs without a display (a render farm, a command-line
    // renderer) has nowhere to show a box: the restore goes on without it.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return;

    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::InfoIcon)
                       .withTitle (box.title)
                       .withMessage (box.message);
    for (const auto& button : box.buttons)
        options = options.withButton (button);
    juce::NativeMessageBox::showAsync (options, std::move (answer));
}

// Calls the function at once when already on the message thread and posts it otherwise. The
// reference is locked only when the call runs, so an object destroyed in between is simply not
// called. The shared value is itself a pointer, hence the double dereference.
template <typename Function>
void onMessageThread (std::weak_ptr<MissingSamples*> target, Function function)
{
    auto call = [target, function] {
        if (auto strong = target.lock())
            function (**strong);
    };
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && juce::MessageManager::getInstance()->isThisTheMessageThread())
        call();
    else
        juce::MessageManager::callAsync (std::move (call));
}
} // namespace

MissingSamples::MissingSamples (KivAudioDataLoader& l, KivPropertiesBase& s, ParamHelper& h)
    : loader (l), settings (s), paramHelper (h), presenter (showNativeBox), alive (std::make_shared<MissingSamples*> (this))
{
}

MissingSamples::~MissingSamples()
{
    // Goes first, so that a message already posted, or one the search posts while it is being
    // stopped, finds no object to call.
    alive.reset();
    stopTimer();
    cancelSearch();
}

void MissingSamples::setPresenter (Presenter p)
{
    // An empty function brings the native box back, so presenter can be called without a test.
    presenter = p ? std::move (p) : Presenter (showNativeBox);
}

//==============================================================================
void MissingSamples::check()
{
    if (! settings.isSampleNotFoundWarningEnabled() || paramHelper.allSamplesFound.load())
        return;

    // Counted before the message is posted, so isCheckPending is true as soon as check returns.
    // Two checks in quick succession get 1 and 2; the second restarts the wait, and one box then
    // settles both by setting checksDecided to 2.
    const int asked = ++checksAsked;
    onMessageThread (alive, [asked] (MissingSamples& self) {
        self.waitedMs = 0;
        self.checkAsked = asked;
        self.startTimer (pollMs);
    });
}

void MissingSamples::timerCallback()
{
    // The restore has queued the job that recreates the zones; the list is
    // made once it has run.
    const bool jobRunning = loader.getThreadPool().getNumJobs() > 0;
    // The waiting time grows only while a job is there. At 20 ms a tick the sum reaches 10000 on
    // the 500th tick, and the box is then shown although the job still runs.
    if (jobRunning && (waitedMs += pollMs) < maxWaitForJobMs)
        return;

    // Stopped before the box is shown, so that no further tick asks again; the check counts as
    // decided only after the presenter was called.
    stopTimer();
    showBox();
    checksDecided = checkAsked;
}

MissingSamples::Box MissingSamples::composeBox (const juce::OwnedArray<MissingSampleEntry>& missing,
                                                const juce::File& folder)
{
    const juce::String lineEnd ("\r\n");
    Box box;
    box.title = "Kiv-Sampler: Missing samples";
    box.message << "Please open Kiv-Sampler and fix following sample paths:" << lineEnd << lineEnd;
    for (int i = 0; i < juce::jmin (maxListedFiles, missing.size()); ++i)
        box.message << missing[i]->zone->url << lineEnd;
    // With eight missing files the box lists seven paths and this line.
    if (missing.size() > maxListedFiles)
        box.message << "more..." << lineEnd;

    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
    {
        box.message << lineEnd << lineEnd << "Do you want to look for the samples in this path?" << lineEnd
                    << folder.getFullPathName();
        // The order matters: the presenter answers with the button's index, and answer starts the
        // search on 1.
        box.buttons = { "NO", "YES" };
        box.folder = folder;
    }
    else
    {
        box.buttons = { "OK" };
    }
    return box;
}

void MissingSamples::showBox()
{
    juce::OwnedArray<MissingSampleEntry> missing;
    collectMissingSampleEntries (loader, missing);
    // Every zone turned out to be there after all: nothing to ask.
    if (missing.isEmpty())
        return;

    auto box = composeBox (missing, settings.getDirectory (PropertyKeys::sampleNotFoundDirectory));
    // The box has its own copy of the paths. The entries go before it is shown, since a restore
    // may delete their zones while it is open.
    deleteMissingSampleEntries (missing);

    const bool asks = box.buttons.size() == 2;
    // Kept with the question, so that YES searches the folder the box named even if the setting
    // has changed since.
    const auto folder = box.folder;
    std::weak_ptr<MissingSamples*> target = alive;
    presenter (box, [target, folder, asks] (int button) {
        if (! asks)
            return;
        onMessageThread (target, [folder, button] (MissingSamples& self) { self.answer (button, folder); });
    });
}

void MissingSamples::answer (int button, const juce::File& folder)
{
    if (button == 1)
        startSearch (folder);
}

//==============================================================================
void MissingSamples::startSearch (const juce::File& folder)
{
    cancelSearch();

    const auto names = wantedNamesOf (loader);

    std::weak_ptr<MissingSamples*> target = alive;
    // If search 1 has posted its end and search 2 starts before that message runs, the message
    // brings 1 while the counter is 2, and searchFinished drops it.
    const int generation = ++searchGeneration;
    auto probe = SearchSamplesInDirectoryThread::decodesIn (loader.getMappingStore());
    search = std::make_unique<SearchSamplesInDirectoryThread> (folder, names, std::move (probe), [target, generation] {
        // Zones are only touched on the message thread, where restores delete them.
        onMessageThread (target, [generation] (MissingSamples& self) { self.searchFinished (generation); });
    });
    search->startThread();
}

void MissingSamples::cancelSearch()
{
    if (search == nullptr)
        return;
    search->signalThreadShouldExit();
    // A timeout of -1 waits as long as the walk needs to notice the signal, so the thread is not
    // killed halfway.
    search->stopThread (-1);
    search.reset();
}

bool MissingSamples::isSearching() const
{
    return search != nullptr;
}

void MissingSamples::searchFinished (int generation)
{
    // The message of a search that was cancelled or replaced meanwhile.
    if (search == nullptr || generation != searchGeneration)
        return;

    search->stopThread (-1); // it has ended its walk and is returning
    // Copied after the thread has ended and before the search is deleted. With search already
    // null, the callback below sees isSearching as false and may start another search.
    const auto matches = search->getMatches();
    search.reset();

    const auto relinked = relinkMissingZones (loader, matches);

    if (onSearchFinished)
        onSearchFinished ((int) relinked.size());
}
