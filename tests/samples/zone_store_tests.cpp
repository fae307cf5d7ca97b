/*
 * Checks the zone lists, the lookups on top of them and the shared pool of sample data, through
 * their public calls. Most store tests build a fresh Store, add zones to a layer through its
 * lists, change their fields directly and then ask the store, which sees those changes at once.
 * Zones point into the pool through sampleData, and that link decides which entries a purge keeps.
 * The record tests need no store: they set fields on a lone zone and call its own methods.
 */
#include <gtest/gtest.h>

#include "samples/MappedSample.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

namespace
{
// Members are built in declaration order, so lists has to stay above store, which is constructed
// from it.
struct Store
{
    MappingLists lists;
    MappingStore store { lists, nullptr };

    // Gives a zone that lookups accept: a frame count above zero is enough, and sampleData stays
    // null. The lists keep the zone, so callers do not delete the returned pointer.
    MappedSample* zoneWithData (int layer, int low, int high, int frames = 10)
    {
        auto* zone = lists.addMappedSample (layer);
        zone->lowkey = low;
        zone->highkey = high;
        zone->frameCount = frames;
        return zone;
    }
};
} // namespace

TEST (ZoneRecord, ANewZoneHasTheDocumentedDefaults)
{
    // With no frames and no sample data, a new zone is not yet playable, even though its key and
    // velocity ranges are already usable.
    const MappedSample zone;
    EXPECT_EQ (zone.lowkey, 12);
    EXPECT_EQ (zone.highkey, 115);
    EXPECT_EQ (zone.rootkey, 60);
    EXPECT_EQ (zone.velocitystart, 0);
    EXPECT_EQ (zone.velocityend, 127);
    EXPECT_EQ (zone.frameCount, 0);
    EXPECT_EQ (zone.sampleData, nullptr);
    EXPECT_FLOAT_EQ (zone.sampleRate, 44100.0f);
    EXPECT_FLOAT_EQ (zone.gainLeft, 1.0f);
    EXPECT_FLOAT_EQ (zone.gainRight, 1.0f);
    EXPECT_FLOAT_EQ (zone.pan, 0.5f);
    EXPECT_FLOAT_EQ (zone.volume, 1.0f);
    EXPECT_FLOAT_EQ (zone.detune, 0.5f);
    EXPECT_FLOAT_EQ (zone.transpose, 0.5f);
    EXPECT_FLOAT_EQ (zone.stretchgrainsize, 0.5f);
    EXPECT_FLOAT_EQ (zone.filterhighpass, 1.0f);
    EXPECT_FLOAT_EQ (zone.viewScaleFactor, 1.0f);
    EXPECT_EQ (zone.track, 1);
    EXPECT_FALSE (zone.loading);
    EXPECT_FLOAT_EQ (zone.grainReserved, 0.5f);
    EXPECT_FLOAT_EQ (zone.graindensity, 0.5f);
    EXPECT_FLOAT_EQ (zone.grainpositionspread, 0.2f);
    EXPECT_FLOAT_EQ (zone.grainpitchspread, 0.2f);
    for (int voice = 0; voice < MappedSample::numVoiceMarkers; ++voice)
    {
        EXPECT_EQ (zone.voicePlaying[(size_t) voice], 0);
        EXPECT_EQ (zone.voicePosition[(size_t) voice], 0);
    }
}

// The side panned towards keeps full gain while the other falls in a straight line, so the centre
// leaves both at 1 instead of lowering them. At pan 0.25 the right gain is 2 * 0.25 = 0.5, and the
// left stays at 1.
TEST (ZoneRecord, PanGains)
{
    const struct
    {
        float pan, left, right;
    } cases[] = { { 0.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, 1.0f }, { 0.25f, 1.0f, 0.5f }, { 0.5f, 1.0f, 1.0f } };
    for (const auto& c : cases)
    {
        MappedSample zone;
        zone.pan = c.pan;
        zone.updatePanGains();
        EXPECT_FLOAT_EQ (zone.gainLeft, c.left) << "pan " << c.pan;
        EXPECT_FLOAT_EQ (zone.gainRight, c.right) << "pan " << c.pan;
    }
}

TEST (ZoneRecord, ValidateRangesBringsPositionsAndKeysBack)
{
    struct Case
    {
        const char* what;
        std::function<void (MappedSample&)> set;
        std::function<void (const MappedSample&)> check;
    };
    // Positions are limited by the frame count, not by each other: with 1000 frames a start of
    // 1000 becomes 999 although the end is 500. Keys are limited to 0..127, and a low key above
    // the high key comes down to it, so 90 and 80 give 80 and 80.
    const Case cases[] = {
        { "end 0 means the last frame", [] (auto& z) { z.endsample = 0; }, [] (auto& z) { EXPECT_EQ (z.endsample, 999); } },
        { "start past the end goes to the last frame", [] (auto& z) { z.startsample = 1000; },
          [] (auto& z) { EXPECT_EQ (z.startsample, 999); } },
        { "negative loop start", [] (auto& z) { z.loopstartsample = -5; }, [] (auto& z) { EXPECT_EQ (z.loopstartsample, 0); } },
        { "loop end past the data", [] (auto& z) { z.loopendsample = 5000; }, [] (auto& z) { EXPECT_EQ (z.loopendsample, 999); } },
        { "low above high", [] (auto& z) { z.lowkey = 90; z.highkey = 80; },
          [] (auto& z) { EXPECT_EQ (z.lowkey, 80); EXPECT_EQ (z.highkey, 80); } },
        { "keys out of range", [] (auto& z) { z.lowkey = -3; z.highkey = 200; z.rootkey = 300; },
          [] (auto& z) { EXPECT_EQ (z.lowkey, 0); EXPECT_EQ (z.highkey, 127); EXPECT_EQ (z.rootkey, 127); } },
        { "start after end is left alone", [] (auto& z) { z.startsample = 800; z.endsample = 100; },
          [] (auto& z) { EXPECT_EQ (z.startsample, 800); EXPECT_EQ (z.endsample, 100); } },
        { "velocities untouched", [] (auto& z) { z.velocitystart = 200; z.velocityend = -4; },
          [] (auto& z) { EXPECT_EQ (z.velocitystart, 200); EXPECT_EQ (z.velocityend, -4); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MappedSample zone;
        zone.frameCount = 1000;
        // A valid end set before the case runs, so that only the case itself can bring in an end
        // of 0, which has a meaning of its own.
        zone.endsample = 500;
        c.set (zone);
        zone.validateRanges();
        c.check (zone);
    }

    // With a frame count of 0 there is no last frame to limit positions to, and the keys are not
    // corrected either.
    MappedSample empty;
    empty.lowkey = -3;
    empty.endsample = 0;
    empty.startsample = 77;
    empty.validateRanges();
    EXPECT_EQ (empty.lowkey, -3) << "a zone without data is left as it is";
    EXPECT_EQ (empty.endsample, 0);
    EXPECT_EQ (empty.startsample, 77);
}

TEST (ZoneStore, LookupTakesTheFirstPlayableZoneInListOrder)
{
    Store s;
    // A failed lookup returns the default zone rather than null. Its frame count of 0 is how a
    // caller can tell that there is nothing to play.
    EXPECT_EQ (s.store.findZone (0, 60, 100), s.store.defaultZone.get()) << "an empty layer gives the default zone";
    EXPECT_EQ (s.store.defaultZone->frameCount, 0);

    // Both zones cover key 60, so list order alone decides. Each block below rules out the first
    // zone for one reason and expects the search to go on to the second.
    auto* first = s.zoneWithData (0, 50, 70);
    auto* second = s.zoneWithData (0, 60, 60);
    EXPECT_EQ (s.store.findZone (0, 60, 0), first);

    first->loading = true;
    EXPECT_EQ (s.store.findZone (0, 60, 0), second) << "a zone being loaded is skipped";
    EXPECT_EQ (s.store.findZone (0, 61, 0), s.store.defaultZone.get()) << "the single-key zone covers key 60 only";
    first->loading = false;

    first->frameCount = 0;
    EXPECT_EQ (s.store.findZone (0, 60, 0), second) << "a zone without data is skipped";
    first->frameCount = 10;

    first->velocitystart = 1;
    EXPECT_EQ (s.store.findZone (0, 60, 0), second) << "velocity 0 is outside 1..127";
    EXPECT_EQ (s.store.findZone (0, 60, 1), first);
    // Key 55 lies outside the second zone and velocity 101 is just above the first one's new end,
    // so neither matches.
    first->velocityend = 100;
    EXPECT_EQ (s.store.findZone (0, 55, 101), s.store.defaultZone.get());

    EXPECT_EQ (s.store.findZone (1, 60, 64), s.store.defaultZone.get()) << "layers are separate";
}

TEST (ZoneStore, QueriesOfTheMappingEditor)
{
    Store s;
    EXPECT_EQ (s.store.getHighestKey (2), 59);
    // Index 0 stands both for the first zone and for one that is not in the layer. Use
    // containsMapping to tell them apart.
    EXPECT_EQ (s.store.indexOfMapping (2, nullptr), 0);

    auto* a = s.zoneWithData (2, 10, 20);
    auto* b = s.zoneWithData (2, 30, 40);
    MappedSample stranger;
    EXPECT_EQ (s.store.indexOfMapping (2, a), 0);
    EXPECT_EQ (s.store.indexOfMapping (2, b), 1);
    EXPECT_EQ (s.store.indexOfMapping (2, &stranger), 0);
    EXPECT_TRUE (s.store.containsMapping (2, b));
    EXPECT_FALSE (s.store.containsMapping (1, b));
    EXPECT_EQ (s.store.getHighestKey (2), 40);

    // The highest of 0 and -5 is 0, which counts as no key at all, so the result is the same as
    // for an empty layer.
    a->highkey = 0;
    b->highkey = -5;
    EXPECT_EQ (s.store.getHighestKey (2), 59) << "a highest key of 0 or less gives 59";
}

TEST (ZoneStore, SliceGroupIsTheLayersSlicesOfTheSameFileByStart)
{
    Store s;
    auto make = [&] (const char* url, bool slice, int start) {
        auto* zone = s.lists.addMappedSample (0);
        zone->url = url;
        zone->slice = slice ? 1 : 0;
        zone->startsample = start;
        return zone;
    };
    // The latest slice is added first, so a group in list order would fail the comparison.
    auto* late = make ("/x/Loop.wav", true, 900);
    // Its start of 0 would put it at the front of the group if the slice flag were ignored.
    auto* notSlice = make ("/x/Loop.wav", false, 0);
    auto* early = make ("/x/Loop.wav", true, 10);
    make ("/x/other.wav", true, 0);
    // Another file where letter case counts (Linux), the same one where it does not (Windows, macOS).
    auto* lower = make ("/x/loop.wav", true, 500);
    auto* lowerEarly = make ("/x/loop.wav", true, 20);

    juce::Array<MappedSample*> group;
    s.store.getSliceGroup (0, late, group);
    if (juce::File::areFileNamesCaseSensitive())
    {
        EXPECT_EQ (group, juce::Array<MappedSample*> (early, late));
        juce::Array<MappedSample*> other;
        s.store.getSliceGroup (0, lower, other);
        EXPECT_EQ (other, juce::Array<MappedSample*> (lowerEarly, lower));
    }
    else
    {
        EXPECT_EQ (group, juce::Array<MappedSample*> (early, lowerEarly, lower, late));
    }

    // The array already holds one zone and the call appends to it: 1 + 2 slices where case counts,
    // 1 + 4 where it does not. Callers wanting only the group must pass an empty array.
    juce::Array<MappedSample*> fromNonSlice { notSlice };
    s.store.getSliceGroup (0, notSlice, fromNonSlice);
    EXPECT_EQ (fromNonSlice.size(), juce::File::areFileNamesCaseSensitive() ? 3 : 5)
        << "the result is not cleared and the asking zone is no slice";
}

TEST (ZoneStore, PoolSharesByExactNameAndPurgesWhatNoZoneUses)
{
    Store s;
    auto* lower = s.lists.getOrCreateSampleData ("/a/kick.wav");
    EXPECT_EQ (lower->isNew, 1);
    EXPECT_EQ (lower->wrapCount, 32);
    auto* upper = s.lists.getOrCreateSampleData ("/a/KICK.wav");
    EXPECT_NE (lower, upper) << "names compare with case";
    EXPECT_EQ (s.lists.getOrCreateSampleData ("/a/KICK.wav"), upper);
    // Asking again for a known name returns the same entry and clears its isNew mark, so the mark
    // has to be read before the next request.
    EXPECT_EQ (upper->isNew, 0);

    // Both tables hold the whole part of log2 (k + 1), one as the exponent and one as the power,
    // capped at 5 and 64. For k = 7 they give 3 and 8; for k = 127 the uncapped 7 and 128 become 5
    // and 64.
    for (int k : { 0, 1, 2, 7, 15, 31, 63, 127 })
    {
        EXPECT_EQ (lower->log2Table[(size_t) k], juce::jmin (5, (int) std::floor (std::log2 (k + 1))));
        EXPECT_EQ (lower->pow2Table[(size_t) k], juce::jmin (64, 1 << (int) std::floor (std::log2 (k + 1))));
    }

    // Three unused entries in a row all go; the used one stays.
    s.lists.getOrCreateSampleData ("/a/1.wav");
    auto* used = s.lists.getOrCreateSampleData ("/a/2.wav");
    s.lists.getOrCreateSampleData ("/a/3.wav");
    // A zone's sampleData pointer is what marks an entry as used. The two kick entries have no
    // zone, so they go too, and their pointers are not touched after the purge.
    s.zoneWithData (3, 0, 127)->sampleData = used;
    s.lists.purgeUnusedSampleData();
    ASSERT_EQ (s.lists.getPoolSize(), 1);
    EXPECT_EQ (s.lists.getPoolEntry (0), used);
    EXPECT_EQ (s.lists.findSampleData ("/a/2.wav"), used);
    EXPECT_EQ (s.lists.findSampleData ("/a/1.wav"), nullptr) << "a purged name is no longer found";
    auto* again = s.lists.getOrCreateSampleData ("/a/1.wav");
    EXPECT_EQ (again->isNew, 1) << "and comes back as a new entry";
    // New entries go to the end, behind the one that survived.
    EXPECT_EQ (s.lists.getPoolEntry (1), again);
    s.lists.purgeUnusedSampleData();
    EXPECT_EQ (s.lists.getPoolSize(), 1);

    // This removes the last zone using the entry, yet the entry stays, since clearing a single
    // layer does not purge.
    s.lists.clearLayer (3);
    EXPECT_EQ (s.lists.getNumZones (3), 0);
    EXPECT_EQ (s.lists.getPoolSize(), 1) << "clearing one layer keeps the pool";
    s.lists.addMappedSample (1);
    s.lists.clearAllLayers();
    EXPECT_EQ (s.lists.getPoolSize(), 0) << "clearing all layers empties the pool";
    EXPECT_EQ (s.lists.findSampleData ("/a/2.wav"), nullptr);
    EXPECT_EQ (s.lists.getNumZones (1), 0);
}

TEST (ZoneStore, ReplacingAnEntrysFramesNeverStacksThemOnTheOld)
{
    Store s;
    auto* entry = s.lists.getOrCreateSampleData ("embedded.wav");
    std::vector<float> first (20, 0.25f), second (6, -0.5f);
    // The size counts single floats, two to a frame, so 20 values make 10 frames. Storage has 32
    // more floats behind them, which getNumFrames leaves out.
    entry->setFrames (first.data(), first.size());
    EXPECT_EQ (entry->samples.size(), 20u + 32u);
    EXPECT_EQ (entry->getNumFrames(), 10);

    entry->setFrames (second.data(), second.size());
    ASSERT_EQ (entry->samples.size(), 6u + 32u) << "the second data replaces the first";
    EXPECT_EQ (entry->getNumFrames(), 3);
    // Runs over all 38 floats, so the extra 32 must also come from the new data, neither silent
    // nor left from the first set.
    for (float v : entry->samples)
        EXPECT_FLOAT_EQ (v, -0.5f);
}

TEST (ZoneStore, EntriesHeldElsewhereOutliveTheirPool)
{
    // Declared outside the block so that it is the only owner left once the pool is cleared and
    // the store destroyed.
    PooledSampleData::Ptr held;
    {
        Store s;
        auto* entry = s.lists.getOrCreateSampleData ("x");
        // This array ends with the block but its values are read afterwards, so setFrames has to
        // copy them.
        const float values[] = { 1.0f, 2.0f };
        entry->setFrames (values, 2);
        held = entry;
        s.lists.clearSampleDataPool();
        EXPECT_EQ (s.lists.getPoolSize(), 0);
    }
    ASSERT_NE (held, nullptr);
    EXPECT_EQ (held->getNumFrames(), 1);
    EXPECT_FLOAT_EQ (held->data()[1], 2.0f);
}

TEST (ZoneStore, SortLayerOrdersByLowKeyAndPurges)
{
    Store s;
    s.zoneWithData (1, 70, 80);
    s.zoneWithData (1, 10, 20);
    s.zoneWithData (1, 40, 50);
    // No zone points to this entry, so sorting the layer drops it from the pool as well.
    s.lists.getOrCreateSampleData ("unused");
    s.store.sortLayer (1);
    EXPECT_EQ (s.lists.getZone (1, 0)->lowkey, 10);
    EXPECT_EQ (s.lists.getZone (1, 1)->lowkey, 40);
    EXPECT_EQ (s.lists.getZone (1, 2)->lowkey, 70);
    EXPECT_EQ (s.lists.getPoolSize(), 0);
}
