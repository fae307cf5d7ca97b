#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "samples/PooledSampleData.h"
#include "samples/SampleDecoder.h"

/** Decodes the files of queued loads ahead of the loader's worker, on a few
    threads of its own, so that an instrument of thousands of small samples
    is not read one file at a time: opening, reading and converting a small
    file is mostly waiting on system calls and fresh pages.

    Only the decoding moves. A load asks for its file when it is queued
    (request) and, when the worker comes to it, takes what was decoded (take)
    into the store itself, in the order the loads were queued, so what lands
    in the store and its order are those of decoding on the worker alone. A
    decode is only ever a detached entry that no zone sees until the worker
    hands it over.

    Nothing here makes a load or a deletion wait for a decode that cannot
    finish: take never waits for a file nobody has started (the worker then
    decodes it itself), waits for a running one only while the caller's stop
    request is not raised (and meanwhile decodes files further on itself), and the destructor raises the stop request of every
    running decode (decodes poll it between chunks) before joining the threads.
    At most maxReady decodes run or wait to be taken (and while one waits,
    no more than about maxReadyBytes), so a queue of thousands never holds
    more than that ahead of the worker. Once the count is reached, no decode
    starts until half the places are free again, so that small files are
    decoded a few in a row rather than one per take.

    Threads: request and cancel from any thread but the audio thread; take
    from the worker; construction and destruction on the loader's owner's
    thread, after every load that holds a ticket has returned or been removed.
*/
class SampleReadAhead
{
public:
    /** Decodes the file at path into the detached entry (which is named path);
        polls shouldAbort between chunks. Called on this object's threads. */
    using Decode = std::function<SampleDecoder::Result (const juce::String& path, PooledSampleData& entry,
                                                        const std::function<bool()>& shouldAbort)>;

    class Ticket;
    using TicketPtr = std::shared_ptr<Ticket>;

    static constexpr int defaultMaxReady = 16;
    static constexpr size_t defaultMaxReadyBytes = 64u << 20;

    /** Up to numThreads are started, as requests queue up faster than the
        running ones take them. */
    SampleReadAhead (Decode decode, int numThreads, int maxReady = defaultMaxReady,
                     size_t maxReadyBytes = defaultMaxReadyBytes);
    ~SampleReadAhead();

    /** Queues a decode of path; null when path is empty or already asked for
        and not yet taken (the load that comes later finds the first one's
        sample in the pool). */
    TicketPtr request (const juce::String& path);

    /** The decoded entry of the ticket, or null: the decode had not started
        (it never will now), it failed, or shouldAbort said so while it ran.
        Null tickets give null. The worker, once per ticket. */
    std::unique_ptr<PooledSampleData> take (const TicketPtr& ticket, const std::function<bool()>& shouldAbort);

    /** The load will not take it: a queued decode never starts, a running one
        is asked to stop, a finished one is freed. Null tickets are ignored. */
    void cancel (const TicketPtr& ticket) noexcept;

    /** The path a ticket was asked for; empty for a null ticket. Any thread. */
    static juce::String pathOf (const TicketPtr& ticket);

    /** The number of threads started, 0 before the first request. */
    int getNumThreads() const;

    /** Whether every thread started waits for work and none may start a
        decode now: until the next request, take or cancel nothing more is
        decoded. Any thread; for tests and diagnostics. */
    bool isQuiet() const;

    static constexpr int maxThreads = 3;

    /** The default number of threads: one less than the processor's cores, at most maxThreads. */
    static int defaultNumThreads();

private:
    void run();
    /** Under the mutex: whether the next queued decode may start now. */
    bool mayStartLocked() const;
    /** Under the mutex: whether a decode taken or given up should wake the idle threads. */
    bool shouldWakeLocked() const;
    /** Under the mutex: counts a decode that left the places ahead. */
    void leaveAheadLocked();
    /** Under the mutex (let go while decoding): decodes the first queued ticket. */
    void decodeNextLocked (std::unique_lock<std::mutex>& lock, const std::function<bool()>& shouldAbort);
    /** Under the mutex: drops the ticket's state and result (returned, to free outside). */
    std::unique_ptr<PooledSampleData> dropLocked (Ticket& ticket);

    const Decode decode;
    const int numThreads, maxReady;
    const size_t maxReadyBytes;

    mutable std::mutex mutex;
    std::condition_variable workAvailable;  // for the threads: a decode may start
    std::condition_variable decodeFinished; // for a take waiting on a running decode
    int idleThreads = 0, parkedThreads = 0, waitingTakers = 0;
    std::deque<TicketPtr> queue;
    std::unordered_set<juce::String> outstanding; // paths asked for and not yet taken or cancelled
    int ahead = 0;          // decodes running or finished and not yet taken
    bool heldByCount = false; // ahead reached maxReady and has not yet fallen to half of it
    size_t readyBytes = 0; // the finished ones' samples
    bool stopping = false;
    std::atomic<bool> stopRequested { false };
    std::vector<std::thread> threads;

    JUCE_DECLARE_NON_COPYABLE (SampleReadAhead)
};
