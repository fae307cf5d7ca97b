/*
 * Checks which frames the audition player reads, at what step, when it stops and how it loads a
 * file for preview. Zones built here hold their frame indices on the left side, are started with
 * play or playFrom, and are drained through render, so the returned values are the read positions
 * themselves. Preview cases go through the processor's startAudition instead, which decodes on a
 * thread pool: they pump the message loop until the pool has no jobs before looking at the
 * audition zone. The last case takes the audition through processBlock.
 */
#include <gtest/gtest.h>

#include "common/TestHelpers.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "SampleFixtures.h"
#include "samples/AuditionPlayer.h"
#include "samples/KivAudioDataLoader.h"

using namespace samplefixtures;

namespace
{
// The rate the processor plays the audition out at.
constexpr float processorRate = 44100.0f;

/** A main-loader zone of n frames whose left value is its frame index, so the
    audition's output tells which frames it read. */
MappedSample* indexedZone (KivAudioDataLoader& loader, int frames, float rate)
{
    auto* zone = loader.addMappedSample (2);
    // The key carries both arguments, so zones of different length or rate do not ask for the same
    // pool entry.
    auto* entry = loader.getMappingLists().getOrCreateSampleData ("indexed" + juce::String (frames) + "@" + juce::String (rate));
    std::vector<float> values;
    for (int i = 0; i < frames; ++i)
    {
        values.push_back ((float) i);
        // The right side is the left one negated, so the two cancel when summed; the callback test
        // relies on that.
        values.push_back (-(float) i);
    }
    // The size counts floats, not frames: 1000 frames pass 2000 values, left and right
    // interleaved.
    entry->setFrames (values.data(), values.size());
    entry->sampleRate = rate;
    zone->sampleData = entry;
    zone->frameCount = frames;
    zone->sampleRate = rate;
    // The end is inclusive: 1000 frames end at 999.
    zone->endsample = frames - 1;
    return zone;
}

/** Runs the mix until it falls silent (or the limit), returning the left values. */
std::vector<float> render (AuditionPlayer& player, int limit)
{
    std::vector<float> out;
    // The player sets its zone's frameCount to 0 when the audition ends, so the size of the result
    // is the number of reads that found it playing. The limit must exceed the expected length, or
    // the size would show the limit and not the stop.
    for (int i = 0; i < limit && player.getAuditionZone()->frameCount > 0; ++i)
    {
        float left = 0.0f, right = 0.0f;
        player.getNextSample (left, right, processorRate);
        out.push_back (left);
    }
    return out;
}

// A processor with shortcuts to its audition player and main loader. The references point into
// core, so core must stay declared first: members are initialised in the order they are declared.
struct Instance
{
    KivCore core;
    AuditionPlayer& player = *core.getAuditionPlayer();
    KivAudioDataLoader& main = *core.getAudioDataLoader();
};
} // namespace

TEST (AuditionPlayer, TheAuditionZoneIsTheSecondZoneOfItsOwnLoader)
{
    Instance s;
    auto& lists = s.player.getLoader().getMappingLists();
    ASSERT_EQ (lists.getNumZones (0), 2);
    EXPECT_EQ (lists.getZone (0, 0)->url, "Saw");
    EXPECT_EQ (lists.getZone (0, 1), s.player.getAuditionZone());
    EXPECT_EQ (s.player.getAuditionZone()->frameCount, 0);
    EXPECT_FALSE (s.player.isAuditioning());
    float left = 0.0f, right = 0.0f;
    s.player.getNextSample (left, right, processorRate);
    EXPECT_EQ (left, 0.0f) << "silent while idle";
}

TEST (AuditionPlayer, PlayReadsEveryFrameUpToTheEndAtEqualRates)
{
    Instance s;
    auto* zone = indexedZone (s.main, 1000, 44100.0f);
    s.player.play (1.0f, zone);
    const auto out = render (s.player, 5000);
    ASSERT_EQ (out.size(), 1000u) << "frames 0 to 999, then it stops";
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (out[(size_t) i], (float) i);
    EXPECT_FALSE (s.player.isAuditioning());

    // Gain scales both sides.
    s.player.play (0.5f, zone);
    // The first call reads frame 0, which is zero on both sides; the second reads frame 1, so 1 *
    // 0.5 and -1 * 0.5 remain.
    float left = 0.0f, right = 0.0f;
    s.player.getNextSample (left, right, processorRate);
    s.player.getNextSample (left, right, processorRate);
    EXPECT_FLOAT_EQ (left, 0.5f);
    EXPECT_FLOAT_EQ (right, -0.5f);
}

TEST (AuditionPlayer, AHalfRateSampleOutputsEachFrameTwice)
{
    Instance s;
    // 22050 / 44100 moves the position by half a frame per output.
    auto* zone = indexedZone (s.main, 100, 22050.0f);
    s.player.play (1.0f, zone);
    const auto out = render (s.player, 1000);
    ASSERT_EQ (out.size(), 199u) << "positions 0, 0.5 ... 99 are read; 99.5 ends it";
    // The position is cut to a whole frame, not interpolated: outputs 4 and 5, at 2.0 and 2.5,
    // both give frame 2.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], (float) (i / 2));
}

TEST (AuditionPlayer, ARateOfZeroPlaysAs44100)
{
    Instance s;
    // Taken literally, a rate of 0 would give a step of 0 and never leave the first frame; 50
    // outputs for 50 frames show a step of 1.
    auto* zone = indexedZone (s.main, 50, 0.0f);
    s.player.play (1.0f, zone);
    EXPECT_EQ (render (s.player, 1000).size(), 50u);
}

TEST (AuditionPlayer, PlayFromClampsTheFrameAndNullStops)
{
    Instance s;
    s.core.getParamHelper()->modulatedValues[1] = 0.25f;
    auto* zone = indexedZone (s.main, 100, 44100.0f);

    // From frame 90 to the inclusive end 99 there are 10 frames to play.
    s.player.playFrom (s.core.getParamHelper()->modulatedValues[1], zone, 90);
    auto out = render (s.player, 1000);
    ASSERT_EQ (out.size(), 10u);
    EXPECT_FLOAT_EQ (out.front(), 0.25f * 90.0f) << "the gain is the engine's volume";

    // One start lies far past the end, the other before the beginning.
    for (int frame : { 100000, -50 })
    {
        SCOPED_TRACE (frame);
        zone->endsample = 1000000; // a stored end beyond the data must not lead past it either
        s.player.playFrom (s.core.getParamHelper()->modulatedValues[1], zone, frame);
        out = render (s.player, 2000);
        ASSERT_LE (out.size(), 100u);
        // 0.25 * 99 = 24.75 is the largest value a real frame can give here; a larger one would
        // come from outside the data.
        for (float v : out)
            ASSERT_LE (v, 0.25f * 99.0f);
    }

    // Puts back the true end, so the audition below is surely running when the null zone stops it.
    zone->endsample = 99;
    s.player.playFrom (s.core.getParamHelper()->modulatedValues[1], zone, 0);
    EXPECT_TRUE (s.player.isAuditioning());
    s.player.playFrom (s.core.getParamHelper()->modulatedValues[1], nullptr, 0);
    EXPECT_FALSE (s.player.isAuditioning());
}

TEST (AuditionPlayer, TheMainPoolMayDropDataTheAuditionPlays)
{
    Instance s;
    auto* zone = indexedZone (s.main, 1000, 44100.0f);
    s.player.play (1.0f, zone);
    // Uses up frames 0 to 9, so after the pool is cleared 990 frames remain, starting with frame
    // 10.
    render (s.player, 10);

    // Clearing the main loader frees its pool; the audition keeps its own reference.
    s.main.setLoading (true, true);
    {
        // The lock covers just the clearing and is released before setLoading is called again.
        const juce::ScopedLock sl (s.main.getMappingStore().getLock());
        s.main.getMappingLists().clearAllLayers();
    }
    s.main.setLoading (false, false);
    EXPECT_EQ (s.main.getMappingLists().getPoolSize(), 0);

    const auto out = render (s.player, 5000);
    ASSERT_EQ (out.size(), 990u);
    EXPECT_EQ (out.front(), 10.0f);
    EXPECT_EQ (out.back(), 999.0f);
}

TEST (AuditionPlayer, PreviewsPlayTheFirstTenSecondsOfAFile)
{
    TempFolder temp;
    Instance s;
    auto file = temp.file ("long.wav");
    // Twice the length a preview keeps, so the cut shows.
    ASSERT_TRUE (writeWav (file, rampBuffer (2, 20 * 44100), 44100.0, 16));

    s.core.startAudition (file.getFullPathName(), 0.8f);
    auto& pool = s.player.getLoader().getThreadPool();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return pool.getNumJobs() == 0; }, 60000));

    auto* zone = s.player.getAuditionZone();
    // 10 s * 44100 = 441000 is an inclusive end, hence one more output than that below.
    EXPECT_EQ (zone->endsample, 441000);
    EXPECT_EQ (render (s.player, 1000000).size(), 441001u);

    // Stopping does not cancel a preview being loaded: it plays once decoded.
    // The worker is held busy so the stop surely comes before the decode.
    juce::WaitableEvent release;
    // Occupies the worker until the event is signalled. It holds the event by reference, so the
    // event must outlive the job. The wait is limited to 10 s, so a test that gives up early does
    // not block the pool for good.
    struct Blocker : juce::ThreadPoolJob
    {
        explicit Blocker (juce::WaitableEvent& e) : juce::ThreadPoolJob ("blocker"), event (e) {}
        JobStatus runJob() override
        {
            event.wait (10000);
            return jobHasFinished;
        }
        juce::WaitableEvent& event;
    };
    // Queued before the preview, so the preview's decode has to wait behind it while the stop is
    // issued.
    s.player.getLoader().addJob (new Blocker (release));
    s.core.startAudition (file.getFullPathName(), 0.8f);
    s.core.stopAudition();
    release.signal();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return pool.getNumJobs() == 0; }, 60000));
    EXPECT_TRUE (s.player.isAuditioning());
    s.core.stopAudition();
    EXPECT_FALSE (s.player.isAuditioning());

    s.core.startAudition (temp.file ("missing.wav").getFullPathName(), 1.0f);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return pool.getNumJobs() == 0; }, 60000));
    EXPECT_EQ (zone->statusText, "File not found");
    EXPECT_FALSE (s.player.isAuditioning());
    EXPECT_TRUE (render (s.player, 10).empty());
}

// Browsing through files keeps only the preview that plays decoded.
TEST (AuditionPlayer, APreviewLetsTheLastOneGo)
{
    TempFolder temp;
    Instance s;
    auto& pool = s.player.getLoader().getThreadPool();
    auto& lists = s.player.getLoader().getMappingLists();
    // A new instance may still be loading its own first zone; counting the pool earlier would give
    // a baseline that shifts later.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return pool.getNumJobs() == 0; }, 60000));
    const int idle = lists.getPoolSize(); // its own first zone's "Saw"

    // The lengths differ (4000, 4100, 4200, 4300), so the frame count tells the new preview from
    // the one before it.
    for (int i = 0; i < 4; ++i)
    {
        auto file = temp.file ("take" + juce::String (i) + ".wav");
        ASSERT_TRUE (writeWav (file, rampBuffer (2, 4000 + 100 * i), 44100.0, 16));
        s.core.startAudition (file.getFullPathName(), 0.8f);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return pool.getNumJobs() == 0; }, 60000));
        EXPECT_EQ (s.player.getAuditionZone()->frameCount.load(), 4000 + 100 * i);
        // One entry more than idle, however many previews came before: the last one's data has
        // left the pool.
        EXPECT_EQ (lists.getPoolSize(), idle + 1) << "after preview " << i;
        EXPECT_EQ (render (s.player, 100000).size(), (size_t) (4000 + 100 * i)) << "the new preview plays whole";
    }

    s.core.startAudition (temp.file ("missing.wav").getFullPathName(), 0.8f);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return pool.getNumJobs() == 0; }, 60000));
    EXPECT_EQ (lists.getPoolSize(), idle) << "a failed preview holds nothing either";
}

TEST (AuditionPlayer, TheAudioCallbackMixesTheAudition)
{
    Instance s;
    s.core.setRateAndBufferSizeDetails (44100.0, 64);
    s.core.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    buffer.clear();
    s.core.processBlock (buffer, midi); // the engine takes up the rate

    auto* zone = indexedZone (s.main, 1000, 44100.0f);
    s.player.play (1.0f, zone);
    buffer.clear();
    s.core.processBlock (buffer, midi);
    // Frame i gives i on the left and -i on the right, so the sum is 0 unless the engine adds
    // sound of its own. Silence would pass this as well, which is why sample 63 is checked by
    // value afterwards.
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR (buffer.getSample (0, i) + buffer.getSample (1, i), 0.0f, 1e-3f);
    EXPECT_NEAR (buffer.getSample (0, 63), 63.0f, 1e-3f);
}
