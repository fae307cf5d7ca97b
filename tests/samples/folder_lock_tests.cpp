// Turns at a folder or a lock file: threads of one process and separate
// processes take them one at a time; a waiting turn can be stopped and says
// that it waits; what is no folder or no regular file is refused.

#include <gtest/gtest.h>

#include "SampleFixtures.h"
#include "samples/FolderLock.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include "../common/ChildTestRun.h"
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
    ::SetEnvironmentVariableW (juce::String (childFolderVariable).toWideCharPointer(),
                               folder.getFullPathName().toWideCharPointer());
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process {};
    auto line = commandLine.toStdString();
    std::wstring wide (juce::String (line).toWideCharPointer());
    const bool started = ::CreateProcessW (nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) != 0;
    ::SetEnvironmentVariableW (juce::String (childFolderVariable).toWideCharPointer(), nullptr);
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

    std::atomic<int> inside { 0 }, most { 0 }, turns { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back ([&, t] {
            for (int round = 0; round < 40; ++round)
            {
                const FolderLock turn (paths[(size_t) (t + round) % paths.size()], FolderLock::Target::folder);
                ASSERT_TRUE (turn.isHeld()) << turn.getResult().getErrorMessage();
                const int now = ++inside;
                for (int seen = most.load(); now > seen && ! most.compare_exchange_weak (seen, now);) {}
                std::this_thread::yield();
                --inside;
                ++turns;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (turns.load(), 240);
    EXPECT_EQ (most.load(), 1) << "two threads held one folder's turn at once";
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
