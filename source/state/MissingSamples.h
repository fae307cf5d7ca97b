#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

#include "state/MissingSampleEntry.h"
#include "state/SearchSamplesInDirectoryThread.h"

class KivAudioDataLoader;
class KivPropertiesBase;
class ParamHelper;

/** After a host restore, offers to look for the samples that the restored
    zones name but that no longer exist, in a message box that lists up to
    seven of them, and reloads every zone whose file a folder search finds.

    Whether to offer is decided at the check (the setting and the decoder's
    flag at that moment); the list is made on the message thread once the
    restore's sample job has created the zones, so that it is complete. The
    box is shown on the message thread whatever thread the host restores on.
    The walk runs on its own thread with audio going; the found files are
    loaded by the loader's worker. Destroying this object (with the processor)
    cancels a running search and turns a late answer of the box into nothing.

    Threads: check from any thread but the audio thread; everything else on
    the message thread.
*/
class MissingSamples : private juce::Timer
{
public:
    struct Box
    {
        juce::String title;
        juce::String message;
        juce::StringArray buttons;
        juce::File folder;
    };

    /** Shows a box and later calls answer with the index of the pressed
        button; may call it at any time, also never. */
    using Presenter = std::function<void (const Box& box, std::function<void (int)> answer)>;

    MissingSamples (KivAudioDataLoader& loader, KivPropertiesBase& settings, ParamHelper& paramHelper);
    ~MissingSamples() override;

    /** The check after a restore (see above). Any thread but the audio thread. */
    void check();

    /** Replaces the native message box (tests have no display). Message thread. */
    void setPresenter (Presenter presenter);

    /** Looks for the missing samples below the folder and reloads the zones
        whose files are found; a search already running is cancelled first.
        Message thread. */
    void startSearch (const juce::File& folder);

    /** Stops a running search and waits for its thread. Message thread. */
    void cancelSearch();

    /** Message thread. */
    bool isSearching() const;

    /** Whether a check has not yet decided (shown its box or found nothing to
        ask). Any thread; for tests, which wait for it rather than for a time. */
    bool isCheckPending() const { return checksAsked.load() != checksDecided.load(); }

    /** Called on the message thread when a search's loads are queued. Set on the message thread. */
    std::function<void (int reloadedZones)> onSearchFinished;

    /** The box's text for a list and a search folder (empty: no question). Any thread. */
    static Box composeBox (const juce::OwnedArray<MissingSampleEntry>& missing, const juce::File& folder);

    static constexpr int maxListedFiles = 7;

private:
    void timerCallback() override;
    void showBox();
    void answer (int button, const juce::File& folder);
    void searchFinished (int generation);

    KivAudioDataLoader& loader;
    KivPropertiesBase& settings;
    ParamHelper& paramHelper;
    Presenter presenter;
    std::unique_ptr<SearchSamplesInDirectoryThread> search;
    int waitedMs = 0;
    int checkAsked = 0; // the last check whose timer runs
    std::atomic<int> checksAsked { 0 }, checksDecided { 0 };
    int searchGeneration = 0;

    // Callbacks that may outlive this object (the box's answer, messages
    // posted from other threads) hold only a weak reference to it.
    std::shared_ptr<MissingSamples*> alive;

    JUCE_DECLARE_NON_COPYABLE (MissingSamples)
};
