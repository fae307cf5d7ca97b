#pragma once

// The locks the audio thread takes by design, and a count of what a stretch of
// the audio thread's work did beyond its contract (heap, other locks), for the
// tests of the real-time contract. The program links kiv_allocation_counter
// and kiv_lock_counter.
//
// Threads: countRealtime on the thread to be counted; isDesignedAudioLock anywhere.

#include <algorithm>

#include "common/AllocationCounter.h"
#include "common/LockCounter.h"
#include "engine/KivMpeInstrument.h"
#include "engine/KivMpeProcessor.h"
#include "processor/KivCore.h"

namespace kivtest
{
/** True for a lock the audio thread takes by design (ARCHITECTURE.md's list):
    the keyboard state's, the callback lock and the MPE instrument's own. */
inline bool isDesignedAudioLock (KivCore& core, const void* mutex)
{
    const auto& instrument = core.getMpeProcessor()->getInstrument();
    const auto* instrumentBegin = reinterpret_cast<const char*> (&instrument);
    const auto* m = static_cast<const char*> (mutex);
    return mutex == &core.keyboardState.getLock() || mutex == &core.getCallbackLock()
           || (m >= instrumentBegin && m < instrumentBegin + sizeof (instrument));
}

/** What a stretch of work did on the calling thread beyond the contract. */
struct RealtimeCount
{
    int allocations = 0;
    int foreignLocks = 0; // locks that `allowed` refused
};

/** Runs work() on the calling thread, counting its heap allocations and the
    locks it took that allowed (const void* mutex) refuses (of the first
    16,384, as many as the lock counter keeps). */
template <typename Work, typename Allowed>
RealtimeCount countRealtime (Work&& work, Allowed&& allowed)
{
    allocations::begin();
    locks::begin();
    work();
    const int taken = locks::end();
    RealtimeCount count;
    count.allocations = allocations::end().allocations;
    for (int i = 0; i < std::min (taken, 16384); ++i)
        count.foreignLocks += allowed (locks::mutex (i)) ? 0 : 1;
    return count;
}
} // namespace kivtest
