#include "state/Sf2ImportRun.h"

#include <algorithm>
#include <vector>

class Sf2ImportRun::Worker : public juce::Thread
{
public:
    Worker (Sf2Import::Request r, Done done)
        : juce::Thread ("SF2 import"), request (std::move (r)), onDone (std::move (done))
    {
    }

    ~Worker() override { waitForThreadToExit (-1); }

    void run() override
    {
        auto outcome = std::make_shared<Sf2Import::Outcome> (Sf2Import::write (request, progress));
        // What goes into the instrument is read here, and what a stopped or
        // failed run built for it is let go here, not on the message thread
        // (the zones of a sub-sound of tens of thousands of regions take a good
        // part of a second to read, and a while to free).
        if (outcome->succeeded())
            Sf2Import::prepare (request, *outcome);
        for (auto& layer : outcome->layers)
            layer.reset();
        juce::MessageManager::callAsync ([this, living = alive, outcome] {
            if (! *living)
                return;
            // The callback may destroy this run: it is called from a copy.
            const auto done = onDone;
            done (std::move (*outcome));
        });
    }

    Sf2Import::Request request;
    Sf2Import::Progress progress;
    Done onDone;
    // Read and cleared on the message thread only: the hand-over looks whether the run still lives.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

namespace
{
/** The threads of runs stopped by their destruction, kept until they have
    ended; the framework's shutdown waits for those still going, so no
    thread of a run outlives the code it runs. Message thread. */
class StoppedRuns : private juce::DeletedAtShutdown
{
public:
    ~StoppedRuns() override
    {
        clearSingletonInstance();
        runs.clear(); // each waits for its thread
    }

    void keep (std::unique_ptr<juce::Thread> run)
    {
        removeEnded();
        runs.push_back (std::move (run));
    }

    int numGoing()
    {
        removeEnded();
        return (int) runs.size();
    }

    bool waitForAll (int timeoutMs)
    {
        const double end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        for (auto& run : runs)
        {
            const int left = timeoutMs < 0 ? -1 : juce::jmax (0, (int) (end - juce::Time::getMillisecondCounterHiRes()));
            if (! run->waitForThreadToExit (left))
                return false;
        }
        runs.clear();
        return true;
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (StoppedRuns)

private:
    void removeEnded()
    {
        runs.erase (std::remove_if (runs.begin(), runs.end(), [] (const auto& run) { return ! run->isThreadRunning(); }),
                    runs.end());
    }

    std::vector<std::unique_ptr<juce::Thread>> runs;
};

JUCE_IMPLEMENT_SINGLETON (StoppedRuns)
} // namespace

Sf2ImportRun::Sf2ImportRun (Sf2Import::Request r, Done done)
    : worker (std::make_unique<Worker> (std::move (r), std::move (done)))
{
    worker->startThread();
}

Sf2ImportRun::~Sf2ImportRun()
{
    *worker->alive = false;
    cancel();
    if (worker->isThreadRunning())
        StoppedRuns::getInstance()->keep (std::move (worker));
}

void Sf2ImportRun::cancel()
{
    worker->progress.stopRequested = true;
}

int Sf2ImportRun::stopAndWait()
{
    *worker->alive = false;
    cancel();
    worker->waitForThreadToExit (-1);
    return worker->progress.subsoundsDone.load();
}

bool Sf2ImportRun::isCancelling() const
{
    return worker->progress.stopRequested.load();
}

const Sf2Import::Progress& Sf2ImportRun::getProgress() const
{
    return worker->progress;
}

const Sf2Import::Request& Sf2ImportRun::getRequest() const
{
    return worker->request;
}

int Sf2ImportRun::getNumStoppedRuns()
{
    auto* runs = StoppedRuns::getInstanceWithoutCreating();
    return runs != nullptr ? runs->numGoing() : 0;
}

bool Sf2ImportRun::waitForStoppedRuns (int timeoutMs)
{
    auto* runs = StoppedRuns::getInstanceWithoutCreating();
    return runs == nullptr || runs->waitForAll (timeoutMs);
}
