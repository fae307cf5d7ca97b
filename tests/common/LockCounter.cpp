/*
 * Puts its own pthread_mutex_lock ahead of the real one, which dlsym finds as the next definition.
 * While a thread is counting, each call stores its caller and mutex in that thread's arrays, then
 * goes on to the real lock.
 */
#include "LockCounter.h"
#include "ThreadCallCount.h"

#include <dlfcn.h>
#include <pthread.h>

namespace
{
using LockFunction = int (*) (pthread_mutex_t*);

thread_local kivtest::ThreadCallCount taken;
thread_local void* callers[16384];
thread_local const void* mutexes[16384];

LockFunction realLock()
{
    // Resolved once, before any test thread counts.
    static const LockFunction function = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return function;
}

const bool resolvedAtStart = (realLock(), true);
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (taken.counting)
    {
        if (taken.count < 16384)
        {
            callers[taken.count] = __builtin_return_address (0);
            mutexes[taken.count] = mutex;
        }
        // Counted after the stores, since the old count is the slot: the first lock fills index 0.
        // Locks beyond 16384 are counted but not recorded.
        taken.note();
    }
    auto function = realLock();
    return function != nullptr ? function (mutex) : 0;
}

namespace kivtest::locks
{
bool available()
{
    return realLock() != nullptr;
}

void begin()
{
    taken.begin();
}

int end()
{
    return taken.end();
}

void* caller (int index)
{
    // Slots are not cleared between counts, so an index at or past end()'s result can give an
    // earlier count's address.
    return index < 16384 ? callers[index] : nullptr;
}

const void* mutex (int index)
{
    return index < 16384 ? mutexes[index] : nullptr;
}
} // namespace kivtest::locks
