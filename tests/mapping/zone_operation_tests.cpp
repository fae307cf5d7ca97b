// The mapping editor's zone operations, called as the editor body calls them,
// on zones whose samples the test writes itself.
#include "MappingFixture.h"

#include "common/HeldLoad.h"
#include "mapping/MappingDialogWaveComponent.h"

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
    // The lambda holds its own copy of rise, so it stays usable after this call returns. Frame
    // rise - 1 is the last negative one: risingAt (1010) gives -0.5 at 1009 and 0.5 at 1010.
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
    // The two rows around 3000 fix how far the search looks. From frame 1000 a rise at 3000 has
    // its last negative frame at 2999, 1999 frames on, and is taken; a rise at 3001 would need
    // 3000, 2000 frames on, and the frame stays put. Positions outside the data are brought to 0
    // or n - 1, and those two end frames do not move, though a crossing at 499 is within reach of
    // frame 0.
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
        // Two interleaved floats per frame. Only the first channel is written and the second stays
        // at the vector's zeros, so the expected frames can come from the first channel alone.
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

    // The first flag picks the start (true) or the end (false), the second switches snapping on.
    // The file is negative up to frame 2009, so a start asked for at 2000 lands there.
    dialog().setMappingStartOrEnd (zone, 2000, true, true);
    EXPECT_EQ (zone->startsample, 2009) << "the start moves onto the crossing";
    dialog().setMappingStartOrEnd (zone, 100, true, false);
    EXPECT_EQ (zone->startsample, 100);

    // The end comes down from the file's end first, so that the start asked for at 5000 has
    // something to run into: it stops at 3000 - 1. The end asked for at 10 then meets that start
    // and stops at 2999 + 1.
    dialog().setMappingStartOrEnd (zone, 3000, false, false);
    dialog().setMappingStartOrEnd (zone, 5000, true, false);
    EXPECT_EQ (zone->startsample, 2999) << "a start beyond the end stops a frame before it";
    dialog().setMappingStartOrEnd (zone, 10, false, false);
    EXPECT_EQ (zone->endsample, 3000) << "an end before the start stops a frame after it";

    dialog().setMappingStartOrEnd (zone, -500, true, false);
    EXPECT_EQ (zone->startsample, 0) << "no negative frame";
    // 1 << 30 is far beyond the data but still fits an int. Frames count from 0, so the last of
    // the 8000 is 7999.
    dialog().setMappingStartOrEnd (zone, 1 << 30, false, false);
    EXPECT_EQ (zone->endsample, 7999) << "no end beyond the last frame, where a load would put it";
}

// An end of 0 is stored as "to the end": an end moved onto frame 0, by any
// way the editor offers, keeps one frame, and the zone sounds after a reload
// as it did before.
TEST_F (ZoneOperations, AnEndMovedOntoFrameZeroKeepsAFrameAndSoundsTheSameAfterAReload)
{
    // The level is constant and not zero from the first frame, so one frame played and 6000 frames
    // played give clearly different sound. That is what the comparison after the reload depends
    // on.
    const auto file = writeWave (folder.getChildFile ("flat.wav"), 6000, [] (int f) { return f < 3000 ? 0.25f : -0.25f; });
    struct Case
    {
        const char* what;
        std::function<void (MappedSample&)> edit;
    };
    const Case cases[] = {
        { "end dragged onto frame 0", [&] (MappedSample& z) { dialog().setMappingStartOrEnd (&z, 0, false, false); } },
        { "end dragged past frame 0 with snap", [&] (MappedSample& z) { dialog().setMappingStartOrEnd (&z, -40, false, true); } },
        { "start and end meeting at 0", [&] (MappedSample& z) {
             // With the start at 0 the end stops at 1, the start then fits in front of it at 0,
             // and the second move of the end must stop at 1 again.
             dialog().setMappingStartOrEnd (&z, 0, false, false);
             dialog().setMappingStartOrEnd (&z, 0, true, false);
             dialog().setMappingStartOrEnd (&z, 0, false, false);
         } },
        { "end put on a loop start at 0 from the menu", [&] (MappedSample& z) {
             // Menu item 3 puts the end on the loop start, so a loop start of 0 asks for an end of
             // 0 without going through a drag.
             z.loopstartsample = 0;
             MappingDialogWaveComponent::snapMarkerToLoopPoint (3, &dialog().getView().getWaveEditor());
         } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // An empty layer for every case leaves a single zone on key 60, so an earlier case's zone
        // cannot sound along in the comparison.
        clearLayer (layer);
        auto* zone = addZone (file, 60, 60, 60);
        // The menu case is handed only the wave editor, not a zone, so the zone has to be the one
        // shown before the edit runs.
        dialog().getView().selectMapping (zone);
        c.edit (*zone);
        EXPECT_EQ (zone->startsample, 0);
        EXPECT_EQ (zone->endsample, 1);
        expectSameAfterReload (*core, layer, { 60 });
    }
}

TEST_F (ZoneOperations, SplittingPutsTheRestOfTheZoneOnTheNextKeyAsASlice)
{
    auto* zone = addZone (writeWave (folder.getChildFile ("split.wav"), 4800, risingAt (100)), 40, 40, 40);
    zone->startsample = 0;
    zone->endsample = 1000;
    zone->loopstartsample = 0;
    zone->loopendsample = 900;

    // The cut at 400 lies inside both the zone (0 to 1000) and its loop (0 to 900), so both parts
    // need new loop points as well as new ends.
    dialog().addSliceAt (zone, 400);
    waitForLoads();

    ASSERT_EQ (zoneCount(), 2);
    auto* rest = zoneAt (1);
    EXPECT_EQ (zone->slice, 1);
    EXPECT_EQ (zone->startsample, 0);
    EXPECT_EQ (zone->endsample, 400);
    // The old loop end of 900 is now outside the first part and has to come back to its new end or
    // before it.
    EXPECT_LE (zone->loopendsample, 400);
    EXPECT_EQ (rest->slice, 1);
    EXPECT_EQ (keysOf (rest), (Keys { 41, 41, 41 }));
    EXPECT_EQ (rest->startsample, 400);
    // The loop of the new slice is set to the slice's own range: the old start 0 lies before it,
    // and the old end 900 is replaced by 1000.
    EXPECT_EQ (rest->loopstartsample, 400);
    // The slice ends where the zone it was cut from ended, not at the data's end.
    EXPECT_EQ (rest->endsample, 1000);
    EXPECT_EQ (rest->loopendsample, 1000);
    EXPECT_EQ ((int) rest->frameCount, 4800) << "the copy shares the decoded data";
    EXPECT_EQ (dialog().getView().getCurrentMapping(), rest) << "the new slice is current";
}

namespace
{
/** A 441 Hz sine whose level steps up at frames 10000 and 30000. */
float steppedSine (int f)
{
    // Three levels make the stretches recognisable by loudness alone: against the first, the
    // second is 3 times and the third 6 times as loud.
    const float level = f < 10000 ? 0.1f : (f < 30000 ? 0.3f : 0.6f);
    // One period is 100 frames, which is 441 Hz at 44100 frames per second. The level steps fall
    // on whole periods, where the sine passes zero, so they add no jump.
    return level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * f / 100.0);
}

// Writes a slice group as one line of start-end@low/high/root entries with a space between them,
// in the order getSliceGroup gives. Two halves of a zone on key 60 read "0-500@60/60/60
// 500-1000@61/61/61". Comparing one string checks ranges, keys, order and number of slices
// together.
juce::String slicesOf (MappingDialog& d, MappedSample* member)
{
    juce::Array<MappedSample*> group;
    d.getSliceGroup (member, group);
    juce::StringArray text;
    for (auto* s : group)
        text.add (juce::String (s->startsample) + "-" + juce::String (s->endsample) + "@" + juce::String (s->lowkey) + "/"
                  + juce::String (s->highkey) + "/" + juce::String (s->rootkey));
    return text.joinIntoString (" ");
}
} // namespace

// A cut inside a slice divides that slice: the stretch between the two cuts
// gets a key of its own and the slices above move up, so each key plays its
// own stretch, before a reload and after it.
TEST_F (ZoneOperations, ACutInsideASliceDividesItAndTheSlicesAboveMoveUp)
{
    auto* whole = addZone (writeWave (folder.getChildFile ("steps.wav"), 44100, steppedSine), 60, 60, 60);
    ASSERT_EQ (whole->endsample, 44099);
    // The later cut point goes first. That leaves 0-30000 on key 60 and 30000-44099 on 61, so the
    // cut at 10000 needs key 61 for its new stretch and the slice already there has to move to 62.
    dialog().addSliceAt (whole, 30000);
    waitForLoads();
    dialog().addSliceAt (whole, 10000);
    waitForLoads();
    EXPECT_EQ (slicesOf (dialog(), whole), "0-10000@60/60/60 10000-30000@61/61/61 30000-44099@62/62/62");

    const auto sound = soundOf (*core, layer, { 60, 61, 62 });
    const float first = levelOf (sound.notes[0], 2000, 8000);
    // The next two checks divide by this level, so it must not be silence. Working with ratios
    // cancels any gain the three notes have in common.
    ASSERT_GT (first, 0.01f);
    EXPECT_NEAR (levelOf (sound.notes[1], 2000, 8000) / first, 3.0f, 0.1f) << "key 61 plays 10000-30000";
    EXPECT_NEAR (levelOf (sound.notes[2], 2000, 8000) / first, 6.0f, 0.2f) << "key 62 plays from 30000";
    expectSameAfterReload (*core, layer, { 60, 61, 62 });
}

// Where the new slice goes among slices already on keys: the ones it meets
// move up, a gap takes up the move, and a group that would leave the
// keyboard takes no slice (nothing moves, and the user is told).
TEST_F (ZoneOperations, ANewSliceTakesAFreeKeyOrTheGroupSaysItHasNoneLeft)
{
    const auto file = writeWave (folder.getChildFile ("keys.wav"), 8000, risingAt (10));
    InfoHost host;
    // The content is put into a host so that a refusal has an info dialog to appear in. The host
    // is local to this test, so the content is taken out again at the end.
    host.addChildComponent (content);
    struct Case
    {
        const char* what;
        std::vector<int> keys; // the slices' keys, one slice of 1000 frames each, in order
        int cut;               // the slice cut in its middle
        const char* expected;
        bool refused;
    };
    // In the first row the new slice needs 61, so 61 goes to 62 and 62 to 63. In the second, 61
    // goes to 62, which is free, and the slice on 70 stays. In the last, 126 and 127 would have to
    // become 127 and 128, so the cut is refused and the ranges stay undivided too.
    const Case cases[] = {
        { "slices above move up", { 60, 61, 62 }, 0,
          "0-500@60/60/60 500-1000@61/61/61 1000-2000@62/62/62 2000-3000@63/63/63", false },
        { "a gap takes up the move", { 60, 61, 70 }, 0,
          "0-500@60/60/60 500-1000@61/61/61 1000-2000@62/62/62 2000-3000@70/70/70", false },
        { "the top slice cut at key 126", { 125, 126 }, 1, "0-1000@125/125/125 1000-1500@126/126/126 1500-2000@127/127/127", false },
        { "no key above the top slice", { 126, 127 }, 1, "0-1000@126/126/126 1000-2000@127/127/127", true },
        { "no room above for the slices that would move", { 125, 126, 127 }, 0,
          "0-1000@125/125/125 1000-2000@126/126/126 2000-3000@127/127/127", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clearLayer (layer);
        // Takes the message of the case before off the host, so that shown() answers for this case
        // only.
        host.removeChildComponent (&host.info);
        std::vector<MappedSample*> slices;
        for (size_t i = 0; i < c.keys.size(); ++i)
        {
            auto* s = addZone (file, c.keys[i], c.keys[i], c.keys[i]);
            // The slices are marked and laid out by hand because cutting would put them on
            // neighbouring keys, and the cases need gaps and groups at the top of the keyboard.
            // Slice i covers frames 1000 * i to 1000 * (i + 1).
            s->slice = 1;
            s->startsample = 1000 * (int) i;
            s->endsample = 1000 * (int) (i + 1);
            slices.push_back (s);
        }
        auto* cut = slices[(size_t) c.cut];
        dialog().addSliceAt (cut, cut->startsample + 500);
        waitForLoads();
        EXPECT_EQ (slicesOf (dialog(), cut), c.expected);
        EXPECT_EQ (host.shown(), c.refused ? juce::String (MappingDialog::noKeyForSliceMessage) : juce::String());
    }
    host.removeChildComponent (&content);
}

// The user cuts the newest slice again and again, faster than its load can
// land: each cut takes its end from the slice it divides, so every frame
// stays in exactly one slice, each on a key of its own, also when the worker
// is held behind a long load (many tries of both), and after a reload.
// Cuts go on until the keys run out at 127: the last are refused and said.
TEST_F (ZoneOperations, CutsIntoSlicesWhoseLoadsAreQueuedKeepEveryFrameOnAKeyOfItsOwn)
{
    const auto file = writeWave (folder.getChildFile ("fast.wav"), 44100, steppedSine);
    InfoHost host;
    host.addChildComponent (content);
    for (int attempt = 0; attempt < 6; ++attempt)
    {
        SCOPED_TRACE ("attempt " + juce::String (attempt));
        clearLayer (layer);
        // Starting on key 0 leaves 127 keys above the zone, so exactly 127 cuts can succeed.
        auto* zone = addZone (file, 0, 0, 0);
        ASSERT_EQ (zone->endsample, 44099);
        // The cuts below ask for the current zone, so the first one needs this selection. After
        // that, every successful cut makes its new slice current and the next cut falls into it.
        dialog().getView().selectMapping (zone);
        {
            std::unique_ptr<kivtest::HeldLoad> held;
            // Even attempts queue all the cuts behind a held worker; odd attempts let the loads
            // land in between the cuts, at whatever moment they happen to finish. The hold ends
            // with the inner scope, before waitForLoads needs the worker to run.
            if (attempt % 2 == 0)
                held = std::make_unique<kivtest::HeldLoad> (loader());
            // Cuts 1 to 127 use up the keys and the last three are refused. Even the final one, at
            // 300 * 130 = 39000, lies before the zone's end at 44099, so the keys are the only
            // reason for a refusal.
            for (int cut = 1; cut <= 130; ++cut)
                dialog().addSliceAt (dialog().getView().getCurrentMapping(), 300 * cut);
        }
        waitForLoads();

        ASSERT_EQ (zoneCount(), 128) << "one slice per key";
        juce::Array<MappedSample*> group;
        dialog().getSliceGroup (zone, group);
        ASSERT_EQ (group.size(), 128);
        // Slice 0 covers 0 to 300, slice 1 covers 300 to 600, and slice 127 runs from 38100 to the
        // end the undivided zone had. A slice that took its end from a load instead would reach
        // 44099 and overlap those after it.
        for (int i = 0; i < 128; ++i)
        {
            const auto* s = group[i];
            EXPECT_EQ (s->startsample, 300 * i) << i;
            EXPECT_EQ (s->endsample, i < 127 ? 300 * (i + 1) : 44099) << i;
            EXPECT_EQ (keysOf (s), (Keys { i, i, i })) << i;
            EXPECT_EQ ((int) s->frameCount, 44100) << i;
        }
        EXPECT_EQ (host.shown(), juce::String (MappingDialog::noKeyForSliceMessage));
        host.removeChildComponent (&host.info);
    }
    // Reloads what the last attempt left. The keys are the two at either end of the group and the
    // two around the first level step: key 33 plays 9900 to 10200, across the step at 10000, and
    // key 34 starts just after it.
    expectSameAfterReload (*core, layer, { 0, 1, 33, 34, 126, 127 });
    host.removeChildComponent (&content);
}

TEST_F (ZoneOperations, ClickingSelectsTheSliceStrictlyInsideAPosition)
{
    const auto file = writeWave (folder.getChildFile ("slices.wav"), 3000, risingAt (10));
    auto* first = addZone (file, 60, 60, 60);
    dialog().addSliceAt (first, 1000);
    waitForLoads();
    // Cutting the second slice rather than the first keeps the list in order of position, so the
    // third slice is found at index 2.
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
    // A cut point belongs to neither neighbour: 1000 and 2000 select nothing, while 1001 is
    // already in the second slice. Frame 0 selects nothing either, and 2999 is the file's last
    // frame.
    const Case cases[] = { { 500, first }, { 1000, nullptr }, { 1001, second }, { 2000, nullptr },
                           { 2999, third }, { 3000, nullptr }, { 0, nullptr } };
    for (const auto& c : cases)
    {
        // Clearing the selection first means that an expected nullptr shows the click chose
        // nothing, and that a slice found was not simply left over from the previous case.
        dialog().getView().selectMapping (nullptr);
        dialog().selectSliceAt (first, c.frame);
        EXPECT_EQ (dialog().getView().getCurrentMapping(), c.expected) << "frame " << c.frame;
    }
}

TEST_F (ZoneOperations, DuplicatingAZoneOnKey127MovesItTo60AndTheCopyTo61)
{
    const auto file = writeWave (folder.getChildFile ("dup.wav"), 1000, risingAt (10));
    // The zone reaches key 127, so there is no next key for a copy. The zone itself gives up its
    // range of 120 to 127 for key 60, which makes room for the copy on 61.
    auto* top = addZone (file, 120, 127, 124);
    auto* copy = dialog().duplicateMappingToNextKey (*top);
    waitForLoads();
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (keysOf (top), (Keys { 60, 60, 60 }));
    EXPECT_EQ (copy->lowkey, 61);
    EXPECT_EQ (copy->highkey, 61);
    EXPECT_EQ (copy->url, top->url);
    EXPECT_EQ ((int) copy->frameCount, 1000);

    // With room above, the zone keeps its range and the copy goes on the key after its high key,
    // 35 + 1. The keys are read without waiting for the load, so the call itself has to set them.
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
    // A release of its own beforehand shows that the copy replaces the value and does not keep the
    // old one.
    copy.release = 0.1f;
    copy.copySettingsFrom (source);
    EXPECT_EQ (copy.velocitystart, 117) << "at most the old end - 10";
    EXPECT_EQ (copy.velocityend, 127);
    EXPECT_FLOAT_EQ (copy.attack, 0.8f);
    // Attack and release are fractions of the zone's length. 0.8 + 0.5 would be more than the
    // whole, so the attack is kept and the release gets the remaining 1 - 0.8 = 0.2.
    EXPECT_NEAR (copy.release, 0.2f, 1e-6f) << "the release fits behind the attack";
    // Only the pan field was set on the source, so the copy has to work the gains out from it: a
    // pan of 0.25 keeps the left at full and halves the right.
    EXPECT_FLOAT_EQ (copy.gainLeft, 1.0f);
    EXPECT_FLOAT_EQ (copy.gainRight, 0.5f);
    EXPECT_EQ ((int) copy.frameCount, 0) << "no data until a load fills it";
    // The source has the phase switch on and mute group 3; neither is carried over to the copy.
    EXPECT_EQ (copy.phaseinverse, 0);
    EXPECT_EQ (copy.mutegroup, 0);
    EXPECT_EQ (copy.url, source.url);

    // Without a length the fractions are taken as they are, never divided by it.
    for (int end : { 100, 50 })
    {
        // With the start at 100, an end of 100 gives a length of 0 and an end of 50 a length of
        // -50. In both cases the release stays at 0.5 instead of being fitted to 0.2.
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
    // The number in the middle is the isromsample flag. Only the absolute path is cut down to its
    // file name; a built-in waveform's name, a relative path and an empty text come back
    // unchanged.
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
    // The setting is the octave shown for key 60, with its fraction dropped and held within 0 to
    // 6. Key 127 is 10 octaves and 7 semitones up, so at 6 it reads G and 10 - 5 + 6 = 11. Keys
    // are limited as well: 200 reads as 127 and -4 as 0.
    const std::tuple<int, double, const char*> cases[] = {
        { 60, 3.0, "C3" }, { 60, 5.9, "C5" }, { 0, 0.0, "C-5" }, { 127, 6.0, "G11" },
        { 127, 40.0, "G11" }, { 60, -3.0, "C0" }, { 200, 3.0, "G8" }, { -4, 3.0, "C-2" },
    };
    for (const auto& [key, setting, expected] : cases)
        EXPECT_EQ (KivNoteNames::noteName (key, KivNoteNames::limitOctave (setting)), juce::String (expected))
            << key << " at " << setting;
    // Comparisons with NaN are false, so limits built from them alone could let it through; it has
    // to end up at octave 3.
    EXPECT_EQ (KivNoteNames::limitOctave (std::nan ("")), 3);
}

TEST_F (ZoneOperations, AVanishedZoneIsNoneForEveryOperation)
{
    const auto file = writeWave (folder.getChildFile ("gone.wav"), 1000, risingAt (10));
    auto* zone = addZone (file, 60, 60, 60);
    dialog().getView().selectMapping (zone);
    auto* other = addZone (file, 61, 61, 61, 2); // a zone of another layer is not this dialog's

    // From here on zone is only an old address. The operations below have to look it up among the
    // layer's zones before reading anything through it.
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
    // The text put in beforehand shows that the call itself empties the path.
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
    // The file named here exists and could be loaded, so a count of 0 afterwards is due to the
    // vanished zone and not to a file that could not be read.
    dialog().addMappingsFromText ("<r><region><filename>" + file.getFullPathName() + "</filename></region></r>", 70, zone);
    waitForLoads();
    EXPECT_EQ (zoneCount(), 0) << "nothing came back to life";

    // The other layer is counted before the delete, and the loads are waited for after it, so a
    // delete that was wrongly queued would have run by the time of the comparison.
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
    // The title is not updated by hand this time, so the delete has to refresh it as well as clear
    // the current zone.
    EXPECT_EQ (dialog().getTitle(), juce::String());
    EXPECT_TRUE (core->getParamHelper()->overlayOpen.load());
}

TEST_F (ZoneOperations, AuditionIsAToggle)
{
    auto* zone = addZone (writeWave (folder.getChildFile ("aud.wav"), 44100, risingAt (10)), 60, 60, 60);
    auto& player = *core->getAuditionPlayer();

    dialog().auditionMappingFrom (zone, 1000);
    EXPECT_TRUE (player.isAuditioning());
    // The player's position counts in frames of the sample and begins at the frame asked for.
    EXPECT_FLOAT_EQ (player.position.load(), 1000.0f);
    dialog().auditionMappingFrom (zone, 2000);
    EXPECT_FALSE (player.isAuditioning()) << "a second press stops instead of restarting";

    zone->startsample = 300;
    // This call takes no frame: it begins at the zone's own start, here 300, and a null zone stops
    // the audition.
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
    // The script replaces the file dialog and replies at once. It holds answer by reference, so
    // assigning answer before each save decides what the user picks next, and patterns keeps one
    // entry per time the dialog was asked.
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

    // The folder is not created, so the copy cannot be opened for writing and fails with the
    // system's own error text.
    answer = folder.getChildFile ("missing-folder").getChildFile ("copy.wav");
    dialog().saveMappingSampleAs (*zone);
    // Loader messages arrive through the message loop. Running it first gives a wrongly sent one
    // time to arrive before the test checks that there is none.
    kivtest::runMessageLoopFor (50);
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
    // Puts the zone back on its first file and forgets the message, since the later wait for the
    // same text would otherwise end at once.
    zone->url = source.getFullPathName();
    messages.clear();
    editor.removeChildComponent (&content);

    // An empty file is the reply of a cancelled dialog. The second save picks the file the zone
    // already uses, which must not be copied onto itself.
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
    // Counting the requests shows that for a built-in waveform the dialog is not even opened.
    const int asked = patterns.size();
    dialog().saveMappingSampleAs (*zone);
    EXPECT_EQ (patterns.size(), asked) << "a built-in waveform is not saved";
    // The listener lives on this test's stack and the loader keeps a pointer to it, so it has to
    // be removed before the test returns.
    loader().removeActionListener (&listener);
}

TEST_F (ZoneOperations, LoaderMessagesRefreshOnlyAShowingDialog)
{
    const auto file = writeWave (folder.getChildFile ("msg.wav"), 1000, risingAt (10));
    addZone (file, 60, 60, 60);
    // The dialog is not opened in this test. With nothing selected and one zone in the layer, a
    // refresh that ran anyway could show itself by selecting that zone.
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

    // With three zones, a step back from index 0 arrives at 2, and a step forward from 2 returns
    // to 0.
    area->stepZone (-1);
    EXPECT_EQ (area->getCurrentZoneIndex(), 2) << "steps wrap around";
    area->stepZone (1);
    EXPECT_EQ (area->getCurrentZoneIndex(), 0);
    // The page is told of the change too: the last index it recorded is the one the area ended on.
    EXPECT_EQ (page.indexes.getLast(), 0);
}
} // namespace
