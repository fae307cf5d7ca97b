#include "LockCounter.h"

#include <dlfcn.h>
#include <pthread.h>

namespace
{
using LockFunction = int (*) (pthread_mutex_t*);

thread_local bool counting = false;
thread_local int count = 0;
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
    if (counting)
    {
        if (count < 16384)
        {
            callers[count] = __builtin_return_address (0);
            mutexes[count] = mutex;
        }
        ++count;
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
    count = 0;
    counting = true;
}

int end()
{
    counting = false;
    return count;
}

void* caller (int index)
{
    return index < 16384 ? callers[index] : nullptr;
}

const void* mutex (int index)
{
    return index < 16384 ? mutexes[index] : nullptr;
}
} // namespace kivtest::locks
