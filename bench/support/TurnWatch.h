#pragma once

// How long the message loop takes to answer while the editor is in use, as
// a person at the window would feel it: what the window benchmarks report
// beside the goal of 50 ms. Linux only (it reads the kernel's per-thread
// run-queue times); message thread, apart from its own thread.

#include <juce_events/juce_events.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace kivbench
{
/** How long the message loop takes to answer: a thread of its own posts a
    message every 5 ms, and the message thread measures, when the message
    runs, how long it waited in the queue, which is at least the rest of
    the turn under way when it was posted. The time that the message thread
    and the X server (whose answers painting waits for) waited for a
    processor on a busy machine is not the program's and is left out (Linux
    counts it per thread), as are messages posted during the test's own
    pauses (reading the window back). */
class TurnWatch : private juce::Thread
{
public:
    TurnWatch() : juce::Thread ("turn watch"), state (std::make_shared<State>())
    {
        state->tasks.push_back ("/proc/self/task/" + std::to_string ((long) ::syscall (SYS_gettid)) + "/schedstat");
        // The private X server is a child of this program.
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            if (stat.contains ("(Xvfb)")
                && stat.fromFirstOccurrenceOf (") ", false, false).fromFirstOccurrenceOf (" ", false, false).getIntValue() == (int) ::getpid())
                for (const auto& task : juce::RangedDirectoryIterator (entry.getFile().getChildFile ("task"), false, "*",
                                                                       juce::File::findDirectories))
                    state->tasks.push_back (task.getFile().getChildFile ("schedstat").getFullPathName().toStdString());
        }
    }
    ~TurnWatch() override { stop(); }

    void start() { startThread(); }
    void stop()
    {
        stopThread (-1); // never killed: a kill inside callAsync could leave the message queue locked
        state->stopped = true;
    }
    /** Message thread: messages posted from now until resume are not counted. */
    void pause() { state->paused = true; }
    void resume()
    {
        state->paused = false;
        state->countFrom = juce::Time::getMillisecondCounterHiRes();
    }

    double longestMs() const { return state->longestMs; }
    int answers() const { return state->answers; }
    /** Whether the X server's waits are known and left out too. */
    bool watchesTheXServer() const { return state->tasks.size() > 1; }

private:
    struct State
    {
        std::vector<std::string> tasks; // the message thread, then the X server's threads
        double longestMs = 0.0, countFrom = 0.0;
        int answers = 0;
        bool paused = false, stopped = false;

        /** Milliseconds the watched threads have waited for a processor. */
        double queuedMs() const
        {
            double ms = 0.0;
            for (const auto& task : tasks)
            {
                std::ifstream stat (task);
                unsigned long long onCpu = 0, queued = 0;
                if (stat >> onCpu >> queued)
                    ms += (double) queued / 1.0e6;
            }
            return ms;
        }
    };

    void run() override
    {
        while (! threadShouldExit())
        {
            const auto posted = juce::Time::getMillisecondCounterHiRes();
            const auto queuedThen = state->queuedMs();
            juce::MessageManager::callAsync ([s = state, posted, queuedThen] {
                if (s->stopped || s->paused || posted < s->countFrom)
                    return;
                const auto waited = juce::Time::getMillisecondCounterHiRes() - posted - (s->queuedMs() - queuedThen);
                s->longestMs = juce::jmax (s->longestMs, waited);
                ++s->answers;
            });
            wait (5);
        }
    }

    std::shared_ptr<State> state;
};

/** The framework's clock in milliseconds. */
inline double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** Runs the message loop until done answers true or the time is up; done's last answer. Message thread. */
inline bool turnUntil (const std::function<bool()>& done, double timeoutMs)
{
    const double end = nowMs() + timeoutMs;
    while (! done() && nowMs() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return done();
}
} // namespace kivbench
