// The mapping editor's zone operations, called as the editor body calls them,
// on zones whose samples the test writes itself.
#include "MappingFixture.h"

#include "mapping/ZeroCrossing.h"
#include "params/ParamHelper.h"
#include "samples/AuditionPlayer.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "samples/PooledSampleData.h"
#include "widgets/IKivInfoDialogHost.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivNoteNames.h"

using namespace mappingtest;

namespace
{
using ZoneOperations = MappingFixture;

/** A first channel that is negative up to the frame before `rise` and not negative from it on. */
std::function<float (int)> risingAt (int rise)
{
    return [rise] (int f) { return f < rise ? -0.5f : 0.5f; };
}

TEST (ZeroCrossingSnap, MovesToTheLastNegativeFrameWithinReachOnly)
{
    constexpr int n = 10000;
    struct Case
    {
        const char* what;
        int rise; // first non-negative frame
        int frame;
        int expected;
    };
    const Case cases[] = {
        { "crossing 10 frames on", 1010, 1000, 1009 },
        { "crossing 2500 frames on", 3500, 1000, 1000 },
        { "crossing at the search's last step", 3000, 1000, 2999 },
        { "crossing one step beyond reach", 3001, 1000, 1000 },
        { "frame 0", 500, 0, 0 },
        { "below frame 0", 500, -20, 0 },
        { "last frame", 500, n - 1, n - 1 },
        { "beyond the data", 500, n + 50, n - 1 },
        { "next to the end", n - 1, n - 2, n - 2 },
    };
    for (const auto& c : cases)
    {
        std::vector<float> data (2 * n);
        for (int f = 0; f < n; ++f)
            data[2 * (size_t) f] = risingAt (c.rise) (f);
        EXPECT_EQ (ZeroCrossing::snap (data.data(), n, c.frame), c.expected) << c.what;
    }

    std::vector<float> silent (2 * n, 0.0f);
    EXPECT_EQ (ZeroCrossing::snap (silent.data(), n, 1234), 1234) << "a frame exactly on zero stays";
    EXPECT_EQ (ZeroCrossing::snap (nullptr, 0, 77), 77) << "no data, no snap";
}

TEST_F (ZoneOperations, StartAndEndWithSnapStayOrderedAndInsideTheData)
{
    auto* zone = addZone (writeWave (folder.getChildFile ("rise.wav"), 8000, risingAt (2010)), 60, 60, 60);
    ASSERT_EQ ((int) zone->frameCount, 8000);

    dialog().setMappingStartOrEnd (zone, 2000, true, true);
    EXPECT_EQ (zone->startsample, 2009) << "the start moves onto the crossing";
    dialog().setMappingStartOrEnd (zone, 100, true, false);
    EXPECT_EQ (zone->startsample, 100);

    dialog().setMappingStartOrEnd (zone, 3000, false, false);
    dialog().setMappingStartOrEnd (zone, 5000, true, false);
    EXPECT_EQ (zone->startsample, 3000) << "a start beyond the end stops at the end";
    dialog().setMappingStartOrEnd (zone, 10, false, false);
    EXPECT_EQ (zone->endsample, 3000) << "an end before the start stops at the start";

    dialog().setMappingStartOrEnd (zone, -500, true, false);
    EXPECT_EQ (zone->startsample, 0) << "no negative frame";
    dialog().setMappingStartOrEnd (zone, 1 << 30, false, false);
    EXPECT_EQ (zone->endsample, 8000) << "no end beyond the data";
}

TEST_F (ZoneOperations, SplittingPutsTheRestOnTheNextKeyAsASlice)
{
    auto* zone = addZone (writeWave (folder.getChildFile ("split.wav"), 4800, risingAt (100)), 40, 40, 40);
    zone->startsample = 0;
    zone->endsample = 1000;
    zone->loopstartsample = 0;
    zone->loopendsample = 900;

    dialog().addSliceAt (zone, 400);
    waitForLoads();

    ASSERT_EQ (zoneCount(), 2);
    auto* rest = zoneAt (1);
    EXPECT_EQ (zone->slice, 1);
    EXPECT_EQ (zone->startsample, 0);
    EXPECT_EQ (zone->endsample, 400);
    EXPECT_LE (zone->loopendsample, 400);
    EXPECT_EQ (rest->slice, 1);
    EXPECT_EQ (keysOf (rest), (Keys { 41, 41, 41 }));
    EXPECT_EQ (rest->startsample, 400);
    EXPECT_EQ (rest->loopstartsample, 400);
    // The slice runs to the end of the data; the loader keeps it on the last frame.
    EXPECT_GE (rest->endsample, 4799);
    EXPECT_GE (rest->loopendsample, 4799);
    EXPECT_EQ ((int) rest->frameCount, 4800) << "the copy shares the decoded data";
    EXPECT_EQ (dialog().getView().getCurrentMapping(), rest) << "the new slice is current";
}

TEST_F (ZoneOperations, ClickingSelectsTheSliceStrictlyInsideAPosition)
{
    const auto file = writeWave (folder.getChildFile ("slices.wav"), 3000, risingAt (10));
    auto* first = addZone (file, 60, 60, 60);
    dialog().addSliceAt (first, 1000);
    waitForLoads();
    auto* second = zoneAt (1);
    dialog().addSliceAt (second, 2000);
    waitForLoads();
    auto* third = zoneAt (2);
    ASSERT_EQ (third->startsample, 2000);

    struct Case
    {
        int frame;
        MappedSample* expected;
    };
    const Case cases[] = { { 500, first }, { 1000, nullptr }, { 1001, second }, { 2000, nullptr },
                           { 2999, third }, { 3000, nullptr }, { 0, nullptr } };
    for (const auto& c : cases)
    {
        dialog().getView().selectMapping (nullptr);
        dialog().selectSliceAt (first, c.frame);
        EXPECT_EQ (dialog().getView().getCurrentMapping(), c.expected) << "frame " << c.frame;
    }
}

TEST_F (ZoneOperations, DuplicatingAZoneOnKey127MovesItTo60AndTheCopyTo61)
{
    const auto file = writeWave (folder.getChildFile ("dup.wav"), 1000, risingAt (10));
    auto* top = addZone (file, 120, 127, 124);
    auto* copy = dialog().duplicateMappingToNextKey (*top);
    waitForLoads();
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (keysOf (top), (Keys { 60, 60, 60 }));
    EXPECT_EQ (copy->lowkey, 61);
    EXPECT_EQ (copy->highkey, 61);
    EXPECT_EQ (copy->url, top->url);
    EXPECT_EQ ((int) copy->frameCount, 1000);

    auto* middle = addZone (file, 30, 35, 33);
    auto* next = dialog().duplicateMappingToNextKey (*middle);
    EXPECT_EQ (middle->highkey, 35);
    EXPECT_EQ (next->lowkey, 36);
    EXPECT_EQ (next->rootkey, 36);
}

TEST (ZoneSettingsCopy, KeepsTheVelocitySpanAndFitsTheFades)
{
    MappedSample source;
    source.startsample = 100;
    source.endsample = 1100;
    source.attack = 0.8f;
    source.release = 0.5f;
    source.velocitystart = 120;
    source.velocityend = 125;
    source.pan = 0.25f;
    source.url = "/samples/a.wav";
    source.frameCount = 5000;
    source.phaseinverse = 1;
    source.mutegroup = 3;

    MappedSample copy;
    copy.release = 0.1f;
    copy.copySettingsFrom (source);
    EXPECT_EQ (copy.velocitystart, 117) << "at most the old end - 10";
    EXPECT_EQ (copy.velocityend, 127);
    EXPECT_FLOAT_EQ (copy.attack, 0.8f);
    EXPECT_NEAR (copy.release, 0.2f, 1e-6f) << "the release fits behind the attack";
    EXPECT_FLOAT_EQ (copy.gainLeft, 1.0f);
    EXPECT_FLOAT_EQ (copy.gainRight, 0.5f);
    EXPECT_EQ ((int) copy.frameCount, 0) << "no data until a load fills it";
    EXPECT_EQ (copy.phaseinverse, 0);
    EXPECT_EQ (copy.mutegroup, 0);
    EXPECT_EQ (copy.url, source.url);

    // Without a length the fractions are taken as they are, never divided by it.
    for (int end : { 100, 50 })
    {
        source.endsample = end;
        MappedSample empty;
        empty.copySettingsFrom (source);
        EXPECT_FLOAT_EQ (empty.attack, 0.8f) << "end " << end;
        EXPECT_FLOAT_EQ (empty.release, 0.5f) << "end " << end;
    }
}

TEST (ZoneDisplayName, FileNameOfAnAbsolutePathElseTheText)
{
    MappedSample zone;
    const std::tuple<const char*, int, const char*> cases[] = {
        { "/samples/kick.wav", 0, "kick.wav" }, { "Saw", 1, "Saw" }, { "relative/kick.wav", 0, "relative/kick.wav" },
        { "", 0, "" },
    };
    for (const auto& [url, rom, expected] : cases)
    {
        zone.url = url;
        zone.isromsample = (uint8_t) rom;
        EXPECT_EQ (zone.getDisplayName(), juce::String (expected)) << url;
    }
}

TEST (NoteNames, TableWithTheOctaveSettingLimitedToNamesThatExist)
{
    const std::tuple<int, double, const char*> cases[] = {
        { 60, 3.0, "C3" }, { 60, 5.9, "C5" }, { 0, 0.0, "C-5" }, { 127, 6.0, "G11" },
        { 127, 40.0, "G11" }, { 60, -3.0, "C0" }, { 200, 3.0, "G8" }, { -4, 3.0, "C-2" },
    };
    for (const auto& [key, setting, expected] : cases)
        EXPECT_EQ (KivNoteNames::noteName (key, KivNoteNames::limitOctave (setting)), juce::String (expected))
            << key << " at " << setting;
    EXPECT_EQ (KivNoteNames::limitOctave (std::nan ("")), 3);
}

TEST_F (ZoneOperations, AVanishedZoneIsNoneForEveryOperation)
{
    const auto file = writeWave (folder.getChildFile ("gone.wav"), 1000, risingAt (10));
    auto* zone = addZone (file, 60, 60, 60);
    dialog().getView().selectMapping (zone);
    auto* other = addZone (file, 61, 61, 61, 2); // a zone of another layer is not this dialog's

    clearLayer (layer); // as a preset load does
    ASSERT_EQ (zoneCount(), 0);

    dialog().setMappingStartOrEnd (zone, 10, true, true);
    dialog().addSliceAt (zone, 10);
    dialog().selectSliceAt (zone, 10);
    dialog().reloadMappingSample (zone);
    dialog().replaceMappingSample ("Sine", zone);
    dialog().stepMappingSample (zone, 1);
    dialog().deleteMapping (zone);
    dialog().loadMappings ({ zone });
    dialog().auditionMappingFrom (zone, 0);
    juce::String midiPath = "unset";
    EXPECT_TRUE (dialog().createSliceMidiFile (zone, midiPath)) << "no slice of the layer is no failure";
    EXPECT_EQ (midiPath, juce::String());
    EXPECT_FALSE (dialog().isMappingLoaded (zone));
    EXPECT_FALSE (dialog().isMappingInCurrentLayer (zone));
    EXPECT_FALSE (dialog().isMappingInCurrentLayer (other));
    juce::Array<MappedSample*> group;
    dialog().getSliceGroup (zone, group);
    EXPECT_TRUE (group.isEmpty());
    dialog().updateTitle();
    EXPECT_EQ (dialog().getTitle(), juce::String());
    dialog().addMappingsFromText ("<r><region><filename>" + file.getFullPathName() + "</filename></region></r>", 70, zone);
    waitForLoads();
    EXPECT_EQ (zoneCount(), 0) << "nothing came back to life";

    const int others = zoneCount (2);
    dialog().deleteMapping (other);
    waitForLoads();
    EXPECT_EQ (zoneCount (2), others) << "another layer's zone is not deleted";
}

TEST_F (ZoneOperations, DeletingTheLastZoneLeavesNoCurrentZone)
{
    const auto file = writeWave (folder.getChildFile ("del.wav"), 1000, risingAt (10));
    auto* zone = addZone (file, 60, 60, 60);
    dialog().getView().selectMapping (zone);
    dialog().updateTitle();
    EXPECT_EQ (dialog().getTitle(), juce::String ("del.wav"));

    // The delete takes its turn behind the loads queued before it; a load
    // queued into the zone after it, before its turn, goes with the zone.
    dialog().reloadMappingSample (zone);
    dialog().deleteMapping (zone);
    dialog().reloadMappingSample (zone);
    waitForLoads();
    EXPECT_EQ (zoneCount(), 0);
    EXPECT_EQ (dialog().getView().getCurrentMapping(), nullptr);
    EXPECT_EQ (dialog().getTitle(), juce::String());
    EXPECT_TRUE (core->getParamHelper()->overlayOpen.load());
}

TEST_F (ZoneOperations, AuditionIsAToggle)
{
    auto* zone = addZone (writeWave (folder.getChildFile ("aud.wav"), 44100, risingAt (10)), 60, 60, 60);
    auto& player = *core->getAuditionPlayer();

    dialog().auditionMappingFrom (zone, 1000);
    EXPECT_TRUE (player.isAuditioning());
    EXPECT_FLOAT_EQ (player.position.load(), 1000.0f);
    dialog().auditionMappingFrom (zone, 2000);
    EXPECT_FALSE (player.isAuditioning()) << "a second press stops instead of restarting";

    zone->startsample = 300;
    dialog().setAuditionMapping (zone);
    EXPECT_TRUE (player.isAuditioning());
    EXPECT_FLOAT_EQ (player.position.load(), 300.0f);
    dialog().setAuditionMapping (nullptr);
    EXPECT_FALSE (player.isAuditioning());
}

TEST_F (ZoneOperations, SaveAsRepointsTheZoneOnlyWhenTheCopySucceeded)
{
    const auto source = writeWave (folder.getChildFile ("orig.wav"), 1000, risingAt (10));
    auto* zone = addZone (source, 60, 60, 60);
    juce::File answer;
    juce::StringArray patterns;
    dialog().getSaveUtility().getFileChooser().setScript ([&] (const FileChooserSeam::Request& request, FileChooserSeam::Answer done) {
        patterns.add (request.patterns);
        done (answer);
    });
    juce::StringArray messages;
    struct Listener : juce::ActionListener
    {
        juce::StringArray& messages;
        explicit Listener (juce::StringArray& m) : messages (m) {}
        void actionListenerCallback (const juce::String& m) override { messages.add (m); }
    } listener (messages);
    loader().addActionListener (&listener);

    // The editor the content belongs to tells the user why a copy failed.
    struct Editor : juce::Component, IKivInfoDialogHost
    {
        InfoDialog info { this, nullptr };
        InfoDialog& getInfoDialog() override { return info; }
    } editor;
    editor.addChildComponent (content);

    answer = folder.getChildFile ("missing-folder").getChildFile ("copy.wav");
    dialog().saveMappingSampleAs (*zone);
    // The file is written on a thread of its own.
    kivtest::runMessageLoopUntil ([&] { return ! dialog().getSaveUtility().isRunning(); });
    EXPECT_EQ (zone->url, source.getFullPathName()) << "a failed copy keeps the zone on its file";
    EXPECT_FALSE (messages.contains ("Sample Moved / Renamed"));
    EXPECT_EQ (editor.info.getParentComponent(), &editor);
    EXPECT_EQ (editor.info.getText(), "Could not write " + answer.getFullPathName() + ": No such file or directory");

    // Over a file that is there: the copy replaces it whole.
    const auto existing = folder.getChildFile ("existing.wav");
    ASSERT_TRUE (existing.replaceWithText ("an older file"));
    answer = existing;
    dialog().saveMappingSampleAs (*zone);
    kivtest::runMessageLoopUntil ([&] { return messages.contains ("Sample Moved / Renamed"); });
    EXPECT_TRUE (existing.hasIdenticalContentTo (source));
    EXPECT_EQ (zone->url, existing.getFullPathName());
    zone->url = source.getFullPathName();
    messages.clear();
    editor.removeChildComponent (&content);

    answer = juce::File();
    dialog().saveMappingSampleAs (*zone);
    answer = source;
    dialog().saveMappingSampleAs (*zone);
    kivtest::runMessageLoopFor (50);
    EXPECT_EQ (zone->url, source.getFullPathName()) << "cancelled, or the file itself";

    answer = folder.getChildFile ("copy.wav");
    dialog().saveMappingSampleAs (*zone);
    kivtest::runMessageLoopUntil ([&] { return messages.contains ("Sample Moved / Renamed"); });
    EXPECT_EQ (zone->url, answer.getFullPathName());
    EXPECT_TRUE (answer.existsAsFile());
    EXPECT_EQ (patterns[0], juce::String ("*.wav"));

    zone->isromsample = 1;
    const int asked = patterns.size();
    dialog().saveMappingSampleAs (*zone);
    EXPECT_EQ (patterns.size(), asked) << "a built-in waveform is not saved";
    loader().removeActionListener (&listener);
}

TEST_F (ZoneOperations, LoaderMessagesRefreshOnlyAShowingDialog)
{
    const auto file = writeWave (folder.getChildFile ("msg.wav"), 1000, risingAt (10));
    addZone (file, 60, 60, 60);
    dialog().getView().selectMapping (nullptr);
    loader().sendActionMessage ("SAMPLE LOADED");
    kivtest::runMessageLoopFor (50);
    EXPECT_EQ (dialog().getView().getCurrentMapping(), nullptr) << "a hidden dialog stays as it is";
}

TEST_F (ZoneOperations, WaveAreaTakesTheLayersFirstZoneOnTheFirstMessage)
{
    EXPECT_EQ (area->getCurrentZoneIndex(), 99);
    const auto file = writeWave (folder.getChildFile ("area.wav"), 1000, risingAt (10));
    addZone (file, 60, 60, 60);
    addZone (file, 61, 61, 61);
    addZone (file, 62, 62, 62);
    loader().sendActionMessage ("SAMPLE LOADING");
    kivtest::runMessageLoopUntil ([&] { return area->getCurrentZoneIndex() == 0; });
    EXPECT_EQ (area->getCurrentZoneIndex(), 0);

    area->stepZone (-1);
    EXPECT_EQ (area->getCurrentZoneIndex(), 2) << "steps wrap around";
    area->stepZone (1);
    EXPECT_EQ (area->getCurrentZoneIndex(), 0);
    EXPECT_EQ (page.indexes.getLast(), 0);
}
} // namespace
