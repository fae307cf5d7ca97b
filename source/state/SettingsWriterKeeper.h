#pragma once

#include "state/SettingsWriter.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

/** The keeper of writers handed over: the writers of settings objects that
    went, until they have written what waited, and who is told of changes
    they could not write (the lost listeners).

    It is closed when the framework shuts down (the last instance of the
    plug-in has gone, or the program ends), before anything is unloaded:
    the writers' threads run code and use tables of this program, so every
    one is joined then. A writer still waiting for a turn is given
    SettingsWriter::shutdownWaitMs, then stopped: it keeps what it has not
    written aside. One whose thread does not end within stopWaitMs even
    then (a write on a disk that hangs) keeps the keeper, which it still
    tells as it ends, and the library, pinned so that it stays mapped.

    Threads: any thread but the audio thread; its lock is held only to
    look at or change its lists, and to tell the lost listeners. A kept
    writer's thread calls ended as it ends. */
class SettingsWriter::Keeper
{
public:
    /** The process's keeper, made at the first use after a close. */
    static Keeper& get();

    /** Ends the writers as the framework shuts down and deletes the keeper;
        true when every thread was joined (else the keeper is left to the
        threads still running). The next get() makes a new one. */
    static bool close();

    void keep (std::unique_ptr<SettingsWriter> writer);

    /** Every kept writer whose thread still runs. Under the keeper's lock. */
    template <typename Visit>
    void forEachRunning (Visit&& visit)
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (auto& kept : writers)
            if (kept->isThreadRunning())
                visit (*kept);
    }

    /** From a kept writer's thread, as it ends: logs and tells what it lost. */
    void ended (const juce::StringArray& lostMessages);

    int addListener (LostListener listener);
    void removeListener (int id);

    /** Waits until every kept writer's thread has ended, at most timeoutMs. */
    bool waitForAll (int timeoutMs);

private:
    Keeper() = default;

    struct Closer;

    /** True when every writer's thread has ended and been joined. */
    bool endAll();

    /** Deletes the writers whose threads have ended (never on their own thread). */
    void reapEnded();

    static std::mutex instanceLock;
    static Keeper* instance;
    static Closer* closer;
    /** The keepers left to threads that did not end: never deleted (such
        a thread tells its keeper as it ends, whenever that is), and listed
        here, under instanceLock, so that they are known to be kept for the
        rest of the process (a leak checker sees them held, not lost). */
    static Keeper* leftRunning;
    Keeper* nextLeft = nullptr;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<SettingsWriter>> writers;
    std::map<int, LostListener> listeners;
    juce::StringArray untold;
    int lastId = 0;
};
