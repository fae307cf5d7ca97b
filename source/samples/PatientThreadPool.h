#pragma once

#include <juce_core/juce_core.h>

/** A pool of one worker thread that, as it goes, waits for that thread to end
    however long it takes, and never kills it.

    The framework's pool gives its threads half a second to end and then
    kills them. On a busy machine even an idle thread may not have woken by
    then, and a killed thread goes on for a moment in the pool that is being
    deleted: a crash some time later, wherever the program is then. Every
    owner here already waits for its jobs without a time-out; this waits for
    the thread in the same way.

    Thread contract: as juce::ThreadPool; the destructor on any thread but the
    pool's own, and it waits for the running job to end (jobs are asked to
    stop first, so they should look at shouldExit()).
*/
class PatientThreadPool : public juce::ThreadPool
{
public:
    PatientThreadPool() : juce::ThreadPool (1) {}
    ~PatientThreadPool();

private:
    JUCE_DECLARE_NON_COPYABLE (PatientThreadPool)
};
