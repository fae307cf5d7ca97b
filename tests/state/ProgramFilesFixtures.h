#pragma once

// What the program files tests share: the name of the preset open, a wait
// until nothing asked of the program files waits, and a gate that holds one
// of their threads at a test hook. Message thread, but for Gate::pass (the
// held thread).

#include <condition_variable>
#include <mutex>

#include "common/TestHelpers.h"
#include "processor/KivCore.h"
#include "processor/ProgramFiles.h"

namespace programfixtures
{
inline juce::String currentName (KivCore& core)
{
    return juce::File (core.getCurrentPresetPath()).getFileName();
}

/** Until nothing asked of the program files waits, and no listing runs. */
inline bool settle (ProgramFiles& programs)
{
    return kivtest::runMessageLoopUntil ([&] { return ! programs.isStepPending() && ! programs.isListing(); }, 60000);
}

/** Where a thread of the program files stops, at one of its test hooks,
    until the test opens it. Made before the instance and opened before the
    instance goes (OpenAtEnd), so that a test that ends early never leaves
    the instance waiting for its thread. */
struct Gate
{
    void pass()
    {
        std::unique_lock<std::mutex> guard (lock);
        reached = true;
        opened.wait (guard, [this] { return isOpen; });
    }
    void open()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            isOpen = true;
        }
        opened.notify_all();
    }
    bool wasReached()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return reached;
    }

    struct OpenAtEnd
    {
        Gate& gate;
        ~OpenAtEnd() { gate.open(); }
    };

    std::mutex lock;
    std::condition_variable opened;
    bool isOpen = false, reached = false;
};
} // namespace programfixtures
