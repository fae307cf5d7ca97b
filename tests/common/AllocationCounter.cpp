/*
 * Replaces glibc's allocation functions and the global operator new and delete with wrappers that
 * tally and then call glibc's own __libc_ entry points. A wrapper first counts the call for its
 * thread if begin() has switched counting on there, then adds or subtracts the block's usable
 * size, both in the thread's totals and in one process-wide atomic. end() switches counting off
 * and hands back the thread's totals, while liveBytes() reads the atomic, which is kept up whether
 * or not a thread is counting. With a sanitizer or another C library the wrappers are left out and
 * the totals stay zero.
 */
#include "common/AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
  #define KIV_SANITIZED_ALLOCATOR 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KIV_SANITIZED_ALLOCATOR 1
#endif

#if defined(__GLIBC__) && ! defined(KIV_SANITIZED_ALLOCATOR)
 // __GLIBC__ comes from the C library headers included above, so this test has to stay below them.
 #define KIV_COUNTS_ALLOCATIONS 1
#endif

namespace
{
// Plain thread-locals of the executable: reading them needs no allocation.
thread_local bool counting = false;
thread_local int allocationsSeen = 0;
thread_local int releasesSeen = 0;
thread_local std::size_t bytesAllocatedSeen = 0;
thread_local std::size_t bytesReleasedSeen = 0;

// Constant-initialised, so the allocations made before main are tallied too.
std::atomic<std::size_t> bytesInUse { 0 };

// Counts the call, not its success: a failed allocation raises the count but adds no bytes.
inline void countAllocation()
{
    if (counting)
        ++allocationsSeen;
}

// Releasing null does nothing, so it is not counted.
inline void countRelease (void* pointer)
{
    if (counting && pointer != nullptr)
        ++releasesSeen;
}
} // namespace

#if defined(__GLIBC__) && ! defined(KIV_SANITIZED_ALLOCATOR)
extern "C" size_t malloc_usable_size (void*);

namespace
{
// Tallies the usable size, which can exceed the size asked for. tallyRelease() asks the same
// question of the same block, so the two cancel exactly.
inline void* tallyAllocation (void* pointer)
{
    if (pointer != nullptr)
    {
        const std::size_t size = malloc_usable_size (pointer);
        bytesInUse.fetch_add (size, std::memory_order_relaxed);
        if (counting)
            bytesAllocatedSeen += size;
    }
    return pointer;
}

// Must run before the block goes back to glibc, since the size is read from the block itself.
inline void tallyRelease (void* pointer)
{
    if (pointer != nullptr)
    {
        const std::size_t size = malloc_usable_size (pointer);
        bytesInUse.fetch_sub (size, std::memory_order_relaxed);
        if (counting)
            bytesReleasedSeen += size;
    }
}
} // namespace
#endif

namespace kivtest::allocations
{
// When this is false, begin() and end() can still be called but report zeros.
bool available()
{
#if KIV_COUNTS_ALLOCATIONS
    return true;
#else
    return false;
#endif
}

// Calls do not nest: a second begin() on the same thread discards what was counted so far.
void begin()
{
    allocationsSeen = 0;
    releasesSeen = 0;
    bytesAllocatedSeen = 0;
    bytesReleasedSeen = 0;
    counting = true;
}

Counts end()
{
    counting = false;
    return { allocationsSeen, releasesSeen, bytesAllocatedSeen, bytesReleasedSeen };
}

// Relaxed ordering keeps the sum right but orders nothing else, so two readings compare cleanly
// only if other threads are not allocating in between.
std::size_t liveBytes()
{
    return bytesInUse.load (std::memory_order_relaxed);
}
} // namespace kivtest::allocations

#if KIV_COUNTS_ALLOCATIONS
extern "C" {
// The wrappers must call these names: calling malloc or free from inside them would re-enter the
// wrapper without end.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void* __libc_valloc (size_t);
void* __libc_pvalloc (size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    countAllocation();
    return tallyAllocation (__libc_malloc (size));
}

void* calloc (size_t count, size_t size)
{
    countAllocation();
    return tallyAllocation (__libc_calloc (count, size));
}

// Counts as one allocation and no release, though both byte totals move. Growing a block from 24
// to 40 usable bytes adds 24 released and 40 allocated, so liveBytes() rises by 16. With size 0
// glibc frees the block and returns null, and the release stands.
void* realloc (void* pointer, size_t size)
{
    countAllocation();
    // The old block is released whether it moves or not: its old size goes,
    // the new block's size comes.
    tallyRelease (pointer);
    void* result = __libc_realloc (pointer, size);
    if (result == nullptr && size != 0 && pointer != nullptr)
    {
        // Adding the old size back restores liveBytes(). On a counting thread both byte totals
        // have then grown by that size, leaving their difference unchanged.
        tallyAllocation (pointer); // failed: the old block stays
        return nullptr;
    }
    return tallyAllocation (result);
}

void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return tallyAllocation (__libc_memalign (alignment, size));
}

void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return tallyAllocation (__libc_memalign (alignment, size));
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    countAllocation();
    *result = tallyAllocation (__libc_memalign (alignment, size));
    // Null for a zero size is reported as success.
    return *result != nullptr || size == 0 ? 0 : 12; // ENOMEM
}

void* valloc (size_t size)
{
    countAllocation();
    return tallyAllocation (__libc_valloc (size));
}

void* pvalloc (size_t size)
{
    countAllocation();
    return tallyAllocation (__libc_pvalloc (size));
}

void free (void* pointer)
{
    countRelease (pointer);
    tallyRelease (pointer);
    __libc_free (pointer);
}
}

namespace
{
// Goes straight to __libc_malloc, so one new counts once and not again in malloc. A zero size
// becomes 1, so null can only mean failure, which is thrown.
void* allocateObject (std::size_t size)
{
    countAllocation();
    if (void* pointer = tallyAllocation (__libc_malloc (size == 0 ? 1 : size)))
        return pointer;
    throw std::bad_alloc();
}

void* allocateAlignedObject (std::size_t size, std::align_val_t alignment)
{
    countAllocation();
    if (void* pointer = tallyAllocation (__libc_memalign ((size_t) alignment, size == 0 ? 1 : size)))
        return pointer;
    throw std::bad_alloc();
}

void releaseObject (void* pointer) noexcept
{
    countRelease (pointer);
    tallyRelease (pointer);
    __libc_free (pointer);
}
} // namespace

void* operator new (std::size_t size) { return allocateObject (size); }
void* operator new[] (std::size_t size) { return allocateObject (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedObject (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedObject (size, alignment); }

// Reports failure by returning null, so it cannot share allocateObject(), which throws.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return tallyAllocation (__libc_malloc (size == 0 ? 1 : size));
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return tallyAllocation (__libc_malloc (size == 0 ? 1 : size));
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    countAllocation();
    return tallyAllocation (__libc_memalign ((size_t) alignment, size == 0 ? 1 : size));
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    countAllocation();
    return tallyAllocation (__libc_memalign ((size_t) alignment, size == 0 ? 1 : size));
}

// All forms of delete end in releaseObject(). The size and alignment arguments can be ignored
// because the size comes from the block, and __libc_free takes aligned blocks too.
void operator delete (void* pointer) noexcept { releaseObject (pointer); }
void operator delete[] (void* pointer) noexcept { releaseObject (pointer); }
void operator delete (void* pointer, std::size_t) noexcept { releaseObject (pointer); }
void operator delete[] (void* pointer, std::size_t) noexcept { releaseObject (pointer); }
void operator delete (void* pointer, std::align_val_t) noexcept { releaseObject (pointer); }
void operator delete[] (void* pointer, std::align_val_t) noexcept { releaseObject (pointer); }
void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept { releaseObject (pointer); }
void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept { releaseObject (pointer); }
void operator delete (void* pointer, const std::nothrow_t&) noexcept { releaseObject (pointer); }
void operator delete[] (void* pointer, const std::nothrow_t&) noexcept { releaseObject (pointer); }
void operator delete (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { releaseObject (pointer); }
void operator delete[] (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { releaseObject (pointer); }
#endif
