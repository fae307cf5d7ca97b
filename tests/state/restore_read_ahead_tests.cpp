// A restore's samples are decoded ahead on the loader's read-ahead threads
// while its job puts them into the zones one after another: what lands, and in
// what order, is what loading them one by one gives; special files fail as
// they always did; a restore that is replaced or whose instance is deleted
// stops at once.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "StateFixtures.h"
#include "common/LandedZone.h"
#include "common/SpecialFiles.h"

using namespace statefixtures;
using kivtest::Watchdog;
using kivtest::LandedZone;

namespace
{

/** Zones loaded one by one on the calling thread, keys rising with the list
    (so that the restore's sort by key keeps their order). */
void mapInOrder (KivCore& core, int layer, const juce::StringArray& paths)
{
    auto& loader = *core.getAudioDataLoader();
    loader.setLoading (true, true);
    {
        const juce::ScopedLock sl (loader.getMappingStore().getLock());
        loader.getMappingLists().clearLayer (layer);
    }
    loader.setLoading (false, false);

    for (int i = 0; i < paths.size(); ++i)
    {
        auto* zone = loader.addMappedSample (layer);
        zone->isromsample = paths[i] == "Sine" ? 1 : 0;
        loader.loadSampleNow (paths[i], zone, zone->isromsample != 0, true);
        zone->lowkey = zone->highkey = zone->rootkey = i * 127 / paths.size();
    }
}

/** count distinct WAV files of a few kinds (lengths, widths, channels, a stored loop). */
juce::StringArray writeKit (const TempFolder& folder, const juce::String& prefix, int count, int framesEach = 0)
{
    juce::StringArray paths;
    for (int i = 0; i < count; ++i)
    {
        const auto file = folder.file (prefix + juce::String (i) + ".wav");
        const int frames = framesEach > 0 ? framesEach : 40 + 53 * i;
        const bool ok = i % 9 == 4
                          ? samplefixtures::writeWav (file, samplefixtures::rampBuffer (2, frames), 48000.0, 24,
                                                      samplefixtures::loopMetadata ({ { 3, frames - 7 } }))
                          : samplefixtures::writeWav (file,
                                                      samplefixtures::sineBuffer (i % 2 + 1, frames, 44100.0, 90.0 + i,
                                                                                  0.2f + 0.005f * (float) i),
                                                      44100.0, i % 3 == 0 ? 24 : 16);
        if (! ok)
            return {};
        paths.add (file.getFullPathName());
    }
    return paths;
}
} // namespace

TEST (RestoreReadAhead, RestoredZonesLandAsZonesLoadedOneByOneAndSpecialFilesFailAsBefore)
{
    TempFolder folder;
    auto paths = writeKit (folder, "s", 90);
    ASSERT_EQ (paths.size(), 90);
    // Zones sharing a file, a built-in waveform, and files that become special.
    for (int i = 10; i < 90; i += 17)
        paths.insert (i + 1, paths[i / 3]);
    paths.insert (40, "Sine");
    const struct
    {
        const char* name;
        const char* status;
        std::function<bool (const juce::File&)> make;
    } specials[] = {
        { "fifo.wav", "Invalid Format", kivtest::makeFifo },
        { "zero.wav", "Invalid Format", kivtest::linkToDevZero },
        { "sparse.wav", "Invalid Format", [] (const juce::File& f) { return kivtest::makeSparseFile (f, (juce::int64) 4 << 30); } },
        { "gone.wav", "File not found", [] (const juce::File& f) { return f.deleteFile(); } },
    };
    std::map<juce::String, juce::String> expectedStatus;
    for (int k = 0; k < 4; ++k)
    {
        const auto file = folder.file (specials[k].name);
        ASSERT_TRUE (writeSine (folder, specials[k].name, 300.0 + k, 2000).existsAsFile());
        paths.insert (5 + 23 * k, file.getFullPathName());
        expectedStatus[file.getFullPathName()] = specials[k].status;
    }
    const juce::StringArray layerB { paths[3], paths[60], paths[7], paths[2] };

    KivCore original;
    mapInOrder (original, 0, paths);
    mapInOrder (original, 1, layerB);
    const auto state = stateOf (original);

    for (const auto& special : specials)
        ASSERT_TRUE (special.make (folder.file (special.name))) << special.name;

    Watchdog watchdog ("a restore with special files among many samples", 60);
    KivCore restored;
    restore (restored, state);
    ASSERT_TRUE (waitForJobs (restored, 60000));
    EXPECT_GT (restored.getAudioDataLoader()->getNumReadAheadThreads(), 0) << "the files were decoded ahead";

    auto& a = restored.getAudioDataLoader()->getMappingLists();
    auto& b = original.getAudioDataLoader()->getMappingLists();
    for (int layer = 0; layer < 2; ++layer)
    {
        ASSERT_EQ (a.getNumZones (layer), b.getNumZones (layer));
        for (int i = 0; i < a.getNumZones (layer); ++i)
        {
            const auto& zone = *a.getZone (layer, i);
            SCOPED_TRACE (zone.url);
            EXPECT_FALSE (zone.loading);
            if (expectedStatus.count (zone.url) != 0)
            {
                EXPECT_EQ (zone.statusText, expectedStatus[zone.url]);
                EXPECT_EQ (zone.frameCount, 0);
                continue;
            }
            EXPECT_TRUE (LandedZone (zone) == LandedZone (*b.getZone (layer, i)));
        }
    }

    // The same pooled entries in the same order (the special files' gone),
    // each shared by the same zones.
    juce::StringArray pooledA, pooledB;
    for (int i = 0; i < a.getPoolSize(); ++i)
        pooledA.add (a.getPoolEntry (i)->name);
    for (int i = 0; i < b.getPoolSize(); ++i)
        if (expectedStatus.count (b.getPoolEntry (i)->name) == 0)
            pooledB.add (b.getPoolEntry (i)->name);
    EXPECT_EQ (pooledA, pooledB);
    for (int i = 0; i < a.getNumZones (0); ++i)
        for (int j = i + 1; j < a.getNumZones (0); ++j)
            if (a.getZone (0, i)->frameCount > 0)
            {
                EXPECT_EQ (a.getZone (0, i)->sampleData == a.getZone (0, j)->sampleData,
                           b.getZone (0, i)->sampleData == b.getZone (0, j)->sampleData)
                    << i << " and " << j;
            }
}

TEST (RestoreReadAhead, ARestoreReplacedOrDeletedWhileItsFilesDecodeAheadStopsAtOnce)
{
    TempFolder folder;
    auto large = writeKit (folder, "long", 48, 44100 * 2);
    ASSERT_EQ (large.size(), 48);
    ASSERT_TRUE (kivtest::makeFifo (folder.file ("fifo.wav")));
    for (int i = 0; i < 48; i += 6)
        large.insert (i, folder.file ("fifo.wav").getFullPathName());
    const auto small = writeKit (folder, "short", 3);

    juce::MemoryBlock largeState, smallState;
    {
        KivCore core;
        mapInOrder (core, 2, large);
        largeState = stateOf (core);
        mapInOrder (core, 2, small);
        smallState = stateOf (core);
    }

    Watchdog watchdog ("restores replaced and deleted while their files decode ahead", 60);

    // Replaced: what stays is the second restore, as if the first had never run.
    {
        KivCore core;
        restore (core, largeState);
        std::this_thread::sleep_for (std::chrono::milliseconds (15));
        {
            // The first restore's job stops between files; a decode it waited
            // for to the end (the FIFO) would hold this forever.
            Watchdog replaced ("a restore replacing one whose files decode ahead", 60);
            restore (core, smallState);
        }
        ASSERT_TRUE (waitForJobs (core, 60000));

        KivCore reference;
        restore (reference, smallState);
        ASSERT_TRUE (waitForJobs (reference, 60000));

        auto& lists = core.getAudioDataLoader()->getMappingLists();
        auto& expected = reference.getAudioDataLoader()->getMappingLists();
        for (int layer = 0; layer < KivAudioDataLoader::numLayers; ++layer)
        {
            ASSERT_EQ (lists.getNumZones (layer), expected.getNumZones (layer));
            for (int i = 0; i < lists.getNumZones (layer); ++i)
                EXPECT_TRUE (LandedZone (*lists.getZone (layer, i)) == LandedZone (*expected.getZone (layer, i)));
        }
        ASSERT_EQ (lists.getPoolSize(), expected.getPoolSize());
        for (int i = 0; i < lists.getPoolSize(); ++i)
            EXPECT_EQ (lists.getPoolEntry (i)->name, expected.getPoolEntry (i)->name);
        EXPECT_EQ (lists.getNumZones (2), small.size());
    }

    // Deleted: the instance goes within moments, its decodes stopped.
    for (const int waitMs : { 0, 5, 40 })
    {
        auto core = std::make_unique<KivCore>();
        restore (*core, largeState);
        std::this_thread::sleep_for (std::chrono::milliseconds (waitMs));
        {
            Watchdog deleted ("an instance deleted while its restore's files decode ahead", 60);
            core.reset();
        }
        EXPECT_EQ (KivAudioDataLoader::getNumRunningJobs(), 0);
    }
}
