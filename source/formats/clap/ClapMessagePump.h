#pragma once

#include <juce_events/juce_events.h>

#include "formats/clap/ClapAbi.h"

#if JUCE_WINDOWS
/** On Windows JUCE's messages travel through the Win32 message queue of the
    thread that created the MessageManager (the host's main thread), and the
    host's own message loop drains that queue: there is nothing to pump, and
    this stands in for the Linux pump with the same calls. Main thread. */
class ClapMessagePump
{
public:
    explicit ClapMessagePump (const clap_host*) {}

    void handleFd (int) {}
    void handleTimer (clap_id) {}
    void handleMainThreadCallback() {}
};
#else
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

/** Runs JUCE's message loop on the host's main thread for one plug-in instance.

    CLAP calls every non-audio function on the host's main thread, and the
    instance makes that thread JUCE's message thread (the MessageManager is
    created there, in create_plugin). JUCE on Linux delivers its messages, timer
    callbacks and X11 events through file descriptors that its run loop polls;
    with no loop of our own, the host has to tell us when they are ready. Three
    ways, in order of preference:

    - fileDescriptors: the host offers "clap.posix-fd-support"; every descriptor
      JUCE registers is registered with the host, which calls on_fd when one is
      readable. Changes to JUCE's set (an X11 display opened for the editor)
      are passed on as they happen.
    - timer: the host offers "clap.timer-support" only; a 10 ms host timer
      dispatches whatever is ready.
    - hostCallback: neither; a watcher thread polls JUCE's descriptors and asks
      for a main-thread callback (clap_host::request_callback), in which the
      ready messages are dispatched. Until that callback has run, the watcher
      waits, so a ready descriptor does not make it spin.

    Several instances may be alive; each registers with its own host, and a
    dispatch from any of them serves all (JUCE's readers do not block when an
    earlier dispatch has already drained a descriptor).

    Thread contract: construction, destruction and the on-handlers on the main
    thread; the watcher thread only polls and calls request_callback.
*/
class ClapMessagePump : private juce::LinuxEventLoopInternal::Listener
{
public:
    enum class Mode
    {
        fileDescriptors,
        timer,
        hostCallback
    };

    explicit ClapMessagePump (const clap_host* host);
    ~ClapMessagePump() override;

    Mode getMode() const { return mode; }

    /** The host's posix-fd-support callback. Main thread. */
    void handleFd (int fd);

    /** The host's timer-support callback. Main thread. */
    void handleTimer (clap_id timerId);

    /** Part of the plug-in's on_main_thread. Main thread. */
    void handleMainThreadCallback();

    /** Delivers every JUCE message and descriptor callback that is ready now. Main thread. */
    static void dispatchReadyMessages();

private:
    void fdCallbacksChanged() override;
    void synchroniseDescriptors();
    bool registerDescriptors();
    void unregisterAllDescriptors();
    void startWatcher();
    void stopWatcher();
    void watch();

    const clap_host* host;
    const clap_host_posix_fd_support* hostFd = nullptr;
    const clap_host_timer_support* hostTimer = nullptr;
    Mode mode = Mode::hostCallback;
    bool listening = false;
    std::vector<int> registeredFds;
    clap_id timerId = kivclap::invalidId;
    std::atomic<bool> descriptorsChangedOffMainThread { false };

    // hostCallback mode
    std::thread watcher;
    std::mutex watcherMutex;
    std::condition_variable watcherCondition;
    bool callbackPending = false;
    bool stopRequested = false;
    int wakePipe[2] { -1, -1 };

    JUCE_DECLARE_NON_COPYABLE (ClapMessagePump)
};
#endif
