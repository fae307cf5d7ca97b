#include "samples/FolderLock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstring>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
/** How often a waiting turn looks again: short beside a run's seconds, long
    beside the cost of a look. */
constexpr auto pollInterval = std::chrono::milliseconds (5);

/** How long a turn offered to a waiter may lie before those behind pass it
    over: long beside the looks of a waiter that runs, short beside a run. */
constexpr auto passOverAfter = std::chrono::milliseconds (1000);

std::atomic<FolderLock::SystemTurns> systemTurns { FolderLock::SystemTurns::automatic };

/** Turns let go after they were taken because their path led elsewhere. */
std::atomic<int> takenAgain { 0 };

bool stopped (const std::function<bool()>& shouldStop)
{
    return shouldStop && shouldStop();
}

/** The turns this process holds, by identity: where the system's locks are
    per process (network file systems emulate flock with record locks), two
    threads would both get one. */
struct HeldHere
{
    std::mutex lock;
    std::set<std::pair<juce::uint64, juce::uint64>> turns;

    static HeldHere& get()
    {
        static HeldHere instance;
        return instance;
    }
};

#if ! JUCE_WINDOWS
juce::String describeError (int error)
{
    return juce::String (std::strerror (error));
}
#endif
} // namespace

//==============================================================================
#if JUCE_WINDOWS
/** This one's ticket in the queue that the processes share for one
    identity: a counter in a shared section gives the numbers, under a
    named mutex held for a moment; each ticket is a named event that lives
    while its holder's handle is open (a process that dies closes it).

    The turn is offered to the lowest ticket alive, which takes it at its
    next look; the section says to whom it lies offered, since when (the
    system's tick count, the same in every process), and whether it has
    been taken. An offer that lies untaken longer than passOverAfter (a
    process stopped or hung while it waits) is withdrawn by the next that
    looks: the ticket goes onto the section's list of those passed over,
    and the turn to the next ticket alive. The one passed over, once it
    looks again, finds itself on the list and queues again at the end.
    A full list keeps the order: no one is passed over then. */
struct FolderLock::Queue
{
    static constexpr int mostPassedOver = 32;

    struct Shared
    {
        juce::uint64 next;         // the last ticket given (tickets start at 1)
        juce::uint64 first;        // no ticket below this one is alive
        juce::uint64 offered;      // the ticket the turn is offered to or held by, 0: none
        juce::uint64 offeredSince; // GetTickCount64 when it was offered
        juce::uint32 taken;        // whether offered has taken it
        juce::uint32 passedCount;
        juce::uint64 passed[mostPassedOver]; // tickets passed over, alive, not yet queued again
    };

    ~Queue()
    {
        leave();
        if (shared != nullptr)
            ::UnmapViewOfFile (shared);
        if (section != nullptr)
            ::CloseHandle (section);
        if (guard != nullptr)
            ::CloseHandle (guard);
    }

    /** Opens the queue of the identity; false when the system refuses. */
    bool open (const FileIdentity& identity)
    {
        name = "Local\\Kiv-Sampler turns " + juce::String::toHexString ((juce::int64) identity.device) + "-"
             + juce::String::toHexString ((juce::int64) identity.file);
        guard = ::CreateMutexW (nullptr, FALSE, name.toWideCharPointer());
        section = ::CreateFileMappingW (INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof (Shared),
                                        (name + " queue").toWideCharPointer());
        if (guard == nullptr || section == nullptr)
            return false;
        // A section made new is all zeros: no ticket given, none alive, nothing offered.
        shared = static_cast<Shared*> (::MapViewOfFile (section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof (Shared)));
        return shared != nullptr;
    }

    juce::String ticketName (juce::uint64 n) const { return name + " #" + juce::String ((juce::int64) n); }

    /** Runs what under the guard; false when stopped first or the guard fails. */
    template <typename What>
    bool guarded (const std::function<bool()>& shouldStop, What what)
    {
        for (;;)
        {
            const auto answer = ::WaitForSingleObject (guard, (DWORD) pollInterval.count());
            // Abandoned: a process died inside; a ticket number it took
            // without its event is no one's and is passed over.
            if (answer == WAIT_OBJECT_0 || answer == WAIT_ABANDONED)
                break;
            if (answer != WAIT_TIMEOUT || stopped (shouldStop))
                return false;
        }
        what();
        ::ReleaseMutex (guard);
        return true;
    }

    bool join (const std::function<bool()>& shouldStop)
    {
        bool made = false;
        const bool ran = guarded (shouldStop, [&] {
            ticket = ++shared->next;
            ticketEvent = ::CreateEventW (nullptr, TRUE, FALSE, ticketName (ticket).toWideCharPointer());
            made = ticketEvent != nullptr;
        });
        if (! made)
            leave();
        return ran && made;
    }

    /** Gives the ticket up (to queue again, or at the end). Its turn, taken
        or offered, is free at once: the next that looks need not find the
        ticket gone. */
    void leave()
    {
        if (ticketEvent == nullptr)
            return;
        if (shared != nullptr)
        {
            // The guard is only ever held for a moment. Should it not come
            // (a process stopped inside), the offer still ends with the
            // ticket: the next that looks finds it gone.
            if (const auto answer = ::WaitForSingleObject (guard, 1000); answer == WAIT_OBJECT_0 || answer == WAIT_ABANDONED)
            {
                if (shared->offered == ticket)
                    shared->offered = 0;
                dropPassedOver (ticket);
                ::ReleaseMutex (guard);
            }
        }
        ::CloseHandle (ticketEvent);
        ticketEvent = nullptr;
        ticket = 0;
    }

    bool isAlive (juce::uint64 n) const
    {
        if (n == ticket && ticketEvent != nullptr)
            return true;
        const auto other = ::OpenEventW (SYNCHRONIZE, FALSE, ticketName (n).toWideCharPointer());
        if (other == nullptr)
            return false;
        ::CloseHandle (other);
        return true;
    }

    bool isPassedOver (juce::uint64 n) const
    {
        for (juce::uint32 i = 0; i < shared->passedCount; ++i)
            if (shared->passed[i] == n)
                return true;
        return false;
    }

    void dropPassedOver (juce::uint64 n)
    {
        for (juce::uint32 i = 0; i < shared->passedCount;)
        {
            if (shared->passed[i] == n)
                shared->passed[i] = shared->passed[--shared->passedCount];
            else
                ++i;
        }
    }

    enum class Look
    {
        taken,
        notYet,
        passedOver, // passed over while it lay offered: queue again
        failed      // the guard cannot be had
    };

    /** One look at the turn, under the guard. */
    Look look (const std::function<bool()>& shouldStop)
    {
        auto answer = Look::notYet;
        const bool ran = guarded (shouldStop, [&] {
            auto& s = *shared;
            // A count beyond what the list holds is a section gone wrong: none is passed over.
            s.passedCount = std::min (s.passedCount, (juce::uint32) mostPassedOver);
            while (s.first < ticket && ! isAlive (s.first))
                ++s.first;
            for (juce::uint32 i = 0; i < s.passedCount;)
            {
                if (isAlive (s.passed[i]))
                    ++i;
                else
                    s.passed[i] = s.passed[--s.passedCount];
            }
            if (isPassedOver (ticket))
            {
                answer = Look::passedOver;
                return;
            }
            if (s.offered != 0 && s.offered != ticket && ! isAlive (s.offered))
                s.offered = 0;
            const auto now = (juce::uint64) ::GetTickCount64();
            if (s.offered == ticket)
            {
                s.taken = 1;
                answer = Look::taken;
                return;
            }
            if (s.offered != 0)
            {
                if (s.taken != 0 || now - s.offeredSince < (juce::uint64) passOverAfter.count()
                    || s.passedCount == (juce::uint32) mostPassedOver)
                    return;
                s.passed[s.passedCount++] = s.offered;
                s.offered = 0;
            }
            // To the lowest ticket alive that is not passed over; this
            // one's own is alive, so the search ends at it at the latest.
            auto n = s.first;
            while (n < ticket && (! isAlive (n) || isPassedOver (n)))
                ++n;
            s.offered = n;
            s.offeredSince = now;
            s.taken = n == ticket ? 1 : 0;
            answer = n == ticket ? Look::taken : Look::notYet;
        });
        if (! ran)
            return stopped (shouldStop) ? Look::notYet : Look::failed;
        return answer;
    }

    juce::String name;
    void* guard = nullptr;
    void* section = nullptr;
    Shared* shared = nullptr;
    void* ticketEvent = nullptr;
    juce::uint64 ticket = 0;
};
#else
/** This one's ticket in the queue the processes share for one identity:
    an open file description lock on one byte of the folder or lock file
    (read locks: a descriptor opened for reading may take them, and they
    do not exclude one another; a probe for a write lock finds them). The
    ticket is one past the highest held when it is taken.

    The turn is offered to the lowest ticket held, and it is taken with a
    second lock, on the byte before the tickets (the mark): one sets its
    mark, then looks for another's, and takes the turn only where it finds
    none (two that set theirs at the same moment both step back and try
    again), so no two ever hold it. A waiter that lets an offered turn lie
    for longer than passOverAfter (a process stopped or hung while it
    waits) is passed over by those behind it; once it runs again and finds
    the turn taken by one behind it, it queues again at the end. Where the
    system keeps no such locks, flock() on the descriptor decides. */
struct FolderLock::Queue
{
    explicit Queue (int d) : descriptor (d) {}
    ~Queue()
    {
        // The mark first: one behind that found no lower ticket while a
        // mark was set would take itself for passed over.
        if (marked)
            setByte (markByte, F_UNLCK);
        if (ticket != 0)
            setByte (ticket, F_UNLCK);
    }

    /** A lock another opening holds on [start, start + length) (length 0:
        to the end): 1 and where it starts and how long it is, 0 for none,
        -1 when the system cannot tell (errno). */
    int probe (off_t start, off_t length, off_t& foundStart, off_t& foundLength) const
    {
 #ifndef F_OFD_GETLK
        juce::ignoreUnused (start, length, foundStart, foundLength);
        errno = EINVAL;
        return -1;
 #else
        struct flock request {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        request.l_start = start;
        request.l_len = length;
        if (::fcntl (descriptor, F_OFD_GETLK, &request) != 0)
            return -1;
        if (request.l_type == F_UNLCK)
            return 0;
        foundStart = request.l_start;
        foundLength = request.l_len;
        return 1;
 #endif
    }

    bool setByte (off_t at, short type) const
    {
 #ifndef F_OFD_SETLK
        juce::ignoreUnused (at, type);
        return false;
 #else
        struct flock request {};
        request.l_type = type;
        request.l_whence = SEEK_SET;
        request.l_start = at;
        request.l_len = 1;
        return ::fcntl (descriptor, F_OFD_SETLK, &request) == 0;
 #endif
    }

    enum class Joined
    {
        yes,
        noQueueHere, // the system keeps no such locks here: flock decides
        stopped
    };

    /** Takes a ticket. */
    Joined join (const std::function<bool()>& shouldStop)
    {
        juce::Random random;
        for (;;)
        {
            // The highest ticket held: each probe finds one above the last.
            off_t highest = 0;
            for (off_t from = firstTicket;;)
            {
                off_t start = 0, length = 0;
                const int found = probe (from, 0, start, length);
                if (found < 0 || (found > 0 && length <= 0)) // no such locks here, or a lock to the end that is none of ours
                    return Joined::noQueueHere;
                if (found == 0)
                    break;
                highest = start + length - 1;
                from = start + length;
            }
            ticket = highest + 1;
            if (! setByte (ticket, F_RDLCK))
            {
                ticket = 0;
                return Joined::noQueueHere;
            }
            // Another that looked at the same moment took the same number,
            // or one that looked before the last holders left took a lower
            // one and is still there: whoever finds another at or above its
            // ticket takes a new one, after a moment of its own.
            off_t start = 0, length = 0;
            const int above = probe (ticket, 0, start, length);
            if (above == 0)
                return Joined::yes;
            setByte (ticket, F_UNLCK);
            ticket = 0;
            if (above < 0)
                return Joined::noQueueHere;
            if (stopped (shouldStop))
                return Joined::stopped;
            std::this_thread::sleep_for (std::chrono::microseconds (100 + random.nextInt (900)));
        }
    }

    /** The lowest ticket another holds in [from, to), 0 for none, -1 when
        the system cannot tell (errno). */
    off_t lowestHeld (off_t from, off_t to) const
    {
        off_t lowest = 0;
        while (from < to)
        {
            off_t start = 0, length = 0;
            const int found = probe (from, to - from, start, length);
            if (found <= 0)
                return found < 0 ? -1 : lowest;
            // The probe finds one of them, not the lowest: look below it.
            // One holder's mark and ticket next to it are one lock to a probe.
            lowest = std::max (start, from);
            to = lowest;
        }
        return lowest;
    }

    enum class Look
    {
        taken,
        notYet,
        passedOver, // taken by one behind this one: queue again
        failed
    };

    /** One look at the turn; onwards: whether this process may take it
        (its own table of turns), asked only once the system's turn is this one's. */
    Look look (const std::function<bool()>& mayTake)
    {
        for (;;)
        {
            off_t start = 0, length = 0;
            const int otherMark = probe (markByte, 1, start, length);
            if (otherMark < 0)
                return Look::failed;
            // The lowest ticket below this one that is not passed over.
            off_t first = 0;
            bool anyLower = false;
            for (off_t from = firstTicket;;)
            {
                first = lowestHeld (from, ticket);
                if (first < 0)
                    return Look::failed;
                if (first == 0)
                    break;
                anyLower = true;
                if (passedOver.count (first) == 0)
                    break;
                from = first + 1;
            }
            if (otherMark > 0)
            {
                offeredTo = 0;
                // Held by one that asked after this one: passed over.
                return anyLower ? Look::notYet : Look::passedOver;
            }
            if (first != 0)
            {
                // Offered to the lowest, which has not taken it yet.
                const auto now = std::chrono::steady_clock::now();
                if (offeredTo != first)
                {
                    offeredTo = first;
                    offeredSince = now;
                    return Look::notYet;
                }
                if (now - offeredSince < passOverAfter)
                    return Look::notYet;
                passedOver.insert (first);
                offeredTo = 0;
                continue;
            }
            // This one's: set the mark, then look for another's.
            if (! setByte (markByte, F_RDLCK))
                return Look::failed;
            marked = true;
            const int another = probe (markByte, 1, start, length);
            if (another == 0 && mayTake())
                return Look::taken;
            setByte (markByte, F_UNLCK);
            marked = false;
            if (another < 0)
                return Look::failed;
            return Look::notYet;
        }
    }

    /** Gives the ticket up to queue again. */
    void leave()
    {
        if (ticket != 0)
            setByte (ticket, F_UNLCK);
        ticket = 0;
        offeredTo = 0;
    }

    static constexpr off_t markByte = 0;
    static constexpr off_t firstTicket = 1;
    int descriptor;
    off_t ticket = 0; // 0: none, flock decides
    bool marked = false;
    std::set<off_t> passedOver;
    off_t offeredTo = 0; // the lowest ticket, to which the turn lies offered
    std::chrono::steady_clock::time_point offeredSince;
};
#endif

//==============================================================================
FolderLock::FolderLock (const juce::File& p, Target t, const std::function<bool()>& shouldStop,
                        const std::function<void()>& onWaiting)
    : FolderLock (p, t, OpenOnly {})
{
    take (shouldStop, onWaiting);
}

FolderLock::FolderLock (const juce::File& p, Target t, OpenOnly) : path (p), target (t)
{
    openPath (p, target);
}

std::unique_ptr<FolderLock> FolderLock::open (const juce::File& p, Target target)
{
    return std::unique_ptr<FolderLock> (new FolderLock (p, target, OpenOnly {}));
}

void FolderLock::setSystemTurns (SystemTurns how)
{
    systemTurns = how;
}

void FolderLock::fail (const juce::String& reason)
{
    result = juce::Result::fail ("Could not open " + path.getFullPathName() + ": " + reason);
}

void FolderLock::openPath (const juce::File& p, Target target)
{
#if JUCE_WINDOWS
    const auto name = p.getFullPathName();
    const DWORD disposition = target == Target::folder ? OPEN_EXISTING : OPEN_ALWAYS;
    // A lock file's name is opened as it stands: a link there is refused below.
    const DWORD flags = target == Target::folder ? FILE_FLAG_BACKUP_SEMANTICS : (FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    // A folder held open without sharing deletion cannot be renamed or
    // removed while its turn lasts: the files a run places and removes by
    // path stay in the folder it opened. The handle must reach the folder's
    // contents for that: one that reads only attributes takes no part in
    // the sharing checks, and a rename would pass it by.
    const DWORD access = target == Target::folder ? (FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES) : GENERIC_READ;
    const DWORD sharing = target == Target::folder ? (FILE_SHARE_READ | FILE_SHARE_WRITE)
                                                   : (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    auto* const file = ::CreateFileW (name.toWideCharPointer(), access, sharing, nullptr, disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        fail (juce::String ("Windows error ") + juce::String ((int) ::GetLastError()));
        return;
    }
    handle = file;
    const auto found = FileIdentity::ofOpen (file);
    if (! found.exists)
    {
        fail ("its identity cannot be read");
        return;
    }
    if (target == Target::folder ? ! found.folder : (! found.regular || ::GetFileType (file) != FILE_TYPE_DISK))
    {
        fail (target == Target::folder ? "not a folder" : "not a regular file");
        return;
    }
    identity = found;
#else
    const auto name = p.getFullPathName();
    // A device or FIFO at a lock file's name is never opened (opening some
    // devices does something); what the open finds is checked again below.
    struct stat before {};
    if (target == Target::lockFile && name.isNotEmpty() && ::lstat (name.toRawUTF8(), &before) == 0 && ! S_ISREG (before.st_mode))
    {
        fail ("not a regular file");
        return;
    }
    // Opened for reading only, a lock file too: the locks need no more, and
    // a read-only lock file serves as well as any.
    const int flags = target == Target::folder ? (O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                               : (O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    descriptor = name.isEmpty() ? -1 : ::open (name.toRawUTF8(), flags, 0644);
    if (descriptor < 0)
    {
        fail (name.isEmpty() ? juce::String ("no path") : describeError (errno));
        return;
    }
    const auto found = FileIdentity::ofOpen (descriptor);
    if (! found.exists)
    {
        fail (describeError (errno));
        return;
    }
    if (target == Target::lockFile && ! found.regular)
    {
        fail ("not a regular file");
        return;
    }
    identity = found;
#endif
    opened = true;
}

void FolderLock::take (const std::function<bool()>& shouldStop, const std::function<void()>& onWaiting)
{
    if (! opened || asked)
        return;
    asked = true;

    bool waited = false;
    for (;;)
    {
        takeOpened (shouldStop, onWaiting, waited);
        // The turn is of what the path leads to. A lock file removed (and
        // made again by another, who took the turn of the new one at once)
        // or a folder renamed while this one waited: the turn held is of a
        // file or folder that no longer bears the name, and another may
        // hold the turn of the one that does. Let go, and queue for that one.
        if (! held || isReachedBy (path))
            return;
        // A folder renamed away with nothing at its name: no other can take
        // the turn of that name, and the caller learns where its folder went
        // by its identity. A lock file's name is made again by whoever comes.
        if (target == Target::folder && ! FileIdentity::of (path).exists)
            return;
        letGo();
        takenAgain.fetch_add (1);
        // A name taken away again and again keeps a waiter here: a stop
        // still ends it.
        if (stopped (shouldStop))
        {
            result = juce::Result::fail ("Stopped");
            return;
        }
        openPath (path, target);
        if (! opened)
            return;
    }
}

void FolderLock::letGo()
{
    held = false;
    giveUpHere();
    queue.reset();
#if JUCE_WINDOWS
    if (handle != nullptr)
        ::CloseHandle (handle);
    handle = nullptr;
#else
    if (descriptor >= 0)
        ::close (descriptor);
    descriptor = -1;
#endif
    opened = false;
    identity = {};
}

int FolderLock::turnsTakenAgain() noexcept
{
    return takenAgain.load();
}

void FolderLock::takeOpened (const std::function<bool()>& shouldStop, const std::function<void()>& onWaiting, bool& waited)
{
    if (systemTurns.load() == SystemTurns::automatic)
    {
#if JUCE_WINDOWS
        queue = std::make_unique<Queue>();
        if (! queue->open (identity) || ! queue->join (shouldStop))
        {
            queue.reset();
            if (stopped (shouldStop))
                result = juce::Result::fail ("Stopped");
            else
                fail ("its lock cannot be taken");
            return;
        }
#else
        queue = std::make_unique<Queue> (descriptor);
        if (queue->join (shouldStop) == Queue::Joined::stopped)
        {
            queue.reset();
            result = juce::Result::fail ("Stopped");
            return;
        }
#endif
    }

    for (;;)
    {
        const auto look = lookOnce (shouldStop);
        if (look == Look::held)
            break;
        if (look == Look::failed)
        {
            queue.reset();
            return;
        }
        if (! waited)
        {
            waited = true;
            if (onWaiting)
                onWaiting();
        }
        if (stopped (shouldStop))
        {
            queue.reset();
            result = juce::Result::fail ("Stopped");
            return;
        }
        std::this_thread::sleep_for (pollInterval);
    }
    held = true;
}

FolderLock::Look FolderLock::lookOnce (const std::function<bool()>& shouldStop)
{
    if (queue != nullptr)
    {
#if JUCE_WINDOWS
        switch (queue->look (shouldStop))
        {
            case Queue::Look::taken:
                break;
            case Queue::Look::notYet:
                return Look::notYet;
            case Queue::Look::passedOver:
                // It lay offered too long (this process was stopped): to the end of the queue.
                queue->leave();
                if (! queue->join (shouldStop))
                {
                    if (stopped (shouldStop))
                        result = juce::Result::fail ("Stopped");
                    else
                        fail ("its lock cannot be taken");
                    return Look::failed;
                }
                return Look::notYet;
            case Queue::Look::failed:
                fail ("its lock cannot be taken");
                return Look::failed;
        }
#else
        if (queue->ticket != 0)
        {
            switch (queue->look ([this] { return takeHere(); }))
            {
                case Queue::Look::taken:
                    return Look::held;
                case Queue::Look::notYet:
                    return Look::notYet;
                case Queue::Look::passedOver:
                    // It lay offered too long (this process was stopped): to the end of the queue.
                    queue->leave();
                    if (queue->join (shouldStop) == Queue::Joined::stopped)
                    {
                        result = juce::Result::fail ("Stopped");
                        return Look::failed;
                    }
                    return Look::notYet;
                case Queue::Look::failed:
                    fail ("its lock cannot be taken: " + describeError (errno));
                    return Look::failed;
            }
        }
#endif
    }
    if (! takeHere())
        return Look::notYet;
#if ! JUCE_WINDOWS
    if (queue != nullptr && queue->ticket == 0)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
        {
            const auto error = errno;
            giveUpHere();
            if (error == EWOULDBLOCK || error == EINTR)
                return Look::notYet;
            fail ("its lock cannot be taken: " + describeError (error));
            return Look::failed;
        }
    }
#endif
    return Look::held;
}

bool FolderLock::takeHere()
{
    auto& here = HeldHere::get();
    const std::lock_guard<std::mutex> lock (here.lock);
    if (! here.turns.insert ({ identity.device, identity.file }).second)
        return false;
    heldHere = true;
    return true;
}

void FolderLock::giveUpHere()
{
    if (! heldHere)
        return;
    auto& here = HeldHere::get();
    const std::lock_guard<std::mutex> lock (here.lock);
    here.turns.erase ({ identity.device, identity.file });
    heldHere = false;
}

bool FolderLock::isReachedBy (const juce::File& p) const
{
    return held && FileIdentity::of (p).isSameFileAs (identity);
}

FolderLock::~FolderLock()
{
    giveUpHere();
    // The ticket goes before the descriptor: the next in the queue may look at once.
    queue.reset();
#if JUCE_WINDOWS
    if (handle != nullptr)
        ::CloseHandle (handle);
#else
    // Closing the descriptor gives its locks up, the flock too.
    if (descriptor >= 0)
        ::close (descriptor);
#endif
}
