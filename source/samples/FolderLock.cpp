#include "samples/FolderLock.h"

#include "samples/FileStamp.h"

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

bool stopped (const std::function<bool()>& shouldStop)
{
    return shouldStop && shouldStop();
}

/** The turns this process holds: where flock is per process (network file
    systems emulate it with record locks), two threads would both get it. */
struct HeldHere
{
    std::mutex lock;
    std::condition_variable changed;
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

FolderLock::FolderLock (const juce::File& path, Target target, const std::function<bool()>& shouldStop,
                        const std::function<void()>& onWaiting)
{
    const auto fail = [this, &path] (const juce::String& reason) {
        result = juce::Result::fail ("Could not open " + path.getFullPathName() + ": " + reason);
    };

#if JUCE_WINDOWS
    const auto name = path.getFullPathName();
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
    BY_HANDLE_FILE_INFORMATION info {};
    if (! ::GetFileInformationByHandle (file, &info))
    {
        fail ("its identity cannot be read");
        return;
    }
    const bool isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (target == Target::folder ? ! isFolder : (isFolder || isLink || ::GetFileType (file) != FILE_TYPE_DISK))
    {
        fail (target == Target::folder ? "not a folder" : "not a regular file");
        return;
    }
    identity = { (juce::uint64) info.dwVolumeSerialNumber,
                 ((juce::uint64) info.nFileIndexHigh << 32) | (juce::uint64) info.nFileIndexLow };
    const auto mutexName = "Local\\Kiv-Sampler turn " + juce::String::toHexString ((juce::int64) identity.device) + "-"
                         + juce::String::toHexString ((juce::int64) identity.file);
    mutex = ::CreateMutexW (nullptr, FALSE, mutexName.toWideCharPointer());
    if (mutex == nullptr)
    {
        fail ("no lock can be made for it");
        return;
    }
#else
    const auto name = path.getFullPathName();
    // A device or FIFO at a lock file's name is never opened (opening some
    // devices does something); what the open finds is checked again below.
    struct stat before {};
    if (target == Target::lockFile && name.isNotEmpty() && ::lstat (name.toRawUTF8(), &before) == 0 && ! S_ISREG (before.st_mode))
    {
        fail ("not a regular file");
        return;
    }
    const int flags = target == Target::folder ? (O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                               : (O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    descriptor = name.isEmpty() ? -1 : ::open (name.toRawUTF8(), flags, 0644);
    if (descriptor < 0)
    {
        fail (name.isEmpty() ? juce::String ("no path") : describeError (errno));
        return;
    }
    struct stat info {};
    if (::fstat (descriptor, &info) != 0)
    {
        fail (describeError (errno));
        return;
    }
    if (target == Target::lockFile && ! S_ISREG (info.st_mode))
    {
        fail ("not a regular file");
        return;
    }
    identity = { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino };
#endif

    bool waited = false;
    if (! takeHere (shouldStop, waited, onWaiting))
    {
        result = juce::Result::fail ("Stopped");
        return;
    }

    for (;;)
    {
#if JUCE_WINDOWS
        const auto answer = ::WaitForSingleObject (mutex, waited ? (DWORD) pollInterval.count() : 0);
        if (answer == WAIT_OBJECT_0 || answer == WAIT_ABANDONED) // an abandoned turn: its holder died
            break;
        if (answer != WAIT_TIMEOUT)
        {
            giveUpHere();
            fail ("its lock cannot be taken");
            return;
        }
#else
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            const auto error = errno;
            giveUpHere();
            fail ("its lock cannot be taken: " + describeError (error));
            return;
        }
#endif
        if (! waited)
        {
            waited = true;
            if (onWaiting)
                onWaiting();
        }
        if (stopped (shouldStop))
        {
            giveUpHere();
            result = juce::Result::fail ("Stopped");
            return;
        }
#if ! JUCE_WINDOWS
        std::this_thread::sleep_for (pollInterval);
#endif
    }
    held = true;
}

bool FolderLock::takeHere (const std::function<bool()>& shouldStop, bool& waited, const std::function<void()>& onWaiting)
{
    auto& here = HeldHere::get();
    std::unique_lock<std::mutex> lock (here.lock);
    const auto key = std::make_pair (identity.device, identity.file);
    while (here.turns.count (key) != 0)
    {
        if (! waited)
        {
            waited = true;
            if (onWaiting)
            {
                lock.unlock();
                onWaiting();
                lock.lock();
                continue;
            }
        }
        if (stopped (shouldStop))
            return false;
        here.changed.wait_for (lock, pollInterval);
    }
    here.turns.insert (key);
    heldHere = true;
    return true;
}

void FolderLock::giveUpHere()
{
    if (! heldHere)
        return;
    auto& here = HeldHere::get();
    {
        const std::lock_guard<std::mutex> lock (here.lock);
        here.turns.erase (std::make_pair (identity.device, identity.file));
    }
    heldHere = false;
    here.changed.notify_all();
}

bool FolderLock::isReachedBy (const juce::File& path) const
{
    if (! held)
        return false;
    const auto reached = FileStamp::of (path);
    return reached.exists && reached.device == identity.device && reached.file == identity.file;
}

FolderLock::~FolderLock()
{
#if JUCE_WINDOWS
    if (held)
        ::ReleaseMutex (mutex);
    if (mutex != nullptr)
        ::CloseHandle (mutex);
    if (handle != nullptr)
        ::CloseHandle (handle);
#else
    // Closing the descriptor gives the flock up.
    if (descriptor >= 0)
        ::close (descriptor);
#endif
    giveUpHere();
}
