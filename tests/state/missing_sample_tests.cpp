#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/TestHelpers.h"
#include "state/KivPropertiesBase.h"
#include "state/MissingSamples.h"
#include "state/PropertyKeys.h"
#include "state/StateFixtures.h"

using namespace statefixtures;

namespace
{
struct RecordedBox
{
    MissingSamples::Box box;
    std::function<void (int)> answer;
    bool onMessageThread = false;
};

/** Records the boxes instead of showing them. */
std::vector<RecordedBox>& recordBoxes (KivCore& core)
{
    static std::vector<RecordedBox> boxes;
    boxes.clear();
    core.getMissingSamples().setPresenter ([] (const MissingSamples::Box& box, std::function<void (int)> answer) {
        boxes.push_back ({ box, std::move (answer), juce::MessageManager::getInstance()->isThisTheMessageThread() });
    });
    return boxes;
}

/** An instance whose layer A plays kick.wav twice and whose kick.wav then
    moved into a sub-folder of a search folder, restored from its state so
    that the decoder has noticed. */
struct MovedSample
{
    MovedSample()
    {
        const auto kick = writeSine (temp, "original/kick.wav", 440.0, 22050);
        mapFiles (core, 0, { kick, kick });
        state = stateOf (core);
        search = temp.file ("search");
        moved = temp.file ("search/deeper/down/Kick.WAV");
        moved.getParentDirectory().createDirectory();
        EXPECT_TRUE (kick.moveFileTo (moved));
        core.getProperties()->setSampleNotFoundDirectory (search);

        boxes = &recordBoxes (core);
        restore (core, state);
        EXPECT_TRUE (waitForJobs (core));
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! core.getMissingSamples().isCheckPending(); }));
        EXPECT_FALSE (core.getParamHelper()->allSamplesFound.load());
        // Whether this first restore offered a box depends on whether its job
        // had already met the missing file when the check ran.
        boxes->clear();
    }

    ~MovedSample() { core.getProperties()->setSampleNotFoundDirectory (juce::File()); }

    TempFolder temp;
    KivCore core;
    juce::MemoryBlock state;
    juce::File search, moved;
    std::vector<RecordedBox>* boxes = nullptr;
};

MappedSample zoneNamed (const juce::String& url, bool rom = false)
{
    MappedSample zone;
    zone.url = url;
    zone.isromsample = rom ? 1 : 0;
    return zone;
}
} // namespace

TEST (MissingSamples, TheBoxListsSevenFilesAndAsksOnlyWithAFolder)
{
    TempFolder temp;
    std::vector<MappedSample> zones;
    for (int i = 0; i < 8; ++i)
        zones.push_back (zoneNamed ("/gone/" + juce::String (i) + ".wav"));

    juce::OwnedArray<MissingSampleEntry> seven, eight;
    for (int i = 0; i < 8; ++i)
    {
        if (i < 7)
            seven.add (new MissingSampleEntry (&zones[(size_t) i]));
        eight.add (new MissingSampleEntry (&zones[(size_t) i]));
    }

    const auto withSeven = MissingSamples::composeBox (seven, temp.folder);
    EXPECT_EQ (withSeven.title, "Kiv-Sampler: Missing samples");
    EXPECT_TRUE (withSeven.message.startsWith ("Please open Kiv-Sampler and fix following sample paths:\r\n\r\n"
                                               "/gone/0.wav\r\n"));
    EXPECT_TRUE (withSeven.message.contains ("/gone/6.wav\r\n"));
    EXPECT_FALSE (withSeven.message.contains ("more..."));
    EXPECT_TRUE (withSeven.message.endsWith ("\r\n\r\nDo you want to look for the samples in this path?\r\n"
                                             + temp.folder.getFullPathName()));
    EXPECT_EQ (withSeven.buttons, juce::StringArray ("NO", "YES"));

    const auto withEight = MissingSamples::composeBox (eight, temp.file ("not-there"));
    EXPECT_TRUE (withEight.message.contains ("/gone/6.wav\r\nmore...\r\n"));
    EXPECT_FALSE (withEight.message.contains ("/gone/7.wav"));
    EXPECT_FALSE (withEight.message.contains ("Do you want"));
    EXPECT_EQ (withEight.buttons, juce::StringArray ("OK"));
}

TEST (MissingSamples, OnlyZonesThatNameAMissingFileCount)
{
    KivCore core;
    TempFolder temp;
    const auto present = writeSine (temp, "here.wav", 440.0, 100);
    auto& loader = *core.getAudioDataLoader();
    const juce::String urls[] = { present.getFullPathName(), "", "Saw", "/gone/a.wav", "C:\\Samples\\b.wav",
                                  temp.folder.getFullPathName() };
    for (int i = 0; i < 6; ++i)
    {
        auto* zone = loader.addMappedSample (3);
        zone->url = urls[i];
        zone->isromsample = i == 2 ? 1 : 0;
    }

    juce::OwnedArray<MissingSampleEntry> missing;
    core.collectMissingSamples (missing);
    juce::StringArray names;
    for (auto* entry : missing)
        names.add (entry->zone->url);
    EXPECT_EQ (names, juce::StringArray ("/gone/a.wav", "C:\\Samples\\b.wav"));
    EXPECT_EQ (fileNameOfStoredPath ("C:\\Samples\\b.wav"), "b.wav");
    deleteMissingSampleEntries (missing);
    EXPECT_TRUE (missing.isEmpty());
}

TEST (MissingSamples, NoBoxWhenSwitchedOffOrNothingIsMissing)
{
    MovedSample fixture;
    auto& core = fixture.core;

    core.getParamHelper()->allSamplesFound = true;
    core.ShowSampleNotFoundWarningDialog();
    EXPECT_FALSE (core.getMissingSamples().isCheckPending()) << "nothing missing: no check to wait for";
    EXPECT_TRUE (fixture.boxes->empty());

    core.getProperties()->setSampleNotFoundWarningEnabled (false);
    restore (core, fixture.state);
    EXPECT_TRUE (waitForJobs (core));
    EXPECT_FALSE (core.getMissingSamples().isCheckPending());
    EXPECT_TRUE (fixture.boxes->empty()) << "the setting is off";
    core.getProperties()->setSampleNotFoundWarningEnabled (true);
}

TEST (MissingSamples, AMovedSampleIsFoundInASubFolderAndPlaysAgain)
{
    MovedSample fixture;
    auto& core = fixture.core;

    // The host restores from another thread: the box still comes on the message thread.
    std::thread host ([&] { restore (core, fixture.state); });
    host.join();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! fixture.boxes->empty(); }, 5000));
    const auto recorded = fixture.boxes->front();
    EXPECT_TRUE (recorded.onMessageThread);
    EXPECT_EQ (recorded.box.buttons, juce::StringArray ("NO", "YES"));
    EXPECT_TRUE (recorded.box.message.contains ("original/kick.wav\r\n")) << recorded.box.message;
    EXPECT_TRUE (recorded.box.message.contains (fixture.search.getFullPathName()));

    recorded.answer (0);
    kivtest::runMessageLoopFor (50);
    EXPECT_FALSE (core.getMissingSamples().isSearching()) << "NO changes nothing";
    EXPECT_LT (renderNote (core, 41, 4096).getMagnitude (0, 4096), 1.0e-4f);

    int reloaded = -1;
    core.getMissingSamples().onSearchFinished = [&] (int count) { reloaded = count; };
    recorded.answer (1);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return reloaded >= 0; }, 5000));
    EXPECT_EQ (reloaded, 2) << "both zones naming the file";
    ASSERT_TRUE (waitForJobs (core));

    auto& lists = core.getAudioDataLoader()->getMappingLists();
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (lists.getZone (0, i)->url, fixture.moved.getFullPathName());
        EXPECT_EQ (lists.getZone (0, i)->frameCount.load(), 22050);
    }
    EXPECT_GT (rms (renderNote (core, 41, 8192)), 0.05f) << "the zone plays again";
}

TEST (MissingSamples, TheWalkMatchesNameEndingsAndEndsOnLinkCycles)
{
    TempFolder temp;
    writeSine (temp, "a/snare_kick.wav", 100.0, 10);
    writeSine (temp, "a/b/HAT.Wav", 100.0, 10);
    temp.file ("a/b/kick.wav.txt").replaceWithText ("not a sample");
    const auto path = [&] (const char* name) { return std::filesystem::path (temp.file (name).getFullPathName().toStdString()); };
    std::filesystem::create_directory_symlink (path ("a"), path ("a/b/up"));
    std::filesystem::create_directory_symlink (path ("a"), path ("a/self"));
    std::filesystem::create_directory_symlink (path ("a/b/loop"), path ("a/b/loop"));
    ASSERT_TRUE (temp.file ("a/b/up").isSymbolicLink());

    const auto matches = SearchSamplesInDirectoryThread::search (temp.folder, { "kick.wav", "hat.wav", "gone.wav" },
                                                                 [] { return false; });
    ASSERT_EQ (matches.size(), 2u);
    EXPECT_EQ (matches[0].wantedName, "kick.wav");
    EXPECT_EQ (matches[0].found.getFileName(), "snare_kick.wav");
    EXPECT_EQ (matches[1].found.getFileName(), "HAT.Wav");

    int polls = 0;
    const auto stopped = SearchSamplesInDirectoryThread::search (temp.folder, { "kick.wav", "hat.wav" },
                                                                 [&] { return ++polls > 2; });
    EXPECT_LE (polls, 4) << "a stop request ends the walk at once";
    EXPECT_TRUE (SearchSamplesInDirectoryThread::search (temp.file ("none"), { "kick.wav" }, [] { return false; }).empty());
    (void) stopped;
}

TEST (MissingSamples, ClosingThePlugInEndsASearchAndALateAnswerDoesNothing)
{
    std::function<void (int)> lateAnswer;
    {
        MovedSample fixture;
        // A wide tree, so that the search is still walking when the instance goes.
        for (int i = 0; i < 200; ++i)
            fixture.temp.file ("search/wide/" + juce::String (i) + "/x").createDirectory();

        restore (fixture.core, fixture.state);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! fixture.boxes->empty(); }, 5000));
        lateAnswer = fixture.boxes->front().answer;
        lateAnswer (1);
        EXPECT_TRUE (fixture.core.getMissingSamples().isSearching());
    }
    lateAnswer (1);
    kivtest::runMessageLoopFor (50);
}

TEST (MissingSamples, WithoutADisplayTheNativeBoxIsLeftOut)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        GTEST_SKIP() << "a display is there";

    MovedSample fixture;
    fixture.core.getMissingSamples().setPresenter (nullptr); // the native box
    restore (fixture.core, fixture.state);
    EXPECT_TRUE (waitForJobs (fixture.core));
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! fixture.core.getMissingSamples().isCheckPending(); }));
    EXPECT_FALSE (fixture.core.isLoading());
}
