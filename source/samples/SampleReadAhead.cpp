#include "samples/SampleReadAhead.h"

#include <chrono>
#include <new>

namespace
{
// How often a take that waits for a running decode looks at its caller's stop request.
constexpr auto stopPollInterval = std::chrono::milliseconds (5);
} // namespace

class SampleReadAhead::Ticket
{
public:
    explicit Ticket (juce::String p) : path (std::move (p)) {}

    enum class State
    {
        queued,
        running,
        done,   // result holds the decoded entry
        dropped // taken, cancelled, failed or never to start
    };

    const juce::String path;
    State state = State::queued;
    std::unique_ptr<PooledSampleData> result;
    size_t resultBytes = 0;
    std::atomic<bool> abandoned { false }; // polled by the running decode
};

SampleReadAhead::SampleReadAhead (Decode d, int threadCount, int maxReadyDecodes, size_t maxBytes)
    : decode (std::move (d)),
      numThreads (juce::jmax (1, threadCount)),
      maxReady (juce::jmax (1, maxReadyDecodes)),
      maxReadyBytes (maxBytes)
{
}

SampleReadAhead::~SampleReadAhead()
{
    {
        const std::lock_guard<std::mutex> guard (mutex);
        stopping = true;
    }
    stopRequested = true;
    workAvailable.notify_all();
    decodeFinished.notify_all();
    for (auto& thread : threads)
        thread.join();
}

int SampleReadAhead::defaultNumThreads()
{
    // More threads than three made an instrument of thousands of files load
    // slower, not faster, on an eight-core machine: the worker, which puts
    // every sample into the store in turn, lost its core to decodes that were
    // already far enough ahead, and the page faults of fresh samples contend
    // for the one memory map.
    return juce::jlimit (1, maxThreads, juce::SystemStats::getNumCpus() - 1);
}

juce::String SampleReadAhead::pathOf (const TicketPtr& ticket)
{
    return ticket != nullptr ? ticket->path : juce::String();
}

int SampleReadAhead::getNumThreads() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return (int) threads.size();
}

bool SampleReadAhead::isQuiet() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return parkedThreads == (int) threads.size() && (stopping || ! mayStartLocked());
}

SampleReadAhead::TicketPtr SampleReadAhead::request (const juce::String& path)
{
    if (path.isEmpty())
        return nullptr;

    auto ticket = std::make_shared<Ticket> (path);
    bool wake = false;
    {
        const std::lock_guard<std::mutex> guard (mutex);
        if (stopping || ! outstanding.insert (path).second)
            return nullptr;
        queue.push_back (ticket);
        // Threads start as the work asks for them: a preview at a time keeps
        // one, an instrument of thousands of files gets them all. A thread
        // counts as idle from its start, so a burst starts no more than it needs.
        if ((int) queue.size() > idleThreads && (int) threads.size() < numThreads)
        {
            threads.reserve ((size_t) numThreads);
            threads.emplace_back ([this] { run(); });
            ++idleThreads;
        }
        wake = idleThreads > 0 && mayStartLocked();
    }
    if (wake)
        workAvailable.notify_one();
    return ticket;
}

bool SampleReadAhead::mayStartLocked() const
{
    return ! queue.empty() && (ahead == 0 || (! heldByCount && ahead < maxReady && readyBytes < maxReadyBytes));
}

bool SampleReadAhead::shouldWakeLocked() const
{
    // A thread woken for every decode taken would pay a wake-up, on both
    // sides, for each of thousands of small files: held back by the count,
    // the threads wait until half the places are free (heldByCount) and then
    // decode a few in a row. Held back by the bytes (large files, where a
    // wake-up is nothing beside a decode), one starts as soon as there is room.
    return idleThreads > 0 && mayStartLocked();
}

void SampleReadAhead::leaveAheadLocked()
{
    --ahead;
    if (ahead <= maxReady / 2)
        heldByCount = false;
}

std::unique_ptr<PooledSampleData> SampleReadAhead::dropLocked (Ticket& ticket)
{
    if (ticket.state == Ticket::State::dropped)
        return nullptr;
    if (ticket.state == Ticket::State::running)
    {
        // The decoding thread sees this, stops and drops the ticket itself.
        ticket.abandoned = true;
        outstanding.erase (ticket.path);
        return nullptr;
    }
    if (ticket.state == Ticket::State::done)
    {
        readyBytes -= ticket.resultBytes;
        leaveAheadLocked();
    }
    outstanding.erase (ticket.path);
    ticket.state = Ticket::State::dropped;
    return std::move (ticket.result);
}

std::unique_ptr<PooledSampleData> SampleReadAhead::take (const TicketPtr& ticket, const std::function<bool()>& shouldAbort)
{
    if (ticket == nullptr)
        return nullptr;

    std::unique_lock<std::mutex> lock (mutex);
    // Not started: the caller decodes at once rather than wait for a thread.
    while (ticket->state == Ticket::State::running)
    {
        // Rather than sleep while another thread finishes this file, the
        // caller decodes the next file nobody has started: a worker that
        // waited for each of thousands of small files would spend its time
        // being woken.
        if (! stopping && mayStartLocked())
        {
            decodeNextLocked (lock, shouldAbort);
        }
        else
        {
            ++waitingTakers;
            decodeFinished.wait_for (lock, stopPollInterval);
            --waitingTakers;
        }
        if (ticket->state != Ticket::State::running)
            break;
        lock.unlock();
        const bool stop = shouldAbort && shouldAbort();
        lock.lock();
        if (stop)
            break;
    }

    const bool isDone = ticket->state == Ticket::State::done;
    auto result = dropLocked (*ticket);
    const bool wake = shouldWakeLocked();
    lock.unlock();
    if (wake)
        workAvailable.notify_all();
    return isDone ? std::move (result) : nullptr;
}

void SampleReadAhead::cancel (const TicketPtr& ticket) noexcept
{
    if (ticket == nullptr)
        return;

    std::unique_ptr<PooledSampleData> unused;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> guard (mutex);
        unused = dropLocked (*ticket);
        wake = shouldWakeLocked();
    }
    if (wake)
        workAvailable.notify_all();
}

void SampleReadAhead::run()
{
    // Counted idle by request, which started it.
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        // Rule and wake-up agree: a thread that has just finished a decode,
        // or wakes for no reason, starts no more than a woken one would.
        while (! stopping && ! mayStartLocked())
        {
            ++parkedThreads;
            workAvailable.wait (lock);
            --parkedThreads;
        }
        if (stopping)
            return;
        --idleThreads;
        decodeNextLocked (lock, {});
        ++idleThreads;
    }
}

void SampleReadAhead::decodeNextLocked (std::unique_lock<std::mutex>& lock, const std::function<bool()>& shouldAbort)
{
    auto ticket = std::move (queue.front());
    queue.pop_front();
    if (ticket->state != Ticket::State::queued)
        return;
    ticket->state = Ticket::State::running;
    if (++ahead >= maxReady)
        heldByCount = true;
    lock.unlock();

    std::unique_ptr<PooledSampleData> entry;
    auto result = SampleDecoder::Result::tooBig;
    try
    {
        entry = std::make_unique<PooledSampleData> (ticket->path);
        auto* raw = ticket.get();
        result = decode (ticket->path, *entry, [this, raw, &shouldAbort] {
            return stopRequested.load() || raw->abandoned.load() || (shouldAbort && shouldAbort());
        });
    }
    catch (const std::bad_alloc&)
    {
        // Left to the worker, which meets the same shortage and reports it.
    }

    lock.lock();
    if (result == SampleDecoder::Result::ok && ! ticket->abandoned)
    {
        ticket->resultBytes = entry->samples.size() * sizeof (float);
        ticket->result = std::move (entry);
        ticket->state = Ticket::State::done;
        readyBytes += ticket->resultBytes;
    }
    else
    {
        // A failed or stopped decode is left to the worker (take gives
        // null), which decodes the file itself and reports what it finds.
        if (! ticket->abandoned)
            outstanding.erase (ticket->path);
        ticket->state = Ticket::State::dropped;
        leaveAheadLocked();
        lock.unlock();
        entry.reset(); // freed outside the lock
        lock.lock();
    }
    if (waitingTakers > 0)
        decodeFinished.notify_all();
}
