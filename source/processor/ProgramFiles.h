#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "params/RelaxedAtomic.h"
#include "processor/IProgramSelector.h"
#include "samples/FileIdentity.h"
#include "samples/PatientThreadPool.h"

class IPresetSelectorInterface;

/** The program files of the current preset's folder: ".kivsmpl" and ".sfz"
    files directly in the folder of the preset opened last, in natural order. Selects one by its
    position (a MIDI program change through the change queue) or steps to the
    next or previous one that opens ("presetup", "presetdown"), passing over
    files that cannot be opened.

    A step asked for from any thread is carried out 20 ms later on the message
    thread, so that a host that sets the step parameter from its audio thread
    never waits for a preset load. ".sfz" programs are imported.

    The list is kept: listing and sorting a folder of 20,000 presets takes a
    tenth of a second, which no step or program change waits for on the
    message thread. The list serves while it is of the current preset's
    folder, the folder's modification time (to the nanosecond where the
    system keeps it so) is the one it had when the list was made and the
    current preset is in it; otherwise a thread of this
    object lists the folder again and the selections and steps asked for
    meanwhile are carried out, in order, when the list arrives. Opening or
    saving a preset lists its folder ahead (listAhead), so that the first
    step seldom waits. A step asked
    for while one waits for the list adds to it (two steps forward go two
    files on); a program change replaces what waits.

    Thread contract: requestStep from any thread (starting the timer takes the
    framework's timer-list lock for a moment); selectProgramNow on the
    rendering thread for an offline program change; the rest on the message
    thread.
*/
class ProgramFiles : public IProgramSelector, private juce::Timer, private juce::AsyncUpdater
{
public:
    explicit ProgramFiles (IPresetSelectorInterface& presetSelector);
    ~ProgramFiles() override;

    /** Opens the index-th program file; others do nothing. At once when
        the kept list serves, else when the folder's list arrives. Message thread. */
    void selectProgram (int index) override;

    /** Opens the index-th program file before it returns: lists the folder
        on the calling thread when the kept list does not serve. The
        rendering thread, for an offline program change. */
    void selectProgramNow (int index) override;

    /** Lists the current preset's folder on the listing thread when the kept
        list does not serve it, so that the first step or program change
        after a preset was opened or saved finds the list made. Message thread. */
    void listAhead();

    /** Steps to the next (+1) or previous (-1) program file shortly. Any thread (see above). */
    void requestStep (int direction);

    /** The direction of the pending or last step: +1, -1, or 0 before the first. Any thread. */
    int getStepDirection() const { return stepDirection.load(); }

    /** Whether a step or selection asked for has not been carried out yet
        (its timer runs, or it waits for the folder's list). Message thread. */
    bool isStepPending() const;

    /** How many times the folder has been listed (for tests). Any thread. */
    int getListingCount() const { return listings.load(); }

    /** Whether the listing thread makes a list asked for (for tests). Message thread. */
    bool isListing() const { return listingFolder != juce::File(); }

    /** How many selections and steps wait for the folder's list (for tests). Message thread. */
    int getWaitingCount() const { return (int) waiting.size(); }

    /** Tests only: runs on the listing thread before it lists a folder. Set
        it while no listing runs. */
    std::function<void()> onListing;

private:
    /** A folder's program files as listed at one moment. */
    struct Listing
    {
        juce::File folder;
        FileIdentity stamp; // of the folder: its entries changing changes it
        juce::Array<juce::File> files;
        std::unordered_map<juce::String, int> positions; // by full path
        int generation = -1; // of the listing thread's request, or -1 (made by the rendering thread)

        int indexOf (const juce::String& path) const;
    };

    /** A selection (an index) or a step (a direction). */
    struct Action
    {
        bool step = false;
        int value = 0;
    };

    class ListingJob;

    void timerCallback() override;
    void handleAsyncUpdate() override;

    void queue (Action action);
    /** Carries out what waits while the kept list serves, the list that
        just arrived (when not null) serving in any case. */
    void carryOut (const Listing* arrived);
    void perform (const Action& action, const Listing& listing);
    /** Asks the listing thread for the folder's list, unless it was asked
        already and not again; a listing under way is given up. */
    void startListing (const juce::File& folder, bool again = false);
    static std::shared_ptr<Listing> makeListing (const juce::File& folder, const std::function<bool()>& shouldStop);
    static bool serves (const Listing& listing, const juce::File& folder, const juce::String& currentPath);
    std::shared_ptr<const Listing> keptListing() const;
    /** Keeps the listing unless a newer one was asked for since its
        request (generation; -1 keeps it in any case); whether it was kept. */
    bool keep (std::shared_ptr<Listing> listing, int generation);
    juce::Result open (const juce::File& file);

    IPresetSelectorInterface& presetSelector;
    RelaxedAtomic<int> stepDirection { 0 };

    mutable std::mutex listingLock;
    std::shared_ptr<const Listing> listing;
    std::atomic<int> listings { 0 }, listingGeneration { 0 };

    // Message thread only.
    std::vector<Action> waiting;
    juce::File listingFolder; // the folder the listing thread is asked for, or none
    std::unique_ptr<PatientThreadPool> lister; // made at the first listing

    JUCE_DECLARE_NON_COPYABLE (ProgramFiles)
};
