#pragma once

// A host's audio thread for the tests that load the built plug-ins: one
// dedicated, long-lived thread that runs the work it is given while the
// calling (main) thread waits, as a host's engine calls process. No JUCE, so
// the CLAP host can use it too.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kivtest
{
/** Runs work on one dedicated thread and waits for it. run() from one thread at a time. */
class AudioThread
{
public:
    AudioThread()
    {
        thread = std::thread ([this] {
            std::unique_lock<std::mutex> lock (mutex);
            for (;;)
            {
                condition.wait (lock, [this] { return hasWork || quit; });
                if (quit)
                    return;

                auto work = std::move (pending);
                hasWork = false;
                lock.unlock();
                work();
                lock.lock();
                done = true;
                condition.notify_all();
            }
        });
        id = thread.get_id();
    }

    ~AudioThread()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        condition.notify_all();
        thread.join();
    }

    void run (const std::function<void()>& work)
    {
        std::unique_lock<std::mutex> lock (mutex);
        pending = work;
        hasWork = true;
        done = false;
        condition.notify_all();
        condition.wait (lock, [this] { return done; });
    }

    std::thread::id getId() const { return id; }

private:
    std::thread thread;
    std::thread::id id;
    std::mutex mutex;
    std::condition_variable condition;
    std::function<void()> pending;
    bool hasWork = false;
    bool done = false;
    bool quit = false;
};
} // namespace kivtest
