#include "state/SettingsWriterKeeper.h"

#include <algorithm>
#include <chrono>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

namespace
{
/** Keeps the library holding this code loaded for the rest of the
    process, for a thread of it that is left running: a host that unloads
    the plug-in then leaves it mapped. True when it is pinned. */
bool pinThisLibrary()
{
#if JUCE_WINDOWS
    HMODULE module = nullptr;
    return GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                               reinterpret_cast<LPCWSTR> (reinterpret_cast<void*> (&pinThisLibrary)), &module)
        != 0;
#else
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&pinThisLibrary), &info) == 0 || info.dli_fname == nullptr)
        return false;
    // Not closed: the reference it holds is what keeps the library.
    return dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
}
} // namespace

/** Closes the keeper when the framework shuts down. */
struct SettingsWriter::Keeper::Closer : private juce::DeletedAtShutdown
{
    ~Closer() override
    {
        closer = nullptr;
        Keeper::close();
    }
};

std::mutex SettingsWriter::Keeper::instanceLock;
SettingsWriter::Keeper* SettingsWriter::Keeper::instance = nullptr;
// Held here as well as by the framework's list: a program that never runs
// the framework's shutdown (a fuzz target, a tool) still reaches it at its
// exit, as it reaches the keeper.
SettingsWriter::Keeper::Closer* SettingsWriter::Keeper::closer = nullptr;
SettingsWriter::Keeper* SettingsWriter::Keeper::leftRunning = nullptr;

SettingsWriter::Keeper& SettingsWriter::Keeper::get()
{
    const std::lock_guard<std::mutex> guard (instanceLock);
    if (instance == nullptr)
    {
        instance = new Keeper();
        closer = new Closer();
    }
    return *instance;
}

bool SettingsWriter::Keeper::close()
{
    Keeper* going = nullptr;
    {
        const std::lock_guard<std::mutex> guard (instanceLock);
        going = std::exchange (instance, nullptr);
    }
    if (going == nullptr)
        return true;
    if (! going->endAll())
    {
        const std::lock_guard<std::mutex> guard (instanceLock);
        going->nextLeft = std::exchange (leftRunning, going);
        return false;
    }
    delete going;
    return true;
}

void SettingsWriter::Keeper::keep (std::unique_ptr<SettingsWriter> writer)
{
    const std::lock_guard<std::mutex> guard (lock);
    reapEnded();
    writers.push_back (std::move (writer));
}

void SettingsWriter::Keeper::ended (const juce::StringArray& lostMessages)
{
    const std::lock_guard<std::mutex> guard (lock);
    changed.notify_all();
    for (const auto& message : lostMessages)
        juce::Logger::writeToLog ("Kiv-Sampler: " + message);
    if (listeners.empty())
        untold.addArray (lostMessages);
    for (const auto& [id, listener] : listeners)
        for (const auto& message : lostMessages)
            listener (message);
}

int SettingsWriter::Keeper::addListener (LostListener listener)
{
    const std::lock_guard<std::mutex> guard (lock);
    reapEnded();
    const int id = ++lastId;
    for (const auto& message : untold)
        listener (message);
    untold.clear();
    listeners.emplace (id, std::move (listener));
    return id;
}

void SettingsWriter::Keeper::removeListener (int id)
{
    const std::lock_guard<std::mutex> guard (lock);
    listeners.erase (id);
}

bool SettingsWriter::Keeper::waitForAll (int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);
    const auto allEnded = [this] {
        for (const auto& kept : writers)
            if (kept->isThreadRunning())
                return false;
        return true;
    };
    // A writer's thread says it ends just before its last instructions:
    // the wait looks again at every ending, and every few milliseconds.
    // The time waited is what this thread saw pass look by look, each look
    // counted at most a little longer than it should take: a process
    // stopped meanwhile (a debugger, a host the system froze) or starved of
    // the processor comes back to writers that had no time either, and
    // giving up on them then would leave their changes unwritten. A write
    // on a disk that hangs still runs the wait out in its time.
    constexpr auto look = std::chrono::milliseconds (5);
    constexpr auto mostCounted = std::chrono::milliseconds (50);
    const auto timeout = std::chrono::milliseconds (timeoutMs);
    std::chrono::steady_clock::duration waited {};
    auto last = std::chrono::steady_clock::now();
    while (! allEnded())
    {
        if (waited >= timeout)
            return false;
        changed.wait_for (guard, look);
        const auto now = std::chrono::steady_clock::now();
        waited += std::min<std::chrono::steady_clock::duration> (now - last, mostCounted);
        last = now;
    }
    reapEnded();
    return true;
}

bool SettingsWriter::Keeper::endAll()
{
    // A write under way, or a turn another instance holds for a moment,
    // is given a moment; a turn that stays held (a stopped holder, a
    // slow disk) is not waited for: that wait is stopped, and what it
    // would have written is kept in a file of pending changes.
    if (waitForAll (shutdownWaitMs))
        return true;
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (auto& kept : writers)
            kept->askToStop();
    }
    if (waitForAll (stopWaitMs))
        return true;
    // A thread that does not end even then (a write on a disk that
    // hangs) is left as it is: joining it could hold the host's exit
    // for ever. Its code must stay mapped while it runs.
    const std::lock_guard<std::mutex> guard (lock);
    const bool pinned = pinThisLibrary();
    for (auto& kept : writers)
        if (kept->isThreadRunning())
        {
            juce::Logger::writeToLog (juce::String ("Kiv-Sampler: a settings writer did not end as the program shut down; ")
                                      + (pinned ? "the plug-in stays loaded while it runs"
                                                : "the plug-in could not be kept loaded for it")
                                      + "; the changes it had not written or kept aside by then may be lost");
            kept->thread.detach();
        }
    return false;
}

void SettingsWriter::Keeper::reapEnded()
{
    for (auto it = writers.begin(); it != writers.end();)
    {
        if ((*it)->isThreadRunning())
            ++it;
        else
            it = writers.erase (it);
    }
}

//==============================================================================
void SettingsWriter::handOver (std::unique_ptr<SettingsWriter> writer)
{
    if (writer == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> guard (writer->reportLock);
        writer->onReport = nullptr;
    }
    if (! writer->hasWork())
    {
        // Nothing waits and no thread runs: nothing to wait for.
        writer.reset();
        return;
    }
    auto& keeper = Keeper::get();
    {
        const std::lock_guard<std::mutex> guard (writer->lock);
        writer->keeper = &keeper;
        writer->ask();
    }
    keeper.keep (std::move (writer));
}

int SettingsWriter::addLostListener (LostListener listener)
{
    return Keeper::get().addListener (std::move (listener));
}

void SettingsWriter::removeLostListener (int id)
{
    Keeper::get().removeListener (id);
}

bool SettingsWriter::waitForHandedOver (int timeoutMs)
{
    return Keeper::get().waitForAll (timeoutMs);
}

bool SettingsWriter::shutDownForTests()
{
    return Keeper::close();
}
