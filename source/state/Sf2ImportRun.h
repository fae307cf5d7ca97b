#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

#include "state/Sf2Import.h"

/** One "Import" or "Export All" on a thread of its own: Sf2Import::write and
    Sf2Import::prepare run there while the editor goes on answering, and the
    outcome is handed to the message thread, where the owner applies it
    (Sf2Import::apply), at the cost of the instrument's settings alone.

    Cancel asks the run to stop; it stops at the next block of points, zone
    or block of preset text it reaches (a fraction of a second at any point),
    removes the files of the sub-sound it was working on and reports a
    cancelled outcome.

    Thread contract: made, asked and destroyed on the message thread; the
    progress may be read from any thread.
*/
class Sf2ImportRun : private juce::Thread
{
public:
    using Done = std::function<void (Sf2Import::Outcome)>;

    /** Starts at once. onDone is called on the message thread when the run
        has ended, unless this object is destroyed first. */
    Sf2ImportRun (Sf2Import::Request request, Done onDone);

    /** Asks the run to stop and waits for its thread, which is as long as
        the stop takes (Sf2Import::write answers the request within a
        fraction of a second): the thread itself removes the unfinished
        sub-sound's files and lets go of what the run built before it ends,
        so nothing of that is left to the caller. onDone is not called. */
    ~Sf2ImportRun() override;

    void cancel() { progress.stopRequested = true; }

    /** Stops the run and waits for its thread, as the destructor does, for
        an owner that must tell the user how far the run came before it was
        stopped: the sub-sounds it finished. onDone is not called. */
    int stopAndWait();
    bool isCancelling() const { return progress.stopRequested.load(); }

    const Sf2Import::Progress& getProgress() const { return progress; }
    const Sf2Import::Request& getRequest() const { return request; }

private:
    void run() override;

    Sf2Import::Request request;
    Sf2Import::Progress progress;
    Done onDone;
    // Read and cleared on the message thread only: the hand-over looks whether the run still lives.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sf2ImportRun)
};
