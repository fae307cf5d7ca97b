// The lock files beside the settings and favourites files, and those files
// themselves, as other programs treat them: a lock file removed while a
// writer holds or waits for the turn, removed again and again, replaced by a
// folder, a FIFO or a link; a settings or favourites file edited by hand,
// cut short or replaced by a folder between writes. A write that cannot
// have its turn fails and says so; nothing is followed through a link,
// nothing is written outside the settings folder, and no change is lost:
// what an instance that goes could not write is kept aside for the next.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "common/SpecialFiles.h"
#include "common/TestHelpers.h"
#include "samples/FolderLock.h"
#include "state/SettingsWriter.h"
#include "SettingsFixtures.h"

using namespace settingsfixtures;

namespace
{
/** What another program puts at a lock file's name (or does to it). */
enum class Obstacle
{
    removedAtEveryWrite, // removed each time a writer is about to replace the file
    folder,
    fifo,
    linkToTheFile,       // a symbolic link to the very file the lock guards
    linkElsewhere        // a symbolic link to a file outside the settings folder
};

struct ObstacleCase
{
    const char* what;
    Obstacle obstacle;
    bool favourites; // the lock of a favourites file (otherwise of the settings file)
};

juce::String shown (const SettingsWriter& writer, const juce::String& key)
{
    return shownValue (writer.getValues(), key);
}
} // namespace

// An instance goes (its writer handed over) with a change it has not
// written, and its writer cannot have the file's turn: another program
// removes the lock file each time it is about to write, or has put
// something at its name that is no file to lock. The write fails; the
// change is kept aside, not lost, and the next instance writes it once the
// lock file can serve again. Nothing is followed through a link at its
// name, and nothing is made outside the settings folder.
TEST_F (SettingsFixture, ChangesOfAWriterThatCannotHaveTheTurnAreKeptAsideNotLost)
{
    const auto favourites = quorSonic.getChildFile ("Kiv-Sampler/kits_favorites.txt");
    const auto outside = scratch.getChildFile ("elsewhere.txt");
    const ObstacleCase cases[] = {
        { "the lock file removed at every write", Obstacle::removedAtEveryWrite, false },
        { "the lock file removed at every write, of favourites", Obstacle::removedAtEveryWrite, true },
        { "a folder at the lock file's name", Obstacle::folder, false },
        { "a folder at the lock file's name, of favourites", Obstacle::folder, true },
        { "a FIFO at the lock file's name", Obstacle::fifo, false },
        { "a link to the settings file at the lock file's name", Obstacle::linkToTheFile, false },
        { "a link elsewhere at the lock file's name", Obstacle::linkElsewhere, false },
    };
    kivtest::Watchdog watchdog ("writers that cannot have the turn", 300);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorSonic.deleteRecursively();
        ASSERT_TRUE (favourites.getParentDirectory().createDirectory());
        ASSERT_TRUE (outside.replaceWithText ("not the settings"));
        writeSettingsNow ({ { "k", "before" } });
        const auto target = c.favourites ? favourites : settingsFile;
        ASSERT_TRUE (target.existsAsFile() || target.replaceWithText ("/before"));
        const auto lockFile = SettingsWriter::lockFileFor (target);
        lockFile.deleteFile();
        const auto settingsBefore = settingsFile.loadFileAsString();

        auto writer = std::make_unique<SettingsWriter> (settingsFile, testLimits, nullptr);
        switch (c.obstacle)
        {
            case Obstacle::removedAtEveryWrite:
                writer->beforeReplacingUnderTurn = [lockFile] (const juce::File&) { lockFile.deleteFile(); };
                break;
            case Obstacle::folder:
                ASSERT_TRUE (lockFile.createDirectory());
                break;
            case Obstacle::fifo:
                ASSERT_TRUE (kivtest::makeFifo (lockFile));
                break;
            case Obstacle::linkToTheFile:
                ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), lockFile.getFullPathName().toRawUTF8()), 0);
                break;
            case Obstacle::linkElsewhere:
                ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), lockFile.getFullPathName().toRawUTF8()), 0);
                break;
        }
        if (c.favourites)
            writer->changeLines (favourites, [] (juce::StringArray& lines) { lines.add ("/added"); });
        else
            writer->change ("k", juce::String ("after"));
        const auto result = writer->flush (60000, target);
        EXPECT_TRUE (result.failed() && result.getErrorMessage().startsWith ("Could not write " + target.getFullPathName()))
            << result.getErrorMessage();

        CapturedLog log;
        SettingsWriter::handOver (std::move (writer));
        ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
        EXPECT_EQ (log.countContaining ("were lost"), 0) << log.taken().joinIntoString ("\n");
        EXPECT_EQ (SettingsWriter::pendingFilesFor (target).size(), 1) << "kept aside";
        EXPECT_EQ (settingsFile.loadFileAsString(), settingsBefore) << "the settings file as it was";
        EXPECT_EQ (outside.loadFileAsString(), "not the settings") << "nothing written through a link";
        EXPECT_EQ (kivtest::namesIn (scratch), juce::StringArray ("elsewhere.txt")) << "nothing made outside the settings folder";
        if (c.obstacle == Obstacle::fifo)
        {
            struct stat info {};
            EXPECT_TRUE (::lstat (lockFile.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode)) << "the FIFO stays";
        }

        // The lock file serves again: the next instance writes the change in.
        if (c.obstacle == Obstacle::folder)
            ASSERT_TRUE (lockFile.deleteRecursively());
        else
            lockFile.deleteFile();
        {
            SettingsWriter next (settingsFile, testLimits, nullptr);
            if (c.favourites)
                EXPECT_TRUE (next.readLines (favourites).contains ("/added"));
            else
                EXPECT_EQ (shown (next, "k"), "after");
            ASSERT_TRUE (next.flush (60000, target).wasOk());
        }
        EXPECT_EQ (SettingsWriter::pendingFilesFor (target).size(), 0);
        if (c.favourites)
            EXPECT_TRUE (juce::StringArray::fromLines (favourites.loadFileAsString()).contains ("/added"));
        else
            EXPECT_EQ (storedText ("k"), "after");
    }
}

// Another program removes the lock file each time a writer is about to
// write, so that the writer takes the turn again and again; its instance
// goes meanwhile (the program shuts down). The writer stops taking the turn
// once it is asked to stop, and keeps its changes aside: it does not go on
// through every try first, which would hold the program's exit (a writer
// that does not end in time is left running, its changes lost).
TEST_F (SettingsFixture, AWriterTakingTheTurnAgainAndAgainStopsWhenAsked)
{
    ASSERT_TRUE (quorSonic.createDirectory());
    writeSettingsNow ({ { "k", "before" } });
    const auto lockFile = SettingsWriter::lockFileFor (settingsFile);
    kivtest::Watchdog watchdog ("a writer asked to stop while it takes the turn again and again", 120);

    auto writer = std::make_unique<SettingsWriter> (settingsFile, testLimits, nullptr);
    std::mutex lock;
    std::condition_variable changed;
    int tries = 0;
    bool goingAsked = false;
    writer->beforeReplacingUnderTurn = [&] (const juce::File&) {
        lockFile.deleteFile();
        std::unique_lock<std::mutex> guard (lock);
        ++tries;
        changed.notify_all();
        // The first try waits until the instance is about to go.
        changed.wait (guard, [&] { return goingAsked; });
    };
    writer->change ("k", juce::String ("after"));
    writer->writeSoon();
    {
        std::unique_lock<std::mutex> guard (lock);
        ASSERT_TRUE (changed.wait_for (guard, std::chrono::seconds (60), [&] { return tries > 0; }));
        goingAsked = true;
        changed.notify_all();
    }
    writer.reset();
    EXPECT_LE (tries, 2) << "tries of the turn after the writer was asked to stop";
    EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 1) << "the change kept aside";
    {
        SettingsWriter next (settingsFile, testLimits, nullptr);
        ASSERT_TRUE (next.flush (60000).wasOk());
    }
    EXPECT_EQ (storedText ("k"), "after");
}

// Another program changes the lock file while a writer holds its turn and
// is in the middle of its write, and another instance writes meanwhile:
// a new file renamed over it, a folder or a link put in its place, or the
// file made read-only. Neither instance's change is lost. Where the name
// leads to a file that can be locked, the first takes its turn and writes
// again; where it does not, the first write fails and says why, and its
// change is written by the next round once the lock file serves again.
TEST_F (SettingsFixture, ALockFileReplacedWhileItsTurnIsHeldLosesNoChange)
{
    const auto lockFile = SettingsWriter::lockFileFor (settingsFile);
    const auto outside = scratch.getChildFile ("elsewhere.txt");
    const struct
    {
        const char* what;
        std::function<bool()> replace;
        bool serves;   // whether the name still leads to a file that can be locked
        bool sameFile; // whether it leads to the very file whose turn is held
    } cases[] = {
        { "a new file renamed over it", [&] {
             const auto made = quorSonic.getChildFile ("new lock");
             return made.replaceWithText ("") && ::rename (made.getFullPathName().toRawUTF8(), lockFile.getFullPathName().toRawUTF8()) == 0;
         }, true, false },
        { "made read-only", [&] { return ::chmod (lockFile.getFullPathName().toRawUTF8(), 0444) == 0; }, true, true },
        { "a folder in its place", [&] { return lockFile.deleteFile() && lockFile.createDirectory(); }, false, false },
        { "a link to the settings file in its place", [&] {
             return lockFile.deleteFile() && ::symlink (settingsFile.getFullPathName().toRawUTF8(), lockFile.getFullPathName().toRawUTF8()) == 0;
         }, false, false },
        { "a link elsewhere in its place", [&] {
             return lockFile.deleteFile() && ::symlink (outside.getFullPathName().toRawUTF8(), lockFile.getFullPathName().toRawUTF8()) == 0;
         }, false, false },
    };
    kivtest::Watchdog watchdog ("lock files replaced while their turn is held", 300);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorSonic.deleteRecursively();
        ASSERT_TRUE (quorSonic.createDirectory());
        ASSERT_TRUE (outside.replaceWithText ("not the settings"));

        SettingsWriter first (settingsFile, testLimits, nullptr);
        std::mutex lock;
        std::condition_variable changed;
        bool inside = false, release = false;
        first.beforeReplacingUnderTurn = [&] (const juce::File&) {
            std::unique_lock<std::mutex> guard (lock);
            if (std::exchange (inside, true))
                return; // the write made again
            changed.notify_all();
            changed.wait (guard, [&release] { return release; });
        };
        first.change ("a", juce::String ("1"));
        first.writeSoon();
        {
            std::unique_lock<std::mutex> guard (lock);
            ASSERT_TRUE (changed.wait_for (guard, std::chrono::seconds (60), [&inside] { return inside; }));
        }
        ASSERT_TRUE (c.replace());
        {
            const auto letFirstGoOn = [&] {
                const std::lock_guard<std::mutex> guard (lock);
                release = true;
                changed.notify_all();
            };
            SettingsWriter second (settingsFile, testLimits, nullptr);
            second.change ("b", juce::String ("1"));
            // The very file made read-only: its turn is still the first's.
            if (c.sameFile)
            {
                second.writeSoon();
                letFirstGoOn();
            }
            const auto result = second.flush (60000);
            EXPECT_EQ (result.wasOk(), c.serves) << result.getErrorMessage();
            letFirstGoOn();
            const auto firstResult = first.flush (60000);
            EXPECT_EQ (firstResult.wasOk(), c.serves) << firstResult.getErrorMessage();
            if (! c.serves)
            {
                EXPECT_TRUE (firstResult.getErrorMessage().contains (lockFile.getFullPathName())) << firstResult.getErrorMessage();
                EXPECT_EQ (outside.loadFileAsString(), "not the settings") << "nothing written through a link";
                EXPECT_EQ (kivtest::namesIn (scratch), juce::StringArray ("elsewhere.txt")) << "nothing made outside the settings folder";
                // The lock file serves again: the next rounds write both.
                if (lockFile.isDirectory())
                    ASSERT_TRUE (lockFile.deleteRecursively());
                else
                    ASSERT_TRUE (lockFile.deleteFile());
                EXPECT_TRUE (second.flush (60000).wasOk());
                EXPECT_TRUE (first.flush (60000).wasOk());
            }
        }
        EXPECT_EQ (storedText ("a"), "1");
        EXPECT_EQ (storedText ("b"), "1");
        ::chmod (lockFile.getFullPathName().toRawUTF8(), 0644);
    }
}

// Another program replaces the settings file or a favourites file while an
// instance has a change waiting to be written: by a hand edit with stamps
// far ahead or far behind, by a file cut short, by a folder, by a file
// larger than a reader takes. The instance's change is written over what
// is there now, keeping the other's values, or the write fails and says
// why, leaves what is there as it is, and writes the change once the file
// can be written again.
TEST_F (SettingsFixture, AFileReplacedByAnotherProgramBetweenWritesLosesNoChange)
{
    const auto favourites = quorSonic.getChildFile ("Kiv-Sampler/kits_favorites.txt");
    const auto farAhead = juce::String (juce::Time::currentTimeMillis() * 1000 + 3600LL * 24 * 365 * 1000 * 1000);
    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n");
    const juce::String line ("1|/a folder of the user's own that is listed here\r\n");
    const auto tooLarge = juce::String::repeatedString (line, (int) (KivPropertiesBase::maxFavoritesBytes / line.length()) + 1);
    const struct
    {
        const char* what;
        bool favouritesFile;
        juce::String replacement; // empty: a folder
        bool writes;              // whether the write goes over it (otherwise it fails and leaves it)
    } cases[] = {
        { "a hand edit stamped a year ahead", false,
          header + "<VALUE name=\"k\" val=\"hand\" changed=\"" + farAhead + "\"/>\n<VALUE name=\"x\" val=\"hand\"/>\n</PROPERTIES>\n", true },
        { "a hand edit stamped in 1970", false, header + "<VALUE name=\"k\" val=\"hand\" changed=\"1000000\"/>\n<VALUE name=\"x\" val=\"hand\"/>\n</PROPERTIES>\n",
          true },
        { "a file cut short", false, header + "<VALUE name=\"x\" val=\"ha", true },
        { "a folder", false, {}, false },
        { "favourites edited by hand", true, "1|/hand\r\n", true },
        { "favourites cut short", true, "1|/ha", true },
        { "favourites as a folder", true, {}, false },
        { "favourites larger than a reader takes", true, tooLarge, false },
    };
    kivtest::Watchdog watchdog ("files replaced by another program", 300);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorSonic.deleteRecursively();
        ASSERT_TRUE (favourites.getParentDirectory().createDirectory());
        writeSettingsNow ({ { "k", "before" }, { "x", "before" } });
        ASSERT_TRUE (favourites.replaceWithText ("1|/before"));
        const auto target = c.favouritesFile ? favourites : settingsFile;

        SettingsWriter writer (settingsFile, testLimits, nullptr);
        ASSERT_TRUE (target.deleteFile());
        if (c.replacement.isEmpty())
            ASSERT_TRUE (target.createDirectory());
        else
            ASSERT_TRUE (target.replaceWithText (c.replacement));
        const auto change = [&] {
            if (c.favouritesFile)
                writer.changeLines (favourites, [] (juce::StringArray& lines) { lines.addIfNotAlreadyThere ("1|/mine"); });
            else
                writer.change ("k", juce::String ("mine"));
        };
        change();
        const auto result = writer.flush (60000, target);
        EXPECT_EQ (result.wasOk(), c.writes) << result.getErrorMessage();
        if (! c.writes)
        {
            EXPECT_TRUE (result.getErrorMessage().startsWith ("Could not write " + target.getFullPathName())) << result.getErrorMessage();
            if (c.replacement.isEmpty())
                EXPECT_TRUE (target.isDirectory()) << "the folder stays";
            else
                EXPECT_EQ (target.loadFileAsString(), c.replacement) << "the file stays as it is";
            // The other program puts a file back: the change is written.
            if (c.replacement.isEmpty())
            {
                ASSERT_TRUE (target.deleteRecursively());
            }
            ASSERT_TRUE (target.replaceWithText (c.favouritesFile ? "1|/hand" : header + "<VALUE name=\"x\" val=\"hand\"/>\n</PROPERTIES>\n"));
            ASSERT_TRUE (writer.flush (60000, target).wasOk());
        }
        if (c.favouritesFile)
        {
            const auto lines = juce::StringArray::fromLines (favourites.loadFileAsString());
            EXPECT_TRUE (lines.contains ("1|/mine")) << lines.joinIntoString ("|");
            if (c.replacement.startsWith ("1|/hand") || ! c.writes)
            {
                EXPECT_TRUE (lines.contains ("1|/hand")) << lines.joinIntoString ("|");
            }
        }
        else
        {
            EXPECT_EQ (storedText ("k"), "mine");
            if (c.replacement.contains ("val=\"hand\"/>\n</PROPERTIES>") || ! c.writes)
                EXPECT_EQ (storedText ("x"), "hand") << "the other program's value, which this instance did not change";
            else
                EXPECT_EQ (storedText ("x"), "before") << "the values last taken in, with the file cut short set aside";
        }
    }
}
