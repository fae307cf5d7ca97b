// The settings as hostile hosts and an unlucky user meet them: hosts stopped
// and killed at random while they hold the settings turn or write, clocks
// that ran ahead, instances handed over while another process holds the
// turn, and kept-aside files found before any editor is open.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/ChildTestRun.h"
#include "common/SpecialFiles.h"
#include "common/TestHelpers.h"
#include "browser/FavoriteDirectoryComponent.h"
#include "samples/FolderLock.h"
#include "state/KivProperties.h"
#include "state/SettingsRecords.h"
#include "state/SettingsWriter.h"
#include "SettingsFixtures.h"

using namespace settingsfixtures;

namespace
{
/** Every test starts as a fresh user whose settings folder exists. */
struct HostileSettings : public SettingsFixture
{
    void SetUp() override
    {
        SettingsFixture::SetUp();
        ASSERT_TRUE (quorSonic.createDirectory());
    }

    /** The settings file's values by key (VALUE elements only, as the framework reads them). */
    std::map<juce::String, juce::String> stored() const
    {
        std::map<juce::String, juce::String> values;
        if (auto document = juce::parseXML (settingsFile))
            for (auto* element : document->getChildWithTagNameIterator ("VALUE"))
                values[element->getStringAttribute ("name")] = element->getStringAttribute ("val");
        return values;
    }

    /** A settings file of the given elements, written as another program would. */
    void writeElements (const juce::String& elements) const
    {
        ASSERT_TRUE (settingsFile.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + elements + "</PROPERTIES>\n"));
    }

    /** A settings file of numKeys values "key <i>" = i, the presets hint left out. */
    void writeValues (int numKeys, const juce::String& more = {}) const
    {
        juce::String elements ("<VALUE name=\"specialPresetsDirectory\" val=\"/nowhere\"/>\n");
        for (int i = 0; i < numKeys; ++i)
            elements << "<VALUE name=\"key " << i << "\" val=\"" << i << "\"/>\n";
        writeElements (elements + more);
    }

    struct SignalledRun;
    /** Rounds of host processes stopped and killed at random (see below). */
    void runSignalledHosts (const SignalledRun& run);

    /** A file of pending changes as a writer keeps one. */
    juce::File keepAside (const juce::String& name, const juce::String& values) const
    {
        const auto file = quorSonic.getChildFile (".Kiv-Sampler.xml.pending-" + name);
        EXPECT_TRUE (file.replaceWithText ("<PENDING_SETTINGS written=\"" + juce::String (juce::Time::currentTimeMillis()) + "\">" + values
                                           + "</PENDING_SETTINGS>"));
        return file;
    }
};

juce::int64 microsecondsNow()
{
    return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

juce::String shown (const SettingsWriter& writer, const juce::String& key)
{
    return shownValue (writer.getValues(), key);
}

} // namespace

//==============================================================================
// A value stamped ahead of the clock (a process whose clock ran ahead, a
// clock set back since, a file made by hand) must not outlive a change made
// after it was read.
TEST_F (HostileSettings, AChangeMadeAfterAStampFromAClockThatRanAheadStillStands)
{
    const auto hourAhead = juce::String (microsecondsNow() + 3600LL * 1000 * 1000);
    struct Case
    {
        const char* what;
        juce::String elements, kept;
    };
    const Case cases[] = {
        { "a value stamped an hour ahead", "<VALUE name=\"k\" val=\"1\" changed=\"" + hourAhead + "\"/>", {} },
        { "a removal stamped an hour ahead", "<REMOVED name=\"k\" changed=\"" + hourAhead + "\"/>", {} },
        { "a value of the largest stamp read", "<VALUE name=\"k\" val=\"1\" changed=\"999999999999999999\"/>", {} },
        { "a change kept aside an hour ahead", "<VALUE name=\"k\" val=\"0\"/>", "<VALUE name=\"k\" val=\"1\" changed=\"" + hourAhead + "\"/>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorSonic.deleteRecursively();
        quorSonic.createDirectory();
        writeElements (c.elements + "<VALUE name=\"other\" val=\"0\"/>");
        if (c.kept.isNotEmpty())
            keepAside ("ahead", c.kept);
        SettingsWriter writer (settingsFile, testLimits, nullptr);
        ASSERT_TRUE (writer.change ("k", juce::String ("2")));
        ASSERT_TRUE (writer.flush (60000).wasOk());
        EXPECT_EQ (storedText ("k"), "2") << "the user's change, made last";
        EXPECT_EQ (shown (writer, "k"), "2") << "shown after the write";
    }
}

//==============================================================================
// A host closes instances and opens one while their writes are still to
// come (another process holds the turn, or the write is under way): the new
// instance shows every change those instances made.
TEST_F (HostileSettings, ANewInstanceShowsTheChangesOfEveryInstanceHandedOver)
{
    writeValues (0);
    kivtest::Watchdog watchdog ("instances handed over while another process holds the turn", 120);

    // Two instances that went, each with a change not yet written.
    {
        const FolderLock turn (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
        ASSERT_TRUE (turn.isHeld());
        {
            KivProperties first, second;
            first.setValue ("first", "1");
            second.setValue ("second", "1");
        }
        KivProperties coming;
        EXPECT_EQ (coming.getValue ("first"), "1");
        EXPECT_EQ (coming.getValue ("second"), "1");
    }
    ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));

    // The one that went writes its change and drops it between the new
    // instance's read of the file and its taking of the records: seen
    // through a second writer handed over, whose records it takes first.
    writeElements ("<VALUE name=\"k\" val=\"0\"/>");
    auto turn = std::make_unique<FolderLock> (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
    ASSERT_TRUE (turn->isHeld());
    auto waiting = std::make_unique<SettingsWriter> (settingsFile, testLimits, nullptr);
    auto writing = std::make_unique<SettingsWriter> (settingsFile, testLimits, nullptr);
    HeldRound held (*writing);
    auto* writer = writing.get();
    waiting->change ("j", juce::String ("1"));
    writing->change ("k", juce::String ("1"));
    SettingsWriter::handOver (std::move (waiting));
    SettingsWriter::handOver (std::move (writing));
    ASSERT_TRUE (held.waitUntilHeld());
    SettingsWriter::afterTakingRecordsOf = [&] (SettingsWriter& handedOver) {
        if (&handedOver == writer)
            return;
        turn.reset();
        held.release();
        EXPECT_TRUE (kivtest::untilOffTheMessageLoop ([writer] { return ! writer->hasUnwrittenChanges(); }));
    };
    SettingsWriter coming (settingsFile, testLimits, nullptr);
    SettingsWriter::afterTakingRecordsOf = nullptr;
    EXPECT_EQ (storedText ("k"), "1") << "written by the one that went";
    EXPECT_EQ (shown (coming, "k"), "1") << "shown by the one that came";
    EXPECT_EQ (shown (coming, "j"), "1");
}

//==============================================================================
// The plug-in makes its settings before any editor is open; the first write
// refuses a kept-aside file that does not fit and sets a damaged one aside.
// The editor opened afterwards tells both.
TEST_F (HostileSettings, KeptAsideFilesRefusedOrSetAsideBeforeAnEditorOpensAreToldToIt)
{
    writeValues (KivPropertiesBase::maxSettingsKeys - 6);
    juce::String added;
    for (int i = 0; i < 10; ++i)
        added << "<VALUE name=\"added " << i << "\" val=\"1\" changed=\"" << microsecondsNow() << "\"/>";
    const auto tooMany = keepAside ("too-many", added);
    const auto cutShort = quorSonic.getChildFile (".Kiv-Sampler.xml.pending-cut-short");
    ASSERT_TRUE (cutShort.replaceWithText ("<PENDING_SETTINGS written=\"1\"><VALUE name=\"a\""));
    ASSERT_TRUE (cutShort.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));

    KivProperties settings; // as the processor makes it
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return settings.isWriterIdle(); }, 60000));
    ASSERT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0) << "both were dealt with";

    juce::StringArray told; // the editor opens
    settings.setWriteFailureReporter ([&told] (const juce::String& message) { told.add (message); });
    kivtest::runMessageLoopFor (20);
    EXPECT_EQ (told.size(), 2) << told.joinIntoString ("\n");
    EXPECT_TRUE (told.joinIntoString ("\n").contains (tooMany.getFullPathName() + ", which were left out")) << told.joinIntoString ("\n");
    EXPECT_TRUE (told.joinIntoString ("\n").contains (cutShort.getFullPathName() + " could not be read")) << told.joinIntoString ("\n");
}

//==============================================================================
// An instance that has not yet taken in another's write shows the value it
// read; the user sets that value again, after the other's change. The
// change made last is the user's.
TEST_F (HostileSettings, AChangeToWhatAnOlderCopyShowsIsStillTheLastChange)
{
    writeElements ("<VALUE name=\"k\" val=\"0\"/>");
    SettingsWriter stale (settingsFile, testLimits, nullptr), other (settingsFile, testLimits, nullptr);
    other.change ("k", juce::String ("1"));
    other.change ("n", juce::String ("1"));
    ASSERT_TRUE (other.flush (60000).wasOk());

    // It shows k = 0 and no n: the user sets k to 0 and removes n.
    stale.change ("k", juce::String ("0"));
    stale.change ("n", std::nullopt);
    ASSERT_TRUE (stale.flush (60000).wasOk());
    EXPECT_EQ (storedText ("k"), "0");
    EXPECT_EQ (storedText ("n"), "<absent>");
}

//==============================================================================
// An instance's change is taken for done because a kept-aside file holds a
// later change of its key; that file does not fit and is refused. The
// instance's change, which fits, must still reach the file.
TEST_F (HostileSettings, AChangeOutdoneOnlyByARefusedKeptAsideFileStillStands)
{
    writeValues (KivPropertiesBase::maxSettingsKeys - 8, "<VALUE name=\"k\" val=\"0\"/>");
    kivtest::Watchdog watchdog ("a change behind a refused kept-aside file", 120);
    SettingsWriter instance (settingsFile, testLimits, nullptr);
    // A round of the instance's writer is under way (held before the turn);
    // the change of k comes after it began, for the next round.
    HeldRound held (instance);
    instance.change ("other", juce::String ("1"));
    instance.writeSoon();
    ASSERT_TRUE (held.waitUntilHeld());
    ASSERT_TRUE (instance.change ("k", juce::String ("3")));
    instance.writeSoon();

    // Another host went while the turn was held: ten keys more and k = 5, kept aside.
    juce::String kept;
    for (int i = 0; i < 10; ++i)
        kept << "<VALUE name=\"added " << i << "\" val=\"1\" changed=\"" << microsecondsNow() << "\"/>";
    kept << "<VALUE name=\"k\" val=\"5\" seen=\"0\" changed=\"" << microsecondsNow() << "\"/>";
    keepAside ("later", kept);
    instance.takeInFile(); // as the editor reads the colours again

    held.release();
    ASSERT_TRUE (instance.flush (60000).wasOk());
    ASSERT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
    EXPECT_TRUE (quorSonic.getChildFile ("Kiv-Sampler.xml.pending-later.refused").existsAsFile());
    EXPECT_EQ (storedText ("k"), "3") << "the instance's change, outdone only by changes that were refused";
    EXPECT_EQ (shown (instance, "k"), "3");
}

//==============================================================================
// Stamps of every damaged kind read as older than every change made after
// them; nothing of them crashes a read or a write.
TEST_F (HostileSettings, DamagedStampsAreOlderThanEveryLaterChange)
{
    const juce::String past (microsecondsNow() - 1000000);
    const struct
    {
        const char* what;
        juce::String elements;
        const char* shownBefore;
    } cases[] = {
        { "not a number", "<VALUE name=\"k\" val=\"1\" changed=\"soon\"/>", "1" },
        { "negative", "<VALUE name=\"k\" val=\"1\" changed=\"-5\"/>", "1" },
        { "longer than a stamp", "<VALUE name=\"k\" val=\"1\" changed=\"99999999999999999999999\"/>", "1" },
        { "empty", "<VALUE name=\"k\" val=\"1\" changed=\"\"/>", "1" },
        { "twice, the later value older", "<VALUE name=\"k\" val=\"1\" changed=\"" + past + "\"/><VALUE name=\"k\" val=\"9\" changed=\"5\"/>", "9" },
        { "a removal without a value", "<REMOVED name=\"k\" changed=\"" + past + "\"/>", "<absent>" },
        { "a removal without a stamp", "<VALUE name=\"k\" val=\"1\"/><REMOVED name=\"k\"/>", "1" },
        { "a removal without a name", "<VALUE name=\"k\" val=\"1\"/><REMOVED changed=\"" + past + "\"/>", "1" },
        { "a value and its later removal", "<VALUE name=\"k\" val=\"1\" changed=\"5\"/><REMOVED name=\"k\" changed=\"" + past + "\"/>", "<absent>" },
        { "a removal and its later value", "<REMOVED name=\"k\" changed=\"5\"/><VALUE name=\"k\" val=\"1\" changed=\"" + past + "\"/>", "1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeElements (c.elements);
        for (const auto& change : { std::optional<juce::String> ("2"), std::optional<juce::String>() })
        {
            SettingsWriter writer (settingsFile, testLimits, nullptr);
            if (! change.has_value())
            {
                EXPECT_EQ (shown (writer, "k"), "2");
            }
            else
            {
                EXPECT_EQ (shown (writer, "k"), c.shownBefore);
            }
            writer.change ("k", change);
            ASSERT_TRUE (writer.flush (60000).wasOk());
            EXPECT_EQ (storedText ("k"), change.value_or ("<absent>"));
        }
        EXPECT_FALSE (quorSonic.getChildFile ("Kiv-Sampler.xml.broken").exists());
    }
}

// A file kept aside by an earlier version (no stamps of its own) whose time
// of writing is the largest a reader takes: its changes stand in for that
// time in microseconds, which must not overflow (the sanitizers stop the
// program where it does).
TEST_F (HostileSettings, AKeptAsideFileOfTheLatestWritingTimeIsReadWithoutOverflow)
{
    writeElements ("<VALUE name=\"k\" val=\"0\"/>");
    ASSERT_TRUE (quorSonic.getChildFile (".Kiv-Sampler.xml.pending-late")
                     .replaceWithText ("<PENDING_SETTINGS written=\"999999999999999999\"><VALUE name=\"k\" val=\"1\" seen=\"0\"/></PENDING_SETTINGS>"));
    SettingsWriter writer (settingsFile, testLimits, nullptr);
    EXPECT_EQ (shown (writer, "k"), "1") << "applied where its key holds what it saw";
    writer.change ("k", juce::String ("2"));
    ASSERT_TRUE (writer.flush (60000).wasOk());
    EXPECT_EQ (storedText ("k"), "2");
    EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
}

//==============================================================================
// Two processes may stamp two changes of a key with the same microsecond:
// whichever is in the file and whichever is kept aside, every writer comes
// to the same value.
TEST_F (HostileSettings, ChangesOfOneStampStandInOneOrderWhereverTheyAre)
{
    const juce::String stamp (microsecondsNow() - 1000000);
    const auto value = [&stamp] (const char* text) {
        return text == nullptr ? "<REMOVED name=\"k\" changed=\"" + stamp + "\"/>"
                               : "<VALUE name=\"k\" val=\"" + juce::String (text) + "\" changed=\"" + stamp + "\"/>";
    };
    const struct
    {
        const char *first, *second, *stands; // nullptr: removed
    } cases[] = { { "a", "b", "b" }, { "b", "a", "b" }, { nullptr, "a", "a" }, { "a", nullptr, "a" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.first != nullptr ? c.first : "removed") + " in the file, " + (c.second != nullptr ? c.second : "removed")
                      + " kept aside");
        writeElements (value (c.first) + "<VALUE name=\"other\" val=\"0\"/>");
        keepAside ("same-stamp", value (c.second).replace ("REMOVED name=\"k\"", "VALUE name=\"k\" removed=\"1\""));
        SettingsWriter writer (settingsFile, testLimits, nullptr);
        EXPECT_EQ (shown (writer, "k"), c.stands != nullptr ? c.stands : "<absent>") << "shown before the write";
        writer.change ("other", juce::String ("1"));
        ASSERT_TRUE (writer.flush (60000).wasOk());
        EXPECT_EQ (storedText ("k"), c.stands != nullptr ? c.stands : "<absent>");
        EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
    }
}

//==============================================================================
// Another program removes the lock file of the settings file (or of a
// favourites file) while an instance holds its turn and is in the middle of
// its write. Another instance cannot know of that turn: it makes a new lock
// file and writes at once. The first, before it replaces the file, finds
// its lock file gone, and takes the turn again and writes from a new read,
// so that neither change is lost.
TEST_F (HostileSettings, ALockFileRemovedWhileItsTurnIsHeldLosesNoChange)
{
    const auto favourites = quorSonic.getChildFile ("Kiv-Sampler/kits_favorites.txt");
    const struct
    {
        const char* what;
        juce::File file;
    } cases[] = { { "the settings file", settingsFile }, { "a favourites file", favourites } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorSonic.deleteRecursively();
        ASSERT_TRUE (favourites.getParentDirectory().createDirectory());
        const bool settings = c.file == settingsFile;
        const auto change = [&] (SettingsWriter& writer, const juce::String& name) {
            if (settings)
                writer.change (name, juce::String ("1"));
            else
                writer.changeLines (favourites, [name] (juce::StringArray& lines) { lines.addIfNotAlreadyThere ("/" + name); });
            writer.writeSoon();
        };

        SettingsWriter first (settingsFile, testLimits, nullptr);
        std::mutex lock;
        std::condition_variable changed;
        bool inside = false, release = false;
        first.beforeReplacingUnderTurn = [&] (const juce::File& file) {
            if (file != c.file)
                return;
            std::unique_lock<std::mutex> guard (lock);
            if (std::exchange (inside, true))
                return; // the write made again
            changed.notify_all();
            changed.wait (guard, [&release] { return release; });
        };
        change (first, "a");
        {
            std::unique_lock<std::mutex> guard (lock);
            ASSERT_TRUE (changed.wait_for (guard, std::chrono::seconds (60), [&inside] { return inside; }));
        }

        ASSERT_TRUE (SettingsWriter::lockFileFor (c.file).deleteFile());
        {
            SettingsWriter second (settingsFile, testLimits, nullptr);
            change (second, "b");
            ASSERT_TRUE (second.flush (60000, c.file).wasOk());
        }
        {
            const std::lock_guard<std::mutex> guard (lock);
            release = true;
            changed.notify_all();
        }
        ASSERT_TRUE (first.flush (60000, c.file).wasOk());
        if (settings)
        {
            EXPECT_EQ (storedText ("a"), "1");
            EXPECT_EQ (storedText ("b"), "1");
        }
        else
        {
            const auto lines = juce::StringArray::fromLines (favourites.loadFileAsString());
            EXPECT_TRUE (lines.contains ("/a") && lines.contains ("/b")) << lines.joinIntoString ("|");
        }
    }
}

//==============================================================================
// A host that the system or a debugger stops while it shuts down, as its
// writer keeps aside what another process's turn kept it from writing: the
// time it stood still is no time its writer had, and the changes must
// still be kept aside, not left to a thread given up on.
namespace
{
constexpr const char* stoppedHomeVariable = "KIV_SETTINGS_STOPPED_HOME";
} // namespace

// The host of the test below: it changes a setting, closes its instance
// while the parent holds the turn, and shuts down; its writer stands, as it
// begins to keep the change aside, until the parent says "release".
TEST (SettingsStoppedAtShutdownChild, KeepsItsChangeAside)
{
    const auto* home = std::getenv (stoppedHomeVariable);
    if (! kivtest::isChildTestRun() || home == nullptr)
        GTEST_SKIP() << "runs as the child of another test";
    ::setenv ("HOME", home, 1);
    kivtest::Watchdog watchdog ("a host stopped as it shuts down", 120);
    const auto markers = juce::File (juce::String::fromUTF8 (home)).getChildFile ("stopped");
    ASSERT_TRUE (markers.getChildFile ("pid").replaceWithText (juce::String ((int) ::getpid())));
    SettingsWriter::beforeKeepingAside = [markers] {
        markers.getChildFile ("keeping").create();
        // Counted in looks, not time: while stopped it looks at nothing.
        for (int looks = 0; looks < 60000 && ! markers.getChildFile ("release").exists(); ++looks)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    const int waitsBefore = SettingsWriter::turnWaitsBegun();
    {
        KivProperties settings;
        settings.setValue ("k", "kept");
        while (SettingsWriter::turnWaitsBegun() == waitsBefore)
            juce::Thread::sleep (1);
    }
    juce::DeletedAtShutdown::deleteAll();
    SettingsWriter::beforeKeepingAside = nullptr;
}

TEST_F (HostileSettings, AHostStoppedAsItShutsDownStillKeepsItsChangesAside)
{
    const auto markers = home.getChildFile ("stopped");
    ASSERT_TRUE (markers.createDirectory());
    const FolderLock turn (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
    ASSERT_TRUE (turn.isHeld());

    kivtest::ChildTestResult outcome;
    std::thread host ([&] {
        outcome = kivtest::runChildTest ("SettingsStoppedAtShutdownChild.KeepsItsChangeAside", {},
                                         { std::string (stoppedHomeVariable) + "=" + home.getFullPathName().toStdString() });
    });
    const auto keeping = markers.getChildFile ("keeping");
    const bool reached = kivtest::untilOffTheMessageLoop ([&] { return keeping.exists(); });
    const int pid = markers.getChildFile ("pid").loadFileAsString().getIntValue();
    if (reached && pid > 0)
    {
        // Stopped for longer than a stopped writer is waited for: the
        // stimulus, not a wait for anything.
        ::kill (pid, SIGSTOP);
        std::this_thread::sleep_for (std::chrono::milliseconds (SettingsWriter::stopWaitMs + 1000));
        ::kill (pid, SIGCONT);
    }
    markers.getChildFile ("release").create();
    host.join();
    ASSERT_TRUE (reached && pid > 0) << outcome.output;
    EXPECT_TRUE (outcome.passed()) << outcome.output;
    EXPECT_EQ (outcome.output.find ("did not end"), std::string::npos) << outcome.output;
    EXPECT_NE (outcome.output.find (" changes were kept in "), std::string::npos) << outcome.output;
    EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 1);
}

//==============================================================================
// Clocks that disagree: a host process whose clock is behind or ahead of
// this one's (a clock that runs wrong, machines sharing a home folder), and
// a file whose stamps climb ahead of every clock.
namespace
{
constexpr const char* clockHomeVariable = "KIV_SETTINGS_CLOCK_HOME";
constexpr const char* clockOffsetVariable = "KIV_SETTINGS_CLOCK_OFFSET";
constexpr const char* clockChangeVariable = "KIV_SETTINGS_CLOCK_CHANGE";
constexpr const char* clockExitVariable = "KIV_SETTINGS_CLOCK_EXIT";

constexpr juce::int64 second = 1000 * 1000;
constexpr juce::int64 hour = 3600 * second;

/** Sets this process's clock off for a while, as a clock that runs wrong. */
struct ClockOff
{
    explicit ClockOff (juce::int64 offset) { SettingsClock::setOffsetForTests (offset); }
    ~ClockOff() { SettingsClock::setOffsetForTests (0); }
};

/** Runs a host process whose clock is offset microseconds off this one's,
    which sets key to value (none: removes it), as the child below does. */
bool changeWithClockOff (const juce::File& home, juce::int64 offset, const juce::String& key, const std::optional<juce::String>& value,
                         bool exitWhileTurnHeld)
{
    const auto outcome = kivtest::runChildTest (
        "SettingsClockChild.ChangesOnce", {},
        { std::string (clockHomeVariable) + "=" + home.getFullPathName().toStdString(),
          std::string (clockOffsetVariable) + "=" + std::to_string (offset),
          std::string (clockChangeVariable) + "=" + (key + (value.has_value() ? "=" + *value : juce::String())).toStdString(),
          std::string (clockExitVariable) + "=" + (exitWhileTurnHeld ? "1" : "0") });
    if (! outcome.passed())
        std::printf ("%s\n", outcome.output.c_str());
    return outcome.passed();
}

/** The "changed" text of each element of the settings file, by tag and key. */
std::map<juce::String, juce::String> storedStamps (const juce::File& file)
{
    std::map<juce::String, juce::String> stamps;
    if (auto document = juce::parseXML (file))
        for (auto* element : document->getChildIterator())
            stamps[element->getTagName() + " " + element->getStringAttribute ("name")] = element->getStringAttribute ("changed");
    return stamps;
}
} // namespace

// The host process of the tests below: its clock off by the offset given,
// it makes one change and writes it, or, while another process holds the
// turn, exits as its writer waits, so that the change is kept aside.
TEST (SettingsClockChild, ChangesOnce)
{
    const auto* home = std::getenv (clockHomeVariable);
    const auto* offset = std::getenv (clockOffsetVariable);
    const auto* change = std::getenv (clockChangeVariable);
    const auto* exitWhileHeld = std::getenv (clockExitVariable);
    if (! kivtest::isChildTestRun() || home == nullptr || offset == nullptr || change == nullptr || exitWhileHeld == nullptr)
        GTEST_SKIP() << "runs as the child of another test";
    kivtest::Watchdog watchdog ("a host whose clock is off", 120);
    SettingsClock::setOffsetForTests (std::atoll (offset));
    const auto settingsFile = juce::File (juce::String::fromUTF8 (home)).getChildFile ("QuorSonic/Kiv-Sampler.xml");
    const juce::String text (juce::String::fromUTF8 (change));
    const auto key = text.upToFirstOccurrenceOf ("=", false, false);
    const auto value = text.contains ("=") ? std::optional<juce::String> (text.fromFirstOccurrenceOf ("=", false, false)) : std::nullopt;

    const int waitsBefore = SettingsWriter::turnWaitsBegun();
    SettingsWriter writer (settingsFile, testLimits, nullptr);
    writer.change (key, value);
    if (juce::String (exitWhileHeld) != "1")
    {
        EXPECT_TRUE (writer.flush (60000).wasOk());
        return;
    }
    writer.writeSoon();
    while (SettingsWriter::turnWaitsBegun() == waitsBefore)
        juce::Thread::sleep (1);
    // The writer goes as the process exits: stopped in its wait, it keeps the change aside.
}

// Instance A's write waits; instance B then removes a key A set, the change
// made last; a process whose clock is behind writes a change of its own in
// between. The stamps it reads lie ahead of its clock, but what it did not
// change it writes back as it read it, so A's older change still loses.
TEST_F (HostileSettings, AProcessWhoseClockIsBehindWritesBackTheStampsAndRemovalsItDidNotChange)
{
    for (const auto offset : { -5 * second, -hour })
    {
        SCOPED_TRACE ("a clock " + juce::String (-offset / second) + " s behind");
        quorSonic.deleteRecursively();
        ASSERT_TRUE (quorSonic.createDirectory());

        SettingsWriter first (settingsFile, testLimits, nullptr);
        HeldRound held (first);
        first.change ("x", juce::String ("1"));
        first.change ("k", juce::String ("A"));
        first.writeSoon();
        ASSERT_TRUE (held.waitUntilHeld());
        {
            SettingsWriter last (settingsFile, testLimits, nullptr);
            last.change ("y", juce::String ("2"));
            last.change ("k", std::nullopt);
            ASSERT_TRUE (last.flush (60000).wasOk());
        }
        const auto before = storedStamps (settingsFile);
        ASSERT_TRUE (before.count ("REMOVED k") == 1 && before.at ("REMOVED k").isNotEmpty());

        ASSERT_TRUE (changeWithClockOff (home, offset, "s", juce::String ("1"), false));
        const auto after = storedStamps (settingsFile);
        for (const auto& [element, stamp] : before)
            EXPECT_EQ (after.count (element) == 1 ? after.at (element) : "<gone>", stamp) << element << " as the process behind wrote it";

        held.release();
        ASSERT_TRUE (first.flush (60000).wasOk());
        EXPECT_EQ (storedText ("k"), "<absent>") << "the removal, made after A's change";
        EXPECT_EQ (storedText ("x"), "1");
        EXPECT_EQ (storedText ("y"), "2");
        EXPECT_EQ (storedText ("s"), "1");
    }
}

// A host whose clock is off exits while another process holds the turn:
// its change of k, made after every other, is kept aside. An instance with
// this clock writes it in: it stands, or, where the stamps say otherwise,
// the log names it. It is never dropped without a word.
TEST_F (HostileSettings, AChangeKeptAsideByAProcessWhoseClockIsOffStandsOrIsNamed)
{
    const struct
    {
        const char* what;
        juce::int64 offset;
    } cases[] = { { "10 s ahead", 10 * second }, { "an hour ahead", hour }, { "an hour behind", -hour } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorSonic.deleteRecursively();
        ASSERT_TRUE (quorSonic.createDirectory());
        {
            SettingsWriter before (settingsFile, testLimits, nullptr);
            before.change ("k", juce::String ("before"));
            ASSERT_TRUE (before.flush (60000).wasOk());
        }
        {
            const FolderLock turn (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
            ASSERT_TRUE (turn.isHeld());
            ASSERT_TRUE (changeWithClockOff (home, c.offset, "k", juce::String ("X"), true));
        }
        ASSERT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 1);

        CapturedLog log;
        {
            SettingsWriter taker (settingsFile, testLimits, nullptr);
            ASSERT_TRUE (taker.flush (60000).wasOk());
        }
        EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
        const bool stands = storedText ("k") == "X";
        const bool named = log.countContaining ("The change of \"k\" kept aside in") == 1;
        EXPECT_TRUE (stands || named) << "k=" << storedText ("k") << "; log: " << log.taken().joinIntoString ("\n");
    }
}

// A settings file holds as many removals as it keeps, all stamped far ahead
// of every clock (made by hand, or by a clock that ran years ahead). They
// order as none, so they are the first to go where a removal made now needs
// room: a user's removal must stay in the file, or an older change of its
// key, written after it, would bring the key back.
TEST_F (HostileSettings, RemovalsStampedAheadNeverCrowdOutARemovalMadeNow)
{
    juce::String elements ("<VALUE name=\"k\" val=\"1\"/>\n");
    for (int i = 0; i < SettingsWriter::maxRemovalsKept; ++i)
        elements << "<REMOVED name=\"far " << i << "\" changed=\"4102444800000000\"/>\n";
    writeElements (elements);

    SettingsWriter older (settingsFile, testLimits, nullptr);
    HeldRound held (older);
    older.change ("k", juce::String ("older"));
    older.writeSoon();
    ASSERT_TRUE (held.waitUntilHeld());
    {
        SettingsWriter remover (settingsFile, testLimits, nullptr);
        remover.change ("k", std::nullopt);
        ASSERT_TRUE (remover.flush (60000).wasOk());
    }
    const auto stamps = storedStamps (settingsFile);
    EXPECT_EQ (stamps.count ("REMOVED k"), 1u) << "the removal made now, kept in the file";
    int removals = 0;
    for (const auto& [element, stamp] : stamps)
        removals += element.startsWith ("REMOVED ") ? 1 : 0;
    EXPECT_EQ (removals, SettingsWriter::maxRemovalsKept) << "no more removals than the file keeps";

    held.release();
    ASSERT_TRUE (older.flush (60000).wasOk());
    EXPECT_EQ (storedText ("k"), "<absent>") << "the removal, made after the change written last";
}

// The host process of the test below: two instances change k one after the
// other ("first", then "second") while another process holds the turn, and
// the host exits; each writer keeps its change aside as it goes, the second
// instance's first (instances go in the reverse order they came).
TEST (SettingsClockChild, KeepsTwoChangesAside)
{
    const auto* home = std::getenv (clockHomeVariable);
    const auto* offset = std::getenv (clockOffsetVariable);
    if (! kivtest::isChildTestRun() || home == nullptr || offset == nullptr)
        GTEST_SKIP() << "runs as the child of another test";
    kivtest::Watchdog watchdog ("a host that keeps two changes aside", 120);
    SettingsClock::setOffsetForTests (std::atoll (offset));
    const auto settingsFile = juce::File (juce::String::fromUTF8 (home)).getChildFile ("QuorSonic/Kiv-Sampler.xml");
    const int waitsBefore = SettingsWriter::turnWaitsBegun();
    SettingsWriter first (settingsFile, testLimits, nullptr), second (settingsFile, testLimits, nullptr);
    first.change ("k", juce::String ("first"));
    second.change ("k", juce::String ("second"));
    first.writeSoon();
    second.writeSoon();
    while (SettingsWriter::turnWaitsBegun() < waitsBefore + 2)
        juce::Thread::sleep (1);
}

// Changes of k kept aside by hosts that exited while another process held
// the turn, each stamped ahead of the clock of the instance that takes them
// in (a host whose clock is ahead, or a reader whose clock is behind). Such
// stamps order as none against every stamp believed, but between themselves
// they still tell the order of one clock's changes: the change made last
// stands, whichever file is read first; where two clocks stamped them, the
// change that loses is named.
TEST_F (HostileSettings, ChangesKeptAsideAheadOfTheClockStandInTheOrderMadeOrAreNamed)
{
    const struct
    {
        const char* what;
        juce::int64 host, otherHost, reader;
        bool oneHost; // both changes by one host's two instances (otherwise by two hosts, clocks host and otherHost)
    } cases[] = {
        { "one host an hour ahead", hour, 0, 0, true },
        { "one host, the reader an hour behind", 0, 0, -hour, true },
        { "two hosts, two hours and one hour ahead", 2 * hour, hour, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorSonic.deleteRecursively();
        ASSERT_TRUE (quorSonic.createDirectory());
        // The value before, by the first host, stamped ahead of the reader's clock as well.
        ASSERT_TRUE (changeWithClockOff (home, c.host, "k", juce::String ("before"), false));
        {
            const FolderLock turn (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
            ASSERT_TRUE (turn.isHeld());
            if (c.oneHost)
            {
                const auto outcome = kivtest::runChildTest ("SettingsClockChild.KeepsTwoChangesAside", {},
                                                            { std::string (clockHomeVariable) + "=" + home.getFullPathName().toStdString(),
                                                              std::string (clockOffsetVariable) + "=" + std::to_string (c.host) });
                ASSERT_TRUE (outcome.passed()) << outcome.output;
            }
            else
            {
                ASSERT_TRUE (changeWithClockOff (home, c.host, "k", juce::String ("first"), true));
                ASSERT_TRUE (changeWithClockOff (home, c.otherHost, "k", juce::String ("second"), true));
            }
        }
        ASSERT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 2);

        CapturedLog log;
        {
            const ClockOff clock (c.reader);
            SettingsWriter taker (settingsFile, testLimits, nullptr);
            if (c.oneHost)
            {
                EXPECT_EQ (shown (taker, "k"), "second") << "shown before the write";
            }
            ASSERT_TRUE (taker.flush (60000).wasOk());
        }
        EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
        const bool stands = storedText ("k") == "second";
        const bool named = log.countContaining ("The change of \"k\" kept aside in") == 1;
        if (c.oneHost)
            EXPECT_TRUE (stands) << "k=" << storedText ("k") << "; log: " << log.taken().joinIntoString ("\n");
        else
            EXPECT_TRUE (stands || named) << "k=" << storedText ("k") << "; log: " << log.taken().joinIntoString ("\n");
    }
}

// Two hosts whose clocks differ by an hour change one key a moment apart,
// each written at once: whichever clock is ahead, the later change stands.
TEST_F (HostileSettings, LiveChangesOfHostsWhoseClocksDifferByAnHourEndOnTheLater)
{
    for (const auto& [earlier, later] : { std::pair<juce::int64, juce::int64> { hour, 0 }, { 0, hour }, { -hour, 0 }, { 0, -hour } })
    {
        SCOPED_TRACE ("clocks off by " + juce::String (earlier / second) + " s, then " + juce::String (later / second) + " s");
        quorSonic.deleteRecursively();
        ASSERT_TRUE (quorSonic.createDirectory());
        ASSERT_TRUE (changeWithClockOff (home, earlier, "k", juce::String ("earlier"), false));
        ASSERT_TRUE (changeWithClockOff (home, later, "k", juce::String ("later"), false));
        EXPECT_EQ (storedText ("k"), "later");
        SettingsWriter reader (settingsFile, testLimits, nullptr);
        EXPECT_EQ (shown (reader, "k"), "later");
    }
}

// A file whose stamps climb 0.9 s a value to an hour ahead (made by hand, or
// written by a clock that ran fast): reading it moves the clock no further
// than a moment past the machine's, a change made after it stands, and the
// values it did not change keep their stamps.
TEST_F (HostileSettings, AFileWhoseStampsClimbAheadNeitherCarriesTheClockNorOutlivesALaterChange)
{
    const auto now = SettingsClock::now();
    constexpr int count = 4000;
    juce::String elements;
    for (int i = 0; i < count; ++i)
        elements << "<VALUE name=\"key " << i << "\" val=\"" << i << "\" changed=\"" << juce::String (now + (juce::int64) i * 900 * 1000)
                 << "\"/>\n";
    writeElements (elements);
    const auto before = storedStamps (settingsFile);

    SettingsWriter writer (settingsFile, testLimits, nullptr);
    EXPECT_EQ (shown (writer, "key 3000"), "3000");
    writer.change ("key 3000", juce::String ("later"));
    ASSERT_TRUE (writer.flush (60000).wasOk());
    const auto after = storedStamps (settingsFile);
    EXPECT_EQ (storedText ("key 3000"), "later");
    const auto written = after.at ("VALUE key 3000").getLargeIntValue();
    EXPECT_LT (std::abs (written - SettingsClock::now()), 60 * second) << "the change's stamp, beside the clock";
    EXPECT_LT (SettingsClock::next() - SettingsClock::now(), 60 * second) << "the next stamp";
    for (const auto* key : { "VALUE key 0", "VALUE key 2999", "VALUE key 3999" })
        EXPECT_EQ (after.at (key), before.at (key)) << key;

    SettingsWriter fresh (settingsFile, testLimits, nullptr);
    EXPECT_EQ (shown (fresh, "key 3000"), "later");
}

// An instance's write waits (held on its thread) with an older change of k,
// or a host that exited kept one aside; a host whose clock disagrees with
// this one's sets or removes k meanwhile, the change made last, and writes
// it at once. Its stamp lies ahead of this clock, so the stamps cannot tell
// which of the two came last: the older change may go over it, but never
// without a word.
TEST_F (HostileSettings, ALaterChangeStampedAheadOfAWritersClockStandsOrIsNamed)
{
    const struct
    {
        const char* what;
        juce::int64 other, here;
        std::optional<juce::String> change;
        bool keptAside;
    } cases[] = {
        { "the other's clock 10 s ahead", 10 * second, 0, juce::String ("later"), false },
        { "the other's clock an hour ahead", hour, 0, juce::String ("later"), false },
        { "this clock 5 s behind", 0, -5 * second, juce::String ("later"), false },
        { "this clock an hour behind", 0, -hour, juce::String ("later"), false },
        { "the other's clock an hour ahead, a removal", hour, 0, std::nullopt, false },
        { "the other's clock 10 s ahead, the older change kept aside", 10 * second, 0, juce::String ("later"), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorSonic.deleteRecursively();
        ASSERT_TRUE (quorSonic.createDirectory());
        const ClockOff clock (c.here);
        SettingsWriter waiting (settingsFile, testLimits, nullptr);
        HeldRound held (waiting);
        const auto olderStamp = SettingsClock::next();
        if (! c.keptAside)
        {
            waiting.change ("k", juce::String ("older"));
            waiting.writeSoon();
            ASSERT_TRUE (held.waitUntilHeld());
        }
        ASSERT_TRUE (changeWithClockOff (home, c.other, "k", c.change, false));
        ASSERT_EQ (storedText ("k"), c.change.value_or ("<absent>"));
        // Kept by a host that exited after the other's write (so it saw that).
        if (c.keptAside)
        {
            keepAside ("older", "<VALUE name=\"k\" val=\"older\" seen=\"later\" changed=\"" + juce::String (olderStamp) + "\"/>");
            waiting.takeInFile();
        }

        CapturedLog log;
        held.release();
        ASSERT_TRUE (waiting.flush (60000).wasOk());
        const bool stands = storedText ("k") == c.change.value_or ("<absent>");
        const bool named = log.countContaining ("The change of \"k\" in " + settingsFile.getFullPathName()) == 1;
        EXPECT_TRUE (stands || named) << "k=" << storedText ("k") << "; log: " << log.taken().joinIntoString ("\n");
        EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
    }
}

namespace
{
constexpr const char* stepVariable = "KIV_SETTINGS_CLOCK_STEP";
}

// The host process of the test below: its clock runs an hour ahead (or
// right) as it reads the settings and changes k; the clock is then stepped
// back an hour (a time service setting it right, or setting it wrong) and
// the host changes k again. Each stamp it gives after the step lies within
// a minute of its clock as it is now.
TEST (SettingsClockChild, ChangesAcrossAStepBack)
{
    const auto* home = std::getenv (clockHomeVariable);
    const auto* step = std::getenv (stepVariable);
    if (! kivtest::isChildTestRun() || home == nullptr || step == nullptr)
        GTEST_SKIP() << "runs as the child of another test";
    kivtest::Watchdog watchdog ("a host whose clock is stepped back", 120);
    const auto settingsFile = juce::File (juce::String::fromUTF8 (home)).getChildFile ("QuorSonic/Kiv-Sampler.xml");
    const auto before = std::atoll (step);
    SettingsClock::setOffsetForTests (before);
    SettingsWriter writer (settingsFile, testLimits, nullptr);
    writer.change ("k", juce::String ("before the step"));
    ASSERT_TRUE (writer.flush (60000).wasOk());

    SettingsClock::setOffsetForTests (before - hour);
    writer.takeInFile();
    writer.change ("k", juce::String ("after the step"));
    ASSERT_TRUE (writer.flush (60000).wasOk());
    const auto stamps = storedStamps (settingsFile);
    ASSERT_EQ (stamps.count ("VALUE k"), 1u);
    EXPECT_LT (std::abs (stamps.at ("VALUE k").getLargeIntValue() - SettingsClock::now()), 60 * second) << "the change's stamp, beside the clock";
    EXPECT_LT (SettingsClock::next() - SettingsClock::now(), 60 * second) << "the next stamp";
}

// A host's clock is stepped back an hour while it runs, after it read the
// settings and stamped a change (the clock an hour ahead and set right, or
// right and set wrong). Its stamps go on beside its clock: where that is
// right, the change it makes after the step is ordered by it after an older
// change of this instance still to be written, and stands.
TEST_F (HostileSettings, AHostWhoseClockIsSteppedBackStampsBesideItsClock)
{
    for (const auto before : { hour, juce::int64 (0) })
    {
        SCOPED_TRACE (before == hour ? "an hour ahead, set right" : "right, set an hour behind");
        quorSonic.deleteRecursively();
        ASSERT_TRUE (quorSonic.createDirectory());
        SettingsWriter waiting (settingsFile, testLimits, nullptr);
        HeldRound held (waiting);
        waiting.change ("k", juce::String ("older"));
        waiting.writeSoon();
        ASSERT_TRUE (held.waitUntilHeld());

        const auto outcome = kivtest::runChildTest ("SettingsClockChild.ChangesAcrossAStepBack", {},
                                                    { std::string (clockHomeVariable) + "=" + home.getFullPathName().toStdString(),
                                                      std::string (stepVariable) + "=" + std::to_string (before) });
        EXPECT_TRUE (outcome.passed()) << outcome.output;
        held.release();
        ASSERT_TRUE (waiting.flush (60000).wasOk());
        if (before == hour)
        {
            EXPECT_EQ (storedText ("k"), "after the step") << "the change made last, by a clock set right";
        }
    }
}

// The clock is stepped back an hour while a write of k is under way (under
// the turn, or still waiting for it); then k is changed again, by the user
// of this instance or by another host whose clock reads as this one's now.
// That change, made last, stands: the change in the write, stamped before
// the step and so ahead of the clock now, is ordered as every reader orders
// it, as no newer change of k.
TEST_F (HostileSettings, AChangeMadeJustAfterTheClockIsSteppedBackStands)
{
    const struct
    {
        const char* what;
        bool underTheTurn, byAnotherHost;
    } cases[] = {
        { "the step under the turn", true, false },
        { "the step before the turn", false, false },
        { "the step before the turn, the change by another host", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorSonic.deleteRecursively();
        ASSERT_TRUE (quorSonic.createDirectory());
        writeElements ("<VALUE name=\"k\" val=\"0\"/>");
        SettingsWriter writer (settingsFile, testLimits, nullptr);
        std::optional<ClockOff> stepped;
        const auto changeAfterTheStep = [&] {
            stepped.emplace (-hour);
            if (c.byAnotherHost)
                ASSERT_TRUE (changeWithClockOff (home, -hour, "k", juce::String ("after the step"), false));
            else
                writer.change ("k", juce::String ("after the step"));
        };
        if (c.underTheTurn)
            writer.beforeReplacingUnderTurn = [&] (const juce::File&) {
                if (! stepped.has_value())
                    changeAfterTheStep();
            };
        HeldRound held (writer);
        writer.change ("k", juce::String ("before the step"));
        writer.writeSoon();
        ASSERT_TRUE (held.waitUntilHeld());
        if (! c.underTheTurn)
            changeAfterTheStep();
        held.release();
        ASSERT_TRUE (writer.flush (60000).wasOk());
        ASSERT_TRUE (writer.flush (60000).wasOk());
        EXPECT_EQ (storedText ("k"), "after the step");
        EXPECT_EQ (shown (writer, "k"), "after the step");
        writer.beforeReplacingUnderTurn = nullptr;
        stepped.reset();
    }
}

//==============================================================================
namespace
{
// Eight host processes at once, each with two instances (the first closed
// and opened again half-way, so that its writer is handed over), all
// changing keys of their own, keys they share, and removing keys, and
// adding and removing favourites. The test
// stops processes at random for up to 3 s and kills up to three of the
// first four, the one holding the settings turn when there is one.
constexpr int signalledHosts = 8, killableHosts = 4, keysPerInstance = 50, sharedKeys = 10, untouchedKeys = 100;
constexpr const char* homeVariable = "KIV_SETTINGS_SIGNALLED_HOME";
constexpr const char* hostVariable = "KIV_SETTINGS_SIGNALLED_HOST";
constexpr const char* roundVariable = "KIV_SETTINGS_SIGNALLED_ROUND";
constexpr const char* clockVariable = "KIV_SETTINGS_SIGNALLED_CLOCK";

/** Steps of each instance; KIV_SETTINGS_SIGNALLED_STEPS asks for more (longer rounds, more signals). */
int stepsPerHost()
{
    const auto* asked = std::getenv ("KIV_SETTINGS_SIGNALLED_STEPS");
    return asked != nullptr ? juce::jmax (10, std::atoi (asked)) : 300;
}

/** The change instance (0 or 1) of host makes to its own key at step: a value, or none (a removal). */
std::optional<juce::String> ownChange (int host, int instance, int round, int step)
{
    if ((step + host + instance) % 7 == 3)
        return std::nullopt;
    return "r" + juce::String (round) + "." + juce::String (step);
}

juce::String ownKey (int host, int instance, int step)
{
    return "h" + juce::String (host) + (instance == 0 ? "a" : "b") + juce::String (step % keysPerInstance);
}

/** A favourites file of each round, so that a round's edits meet a file of one round's size. */
juce::String favouritesName (int round)
{
    return "favourites " + juce::String (round) + ".txt";
}

juce::String favouritePath (int host, int round, int step)
{
    return "/h" + juce::String (host) + "/r" + juce::String (round) + "/" + juce::String (step);
}

juce::String sharedValue (int host, int round, int step)
{
    return "h" + juce::String (host) + ".r" + juce::String (round) + "." + juce::String (step);
}

/** Whether the process holds the turn of the lock file: the mark byte of
    its queue locked by one of its open file descriptions. */
bool holdsTurn (int pid, ino_t lockFile)
{
    const auto mark = ":" + juce::String ((juce::int64) lockFile) + " 0 0";
    for (const auto& info : juce::File ("/proc/" + juce::String (pid) + "/fdinfo").findChildFiles (juce::File::findFiles, false))
        if (info.loadFileAsString().contains (mark))
            return true;
    return false;
}
} // namespace

// One host process of the test below. It says its id, waits for "go", and
// at the end writes, for each shared key, its last value with the clock
// before and after it was set, and what its instances were told.
TEST (SettingsSignalledChild, HostWithTwoInstances)
{
    const auto* home = std::getenv (homeVariable);
    const auto* hostText = std::getenv (hostVariable);
    const auto* roundText = std::getenv (roundVariable);
    if (! kivtest::isChildTestRun() || home == nullptr || hostText == nullptr || roundText == nullptr)
        GTEST_SKIP() << "runs as the child of another test";
    ::setenv ("HOME", home, 1);
    const int host = std::atoi (hostText), round = std::atoi (roundText);
    // Its clock off as the test asks: "offset" or "offset,step,offset" (stepped at that step).
    juce::StringArray clock;
    if (const auto* clockText = std::getenv (clockVariable))
        clock.addTokens (clockText, ",", "");
    SettingsClock::setOffsetForTests (clock[0].getLargeIntValue());
    const auto markers = juce::File (juce::String::fromUTF8 (home)).getChildFile ("signalled");
    const auto name = juce::String (host) + "-" + juce::String (round);
    ASSERT_TRUE (markers.getChildFile ("pid-" + name).replaceWithText (juce::String ((int) ::getpid())));
    ASSERT_TRUE (kivtest::untilOffTheMessageLoop ([&] { return markers.getChildFile ("go-" + juce::String (round)).exists(); }));

    juce::StringArray told;
    const auto listen = [&told] (KivPropertiesBase& settings) {
        settings.setWriteFailureReporter ([&told] (const juce::String& message) { told.add (message); });
    };
    std::map<juce::String, juce::String> lastShared;
    {
        auto first = std::make_unique<KivProperties>();
        auto second = std::make_unique<KivProperties>();
        listen (*first);
        listen (*second);
        const int steps = stepsPerHost();
        for (int step = 0; step < steps; ++step)
        {
            if (clock.size() == 3 && step == clock[1].getIntValue())
                SettingsClock::setOffsetForTests (clock[2].getLargeIntValue());
            if (step == steps / 2)
            {
                first.reset();
                first = std::make_unique<KivProperties>();
                listen (*first);
            }
            for (int instance = 0; instance < 2; ++instance)
            {
                auto& settings = instance == 0 ? *first : *second;
                const auto change = ownChange (host, instance, round, step);
                change.has_value() ? settings.setValue (ownKey (host, instance, step), *change)
                                   : settings.removeValue (ownKey (host, instance, step));
            }
            // Shared by all; and, by the hosts never killed, keys whose last change is checked.
            first->setValue ("x" + juce::String (step % sharedKeys), sharedValue (host, round, step));
            if (host >= killableHosts)
            {
                const auto key = "s" + juce::String (step % sharedKeys);
                const auto before = microsecondsNow();
                second->setValue (key, sharedValue (host, round, step));
                lastShared[key] = sharedValue (host, round, step) + " " + juce::String (before) + " " + juce::String (microsecondsNow());
            }
            // A favourite added at every tenth step, and the one added ten
            // steps before removed at every twentieth: those of steps 0, 20, ... stay.
            if (step % 10 == 0)
            {
                const FavoriteLine line { 1, favouritePath (host, round, step) };
                second->changeFavorites (favouritesName (round), [line] (juce::StringArray& lines) { FavoriteLine::add (lines, line); });
            }
            if (step % 20 == 0 && step > 0)
            {
                const auto earlier = favouritePath (host, round, step - 10);
                second->changeFavorites (favouritesName (round), [earlier] (juce::StringArray& lines) { FavoriteLine::remove (lines, earlier); });
            }
            kivtest::runMessageLoopFor (step % 10 == 0 ? 1 : 0);
        }
    }
    juce::DeletedAtShutdown::deleteAll();
    // After every file it read, whatever the stamps in them.
    EXPECT_LT (SettingsClock::next() - SettingsClock::now(), 60LL * 1000 * 1000) << "the next stamp, beside the clock";

    juce::String result;
    for (const auto& [key, last] : lastShared)
        result << key << " " << last << "\n";
    for (const auto& message : told)
        result << "told " << message.replaceCharacters ("\r\n", "  ") << "\n";
    ASSERT_TRUE (markers.getChildFile ("result-" + name).replaceWithText (result));
}

/** What a run of signalled hosts meets besides the stops and kills. */
struct HostileSettings::SignalledRun
{
    /** Asks for more rounds than defaultRounds, and a seed of other signals. */
    const char *roundsVariable, *seedVariable;
    int defaultRounds = 2;
    /** Each host's clock, as SettingsSignalledChild takes it; empty: this one's. */
    std::function<juce::String (int host)> clockOf;
    /** Another program removes the lock files again and again, a moment apart. */
    bool lockFilesRemoved = false;
};

TEST_F (HostileSettings, HostsStoppedAndKilledAtRandomLoseNoChangeOfTheOthers)
{
    runSignalledHosts ({ "KIV_SETTINGS_SIGNALLED_ROUNDS", "KIV_SETTINGS_SIGNALLED_SEED", 2, nullptr, false });
}

// The same with the hosts' clocks off: ahead and behind by an hour or by
// seconds, and stepped back and forward while they run (one just after its
// first instance was closed and opened again); and another program removes
// the lock files again and again. Where the stamps cannot tell which change
// came last, the one that loses is named in a log.
TEST_F (HostileSettings, HostsWhoseClocksDisagreeStoppedAndKilledAtRandomLoseNoChangeOfTheOthers)
{
    runSignalledHosts ({ "KIV_SETTINGS_CLOCKS_ROUNDS", "KIV_SETTINGS_CLOCKS_SEED", 1, [] (int host) {
                            const juce::String hourAhead ("3600000000"), hourBehind ("-3600000000");
                            switch (host)
                            {
                                case 0: return hourAhead;
                                case 1: return hourBehind;
                                case 2: return "0," + juce::String (stepsPerHost() / 3) + "," + hourAhead;
                                case 3: return hourAhead + "," + juce::String (stepsPerHost() / 2 + 1) + ",0";
                                case 4: return juce::String ("10000000");
                                case 5: return juce::String ("-5000000");
                                case 6: return hourAhead + "," + juce::String (stepsPerHost() / 2 + 1) + ",0";
                                default: return "0," + juce::String (stepsPerHost() / 3) + "," + hourBehind;
                            }
                        },
                         true });
}

// The same while another program removes the lock files again and again.
TEST_F (HostileSettings, HostsStoppedAndKilledAtRandomWhileTheLockFilesAreRemovedLoseNoChangeOfTheOthers)
{
    runSignalledHosts ({ "KIV_SETTINGS_REMOVED_LOCKS_ROUNDS", "KIV_SETTINGS_REMOVED_LOCKS_SEED", 1, nullptr, true });
}

void HostileSettings::runSignalledHosts (const SignalledRun& run)
{
    const auto* roundsAsked = std::getenv (run.roundsVariable);
    const auto* seedAsked = std::getenv (run.seedVariable);
    const int rounds = roundsAsked != nullptr ? juce::jmax (1, std::atoi (roundsAsked)) : run.defaultRounds;
    std::mt19937 random (seedAsked != nullptr ? (unsigned) std::atoi (seedAsked) : 80u);
    const bool clocksOff = run.clockOf != nullptr;
    const auto markers = home.getChildFile ("signalled");
    markers.deleteRecursively();
    ASSERT_TRUE (markers.createDirectory());
    juce::String untouched;
    for (int i = 0; i < untouchedKeys; ++i)
        untouched << "<VALUE name=\"untouched " << i << "\" val=\"as it was\"/>";
    writeValues (0, untouched);
    ASSERT_TRUE (SettingsWriter::lockFileFor (settingsFile).create());
    struct stat lockInfo {};
    ASSERT_EQ (::stat (SettingsWriter::lockFileFor (settingsFile).getFullPathName().toRawUTF8(), &lockInfo), 0);

    int kills = 0, killsHoldingTheTurn = 0, stops = 0, keptAside = 0, lastChangesChecked = 0, allLockRemovals = 0, allTold = 0;
    for (int round = 1; round <= rounds; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        kivtest::Watchdog watchdog ("a round of hosts stopped and killed", 600);
        const auto before = stored();
        const auto favourites = quorSonic.getChildFile ("Kiv-Sampler").getChildFile (favouritesName (round));
        const auto lastRoundsFavourites = quorSonic.getChildFile ("Kiv-Sampler").getChildFile (favouritesName (round - 1));
        const auto lastRoundsFavouritesBefore = lastRoundsFavourites.loadFileAsString();
        // The keys whose changes a log names as lost to a change the stamps
        // could not order (clocks that disagree).
        std::mutex namedLock;
        std::set<juce::String> named;
        const auto noteNamed = [&] (const juce::String& line) {
            if (line.contains ("The change of \""))
            {
                const std::lock_guard<std::mutex> guard (namedLock);
                named.insert (line.fromFirstOccurrenceOf ("The change of \"", false, false).upToFirstOccurrenceOf ("\"", false, false));
            }
        };
        std::vector<std::thread> hosts;
        std::vector<int> passed (signalledHosts, 0);
        std::vector<std::string> ended (signalledHosts), lastOutput (signalledHosts);
        std::atomic<int> hostsEnded { 0 };
        for (int host = 0; host < signalledHosts; ++host)
            hosts.emplace_back ([&, host] {
                const auto outcome = kivtest::runChildTest ("SettingsSignalledChild.HostWithTwoInstances", {},
                                                            { std::string (homeVariable) + "=" + home.getFullPathName().toStdString(),
                                                              std::string (hostVariable) + "=" + std::to_string (host),
                                                              std::string (roundVariable) + "=" + std::to_string (round),
                                                              std::string (clockVariable) + "=" + (clocksOff ? run.clockOf (host).toStdString() : std::string()) });
                passed[(size_t) host] = outcome.passed() ? 1 : 0;
                ended[(size_t) host] = outcome.exited ? "exited with " + std::to_string (outcome.exitCode) : "ended by a signal";
                lastOutput[(size_t) host] = outcome.output.substr (outcome.output.size() > 3000 ? outcome.output.size() - 3000 : 0);
                // What the host logged as it went (kept aside, lost, named).
                for (const auto& line : juce::StringArray::fromLines (juce::String (outcome.output)))
                    if (line.startsWith ("Kiv-Sampler:"))
                    {
                        std::printf ("host %d logged: %s\n", host, line.toRawUTF8());
                        noteNamed (line);
                    }
                ++hostsEnded;
            });
        std::vector<int> pids (signalledHosts, 0);
        for (int host = 0; host < signalledHosts; ++host)
        {
            const auto pidFile = markers.getChildFile ("pid-" + juce::String (host) + "-" + juce::String (round));
            EXPECT_TRUE (kivtest::untilOffTheMessageLoop ([&] { return (pids[(size_t) host] = pidFile.loadFileAsString().getIntValue()) > 0; }));
        }
        // The other program: removes the lock files of the settings and of
        // the round's favourites, a moment apart, until the hosts have ended.
        std::atomic<bool> hostsDone { false };
        std::atomic<int> lockRemovals { 0 };
        std::thread remover;
        // KIV_SETTINGS_REMOVED_LOCKS_PAUSE_US: the longest pause between
        // removals (0.3 ms: often enough that some writes fail for it).
        const auto* pauseAsked = std::getenv ("KIV_SETTINGS_REMOVED_LOCKS_PAUSE_US");
        const unsigned longestPause = pauseAsked != nullptr ? (unsigned) juce::jmax (1, std::atoi (pauseAsked)) : 300u;
        if (run.lockFilesRemoved)
            remover = std::thread ([&, seed = (unsigned) random()] {
                std::mt19937 pauses (seed);
                const std::string locks[] = { SettingsWriter::lockFileFor (settingsFile).getFullPathName().toStdString(),
                                              SettingsWriter::lockFileFor (favourites).getFullPathName().toStdString() };
                while (! hostsDone.load())
                {
                    lockRemovals += ::unlink (locks[pauses() % 2].c_str()) == 0 ? 1 : 0;
                    std::this_thread::sleep_for (std::chrono::microseconds (pauses() % longestPause));
                }
            });
        ASSERT_TRUE (markers.getChildFile ("go-" + juce::String (round)).create());

        std::set<int> killed;
        while (hostsEnded.load() < signalledHosts)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5 + (int) (random() % 40)));
            const int host = (int) (random() % signalledHosts);
            const auto roll = random() % 100;
            if (roll < 20 && killed.size() < 3)
            {
                // The lock file there now (another program may have removed the one before).
                ::stat (SettingsWriter::lockFileFor (settingsFile).getFullPathName().toRawUTF8(), &lockInfo);
                int victim = -1;
                for (int candidate = 0; candidate < killableHosts && victim < 0; ++candidate)
                    if (killed.count (candidate) == 0 && holdsTurn (pids[(size_t) candidate], lockInfo.st_ino))
                        victim = candidate;
                killsHoldingTheTurn += victim >= 0 ? 1 : 0;
                if (victim < 0 && host < killableHosts && killed.count (host) == 0)
                    victim = host;
                if (victim >= 0)
                {
                    ::kill (pids[(size_t) victim], SIGKILL);
                    killed.insert (victim);
                    ++kills;
                }
            }
            else if (roll < 40 && killed.count (host) == 0)
            {
                ::kill (pids[(size_t) host], SIGSTOP);
                ++stops;
                std::this_thread::sleep_for (std::chrono::milliseconds ((int) (random() % 3000)));
                ::kill (pids[(size_t) host], SIGCONT);
            }
        }
        for (auto& thread : hosts)
            thread.join();
        hostsDone = true;
        if (remover.joinable())
            remover.join();
        allLockRemovals += lockRemovals.load();
        keptAside += SettingsWriter::pendingFilesFor (settingsFile).size();

        // What the hosts kept aside as they exited is written in by the next
        // instance, the favourites once it reads them.
        {
            CapturedLog log;
            {
                KivProperties next;
                next.loadFavorites (favouritesName (round));
            }
            ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
            for (const auto& line : log.taken())
                noteNamed (line);
        }
        EXPECT_EQ (SettingsWriter::pendingFilesFor (favourites).size(), 0);
        const auto after = stored();
        const auto valueIn = [] (const std::map<juce::String, juce::String>& values, const juce::String& key) {
            const auto found = values.find (key);
            return found == values.end() ? std::optional<juce::String>() : std::optional<juce::String> (found->second);
        };

        // Each host's own keys: the last change of a host not killed; a
        // change of the round, or what the key held before, for one killed.
        int lost = 0, lostNamed = 0, unasked = 0, toldAny = 0, toldLost = 0;
        for (int host = 0; host < signalledHosts; ++host)
        {
            const bool wasKilled = killed.count (host) > 0 && passed[(size_t) host] == 0;
            EXPECT_TRUE (wasKilled || passed[(size_t) host]) << "host " << host << " failed without being killed (" << ended[(size_t) host]
                                                             << "); it ended with:\n" << lastOutput[(size_t) host];
            for (int instance = 0; instance < 2; ++instance)
                for (int k = 0; k < keysPerInstance; ++k)
                {
                    const auto key = ownKey (host, instance, k);
                    std::optional<juce::String> last;
                    std::set<juce::String> made;
                    bool removed = false;
                    for (int step = k; step < stepsPerHost(); step += keysPerInstance)
                    {
                        last = ownChange (host, instance, round, step);
                        last.has_value() ? (void) made.insert (*last) : (void) (removed = true);
                    }
                    const auto now = valueIn (after, key);
                    if (! wasKilled && now != last && clocksOff && named.count (key) > 0)
                    {
                        ++lostNamed;
                        std::printf ("%s holds %s, set last to %s (named in a log)\n", key.toRawUTF8(), now.value_or ("<absent>").toRawUTF8(),
                                     last.value_or ("<absent>").toRawUTF8());
                    }
                    else if (! wasKilled && now != last)
                    {
                        ++lost;
                        std::printf ("%s holds %s, set last to %s\n", key.toRawUTF8(), now.value_or ("<absent>").toRawUTF8(),
                                     last.value_or ("<absent>").toRawUTF8());
                    }
                    if (wasKilled && now != valueIn (before, key) && ! (now.has_value() ? made.count (*now) > 0 : removed))
                        ++unasked;
                }
            for (const auto& line : juce::StringArray::fromLines (markers.getChildFile ("result-" + juce::String (host) + "-" + juce::String (round)).loadFileAsString()))
                if (line.startsWith ("told "))
                {
                    ++toldAny;
                    toldLost += line.contains ("were lost") ? 1 : 0;
                    std::printf ("host %d was %s\n", host, line.toRawUTF8());
                }
        }
        for (int i = 0; i < untouchedKeys; ++i)
            unasked += valueIn (after, "untouched " + juce::String (i)) == std::optional<juce::String> ("as it was") ? 0 : 1;

        // The keys shared by the hosts never killed: one host's last change,
        // and where one was made clearly after every other's, that one.
        int notLast = 0;
        for (int k = 0; k < sharedKeys; ++k)
        {
            const auto key = "s" + juce::String (k);
            struct Last
            {
                juce::String value;
                juce::int64 before, after;
            };
            std::vector<Last> lasts;
            for (int host = killableHosts; host < signalledHosts; ++host)
                for (const auto& line : juce::StringArray::fromLines (markers.getChildFile ("result-" + juce::String (host) + "-" + juce::String (round)).loadFileAsString()))
                {
                    juce::StringArray parts;
                    parts.addTokens (line, " ", "");
                    if (parts.size() == 4 && parts[0] == key)
                        lasts.push_back ({ parts[1], parts[2].getLargeIntValue(), parts[3].getLargeIntValue() });
                }
            const auto now = valueIn (after, key).value_or ("<absent>");
            if (std::none_of (lasts.begin(), lasts.end(), [&now] (const Last& last) { return last.value == now; }))
                ++notLast;
            // Clocks that disagree cannot tell which came last (a loss is named).
            for (const auto& last : lasts)
                if (! clocksOff
                    && std::all_of (lasts.begin(), lasts.end(), [&last] (const Last& other) { return &other == &last || other.after < last.before; }))
                {
                    ++lastChangesChecked;
                    notLast += now == last.value ? 0 : 1;
                }
        }
        // The favourites: of each host not killed, exactly those it kept;
        // no line twice; those of the round before as they were.
        std::map<juce::String, int> lines;
        for (const auto& line : juce::StringArray::fromLines (favourites.loadFileAsString()))
            if (line.isNotEmpty())
                ++lines[FavoriteLine::parse (line).path];
        int favouritesWrong = 0;
        for (const auto& [path, count] : lines)
            if (count != 1)
            {
                ++favouritesWrong;
                std::printf ("favourite %s is there %d times\n", path.toRawUTF8(), count);
            }
        if (lastRoundsFavourites.loadFileAsString() != lastRoundsFavouritesBefore)
        {
            ++favouritesWrong;
            std::printf ("the favourites of round %d changed\n", round - 1);
        }
        for (int host = 0; host < signalledHosts; ++host)
        {
            if (killed.count (host) > 0 && passed[(size_t) host] == 0)
                continue;
            for (int step = 0; step < stepsPerHost(); step += 10)
            {
                const bool kept = step % 20 == 0 || step + 10 >= stepsPerHost();
                if ((lines.count (favouritePath (host, round, step)) > 0) != kept)
                {
                    ++favouritesWrong;
                    std::printf ("favourite %s is %s\n", favouritePath (host, round, step).toRawUTF8(), kept ? "missing" : "there");
                }
            }
        }
        EXPECT_EQ (favouritesWrong, 0) << "favourites lost, doubled or kept against an edit";

        int setAside = 0;
        for (const auto& name : kivtest::namesIn (quorSonic))
            setAside += name.endsWith (".broken") || name.endsWith (".refused") ? 1 : 0;

        EXPECT_EQ (lost, 0) << "changes of hosts not killed, lost or outdone by older ones";
        EXPECT_EQ (unasked, 0) << "keys changed that no host asked to change";
        EXPECT_EQ (notLast, 0) << "shared keys holding another than the last change";
        // A lock file removed again and again may fail a write (told, and
        // written by the next); nothing else fails one, and nothing is lost.
        if (! run.lockFilesRemoved)
        {
            EXPECT_EQ (toldAny, 0) << "failures told to hosts";
        }
        EXPECT_EQ (toldLost, 0) << "losses told to hosts";
        allTold += toldAny;
        EXPECT_EQ (setAside, 0) << "files moved aside";
        EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
        int removalsKept = 0;
        for (const auto& [element, stamp] : storedStamps (settingsFile))
            removalsKept += element.startsWith ("REMOVED ") ? 1 : 0;
        EXPECT_LE (removalsKept, SettingsWriter::maxRemovalsKept);
        std::printf ("round %d: %d killed, lost %d (and %d named), unasked %d, not last %d, favourites wrong %d\n", round, (int) killed.size(), lost,
                     lostNamed, unasked, notLast, favouritesWrong);
    }
    std::printf ("%d rounds: %d kills (%d holding the turn), %d stops, %d files kept aside, %d clear last changes checked, "
                 "%d lock files removed, %d failures told\n",
                 rounds, kills, killsHoldingTheTurn, stops, keptAside, lastChangesChecked, allLockRemovals, allTold);
}

//==============================================================================
// The turn every write of the settings rests on, taken by processes that are
// stopped at random for up to 1.5 s (a frozen host, one passed over in the
// queue and coming back): never held by two at once, and no one's turn lost.
namespace
{
constexpr const char* turnTakerVariable = "KIV_TURN_TAKER_FOLDER";
constexpr int turnTakers = 4, turnsEach = 150;
} // namespace

// One process of the test below: takes the turn again and again; inside it
// claims a marker file that no one else may hold at the same time, and
// counts in a file read and written back.
TEST (SettingsSignalledChild, TakesTheTurnAgainAndAgain)
{
    const auto* folderText = std::getenv (turnTakerVariable);
    if (! kivtest::isChildTestRun() || folderText == nullptr)
        GTEST_SKIP() << "runs as the child of another test";
    const juce::File folder (juce::String::fromUTF8 (folderText));
    ASSERT_TRUE (folder.getChildFile ("pid-" + juce::String ((int) ::getpid())).create());
    ASSERT_TRUE (kivtest::untilOffTheMessageLoop ([&] { return folder.getChildFile ("go").exists(); }));
    const auto counter = folder.getChildFile ("counter"), inside = folder.getChildFile ("inside");
    int together = 0;
    for (int i = 0; i < turnsEach; ++i)
    {
        const FolderLock turn (folder.getChildFile ("turn.lock"), FolderLock::Target::lockFile);
        ASSERT_TRUE (turn.isHeld());
        const int marker = ::open (inside.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        together += marker < 0 ? 1 : 0;
        const auto count = counter.loadFileAsString().getIntValue();
        // A moment inside, so that another holder would meet this one.
        std::this_thread::sleep_for (std::chrono::microseconds (200));
        ASSERT_TRUE (counter.replaceWithText (juce::String (count + 1)));
        if (marker >= 0)
        {
            ::close (marker);
            inside.deleteFile();
        }
    }
    EXPECT_EQ (together, 0) << "turns held together with another process";
}

TEST_F (HostileSettings, TurnsOfProcessesStoppedAtRandomAreNeverHeldTwice)
{
    const auto folder = home.getChildFile ("turns");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    kivtest::Watchdog watchdog ("processes taking turns while stopped at random", 300);
    std::vector<std::thread> threads;
    std::atomic<int> ended { 0 }, passed { 0 };
    for (int i = 0; i < turnTakers; ++i)
        threads.emplace_back ([&] {
            const auto outcome = kivtest::runChildTest ("SettingsSignalledChild.TakesTheTurnAgainAndAgain", {},
                                                        { std::string (turnTakerVariable) + "=" + folder.getFullPathName().toStdString() });
            passed += outcome.passed() ? 1 : 0;
            if (! outcome.passed())
                std::printf ("%s\n", outcome.output.c_str());
            ++ended;
        });
    ASSERT_TRUE (kivtest::untilOffTheMessageLoop ([&] { return folder.findChildFiles (juce::File::findFiles, false, "pid-*").size() == turnTakers; }));
    std::vector<int> pids;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "pid-*"))
        pids.push_back (file.getFileName().fromFirstOccurrenceOf ("pid-", false, false).getIntValue());
    ASSERT_TRUE (folder.getChildFile ("go").create());
    std::mt19937 random (80);
    int stops = 0;
    while (ended.load() < turnTakers)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5 + (int) (random() % 40)));
        if (random() % 100 < 40)
        {
            const auto pid = pids[random() % pids.size()];
            ::kill (pid, SIGSTOP);
            ++stops;
            std::this_thread::sleep_for (std::chrono::milliseconds ((int) (random() % 1500)));
            ::kill (pid, SIGCONT);
        }
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (passed.load(), turnTakers);
    EXPECT_EQ (folder.getChildFile ("counter").loadFileAsString().getIntValue(), turnTakers * turnsEach) << "turns lost, after " << stops << " stops";
}
