#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include "samples/KivAudioDataLoader.h"

namespace kivtest
{
/** A long load made deterministic: a job on the loader's worker that holds
    it until the test lets it go, as a large preset's loading holds it for
    seconds. What is queued behind it waits; it gives the worker up early
    only when the loader's queue is emptied (a preset load, a restore, the
    loader deleted), as a real load does when asked to stop.

    Thread contract: made, released and deleted on the test's thread. */
class HeldLoad
{
public:
    explicit HeldLoad (KivAudioDataLoader& loader) : state (std::make_shared<State>())
    {
        loader.addJob (new Job (state));
        holding = state->started.wait (20000);
    }

    ~HeldLoad() { release(); }

    /** Whether the worker was reached and is held. */
    bool isHolding() const { return holding && ! state->done.load(); }

    /** Lets the worker go on with what is queued behind. */
    void release() { state->go.signal(); }

private:
    struct State
    {
        juce::WaitableEvent started, go;
        std::atomic<bool> done { false };
    };

    class Job : public juce::ThreadPoolJob, private juce::Thread::Listener
    {
    public:
        explicit Job (std::shared_ptr<State> s) : juce::ThreadPoolJob ("held load"), state (std::move (s)) {}

        JobStatus runJob() override
        {
            addListener (this);
            state->started.signal();
            while (! shouldExit() && ! state->go.wait (-1))
            {
            }
            removeListener (this);
            state->done = true;
            return jobHasFinished;
        }

    private:
        void exitSignalSent() override { state->go.signal(); }
        std::shared_ptr<State> state;
    };

    std::shared_ptr<State> state;
    bool holding = false;
};
} // namespace kivtest
