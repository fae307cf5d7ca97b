// Turns at a folder or a lock file: threads of one process and separate
// processes take them one at a time; a waiting turn can be stopped and says
// that it waits; what is no folder or no regular file is refused.

#include <gtest/gtest.h>

#include "SampleFixtures.h"
#include "../common/TestHelpers.h"
#include "samples/FolderLock.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include "../common/ChildTestRun.h"
 #include "../common/FileSizeLimit.h"
 #include <csignal>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

using samplefixtures::TempFolder;

namespace
{
constexpr const char* childFolderVariable = "KIV_FOLDER_LOCK_CHILD_FOLDER";

/** Runs the test named in this same program as a separate process, with
    the folder in its environment; true when it passed. */
bool runChild (const std::string& testName, const juce::File& folder)
{
#if JUCE_WINDOWS
    wchar_t program[MAX_PATH] {};
    ::GetModuleFileNameW (nullptr, program, MAX_PATH);
    const auto commandLine = "\"" + juce::String (program) + "\" --gtest_filter=" + juce::String (testName);
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process {};
    auto line = commandLine.toStdString();
    std::wstring wide (juce::String (line).toWideCharPointer());
    bool started = false;
    {
        // Children started from several threads each get their own folder.
        static std::mutex environment;
        const std::lock_guard<std::mutex> held (environment);
        ::SetEnvironmentVariableW (juce::String (childFolderVariable).toWideCharPointer(),
                                   folder.getFullPathName().toWideCharPointer());
        started = ::CreateProcessW (nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) != 0;
        ::SetEnvironmentVariableW (juce::String (childFolderVariable).toWideCharPointer(), nullptr);
    }
    if (! started)
        return false;
    ::WaitForSingleObject (process.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess (process.hProcess, &code);
    ::CloseHandle (process.hThread);
    ::CloseHandle (process.hProcess);
    return code == 0;
#else
    const auto result = kivtest::runChildTest (testName, {}, { std::string (childFolderVariable) + "=" + folder.getFullPathName().toStdString() });
    return result.passed();
#endif
}

juce::File childFolder()
{
    const auto* text = std::getenv (childFolderVariable);
    return text == nullptr ? juce::File() : juce::File (juce::String::fromUTF8 (text));
}

/** Threads that each hold a folder's turn in turn, counting how many hold it at once. */
int mostHoldersAtOnce (const std::vector<juce::File>& paths, int threadCount, int rounds)
{
    std::atomic<int> inside { 0 }, most { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&, t] {
            for (int round = 0; round < rounds; ++round)
            {
                const FolderLock turn (paths[(size_t) (t + round) % paths.size()], FolderLock::Target::folder);
                EXPECT_TRUE (turn.isHeld()) << turn.getResult().getErrorMessage();
                const int now = ++inside;
                for (int seen = most.load(); now > seen && ! most.compare_exchange_weak (seen, now);) {}
                std::this_thread::yield();
                --inside;
            }
        });
    for (auto& thread : threads)
        thread.join();
    return most.load();
}

/** The system's part of every turn granted at once while it lives. */
struct SystemTurnsGranted
{
    SystemTurnsGranted() { FolderLock::setSystemTurns (FolderLock::SystemTurns::alwaysGranted); }
    ~SystemTurnsGranted() { FolderLock::setSystemTurns (FolderLock::SystemTurns::automatic); }
};
} // namespace

TEST (FolderLock, ThreadsTakeAFoldersTurnOneAtATimeWhateverPathTheyComeBy)
{
    TempFolder temp;
    const auto folder = temp.folder.getChildFile ("exports");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    std::vector<juce::File> paths { folder, temp.folder.getChildFile ("sub/../exports") };
#if ! JUCE_WINDOWS
    const auto link = temp.folder.getChildFile ("link to exports");
    ASSERT_EQ (::symlink (folder.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    paths.push_back (link);
#endif

    EXPECT_EQ (mostHoldersAtOnce (paths, 6, 40), 1) << "two threads held one folder's turn at once";
}

// Where the system would let two threads of one process in (locks kept per
// process), the process's own table of the turns it holds keeps them apart.
TEST (FolderLock, ThisProcessKeepsItsThreadsApartWhereTheSystemWouldNot)
{
    TempFolder temp;
    const SystemTurnsGranted granted;
    EXPECT_EQ (mostHoldersAtOnce ({ temp.folder }, 4, 40), 1) << "two threads held one folder's turn at once";
}

// Threads that ask for a held turn one after another get it in that order.
TEST (FolderLock, ThreadsAreServedInTheOrderTheyAsked)
{
    TempFolder temp;
    auto holder = std::make_unique<FolderLock> (temp.folder, FolderLock::Target::folder);
    ASSERT_TRUE (holder->isHeld());
    constexpr int count = 6;
    std::mutex orderLock;
    std::vector<int> order;
    std::atomic<bool> asked[count] {};
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
    {
        threads.emplace_back ([&, t] {
            const FolderLock turn (temp.folder, FolderLock::Target::folder, {}, [&asked, t] { asked[t] = true; });
            EXPECT_TRUE (turn.isHeld());
            const std::lock_guard<std::mutex> held (orderLock);
            order.push_back (t);
        });
        while (! asked[t].load())
            std::this_thread::yield();
    }
    holder.reset();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (order, std::vector<int> ({ 0, 1, 2, 3, 4, 5 }));
}

TEST (FolderLock, AWaitingTurnSaysSoOnceAndEndsWhenStopped)
{
    TempFolder temp;
    const FolderLock first (temp.folder, FolderLock::Target::folder);
    ASSERT_TRUE (first.isHeld());

    std::atomic<int> waits { 0 };
    std::atomic<bool> stop { false };
    const FolderLock second (
        temp.folder, FolderLock::Target::folder, [&stop] { return stop.load(); },
        [&] {
            ++waits;
            stop = true; // the user presses Cancel once told it waits
        });
    EXPECT_FALSE (second.isHeld());
    EXPECT_EQ (second.getResult().getErrorMessage(), "Stopped");
    EXPECT_EQ (waits.load(), 1);

    // Another folder's turn is free meanwhile, and says nothing.
    const auto other = temp.folder.getChildFile ("other");
    ASSERT_TRUE (other.createDirectory().wasOk());
    int otherWaits = 0;
    const FolderLock free (other, FolderLock::Target::folder, {}, [&otherWaits] { ++otherWaits; });
    EXPECT_TRUE (free.isHeld());
    EXPECT_EQ (otherWaits, 0);
}

TEST (FolderLock, AGivenUpTurnGoesToTheThreadThatWaits)
{
    TempFolder temp;
    auto first = std::make_unique<FolderLock> (temp.folder, FolderLock::Target::folder);
    ASSERT_TRUE (first->isHeld());
    std::atomic<bool> waiting { false }, got { false };
    std::thread other ([&] {
        const FolderLock turn (temp.folder, FolderLock::Target::folder, {}, [&waiting] { waiting = true; });
        got = turn.isHeld();
    });
    while (! waiting.load())
        std::this_thread::yield();
    EXPECT_FALSE (got.load());
    first.reset();
    other.join();
    EXPECT_TRUE (got.load());
}

TEST (FolderLock, ALockFileIsMadeWhenAbsentAndOnlyARegularFileServes)
{
    TempFolder temp;
    const auto lockFile = temp.folder.getChildFile ("settings.lock");
    {
        const FolderLock turn (lockFile, FolderLock::Target::lockFile);
        EXPECT_TRUE (turn.isHeld());
        EXPECT_TRUE (lockFile.existsAsFile());
    }
    EXPECT_TRUE (lockFile.existsAsFile()) << "the lock file stays for the next turn";

    const FolderLock missing (temp.folder.getChildFile ("no such folder/settings.lock"), FolderLock::Target::lockFile);
    EXPECT_FALSE (missing.isHeld());
    EXPECT_TRUE (missing.getResult().getErrorMessage().startsWith ("Could not open "));

    const FolderLock notAFolder (lockFile, FolderLock::Target::folder);
    EXPECT_FALSE (notAFolder.isHeld());

#if ! JUCE_WINDOWS
    const auto target = temp.folder.getChildFile ("elsewhere.lock");
    const auto link = temp.folder.getChildFile ("link.lock");
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto fifo = temp.folder.getChildFile ("fifo.lock");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    for (const auto& refused : { link, fifo, temp.folder })
    {
        const FolderLock turn (refused, FolderLock::Target::lockFile);
        EXPECT_FALSE (turn.isHeld()) << refused.getFileName();
        EXPECT_TRUE (turn.getResult().getErrorMessage().endsWith ("not a regular file")
                     || turn.getResult().getErrorMessage().contains ("Could not open"))
            << turn.getResult().getErrorMessage();
    }
    EXPECT_FALSE (target.exists()) << "a link at the lock file's name made its target";
#endif
}

#if ! JUCE_WINDOWS
// Another program removes a lock file while its turn is held and a waiter
// waits for it; another process makes a new one at its name and takes its
// turn at once. The waiter, given the old file's turn, must not hold it
// beside that one's holder: it queues for the file at the name now. The
// same where a folder is renamed while its turn is waited for and another
// made at its name.
TEST (FolderLock, ATurnIsTakenAgainOnWhatItsPathLeadsToOnceItComes)
{
    TempFolder temp;
    const struct
    {
        const char* what;
        FolderLock::Target target;
        juce::File path;
    } cases[] = { { "a lock file removed and made again", FolderLock::Target::lockFile, temp.folder.getChildFile (".settings.lock") },
                  { "a folder renamed and another made at its name", FolderLock::Target::folder, temp.folder.getChildFile ("samples") } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.target == FolderLock::Target::folder)
        {
            ASSERT_TRUE (c.path.createDirectory());
        }
        auto first = std::make_unique<FolderLock> (c.path, c.target);
        ASSERT_TRUE (first->isHeld());

        std::atomic<bool> waiting { false }, held { false };
        std::unique_ptr<FolderLock> waiter;
        std::thread other ([&] {
            waiter = std::make_unique<FolderLock> (c.path, c.target, nullptr, [&waiting] { waiting = true; });
            held = waiter->isHeld();
        });
        while (! waiting.load())
            std::this_thread::yield();

        if (c.target == FolderLock::Target::lockFile)
            ASSERT_TRUE (c.path.deleteFile());
        else
            ASSERT_TRUE (c.path.moveFileTo (temp.folder.getChildFile ("samples moved")) && c.path.createDirectory());
        auto newcomer = std::make_unique<FolderLock> (c.path, c.target);
        ASSERT_TRUE (newcomer->isHeld()) << "the newcomer cannot know of the turn of what bore the name";

        const int takenAgain = FolderLock::turnsTakenAgain();
        first.reset();
        while (FolderLock::turnsTakenAgain() == takenAgain && ! held.load())
            std::this_thread::yield();
        EXPECT_FALSE (held.load()) << "held beside the holder of the turn of what bears the name";

        newcomer.reset();
        other.join();
        ASSERT_TRUE (held.load());
        EXPECT_TRUE (waiter->getIdentity().isSameFileAs (FileIdentity::of (c.path))) << "the turn of what the path leads to";
        EXPECT_TRUE (waiter->isReachedBy (c.path));
    }
}
#endif

// The child side of the test below: the parent holds the turn.
TEST (FolderLock, ChildFindsTheTurnTakenAndIsToldItWaits)
{
    const auto folder = childFolder();
    if (folder == juce::File())
        GTEST_SKIP() << "runs as the child of another test";
    int waits = 0;
    const FolderLock turn (folder, FolderLock::Target::folder, [&waits] { return waits > 0; }, [&waits] { ++waits; });
    EXPECT_FALSE (turn.isHeld());
    EXPECT_EQ (waits, 1);
}

// The child side of the test below: the parent has given the turn up.
TEST (FolderLock, ChildTakesTheTurnAtOnce)
{
    const auto folder = childFolder();
    if (folder == juce::File())
        GTEST_SKIP() << "runs as the child of another test";
    int waits = 0;
    const FolderLock turn (folder, FolderLock::Target::folder, [] { return true; }, [&waits] { ++waits; });
    EXPECT_TRUE (turn.isHeld());
    EXPECT_EQ (waits, 0);
}

TEST (FolderLock, AnotherProcessWaitsForTheTurnThisOneHolds)
{
    if (childFolder() != juce::File())
        GTEST_SKIP() << "the parent's test";
    TempFolder temp;
    {
        const FolderLock turn (temp.folder, FolderLock::Target::folder);
        ASSERT_TRUE (turn.isHeld());
        EXPECT_TRUE (runChild ("FolderLock.ChildFindsTheTurnTakenAndIsToldItWaits", temp.folder));
    }
    EXPECT_TRUE (runChild ("FolderLock.ChildTakesTheTurnAtOnce", temp.folder));
}

// The child side of the tests below: its folder lies in the folder whose
// turn it asks for; it says there when it waits (in a file "asked" holding
// its process id), and writes its name into the folder's log once it has
// the turn.
TEST (FolderLock, ChildAsksForTheTurnAndLogsWhenItHasIt)
{
    const auto own = childFolder();
    if (own == juce::File())
        GTEST_SKIP() << "runs as the child of another test";
    const auto shared = own.getParentDirectory();
    const FolderLock turn (shared, FolderLock::Target::folder, {}, [&own] {
#if JUCE_WINDOWS
        own.getChildFile ("asked").replaceWithText (juce::String ((juce::int64) ::GetCurrentThreadId()));
        // Told to stop while it waits: as a debugger would, until the
        // parent lets this thread run again.
        if (own.getChildFile ("stop").exists())
            ::SuspendThread (::GetCurrentThread());
#else
        own.getChildFile ("asked").replaceWithText (juce::String ((int) ::getpid()));
#endif
    });
    ASSERT_TRUE (turn.isHeld()) << turn.getResult().getErrorMessage();
    // Under the turn: no other child writes the log meanwhile.
    const auto log = shared.getChildFile ("log.txt");
    ASSERT_TRUE (log.appendText (own.getFileName() + "\n"));
}

// Processes that ask for a held turn one after another get it in that
// order, not whichever looks first when it is given up.
TEST (FolderLock, ProcessesAreServedInTheOrderTheyAsked)
{
    if (childFolder() != juce::File())
        GTEST_SKIP() << "the parent's test";
    TempFolder temp;
    auto holder = std::make_unique<FolderLock> (temp.folder, FolderLock::Target::folder);
    ASSERT_TRUE (holder->isHeld());
    constexpr int count = 6;
    std::atomic<bool> passed[count] {};
    std::vector<std::thread> children;
    juce::StringArray asked;
    for (int c = 0; c < count; ++c)
    {
        const auto own = temp.folder.getChildFile ("child " + juce::String (c));
        ASSERT_TRUE (own.createDirectory().wasOk());
        children.emplace_back ([&passed, c, own] { passed[c] = runChild ("FolderLock.ChildAsksForTheTurnAndLogsWhenItHasIt", own); });
        // The next asks only once this one waits in the queue.
        if (! kivtest::waitForFile (own.getChildFile ("asked")))
            ADD_FAILURE() << own.getFileName() << " never said it waits";
        asked.add (own.getFileName());
    }
    holder.reset();
    for (auto& child : children)
        child.join();
    for (int c = 0; c < count; ++c)
        EXPECT_TRUE (passed[c].load()) << c;
    juce::StringArray served;
    served.addLines (temp.folder.getChildFile ("log.txt").loadFileAsString());
    served.removeEmptyStrings();
    EXPECT_EQ (served, asked);
}

namespace
{
/** Waits, at most a minute, until what holds. */
bool waitUntil (const std::function<bool()>& what)
{
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    while (! what())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

/** A child of ChildAsksForTheTurnAndLogsWhenItHasIt stopped while it waits
    in the queue: on Linux by SIGSTOP from here; on Windows the child
    suspends its own waiting thread once it waits (told so by a file "stop"
    in its folder, made before it starts), as a debugger would, and is let
    run from here. */
class StoppedChild
{
public:
    ~StoppedChild() { resume(); }

    /** Before the child starts. */
    static void tellToStop (const juce::File& own)
    {
#if JUCE_WINDOWS
        own.getChildFile ("stop").create();
#else
        juce::ignoreUnused (own);
#endif
    }

    /** Once the child said it waits; true once it is stopped. */
    bool stop (const juce::File& own)
    {
        const auto id = own.getChildFile ("asked").loadFileAsString().getLargeIntValue();
        if (id <= 0)
            return false;
#if JUCE_WINDOWS
        thread = ::OpenThread (THREAD_SUSPEND_RESUME, FALSE, (DWORD) id);
        if (thread == nullptr)
            return false;
#else
        if (::kill ((pid_t) id, SIGSTOP) != 0)
            return false;
        process = (int) id;
#endif
        return waitUntil ([this] { return isStopped(); });
    }

    bool isStopped() const
    {
#if JUCE_WINDOWS
        if (thread == nullptr)
            return false;
        // Its suspend count, read by raising it and lowering it again.
        const auto before = ::SuspendThread (thread);
        ::ResumeThread (thread);
        return before != (DWORD) -1 && before > 0;
#else
        if (process <= 0)
            return false;
        const auto status = juce::File ("/proc/" + juce::String (process) + "/stat").loadFileAsString();
        return status.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('T');
#endif
    }

    void resume()
    {
#if JUCE_WINDOWS
        if (thread == nullptr)
            return;
        while (::ResumeThread (thread) > 1) {}
        ::CloseHandle (thread);
        thread = nullptr;
#else
        if (process > 0)
            ::kill (process, SIGCONT);
        process = -1;
#endif
    }

private:
#if JUCE_WINDOWS
    HANDLE thread = nullptr;
#else
    int process = -1;
#endif
};
} // namespace

// A process that asked for a held turn and is then stopped does not hold up
// the one that asked after it: once the holder lets go, the turn lies
// offered to the stopped one a moment, then goes to the third, while the
// stopped one is still stopped. Let run again, the stopped one queues anew
// and gets its turn after the third.
TEST (FolderLock, AStoppedWaiterIsPassedOverAndQueuesAgainWhenItRuns)
{
    if (childFolder() != juce::File())
        GTEST_SKIP() << "the parent's test";
    TempFolder temp;
    auto holder = std::make_unique<FolderLock> (temp.folder, FolderLock::Target::folder);
    ASSERT_TRUE (holder->isHeld());
    const auto log = temp.folder.getChildFile ("log.txt");
    const auto served = [&log] {
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    };

    std::atomic<bool> passed[2] {};
    std::vector<std::thread> children;
    StoppedChild stopped;
    // Whatever fails below, the stopped child runs again and every child is waited for.
    struct Ending
    {
        std::unique_ptr<FolderLock>& holder;
        std::vector<std::thread>& children;
        StoppedChild& stopped;
        ~Ending()
        {
            holder.reset();
            stopped.resume();
            for (auto& child : children)
                child.join();
        }
    } ending { holder, children, stopped };

    const juce::String names[] { "second", "third" };
    for (int c = 0; c < 2; ++c)
    {
        const auto own = temp.folder.getChildFile (names[c]);
        ASSERT_TRUE (own.createDirectory().wasOk());
        if (c == 0)
            StoppedChild::tellToStop (own);
        children.emplace_back ([&passed, c, own] { passed[c] = runChild ("FolderLock.ChildAsksForTheTurnAndLogsWhenItHasIt", own); });
        ASSERT_TRUE (kivtest::waitForFile (own.getChildFile ("asked"))) << names[c] << " never said it waits";
        // Stopped while it waits in the queue, before the third asks.
        if (c == 0)
        {
            ASSERT_TRUE (stopped.stop (own)) << "the second could not be stopped";
        }
    }

    const auto letGo = juce::Time::getMillisecondCounterHiRes();
    holder.reset();
    ASSERT_TRUE (waitUntil ([&] { return served().contains ("third"); })) << "the third waits behind the stopped one";
    const auto delay = juce::Time::getMillisecondCounterHiRes() - letGo;
    EXPECT_TRUE (stopped.isStopped()) << "the third had its turn only once the second ran";
    EXPECT_EQ (served(), juce::StringArray ("third"));
    std::cout << "[  NOTE    ] the third had the turn " << juce::roundToInt (delay) << " ms after the holder let go\n";

    stopped.resume();
    for (auto& child : children)
        child.join();
    children.clear();
    EXPECT_TRUE (passed[0].load() && passed[1].load());
    EXPECT_EQ (served(), juce::StringArray ({ "third", "second" }));
}

#if ! JUCE_WINDOWS
// A lock only needs the lock file opened: one the user may not write (made
// read-only, or another user's) serves as well.
TEST (FolderLock, AReadOnlyLockFileServes)
{
    TempFolder temp;
    const auto lockFile = temp.folder.getChildFile (".settings.xml.lock");
    ASSERT_TRUE (lockFile.create().wasOk());
    ASSERT_EQ (::chmod (lockFile.getFullPathName().toRawUTF8(), 0444), 0);
    // As the user reaches it: root passes any permission bits.
    const kivtest::UnprivilegedFiles user;
    const FolderLock turn (lockFile, FolderLock::Target::lockFile);
    EXPECT_TRUE (turn.isHeld()) << turn.getResult().getErrorMessage();
}
#endif
