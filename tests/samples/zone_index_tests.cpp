// A note's zone comes from the zone index: one cell of a table per layer,
// made off the audio thread. Over random instruments (overlapping ranges,
// zones without a sample, loads under way, zones added, deleted and edited
// while a player thread starts notes), every lookup gives the zone the plain
// walk of the list gives, reads the same few entries at ten zones a layer
// as at fifty thousand and takes no lock; and loading into a large
// instrument costs the index in proportion to the loads, not to the zones.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "SampleFixtures.h"
#include "common/LockCounter.h"
#include "common/TestHelpers.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneIndex.h"

namespace
{
using samplefixtures::TempFolder;

struct Cell
{
    int layer, key, velocity;
};

/** The rule as the store walked it before it had an index: the first zone of
    the layer in list order whose ranges hold key and velocity, that has data
    and is not loading. */
const MappedSample* walk (MappingLists& lists, const Cell& cell)
{
    const juce::ScopedLock sl (lists.getLock());
    for (auto* zone : lists.getLayer (cell.layer))
        if (! zone->loading && zone->frameCount > 0 && zone->lowkey <= cell.key && cell.key <= zone->highkey
            && zone->velocitystart <= cell.velocity && cell.velocity <= zone->velocityend)
            return zone;
    return nullptr;
}

/** A host's audio thread that starts notes all the time, as blocks of a
    playing instrument do: under the processor's callback lock, and only
    while the loading gate does not hold the audio. On request it looks up a
    given set of cells instead, the rest of the instrument standing still. */
class Player
{
public:
    explicit Player (KivCore& c) : core (c), store (c.getAudioDataLoader()->getMappingStore())
    {
        thread = std::thread ([this] { run(); });
    }

    ~Player()
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    /** The zone each cell plays (null for none), looked up on the player's thread. */
    std::vector<const MappedSample*> lookUp (const std::vector<Cell>& cells)
    {
        std::unique_lock<std::mutex> lock (mutex);
        request = &cells;
        answers.assign (cells.size(), nullptr);
        wake.notify_all();
        wake.wait (lock, [this] { return request == nullptr; });
        return answers;
    }

    int lookups = 0, locks = 0;
    uint64_t mostEntriesInOneLookup = 0, notPlayable = 0;

private:
    void run()
    {
        juce::Random random (7);
        std::unique_lock<std::mutex> lock (mutex);
        while (! quit)
        {
            const std::vector<Cell>* cells = request;
            lock.unlock();
            {
                const juce::ScopedLock callback (core.getCallbackLock());
                if (cells != nullptr)
                {
                    // Asked for while nothing changes: the gate is not held.
                    for (size_t i = 0; i < cells->size(); ++i)
                        answers[i] = play ((*cells)[i]);
                }
                else if (! core.isSuspended())
                {
                    // A block's note-ons, every layer of each.
                    for (int note = 0; note < 12; ++note)
                    {
                        const Cell cell { note % MappingLists::numLayers, random.nextInt (128), random.nextInt (128) };
                        if (auto* zone = play (cell); zone != nullptr && (zone->loading || zone->frameCount <= 0))
                            ++notPlayable;
                    }
                }
            }
            lock.lock();
            if (cells != nullptr)
            {
                request = nullptr;
                wake.notify_all();
            }
            wake.wait_for (lock, std::chrono::microseconds (50), [this] { return quit || request != nullptr; });
        }
    }

    const MappedSample* play (const Cell& cell)
    {
        const auto& index = store.getZoneIndex();
        const auto before = index.getEntriesRead();
        kivtest::locks::begin();
        auto* zone = store.findZoneForVoice (cell.layer, cell.key, cell.velocity);
        locks += kivtest::locks::end();
        mostEntriesInOneLookup = std::max (mostEntriesInOneLookup, index.getEntriesRead() - before);
        ++lookups;
        return zone == store.defaultZone.get() ? nullptr : zone;
    }

    KivCore& core;
    MappingStore& store;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    const std::vector<Cell>* request = nullptr;
    std::vector<const MappedSample*> answers;
    bool quit = false;
};

/** An instrument built and changed at random through the loader's own paths. */
struct RandomInstrument
{
    explicit RandomInstrument (int seed) : random (seed)
    {
        // Files whose first decode takes a while (it polls its stop request):
        // a reload of a zone stands still, loading, while the test looks.
        for (int i = 0; i < numFiles; ++i)
            samplefixtures::writeWav (folder.folder.getChildFile ("s" + juce::String (i) + ".wav"),
                                      samplefixtures::rampBuffer (2, 2000), 44100.0, 16);
    }

    KivCore core;
    KivAudioDataLoader& loader = *core.getAudioDataLoader();
    MappingStore& store = loader.getMappingStore();
    MappingLists& lists = loader.getMappingLists();
    juce::Random random;
    TempFolder folder { "kiv-zone-index" };
    static constexpr int numFiles = 24;
    int nextFile = 0;

    /** Ranges that overlap much: narrow and wide, velocity layers, now and
        then reversed (matching nothing); one zone in eight names no sample
        and stays without data. */
    MappedSample randomRecord()
    {
        MappedSample record;
        const int low = random.nextInt (128);
        const int span = random.nextInt (8) == 0 ? 127 : random.nextInt (12);
        record.lowkey = low;
        record.highkey = random.nextInt (40) == 0 ? low - 1 : juce::jmin (127, low + span);
        const int velocity = random.nextInt (4) == 0 ? 0 : random.nextInt (128);
        record.velocitystart = velocity;
        record.velocityend = random.nextBool() ? 127 : juce::jmin (127, velocity + random.nextInt (40));
        record.isromsample = random.nextInt (8) == 0 ? 0 : 1;
        record.url = record.isromsample != 0 ? "Saw" : folder.folder.getChildFile ("missing.wav").getFullPathName();
        return record;
    }

    /** Appends zones to the layer as a restore adds them, a run at a time;
        between the zones of a run (all marked loading, the earlier ones
        decoded) `meanwhile` runs, and may stop the run (true). */
    void addZones (int layer, int count, const std::function<bool()>& meanwhile)
    {
        std::vector<MappedSample> records;
        for (int i = 0; i < count; ++i)
            records.push_back (randomRecord());
        std::vector<KivAudioDataLoader::ZoneToAdd> run;
        for (size_t start = 0; start < records.size(); start += 512)
        {
            run.clear();
            for (size_t i = start; i < std::min (records.size(), start + 512); ++i)
                run.push_back ({ &records[i], nullptr });
            if (! loader.addAndLoadZones (layer, run, meanwhile))
                return;
        }
    }

    MappedSample* randomZone (int layer)
    {
        const juce::ScopedLock sl (lists.getLock());
        const int size = lists.getNumZones (layer);
        return size > 0 ? lists.getZone (layer, random.nextInt (size)) : nullptr;
    }

    /** Reloads a zone from a file not decoded before, on this thread;
        `meanwhile` runs while the zone is marked loading. */
    void reload (MappedSample& zone, const std::function<void()>& meanwhile)
    {
        bool asked = false;
        const auto file = folder.folder.getChildFile ("s" + juce::String (nextFile++ % numFiles) + ".wav");
        loader.loadSampleNow (file.getFullPathName(), &zone, false, false, [&] {
            if (! asked)
                meanwhile();
            asked = true;
            return false;
        });
    }

    /** Keys or velocities edited as the mapping editor's grid edits them:
        outside the gate, under the store's lock, then told. */
    void editOutsideTheGate (int layer)
    {
        const juce::ScopedLock sl (store.getLock());
        for (int i = 0; i < 3; ++i)
            if (auto* zone = randomZone (layer))
            {
                const auto record = randomRecord();
                zone->lowkey = record.lowkey;
                zone->highkey = record.highkey;
                zone->velocitystart = record.velocitystart;
                zone->velocityend = record.velocityend;
            }
        store.zonesChanged (layer);
    }

    /** Edits as a preset load or the editor's gate makes them: anything, untold. */
    void editInsideTheGate (int layer)
    {
        loader.setLoading (true, true);
        {
            const juce::ScopedLock sl (store.getLock());
            for (int i = 0; i < 3; ++i)
                if (auto* zone = randomZone (layer))
                {
                    zone->lowkey = random.nextInt (128);
                    zone->highkey = juce::jmin (127, zone->lowkey + random.nextInt (30));
                    if (random.nextBool())
                        zone->frameCount = 0; // its data dropped, as a reload of every sample does
                }
            if (auto* zone = randomZone (layer); zone != nullptr && random.nextBool())
                lists.deleteMappedSample (layer, zone);
        }
        loader.setLoading (false, false);
    }
};

/** Cells to look at: a sample of every layer's keys and velocities. */
std::vector<Cell> someCells (juce::Random& random, int perLayer)
{
    std::vector<Cell> cells;
    for (int layer = 0; layer < MappingLists::numLayers; ++layer)
        for (int i = 0; i < perLayer; ++i)
            cells.push_back ({ layer, random.nextInt (128), random.nextInt (128) });
    return cells;
}
} // namespace

TEST (ZoneIndex, ANoteOnReadsTwoEntriesTakesNoLockAndPlaysTheZoneTheWalkFinds)
{
    if (! kivtest::locks::available())
        GTEST_SKIP() << "locks are counted with glibc only";

    const struct
    {
        int seed, zonesPerLayer;
    } cases[] = { { 1, 10 }, { 2, 300 }, { 3, 3000 }, { 4, 3000 }, { 5, 50000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("seed " + std::to_string (c.seed) + ", " + std::to_string (c.zonesPerLayer) + " zones a layer");
        RandomInstrument instrument (c.seed);
        auto& lists = instrument.lists;
        Player player (instrument.core);
        juce::Random random (c.seed * 31);

        int mismatches = 0, checksWhileLoading = 0, found = 0, none = 0;
        const auto compare = [&] (const char* when) {
            const auto cells = someCells (random, c.zonesPerLayer > 5000 ? 64 : 256);
            const auto played = player.lookUp (cells);
            for (const auto* zone : played)
                ++(zone != nullptr ? found : none);
            for (size_t i = 0; i < cells.size(); ++i)
                if (played[i] != walk (lists, cells[i]) && ++mismatches <= 5)
                    ADD_FAILURE() << when << ": layer " << cells[i].layer << ", key " << cells[i].key << ", velocity "
                                  << cells[i].velocity << " plays another zone than the walk finds";
        };
        const auto compareWhileLoading = [&] (const char* when) {
            ++checksWhileLoading;
            compare (when);
        };

        // The instrument as a restore builds it, notes starting between its zones.
        for (int layer = 0; layer < MappingLists::numLayers; ++layer)
        {
            int zonesAdded = 0;
            instrument.addZones (layer, c.zonesPerLayer, [&] {
                if (++zonesAdded % juce::jmax (1, c.zonesPerLayer / 3) == 0)
                    compareWhileLoading ("while a run of zones loads");
                return false;
            });
        }
        compare ("after the instrument was built");

        for (int step = 0; step < 24; ++step)
        {
            const int layer = random.nextInt (MappingLists::numLayers);
            switch (step % 6)
            {
                case 0:
                {
                    // A run cut short: the zones not yet loaded are taken out again.
                    int zonesAdded = 0;
                    const int stopAt = 1 + random.nextInt (100);
                    instrument.addZones (layer, 200, [&] {
                        if (++zonesAdded == stopAt / 2)
                            compareWhileLoading ("while a run of zones loads");
                        return zonesAdded >= stopAt;
                    });
                    break;
                }
                case 1:
                    if (auto* zone = instrument.randomZone (layer))
                        instrument.reload (*zone, [&] { compareWhileLoading ("while a zone reloads"); });
                    break;
                case 2:
                {
                    const int every = 2 + random.nextInt (20);
                    int seen = 0;
                    instrument.loader.deleteZones (layer, [&] (const MappedSample&) { return ++seen % every == 0; });
                    break;
                }
                case 3:
                    instrument.editOutsideTheGate (layer);
                    break;
                case 4:
                    instrument.editInsideTheGate (layer);
                    break;
                default:
                    if (auto* zone = instrument.loader.addMappedSample (layer))
                        instrument.loader.loadSampleNow ("Saw", zone, true, false);
                    break;
            }
            compare ("after a change");
        }

        EXPECT_EQ (mismatches, 0);
        EXPECT_GT (2 * found, none) << "a third of the cells looked at or more play a zone";
        EXPECT_GT (checksWhileLoading, 3);
        EXPECT_GT (player.lookups, 1000);
        EXPECT_LE (player.mostEntriesInOneLookup, 2u) << "one cell and its zone, whatever the number of zones";
        EXPECT_EQ (player.locks, 0) << "lookups take no lock";
        EXPECT_EQ (player.notPlayable, 0u) << "a zone found is one with data and not loading";
    }
}

TEST (ZoneIndex, LoadingIntoALargeInstrumentCostsTheIndexInProportionToTheLoads)
{
    // A layer of 20,000 zones; then 400 zones added and loaded one by one
    // (as an import queues them), and 200 of the layer's zones reloaded. A
    // layer indexed anew after each would read some ten million zones.
    RandomInstrument instrument (9);
    instrument.addZones (1, 20000, {});
    auto& store = instrument.store;
    const auto visited = [&] {
        const juce::ScopedLock sl (store.getLock());
        return store.getZoneIndex().getZonesVisited();
    };

    const auto before = visited();
    for (int i = 0; i < 400; ++i)
        if (auto* zone = instrument.loader.addMappedSample (1))
        {
            zone->isromsample = 1;
            instrument.loader.loadSampleOrRom ("Saw", zone, false);
        }
    ASSERT_TRUE (kivtest::runMessageLoopUntil (
        [&] { return instrument.loader.getThreadPool().getNumJobs() == 0 && KivAudioDataLoader::getNumRunningJobs() == 0; },
        60000));
    for (int i = 0; i < 200; ++i)
        if (auto* zone = instrument.randomZone (1))
            if (zone->frameCount == 0)
                instrument.loader.loadSampleNow ("Saw", zone, true, false);
    const auto cost = visited() - before;

    EXPECT_LT (cost, 3u * 20000u) << "zones read by the index for 600 loads into a layer of 20,000";
}

/** The index's reader side taken by hand: the audio thread's pin held as a
    lookup holds it between reading its table and the cell, and the tables
    the index keeps watched without keeping them alive. */
struct ZoneIndexTestAccess
{
    static const void* pin (const ZoneIndex& index, int layer) { return index.pin (layer); }
    static void releasePin (const ZoneIndex& index) { index.releasePin(); }
    static const void* published (const ZoneIndex& index, int layer) { return index.current[(size_t) layer].load(); }

    /** The table as the index keeps it once replaced: expired when the
        index no longer keeps it (freed). */
    static std::weak_ptr<const void> kept (const ZoneIndex& index, const void* table)
    {
        for (const auto& retired : index.retired)
            if (retired.get() == table)
                return retired;
        return {};
    }
};

TEST (ZoneIndex, ATableTheReaderHoldsOutlivesTwoPublicationsAndGoesOnceLetGo)
{
    // The audio thread pins a table, then two edits publish new ones before
    // it reads its cell (a slow block, a preempted thread): the table it
    // holds is kept through both, the one in between goes at the second
    // publication, and the held one at the first publication after the pin
    // is let go.
    MappingLists lists;
    auto* zone = lists.addMappedSample (0);
    zone->lowkey = zone->highkey = 60;
    zone->frameCount = 100;
    ZoneIndex index (lists);
    index.publish();
    ASSERT_EQ (index.find (0, 60, 100), zone);

    const void* pinned = ZoneIndexTestAccess::pin (index, 0);
    ASSERT_EQ (pinned, ZoneIndexTestAccess::published (index, 0)) << "the reader pins the table published last";

    const auto moveTheZoneTo = [&] (int key) {
        const juce::ScopedLock sl (lists.getLock());
        zone->lowkey = zone->highkey = key;
        index.zonesChanged (0);
    };
    moveTheZoneTo (61);
    const auto held = ZoneIndexTestAccess::kept (index, pinned);
    const void* between = ZoneIndexTestAccess::published (index, 0);
    EXPECT_FALSE (held.expired()) << "the table the audio thread holds was freed under it at the first publication";
    moveTheZoneTo (62);
    EXPECT_FALSE (held.expired()) << "the table the audio thread holds was freed under it at the second publication";
    EXPECT_TRUE (ZoneIndexTestAccess::kept (index, between).expired()) << "a table nobody reads goes at the next publication";

    ZoneIndexTestAccess::releasePin (index);
    EXPECT_FALSE (held.expired()) << "freed by the next publication, never by the reader";
    moveTheZoneTo (63);
    EXPECT_TRUE (held.expired()) << "once let go, the table goes";
    EXPECT_EQ (index.find (0, 63, 100), zone);
    EXPECT_EQ (index.find (0, 60, 100), nullptr);
}

TEST (ZoneIndex, AZoneWhoseLoadBeganAfterThePublicationIsNotPlayed)
{
    // While the loader's gate is open the table is not made again, so a
    // zone marked loading (or left without data) inside it is still in the
    // table the audio thread reads; the lookup reads the zone's own mark and
    // frame count and plays no zone there, not the data being replaced.
    // (The processor holds its audio in the gate; a loader without one, as
    // here, lets lookups run through it, as any lookup that raced the gate
    // would.)
    KivAudioDataLoader loader (nullptr, nullptr);
    auto& store = loader.getMappingStore();
    loader.setLoading (true, true);
    {
        const juce::ScopedLock sl (store.getLock());
        loader.getMappingLists().clearAllLayers();
    }
    loader.setLoading (false, false);
    auto* loading = loader.addMappedSample (0);
    auto* emptied = loader.addMappedSample (1);
    for (auto* zone : { loading, emptied })
    {
        loader.loadSampleNow ("Saw", zone, true, false);
        zone->lowkey = 0;
        zone->highkey = 127;
    }
    store.zonesChanged (0);
    store.zonesChanged (1);
    ASSERT_EQ (store.findZoneForVoice (0, 60, 100), loading);
    ASSERT_EQ (store.findZoneForVoice (1, 60, 100), emptied);

    loader.setLoading (true, false);
    {
        // As a load begins: the mark set and told, its publication waiting
        // for the gate; and a reload of every sample drops a zone's data.
        const juce::ScopedLock sl (store.getLock());
        loading->loading = true;
        store.zoneStateChanged (*loading);
        emptied->frameCount = 0;
    }
    EXPECT_EQ (store.findZoneForVoice (0, 60, 100), store.defaultZone.get()) << "a zone marked loading is passed over";
    EXPECT_EQ (store.findZoneForVoice (1, 60, 100), store.defaultZone.get()) << "a zone without data is passed over";
    EXPECT_EQ (store.defaultZone->frameCount, 0) << "the default zone plays nothing";

    {
        const juce::ScopedLock sl (store.getLock());
        loading->loading = false;
        store.zoneStateChanged (*loading);
    }
    loader.setLoading (false, false);
    EXPECT_EQ (store.findZoneForVoice (0, 60, 100), loading) << "playable again once its load has ended";
    EXPECT_EQ (store.findZoneForVoice (1, 60, 100), store.defaultZone.get());
}
