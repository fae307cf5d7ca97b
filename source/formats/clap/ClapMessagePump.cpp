#include "formats/clap/ClapMessagePump.h"

#if ! JUCE_WINDOWS

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>

namespace juce
{
// JUCE's Linux message dispatch (juce_linux_Messaging.cpp): polls its run loop's
// descriptors without waiting and runs the callbacks of the ready ones; false
// when nothing was ready.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr uint32_t timerPeriodMs = 10;

// A burst of messages (a timer storm, a flood of async updates) is served in
// slices so that the host's own main-thread work is not starved.
constexpr int maxDispatchesPerCall = 256;

template <typename Extension>
const Extension* hostExtension (const clap_host* host, const char* id)
{
    if (host == nullptr || host->get_extension == nullptr)
        return nullptr;
    return static_cast<const Extension*> (host->get_extension (host, id));
}
} // namespace

ClapMessagePump::ClapMessagePump (const clap_host* h) : host (h)
{
    hostFd = hostExtension<clap_host_posix_fd_support> (host, kivclap::extPosixFdSupport);
    hostTimer = hostExtension<clap_host_timer_support> (host, kivclap::extTimerSupport);

    if (hostFd != nullptr
        && (hostFd->register_fd == nullptr || hostFd->unregister_fd == nullptr || hostFd->modify_fd == nullptr))
        hostFd = nullptr;
    if (hostTimer != nullptr && (hostTimer->register_timer == nullptr || hostTimer->unregister_timer == nullptr))
        hostTimer = nullptr;

    if (hostFd != nullptr)
    {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        listening = true;

        if (registerDescriptors())
        {
            mode = Mode::fileDescriptors;
            return;
        }

        // The host refused a descriptor: fall back to a way that needs none.
        unregisterAllDescriptors();
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        listening = false;
    }

    if (hostTimer != nullptr && hostTimer->register_timer (host, timerPeriodMs, &timerId))
    {
        mode = Mode::timer;
        return;
    }

    timerId = kivclap::invalidId;
    mode = Mode::hostCallback;
    startWatcher();
}

ClapMessagePump::~ClapMessagePump()
{
    if (listening)
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

    unregisterAllDescriptors();

    if (timerId != kivclap::invalidId)
        hostTimer->unregister_timer (host, timerId);

    stopWatcher();
}

void ClapMessagePump::dispatchReadyMessages()
{
    for (int i = 0; i < maxDispatchesPerCall; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

void ClapMessagePump::handleFd (int)
{
    if (mode == Mode::fileDescriptors)
        dispatchReadyMessages();
}

void ClapMessagePump::handleTimer (clap_id id)
{
    if (mode == Mode::timer && id == timerId)
        dispatchReadyMessages();
}

void ClapMessagePump::handleMainThreadCallback()
{
    if (descriptorsChangedOffMainThread.exchange (false))
        synchroniseDescriptors();

    if (mode != Mode::hostCallback)
        return;

    dispatchReadyMessages();

    {
        const std::lock_guard<std::mutex> lock (watcherMutex);
        callbackPending = false;
    }
    watcherCondition.notify_all();
}

//==============================================================================
void ClapMessagePump::fdCallbacksChanged()
{
    // JUCE registers its descriptors on the message thread; should one come
    // from elsewhere, the host may only be told on its main thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        synchroniseDescriptors();
    else
    {
        descriptorsChangedOffMainThread = true;
        host->request_callback (host);
    }
}

void ClapMessagePump::synchroniseDescriptors()
{
    if (mode != Mode::fileDescriptors)
        return;

    auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (current.begin(), current.end());

    for (auto fd : registeredFds)
        if (! std::binary_search (current.begin(), current.end(), fd))
            hostFd->unregister_fd (host, fd);

    std::vector<int> kept;
    for (auto fd : current)
    {
        if (std::binary_search (registeredFds.begin(), registeredFds.end(), fd)
            || hostFd->register_fd (host, fd, kivclap::posixFdRead | kivclap::posixFdError))
            kept.push_back (fd);
    }
    registeredFds = std::move (kept);
}

bool ClapMessagePump::registerDescriptors()
{
    auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (current.begin(), current.end());

    for (auto fd : current)
    {
        if (! hostFd->register_fd (host, fd, kivclap::posixFdRead | kivclap::posixFdError))
            return false;
        registeredFds.push_back (fd);
    }
    return true;
}

void ClapMessagePump::unregisterAllDescriptors()
{
    for (auto fd : registeredFds)
        hostFd->unregister_fd (host, fd);
    registeredFds.clear();
}

//==============================================================================
void ClapMessagePump::startWatcher()
{
    if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        wakePipe[0] = wakePipe[1] = -1;
        return;
    }

    watcher = std::thread ([this] { watch(); });
}

void ClapMessagePump::stopWatcher()
{
    if (! watcher.joinable())
        return;

    {
        const std::lock_guard<std::mutex> lock (watcherMutex);
        stopRequested = true;
    }
    watcherCondition.notify_all();

    const char wake = 1;
    [[maybe_unused]] auto written = ::write (wakePipe[1], &wake, 1);

    watcher.join();
    ::close (wakePipe[0]);
    ::close (wakePipe[1]);
}

void ClapMessagePump::watch()
{
    std::vector<pollfd> descriptors;

    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (watcherMutex);
            // While a callback is pending the descriptor that caused it stays
            // readable; wait for the main thread rather than poll it again. The
            // timeout keeps a host that never answers from stalling us for good.
            watcherCondition.wait_for (lock, std::chrono::milliseconds (100),
                                       [this] { return ! callbackPending || stopRequested; });
            if (stopRequested)
                return;
        }

        // JUCE's set is read afresh each time, so descriptors added for the
        // editor are watched from the next round on.
        descriptors.clear();
        descriptors.push_back ({ wakePipe[0], POLLIN, 0 });
        for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            descriptors.push_back ({ fd, POLLIN, 0 });

        if (::poll (descriptors.data(), (nfds_t) descriptors.size(), 200) <= 0)
            continue;

        if (descriptors[0].revents != 0)
        {
            char drained[16];
            while (::read (wakePipe[0], drained, sizeof (drained)) > 0)
            {
            }
            continue;
        }

        {
            const std::lock_guard<std::mutex> lock (watcherMutex);
            if (stopRequested)
                return;
            callbackPending = true;
        }
        host->request_callback (host);
    }
}
#endif
