#include <gtest/gtest.h>

#include "PlaybackFixtures.h"
#include "params/EngineIndex.h"
#include "engine/LayerSamplePlayer.h"
#include "engine/SamplePlayHead.h"

using namespace playbacktest;
namespace id = ParameterIds;

namespace
{
/** Phase (radians, against absolute sample time) and amplitude of the tone
    at frequency hz within a Hann-windowed stretch of the signal. */
std::pair<double, double> tonePhaseAndLevel (const std::vector<float>& signal, size_t begin, size_t length, double hz)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    const double w = 2.0 * juce::MathConstants<double>::pi * hz / rate;
    for (size_t k = 0; k < length; ++k)
    {
        const double hann = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) k / (double) length);
        const double n = (double) (begin + k);
        re += signal[begin + k] * hann * std::cos (w * n);
        im -= signal[begin + k] * hann * std::sin (w * n);
        windowSum += hann;
    }
    return { std::atan2 (im, re), 2.0 * std::sqrt (re * re + im * im) / windowSum };
}

/** Level of the strongest line next to the loop's main line, relative to it,
    for a loop of loopFrames frames played at ratio 1 over a whole number of
    loop periods (so every line of the looped signal falls on a bin). */
double loopSidebandLevel (const std::vector<float>& sound, int loopFrames, int mainLine)
{
    const double loopRate = rate / loopFrames;
    const double main = toneMagnitude (sound, mainLine * loopRate);
    const double below = toneMagnitude (sound, (mainLine - 1) * loopRate);
    const double above = toneMagnitude (sound, (mainLine + 1) * loopRate);
    return decibels (std::max (below, above), main);
}
} // namespace

TEST (LoopPlayback, TheBuiltInSawLoopsWithoutASeam)
{
    // The saw's loop is all of its 8256 frames; a waveform of whole cycles in
    // them repeats with no jump in phase or level at the wrap, so the spectrum
    // holds only the saw's own lines and nothing at the loop rate beside them.
    for (int model : { 1, 0 })
    {
        EngineRig rig;
        setConverterModel (rig, model);
        auto& zone = zoneA (rig);
        ASSERT_EQ (zone.frameCount.load(), 8256);
        ASSERT_EQ (zone.loopendsample, 8255);

        rig.noteOn (60);
        rig.render (8256 * 2);
        const auto sound = rig.render (8256 * 8);

        // What remains beside the main line is the naive saw's own aliasing
        // (its cycles do not fall on whole frames), not the loop: a seam gave
        // -34 dB.
        EXPECT_LT (loopSidebandLevel (sound, 8256, 49), -45.0) << "converter model " << model;

        // The fundamental just before and just after a wrap: same phase
        // against sample time, same amplitude.
        const double fundamental = 49.0 * rate / 8256.0;
        const size_t window = 8 * 169;
        const size_t wrap = 8256 * 4;
        const auto before = tonePhaseAndLevel (sound, wrap - window, window, fundamental);
        const auto after = tonePhaseAndLevel (sound, wrap, window, fundamental);
        const double jump = std::remainder (after.first - before.first, 2.0 * juce::MathConstants<double>::pi);
        EXPECT_LT (std::abs (jump), 0.03) << "phase jump at the wrap, model " << model;
        EXPECT_NEAR (after.second / before.second, 1.0, 0.002) << "level step at the wrap, model " << model;
    }
}


namespace
{
/** A play head on a zone of its own whose samples are their frame numbers,
    so every read shows where the head is. */
struct HeadRig
{
    explicit HeadRig (int frames = 1000)
        : data ([] (int i, int) { return (float) i; }, frames)
    {
        data.attach (zone);
    }

    /** Loops the zone between two frames and starts the head at frame 0. */
    void startLooped (int loopStart, int loopEnd, bool reverse, bool pingPong)
    {
        zone.loopenabled = 1;
        zone.reverse = reverse ? 1 : 0;
        zone.pingpongloop = pingPong ? 1 : 0;
        zone.loopstartsample = loopStart;
        zone.loopendsample = loopEnd;
        head.start (&zone, 0.0f);
    }

    /** The frame each of n reads returned (speed frames per read). */
    std::vector<float> positions (int n, float speed = 1.0f)
    {
        std::vector<float> result;
        for (int i = 0; i < n && ! head.isFinished(); ++i)
        {
            float l = 0.0f, r = 0.0f;
            head.read (l, r, speed);
            result.push_back (l);
        }
        return result;
    }

    EngineRig rig;
    PlainModulation plain { rig.helper() };
    ZoneData data;
    MappedSample zone;
    SamplePlayHead head { &plain.modulation, 0, 99 };
};

struct Steps
{
    float low = 1e9f, high = -1e9f;
    int forward = 0, backward = 0, jumps = 0;
};

Steps stepsOf (const std::vector<float>& p, size_t from)
{
    Steps s;
    for (size_t i = from; i < p.size(); ++i)
    {
        s.low = std::min (s.low, p[i]);
        s.high = std::max (s.high, p[i]);
        if (i == from)
            continue;
        const float d = p[i] - p[i - 1];
        if (std::abs (d) > 2.0f)
            ++s.jumps;
        else if (d > 0.0f)
            ++s.forward;
        else if (d < 0.0f)
            ++s.backward;
    }
    return s;
}
} // namespace

TEST (LoopPlayback, EveryLoopTypeRunsItsWindowInItsDirection)
{
    struct Case
    {
        int type;
        bool reverse, pingPong;
        int loopStart, loopEnd;
        int direction; // +1 forward, -1 backward, 0 both (ping-pong)
    };

    // Loop points 200 and 399 (given in either order) in a zone of 1000 frames.
    const Case cases[] = {
        { 2, false, false, 200, 399, +1 }, { 3, true, false, 200, 399, -1 },
        { 4, false, false, 399, 200, -1 }, { 5, true, false, 399, 200, +1 },
        { 6, false, true, 200, 399, 0 },   { 7, false, true, 399, 200, 0 },
        { 8, true, true, 200, 399, 0 },    { 9, true, true, 399, 200, 0 },
    };

    for (const auto& c : cases)
    {
        HeadRig h;
        h.startLooped (c.loopStart, c.loopEnd, c.reverse, c.pingPong);
        ASSERT_EQ (h.head.getLoopType(), c.type);

        const auto p = h.positions (3000);
        ASSERT_EQ (p.size(), 3000u) << "a loop never ends by itself, type " << c.type;
        EXPECT_FLOAT_EQ (p[0], c.reverse ? 999.0f : 0.0f) << "type " << c.type;

        const auto s = stepsOf (p, 1500);
        EXPECT_NEAR (s.low, 200.0f, 1.0f) << "type " << c.type;
        EXPECT_NEAR (s.high, 399.0f, 1.0f) << "type " << c.type;
        if (c.direction != 0)
        {
            EXPECT_EQ (c.direction > 0 ? s.backward : s.forward, 0) << "type " << c.type;
            EXPECT_NEAR (s.jumps, 1500 / 200, 1) << "a wrap every 200 frames, type " << c.type;
        }
        else
        {
            EXPECT_EQ (s.jumps, 0) << "ping-pong turns without a jump, type " << c.type;
            EXPECT_NEAR (s.forward, s.backward, 210) << "type " << c.type;
        }
    }
}

TEST (LoopPlayback, OneShotsStopAtTheirStopPoints)
{
    struct Case
    {
        const char* what;
        bool reverse;
        float endOffset; // "sampleenda" modulation
        float lastFrame;
    };

    for (const auto& c : { Case { "forward", false, 0.0f, 999.0f }, Case { "reverse", true, 0.0f, 0.0f },
                           Case { "forward, end pulled in", false, 0.25f, 749.0f },
                           Case { "reverse, end pulled in", true, 0.25f, 250.0f } })
    {
        HeadRig h;
        h.zone.reverse = c.reverse ? 1 : 0;
        h.rig.helper().values[(size_t) EngineIndex::layerParameter (0, EngineIndex::layerEnd)] = c.endOffset;
        h.head.start (&h.zone, 0.0f);
        const auto p = h.positions (5000);
        ASSERT_TRUE (h.head.isFinished()) << c.what;
        EXPECT_NEAR (p.back(), c.lastFrame, 1.0f) << c.what;
    }
}

TEST (LoopPlayback, AReleasedOneShotPlaysOnOrStopsAndNeverHangs)
{
    struct Case
    {
        const char* what;
        bool reverse, pingPong;
        int loopStart, loopEnd;
        int readsBeforeRelease;
        int mostReadsAfter;
    };

    // Released in the backward half of a ping-pong or an inverted loop, a
    // head used to run below frame 0 for ever.
    const Case cases[] = {
        { "forward loop runs through its end", false, false, 200, 399, 700, 700 },
        { "reverse loop stops at once", true, false, 200, 399, 900, 2 },
        { "ping-pong released moving backward", false, true, 200, 399, 500, 400 },
        { "inverted loop released moving backward", false, false, 399, 200, 500, 400 },
    };

    for (const auto& c : cases)
    {
        HeadRig h;
        h.startLooped (c.loopStart, c.loopEnd, c.reverse, c.pingPong);
        h.positions (c.readsBeforeRelease);
        h.head.stopLooping();
        const auto after = h.positions (100000);
        EXPECT_TRUE (h.head.isFinished()) << c.what;
        EXPECT_LE ((int) after.size(), c.mostReadsAfter) << c.what;
    }
}

TEST (LoopPlayback, LoopPointModulationMovesTheWindow)
{
    struct Case
    {
        const char* what;
        float loopStartOffset, loopEndOffset;
        float low, high;
    };

    // Loop 200 to 399 in 1000 frames: a loop-start offset moves the whole
    // window into the room after it (600 frames) or before it (200 frames), a
    // loop-end offset moves only its end.
    for (const auto& c : { Case { "start +0.5", 0.5f, 0.0f, 500.0f, 699.0f }, Case { "start -0.5", -0.5f, 0.0f, 100.0f, 299.0f },
                           Case { "end +0.5", 0.0f, 0.5f, 200.0f, 699.0f }, Case { "end -0.5", 0.0f, -0.5f, 200.0f, 299.0f } })
    {
        HeadRig h;
        auto& values = h.rig.helper().values;
        values[(size_t) EngineIndex::layerParameter (0, EngineIndex::layerLoopStart)] = c.loopStartOffset;
        values[(size_t) EngineIndex::layerParameter (0, EngineIndex::layerLoopEnd)] = c.loopEndOffset;
        h.startLooped (200, 399, false, false);
        const auto s = stepsOf (h.positions (4000), 2000);
        EXPECT_NEAR (s.low, c.low, 1.0f) << c.what;
        EXPECT_NEAR (s.high, c.high, 1.0f) << c.what;
    }
}

TEST (LoopPlayback, TheCrossfadeHidesAMismatchedSeam)
{
    // A loop of 300 frames holding 3.4 cycles of a sine jumps at every wrap;
    // the crossfade blends in the material the head continues with. Ping-pong
    // loops turn without a jump, and their blend must not add one.
    const double cyclesPerFrame = 3.4 / 300.0;
    ZoneData data ([=] (int i, int) { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * cyclesPerFrame * i); },
                   2000);
    const double steepest = 0.5 * 2.0 * juce::MathConstants<double>::pi * cyclesPerFrame;

    for (int reverse = 0; reverse < 2; ++reverse)
        for (int pingPong = 0; pingPong < 2; ++pingPong)
            for (int inverted = 0; inverted < 2; ++inverted)
                for (float fraction : { 0.0f, 0.5f, 1.0f })
                {
                    EngineRig rig;
                    MappedSample zone;
                    data.attach (zone);
                    zone.loopenabled = 1;
                    zone.reverse = (uint8_t) reverse;
                    zone.pingpongloop = (uint8_t) pingPong;
                    zone.loopstartsample = inverted ? 899 : 600;
                    zone.loopendsample = inverted ? 600 : 899;
                    zone.fadeinsamples = fraction;
                    PlainModulation plain (rig.helper());
        SamplePlayHead head (&plain.modulation, 0, 99);
                    head.start (&zone, 0.0f);

                    float previous = 0.0f, largestStep = 0.0f;
                    for (int i = 0; i < 5000; ++i)
                    {
                        float l = 0.0f, r = 0.0f;
                        head.read (l, r, 1.0f);
                        if (i > 2500)
                            largestStep = std::max (largestStep, std::abs (l - previous));
                        previous = l;
                    }

                    const int type = head.getLoopType();
                    if (fraction == 0.0f && pingPong == 0)
                    {
                        EXPECT_GT (largestStep, 5.0 * steepest) << "without a crossfade the seam jumps, type " << type;
                    }
                    else
                    {
                        EXPECT_LT (largestStep, 1.2 * steepest) << "type " << type << ", fraction " << fraction;
                    }
                }
}

TEST (LoopPlayback, TheOutputRepeatsAtTheLoopLengthOverThePitchRatio)
{
    // Noise, so only the loop itself can make the output repeat.
    juce::Random random (7);
    ZoneData data ([&] (int, int) { return random.nextFloat() - 0.5f; }, 20000);

    struct Case
    {
        int model, note;
        float reverse;
        int period;
    };

    for (const auto& c : { Case { 1, 60, 0, 1000 }, Case { 1, 72, 0, 500 }, Case { 1, 48, 0, 2000 },
                           Case { 1, 72, 1, 500 }, Case { 0, 72, 0, 500 }, Case { 4, 60, 0, 1000 } })
    {
        EngineRig rig;
        setConverterModel (rig, c.model);
        auto& zone = zoneA (rig);
        data.attach (zone);
        zone.loopenabled = 1;
        zone.reverse = (uint8_t) c.reverse;
        zone.loopstartsample = 5000;
        zone.loopendsample = 5999;

        rig.noteOn (c.note);
        rig.render (20000);
        const auto sound = rig.render (8000);
        EXPECT_EQ (bestPeriod (sound, 300, 2500, 3000), c.period) << "model " << c.model << " note " << c.note;
    }
}

TEST (LoopPlayback, FadesGainsAndInversionsShapeEachFrame)
{
    struct Case
    {
        const char* what;
        float attack, release;
        uint8_t stereoInverse, phaseInverse;
        float pan;
        int frame;
        float expectedLeft, expectedRight;
    };

    // Left holds the frame number, right its negation; 1000 frames, region 0 to 999.
    const Case cases[] = {
        { "half way up the fade-in", 0.2f, 0.0f, 0, 0, 0.5f, 100, 50.0f, -50.0f },
        { "past the fade-in", 0.2f, 0.0f, 0, 0, 0.5f, 300, 300.0f, -300.0f },
        // The fade-out counts whole frames into the last 199.8: 99 of them at frame 899.
        { "half way down the fade-out", 0.0f, 0.2f, 0, 0, 0.5f, 899, 899.0f * (1.0f - 99.0f / 199.8f),
          -899.0f * (1.0f - 99.0f / 199.8f) },
        { "before the fade-out", 0.0f, 0.2f, 0, 0, 0.5f, 700, 700.0f, -700.0f },
        { "stereo inversion", 0.0f, 0.0f, 1, 0, 0.5f, 10, -10.0f, 10.0f },
        { "phase inversion", 0.0f, 0.0f, 0, 1, 0.5f, 10, -10.0f, 10.0f },
        { "hard right pan", 0.0f, 0.0f, 0, 0, 1.0f, 10, 0.0f, -10.0f },
    };

    for (const auto& c : cases)
    {
        EngineRig rig;
        ZoneData data ([] (int i, int channel) { return channel == 0 ? (float) i : -(float) i; }, 1000);
        MappedSample zone;
        data.attach (zone);
        zone.attack = c.attack;
        zone.release = c.release;
        zone.stereoinverse = c.stereoInverse;
        zone.phaseinverse = c.phaseInverse;
        zone.pan = c.pan;
        zone.updatePanGains();
        PlainModulation plain (rig.helper());
        SamplePlayHead head (&plain.modulation, 0, 99);
        head.start (&zone, 0.0f);

        float l = 0.0f, r = 0.0f;
        for (int i = 0; i <= c.frame; ++i)
            head.read (l, r, 1.0f);
        EXPECT_NEAR (l, c.expectedLeft, 1.0f) << c.what;
        EXPECT_NEAR (r, c.expectedRight, 1.0f) << c.what;
    }
}

TEST (LoopPlayback, QuietSpansAndRunsGiveTheBitsOfTheLoopRuleAtEveryStep)
{
    // Steps that land where no loop rule, stop point or clamp can act skip the
    // rule, and runs of frames read in one call; both must give, frame for
    // frame, the bits of a head that takes the rule at every step. Noise, so
    // a frame from the wrong place or with the wrong blend shows.
    juce::Random random (11);
    ZoneData data ([&] (int, int) { return random.nextFloat() - 0.5f; }, 1000);

    struct Setting
    {
        const char* what;
        float crossfade, attack, release;
        float start, end, loopStart, loopEnd; // modulation offsets
        int octave;
        uint8_t stereoInverse, phaseInverse;
    };
    const Setting settings[] = {
        { "plain", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0, 0 },
        { "crossfade and fades", 0.3f, 0.1f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0, 0 },
        { "start, end and loop points modulated", 0.0f, 0.0f, 0.0f, 0.05f, 0.1f, 0.2f, -0.3f, 0, 0, 0 },
        { "collapsed loop, octave up, inversions", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.4f, -1.0f, 1, 1, 1 },
    };

    const auto loops = everyLoopShape();

    EngineRig rig;
    PlainModulation plain (rig.helper());
    constexpr int reads = 4000, releaseAt = 2300;
    const int chunks[] = { 1, 7, 64, 333 };

    for (const auto& s : settings)
        for (const auto& loop : loops)
            for (float speed : { 1.0f, 0.37f, 2.6f })
            {
                setLayerAPointOffsets (rig.helper(), s.start, s.end, s.loopStart, s.loopEnd);

                MappedSample zone;
                data.attach (zone);
                zone.loopenabled = loop.on ? 1 : 0;
                zone.reverse = loop.reverse ? 1 : 0;
                zone.pingpongloop = loop.pingPong ? 1 : 0;
                zone.loopstartsample = loop.inverted ? 399 : 200;
                zone.loopendsample = loop.inverted ? 200 : 399;
                zone.startsample = 20;
                zone.endsample = 950;
                zone.fadeinsamples = s.crossfade;
                zone.attack = s.attack;
                zone.release = s.release;
                zone.stereoinverse = s.stereoInverse;
                zone.phaseinverse = s.phaseInverse;
                zone.gainLeft = 0.8f;
                zone.gainRight = 0.6f;

                SamplePlayHead reference (&plain.modulation, 0, 99), stepped (&plain.modulation, 0, 99),
                    run (&plain.modulation, 0, 99), scanReference (&plain.modulation, 0, 99),
                    scanned (&plain.modulation, 0, 99);
                reference.useQuietSpans (false);
                scanReference.useQuietSpans (false);
                for (auto* head : { &reference, &stepped, &run, &scanReference, &scanned })
                    head->start (&zone, (float) s.octave);
                const int type = reference.getLoopType();
                const auto where = [&] (int frame) {
                    return std::string (s.what) + ", type " + std::to_string (type) + ", speed "
                         + std::to_string (speed) + ", frame " + std::to_string (frame);
                };

                std::vector<float> expected ((size_t) (2 * reads)), ran ((size_t) (2 * reads));
                std::vector<double> positions;
                int done = 0, chunk = 0;
                bool same = true;
                for (int part : { releaseAt, reads - releaseAt })
                {
                    for (int i = done; i < done + part && same; ++i)
                    {
                        float l = 0.0f, r = 0.0f;
                        const bool ended = reference.read (expected[(size_t) (2 * i)], expected[(size_t) (2 * i + 1)], speed);
                        EXPECT_EQ (stepped.read (l, r, speed), ended) << where (i);
                        EXPECT_EQ (bitsOf (l), bitsOf (expected[(size_t) (2 * i)])) << where (i);
                        EXPECT_EQ (bitsOf (r), bitsOf (expected[(size_t) (2 * i + 1)])) << where (i);
                        EXPECT_EQ (bitsOf (stepped.getPosition()), bitsOf (reference.getPosition())) << where (i);
                        positions.push_back (reference.getPosition());

                        const float direction = scanReference.isReverse() ? -scanReference.getDirection()
                                                                          : scanReference.getDirection();
                        const float increment = speed * direction * scanReference.getSpeedFactor();
                        if (! scanReference.isFinished())
                        {
                            EXPECT_EQ (scanned.scan (increment), scanReference.scan (increment)) << where (i);
                        }
                        EXPECT_EQ (bitsOf (scanned.getPosition()), bitsOf (scanReference.getPosition())) << where (i);
                        same = ! ::testing::Test::HasFailure();
                    }

                    for (int i = done; i < done + part;)
                    {
                        const int n = std::min (chunks[chunk++ % 4], done + part - i);
                        run.readRun (ran.data() + 2 * i, n, speed);
                        i += n;
                        EXPECT_EQ (bitsOf (run.getPosition()), bitsOf (positions[(size_t) (i - 1)])) << where (i);
                    }
                    for (int i = done; i < done + part && same; ++i)
                    {
                        EXPECT_EQ (bitsOf (ran[(size_t) (2 * i)]), bitsOf (expected[(size_t) (2 * i)])) << where (i);
                        EXPECT_EQ (bitsOf (ran[(size_t) (2 * i + 1)]), bitsOf (expected[(size_t) (2 * i + 1)])) << where (i);
                        same = ! ::testing::Test::HasFailure();
                    }
                    EXPECT_EQ (run.isFinished(), reference.isFinished()) << where (done + part);

                    done += part;
                    for (auto* head : { &reference, &stepped, &run, &scanReference, &scanned })
                        head->stopLooping();
                }
                ASSERT_FALSE (::testing::Test::HasFailure()) << where (reads);
            }
}

TEST (LoopPlayback, ThePlainPlayerReadingAheadGivesTheFramesOfOneReadPerCall)
{
    // Without a stretch the player reads frames ahead while the caller's step
    // holds; a call with another step, a release, a look at the head or a new
    // rate puts the head back first. Frame for frame, the bits of one read
    // per call.
    juce::Random random (5);
    ZoneData data ([&] (int, int) { return random.nextFloat() - 0.5f; }, 1000);

    struct Loop
    {
        const char* what;
        bool on, reverse, pingPong;
        int octave;
    };
    const Loop loops[] = { { "one-shot", false, false, false, 0 },
                           { "forward loop", true, false, false, 0 },
                           { "reverse ping-pong, octave up", true, true, true, 1 } };

    struct Steps
    {
        const char* what;
        std::function<float (int)> at;
    };
    const Steps patterns[] = {
        { "steady", [] (int) { return 1.0f; } },
        { "steady and slow", [] (int) { return 0.37f; } },
        { "another step every fifth call", [] (int i) { return i % 5 == 0 ? 0.5f : 1.0f; } },
        { "another step every call", [] (int i) { return 1.0f + 0.01f * (float) (i % 7); } },
    };

    EngineRig rig;
    PlainModulation plain (rig.helper());
    constexpr int calls = 4000, releaseAt = 2500;

    for (const auto& loop : loops)
        for (const auto& steps : patterns)
        {
            MappedSample zone;
            data.attach (zone);
            zone.loopenabled = loop.on ? 1 : 0;
            zone.reverse = loop.reverse ? 1 : 0;
            zone.pingpongloop = loop.pingPong ? 1 : 0;
            zone.loopstartsample = 200;
            zone.loopendsample = 399;

            LayerSamplePlayer player (&plain.modulation, 0, 99, 1u);
            player.startNote (&zone, loop.octave);
            SamplePlayHead reference (&plain.modulation, 0, 99);
            reference.useQuietSpans (false);
            reference.start (&zone, (float) loop.octave);

            bool referenceDone = false;
            for (int i = 0; i < calls; ++i)
            {
                const auto where = std::string (loop.what) + ", " + steps.what + ", call " + std::to_string (i);
                if (i == releaseAt)
                {
                    player.stopLooping();
                    reference.stopLooping();
                }
                if (i == 1234)
                    player.prepare (48000.0f, 27);

                const float step = steps.at (i);
                float l = 0.0f, r = 0.0f, expectedL = 0.0f, expectedR = 0.0f;
                player.process (l, r, 1.0f, 0.5f, step);
                if (! referenceDone)
                    referenceDone = reference.read (expectedL, expectedR, step);
                ASSERT_EQ (bitsOf (l), bitsOf (expectedL)) << where;
                ASSERT_EQ (bitsOf (r), bitsOf (expectedR)) << where;
                ASSERT_EQ (player.isDone(), referenceDone) << where;

                if (i % 333 == 0)
                {
                    ASSERT_EQ (bitsOf (player.getPlayHead().getPosition()), bitsOf (reference.getPosition())) << where;
                }
            }
        }
}
