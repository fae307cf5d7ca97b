// Folders and presets known by what they are, not by the names that reach
// them: a conversion whose samples name one folder by two names (a bind
// mount) takes that folder's turn once, and two instances that name it
// differently take their turns in one order; a Copy Samples whose folder is
// renamed (and another made in its place) while it waits or writes fails
// with the reason and changes nothing; and a save knows the version it wrote,
// so that another instance's save of the same preset at the same moment is
// never replaced unasked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "SampleFileFixtures.h"
#include "browser/QuestionDialog.h"
#include "browser/SampleRunDialog.h"
#include "common/BindMount.h"
#include "common/ChildTestRun.h"
#include "samples/FolderLock.h"

using namespace samplefiles;

namespace
{
constexpr const char* mountChildVariable = "KIV_MOUNT_CHILD";
constexpr const char* kitVariable = "KIV_KIT_PRESET";
constexpr const char* saveRaceFolderVariable = "KIV_SAVE_RACE_FOLDER";
constexpr const char* saveRaceChildVariable = "KIV_SAVE_RACE_CHILD";

std::string environmentValue (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? value : "";
}

/** A preset of one zone per file, on keys 60, 62, ... */
void saveKit (const juce::Array<juce::File>& samples, juce::File preset)
{
    KivCore core;
    emptyInstrument (core);
    int key = 60;
    for (const auto& sample : samples)
        addZone (core, 0, sample, (key += 2) - 2);
    ASSERT_TRUE (preset.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (core.savePreset (preset));
}

juce::File waitingMarker (const juce::File& preset)
{
    return preset.getSiblingFile (preset.getFileName() + ".waiting");
}

/** Why a test that runs as a child with mounts of its own does not run
    here (not that child, or no mounts of its own): empty when it runs. */
std::string refusalOfMountChild()
{
    if (environmentValue (mountChildVariable).empty() || ! environmentValue (kitVariable).empty())
        return "run by FolderNames.OneFolderUnderTwoNamesIsOneTurn";
    return kivtest::useMountsOfOwn();
}

/** Converts the samples of the instrument's preset and waits, at most a
    minute, for the run to end; a marker beside the preset says when it
    waits for another's turn. What it reported and what it told. */
struct Conversion
{
    PresetBrowser::SampleReport report;
    juce::StringArray told;
    juce::String lastStatus;
};
Conversion convertSamples (KivCore& core, const juce::File& preset)
{
    Conversion done;
    PresetBrowser browser (core, nullptr);
    browser.onFailure = [&done] (const juce::String& message) { done.told.add (message); };
    EXPECT_TRUE (browser.applySampleOperation (PresetBrowser::convertSamples));
    const auto& dialog = browser.getSampleRunDialog();
    const bool ended = kivtest::runMessageLoopUntil (
        [&] {
            if (dialog.getStatusText() == SampleRunDialog::waitingText && ! waitingMarker (preset).exists())
                waitingMarker (preset).create();
            return browser.getLastSampleReport().finished;
        },
        60000);
    done.lastStatus = dialog.getStatusText();
    EXPECT_TRUE (ended) << "still: " << done.lastStatus;
    done.report = browser.getLastSampleReport();
    EXPECT_TRUE (waitForJobs (core));
    return done;
}
} // namespace

//==============================================================================
// The cases below run in child processes with mounts of their own: the
// bind mounts are seen by no other process and go with the child.
TEST (FolderNames, OneFolderUnderTwoNamesIsOneTurn)
{
    if (kivtest::isChildTestRun())
        GTEST_SKIP() << "the parent's test";
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second name of a folder that is no link is a bind mount, which needs root";
    for (const char* child : { "FolderNamesChild.OneInstanceConvertsSamplesNamedThroughBoth",
                               "FolderNamesChild.TwoProcessesNamingItInOppositeOrdersBothFinish" })
    {
        const auto result = kivtest::runChildTest (child, {}, { std::string (mountChildVariable) + "=1" });
        if (result.skipped())
            GTEST_SKIP() << result.output;
        EXPECT_TRUE (result.passed()) << child << "\n" << result.output;
    }
}

TEST (FolderNamesChild, OneInstanceConvertsSamplesNamedThroughBoth)
{
    if (const auto why = refusalOfMountChild(); ! why.empty())
        GTEST_SKIP() << why;

    TempFolder folder;
    const auto x = writeSine (folder, "data/X/x.wav", 220.0, 22050);
    writeSine (folder, "data/X/y.wav", 330.0, 22050);
    const auto again = folder.file ("zz/X");
    ASSERT_TRUE (again.createDirectory().wasOk());
    const kivtest::BindMount mount (folder.file ("data/X").getFullPathName().toStdString(), again.getFullPathName().toStdString());
    ASSERT_TRUE (mount.isMounted()) << mount.why();

    const auto preset = folder.file ("kit/Kit.kivsmpl");
    ASSERT_NO_FATAL_FAILURE (saveKit ({ x, again.getChildFile ("y.wav") }, preset));
    auto core = reload (preset);
    ASSERT_NE (core, nullptr);
    // Before, it waited here for a turn it held itself, under the other name.
    const auto done = convertSamples (*core, preset);
    EXPECT_TRUE (done.told.isEmpty()) << done.told.joinIntoString ("\n");
    EXPECT_EQ (done.report.repointed, 2);
    EXPECT_EQ (urlOf (*core, 0, 0), folder.file ("data/X/x.kivwav").getFullPathName());
    EXPECT_EQ (urlOf (*core, 0, 1), again.getChildFile ("y.kivwav").getFullPathName());
    EXPECT_EQ (kivtest::namesIn (folder.file ("data/X")), juce::StringArray ({ "x.kivwav", "x.wav", "y.kivwav", "y.wav" }));
    EXPECT_NEAR (pitchAt (*core, 60), 220.0, 1.0);
    EXPECT_NEAR (pitchAt (*core, 62), 330.0, 1.0);
}

// Instance A names folders X and Y as they are; instance B names Y, and X
// through the bind mount, so that by their paths the two would take the
// turns in opposite orders. B asks first while a third holds Y, then A;
// when the third lets go, both finish.
TEST (FolderNamesChild, TwoProcessesNamingItInOppositeOrdersBothFinish)
{
    if (const auto why = refusalOfMountChild(); ! why.empty())
        GTEST_SKIP() << why;

    TempFolder folder;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        const auto name = "round " + juce::String (round) + "/";
        const auto base = folder.file (name);
        const auto x = base.getChildFile ("data/X"), y = base.getChildFile ("data/Y"), xAgain = base.getChildFile ("zz/X");
        const auto a = writeSine (folder, name + "data/X/a.wav", 220.0, 22050);
        const auto b = writeSine (folder, name + "data/Y/b.wav", 330.0, 22050);
        writeSine (folder, name + "data/X/c.wav", 440.0, 22050);
        const auto d = writeSine (folder, name + "data/Y/d.wav", 550.0, 22050);
        ASSERT_TRUE (xAgain.createDirectory().wasOk());
        const kivtest::BindMount mount (x.getFullPathName().toStdString(), xAgain.getFullPathName().toStdString());
        ASSERT_TRUE (mount.isMounted()) << mount.why();
        const auto kitA = base.getChildFile ("kit A/A.kivsmpl"), kitB = base.getChildFile ("kit B/B.kivsmpl");
        ASSERT_NO_FATAL_FAILURE (saveKit ({ a, b }, kitA));
        ASSERT_NO_FATAL_FAILURE (saveKit ({ d, xAgain.getChildFile ("c.wav") }, kitB));

        auto third = std::make_unique<FolderLock> (y, FolderLock::Target::folder);
        ASSERT_TRUE (third->isHeld());
        kivtest::ChildTestResult results[2];
        std::vector<std::thread> instances;
        for (const auto& [kit, result] : { std::make_pair (kitB, &results[1]), std::make_pair (kitA, &results[0]) })
        {
            instances.emplace_back ([kit = kit, result = result] {
                *result = kivtest::runChildTest ("FolderNamesChild.ConvertsItsKit", {},
                                                 { std::string (kitVariable) + "=" + kit.getFullPathName().toStdString() });
            });
            EXPECT_TRUE (kivtest::waitForFile (waitingMarker (kit))) << kit.getFileName() << " never waited";
        }
        third.reset();
        for (auto& instance : instances)
            instance.join();
        for (const auto& result : results)
            EXPECT_TRUE (result.passed()) << result.output;
    }
}

// One instance of the test above: converts its kit's samples, says when it
// waits for a folder, and checks that both zones moved.
TEST (FolderNamesChild, ConvertsItsKit)
{
    const auto kit = environmentValue (kitVariable);
    if (kit.empty())
        GTEST_SKIP() << "run by FolderNamesChild.TwoProcessesNamingItInOppositeOrdersBothFinish";
    const juce::File preset (juce::String::fromUTF8 (kit.c_str()));
    auto core = reload (preset);
    ASSERT_NE (core, nullptr);
    const auto done = convertSamples (*core, preset);
    EXPECT_TRUE (done.told.isEmpty()) << done.told.joinIntoString ("\n");
    EXPECT_FALSE (done.report.cancelled);
    EXPECT_EQ (done.report.repointed, 2);
    EXPECT_TRUE (urlOf (*core, 0, 0).endsWith (".kivwav") && urlOf (*core, 0, 1).endsWith (".kivwav"));
}

//==============================================================================
#if ! JUCE_WINDOWS // a folder whose turn is held cannot be renamed on Windows
// The preset's folder P is renamed to "P.old" (and a new P made, holding
// the user's own s1.wav and a copy of the preset) while the run waits for
// another's turn at it, or while it writes: the run's files went into
// "P.old", where the zones would not find them. It fails with the reason;
// the zones, the preset and the user's files stay as they were, and what
// the run wrote is gone.
TEST_F (SampleFiles, CopySamplesIntoAFolderMovedMeanwhileFailsAndChangesNothing)
{
    const juce::File samples[] { writeSine (folder, "samples/s1.wav", 220.0, 4410), writeSine (folder, "samples/s2.wav", 330.0, 4410),
                                 writeSine (folder, "samples/s3.wav", 440.0, 4410) };
    for (int i = 0; i < 3; ++i)
        addZone (*core, 0, samples[i], 43 + i);
    const auto preset = savedPreset ("P/Kit.kivsmpl");
    const auto presetBytes = kivtest::bytesOf (preset);
    const auto place = folder.file ("P"), moved = folder.file ("P.old");

    struct Case
    {
        const char* name;
        bool replaced;     // a new P is made in the old one's place
        bool whileWriting; // else while waiting for another's turn
    };
    const Case cases[] { { "renamed while waiting", false, false },
                         { "renamed and replaced while waiting", true, false },
                         { "renamed and replaced while writing", true, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        told.clear();
        juce::MemoryBlock usersSample;
        const auto move = [&] {
            ASSERT_TRUE (place.moveFileTo (moved));
            if (! c.replaced)
                return;
            usersSample = kivtest::bytesOf (writeSine (folder, "P/s1.wav", 660.0, 4410));
            ASSERT_TRUE (moved.getChildFile ("Kit.kivsmpl").copyFileTo (place.getChildFile ("Kit.kivsmpl")));
        };

        if (c.whileWriting)
        {
            browser->beforeSampleFile = [&] (int file) {
                if (file == 1)
                    move();
            };
            ASSERT_TRUE (runSamples (PresetBrowser::copySamples));
            browser->beforeSampleFile = nullptr;
        }
        else
        {
            // Where its wait ends the run finds the folder gone from its
            // path, and writes nothing into the folder it holds, not even
            // for a moment: what the folder holds is looked at before each write.
            int writes = 0;
            juce::StringArray seen;
            browser->beforeSampleFile = [&] (int) {
                ++writes;
                seen.add (kivtest::namesIn (moved).joinIntoString (", "));
            };
            auto other = std::make_unique<FolderLock> (place, FolderLock::Target::folder);
            ASSERT_TRUE (other->isHeld());
            ASSERT_TRUE (browser->applySampleOperation (PresetBrowser::copySamples));
            ASSERT_TRUE (kivtest::runMessageLoopUntil (
                [&] { return browser->getSampleRunDialog().getStatusText() == SampleRunDialog::waitingText; }, 60000));
            move();
            other.reset();
            ASSERT_TRUE (waitForRunEnd());
            browser->beforeSampleFile = nullptr;
            EXPECT_EQ (writes, 0) << "the renamed folder held, before each write: " << seen.joinIntoString (" | ");
        }

        const auto& report = browser->getLastSampleReport();
        EXPECT_EQ (report.repointed, 0);
        EXPECT_EQ (report.notMoved.size(), 3);
        const auto why = "The folder " + place.getFullPathName() + " was moved or renamed during the run";
        EXPECT_TRUE (report.notMoved[0].endsWith (why)) << report.notMoved[0];
        ASSERT_EQ (told.size(), 1);
        EXPECT_TRUE (told[0].contains (why)) << told[0];
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (urlOf (*core, 0, i), samples[i].getFullPathName());
        EXPECT_EQ (kivtest::namesIn (moved), juce::StringArray ("Kit.kivsmpl")) << "the run's own files are gone";
        EXPECT_EQ (kivtest::bytesOf (moved.getChildFile ("Kit.kivsmpl")), presetBytes);
        if (c.replaced)
        {
            EXPECT_EQ (kivtest::namesIn (place), juce::StringArray ({ "Kit.kivsmpl", "s1.wav" }));
            EXPECT_EQ (kivtest::bytesOf (place.getChildFile ("s1.wav")), usersSample) << "the user's own sample";
            EXPECT_EQ (kivtest::bytesOf (place.getChildFile ("Kit.kivsmpl")), presetBytes);
            ASSERT_TRUE (place.deleteRecursively());
        }
        ASSERT_TRUE (moved.moveFileTo (place));
    }
}
#endif

//==============================================================================
namespace
{
constexpr int saveRounds = 40;

juce::File sampleOf (const juce::File& folder, int instance)
{
    return folder.getChildFile ("own " + juce::String (instance) + ".wav");
}
} // namespace

// One of two instances with one preset: each round both save it at the
// same moment ("Save", replacing when asked). Right after its save, the
// version this instance takes for its own must be its own: were it the
// other's (the other's rename came after this one's, before this one looked
// at the file), its next save would replace the other's work unasked.
TEST (PresetSaveRace, Child)
{
    const auto base = environmentValue (saveRaceFolderVariable);
    if (base.empty())
        GTEST_SKIP() << "run by PresetSaveRace.TwoInstancesSavingAtOnceAskBeforeReplacingTheOthersVersion";
    const juce::File folder (juce::String::fromUTF8 (base.c_str()));
    const int instance = std::atoi (environmentValue (saveRaceChildVariable).c_str());
    const auto preset = folder.getChildFile ("Kit.kivsmpl");

    auto core = reload (preset);
    ASSERT_NE (core, nullptr);
    emptyInstrument (*core);
    addZone (*core, 0, sampleOf (folder, instance), 60);
    PresetBrowser browser (*core, nullptr);
    auto& question = browser.getQuestionDialog();
    const auto mine = sampleOf (folder, instance).getFileName();

    int asked = 0, othersTakenForOwn = 0;
    for (int round = 0; round < saveRounds; ++round)
    {
        const auto ready = [&] (int who) { return folder.getChildFile ("ready " + juce::String (who) + " " + juce::String (round)); };
        ASSERT_TRUE (ready (instance).create().wasOk());
        ASSERT_TRUE (kivtest::waitForFile (ready (1 - instance)));
        browser.saveCurrent();
        if (question.isAsking())
        {
            ++asked;
            question.answer (0);
        }
        // Looked at twice around a read of the file: the other's version
        // read in between, while this instance took the file as its own
        // version both times, can only be the other's save taken for its own.
        const bool ownBefore = ! core->currentPresetChangedOnDisk();
        const bool othersOnDisk = ! preset.loadFileAsString().contains (mine);
        const bool ownAfter = ! core->currentPresetChangedOnDisk();
        if (ownBefore && othersOnDisk && ownAfter)
            ++othersTakenForOwn;
    }
    EXPECT_EQ (othersTakenForOwn, 0) << "saves after which the other's version counted as this one's (" << asked
                                     << " of " << saveRounds << " saves asked)";
}

TEST (PresetSaveRace, TwoInstancesSavingAtOnceAskBeforeReplacingTheOthersVersion)
{
    if (kivtest::isChildTestRun())
        GTEST_SKIP() << "the parent's test";
    TempFolder folder;
    writeSine (folder, sampleOf (folder.folder, 0).getFileName(), 220.0, 2205);
    writeSine (folder, sampleOf (folder.folder, 1).getFileName(), 330.0, 2205);
    const auto preset = folder.file ("Kit.kivsmpl");

    // One instance alone, saving again and again, is never asked.
    {
        KivCore core;
        emptyInstrument (core);
        addZone (core, 0, sampleOf (folder.folder, 0), 60);
        auto path = preset;
        ASSERT_TRUE (core.savePreset (path));
        PresetBrowser browser (core, nullptr);
        for (int save = 0; save < 30; ++save)
        {
            browser.saveCurrent();
            ASSERT_FALSE (browser.getQuestionDialog().isAsking()) << save;
        }
    }

    kivtest::ChildTestResult results[2];
    {
        std::thread instances[2];
        for (int instance = 0; instance < 2; ++instance)
            instances[instance] = std::thread ([&results, &folder, instance] {
                results[instance] = kivtest::runChildTest (
                    "PresetSaveRace.Child", {},
                    { std::string (saveRaceFolderVariable) + "=" + folder.folder.getFullPathName().toStdString(),
                      std::string (saveRaceChildVariable) + "=" + std::to_string (instance) });
            });
        for (auto& thread : instances)
            thread.join();
    }
    for (const auto& result : results)
        EXPECT_TRUE (result.passed()) << result.output;
}
