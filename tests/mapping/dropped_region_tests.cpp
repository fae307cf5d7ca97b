// Region lists dropped as text: zones on consecutive keys, their points kept
// through the load, and nothing lost or broken by text that is not such a list.
#include "MappingFixture.h"

#include "mapping/DroppedRegions.h"
#include "samples/MappingStore.h"

using namespace mappingtest;

namespace
{
// Drops XML region lists on layer 1 and reads back the zones that come of them. The lists go
// through addMappingsFromDroppedText, which makes the zones and returns what it could not place,
// while the samples arrive later through the loader. drop() therefore waits for the loads; tests
// that call addMappingsFromDroppedText directly must wait themselves before they read frame counts
// or points. The limit test also uses parseDroppedRegions, which needs no loader.
struct DroppedRegions : public MappingFixture
{
    juce::String region (const juce::String& name, const juce::String& extra = {})
    {
        return "<region><filename>" + name + "</filename>" + extra + "</region>";
    }

    // Without a target each placed region makes a zone, from firstKey upwards. The result is fixed
    // before the wait, so it speaks of placement, not of whether a file could be read.
    juce::Result drop (const juce::String& regions, int firstKey, MappedSample* target = nullptr)
    {
        const auto result = addMappingsFromDroppedText (loader(), layer, "<regions>" + regions + "</regions>", firstKey, target);
        waitForLoads();
        return result;
    }
};

TEST_F (DroppedRegions, TheDocumentedExampleKeepsTheFirstRegionsPoints)
{
    const auto file = writeWave (folder.getChildFile ("ex.wav"), 44100, [] (int) { return 0.2f; });
    const auto path = file.getFullPathName();
    // Both regions name the same file, yet they make two zones. Only the first has points, so the
    // second must come out as the whole file and not inherit 22050 as its end.
    drop (region (path, "<start>0</start><end>22050</end>") + region (path), 60);

    ASSERT_EQ (zoneCount(), 2);
    auto* first = zoneAt (0);
    auto* second = zoneAt (1);
    EXPECT_EQ (keysOf (first), (Keys { 60, 60, 60 }));
    EXPECT_EQ (first->startsample, 0);
    EXPECT_EQ (first->endsample, 22050);
    EXPECT_EQ (second->rootkey, 61);
    EXPECT_EQ (second->startsample, 0);
    EXPECT_GE (second->endsample, 44099) << "the whole file";
    EXPECT_EQ ((int) first->frameCount, 44100);
}

TEST_F (DroppedRegions, ConsecutiveKeysUpTo127AndOneTargetTakesTheLastRegion)
{
    const auto a = writeWave (folder.getChildFile ("a.wav"), 1000, [] (int) { return 0.2f; }).getFullPathName();
    const auto b = writeWave (folder.getChildFile ("b.wav"), 2000, [] (int) { return 0.2f; }).getFullPathName();
    EXPECT_TRUE (drop (region (a) + region (a) + region (b), 48).wasOk());
    ASSERT_EQ (zoneCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (keysOf (zoneAt (i)), (Keys { 48 + i, 48 + i, 48 + i }));
    }

    auto* target = zoneAt (0);
    // With a target the key still advances per region: a.wav gives the zone key 30, then b.wav
    // overwrites it with key 31, its own points and 2000 frames. A late load of a.wav would leave
    // 1000.
    drop (region (a) + region (b, "<start>10</start><end>500</end>"), 30, target);
    EXPECT_EQ (zoneCount(), 3) << "a target takes every region";
    EXPECT_EQ (target->url, b);
    EXPECT_EQ (target->rootkey, 31);
    EXPECT_EQ (target->lowkey, 31);
    EXPECT_EQ (target->startsample, 10);
    EXPECT_EQ (target->endsample, 500);
    EXPECT_EQ ((int) target->frameCount, 2000);
}

// Regions land only on keys that exist, and only with points that play
// something; what is left out is named, the rest placed, and what is placed
// sounds the same after a reload.
TEST_F (DroppedRegions, RegionsWithoutAKeyOrWithTheirPointsReversedAreNamedNotPlaced)
{
    // The level steps up at frame 1500, inside the region that plays 100 to 1600, and b.wav is
    // negative. A reload that lost points or swapped files would change the rendered notes.
    const auto a = writeWave (folder.getChildFile ("a.wav"), 3000, [] (int f) { return f < 1500 ? 0.2f : 0.6f; })
                       .getFullPathName();
    const auto b = writeWave (folder.getChildFile ("b.wav"), 2000, [] (int) { return -0.4f; }).getFullPathName();
    // Region 1 starts at 2000 and ends at 500, so it is left out without using up a key. Regions
    // 2, 3 and 4 take 125, 126 and 127, and region 5 would need 128. The message numbers regions
    // by their place in the list, from 1, including those left out.
    const auto result = drop (region (a, "<start>2000</start><end>500</end>") + region (a) + region (b)
                                  + region (a, "<start>100</start><end>1600</end>") + region (b),
                              125);
    ASSERT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "Not placed, no key being left above 127: region 5 (b.wav).\n"
                                         "Not placed, the start lying past the end: region 1 (a.wav).");
    ASSERT_EQ (zoneCount(), 3);
    EXPECT_EQ (zoneAt (0)->url, a);
    EXPECT_EQ (zoneAt (1)->url, b);
    EXPECT_EQ (zoneAt (2)->startsample, 100);
    EXPECT_EQ (zoneAt (2)->endsample, 1600);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (keysOf (zoneAt (i)), (Keys { 125 + i, 125 + i, 125 + i }));
    expectSameAfterReload (*core, layer, { 125, 126, 127 });

    EXPECT_EQ (drop (region (a), 128).getErrorMessage(), "Not placed, no key being left above 127: region 1 (a.wav).")
        << "a drop past the last key places nothing";
    EXPECT_EQ (zoneCount(), 3);
}

TEST_F (DroppedRegions, ARelativeFileNameIsTakenFromTheWorkingDirectory)
{
    writeWave (folder.getChildFile ("rel.wav"), 500, [] (int) { return 0.2f; });
    // The working directory belongs to the whole process. It is put back after drop() has waited
    // for the load, but before the first ASSERT, which could leave the test early.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    drop (region ("rel.wav"), 60);
    previous.setAsCurrentWorkingDirectory();
    ASSERT_EQ (zoneCount(), 1);
    EXPECT_EQ (zoneAt (0)->url, folder.getChildFile ("rel.wav").getFullPathName());
    EXPECT_EQ ((int) zoneAt (0)->frameCount, 500);
}

TEST_F (DroppedRegions, BadListsChangeNothingOrGiveEmptyZonesNeverACrash)
{
    const auto good = writeWave (folder.getChildFile ("good.wav"), 1000, [] (int) { return 0.2f; }).getFullPathName();
    addZone (juce::File (good), 10, 10, 10);
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");

    struct Case
    {
        const char* what;
        juce::String text;
        // Counts regions, not readable files: a region whose file is absent or not audio still
        // makes a zone, an empty one.
        int zonesAdded;
    };
    const Case cases[] = {
        { "not XML", "region filename /x.wav", 0 },
        { "empty", "", 0 },
        { "no region", "<regions><area><filename>" + good + "</filename></area></regions>", 0 },
        { "no filename", "<regions><region><start>1</start></region></regions>", 1 },
        { "a folder", "<regions>" + region (folder.getFullPathName()) + "</regions>", 1 },
        { "not audio", "<regions>" + region (text.getFullPathName()) + "</regions>", 1 },
        { "missing file", "<regions>" + region (folder.getChildFile ("none.wav").getFullPathName()) + "</regions>", 1 },
        { "huge points", "<regions>" + region (good, "<start>99999999999999</start><end>99999999999999999</end>") + "</regions>", 1 },
        { "negative points", "<regions>" + region (good, "<start>-500</start><end>-2</end>") + "</regions>", 1 },
        { "words as points", "<regions>" + region (good, "<start>many</start><end>x12</end>") + "</regions>", 1 },
        { "start only", "<regions>" + region (good, "<start>300</start>") + "</regions>", 1 },
    };
    for (const auto& c : cases)
    {
        // The zones pile up over the cases, so the count is taken afresh and the checks below
        // cover earlier zones too. Nine are there at the end.
        const int before = zoneCount();
        addMappingsFromDroppedText (loader(), layer, c.text, 60, nullptr);
        waitForLoads();
        EXPECT_EQ (zoneCount(), before + c.zonesAdded) << c.what;
        const juce::ScopedLock lock (store().getLock());
        for (int i = 0; i < zoneCount(); ++i)
        {
            auto* zone = zoneAt (i);
            EXPECT_GE (zone->startsample, 0) << c.what;
            if (zone->frameCount > 0)
            {
                // Points are frame indexes, so with the 1000 frames of good.wav 999 is the
                // highest, even for the dropped 99999999999999, which does not fit an int.
                EXPECT_LT (zone->startsample, (int) zone->frameCount) << c.what;
                EXPECT_LT (zone->endsample, (int) zone->frameCount) << c.what;
            }
        }
    }
    EXPECT_EQ (zoneAt (0)->url, good) << "the zone that was there stays";
    // Looks at the zone of the table's last row, where a start of 300 comes without an end and is
    // ignored. A row added after it would move this check to another zone.
    EXPECT_EQ (zoneAt (zoneCount() - 1)->startsample, 0) << "a start without an end keeps the whole file";

    addMappingsFromDroppedText (loader(), 7, "<r>" + region (good) + "</r>", 60, nullptr);
    addMappingsFromDroppedText (loader(), -1, "<r>" + region (good) + "</r>", 60, nullptr);
}

TEST_F (DroppedRegions, TenThousandRegionsFillTheKeyboardAndCountTheRest)
{
    const auto good = writeWave (folder.getChildFile ("many.wav"), 100, [] (int) { return 0.2f; }).getFullPathName();
    juce::String regions;
    for (int i = 0; i < 10000; ++i)
        regions << region (good);
    // From key 0, 128 regions fill the keys and 9872 are left without one. The message names eight
    // of them and counts the other 9864.
    const auto result = drop (regions, 0);
    ASSERT_EQ (zoneCount(), 128);
    EXPECT_EQ (zoneAt (127)->rootkey, 127);
    EXPECT_EQ ((int) zoneAt (127)->frameCount, 100);
    EXPECT_TRUE (result.getErrorMessage().endsWith (" and 9864 more.")) << result.getErrorMessage();
}

// A list longer than an SFZ file may be is refused as a whole, before a zone
// is made, and says why; one at the limit is taken. Regions without a file
// count: they take keys and zones as well.
TEST_F (DroppedRegions, AListBeyondTheRegionLimitIsRefusedWithAMessage)
{
    const auto list = [] (int regions) { return "<r>" + juce::String::repeatedString ("<region/>", regions) + "</r>"; };

    // Being refused and running out of keys are different outcomes: 100000 regions are accepted,
    // with 128 placed and 99872 noted as having no key.
    const auto atLimit = parseDroppedRegions (list (maxDroppedRegions), 0);
    EXPECT_FALSE (atLimit.isRefused());
    EXPECT_EQ (atLimit.regions.size(), 128);
    EXPECT_EQ (atLimit.notPlaced.withoutKey.size(), maxDroppedRegions - 128);
    EXPECT_EQ (atLimit.regions.getLast().key, 127);

    const auto beyond = parseDroppedRegions (list (maxDroppedRegions + 1), 0);
    EXPECT_TRUE (beyond.isRefused());
    EXPECT_EQ (beyond.count, maxDroppedRegions + 1);
    EXPECT_TRUE (beyond.regions.isEmpty());
    EXPECT_TRUE (beyond.notPlaced.isEmpty());

    const int before = zoneCount();
    const auto result = addMappingsFromDroppedText (loader(), layer, list (maxDroppedRegions + 1), 60, nullptr);
    ASSERT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(),
               "A region list of 100001 regions is refused: 100000 at most.");
    waitForLoads();
    EXPECT_EQ (zoneCount(), before);

    // Regions without a file are no failure either. The count below is read without waiting for
    // loads, as the zones exist once the call returns.
    EXPECT_TRUE (addMappingsFromDroppedText (loader(), layer, list (3), 60, nullptr).wasOk());
    EXPECT_TRUE (addMappingsFromDroppedText (loader(), layer, "not a list", 60, nullptr).wasOk())
        << "text that is no list is no failure to report";
    EXPECT_EQ (zoneCount(), before + 3);
}
} // namespace
