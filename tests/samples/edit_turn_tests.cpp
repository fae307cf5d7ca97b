// Edits that take their turn on the loader's worker: in the order made among
// the loads, on the message thread while the worker holds, never dropped when
// the queue is emptied first, never waited for by whoever empties it, and
// never leaving a queued load with a deleted zone.
#include <gtest/gtest.h>

#include "SampleFixtures.h"
#include "common/HeldLoad.h"
#include "common/TestHelpers.h"
#include "samples/KivAudioDataLoader.h"

using namespace samplefixtures;

namespace
{
struct EditTurns : public ::testing::Test
{
    FakeGate gate;
    std::unique_ptr<KivAudioDataLoader> loader = std::make_unique<KivAudioDataLoader> (&gate, nullptr);
    TempFolder temp;

    juce::File wave (const juce::String& name, int frames)
    {
        const auto file = temp.file (name);
        writeWav (file, sineBuffer (2, frames, 44100.0, 440.0), 44100.0, 16);
        return file;
    }

    MappedSample* zone (int layer) { return loader->addMappedSample (layer); }

    bool editsDone()
    {
        return kivtest::runMessageLoopUntil ([this] {
            return loader->getNumQueuedEdits() == 0 && loader->getThreadPool().getNumJobs() == 0;
        }, 20000);
    }
};
} // namespace

// Loads and edits land in the order made: an edit sees every load queued
// before it landed and none queued after it, and runs on the message thread
// with the worker held (the gate is left as it was found).
TEST_F (EditTurns, EditsRunInTheirTurnAmongTheLoads)
{
    auto* a = zone (1);
    auto* b = zone (1);
    kivtest::HeldLoad load (*loader);
    ASSERT_TRUE (load.isHolding());

    juce::StringArray seen;
    auto record = [&] (const juce::String& name) {
        return [&, name] (bool lost) {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            EXPECT_FALSE (lost);
            seen.add (name + (a->frameCount > 0 ? " a" : "") + (b->frameCount > 0 ? " b" : ""));
        };
    };
    loader->loadSampleOrRom (wave ("a.wav", 300).getFullPathName(), a, true);
    loader->queueEdit (record ("first"));
    loader->loadSampleOrRom (wave ("b.wav", 400).getFullPathName(), b, true);
    loader->queueEdit (record ("second"));
    EXPECT_EQ (loader->getNumQueuedEdits(), 2);
    kivtest::runMessageLoopFor (50);
    EXPECT_TRUE (seen.isEmpty()) << "nothing runs before the held load is done";

    load.release();
    ASSERT_TRUE (editsDone());
    EXPECT_EQ (seen, juce::StringArray ("first a", "second a b"));
    EXPECT_EQ (gate.depth.load(), 0);
}

// An edit deletes zones with the loads queued into them since, and only those.
TEST_F (EditTurns, DeletedZonesTakeTheirQueuedLoadsWithThem)
{
    auto* gone = zone (2);
    auto* kept = zone (2);
    auto* other = zone (3);
    const auto file = wave ("w.wav", 500);
    kivtest::HeldLoad load (*loader);
    ASSERT_TRUE (load.isHolding());

    int deleted = -1;
    loader->queueEdit ([&] (bool) { deleted = loader->deleteZones (2, [&] (const MappedSample& z) { return &z == gone; }); });
    for (auto* z : { gone, kept, other, gone })
        loader->loadSampleOrRom (file.getFullPathName(), z, true);

    load.release();
    ASSERT_TRUE (editsDone());
    EXPECT_EQ (deleted, 1);
    auto& lists = loader->getMappingLists();
    ASSERT_EQ (lists.getNumZones (2), 1);
    EXPECT_EQ (lists.getZone (2, 0), kept);
    EXPECT_EQ (kept->frameCount.load(), 500);
    EXPECT_EQ (other->frameCount.load(), 500);
    EXPECT_EQ (gate.depth.load(), 0);
}

// Emptying the queue (as a restore or an import does) neither waits for the
// message thread nor drops the edit: it runs later, told that its turn was
// lost. The queue may be emptied while the turn waits behind a load, or just
// as the worker has reached it and posted the edit; both end the same way.
TEST_F (EditTurns, AnEmptiedQueueGivesTheEditAnotherTurn)
{
    for (int round = 0; round < 20; ++round)
    {
        std::unique_ptr<kivtest::HeldLoad> load;
        if (round % 2 == 0)
            load = std::make_unique<kivtest::HeldLoad> (*loader);
        int runs = 0;
        bool wasLost = false;
        loader->queueEdit ([&] (bool lost) {
            ++runs;
            wasLost = lost;
        });
        EXPECT_TRUE (loader->removePendingJobs (-1)) << round;
        ASSERT_TRUE (editsDone()) << round;
        EXPECT_EQ (runs, 1) << round;
        EXPECT_TRUE (wasLost) << round;
    }
}

// A zone an earlier edit deleted leaves the sets held by later edits, so a
// new zone made where it was is not taken for it.
TEST_F (EditTurns, AHeldSetForgetsZonesDeletedBeforeItsTurn)
{
    auto* first = zone (1);
    auto* second = zone (1);
    const auto held = loader->holdZones ({ first, second });
    kivtest::HeldLoad load (*loader);
    ASSERT_TRUE (load.isHolding());
    loader->queueEdit ([&] (bool) { loader->deleteZones (1, [&] (const MappedSample& z) { return &z == first; }); });
    loader->queueEdit ([&] (bool) { EXPECT_EQ (*held, KivAudioDataLoader::ZoneSet ({ second })); });
    load.release();
    ASSERT_TRUE (editsDone());
}

// A loader deleted with edits still queued runs none of them.
TEST_F (EditTurns, ALoaderDeletedFirstRunsNoEdit)
{
    auto load = std::make_unique<kivtest::HeldLoad> (*loader);
    bool ran = false;
    loader->queueEdit ([&] (bool) { ran = true; });
    loader.reset();
    load.reset();
    kivtest::runMessageLoopFor (100);
    EXPECT_FALSE (ran);
}
