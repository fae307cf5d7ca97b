// The plug-in's settings on a disk that hangs, as the host unloads it: a
// write of the settings that never returns must neither hold the host's
// unload for ever nor have the library unmapped under the thread that makes
// it. The disk is a FUSE file system of the test's own (HangingFolder) that
// holds the settings writer's write of the settings file.
//
// The test runs in a child process of its own: it mounts in a mount
// namespace of its own (which goes with the process), the library it leaves
// pinned stays loaded for the rest of that process only, and a crash of the
// writer's thread after the unload ends the child, not the test program.

#include "ClapTestHost.h"
#include "common/BindMount.h"
#include "common/ChildTestRun.h"
#include "common/HangingFolder.h"
#include "common/ThreadNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace kivclaphost
{
namespace
{
constexpr const char* folderVariable = "KIV_HUNG_DISK_FOLDER";
constexpr const char* writerThread = "settings writer";
constexpr auto watchdog = std::chrono::minutes (1);

/** Whether this process maps the file (by its real path). */
bool isMapped (const std::string& path)
{
    std::error_code error;
    const auto real = std::filesystem::canonical (path, error).string();
    std::ifstream maps ("/proc/self/maps");
    for (std::string line; std::getline (maps, line);)
        if (line.size() >= real.size() && line.compare (line.size() - real.size(), real.size(), real) == 0)
            return true;
    return false;
}

/** Waits until the condition holds, at most a minute; true when it does. */
template <typename Condition>
bool waitUntil (Condition&& condition)
{
    const auto giveUpAt = std::chrono::steady_clock::now() + watchdog;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= giveUpAt)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

/** Lets the held calls go if the unload has not returned within a minute,
    so that a test that would hang fails instead. */
class UnloadWatchdog
{
public:
    explicit UnloadWatchdog (kivtest::HangingFolder& folder)
        : thread ([this, &folder] {
              std::unique_lock<std::mutex> guard (lock);
              if (! changed.wait_for (guard, watchdog, [this] { return returned; }))
              {
                  fired = true;
                  folder.letGo();
              }
          })
    {
    }
    ~UnloadWatchdog() { unloadReturned(); }

    void unloadReturned()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            returned = true;
            changed.notify_all();
        }
        if (thread.joinable())
            thread.join();
    }
    bool hasFired() const { return fired; }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool returned = false, fired = false;
    std::thread thread;
};

TEST (ClapHungDiskTest, AWriteThatHangsNeitherHoldsTheUnloadNorLosesTheLibraryUnderIt)
{
    if (! kivtest::isChildTestRun())
    {
        // The child's folder is made and removed here, so that it goes
        // however the child ends (its mount went with its namespace).
        char folder[] = "/tmp/kiv-clap-hung-disk-XXXXXX";
        ASSERT_NE (::mkdtemp (folder), nullptr);
        const auto child = kivtest::runChildTest ("ClapHungDiskTest.AWriteThatHangsNeitherHoldsTheUnloadNorLosesTheLibraryUnderIt", {},
                                                  { std::string (folderVariable) + "=" + folder });
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);

        ASSERT_TRUE (child.started);
        if (child.skipped())
            GTEST_SKIP() << child.output;
        EXPECT_TRUE (child.passed()) << "exit code " << child.exitCode << "\n" << child.output;
        // The framework's log goes to the standard error, which the child shares.
        EXPECT_NE (child.output.find ("a settings writer did not end as the program shut down; "
                                      "the plug-in stays loaded while it runs"),
                   std::string::npos)
            << child.output;
        return;
    }

    const char* folderName = std::getenv (folderVariable);
    ASSERT_NE (folderName, nullptr);
    const std::filesystem::path folder (folderName);
    if (const auto why = kivtest::useMountsOfOwn(); ! why.empty())
        GTEST_SKIP() << why;

    // The settings live in $HOME/QuorSonic: the whole home is the disk that hangs.
    const auto home = folder / "home", backing = folder / "disk";
    std::filesystem::create_directories (home);
    std::filesystem::create_directories (backing);
    ::setenv ("HOME", home.c_str(), 1);

    kivtest::HangingFolder disk (backing.string(), home.string());
    if (! disk.isMounted())
        GTEST_SKIP() << disk.why();
    // The settings file is written beside itself first, as ".Kiv-Sampler.xml.<tag>.tmp".
    disk.holdWritesInto (".Kiv-Sampler.xml.");

    // A new instance writes the fresh settings file, and that write hangs.
    const auto path = pluginPath();
    auto library = std::make_unique<ClapLibrary> (path);
    ASSERT_TRUE (library->isLoaded()) << library->getError();
    auto host = std::make_unique<TestHost>();
    auto instance = std::make_unique<PluginInstance> (*library, *host);
    ASSERT_TRUE (instance->isValid());
    ASSERT_TRUE (disk.waitUntilHeld (watchdog)) << "the settings writer never wrote the settings file";
    EXPECT_EQ (kivtest::threadsNamed (writerThread), 1);

    // The host ends: the instance goes, clap_entry.deinit shuts the
    // framework down, dlclose. None of it may wait for the write.
    {
        UnloadWatchdog unloadWatchdog (disk);
        instance.reset();
        host.reset();
        library.reset();
        unloadWatchdog.unloadReturned();
        EXPECT_FALSE (unloadWatchdog.hasFired()) << "the host's unload waited for the write that hangs";
    }
    EXPECT_EQ (disk.callsHeldNow(), 1) << "the write was let go before the unload returned";
    EXPECT_EQ (kivtest::threadsNamed (writerThread), 1) << "the writer's thread should still run, in its hung call";
    EXPECT_TRUE (isMapped (path)) << "the library was unmapped while its writer's thread runs";

    // The disk answers again: the thread finishes in the pinned library and ends.
    disk.letGo();
    EXPECT_TRUE (waitUntil ([] { return kivtest::threadsNamed (writerThread) == 0; }))
        << "the settings writer did not end once its call returned";
    // ... having finished the write it had begun.
    std::ifstream written (backing / "QuorSonic" / "Kiv-Sampler.xml");
    const std::string document ((std::istreambuf_iterator<char> (written)), std::istreambuf_iterator<char>());
    EXPECT_NE (document.find ("<PROPERTIES>"), std::string::npos) << document;
}
} // namespace
} // namespace kivclaphost
