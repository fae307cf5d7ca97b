/*
 * Drives a KivAudioDataLoader through immediate loads, queued loads, runs of zones, stepping and
 * reloading, and compares the zones and the sample pool it leaves behind. The Loader fixture joins
 * it to a gate that counts calls and a recorder that collects action messages, so a test can check
 * the course of a load as well as its result. loadSampleNow has its result ready on return, while
 * loadSample and stepMappingSample leave a job in the thread pool that has to end before frame
 * counts are read. Messages arrive later still, through the message loop, so the tests run that
 * loop before comparing them. The last three tests load a long file, so that its owner can be
 * deleted, or audio rendered, while the load is under way.
 */
#include <gtest/gtest.h>

#include <thread>

#include "SampleFixtures.h"
#include "common/LandedZone.h"
#include "common/RawFileNames.h"
#include "common/SpecialFiles.h"
#include "common/TestHelpers.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"

using namespace samplefixtures;

namespace
{
// The order of the members matters: the gate is built before the loader that is given its address
// and destroyed after it. The recorder goes before the loader does, so the destructor has to take
// it off the listeners first.
struct Loader
{
    FakeGate gate;
    KivAudioDataLoader loader { &gate, nullptr };
    MessageRecorder recorder;

    Loader() { loader.addActionListener (&recorder); }
    ~Loader() { loader.removeActionListener (&recorder); }

    MappingLists& lists() { return loader.getMappingLists(); }

    // Runs the message loop while waiting, so messages posted by the jobs are delivered meanwhile.
    // The pool counts a running job as well as waiting ones, so zero means the last load has
    // returned; false means the time ran out first.
    bool waitForJobs (int timeoutMs = 60000)
    {
        return kivtest::runMessageLoopUntil ([this] { return loader.getThreadPool().getNumJobs() == 0; }, timeoutMs);
    }
};

/** Writes a long 16-bit stereo WAV quickly (the bytes of a tone, not silence). */
juce::File writeLongWav (const TempFolder& temp, const juce::String& name, int seconds)
{
    // 120 seconds make 5,292,000 frames, about 21 MB at four bytes a frame, which gives a load
    // enough work to be caught before it ends.
    const int frames = 44100 * seconds;
    auto file = temp.file (name);
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 2, 16, {}, 0));
    // The writer owns the stream once it is created, so the unique_ptr gives it up here; otherwise
    // both would delete it.
    stream.release();
    const auto block = sineBuffer (2, 44100, 44100.0, 440.0);
    // One second of tone is made once and written again for each second. 440 Hz fits a whole
    // number of cycles into that second, so the blocks join without a jump.
    for (int s = 0; s < frames / 44100; ++s)
        writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    // The writer is destroyed as the function returns, which completes the WAV header and closes
    // the file before the caller opens it.
    return file;
}

/** Waits on this thread, without the message loop's turns (which a busy
    machine can stretch past a whole load), until the zone is marked loading
    (true) or the loader's jobs have all ended (false: the load ran out first). */
bool caughtLoading (const MappedSample& zone, juce::ThreadPool& pool)
{
    // Ten seconds is the limit on the wait; running out of it counts as not caught. The load has
    // to be queued before this is called, because an empty pool is taken to mean that it has
    // ended.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (zone.loading.load())
            return true;
        // The mark is read once more after the pool is seen empty, so the answer is the state
        // after the last job and not the one read just before.
        if (pool.getNumJobs() == 0)
            return zone.loading.load();
        std::this_thread::yield();
    }
    return false;
}
} // namespace

// Checks the state the constructor leaves, which the other tests build on: the pool already holds
// the Saw, and layer 0 already has a zone before a test adds its own.
TEST (SampleLoader, ANewLoaderHoldsOneLoopingSawInLayerA)
{
    Loader l;
    ASSERT_EQ (l.lists().getNumZones (0), 1);
    for (int layer = 1; layer < 4; ++layer)
        EXPECT_EQ (l.lists().getNumZones (layer), 0);

    const auto* saw = l.lists().getZone (0, 0);
    EXPECT_EQ (saw->url, "Saw");
    EXPECT_TRUE (saw->isromsample);
    EXPECT_EQ (saw->frameCount, 8256);
    EXPECT_TRUE (saw->loopenabled);
    EXPECT_EQ (saw->loopstartsample, 0);
    // End positions name the last frame itself, not the one after it: 8256 frames run from 0 to
    // 8255.
    EXPECT_EQ (saw->loopendsample, 8255);
    EXPECT_EQ (saw->endsample, 8255);
    EXPECT_EQ (saw->viewStart, 0);
    EXPECT_EQ (saw->viewEnd, 100);
    EXPECT_EQ (saw->lowkey, 12);
    EXPECT_EQ (saw->highkey, 115);

    EXPECT_EQ (l.gate.calls, 0) << "the constructor's decode uses no gate";
    // Messages are delivered through the message loop, so it has to run for a moment before an
    // empty recorder says anything.
    kivtest::runMessageLoopFor (20);
    EXPECT_TRUE (l.recorder.messages.isEmpty()) << "and sends no message";
    EXPECT_EQ (l.loader.getThreadPool().getNumThreads(), 1);
}

// Counts gate calls for each kind of load. One entry and its exit make two calls, so 4 calls stand
// for two entries and 6 for three; the counters are set back before each load so that the numbers
// belong to that load alone.
TEST (SampleLoader, EveryLoadRunsTheSameSequenceThroughTheGate)
{
    TempFolder temp;
    Loader l;

    l.loader.loadSampleNow ("x", nullptr, false, true);
    EXPECT_EQ (l.gate.calls, 0) << "a null zone calls no gate";

    auto* zone = l.loader.addMappedSample (1);
    // Adding a zone changes the lists the gate guards, so it takes one entry of its own: two calls
    // and one reset.
    EXPECT_EQ (l.gate.calls, 2);
    EXPECT_EQ (l.gate.resets, 1);

    auto file = temp.file ("one.wav");
    ASSERT_TRUE (writeWav (file, rampBuffer (2, 100), 44100.0, 16));

    l.gate.calls = 0;
    l.gate.resets = 0;
    l.loader.loadSampleNow (file.getFullPathName(), zone, false, true);
    EXPECT_EQ (l.gate.depth, 0) << "every entry is paired with an exit";
    EXPECT_EQ (l.gate.calls, 4) << "mark, decode and unmark: a first sample leaves nothing to purge";
    EXPECT_EQ (l.gate.resets, 1);
    EXPECT_FALSE (zone->loading);
    EXPECT_EQ (zone->frameCount, 100);

    auto other = temp.file ("other.wav");
    ASSERT_TRUE (writeWav (other, rampBuffer (2, 50), 44100.0, 16));
    l.gate.calls = 0;
    l.gate.resets = 0;
    l.loader.loadSampleNow (other.getFullPathName(), zone, false, true);
    EXPECT_EQ (l.gate.depth, 0);
    EXPECT_EQ (l.gate.calls, 6) << "mark, decode, purge what it replaced and unmark";
    EXPECT_EQ (l.gate.resets, 2);
    EXPECT_EQ (zone->frameCount, 50);

    // The zone now gives up other.wav for one.wav, yet the count stays at 4, because the last
    // argument is false and the purging entry is left out.
    l.gate.calls = 0;
    l.loader.loadSampleNow (file.getFullPathName(), zone, false, false);
    EXPECT_EQ (l.gate.calls, 4) << "no purge without a new sample";

    // A failed load still announces itself.
    l.loader.loadSampleNow (temp.file ("gone.wav").getFullPathName(), zone, false, true);
    EXPECT_EQ (zone->statusText, "File not found");
    EXPECT_EQ (zone->frameCount, 0);
    EXPECT_FALSE (zone->loading);

    // Four loads with a zone give two messages each, the one of the file that is gone included.
    // The load with a null zone and the adding of the zone send none, so they do not appear in the
    // list.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return l.recorder.messages.size() >= 8; }, 60000));
    EXPECT_EQ (l.recorder.messages, juce::StringArray ({ "SAMPLE LOADING", "SAMPLE LOADED", "SAMPLE LOADING",
                                                          "SAMPLE LOADED", "SAMPLE LOADING", "SAMPLE LOADED",
                                                          "SAMPLE LOADING", "SAMPLE LOADED" }));
}

// Follows the pool size through three loads into one zone. With the Saw as 1, it goes to 2 with
// a.wav, stays at 2 when b.wav takes its place, and reaches 3 when a.wav comes back without a
// purge.
TEST (SampleLoader, ANewSampleReplacingTheOldPurgesItsEntry)
{
    TempFolder temp;
    Loader l;
    auto* zone = l.loader.addMappedSample (0);
    auto a = temp.file ("a.wav"), b = temp.file ("b.wav");
    ASSERT_TRUE (writeWav (a, rampBuffer (1, 10), 44100.0, 16));
    ASSERT_TRUE (writeWav (b, rampBuffer (1, 20), 44100.0, 16));

    const int poolBefore = l.lists().getPoolSize(); // the Saw
    l.loader.loadSampleNow (a.getFullPathName(), zone, false, true);
    EXPECT_EQ (l.lists().getPoolSize(), poolBefore + 1);
    l.loader.loadSampleNow (b.getFullPathName(), zone, false, true);
    EXPECT_EQ (l.lists().getPoolSize(), poolBefore + 1) << "a.wav is no longer used and is purged";
    EXPECT_NE (l.lists().findSampleData (b.getFullPathName()), nullptr);
    EXPECT_EQ (l.lists().findSampleData (a.getFullPathName()), nullptr);

    l.loader.loadSampleNow (a.getFullPathName(), zone, false, false);
    EXPECT_EQ (l.lists().getPoolSize(), poolBefore + 2) << "without a new sample nothing is purged";
}

// A new sample does not walk every zone when nothing can have been left
// unused; whatever was left unused before it, by any of these, still goes.
TEST (SampleLoader, ANewSampleFreesWhateverWasLeftUnusedBeforeIt)
{
    // One way of leaving samples used or unused. before runs on a fresh loader, and keepsA and
    // keepsB say whether a.wav and b.wav must still be in the pool after one more new sample has
    // been loaded.
    struct Case
    {
        const char* what;
        std::function<void (Loader&, const juce::File& a, const juce::File& b)> before;
        bool keepsA;
        bool keepsB;
    };

    // Adds a zone for each call, so loading a file twice gives two zones that share one decoded
    // sample.
    const auto load = [] (Loader& l, int layer, const juce::File& file, bool isNew) {
        auto* zone = l.loader.addMappedSample (layer);
        l.loader.loadSampleNow (file.getFullPathName(), zone, false, isNew);
        return zone;
    };

    const std::vector<Case> cases {
        { "new samples into new zones", [&] (Loader& l, const juce::File& a, const juce::File& b) {
             load (l, 0, a, true);
             load (l, 1, b, true);
         }, true, true },
        { "a zone deleted", [&] (Loader& l, const juce::File& a, const juce::File& b) {
             auto* zone = load (l, 2, a, true);
             load (l, 0, b, true);
             // The zone is taken out between a setLoading pair, not through a load, so nothing
             // purges a.wav at this point; its entry waits for the next new sample.
             l.loader.setLoading (true, true);
             ASSERT_TRUE (l.lists().deleteMappedSample (2, zone));
             l.loader.setLoading (false, false);
         }, false, true },
        { "a layer cleared", [&] (Loader& l, const juce::File& a, const juce::File& b) {
             load (l, 3, a, true);
             // Two zones of the same file in the cleared layer: a.wav becomes unused only because
             // both of them go.
             load (l, 3, a, true);
             load (l, 1, b, true);
             l.loader.setLoading (true, true);
             l.lists().clearLayer (3);
             l.loader.setLoading (false, false);
         }, false, true },
        { "a zone given another sample by a load that purges nothing", [&] (Loader& l, const juce::File& a, const juce::File& b) {
             auto* zone = load (l, 0, a, true);
             l.loader.loadSampleNow (b.getFullPathName(), zone, false, false);
             EXPECT_NE (l.lists().findSampleData (a.getFullPathName()), nullptr) << "not yet";
         }, false, true },
        { "a sample still used by a second zone", [&] (Loader& l, const juce::File& a, const juce::File& b) {
             auto* zone = load (l, 0, a, true);
             load (l, 1, a, true);
             // This load does purge, but a.wav has to survive it, and the later one too, since the
             // zone in layer 1 still plays it.
             l.loader.loadSampleNow (b.getFullPathName(), zone, false, true);
         }, true, true },
        { "a damaged file, whose entry no zone takes", [&] (Loader& l, const juce::File& a, const juce::File& b) {
             load (l, 0, a, true);
             load (l, 1, b, true);
             // The file exists, so the load gets as far as decoding and fails there with Invalid
             // Format, a different end from that of a file that cannot be found.
             const auto damaged = a.getSiblingFile ("damaged.wav");
             ASSERT_TRUE (damaged.replaceWithText ("RIFF, but no audio in it"));
             auto* zone = load (l, 2, damaged, true);
             EXPECT_EQ (zone->statusText, "Invalid Format");
             EXPECT_EQ (l.lists().findSampleData (damaged.getFullPathName()), nullptr);
         }, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        Loader l;
        const auto a = temp.file ("a.wav"), b = temp.file ("b.wav"), c2 = temp.file ("c.wav");
        ASSERT_TRUE (writeWav (a, rampBuffer (1, 10), 44100.0, 16));
        ASSERT_TRUE (writeWav (b, rampBuffer (1, 20), 44100.0, 16));
        ASSERT_TRUE (writeWav (c2, rampBuffer (1, 30), 44100.0, 16));

        c.before (l, a, b);
        // This is the load under test: its last argument is true, so it must free whatever the
        // case left unused, even though its own zone is new and replaces nothing.
        load (l, 0, c2, true);

        EXPECT_EQ (l.lists().findSampleData (a.getFullPathName()) != nullptr, c.keepsA);
        EXPECT_EQ (l.lists().findSampleData (b.getFullPathName()) != nullptr, c.keepsB);
        EXPECT_NE (l.lists().findSampleData (c2.getFullPathName()), nullptr);
        // For the deleted zone this is 3: the Saw, c.wav and b.wav. Counting the pool also shows
        // entries that the lookups by name above would not.
        EXPECT_EQ (l.lists().getPoolSize(), 2 + (c.keepsA ? 1 : 0) + (c.keepsB ? 1 : 0)) << "the Saw, c and what is kept";
    }
}

// Loads the same 40 zones twice, one by one and as a single run, and expects equal zones and an
// equal pool. A second run is stopped early to check that it leaves only finished zones behind.
TEST (SampleLoader, ARunOfZonesLandsAsZonesLoadedOneByOneThroughTwoGateEntries)
{
    TempFolder temp;
    // Files of a few kinds, one named twice, a built-in waveform, a missing
    // file and a FIFO, each zone with settings of its own.
    juce::StringArray paths;
    for (int i = 0; i < 40; ++i)
    {
        const auto file = temp.file ("z" + juce::String (i) + ".wav");
        ASSERT_TRUE (i % 7 == 3 ? writeWav (file, rampBuffer (2, 60 + i), 48000.0, 24, loopMetadata ({ { 2, 50 } }))
                                : writeWav (file, sineBuffer (i % 2 + 1, 40 + 11 * i, 44100.0, 100.0 + i), 44100.0, 16));
        paths.add (file.getFullPathName());
    }
    // Zone 9 takes the path of zone 4, so the run has to share one decoded sample between two
    // zones that are not neighbours.
    paths.set (9, paths[4]);
    paths.set (17, "Sine");
    paths.set (23, temp.file ("gone.wav").getFullPathName());
    ASSERT_TRUE (kivtest::makeFifo (temp.file ("fifo.wav")));
    paths.set (31, temp.file ("fifo.wav").getFullPathName());

    // Sized once and never grown, because the run below keeps pointers into this vector.
    std::vector<MappedSample> records ((size_t) paths.size());
    for (int i = 0; i < paths.size(); ++i)
    {
        auto& record = records[(size_t) i];
        record.url = paths[i];
        record.isromsample = paths[i] == "Sine" ? 1 : 0;
        record.lowkey = record.highkey = record.rootkey = i;
        record.startsample = i % 5;
        // The ranges lie inside the files made above: zone 0 ends at 30 of 40 frames, zone 39 at
        // 69 of 469. Each zone has its own keys and end, so zones landing in the wrong order would
        // show.
        record.endsample = 30 + i;
        record.loopstartsample = 1;
        record.loopendsample = 20;
    }

    Loader byOne;
    for (const auto& record : records)
    {
        auto* zone = byOne.loader.addMappedSample (1);
        *zone = record;
        byOne.loader.loadSampleNow (record.url, zone, record.isromsample != 0, false);
    }

    Loader inRun;
    std::vector<KivAudioDataLoader::ZoneToAdd> run;
    for (size_t i = 0; i < records.size(); ++i)
    {
        // Most files decoded ahead, a few not; one ticket names another file
        // and must not hand its sample over.
        const auto& ticketPath = i == 12 ? records[13].url : records[i].url;
        // Zones 1, 5, 9 and so on get no ticket, ten of the 40, and are decoded within the run
        // itself. Zone 12 holds a ticket for the file of zone 13, so it must still land with its
        // own file.
        run.push_back ({ &records[i], i % 4 == 1 ? nullptr : inRun.loader.decodeAhead (ticketPath, records[i].isromsample != 0) });
    }
    inRun.gate.calls = 0;
    inRun.gate.resets = 0;
    EXPECT_TRUE (inRun.loader.addAndLoadZones (1, run));
    EXPECT_EQ (inRun.gate.calls, 4) << "one entry adds the zones, one clears their marks";
    EXPECT_EQ (inRun.gate.depth, 0);
    EXPECT_GE (inRun.gate.resets, 1);

    auto& a = inRun.lists();
    auto& b = byOne.lists();
    ASSERT_EQ (a.getNumZones (1), b.getNumZones (1));
    for (int i = 0; i < a.getNumZones (1); ++i)
    {
        SCOPED_TRACE (paths[i]);
        EXPECT_FALSE (a.getZone (1, i)->loading);
        EXPECT_TRUE (kivtest::LandedZone (*a.getZone (1, i)) == kivtest::LandedZone (*b.getZone (1, i)));
    }
    EXPECT_EQ (a.getZone (1, 23)->statusText, "File not found");
    EXPECT_EQ (a.getZone (1, 31)->statusText, "Invalid Format");
    EXPECT_EQ (a.getZone (1, 9)->sampleData, a.getZone (1, 4)->sampleData) << "one file, one decoded sample";
    ASSERT_EQ (a.getPoolSize(), b.getPoolSize());
    // Names are compared by position, so the pool has to be in the order of the zones, whatever
    // order the decodes made ahead finished in.
    for (int i = 0; i < a.getPoolSize(); ++i)
        EXPECT_EQ (a.getPoolEntry (i)->name, b.getPoolEntry (i)->name);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return inRun.recorder.messages.size() == 2 * paths.size(); }, 60000));

    // Stopped after the third zone: the zones never started are taken out
    // again, and the decodes asked for them are given up.
    Loader stopped;
    run.clear();
    for (const auto& record : records)
        run.push_back ({ &record, stopped.loader.decodeAhead (record.url, record.isromsample != 0) });
    auto& lists = stopped.lists();
    // The number of zones is looked at first, since this may be asked before the third zone
    // exists. A frame count above zero then shows that its sample has landed.
    const auto thirdLanded = [&] { return lists.getNumZones (1) > 2 && lists.getZone (1, 2)->frameCount > 0; };
    EXPECT_FALSE (stopped.loader.addAndLoadZones (1, run, thirdLanded));
    EXPECT_EQ (stopped.gate.depth, 0);
    // Layer 1 was empty, so of the 40 zones exactly the three that landed stay, and each must
    // equal its counterpart from the loads made one by one.
    ASSERT_EQ (lists.getNumZones (1), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FALSE (lists.getZone (1, i)->loading);
        EXPECT_TRUE (kivtest::LandedZone (*lists.getZone (1, i)) == kivtest::LandedZone (*b.getZone (1, i)));
    }
    // The run is changed by the call: tickets used by the first three zones and tickets given up
    // for the rest are both cleared, so none can be used again.
    for (const auto& item : run)
        EXPECT_EQ (item.ticket, nullptr);
    EXPECT_NE (stopped.loader.decodeAhead (records[30].url, false), nullptr) << "no decode of it is left asked for";
}

// Queues six loads without waiting in between. The files have 10 to 14 frames, so each count shows
// that a zone got its own file, and six loads make the 12 messages expected at the end.
TEST (SampleLoader, QueuedJobsRunInOrderOnTheWorker)
{
    TempFolder temp;
    Loader l;
    juce::Array<MappedSample*> zones;
    for (int i = 0; i < 5; ++i)
    {
        auto file = temp.file ("f" + juce::String (i) + ".wav");
        ASSERT_TRUE (writeWav (file, rampBuffer (1, 10 + i), 44100.0, 16));
        zones.add (l.loader.addMappedSample (2));
        l.loader.loadSample (file, zones.getLast(), true);
    }
    auto* rom = l.loader.addMappedSample (3);
    rom->isromsample = 1;
    l.loader.loadSampleOrRom ("Sine", rom, true);

    ASSERT_TRUE (l.waitForJobs());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (zones[i]->frameCount, 10 + i);
    EXPECT_EQ (rom->frameCount, 34218) << "the job takes the zone's built-in flag";
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return l.recorder.messages.size() == 12; }, 60000));
}

TEST (SampleLoader, SteppingBuiltInWaveformsWrapsAndKeepsTheRange)
{
    Loader l;
    auto* zone = l.lists().getZone (0, 0);

    // Saw is the first waveform and Noise the last, so the first two steps go round the ends of
    // the list and the other two move between neighbours.
    const struct
    {
        const char* from;
        int direction;
        const char* to;
    } steps[] = { { "Saw", -1, "Noise" }, { "Noise", 1, "Saw" }, { "Saw", 1, "Rect" }, { "Rect", -1, "Saw" } };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.from) + " " + juce::String (step.direction));
        // Only the name is set, without a load: a step works out the next waveform from the zone's
        // url, not from the sample it holds.
        zone->url = step.from;
        l.loader.stepMappingSample (zone, step.direction);
        EXPECT_EQ (zone->url, step.to);
        ASSERT_TRUE (l.waitForJobs());
    }

    // Saw (8256 frames) to Rect (10622) keeps the end at Saw's last frame.
    zone->url = "Saw";
    // A step of 0 stays on the same name but loads it, so the zone surely holds Saw's 8256 frames
    // before its end is changed.
    l.loader.stepMappingSample (zone, 0);
    ASSERT_TRUE (l.waitForJobs());
    // 9999 lies past Saw's last frame but inside Rect's 10622, so it would pass as an end for the
    // new sample. Only a reset to the old sample's last frame gives 8255.
    zone->endsample = 9999;
    l.loader.stepMappingSample (zone, 1);
    EXPECT_EQ (zone->endsample, 8255) << "reset at once to the current sample's last frame";
    EXPECT_EQ (zone->viewEnd, 100);
    ASSERT_TRUE (l.waitForJobs());
    EXPECT_EQ (zone->frameCount, 10622);
    EXPECT_EQ (zone->endsample, 8255);

    zone->url = "Triangle";
    l.loader.stepMappingSample (zone, 1);
    EXPECT_EQ (zone->url, "Triangle") << "an unknown name does nothing";
    EXPECT_EQ (l.loader.getThreadPool().getNumJobs(), 0);
}

// The order expected is Kick 1.aif, kick 2.wav, kick 10.wav: letter case is ignored and numbers
// count by value, where plain text order would put 10 before 2. notes.txt holds the same audio but
// is passed over for its extension.
TEST (SampleLoader, SteppingFilesWalksTheFolderInNaturalOrder)
{
    TempFolder temp;
    Loader l;
    for (const char* name : { "kick 10.wav", "kick 2.wav", "Kick 1.aif", "notes.txt" })
        ASSERT_TRUE (writeWav (temp.file (name), rampBuffer (1, 16), 44100.0, 16));
    auto* zone = l.loader.addMappedSample (0);
    l.loader.loadSampleNow (temp.file ("kick 2.wav").getFullPathName(), zone, false, true);

    // Waits for the queued load before returning, so that one step has ended before the next
    // starts from the url it left.
    const auto stepTo = [&] (int direction) {
        l.loader.stepMappingSample (zone, direction);
        EXPECT_TRUE (l.waitForJobs());
        return juce::File (zone->url).getFileName();
    };
    EXPECT_EQ (stepTo (1), "kick 10.wav");
    EXPECT_EQ (stepTo (1), "Kick 1.aif") << "forward from the last wraps to the first";
    EXPECT_EQ (stepTo (-1), "kick 10.wav") << "backward from the first wraps to the last";
    EXPECT_EQ (stepTo (-1), "kick 2.wav");

    // A file that is gone: nothing happens.
    zone->url = temp.file ("deleted.wav").getFullPathName();
    // The file is not in its folder, so there is no place to step from: no job is queued and the
    // url stays as it was.
    l.loader.stepMappingSample (zone, 1);
    EXPECT_EQ (l.loader.getThreadPool().getNumJobs(), 0);
    EXPECT_EQ (zone->url, temp.file ("deleted.wav").getFullPathName());

    // Alone in its folder, a file steps to itself.
    TempFolder lonely;
    ASSERT_TRUE (writeWav (lonely.file ("only.wav"), rampBuffer (1, 16), 44100.0, 16));
    zone->url = lonely.file ("only.wav").getFullPathName();
    l.loader.stepMappingSample (zone, 1);
    ASSERT_TRUE (l.waitForJobs());
    EXPECT_EQ (zone->url, lonely.file ("only.wav").getFullPathName());
    EXPECT_EQ (zone->frameCount, 16);
}

TEST (SampleLoader, SteppingFilesPassesOverNamesThatAreNotText)
{
    TempFolder temp;
    // Declared after the folder and so destroyed before it, while the oddly named files are still
    // there to be dealt with.
    const kivtest::rawnames::Cleanup cleanup (temp.folder);
    Loader l;
    for (const char* name : { "kick 1.wav", "kick 4.wav" })
        ASSERT_TRUE (writeWav (temp.file (name), rampBuffer (1, 16), 44100.0, 16));
    // Between them, samples whose names are Latin-1 or hold a stray byte.
    for (const char* raw : { "kick 2\xe9.wav", "kick 3\x80 from another system.wav", "kick 3\xff\xfe.wav" })
        ASSERT_TRUE (kivtest::rawnames::copyTo (temp.file ("kick 1.wav"), temp.folder, raw)) << raw;
    auto* zone = l.loader.addMappedSample (0);
    l.loader.loadSampleNow (temp.file ("kick 1.wav").getFullPathName(), zone, false, true);

    // The first step goes forward across the three names and the last goes back across them. The
    // two in between wrap round the ends of the folder, so the zone alternates between kick 1.wav
    // and kick 4.wav.
    for (const int direction : { 1, 1, -1, -1 })
    {
        const auto from = juce::File (zone->url).getFileName();
        l.loader.stepMappingSample (zone, direction);
        ASSERT_TRUE (l.waitForJobs());
        EXPECT_EQ (juce::File (zone->url).getFileName(), from == "kick 1.wav" ? "kick 4.wav" : "kick 1.wav")
            << "from " << from << " by " << direction;
        EXPECT_EQ (zone->frameCount, 16);
        EXPECT_TRUE (zone->statusText.isEmpty());
    }
}

// Two zones share one file, which is then written again with 300 frames in place of 200. Both must
// get the new length and still share one sample, while the range 20 to 150 set by hand stays.
TEST (SampleLoader, ReloadAllSamplesDecodesEveryZoneAfreshAndKeepsRanges)
{
    TempFolder temp;
    Loader l;
    auto file = temp.file ("r.wav");
    ASSERT_TRUE (writeWav (file, rampBuffer (1, 200), 44100.0, 16));

    auto* a = l.loader.addMappedSample (1);
    auto* b = l.loader.addMappedSample (3);
    l.loader.loadSampleNow (file.getFullPathName(), a, false, true);
    l.loader.loadSampleNow (file.getFullPathName(), b, false, true);
    a->startsample = 20;
    a->endsample = 150;
    const auto* oldEntry = a->sampleData;
    // The path stays the same, so a reload that took the pool's entry for it would still give 200
    // frames.
    ASSERT_TRUE (writeWav (file, rampBuffer (1, 300), 44100.0, 16));

    ASSERT_TRUE (l.loader.reloadAllSamples());
    ASSERT_TRUE (l.waitForJobs());
    EXPECT_EQ (a->frameCount, 300) << "the file is read again";
    EXPECT_EQ (b->frameCount, 300);
    EXPECT_EQ (a->sampleData, b->sampleData);
    (void) oldEntry;
    EXPECT_EQ (a->startsample, 20);
    EXPECT_EQ (a->endsample, 150);
    EXPECT_EQ (l.lists().getZone (0, 0)->frameCount, 8256) << "built-in zones reload too";
    EXPECT_EQ (l.gate.depth, 0);
}

TEST (SampleLoader, DeletingTheLoaderDuringALongLoadStopsTheJobCleanly)
{
    TempFolder temp;
    const auto longFile = writeLongWav (temp, "long.wav", 120);
    // The count belongs to the class and not to one loader, so it has to be zero at the start for
    // the checks after each deletion to mean anything.
    ASSERT_EQ (KivAudioDataLoader::getNumRunningJobs(), 0);

    // Three deletions in the middle of a load; a load that ran out before it
    // was caught (a busy machine) is tried again.
    int caught = 0;
    for (int attempt = 0; attempt < 30 && caught < 3; ++attempt)
    {
        auto l = std::make_unique<Loader>();
        auto* zone = l->loader.addMappedSample (0);
        l->loader.loadSample (longFile, zone, true);
        if (caughtLoading (*zone, l->loader.getThreadPool()))
            ++caught;

        // Deletes the loader whether or not the load was caught; the check below holds for both,
        // and only a caught load counts towards the three.
        l.reset();
        EXPECT_EQ (KivAudioDataLoader::getNumRunningJobs(), 0) << "the job returned instead of being killed";
    }
    EXPECT_EQ (caught, 3);
}

// The same deletion, but through the processor that provides the loader. The loader reference and
// the zone pointer must not be used after core.reset(); one load caught in its middle is enough
// here.
TEST (SampleLoader, DeletingAProcessorInTheMiddleOfALongLoad)
{
    TempFolder temp;
    const auto longFile = writeLongWav (temp, "long.wav", 120);

    bool caught = false;
    for (int attempt = 0; attempt < 10 && ! caught; ++attempt)
    {
        auto core = std::make_unique<KivCore>();
        auto& loader = *core->getAudioDataLoader();
        auto* zone = loader.addMappedSample (1);
        loader.loadSample (longFile, zone, true);
        caught = caughtLoading (*zone, loader.getThreadPool());

        core.reset();
        EXPECT_EQ (KivAudioDataLoader::getNumRunningJobs(), 0) << "the job returned instead of being killed";
    }
    EXPECT_TRUE (caught) << "no load was caught in its middle";
}

TEST (SampleLoader, AudioKeepsRenderingWhileASampleDecodes)
{
    TempFolder temp;
    const auto longFile = writeLongWav (temp, "long.wav", 60);

    KivCore core;
    core.setRateAndBufferSizeDetails (44100.0, 256);
    core.prepareToPlay (44100.0, 256);
    auto& loader = *core.getAudioDataLoader();
    auto* zone = loader.addMappedSample (1);
    // One key only, so the lookup for layer 1 and key 64 on the audio thread asks for just this
    // zone.
    zone->lowkey = zone->highkey = 64;

    std::atomic<bool> running { true };
    std::atomic<int> blocksWhileLoading { 0 }, blocks { 0 }, sawIncompleteZone { 0 };
    // The load stands, marked loading with the audio going, until the audio
    // has rendered a block through it: so on a machine too busy to run the
    // audio thread while a decode of a few milliseconds runs as well.
    std::atomic<bool> markedLoading { false };
    // Set before the load is queued. It holds the load until one block has been counted, looking
    // up to 60000 times with a millisecond between; if no block comes the load goes on, and the
    // check on blocksWhileLoading fails.
    loader.whileMarkedLoading = [&] (const MappedSample&) {
        markedLoading = true;
        for (int looks = 0; looks < 60000 && blocksWhileLoading.load() == 0; ++looks)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            // Sleeps before taking the lock, so that there is a gap in each turn in which the
            // loader can suspend the processor or change its zones.
            std::this_thread::sleep_for (std::chrono::microseconds (100));
            // What a host wrapper does: render only while not suspended, under the callback lock.
            const juce::ScopedLock sl (core.getCallbackLock());
            if (core.isSuspended())
                continue;
            buffer.clear();
            core.processBlock (buffer, midi);
            ++blocks;
            // Read under the same lock as the block just rendered, so a block counts only if the
            // zone was still marked when it ended.
            if (zone->loading)
                ++blocksWhileLoading;
            // Finding no zone, or another one, is fine while the load runs. What counts against it
            // is finding this zone while it is marked, has no sample, or has a frame count that
            // differs from its sample's.
            auto* found = loader.getMappingStore().findZoneForVoice (1, 64, 100);
            if (found == zone && (found->loading || found->sampleData == nullptr
                                  || found->sampleData->getNumFrames() != (int) found->frameCount))
                ++sawIncompleteZone;
        }
    });

    loader.loadSample (longFile, zone, true);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return loader.getThreadPool().getNumJobs() == 0; }, 60000));
    // Waits for more than ten blocks in all, so that the audio thread has really been rendering
    // before it is stopped.
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return blocks.load() > 10; }, 60000));
    running = false;
    audio.join();
    // The hook refers to local variables that are destroyed before core, so it is taken off while
    // they still exist.
    loader.whileMarkedLoading = nullptr;

    EXPECT_TRUE (markedLoading.load());
    EXPECT_EQ (zone->frameCount, 60 * 44100);
    EXPECT_GT (blocksWhileLoading.load(), 0) << "decoding runs with audio going";
    EXPECT_EQ (sawIncompleteZone.load(), 0) << "the audio thread only sees the zone once it is complete";
    EXPECT_EQ (loader.getMappingStore().findZone (1, 64, 100), zone);
}
