#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Files a hostile or unlucky user may hand the program, made for real by the
// test: a FIFO no one writes to, a link to an endless device, a sparse file
// far larger than what it holds. And a watchdog for the steps that used to hang
// on them.
namespace kivtest
{
/** A FIFO at the file's place; opening it for reading waits for a writer. */
inline bool makeFifo (const juce::File& file)
{
    file.deleteFile();
    return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}

/** A symbolic link at the file's place to /dev/zero: its size reads as 0, yet
    it never ends. */
inline bool linkToDevZero (const juce::File& file)
{
    file.deleteFile();
    return ::symlink ("/dev/zero", file.getFullPathName().toRawUTF8()) == 0;
}

/** A sparse file of the given size that holds only zeros (as truncate makes it). */
inline bool makeSparseFile (const juce::File& file, juce::int64 bytes)
{
    file.deleteFile();
    file.create();
    return ::truncate (file.getFullPathName().toRawUTF8(), (off_t) bytes) == 0;
}

/** Ends the whole test program when a step hangs: a thread stuck in open() or
    in an endless read cannot be cancelled, and a clear abort beats waiting for
    the suite's time-out. */
class Watchdog
{
public:
    Watchdog (const char* what, int seconds)
        : thread ([this, what, seconds] {
              std::unique_lock<std::mutex> lock (mutex);
              if (! condition.wait_for (lock, std::chrono::seconds (seconds), [this] { return done; }))
              {
                  std::fprintf (stderr, "hung for %d s: %s\n", seconds, what);
                  std::abort();
              }
          })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        condition.notify_one();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    std::thread thread;
};

inline double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

/** The bytes the calling thread has read so far, from files, pipes and
    devices alike (the kernel's count, "rchar" in /proc/thread-self/io), or
    -1 where the kernel keeps no such count. What a refusal "at once" is
    about: a step that refuses a special file reads next to nothing of it,
    however fast or slow the machine. */
inline juce::int64 bytesReadByThisThread()
{
    const int descriptor = ::open ("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    char text[512] {};
    const auto length = ::read (descriptor, text, sizeof (text) - 1);
    ::close (descriptor);
    const juce::String io (text, (size_t) juce::jmax ((ssize_t) 0, length));
    if (! io.startsWith ("rchar:"))
        return -1;
    return io.fromFirstOccurrenceOf ("rchar:", false, false).trimStart().getLargeIntValue();
}

/** What reading a special file may cost at most when it is refused at once:
    a header read through a reader's buffer (the audio readers fill one of
    64 KB), far below the first megabyte of an endless device or a sparse
    file of gigabytes. */
constexpr juce::int64 mostBytesReadByARefusal = 256 * 1024;
} // namespace kivtest
