#include "samples/PatientThreadPool.h"

#include <atomic>

PatientThreadPool::~PatientThreadPool()
{
    removeAllJobs (true, -1);

    // The pool keeps its thread to itself: a last job, run at once by the
    // now idle thread, says which it is.
    std::atomic<juce::Thread*> worker { nullptr };
    juce::WaitableEvent known;
    addJob ([&worker, &known] {
        worker = juce::Thread::getCurrentThread();
        known.signal();
    });
    known.wait (-1);
    removeAllJobs (true, -1);

    // Ended here, the thread is no longer running when the framework's
    // destructor would give it its half second.
    if (auto* thread = worker.load())
        thread->stopThread (-1);
}
