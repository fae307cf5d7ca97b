// Turns at a folder or a lock file: threads of one process and separate
// processes take them one at a time; a waiting turn can be stopped and says
// that it waits; what is no folder or no regular file is refused.

#include <gtest/gtest.h>

#include "SampleFixtures.h"
#include "../common/TestHelpers.h"
#include "samples/FolderLock.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include "../common/ChildTestRun.h"
 #include "../common/FileSizeLimit.h"
 #include <csignal>
 #include <iostream>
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
        own.getChildFile ("asked").create();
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

#if JUCE_LINUX
namespace
{
/** Whether the process is stopped (by SIGSTOP), as /proc tells. */
bool isStopped (int process)
{
    const auto status = juce::File ("/proc/" + juce::String (process) + "/stat").loadFileAsString();
    return status.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('T');
}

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
    int stopped = -1;
    // Whatever fails below, the stopped child runs again and every child is waited for.
    struct Ending
    {
        std::unique_ptr<FolderLock>& holder;
        std::vector<std::thread>& children;
        int& stopped;
        ~Ending()
        {
            holder.reset();
            if (stopped > 0)
                ::kill (stopped, SIGCONT);
            for (auto& child : children)
                child.join();
        }
    } ending { holder, children, stopped };

    const juce::String names[] { "second", "third" };
    for (int c = 0; c < 2; ++c)
    {
        const auto own = temp.folder.getChildFile (names[c]);
        ASSERT_TRUE (own.createDirectory().wasOk());
        children.emplace_back ([&passed, c, own] { passed[c] = runChild ("FolderLock.ChildAsksForTheTurnAndLogsWhenItHasIt", own); });
        ASSERT_TRUE (kivtest::waitForFile (own.getChildFile ("asked"))) << names[c] << " never said it waits";
        if (c == 0)
        {
            // Stopped while it waits in the queue, before the third asks.
            const int process = own.getChildFile ("asked").loadFileAsString().getIntValue();
            ASSERT_GT (process, 0);
            ASSERT_EQ (::kill (process, SIGSTOP), 0);
            stopped = process;
            ASSERT_TRUE (waitUntil ([process] { return isStopped (process); }));
        }
    }

    const auto letGo = juce::Time::getMillisecondCounterHiRes();
    holder.reset();
    ASSERT_TRUE (waitUntil ([&] { return served().contains ("third"); })) << "the third waits behind the stopped one";
    const auto delay = juce::Time::getMillisecondCounterHiRes() - letGo;
    EXPECT_TRUE (isStopped (stopped)) << "the third had its turn only once the second ran";
    EXPECT_EQ (served(), juce::StringArray ("third"));
    std::cout << "[  NOTE    ] the third had the turn " << juce::roundToInt (delay) << " ms after the holder let go\n";

    ASSERT_EQ (::kill (stopped, SIGCONT), 0);
    stopped = -1;
    for (auto& child : children)
        child.join();
    children.clear();
    EXPECT_TRUE (passed[0].load() && passed[1].load());
    EXPECT_EQ (served(), juce::StringArray ({ "third", "second" }));
}
#endif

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
