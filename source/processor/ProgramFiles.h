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
#include "samples/FolderScan.h"
#include "samples/PatientThreadPool.h"

class IPresetSelectorInterface;

/** The programs of the current preset's folder: the ".kivsmpl" and ".sfz"
    files directly in the folder of the preset opened last, as the side
    browser shows them and in its order (no hidden file, so the companion
    files another system leaves beside copied presets take no number).
    Selects one by its position (a MIDI program change through the change
    queue) or steps to the next or previous one that opens ("presetup",
    "presetdown"), passing over files that cannot be opened. A step from a
    preset that is no longer in its folder (removed or renamed by another
    program) goes to the neighbour of the place where its name would stand.

    A step asked for from any thread is carried out 20 ms later on the message
    thread (one asked off it, after the change queue's next tick too), so
    that a host that sets the step parameter from its audio thread never
    waits for a preset load, a lock or the heap. ".sfz" programs are imported.

    The list is kept: listing and sorting a folder of 20,000 presets takes a
    tenth of a second, which no step or program change waits for on the
    message thread. The list serves while it is of the current preset's
    folder, the folder is the very one it listed and unchanged since: its
    modification time (to the nanosecond where the system keeps it so) and
    its change time, which no program can set back (a sync tool that puts
    the modification time back moves it), are those it had when the list
    was made; and the current preset is in it or gone. Otherwise a thread
    of this object lists the folder again and the selections and steps
    asked for meanwhile are carried out, in order, when the list arrives.
    A list begun before a selection or step was asked for serves it only
    as a kept list does: the folder may have changed in between. A list the
    folder changed since it was made (before it reached the message thread)
    lists the folder once more before it serves, and so does a program
    number past the end of a list that may be stale before it is dropped;
    a drop is written to the log. Opening or
    saving a preset lists its folder ahead (listAhead), so that the first
    step seldom waits.

    Every selection and step is marked as it is asked for, and that order
    decides: a program change replaces every step asked before it, one
    still gathering on its timer included, and a step asked after it steps
    from the program it opens, so the host's last word stands. A step asked
    for while one waits for the list adds to it (two steps forward go two
    files on).

    Which file a step opens is decided on the same thread: it reads and
    parses the files after (or before) the current one, in order, until one
    opens, and the message thread then opens what it read, so a folder of
    broken presets never holds the message thread for their parsing. A file
    found unopenable is named once to the user and remembered then by its
    identity and version, passed over without being read again until it
    changes (a step a program change cut short names and remembers none).
    A file that changed between its reading and its opening is read again.

    What a program change could not open (the file and why) and the files a
    step passed over are told to the reporter (setFailureReporter: the open
    editor's info box), or written to the log when none is installed.

    Thread contract: requestStep and programChangeAsked from any thread, the
    audio thread's included (lock-free; a step asked off the message thread
    waits for the change queue's tick, which calls takeStepAskedElsewhere);
    selectProgramNow on the rendering thread for an offline program change;
    the rest on the message thread.
*/
class ProgramFiles : public IProgramSelector, private juce::Timer, private juce::AsyncUpdater
{
public:
    explicit ProgramFiles (IPresetSelectorInterface& presetSelector);
    ~ProgramFiles() override;

    /** Opens the index-th program file; others do nothing. At once when
        the kept list serves, else when the folder's list arrives. A file
        that cannot be opened is told. Message thread. */
    void selectProgram (int index) override;

    /** selectProgram for a change marked as it was asked (programChangeAsked).
        Message thread. */
    void selectProgramAsked (int index, unsigned int asked) override;

    /** Marks a program change as it is asked for. Any thread, lock-free. */
    unsigned int programChangeAsked() noexcept override { return markAsk(); }

    /** The mark a step asked on the message thread takes while it is set
        (see IProgramSelector). Message thread. */
    void carryStepAsked (unsigned int asked) override { carriedStepAsked = asked; }

    /** Opens the index-th program file before it returns: lists the folder
        on the calling thread when the kept list does not serve. The
        rendering thread, for an offline program change. */
    void selectProgramNow (int index) override;

    /** selectProgramNow for a change marked as it was asked: what was asked
        before it and waits for the message thread (a program change, a
        step) is dropped. The rendering thread. */
    void selectProgramNowAsked (int index, unsigned int asked) override;

    /** Lists the current preset's folder on the listing thread when the kept
        list does not serve it, so that the first step or program change
        after a preset was opened or saved finds the list made. Message thread. */
    void listAhead();

    /** Steps to the next (+1) or previous (-1) program file shortly. Any
        thread (see above): off the message thread it only marks the step,
        lock-free and without the heap, for the change queue's next tick. */
    void requestStep (int direction);

    /** Takes the step asked off the message thread since the last call, to
        gather it as one asked here. Message thread (the change queue's tick). */
    void takeStepAskedElsewhere() override;

    /** The direction of the pending or last step: +1, -1, or 0 before the first. Any thread. */
    int getStepDirection() const { return stepDirection.load(); }

    /** Whether a step or selection asked for has not been carried out yet
        (its timer runs, it waits for the folder's list, or for the file it
        is to open to be read). Message thread. */
    bool isStepPending() const;

    /** Who is told why a program file could not be opened ("Could not load
        <file>: <reason>") and which files a step passed over: the open
        editor shows it in its info box. Null (as at first) writes it to the
        log. Message thread. */
    void setFailureReporter (std::function<void (const juce::String& message)> reporter);

    /** How many times the folder has been listed (for tests). Any thread. */
    int getListingCount() const { return listings.load(); }

    /** How many program files have been opened (for tests and benchmarks). Any thread. */
    int getOpenCount() const { return opens.load(); }

    /** Whether the listing thread makes a list asked for (for tests). Message thread. */
    bool isListing() const { return listingFolder != juce::File(); }

    /** How many selections and steps wait for the folder's list or for a
        step's file to be read (for tests). Message thread. */
    int getWaitingCount() const { return (int) waiting.size(); }

    /** Tests only: runs on the listing thread before it lists a folder. Set
        it while no listing runs. */
    std::function<void()> onListing;

    /** Tests only: runs on the listing thread before a step's search reads
        the file. Set it while no step is searched. */
    std::function<void (const juce::File&)> onSearchReading;

private:
    /** A folder's programs as listed at one moment. */
    struct Listing
    {
        juce::File folder;
        FileIdentity stamp; // of the folder: its entries changing changes it
        /** The folder had last changed long enough before the listing that a
            change since moves its time: only then does the list serve
            actions asked for after it began. */
        bool settled = false;
        /** The mark of the last selection or step asked for when it began:
            what was asked up to it, it lists the folder after. */
        juce::uint32 begunAt = 0;
        juce::Array<KivScannedEntry> programs;
        std::unordered_map<juce::String, int> positions; // by full path
        int generation = -1; // of the listing thread's request, or -1 (made by the rendering thread)

        int indexOf (const juce::String& path) const;
    };

    /** A selection (an index) or a step (a direction). */
    struct Action
    {
        bool step = false;
        int value = 0;
        juce::uint32 asked = 0;     // its mark as asked for: the order of what replaces what
        juce::uint32 listAfter = 0; // a list begun after this mark serves it
        bool listedAgain = false;   // the folder was listed again for it (changed since its list was made)
    };

    struct Search;
    class ListingJob;
    class SearchJob;

    void timerCallback() override;
    void handleAsyncUpdate() override;

    /** The next mark in the order of asking (never 0). Any thread, lock-free. */
    juce::uint32 markAsk() noexcept;
    /** Whether a program change opened on the rendering thread was asked
        after what was marked asked, and so replaced it. Any thread. */
    bool replacedOffline (juce::uint32 asked) const noexcept;
    /** replacedOffline, or a program change taken on the message thread was
        asked after it. Message thread. */
    bool replaced (juce::uint32 asked) const;
    /** Gathers a step marked asked on the timer. Message thread. */
    void gatherStep (int direction, juce::uint32 asked);
    /** Carries out what waits, each with a list that serves it. */
    void carryOut();
    /** Opens the index-th program of the listing; what fails is told, an
        index outside the list is written to the log. */
    void select (int index, const Listing& listing);
    /** Has the listing thread find the file a step opens; false when there is none that way. */
    bool startSearch (int direction, const std::shared_ptr<const Listing>& listing);
    /** The listing thread's part of a search: the first candidate that opens, read. */
    void runSearch (Search& search, const std::function<bool()>& shouldStop);
    /** The message thread's part: opens what the search read. */
    void finishSearch (const std::shared_ptr<Search>& search);
    /** Asks the listing thread for the folder's list, unless it was asked
        already and not again; a listing under way is given up. */
    void startListing (const juce::File& folder, bool again = false);
    std::shared_ptr<Listing> makeListing (const juce::File& folder, const std::function<bool()>& shouldStop) const;
    static bool serves (const Listing& listing, const juce::File& folder, const juce::String& currentPath);
    std::shared_ptr<const Listing> keptListing() const;
    /** Keeps the listing unless a newer one was asked for since its
        request (generation; -1, the rendering thread's, keeps it in any
        case); whether it was kept. */
    bool keep (std::shared_ptr<Listing> listing, int generation);
    juce::Result open (const KivScannedEntry& program, const juce::File& folder);

    /** Whether the program was found unopenable as it stands now (its
        identity and version). Any thread. */
    bool isKnownUnopenable (const juce::File& folder, const KivScannedEntry& program, const FileIdentity& stamp);
    void rememberUnopenable (const juce::File& folder, const KivScannedEntry& program, const FileIdentity& stamp);
    /** Has the message told (the reporter, else the log). Any thread: from
        another it is told on the message thread. */
    void tell (const juce::String& message);
    void tellWhatWaits();

    IPresetSelectorInterface& presetSelector;
    RelaxedAtomic<int> stepDirection { 0 };
    std::atomic<juce::uint32> asks { 0 };      // the last mark given (markAsk)
    std::atomic<juce::uint32> stepAsked { 0 }; // the mark of the step gathering on the timer
    juce::uint32 carriedStepAsked = 0;         // message thread: carryStepAsked
    juce::uint32 lastSelectionAsked = 0;       // message thread: the mark of the last program change taken
    std::atomic<juce::uint64> stepAskedElsewhere { 0 }; // (mark << 32) | (direction + 1) of the last step asked off the message thread, or 0
    std::atomic<juce::uint32> offlineAsked { 0 }; // the mark of the last program change opened by selectProgramNowAsked

    mutable std::mutex listingLock;
    std::shared_ptr<const Listing> listing;
    std::shared_ptr<Search> finishedSearch; // under listingLock: the listing thread's answer
    std::atomic<int> listings { 0 }, listingGeneration { 0 }, searchGeneration { 0 }, opens { 0 };
    std::atomic<int> arrivedGeneration { -1 }; // of the listing thread's request whose list was kept last

    std::mutex unopenableLock;
    juce::File unopenableFolder; // the folder whose files the map remembers
    std::unordered_map<juce::String, FileIdentity> unopenable; // by full path (by name when it cannot be stored)

    std::mutex toldLock;
    juce::StringArray untold; // told from another thread, not yet on the message thread

    // Message thread only.
    std::vector<Action> waiting;
    std::shared_ptr<Search> search; // the step at the front of waiting, while its file is read
    juce::File listingFolder; // the folder the listing thread is asked for, or none
    std::function<void (const juce::String&)> failureReporter;
    std::unique_ptr<PatientThreadPool> lister; // made at the first listing or search

    JUCE_DECLARE_NON_COPYABLE (ProgramFiles)
};
