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

    A run destroyed while it goes (its dialog closed with the editor) stops
    the same way on its own thread, which the message thread does not wait
    for: removing the files of a sub-sound of tens of thousands of zones
    takes a good part of a second. The stopped thread is kept until it has
    ended, and waited for when the framework shuts down (or by
    waitForStoppedRuns).

    Thread contract: made, asked and destroyed on the message thread; the
    progress may be read from any thread.
*/
class Sf2ImportRun
{
public:
    using Done = std::function<void (Sf2Import::Outcome)>;

    /** Starts at once. onDone is called on the message thread when the run
        has ended, unless this object is destroyed first. */
    Sf2ImportRun (Sf2Import::Request request, Done onDone);

    /** Asks the run to stop and returns at once; its thread removes the
        unfinished sub-sound's files and lets go of what the run built before
        it ends. onDone is not called. */
    ~Sf2ImportRun();

    void cancel();

    /** Stops the run and waits for its thread, for an owner that must tell
        the user how far the run came before it was stopped: the sub-sounds
        it finished. onDone is not called. */
    int stopAndWait();
    bool isCancelling() const;

    const Sf2Import::Progress& getProgress() const;
    const Sf2Import::Request& getRequest() const;

    /** Runs stopped by their destruction whose threads have not ended yet. Message thread. */
    static int getNumStoppedRuns();
    /** Waits (up to timeoutMs, -1 for ever) until those threads have ended;
        whether they all have. Message thread. */
    static bool waitForStoppedRuns (int timeoutMs);

private:
    class Worker;
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sf2ImportRun)
};
