/*
 * Loses, moves and fakes sample files on disk, then checks how a restored instance notices the
 * loss, what it asks the user and which file a search puts in the old one's place. Box tests go
 * through MovedSample: a state naming the old path is restored, the message loop runs until the
 * check has ended, and the recorded box is answered by hand. Walk tests call the static search
 * directly with wanted names, a stop function and sometimes a probe that judges each candidate.
 * The recorded boxes sit in one static list, so a second recording empties the first. Restores
 * finish through jobs and messages, so results are read after waitForJobs or a run of the message
 * loop.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <sys/stat.h>

#include "common/RawFileNames.h"
#include "common/TestHelpers.h"
#include "state/KivPropertiesBase.h"
#include "state/MissingSamples.h"
#include "state/PropertyKeys.h"
#include "state/StateFixtures.h"

using namespace statefixtures;

namespace
{
// One offered box with the way to answer it. The answer takes an index into the box's buttons:
// with "NO", "YES", 0 declines and 1 starts the search.
struct RecordedBox
{
    MissingSamples::Box box;
    std::function<void (int)> answer;
    // Taken inside the presenter, when the box is offered; asked later, from the test, it would
    // tell nothing about the thread that offered it.
    bool onMessageThread = false;
};

/** Records the boxes instead of showing them. */
std::vector<RecordedBox>& recordBoxes (KivCore& core)
{
    // Static, so the presenter needs no capture and the returned reference stays good after this
    // function ends. Clearing it drops boxes recorded by an earlier test in the same process.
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
        // The same file twice gives two zones with one path: a search that finds it must report 2,
        // not 1.
        mapFiles (core, 0, { kick, kick });
        // Taken while the file is still in its old place, so each later restore of this state asks
        // for a path that is gone.
        state = stateOf (core);
        search = temp.file ("search");
        // Both the folder and the letter case of the ending differ from "original/kick.wav", so
        // the file is found only by a walk into sub-folders that ignores case.
        moved = temp.file ("search/deeper/down/Kick.WAV");
        moved.getParentDirectory().createDirectory();
        EXPECT_TRUE (kick.moveFileTo (moved));
        // Set before the restore: without an existing folder the box has nothing to ask and offers
        // just "OK".
        core.getProperties()->setSampleNotFoundDirectory (search);

        // The recorder has to be in place before the restore, which may already offer a box;
        // otherwise that one would go to the native presenter.
        boxes = &recordBoxes (core);
        restore (core, state);
        EXPECT_TRUE (waitForJobs (core));
        // The check runs from the message loop, so finished jobs are not enough: the loop must
        // turn until the check is no longer pending, or its box could arrive after the list is
        // cleared.
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! core.getMissingSamples().isCheckPending(); }, 60000));
        EXPECT_FALSE (core.getParamHelper()->allSamplesFound.load());
        // Whether this first restore offered a box depends on whether its job
        // had already met the missing file when the check ran.
        boxes->clear();
    }

    // The body runs before the members are destroyed, so core is still there to take the empty
    // folder back.
    ~MovedSample() { core.getProperties()->setSampleNotFoundDirectory (juce::File()); }

    // Members go in reverse order: core is destroyed before temp, whose files it plays.
    TempFolder temp;
    KivCore core;
    juce::MemoryBlock state;
    juce::File search, moved;
    std::vector<RecordedBox>* boxes = nullptr;
};

// A bare zone with a path and the ROM mark, enough for composing a box; no loader or audio is
// involved.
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
    // Filled completely before an entry takes an address: the entries point into this vector, and
    // growing it later would leave them dangling.
    std::vector<MappedSample> zones;
    for (int i = 0; i < 8; ++i)
        zones.push_back (zoneNamed ("/gone/" + juce::String (i) + ".wav"));

    // Seven is the last count listed in full, eight the first that is cut, so the two lists sit on
    // either side of the limit.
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
    // The order matters, since the answer is given as an index into this list.
    EXPECT_EQ (withSeven.buttons, juce::StringArray ("NO", "YES"));

    // Two changes at once: the eighth path gives way to "more...", and a folder that does not
    // exist removes the question, leaving one button.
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
    // Six cases in order: a file that exists, no path, a ROM name, a missing file, a missing file
    // with a Windows path, and a folder. The fourth and fifth count as missing; a folder's path
    // does not, although it is no sample.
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
    // The backslash must part the name from its folders even where the system itself uses "/", or
    // a preset from Windows would be searched for under its whole path.
    EXPECT_EQ (fileNameOfStoredPath ("C:\\Samples\\b.wav"), "b.wav");
    // Frees the entries and empties the array, so no pointer to a deleted entry stays behind.
    deleteMissingSampleEntries (missing);
    EXPECT_TRUE (missing.isEmpty());
}

TEST (MissingSamples, NoBoxWhenSwitchedOffOrNothingIsMissing)
{
    MovedSample fixture;
    auto& core = fixture.core;

    // Set by hand over the false left by the fixture's restore, so the call below meets an
    // instance that believes it is complete, though the file is still gone.
    core.getParamHelper()->allSamplesFound = true;
    core.ShowSampleNotFoundWarningDialog();
    EXPECT_FALSE (core.getMissingSamples().isCheckPending()) << "nothing missing: no check to wait for";
    EXPECT_TRUE (fixture.boxes->empty());

    core.getProperties()->setSampleNotFoundWarningEnabled (false);
    // The file is missing again after this restore; what keeps the box away now is the setting
    // alone.
    restore (core, fixture.state);
    EXPECT_TRUE (waitForJobs (core));
    EXPECT_FALSE (core.getMissingSamples().isCheckPending());
    EXPECT_TRUE (fixture.boxes->empty()) << "the setting is off";
    // Switched back on so that the setting does not stay off beyond this test.
    core.getProperties()->setSampleNotFoundWarningEnabled (true);
}

TEST (MissingSamples, AMovedSampleIsFoundInASubFolderAndPlaysAgain)
{
    MovedSample fixture;
    auto& core = fixture.core;

    // The host restores from another thread: the box still comes on the message thread.
    std::thread host ([&] { restore (core, fixture.state); });
    // Joined before the loop runs: the test's own thread is the message thread, so the box can be
    // delivered only in the wait that follows.
    host.join();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! fixture.boxes->empty(); }, 60000));
    // A copy, because a further box would grow the vector and could move the element while its
    // answer is still in use.
    const auto recorded = fixture.boxes->front();
    EXPECT_TRUE (recorded.onMessageThread);
    EXPECT_EQ (recorded.box.buttons, juce::StringArray ("NO", "YES"));
    EXPECT_TRUE (recorded.box.message.contains ("original/kick.wav\r\n")) << recorded.box.message;
    EXPECT_TRUE (recorded.box.message.contains (fixture.search.getFullPathName()));

    recorded.answer (0);
    kivtest::runMessageLoopFor (50);
    EXPECT_FALSE (core.getMissingSamples().isSearching()) << "NO changes nothing";
    // Key 41 is silent while its file is missing; the same key is rendered again at the end and
    // must then be heard, so the silence here is not just an unmapped key.
    EXPECT_LT (renderNote (core, 41, 4096).getMagnitude (0, 4096), 1.0e-4f);

    // Starts at -1, because 0 would be a valid report of a search that reloaded nothing; the wait
    // ends on any count from 0 up.
    int reloaded = -1;
    core.getMissingSamples().onSearchFinished = [&] (int count) { reloaded = count; };
    recorded.answer (1);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return reloaded >= 0; }, 60000));
    EXPECT_EQ (reloaded, 2) << "both zones naming the file";
    ASSERT_TRUE (waitForJobs (core));

    auto& lists = core.getAudioDataLoader()->getMappingLists();
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (lists.getZone (0, i)->url, fixture.moved.getFullPathName());
        // The full 22050 frames written by the fixture show that the new file was decoded, not
        // merely that the path was exchanged.
        EXPECT_EQ (lists.getZone (0, i)->frameCount.load(), 22050);
    }
    EXPECT_GT (rms (renderNote (core, 41, 8192)), 0.05f) << "the zone plays again";
}

TEST (MissingSamples, TheWalkMatchesNameEndingsAndEndsOnLinkCycles)
{
    TempFolder temp;
    // Matches "kick.wav" by its ending. "kick.wav.txt" below contains the wanted name too, but
    // does not end with it.
    writeSine (temp, "a/snare_kick.wav", 100.0, 10);
    writeSine (temp, "a/b/HAT.Wav", 100.0, 10);
    temp.file ("a/b/kick.wav.txt").replaceWithText ("not a sample");
    const auto path = [&] (const char* name) { return std::filesystem::path (temp.file (name).getFullPathName().toStdString()); };
    // Three kinds of cycle: a link to a folder two levels up, a link to the folder that holds it,
    // and a link to itself that leads nowhere. A walk that followed them blindly would not end.
    std::filesystem::create_directory_symlink (path ("a"), path ("a/b/up"));
    std::filesystem::create_directory_symlink (path ("a"), path ("a/self"));
    std::filesystem::create_directory_symlink (path ("a/b/loop"), path ("a/b/loop"));
    ASSERT_TRUE (temp.file ("a/b/up").isSymbolicLink());

    const auto matches = SearchSamplesInDirectoryThread::search (temp.folder, { "kick.wav", "hat.wav", "gone.wav" },
                                                                 [] { return false; });
    // Matches come in the order of the wanted names, and a name without a match, here "gone.wav",
    // gets no entry, so an index here is not an index into the wanted list.
    ASSERT_EQ (matches.size(), 2u);
    EXPECT_EQ (matches[0].wantedName, "kick.wav");
    EXPECT_EQ (matches[0].found.getFileName(), "snare_kick.wav");
    EXPECT_EQ (matches[1].found.getFileName(), "HAT.Wav");

    // The stop function turns true at its third call; the bound of 4 leaves room for one more poll
    // while the walk unwinds.
    int polls = 0;
    const auto stopped = SearchSamplesInDirectoryThread::search (temp.folder, { "kick.wav", "hat.wav" },
                                                                 [&] { return ++polls > 2; });
    EXPECT_LE (polls, 4) << "a stop request ends the walk at once";
    EXPECT_TRUE (SearchSamplesInDirectoryThread::search (temp.file ("none"), { "kick.wav" }, [] { return false; }).empty());
    (void) stopped;
}

TEST (MissingSamples, ClosingThePlugInEndsASearchAndALateAnswerDoesNothing)
{
    // Declared outside the block so that it outlives the instance, as the answer of a box still
    // open would.
    std::function<void (int)> lateAnswer;
    {
        MovedSample fixture;
        // A wide tree, so that the search is still walking when the instance goes.
        for (int i = 0; i < 200; ++i)
            fixture.temp.file ("search/wide/" + juce::String (i) + "/x").createDirectory();

        restore (fixture.core, fixture.state);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! fixture.boxes->empty(); }, 60000));
        lateAnswer = fixture.boxes->front().answer;
        // Starts the search at once, in the call itself: the next line sees it running without a
        // turn of the message loop.
        lateAnswer (1);
        EXPECT_TRUE (fixture.core.getMissingSamples().isSearching());
    }
    // The instance is destroyed by now, so the answer must notice that and return without touching
    // it. The loop then runs briefly to let any message left by the search or the answer be
    // delivered.
    lateAnswer (1);
    kivtest::runMessageLoopFor (50);
}

TEST (MissingSamples, WithoutADisplayTheNativeBoxIsLeftOut)
{
    // With a display a real window would open and wait for a user, so the test is skipped there.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        GTEST_SKIP() << "a display is there";

    MovedSample fixture;
    // Replaces the recorder set by the fixture. The check must still come to its end, or the
    // instance would wait for a box nobody can answer.
    fixture.core.getMissingSamples().setPresenter (nullptr); // the native box
    restore (fixture.core, fixture.state);
    EXPECT_TRUE (waitForJobs (fixture.core));
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! fixture.core.getMissingSamples().isCheckPending(); }, 60000));
    EXPECT_FALSE (fixture.core.isLoading());
}

namespace
{
/** A file of five bytes that only has a sample's name. */
juce::File writeJunk (const TempFolder& temp, const juce::String& name)
{
    const auto file = temp.file (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("junk!");
    return file;
}

/** The found files of a walk, relative to the folder, by wanted name ("-" for none). */
juce::StringArray foundBelow (const juce::File& folder, const juce::StringArray& wanted,
                              const SearchSamplesInDirectoryThread::Probe& probe = {})
{
    // The result has one element per wanted name, in that order, unlike the matches themselves. A
    // match that holds just an unstorable path has an empty found file and shows as "-" too.
    const auto matches = SearchSamplesInDirectoryThread::search (folder, wanted, [] { return false; }, probe);
    juce::StringArray found;
    for (const auto& name : wanted)
    {
        juce::String relative ("-");
        for (const auto& match : matches)
            if (match.wantedName == name && match.found != juce::File())
                relative = match.found.getRelativePathFrom (folder);
        found.add (relative);
    }
    return found;
}
} // namespace

TEST (MissingSamples, TheWalkRanksTheExactNameThenLetterCaseThenEndingNearestFirst)
{
    TempFolder temp;
    // With 40 files, "1.wav" is also the ending of 11.wav, 21.wav and 31.wav, so taking the first
    // ending met could give the wrong file.
    for (int i = 1; i <= 40; ++i)
        writeSine (temp, "numbered/" + juce::String (i) + ".wav", 100.0, 10);
    // Three names that differ in case alone need a file system that tells them apart; elsewhere
    // they would be one file.
    for (auto* name : { "case/kick.wav", "case/KICK.WAV", "case/Kick.wav" })
        writeSine (temp, name, 100.0, 10);
    // The places work against the rule under test. "deep" sorts before "other" but its file lies a
    // level lower, so depth must win over order; x10 comes before x9 as plain text; and in "rank"
    // the better the name fits, the deeper the file lies.
    for (auto* name : { "near/deep/er/Snare.wav", "near/other/Snare.wav", "sorted/b/Hat.wav", "sorted/a/Hat.wav",
                        "natural/x10/Tom.wav", "natural/x9/Tom.wav", "rank/pre_Ride.wav", "rank/d/ride.WAV",
                        "rank/d/e/f/Ride.wav", "prefix/sub/snare_Clap.wav" })
        writeSine (temp, name, 100.0, 10);

    struct Case
    {
        const char* folder;
        juce::StringArray wanted, expected;
    };
    const Case cases[] = {
        { "numbered", { "1.wav", "2.wav", "3.wav", "4.wav", "5.wav" }, { "1.wav", "2.wav", "3.wav", "4.wav", "5.wav" } },
        { "numbered", { "41.wav", "50.wav", "0.wav" }, { "-", "-", "10.wav" } }, // an ending: the first in natural order
        { "case", { "Kick.wav", "kick.wav", "KICK.WAV" }, { "Kick.wav", "kick.wav", "KICK.WAV" } },
        { "case", { "kICK.wav" }, { "KICK.WAV" } }, // three in another case: natural order, then the characters
        { "near", { "Snare.wav" }, { "other/Snare.wav" } }, // nearest the searched folder
        { "sorted", { "Hat.wav" }, { "a/Hat.wav" } },        // then the first in a sorted walk
        { "natural", { "Tom.wav" }, { "x9/Tom.wav" } },      // sorted in natural order
        { "rank", { "Ride.wav" }, { "d/e/f/Ride.wav" } },    // the exact name however deep
        { "rank", { "RIDE.wav" }, { "d/ride.WAV" } },        // the same name in another case before an ending
        { "prefix", { "clap.wav" }, { "sub/snare_Clap.wav" } }, // a file renamed with a prefix is still found
    };
    // Joined into one text, so a failure prints both lists of names on one line each.
    for (const auto& c : cases)
        EXPECT_EQ (foundBelow (temp.file (c.folder), c.wanted).joinIntoString (" "), c.expected.joinIntoString (" "))
            << c.folder << ": " << c.wanted.joinIntoString (" ");
}

TEST (MissingSamples, AFileThatDoesNotLoadAsASampleIsNoMatch)
{
    KivCore core;
    TempFolder temp;
    // Judges a file by whether it decodes with this core's store; without a probe the walk goes by
    // names alone.
    const auto probe = SearchSamplesInDirectoryThread::decodesIn (core.getAudioDataLoader()->getMappingStore());
    // The best placed candidate for "Kick.wav" is junk, so the walk has to go on to the next in
    // rank instead of giving the name up.
    writeJunk (temp, "search/Kick.wav");
    writeJunk (temp, "search/sub/not_my_Kick.wav");
    writeSine (temp, "search/sub/deeper/Kick.wav", 100.0, 300);
    // A WAV whose header promises far more than the file holds.
    const auto whole = writeSine (temp, "search/Snare.wav", 100.0, 44100);
    whole.getParentDirectory().getChildFile ("cut").createDirectory();
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        // The first 200 bytes hold the header but not the 44100 frames it announces. The whole
        // file is deleted afterwards, leaving the cut one as the sole candidate, so "Snare.wav"
        // must end without a match.
        ASSERT_TRUE (temp.file ("search/cut/Snare.wav").replaceWithData (bytes.getData(), 200));
        ASSERT_TRUE (whole.deleteFile());
    }
    writeJunk (temp, "search/Hat.wav");
    // A named pipe with no writer: opening it for reading in the ordinary way would block, hanging
    // the search. It must be passed over in favour of the real file one folder down.
    ASSERT_EQ (::mkfifo (temp.file ("search/Tom.wav").getFullPathName().toRawUTF8(), 0600), 0);
    writeSine (temp, "search/fifo/Tom.wav", 100.0, 300);

    EXPECT_EQ (foundBelow (temp.file ("search"), { "Kick.wav", "Snare.wav", "Hat.wav", "Tom.wav" }, probe),
               juce::StringArray ("sub/deeper/Kick.wav", "-", "-", "fifo/Tom.wav"));

    // A stop request cuts the probes short as it cuts the walk.
    TempFolder many;
    // All 50 names end with "kick.wav", so each is a candidate and a search without a stop would
    // probe them all.
    for (int i = 0; i < 50; ++i)
        writeJunk (many, "x" + juce::String (i) + "_kick.wav");
    int probes = 0;
    bool stop = false;
    // Stop becomes true during the third probe, which also rejects its file. A fourth probe would
    // set it back to false and let the search run on, so the count of exactly 3 proves that stop
    // is asked between probes.
    const auto counting = [&] (const juce::File&, const std::function<bool()>&) {
        stop = ++probes == 3;
        return false;
    };
    EXPECT_TRUE (SearchSamplesInDirectoryThread::search (many.folder, { "kick.wav" }, [&] { return stop; }, counting).empty());
    EXPECT_EQ (probes, 3);
}

TEST (MissingSamples, TheBoxSearchTakesTheSampleOverAJunkFileOfTheSameName)
{
    MovedSample fixture;
    auto& core = fixture.core;
    // Ranked before the moved sample (the zone's very name), walked after it.
    writeJunk (fixture.temp, "search/deeper/down/further/kick.wav");

    int reloaded = -1;
    core.getMissingSamples().onSearchFinished = [&] (int count) { reloaded = count; };
    // Started directly, without a box or an answer; the search behind the box must use a decoding
    // probe of its own for the junk to be refused.
    core.getMissingSamples().startSearch (fixture.search);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return reloaded >= 0; }, 60000));
    EXPECT_EQ (reloaded, 2);
    ASSERT_TRUE (waitForJobs (core));
    const auto* zone = core.getAudioDataLoader()->getMappingLists().getZone (0, 0);
    EXPECT_EQ (zone->url, fixture.moved.getFullPathName());
    EXPECT_EQ (zone->frameCount.load(), 22050);
}

TEST (MissingSamples, AFoundFileWhosePathCannotBeStoredIsNamedNotTaken)
{
    namespace rawnames = kivtest::rawnames;
    TempFolder temp;
    // Declared after temp and so destroyed before it, while the folder with the raw names still
    // exists.
    const rawnames::Cleanup cleanup (temp.folder);
    // Kept outside "search", so the well-named original cannot be found in place of the copies.
    const auto kick = writeSine (temp, "source/Kick.wav", 100.0, 300);
    ASSERT_TRUE (rawnames::copyTo (kick, temp.folder, "search/bad\xff\xfename/Kick.wav"));
    ASSERT_TRUE (rawnames::copyTo (kick, temp.folder, "search/bad\xff\xfename/Clap.wav"));
    ASSERT_TRUE (rawnames::copyTo (kick, temp.folder, "search/zz/deep/Clap.wav"));
    ASSERT_TRUE (rawnames::copyTo (kick, temp.folder, "search/old\x80Hat.wav"));

    const auto search = temp.file ("search");
    const auto matches = SearchSamplesInDirectoryThread::search (search, { "Kick.wav", "Clap.wav", "Hat.wav" },
                                                                 [] { return false; });

    // Builds the text expected for display: each "?" becomes U+FFFD, one for each of the bad bytes
    // used here, so "\xff\xfe" gives two.
    const auto shown = [&] (const char* relative) {
        return search.getFullPathName() + "/" + juce::String (relative).replace ("?", juce::String::charToString ((juce::juce_wchar) 0xfffd));
    };
    ASSERT_EQ (matches.size(), 3u);
    EXPECT_EQ (matches[0].found, juce::File()) << "the only Kick.wav cannot be stored";
    EXPECT_EQ (matches[0].unstorable, shown ("bad??name/Kick.wav"));
    // One match can carry both paths: the nearer Clap.wav cannot be stored and is reported, while
    // the deeper one is taken.
    EXPECT_EQ (matches[1].found, search.getChildFile ("zz/deep/Clap.wav")) << "the next one can";
    EXPECT_EQ (matches[1].unstorable, shown ("bad??name/Clap.wav"));
    EXPECT_EQ (matches[2].found, juce::File());
    EXPECT_EQ (matches[2].unstorable, shown ("old?Hat.wav"));

    // The searched folder itself so named, as a folder chooser hands it over
    // (the bytes kept in the framework's text): nothing below it is taken.
    const juce::File chosen (juce::String (juce::CharPointer_UTF8 (rawnames::below (search, "bad\xff\xfename").c_str())));
    const auto inside = SearchSamplesInDirectoryThread::search (chosen, { "Kick.wav" }, [] { return false; });
    // There is still an entry, not an empty list: the unstorable path lets a caller tell a file
    // that was seen but cannot be used from one that is not there.
    ASSERT_EQ (inside.size(), 1u);
    EXPECT_EQ (inside[0].found, juce::File());
    EXPECT_TRUE (inside[0].unstorable.endsWith ("/Kick.wav"));
}
