// Loads on two threads at once, with no store lock held: a load on the
// calling thread beside the worker's queued loads, as the editor and a
// restore make them. A purge on one thread never frees the pool entry that
// the other is filling, and a load of a file another is filling waits for it.
#include <gtest/gtest.h>

#include <thread>

#include "SampleFixtures.h"
#include "common/TestHelpers.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/PooledSampleData.h"

using namespace samplefixtures;

namespace
{
struct TwoLoaders
{
    FakeGate gate;
    KivAudioDataLoader loader { &gate, nullptr };
    TempFolder temp;
    juce::File a = temp.file ("a.wav"), b = temp.file ("b.wav"), c = temp.file ("c.wav");

    TwoLoaders()
    {
        // a.wav is long enough for its decode to poll more than once.
        writeWav (a, sineBuffer (2, 200000, 44100.0, 441.0), 44100.0, 16);
        writeWav (b, rampBuffer (2, 100), 44100.0, 16);
        writeWav (c, rampBuffer (2, 300), 44100.0, 16);
    }

    MappingLists& lists() { return loader.getMappingLists(); }

    bool inPool (const PooledSampleData* entry)
    {
        for (int i = 0; i < lists().getPoolSize(); ++i)
            if (lists().getPoolEntry (i) == entry)
                return true;
        return false;
    }

    /** The zone's data as decoded from the file on its own, in a loader of its own. */
    static std::vector<float> decodedAlone (const juce::File& file)
    {
        FakeGate otherGate;
        KivAudioDataLoader other (&otherGate, nullptr);
        auto* zone = other.addMappedSample (1);
        other.loadSampleNow (file.getFullPathName(), zone, false, true);
        return { zone->sampleData->samples.begin(), zone->sampleData->samples.end() };
    }
};

/** Runs a load of a.wav on a thread of its own that holds at its decode's
    first poll (the entry made and being written) until let go; then it
    goes on, or stops there when asked to (a load that is cancelled). */
struct HeldFill
{
    explicit HeldFill (TwoLoaders& l, bool stopsWhenLetGo = false) : loaders (l)
    {
        zone = l.loader.addMappedSample (1);
        thread = std::thread ([this, stopsWhenLetGo] {
            loaders.loader.loadSampleNow (loaders.a.getFullPathName(), zone, false, true, [this, stopsWhenLetGo] {
                if (! polled.exchange (true))
                {
                    reached.signal();
                    go.wait (20000);
                    return stopsWhenLetGo;
                }
                return false;
            });
        });
        holding = reached.wait (20000);
    }

    ~HeldFill() { finish(); }

    void finish()
    {
        go.signal();
        if (thread.joinable())
            thread.join();
    }

    TwoLoaders& loaders;
    MappedSample* zone = nullptr;
    std::thread thread;
    std::atomic<bool> polled { false };
    juce::WaitableEvent reached, go;
    bool holding = false;
};

// While a.wav's entry is being written, another load replaces a zone's
// sample, which purges what no zone uses: on the worker (a queued load) or
// on the calling thread. The entry being written is no zone's yet; it stays.
TEST (PoolHold, APurgeOnAnotherThreadKeepsTheEntryALoadIsFilling)
{
    for (const bool onTheWorker : { true, false })
    {
        SCOPED_TRACE (onTheWorker ? "purged by a queued load" : "purged by a load on another thread");
        TwoLoaders l;
        auto* other = l.loader.addMappedSample (2);
        l.loader.loadSampleNow (l.b.getFullPathName(), other, false, true);

        HeldFill fill (l);
        ASSERT_TRUE (fill.holding);
        ASSERT_NE (l.lists().findSampleData (l.a.getFullPathName()), nullptr) << "the entry is made";

        if (onTheWorker)
        {
            l.loader.loadSampleOrRom (l.c.getFullPathName(), other, true);
            ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return l.loader.getThreadPool().getNumJobs() == 0; }, 60000));
        }
        else
        {
            l.loader.loadSampleNow (l.c.getFullPathName(), other, false, true);
        }
        EXPECT_EQ (l.lists().findSampleData (l.b.getFullPathName()), nullptr) << "the purge ran: b.wav went";

        fill.finish();
        ASSERT_EQ ((int) fill.zone->frameCount, 200000);
        EXPECT_TRUE (l.inPool (fill.zone->sampleData)) << "the zone plays an entry of the pool";
        EXPECT_EQ (std::vector<float> (fill.zone->sampleData->samples.begin(), fill.zone->sampleData->samples.end()),
                   TwoLoaders::decodedAlone (l.a));
    }
}

// A queued load of a.wav meets the load filling its entry on another
// thread: it waits for that fill instead of giving its zone the entry half
// written (or writing it a second time). When the fill ends, both zones play
// the one entry, whole; when it is cancelled instead, the waiting load fills
// the entry itself.
TEST (PoolHold, ALoadOfAFileBeingFilledWaitsForThatFill)
{
    for (const bool cancelled : { false, true })
    {
        SCOPED_TRACE (cancelled ? "the fill cancelled" : "the fill done");
        TwoLoaders l;
        HeldFill fill (l, cancelled);
        ASSERT_TRUE (fill.holding);
        auto* second = l.loader.addMappedSample (2);
        l.loader.loadSampleOrRom (l.a.getFullPathName(), second, true);
        ASSERT_TRUE (kivtest::runMessageLoopUntil (
            [&] { return second->frameCount > 0 || l.lists().getNumDecodesWaiting() > 0; }, 60000));
        EXPECT_EQ ((int) second->frameCount, 0) << "no zone plays the entry while it is being written";
        EXPECT_EQ (l.lists().getNumDecodesWaiting(), 1);

        fill.finish();
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return l.loader.getThreadPool().getNumJobs() == 0; }, 60000));
        EXPECT_EQ ((int) fill.zone->frameCount, cancelled ? 0 : 200000);
        ASSERT_EQ ((int) second->frameCount, 200000);
        EXPECT_TRUE (l.inPool (second->sampleData));
        EXPECT_EQ (std::vector<float> (second->sampleData->samples.begin(), second->sampleData->samples.end()),
                   TwoLoaders::decodedAlone (l.a));
        if (! cancelled)
        {
            EXPECT_EQ (second->sampleData, fill.zone->sampleData);
        }
    }
}
} // namespace
