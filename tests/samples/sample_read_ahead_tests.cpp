#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "SampleFixtures.h"
#include "common/LandedZone.h"
#include "common/SpecialFiles.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/SampleReadAhead.h"

using namespace samplefixtures;
using kivtest::Watchdog;
using kivtest::LandedZone;

namespace
{
/** A decode as the tests need it: each path's one frame holds its number;
    "stuck" paths wait like a FIFO nobody writes to, until they are asked to
    stop; "held" paths wait until the test lets them go; "bad" paths fail.
    Records which paths started. */
struct ScriptedDecode
{
    SampleDecoder::Result operator() (const juce::String& path, PooledSampleData& entry,
                                      const std::function<bool()>& shouldAbort)
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            started.add (path);
        }
        ++running;
        struct Leave
        {
            std::atomic<int>& count;
            ~Leave() { --count; }
        } leave { running };

        if (path.startsWith ("stuck"))
        {
            while (! shouldAbort())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            return SampleDecoder::Result::aborted;
        }
        if (path.startsWith ("bad"))
            return SampleDecoder::Result::invalid;
        while (path.startsWith ("held") && ! letGo && ! shouldAbort())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        // Later files finish first, so that the order of taking is not the order of finishing.
        const int number = path.getTrailingIntValue();
        std::this_thread::sleep_for (std::chrono::microseconds (200 * (10 - number % 10)));
        const float frame[2] = { (float) number, (float) number };
        entry.setFrames (frame, 2);
        return SampleDecoder::Result::ok;
    }

    juce::StringArray startedPaths()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return started;
    }

    std::mutex mutex;
    juce::StringArray started;
    std::atomic<int> running { 0 };
    std::atomic<bool> letGo { false };
};

SampleReadAhead::Decode decodeWith (ScriptedDecode& script)
{
    return [&script] (const juce::String& path, PooledSampleData& entry, const std::function<bool()>& shouldAbort) {
        return script (path, entry, shouldAbort);
    };
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto start = std::chrono::steady_clock::now();
    while (! condition())
    {
        if (kivtest::millisecondsSince (start) > timeoutMs)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

/** Tickets for count paths, in order: "/f0", "/f1", ... unless pathOf names them. */
std::vector<SampleReadAhead::TicketPtr> requestFiles (SampleReadAhead& readAhead, int count,
                                                       const std::function<juce::String (int)>& pathOf = {})
{
    std::vector<SampleReadAhead::TicketPtr> tickets;
    for (int i = 0; i < count; ++i)
        tickets.push_back (readAhead.request (pathOf ? pathOf (i) : "/f" + juce::String (i)));
    return tickets;
}

void cancelAll (SampleReadAhead& readAhead, std::vector<SampleReadAhead::TicketPtr>& tickets)
{
    for (auto& ticket : tickets)
        readAhead.cancel (ticket);
}

/** How many decodes have started once every thread waits for work and none
    may start one (what has started then is all that will start until the
    next take or cancel); -1 when that never comes. */
int startedWhenQuiet (SampleReadAhead& readAhead, ScriptedDecode& script)
{
    return waitUntil ([&] { return readAhead.isQuiet(); }) ? script.startedPaths().size() : -1;
}
} // namespace

TEST (SampleReadAhead, DecodesAreTakenInTheOrderAskedWhateverOrderTheyFinish)
{
    ScriptedDecode script;
    SampleReadAhead readAhead (decodeWith (script), 3);
    EXPECT_EQ (readAhead.getNumThreads(), 0) << "no thread before the first request";

    auto tickets = requestFiles (readAhead, 40);
    EXPECT_EQ (readAhead.getNumThreads(), 3);
    ASSERT_TRUE (waitUntil ([&] { return script.startedPaths().size() >= 8; }));
    const auto startedFirst = script.startedPaths();

    int served = 0;
    for (int i = 0; i < 40; ++i)
    {
        const auto path = "/f" + juce::String (i);
        auto entry = readAhead.take (tickets[(size_t) i], {});
        if (entry == nullptr)
        {
            // Not started yet: the caller decodes it itself. A decode that
            // had started is always waited for.
            EXPECT_FALSE (startedFirst.contains (path)) << path;
            continue;
        }
        ++served;
        EXPECT_EQ (entry->name, path);
        ASSERT_EQ (entry->getNumFrames(), 1);
        EXPECT_EQ (entry->data()[0], (float) i);
    }
    // The threads ran ahead: every file they had started before the first
    // take was served from them (how many more depends on the scheduler).
    EXPECT_GE (served, startedFirst.size());
}

TEST (SampleReadAhead, ThreadsStartOnlyAsTheQueueNeedsThem)
{
    // A loader that decodes one file at a time (previews) keeps one thread;
    // a burst of requests starts the rest.
    ScriptedDecode script;
    SampleReadAhead readAhead (decodeWith (script), 4);
    for (int i = 0; i < 6; ++i)
    {
        auto ticket = readAhead.request ("/one" + juce::String (i));
        ASSERT_TRUE (waitUntil ([&] { return script.startedPaths().size() == i + 1 && script.running == 0; }));
        EXPECT_NE (readAhead.take (ticket, {}), nullptr);
        EXPECT_EQ (readAhead.getNumThreads(), 1) << "after " << i + 1 << " files one at a time";
    }

    std::vector<SampleReadAhead::TicketPtr> burst;
    for (int i = 0; i < 20; ++i)
        burst.push_back (readAhead.request ("/burst" + juce::String (i)));
    EXPECT_EQ (readAhead.getNumThreads(), 4);
    for (auto& ticket : burst)
        readAhead.cancel (ticket);
}

TEST (SampleReadAhead, TicketsThatCannotBeServedGiveNothingAndNeverWait)
{
    ScriptedDecode script;
    SampleReadAhead readAhead (decodeWith (script), 1);

    auto bad = readAhead.request ("bad");
    EXPECT_EQ (readAhead.request ("bad"), nullptr) << "a path asked for and not taken is asked for once";
    ASSERT_TRUE (waitUntil ([&] { return script.startedPaths().contains ("bad") && script.running == 0; }));
    EXPECT_EQ (readAhead.take (bad, {}), nullptr) << "a failed decode is left to the caller";
    EXPECT_EQ (readAhead.take (nullptr, {}), nullptr);
    EXPECT_EQ (readAhead.request (""), nullptr);

    // One thread, held by a file that never ends: what is queued behind it is
    // refused at once, and never decoded afterwards.
    auto stuck = readAhead.request ("stuck");
    ASSERT_TRUE (waitUntil ([&] { return script.startedPaths().contains ("stuck"); }));
    auto behind = readAhead.request ("/f1");
    auto cancelled = readAhead.request ("/f2");
    readAhead.cancel (cancelled);
    {
        // Waiting for the stuck one would never end: the watchdog tells a hang from a slow machine.
        Watchdog watchdog ("a take of a ticket queued behind a stuck decode", 60);
        EXPECT_EQ (readAhead.take (behind, {}), nullptr);
    }

    // Waiting for the stuck one ends with the caller's stop request, and only
    // with it: the request is raised once the take has looked at it a few times.
    std::atomic<bool> stop { false };
    std::atomic<int> looks { 0 };
    std::thread stopper ([&] {
        waitUntil ([&] { return looks >= 3; }, 60000);
        stop = true;
    });
    {
        Watchdog watchdog ("a take of a stuck decode with its stop request raised", 60);
        EXPECT_EQ (readAhead.take (stuck, [&] { ++looks; return stop.load(); }), nullptr);
    }
    EXPECT_TRUE (stop) << "the take returned before its caller asked it to stop";
    stopper.join();

    // The abandoned decode stops; the queued and the cancelled never start.
    ASSERT_TRUE (waitUntil ([&] { return script.running == 0; }));
    auto after = readAhead.request ("/f3");
    ASSERT_TRUE (waitUntil ([&] { return script.startedPaths().contains ("/f3"); }));
    EXPECT_FALSE (script.startedPaths().contains ("/f1"));
    EXPECT_FALSE (script.startedPaths().contains ("/f2"));
    readAhead.cancel (after);
}

TEST (SampleReadAhead, OnlyAFewDecodesWaitAheadOfTheCaller)
{
    // Each step waits until every thread waits for work and none may start
    // one (isQuiet): what has started then is all that will start until the
    // next take or cancel, however the threads were scheduled.
    ScriptedDecode script;
    SampleReadAhead readAhead (decodeWith (script), 3, 4);
    auto tickets = requestFiles (readAhead, 30);

    EXPECT_EQ (startedWhenQuiet (readAhead, script), 4) << "four decoded, none taken: the threads wait";

    // Small files: a place freed starts nothing until half the places are
    // free, not even on a thread still awake from its last decode; then the
    // threads fill them all in a row.
    auto first = readAhead.take (tickets[0], {});
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (startedWhenQuiet (readAhead, script), 4) << "one place free: the threads still wait";

    // Cancelled finished decodes make room too.
    readAhead.cancel (tickets[1]);
    EXPECT_EQ (startedWhenQuiet (readAhead, script), 6);
    readAhead.cancel (tickets[2]);
    EXPECT_EQ (startedWhenQuiet (readAhead, script), 6);
    readAhead.cancel (tickets[3]);
    EXPECT_EQ (startedWhenQuiet (readAhead, script), 8);
    cancelAll (readAhead, tickets);
}

TEST (SampleReadAhead, AThreadFinishingItsDecodeAsAPlaceFreesStartsNoMore)
{
    // The last of the four places is still being decoded when the first is
    // taken: the thread that finishes it afterwards finds three ahead and
    // must wait like the others, not start a fifth.
    ScriptedDecode script;
    SampleReadAhead readAhead (decodeWith (script), 3, 4);
    auto tickets = requestFiles (readAhead, 12, [] (int i) { return (i == 3 ? "held" : "/f") + juce::String (i); });
    ASSERT_TRUE (waitUntil ([&] { return script.startedPaths().size() == 4 && script.running == 1; }));
    ASSERT_NE (readAhead.take (tickets[0], {}), nullptr);
    script.letGo = true;
    ASSERT_TRUE (waitUntil ([&] { return readAhead.isQuiet(); }));
    EXPECT_EQ (script.startedPaths().size(), 4);
    cancelAll (readAhead, tickets);
}

TEST (SampleReadAhead, WhenTheBytesAheadAreTheLimitEachDecodeTakenStartsAnother)
{
    // Each decoded entry holds one frame and the wrap values: 34 floats.
    constexpr size_t entryBytes = 34 * sizeof (float);
    ScriptedDecode script;
    // One thread, so that no decode starts while another is about to finish.
    SampleReadAhead readAhead (decodeWith (script), 1, 16, 3 * entryBytes - 1);
    auto tickets = requestFiles (readAhead, 30);

    EXPECT_EQ (startedWhenQuiet (readAhead, script), 3) << "three held back by their bytes, not their count";
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_NE (readAhead.take (tickets[(size_t) i], {}), nullptr);
        EXPECT_EQ (startedWhenQuiet (readAhead, script), 4 + i) << "taken " << i + 1;
    }
    cancelAll (readAhead, tickets);
}

TEST (SampleReadAhead, DeletionStopsADecodeThatWouldNeverEnd)
{
    ScriptedDecode script;
    {
        Watchdog watchdog ("read-ahead deleted with a stuck decode", 60);
        SampleReadAhead readAhead (decodeWith (script), 2);
        auto stuck = readAhead.request ("stuck1");
        auto stuckToo = readAhead.request ("stuck2");
        auto queued = readAhead.request ("/f1");
        ASSERT_TRUE (waitUntil ([&] { return script.running == 2; }));
        // Tickets may outlive it.
        juce::ignoreUnused (stuck, stuckToo, queued);
    }
    EXPECT_EQ (script.running, 0);
}

//==============================================================================
TEST (SampleReadAhead, QueuedLoadsLandAsLoadsOneByOneOnTheCallingThread)
{
    TempFolder temp;
    juce::StringArray paths;
    for (int i = 0; i < 60; ++i)
    {
        const auto file = temp.file ("s" + juce::String (i) + ".wav");
        const int frames = 50 + 37 * i;
        if (i % 7 == 3)
            ASSERT_TRUE (writeWav (file, rampBuffer (2, frames), 48000.0, 24, loopMetadata ({ { 5, frames - 9 } })));
        else
            ASSERT_TRUE (writeWav (file, sineBuffer (i % 2 + 1, frames, 44100.0, 100.0 + i, 0.1f + 0.01f * (float) i),
                                   44100.0, 16));
        paths.add (file.getFullPathName());
        if (i % 10 == 4)
            paths.add (temp.file ("s" + juce::String (i / 2) + ".wav").getFullPathName()); // shared with an earlier zone
    }
    ASSERT_TRUE (temp.file ("broken.wav").replaceWithText ("RIFF, but nothing more"));
    ASSERT_TRUE (kivtest::makeFifo (temp.file ("fifo.wav")));
    for (const auto* odd : { "missing.wav", "broken.wav", "fifo.wav" })
        paths.insert (17, temp.file (odd).getFullPathName());
    paths.insert (30, "Sine");

    KivAudioDataLoader queued (nullptr, nullptr), oneByOne (nullptr, nullptr);
    std::vector<MappedSample*> queuedZones;
    for (const auto& path : paths)
    {
        auto* zone = queued.addMappedSample (1);
        zone->isromsample = path == "Sine" ? 1 : 0;
        queuedZones.push_back (zone);
        queued.loadSampleOrRom (path, zone, true);

        auto* reference = oneByOne.addMappedSample (1);
        oneByOne.loadSampleNow (path, reference, path == "Sine", true);
    }
    ASSERT_TRUE (waitUntil ([&] { return queued.getThreadPool().getNumJobs() == 0; }, 20000));

    ASSERT_EQ (queued.getMappingLists().getNumZones (1), paths.size());
    for (int i = 0; i < paths.size(); ++i)
    {
        SCOPED_TRACE (paths[i]);
        EXPECT_TRUE (LandedZone (*queued.getMappingLists().getZone (1, i)) == LandedZone (*oneByOne.getMappingLists().getZone (1, i)));
        EXPECT_FALSE (queuedZones[(size_t) i]->loading);
    }
    EXPECT_EQ (queued.getMappingLists().getZone (1, 17)->statusText, "Invalid Format") << "the FIFO, refused";

    // The same entries in the same order, each shared by the same zones.
    auto& a = queued.getMappingLists();
    auto& b = oneByOne.getMappingLists();
    ASSERT_EQ (a.getPoolSize(), b.getPoolSize());
    for (int i = 0; i < a.getPoolSize(); ++i)
        EXPECT_EQ (a.getPoolEntry (i)->name, b.getPoolEntry (i)->name);
    for (int i = 0; i < paths.size(); ++i)
        for (int j = i + 1; j < paths.size(); ++j)
            EXPECT_EQ (a.getZone (1, i)->sampleData == a.getZone (1, j)->sampleData && a.getZone (1, i)->sampleData != nullptr,
                       b.getZone (1, i)->sampleData == b.getZone (1, j)->sampleData && b.getZone (1, i)->sampleData != nullptr);
}

TEST (SampleReadAhead, ALoaderDeletedWhileItsFilesAreDecodedAheadStopsAtOnce)
{
    TempFolder temp;
    ASSERT_TRUE (kivtest::makeFifo (temp.file ("fifo.wav")));
    juce::StringArray paths;
    for (int i = 0; i < 8; ++i)
    {
        const auto file = temp.file ("long" + juce::String (i) + ".wav");
        ASSERT_TRUE (writeWav (file, sineBuffer (2, 44100 * 10, 44100.0, 440.0 + i), 44100.0, 16));
        paths.add (file.getFullPathName());
        paths.add (temp.file ("fifo.wav").getFullPathName());
    }

    {
        Watchdog watchdog ("a loader deleted with loads queued", 60);
        KivAudioDataLoader loader (nullptr, nullptr);
        for (int i = 0; i < 400; ++i)
            loader.loadSampleOrRom (paths[i % paths.size()], loader.addMappedSample (i % 4), true);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    EXPECT_EQ (KivAudioDataLoader::getNumRunningJobs(), 0);
}
