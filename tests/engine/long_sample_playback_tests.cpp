#include <gtest/gtest.h>

#include "PlaybackFixtures.h"
#include "engine/SamplePlayHead.h"
#include "params/EngineIndex.h"

// Whole-bank imports put every zone inside one long sample, and long
// recordings loop minutes in: loop points tens of millions of frames in,
// beyond 2^24, where a float no longer holds every frame.

using namespace playbacktest;

namespace
{
double centsBetween (double frequency, double reference)
{
    return 1200.0 * std::log2 (frequency / reference);
}
} // namespace

TEST (LongSamplePlayback, LoopsFarIntoALongSampleKeepTheirPitch)
{
    // One cycle of a sine in a loop of 506 frames: played at the root key the
    // output is that sine at the zone's rate / 506. Points snapped to 2 or 8
    // frames looped 508 or 512 frames (+7, +20 cents) and dropped the
    // fraction of the position at every wrap.
    struct Case
    {
        const char* what;
        int loopStart;
        bool reverse;
        float zoneRate;
    };
    const Case cases[] = {
        { "a million frames in", 1000003, false, 44100.0f },
        { "20 million frames in", 20000001, false, 44100.0f },
        { "70 million frames in", 70000003, false, 44100.0f },
        { "70 million frames in, reverse", 70000003, true, 44100.0f },
        { "six minutes into a 48 kHz recording, read at 44.1 kHz", 17280001, false, 48000.0f },
    };
    constexpr int loopFrames = 506, margin = 3000;

    for (const auto& c : cases)
    {
        const SparseZoneData data (c.loopStart + loopFrames + margin, c.loopStart - margin, loopFrames + 2 * margin,
                                   [] (int i, int) {
                                       return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (i - margin)
                                                                       / loopFrames);
                                   },
                                   c.zoneRate);
        EngineRig rig;
        auto& zone = zoneA (rig);
        data.attach (zone);
        zone.loopenabled = 1;
        zone.reverse = c.reverse ? 1 : 0;
        zone.loopstartsample = c.loopStart;
        zone.loopendsample = c.loopStart + loopFrames - 1;

        rig.noteOn (60);
        rig.render (8000);
        const double frequency = zeroCrossingFrequency (rig.render (44100));
        EXPECT_NEAR (centsBetween (frequency, c.zoneRate / loopFrames), 0.0, 0.5) << c.what;
    }
}

TEST (LongSamplePlayback, AHeadFarIntoASamplePlaysWhatItPlaysNearItsStart)
{
    // The same noise at the start of a sample and 70 million frames into
    // another, each running to its sample's end. At steps that are exact at both
    // places (multiples of 1/8) and with offsets that are whole frames, every
    // loop type, the crossfade, the fades, the stop point and a release give
    // the same bits in both, and the far head's positions, stop point and
    // loop window are the near head's moved by the distance, exactly.
    constexpr int count = 1200, nearFrom = 0, farFrom = 70000003;
    constexpr double distance = farFrom - nearFrom;
    juce::Random random (3);
    std::vector<float> noise (2 * count);
    for (auto& x : noise)
        x = random.nextFloat() - 0.5f;
    const auto valueOf = [&noise] (int i, int channel) { return noise[(size_t) (2 * i + channel)]; };
    const SparseZoneData nearData (nearFrom + count, nearFrom, count, valueOf);
    const SparseZoneData farData (farFrom + count, farFrom, count, valueOf);

    struct Setting
    {
        const char* what;
        float crossfade, attack, release;
        float start, end, loopStart, loopEnd; // modulation offsets, whole frames here
    };
    const Setting settings[] = {
        { "plain", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
        { "crossfade and fades", 0.25f, 0.125f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f },
        { "start, end and loop points modulated", 0.0f, 0.0f, 0.0f, 0.125f, 0.25f, 0.25f, -0.25f },
    };

    const auto loops = everyLoopShape();

    EngineRig rig;
    PlainModulation plain (rig.helper());
    constexpr int reads = 3000, releaseAt = 2000;

    for (const auto& s : settings)
        for (const auto& loop : loops)
            for (float speed : { 1.0f, 0.375f, 2.5f })
            {
                setLayerAPointOffsets (rig.helper(), s.start, s.end, s.loopStart, s.loopEnd);

                MappedSample zones[2];
                for (int z = 0; z < 2; ++z)
                {
                    auto& zone = zones[z];
                    const int from = z == 0 ? nearFrom : farFrom;
                    (z == 0 ? nearData : farData).attach (zone);
                    // A region of 1120 frames, a loop of 320 frames with 192
                    // (or 512) after it: the modulation offsets are whole frames.
                    zone.startsample = from + 40;
                    zone.endsample = from + 1160;
                    zone.loopenabled = loop.on ? 1 : 0;
                    zone.reverse = loop.reverse ? 1 : 0;
                    zone.pingpongloop = loop.pingPong ? 1 : 0;
                    zone.loopstartsample = from + (loop.inverted ? 1008 : 688);
                    zone.loopendsample = from + (loop.inverted ? 688 : 1008);
                    zone.fadeinsamples = s.crossfade;
                    zone.attack = s.attack;
                    zone.release = s.release;
                }

                // The near head takes the loop rule at every step, the far
                // heads skip it where they can, one frame or a run at a time.
                SamplePlayHead nearHead (&plain.modulation, 0, 99), farHead (&plain.modulation, 0, 99),
                    farRun (&plain.modulation, 0, 99);
                nearHead.useQuietSpans (false);
                nearHead.start (&zones[0], 0.0f);
                farHead.start (&zones[1], 0.0f);
                farRun.start (&zones[1], 0.0f);
                const auto where = [&] (int frame) {
                    return std::string (s.what) + ", type " + std::to_string (nearHead.getLoopType()) + ", speed "
                         + std::to_string (speed) + ", frame " + std::to_string (frame);
                };
                // (Differences of exact values are exact: they show where a far point landed.)
                ASSERT_EQ (farHead.getPosition() - distance, nearHead.getPosition()) << where (0);
                ASSERT_EQ (farHead.getStopPoint() - distance, nearHead.getStopPoint()) << where (0);

                std::vector<float> ran (2 * reads);
                for (int i = 0; i < reads; i += 50)
                {
                    if (i == releaseAt)
                        farRun.stopLooping();
                    farRun.readRun (ran.data() + 2 * i, 50, speed);
                }

                for (int i = 0; i < reads; ++i)
                {
                    if (i == releaseAt)
                    {
                        nearHead.stopLooping();
                        farHead.stopLooping();
                    }
                    float nearLeft = 0.0f, nearRight = 0.0f, farLeft = 0.0f, farRight = 0.0f;
                    const bool nearEnded = nearHead.read (nearLeft, nearRight, speed);
                    ASSERT_EQ (farHead.read (farLeft, farRight, speed), nearEnded) << where (i);
                    ASSERT_EQ (bitsOf (farLeft), bitsOf (nearLeft)) << where (i);
                    ASSERT_EQ (bitsOf (farRight), bitsOf (nearRight)) << where (i);
                    ASSERT_EQ (bitsOf (ran[(size_t) (2 * i)]), bitsOf (nearLeft)) << "run, " << where (i);
                    ASSERT_EQ (bitsOf (ran[(size_t) (2 * i + 1)]), bitsOf (nearRight)) << "run, " << where (i);
                    if (! nearEnded)
                    {
                        ASSERT_EQ (farHead.getPosition() - distance, nearHead.getPosition()) << where (i);
                        ASSERT_EQ (farHead.getLoopStart() - distance, nearHead.getLoopStart()) << where (i);
                        ASSERT_EQ (farHead.getLoopEnd() - distance, nearHead.getLoopEnd()) << where (i);
                    }
                }
            }
}
