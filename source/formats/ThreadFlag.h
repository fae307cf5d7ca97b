#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

/** A boolean of each thread, kept without thread-local storage.

    A plug-in is a library loaded with dlopen: the first time a thread touches
    such a library's thread-local storage, the C library allocates that
    thread's copy, and a host may start a new audio thread whenever playback
    starts. The format layers mark "this thread is applying the host's own
    change" with a ThreadFlag instead (our CLAP layer, and the framework's VST3
    and VST2 wrappers, which the build compiles with this in place of their
    thread-locals).

    A thread's flag is set while its id holds one of the slots. Only the thread
    itself claims and frees its slot; others only compare ids, so reading is
    lock-free and no thread ever sees another's flag. With every slot taken,
    setting the flag does nothing (and it reads false): a host change is then
    reported back to the host, which takes it as the value it sent.

    Thread contract: any thread, lock-free, allocation-free; each thread reads
    and writes only its own flag.
*/
class ThreadFlag
{
public:
    ThreadFlag() = default;

    /** The calling thread's flag. */
    bool get() const noexcept
    {
        const auto self = juce::Thread::getCurrentThreadId();
        for (const auto& slot : slots)
            if (slot.load (std::memory_order_relaxed) == self)
                return true;
        return false;
    }

    operator bool() const noexcept { return get(); }

    /** Sets or clears the calling thread's flag. */
    ThreadFlag& operator= (bool shouldBeSet) noexcept
    {
        const auto self = juce::Thread::getCurrentThreadId();
        for (auto& slot : slots)
            if (slot.load (std::memory_order_relaxed) == self)
            {
                if (! shouldBeSet)
                    slot.store (nullptr, std::memory_order_relaxed);
                return *this;
            }

        if (shouldBeSet)
            for (auto& slot : slots)
            {
                juce::Thread::ThreadID expected = nullptr;
                if (slot.compare_exchange_strong (expected, self, std::memory_order_relaxed))
                    return *this;
            }
        return *this;
    }

    /** Sets the calling thread's flag for its lifetime; an inner scope leaves
        it to the outer one. */
    class Scope
    {
    public:
        explicit Scope (ThreadFlag& f) noexcept : flag (f), wasSet (f.get())
        {
            if (! wasSet)
                flag = true;
        }

        ~Scope()
        {
            if (! wasSet)
                flag = false;
        }

    private:
        ThreadFlag& flag;
        const bool wasSet;

        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

    static constexpr size_t numSlots = 32;

private:
    std::array<std::atomic<juce::Thread::ThreadID>, numSlots> slots {};

    JUCE_DECLARE_NON_COPYABLE (ThreadFlag)
};
