#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <vector>

#include "PlaybackFixtures.h"
#include "engine/KivGrainVco.h"
#include "engine/KivResampler.h"
#include "engine/KivGrainWindowLinear.h"
#include "engine/LaneDispatch.h"
#include "engine/LayerSamplePlayer.h"
#include "engine/SamplerVoice.h"
#include "engine/VoiceSampleLayer.h"
#include "params/FastMath.h"
#include "engine/PlaybackIndex.h"

using namespace playbacktest;
namespace id = ParameterIds;

namespace
{
/** A granular oscillator on a zone of its own, driven frame by frame. */
struct GrainRig
{
    explicit GrainRig (ZoneData zoneData = sineData (440.0, 44100)) : data (std::move (zoneData))
    {
        data.attach (zone);
        zone.graindensity = 0.0f;
        zone.grainpositionspread = 0.0f;
        zone.grainpitchspread = 0.0f;
    }

    void start() { grains.startNote (&zone); }

    int busyGrains() const
    {
        int busy = 0;
        for (int k = 0; k < KivGrainBank::numGrains; ++k)
            busy += grains.getDistributor().grains.isPlaying (k) ? 1 : 0;
        return busy;
    }

    EngineRig rig;
    PlainModulation plain { rig.helper() };
    ZoneData data;
    MappedSample zone;
    KivGrainVco grains { &plain.modulation, 0, 12345u };
};
} // namespace

TEST (GrainPlayback, DensitySetsHowManyGrainsOverlap)
{
    // Grain length at stretch size 0.5: 44000 × 0.5 = 22000 frames. Density 0
    // starts one grain per grain length (one at a time), density 1 one per
    // 1/23 of it, with a first batch of seven so the texture starts dense.
    struct Case
    {
        float density;
        double fewest, most; // mean number of busy grains
    };

    for (const auto& c : { Case { 0.0f, 0.9, 1.1 }, Case { 1.0f, 20.0, 24.0 } })
    {
        GrainRig g;
        g.zone.graindensity = c.density;
        g.start();
        if (c.density > 0.5f)
        {
            EXPECT_EQ (g.busyGrains(), 0);
        }

        double sum = 0.0;
        int most = 0;
        for (int i = 0; i < 66000; ++i)
        {
            float l = 0.0f, r = 0.0f;
            g.grains.process (l, r, 1000, 1.0f);
            if (i == 0 && c.density > 0.5f)
            {
                EXPECT_GE (g.busyGrains(), 7) << "the first batch";
            }
            if (i >= 22000)
            {
                sum += g.busyGrains();
                most = std::max (most, g.busyGrains());
            }
        }
        const double mean = sum / 44000.0;
        EXPECT_GE (mean, c.fewest) << c.density;
        EXPECT_LE (mean, c.most) << c.density;
        EXPECT_LE (most, 24);
    }
}

TEST (GrainPlayback, TheEditorsMarkerFollowsTheFirstGrain)
{
    // One grain at a time from a fixed scan position at a step of one: the
    // marker of slot 0 runs with it, at most a block of frames ahead, and
    // the slots that never play leave theirs alone.
    GrainRig g;
    g.zone.voicePosition[5] = -7;
    g.start();
    for (int i = 1; i <= 400; ++i)
    {
        float l = 0.0f, r = 0.0f;
        g.grains.process (l, r, 10000, 1.0f);
        if (i % 50 == 0)
        {
            const int travelled = std::abs (g.zone.voicePosition[0] - 10000);
            EXPECT_GE (travelled, i - 2) << "tick " << i;
            EXPECT_LE (travelled, i + 33) << "tick " << i;
        }
    }
    EXPECT_EQ (g.zone.voicePosition[5], -7);
}

TEST (GrainPlayback, TheZonesLeftChannelComesOutOnTheRight)
{
    GrainRig g (ZoneData ([] (int i, int channel) { return channel == 0 ? 0.5f * (float) std::sin (0.06 * i) : 0.0f; }, 44100));
    g.start();
    double left = 0.0, right = 0.0;
    for (int i = 0; i < 20000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        g.grains.process (l, r, 2000, 1.0f);
        left += (double) l * l;
        right += (double) r * r;
    }
    EXPECT_GT (right, 100.0);
    EXPECT_EQ (left, 0.0);
}

TEST (GrainPlayback, ExtremeStepsStayBoundedAndFinite)
{
    // A step far below 1/250 gives a grain more frames per source frame than
    // its buffer holds; a high step with a small grain makes the spawn period
    // 0 (a spawn at every frame). Both must run without fault, at the pitch of
    // their step: the scan moves at the step too, so the grains read the same
    // source frames at the same time and their sum is the zone's tone times
    // the step.
    struct Case
    {
        float step, stretchSize;
        double zoneHz;
        int scanFrom;
    };

    for (const auto& c : { Case { 0.001f, 0.5f, 8820.0, 1000 }, Case { 20.0f, 0.0f, 441.0, 1000 } })
    {
        GrainRig g (sineData (c.zoneHz, 460000));
        g.zone.graindensity = 1.0f;
        g.zone.stretchgrainsize = c.stretchSize;
        g.rig.helper().values[(size_t) EngineIndex::layerParameter (0, PlaybackIndex::layerStretchSize)] = 0.0f;
        g.start();
        bool finite = true;
        std::vector<float> left;
        for (int i = 0; i < 22050; ++i)
        {
            float l = 0.0f, r = 0.0f;
            g.grains.process (l, r, c.scanFrom + (int) (c.step * (float) i), c.step);
            finite = finite && std::isfinite (l) && std::isfinite (r);
            left.push_back (l);
        }
        EXPECT_TRUE (finite) << c.step;
        ASSERT_GT (rms (left), 0.01) << c.step;

        const double expected = c.zoneHz * c.step;
        double best = 0.0, bestLevel = -1.0;
        for (double f = 0.7 * expected; f <= 1.3 * expected; f += expected / 1000.0)
        {
            const double level = toneMagnitude (left, f);
            if (level > bestLevel)
            {
                bestLevel = level;
                best = f;
            }
        }
        EXPECT_NEAR (best, expected, 0.02 * expected) << "step " << c.step;
    }
}

namespace
{
/** One grain at a time (density 0) of 500 source frames from a fixed scan
    position, rectangular windows: what each grain played, in order. */
struct GrainSlot
{
    int length = 0;             // output frames it sounded
    float left = 0.0f, right = 0.0f; // its output 40 frames into the slot (the right one carries the left channel)
};

std::vector<GrainSlot> playGrainSlots (GrainRig& g, int grains, int scan, int grainLength)
{
    // Grain length G = 44000 x size, size = the zone's grain size - 1 with
    // the layer's stretch size stored as 0.
    g.zone.stretchgrainsize = 1.0f + (float) grainLength / 44000.0f + 1.0e-6f;
    g.rig.helper().values[(size_t) EngineIndex::layerParameter (0, PlaybackIndex::layerStretchSize)] = 0.0f;
    g.zone.grainwindowtype = 0.0f;
    g.start();

    std::vector<GrainSlot> slots;
    for (int k = 0; k < grains; ++k)
    {
        GrainSlot slot;
        for (int i = 0; i < grainLength; ++i)
        {
            float l = 0.0f, r = 0.0f;
            g.grains.process (l, r, scan, 1.0f);
            if (l != 0.0f || r != 0.0f)
                slot.length = i + 1;
            if (i == 40)
            {
                slot.left = l;
                slot.right = r;
            }
        }
        slots.push_back (slot);
    }
    return slots;
}
} // namespace

TEST (GrainPlayback, RandomOctavesPlayShorterGrainsAtTheirShare)
{
    // Random octave r: a grain doubles its step when a draw lies above
    // 1 - 0.8 r and doubles it again above 1 - 0.1 r, so at r = 1 a fifth of
    // the grains play at the base pitch, 70 % an octave up (half as long) and
    // 10 % two octaves up (a quarter); at r = 0.5, 60 %, 35 % and 5 %.
    struct Case
    {
        float randomOctave;
        double base, one, two;
    };
    for (const auto& c : { Case { 1.0f, 0.2, 0.7, 0.1 }, Case { 0.5f, 0.6, 0.35, 0.05 }, Case { 0.0f, 1.0, 0.0, 0.0 } })
    {
        GrainRig g (sineData (441.0, 44100));
        g.zone.grainrandomoctave = c.randomOctave;
        const auto slots = playGrainSlots (g, 2000, 20000, 500);
        int counts[3] {};
        for (const auto& slot : slots)
        {
            if (std::abs (slot.length - 500) <= 2)
                ++counts[0];
            else if (std::abs (slot.length - 250) <= 2)
                ++counts[1];
            else if (std::abs (slot.length - 125) <= 2)
                ++counts[2];
        }
        ASSERT_EQ (counts[0] + counts[1] + counts[2], 2000) << c.randomOctave;
        EXPECT_NEAR (counts[0] / 2000.0, c.base, 0.035) << c.randomOctave;
        EXPECT_NEAR (counts[1] / 2000.0, c.one, 0.035) << c.randomOctave;
        EXPECT_NEAR (counts[2] / 2000.0, c.two, 0.02) << c.randomOctave;
    }
}

TEST (GrainPlayback, PositionSpreadScattersGrainStartsBySpreadSquaredTimes88200)
{
    // On a ramp zone a grain's output at a fixed point of its slot tells
    // where it started: up to d^2 x 88200 frames either side of the scan,
    // evenly spread. The spread-free case gives the point's own offset.
    struct Case
    {
        float spread;
        double reach;
    };
    const int frames = 400000, scan = 200000;
    double pointOffset = 0.0;
    for (const auto& c : { Case { 0.0f, 0.0 }, Case { 0.5f, 22050.0 }, Case { 1.0f, 88200.0 } })
    {
        GrainRig g (ZoneData ([=] (int i, int) { return (float) i / (float) frames; }, frames));
        g.zone.grainpositionspread = c.spread;
        const auto slots = playGrainSlots (g, 600, scan, 500);
        double widest = 0.0, sumSquares = 0.0;
        for (const auto& slot : slots)
        {
            // Gain 0.75 at the centre.
            if (c.spread == 0.0f && &slot == &slots.front())
                pointOffset = slot.right / 0.75 * frames - scan;
            const double offset = slot.right / 0.75 * frames - scan - pointOffset;
            widest = std::max (widest, std::abs (offset));
            sumSquares += offset * offset;
        }
        const double spread = std::sqrt (sumSquares / (double) slots.size());
        EXPECT_NEAR (widest, c.reach, 0.02 * c.reach + 3.0) << c.spread;
        EXPECT_NEAR (spread, c.reach / std::sqrt (3.0), 0.08 * c.reach + 3.0) << c.spread << ": uniform";
    }
}

TEST (GrainPlayback, StereoSpreadPansGrainsToAlternateSides)
{
    // Grain pan v = e x U x (+1, -1 alternately) + 0.5 within [0, 1], U
    // uniform in [0, 1), so |v - 0.5| averages e / 2 up to e = 0.5 and 0.375
    // at e = 1;
    // the left-channel material gets 1 - v^2 (on the right output), the
    // right-channel material 1 - (1 - v)^2 (on the left output): 0.75 each in
    // the centre. A constant zone shows the gains as levels.
    for (const auto& [spread, meanDistance] : { std::pair { 0.0f, 0.0 }, std::pair { 0.5f, 0.25 }, std::pair { 1.0f, 0.375 } })
    {
        GrainRig g (ZoneData ([] (int, int) { return 0.5f; }, 44100));
        g.zone.grainstereospread = spread;
        const auto slots = playGrainSlots (g, 400, 20000, 500);
        double sumDistance = 0.0;
        int alternations = 0;
        double previous = 0.0;
        for (size_t k = 0; k < slots.size(); ++k)
        {
            const double gainLeftMaterial = slots[k].right / 0.5, gainRightMaterial = slots[k].left / 0.5;
            const double v = std::sqrt (std::max (0.0, 1.0 - gainLeftMaterial));
            ASSERT_NEAR (gainRightMaterial, 1.0 - (1.0 - v) * (1.0 - v), 1e-4) << spread << " grain " << k;
            EXPECT_LE (std::abs (v - 0.5), std::min (spread, 0.5f) + 1e-4) << spread;
            sumDistance += std::abs (v - 0.5);
            if (k > 0 && (v - 0.5) * previous < 0.0)
                ++alternations;
            previous = v - 0.5;
        }
        EXPECT_NEAR (sumDistance / (double) slots.size(), meanDistance, 0.03) << spread;
        if (spread > 0.0f)
        {
            EXPECT_GE (alternations, (int) slots.size() - 10) << spread << ": alternate sides";
        }
        else
        {
            EXPECT_NEAR (slots[5].right, 0.375f, 1e-4f);
        }
    }
}

TEST (GrainPlayback, WindowShapesRunFromRectangleToHann)
{
    struct Case
    {
        float type;
        float atStart, atQuarter, atMiddle;
    };

    // A window of 1000 points: rectangle, trapezoid with fades of a quarter,
    // triangle, Hann.
    for (const auto& c : { Case { 0.0f, 1.0f, 1.0f, 1.0f }, Case { 0.25f, 0.0f, 1.0f, 1.0f },
                           Case { 0.5f, 0.0f, 0.5f, 1.0f }, Case { 1.0f, 0.0f, 0.5f, 1.0f } })
    {
        KivGrainWindowLinear window;
        window.set (1000, c.type, 0);
        std::vector<float> values;
        while (! window.finished)
            values.push_back (window.nextValue());
        ASSERT_EQ (values.size(), 1000u) << c.type; // the last call reports the end
        EXPECT_NEAR (values[0], c.atStart, 0.01f) << c.type;
        EXPECT_NEAR (values[250], c.atQuarter, 0.01f) << c.type;
        EXPECT_NEAR (values[500], c.atMiddle, 0.01f) << c.type;
    }
}

TEST (GrainPlayback, GrainModeThroughTheEngineSoundsAtItsPitch)
{
    EngineRig rig;
    setConverterModel (rig, 1);
    auto& zone = zoneA (rig);
    const ZoneData data = sineData (440.0, 44100);
    data.attach (zone);
    zone.stretchmode = 3;
    zone.stretchvalue = 0.5f;
    zone.grainpitchspread = 0.0f;
    zone.grainpositionspread = 0.0f;
    rig.noteOn (60);
    rig.render (4000);
    const auto sound = rig.render (16384);
    EXPECT_GT (toneMagnitude (sound, 440.0), 5.0 * toneMagnitude (sound, 330.0));
    EXPECT_GT (toneMagnitude (sound, 440.0), 5.0 * toneMagnitude (sound, 880.0));
}

namespace
{
/** A grain rendered frame by frame the plain way: each source frame's
    interpolated frames computed into a queue of 250 frames when it is pushed
    (five-point, or in a line at lanes::GrainSlots::coarseStep and above),
    one window value per tick. The engine's grain renders ahead by stretches
    and must give the same bits, also where a slot is spawned again while
    frames of its last grain are still queued. */
struct FrameByFrameGrain
{
    void tick (float& first, float& second)
    {
        if (window.finished)
            return;
        const float envelope = window.nextValue();
        if (window.finished)
            return;

        while (count == 0)
        {
            if (! unfinished)
            {
                if (position < 0 || position > zone->frameCount - 1)
                    return;
                const float* frame = zone->sampleData->data() + 2 * position;
                KivResampler::push (left, frame[0]);
                KivResampler::push (right, frame[1]);
            }
            const bool coarse = step >= lanes::GrainSlots::coarseStep;
            while (phase <= 1.0f && count < 500)
            {
                queue[count] = coarse ? KivResampler::interpolateLinear (left, phase) : KivResampler::interpolate (left, phase);
                queue[count + 1] = coarse ? KivResampler::interpolateLinear (right, phase) : KivResampler::interpolate (right, phase);
                count += 2;
                phase += step;
            }
            unfinished = phase <= 1.0f;
            if (unfinished)
                break;
            phase -= 1.0f;
            position += direction;
        }

        const float a = queue[read], b = queue[read + 1];
        read += 2;
        count -= 2;
        if (count <= 0)
            read = count = 0;
        first += a * envelope * gainLeft;
        second += b * envelope * gainRight;
    }

    KivGrainWindowLinear window;
    float left[5] {}, right[5] {}, queue[500] {};
    int read = 0, count = 0, position = 0, direction = 1;
    float phase = 0.0f, step = 1.0f, gainLeft = 0.75f, gainRight = 0.75f;
    bool unfinished = false;
    const MappedSample* zone = nullptr;
};

using Spawner = std::function<bool (int slot, long tick, KivGrainBank::Start& start)>;

/** Ticks a bank and frame-by-frame grains side by side for ticks ticks at
    each lane width, spawning into every free slot for which the width's own
    spawner (from newSpawner) says so, and expects the same bits and the same
    busy slots at every tick. */
void expectBankGivesTheBitsOfFrameByFrame (MappedSample& zone, long ticks, const std::function<Spawner()>& newSpawner)
{
    struct Width
    {
        lanes::Path path;
        bool usable;
    };
    const auto chosen = lanes::activePath();
    for (const auto& width : { Width { lanes::Path::sse2, true }, Width { lanes::Path::avx2, lanes::avx2Usable() } })
    {
        if (! width.usable)
            continue;
        lanes::forcePath (width.path);
        const Spawner spawnInto = newSpawner();

        KivGrainBank bank;
        bank.reset (&zone);
        FrameByFrameGrain reference[KivGrainBank::numGrains];
        for (auto& grain : reference)
            grain.zone = &zone;

        for (long tick = 0; tick < ticks; ++tick)
        {
            for (int k = 0; k < KivGrainBank::numGrains; ++k)
            {
                KivGrainBank::Start s;
                if (bank.isPlaying (k) || ! spawnInto (k, tick, s))
                    continue;
                bank.start (k, s);

                auto& r = reference[k];
                r.window.set (s.length, s.windowType, s.startCount);
                r.step = s.step;
                r.position = s.position;
                r.direction = s.direction;
                r.gainLeft = s.gainLeft;
                r.gainRight = s.gainRight;
            }

            float a = 0.0f, b = 0.0f, x = 0.0f, y = 0.0f;
            bank.tick (a, b);
            for (auto& grain : reference)
                grain.tick (x, y);
            ASSERT_EQ (bitsOf (a), bitsOf (x)) << lanes::nameOf (width.path) << " tick " << tick;
            ASSERT_EQ (bitsOf (b), bitsOf (y)) << lanes::nameOf (width.path) << " tick " << tick;
            for (int k = 0; k < KivGrainBank::numGrains; ++k)
                ASSERT_EQ (bank.isPlaying (k), ! reference[k].window.finished)
                    << lanes::nameOf (width.path) << " tick " << tick << " slot " << k;
        }
    }
    lanes::forcePath (chosen);
}
} // namespace

TEST (GrainPlayback, GrainsSideBySideGiveTheBitsOfFrameByFrame)
{
    // Grains in slots of every lane group, spawned at any frame of a block:
    // steps from far below a frame (chunks of the 250-frame queue) to several
    // frames, every window shape, both directions, starts inside the window
    // and grains that run out of the zone; a slot spawned again right at the
    // tick after its last grain ended, while frames of that grain are still
    // queued. The sum must be the frame-by-frame grains' sum in slot order,
    // at both lane widths.
    const ZoneData data ([] (int i, int c) { return (float) std::sin (0.013 * i * (c + 1)) * 0.6f + 0.001f * (float) (i % 7); },
                         3000);
    MappedSample zone;
    data.attach (zone);

    struct Spawn
    {
        float step;
        int length, startCount, position, direction;
        float windowType, gainLeft, gainRight;
    };
    const Spawn spawns[] = {
        { 1.0f, 300, 0, 100, 1, 0.5f, 0.75f, 0.75f },   { 0.37f, 500, 10, 200, 1, 1.0f, 0.9f, 0.4f },
        { 1.7f, 260, 0, 2900, 1, 0.0f, 0.5f, 1.0f },    // runs out of the zone
        { 0.0021f, 900, 0, 50, -1, 0.8f, 0.75f, 0.75f }, // 476 frames per source frame
        { 3.3f, 120, 30, 2000, -1, 0.25f, 1.0f, 0.2f },  { 0.0021f, 700, 0, 1500, 1, 0.6f, 0.3f, 0.8f },
        { 0.999f, 64, 0, 40, -1, 1.0f, 0.75f, 0.75f },   // leaves the zone at its start
        { 1.25f, 100, 99, 10, 1, 0.5f, 0.75f, 0.75f },   // starts where its window ends
        { 0.61f, 2000, 0, 500, 1, 0.9f, 0.6f, 0.6f },    { 7.9f, 150, 0, 2500, -1, 0.1f, 0.8f, 0.7f },
    };
    constexpr int numSpawns = (int) (sizeof (spawns) / sizeof (spawns[0]));

    // Each slot plays the table from its own place in it, its first grain at
    // its own tick.
    struct Slot
    {
        int slot, firstTick, from;
    };
    const Slot slots[] = { { 0, 0, 0 }, { 3, 5, 4 }, { 5, 37, 8 }, { 8, 0, 2 }, { 11, 100, 6 },
                           { 15, 1, 9 }, { 16, 63, 3 }, { 21, 250, 1 }, { 23, 31, 5 } };

    int slotOf[KivGrainBank::numGrains];
    std::fill (std::begin (slotOf), std::end (slotOf), -1);
    for (int n = 0; n < (int) (sizeof (slots) / sizeof (slots[0])); ++n)
        slotOf[slots[n].slot] = n;

    // Each width plays the whole table in each slot.
    std::vector<std::array<int, KivGrainBank::numGrains>> played;
    played.reserve (2);
    expectBankGivesTheBitsOfFrameByFrame (zone, 9000, [&]() -> Spawner {
        auto& count = played.emplace_back();
        count.fill (0);
        return [&] (int k, long tick, KivGrainBank::Start& start) {
            if (slotOf[k] < 0 || tick < slots[slotOf[k]].firstTick || count[(size_t) k] == numSpawns)
                return false;
            const auto& s = spawns[(slots[slotOf[k]].from + count[(size_t) k]++) % numSpawns];
            start.step = s.step;
            start.length = s.length;
            start.windowType = s.windowType;
            start.startCount = s.startCount;
            start.position = s.position;
            start.direction = s.direction;
            start.gainLeft = s.gainLeft;
            start.gainRight = s.gainRight;
            return true;
        };
    });
    for (const auto& count : played)
        for (const auto& slot : slots)
            EXPECT_EQ (count[(size_t) slot.slot], numSpawns) << "slot " << slot.slot;
}

TEST (GrainPlayback, AFullBankOfGrainsNearTheirSourcesPaceGivesTheBitsOfFrameByFrame)
{
    // Every slot busy, as at full density: most grains at a step within a
    // few per cent of one (each takes one source frame per tick, and the
    // kernel's fast round serves whole lane groups), some an octave up or
    // down, a few reversed, each slot spawned again the tick its grain ends.
    const ZoneData data ([] (int i, int c) { return (float) std::sin (0.021 * i + 0.7 * c) * 0.5f + 0.002f * (float) (i % 5); },
                         20000);
    MappedSample zone;
    data.attach (zone);

    expectBankGivesTheBitsOfFrameByFrame (zone, 6000, [] {
        return [random = 99u] (int, long, KivGrainBank::Start& start) mutable {
            const auto next = [&random] { return (random = random * 1664525u + 1013904223u) >> 8; };
            const uint32_t kind = next() % 16u;
            start.step = 0.97f + 0.06f * (float) (next() % 1024u) / 1024.0f;
            if (kind == 0u)
                start.step *= 2.0f;
            else if (kind == 1u)
                start.step *= 0.5f;
            start.length = 200 + (int) (next() % 900u);
            start.windowType = kind == 2u ? 0.8f : (kind == 3u ? 0.4f : 0.0f);
            start.startCount = kind == 4u ? start.length / 2 : 0;
            start.direction = kind == 5u ? -1 : 1;
            start.position = start.direction > 0 ? 100 + (int) (next() % 15000u) : 3000 + (int) (next() % 15000u);
            start.gainLeft = 0.5f + 0.5f * (float) (next() % 256u) / 256.0f;
            start.gainRight = 0.75f;
            return true;
        };
    });
}

TEST (GrainPlayback, GrainsNearTheZonesEdgesGiveTheBitsOfFrameByFrame)
{
    // Groups of slots whose grains all play on far inside the zone render
    // without the checks for its edges; one grain in each group here runs
    // into an edge again and again, from 1 to 97 frames away, at steps from
    // well below one to far above, so that the group must fall back to the
    // checks exactly when that grain could leave the zone within a block.
    const ZoneData data ([] (int i, int c) { return (float) std::sin (0.017 * i + 0.4 * c) * 0.5f + 0.25f; }, 20000);
    MappedSample zone;
    data.attach (zone);

    const float steps[] = { 0.3f, 0.99f, 1.0f, 1.01f, 1.5f, 2.0f, 2.7f, 3.3f, 4.9f, 7.5f, 15.0f, 40.0f, 63.9f, 64.0f, 70.0f };
    constexpr int numSteps = (int) (sizeof (steps) / sizeof (steps[0]));
    expectBankGivesTheBitsOfFrameByFrame (zone, 8000, [&] {
        return [&, spawns = std::array<int, KivGrainBank::numGrains> {}] (int k, long, KivGrainBank::Start& start) mutable {
            const int n = spawns[(size_t) k]++;
            start.windowType = 0.3f;
            start.gainLeft = 0.9f;
            start.gainRight = 0.6f;
            if (k % 8 != 3)
            {
                // Far inside the zone, near a step of one.
                start.step = 0.98f + 0.01f * (float) ((n + k) % 5);
                start.length = 1500;
                start.direction = (n + k) % 3 == 0 ? -1 : 1;
                start.position = 8000 + 100 * k + 37 * (n % 20);
                return true;
            }
            start.step = steps[(n + k) % numSteps];
            start.length = 200;
            start.direction = (n + k / 8) % 2 == 0 ? 1 : -1;
            const int distance = 1 + (n * 53 + k * 7) % 97;
            start.position = start.direction > 0 ? zone.frameCount - 1 - distance : distance;
            return true;
        };
    });
}

namespace
{
/** Layer A's zone in "GRAIN" over every key, looped whole, its grains at full
    density with random octaves and the given spreads and direction. */
void useGrainZone (EngineRig& rig, const ZoneData& data, int rootKey, float direction, float randomOctave,
                   float pitchSpread, float positionSpread, bool loop = true)
{
    auto& zone = zoneA (rig);
    data.attach (zone);
    zone.loopenabled = loop ? 1 : 0;
    zone.rootkey = rootKey;
    zone.lowkey = 0;
    zone.highkey = 127;
    rig.zonesEdited();
    zone.stretchmode = 3;
    zone.graindensity = 1.0f;
    zone.graindirection = direction;
    zone.grainrandomoctave = randomOctave;
    zone.grainpitchspread = pitchSpread;
    zone.grainpositionspread = positionSpread;
}
} // namespace

TEST (GrainPlayback, NoGrainReadsMoreThanFiveSourceFramesPerFrameAtAnyPitch)
{
    // A grain interpolates from the five newest source frames it has taken,
    // so the frames it moves past before those are never heard. At the
    // highest pitch a voice reaches (a 768 kHz zone rooted at key 0, key 127,
    // the layer and zone transposes and the wheel all the way up), with
    // random octaves and a pitch spread of an octave, a grain moves on by
    // hundreds to tens of thousands of source frames per frame, and each
    // once took every one of them: over 50,000 per output frame for the
    // voice. Now a grain takes at most five per frame of the player, and
    // the layer's reads per output frame stay within their bound, in every
    // model and either direction; the voice still sounds.
    constexpr double mostPerPlayerFrame = 5.0 * KivGrainBank::numGrains;
    const ZoneData fast = sineData (3000.0, 768000, 768000.0f);
    const ZoneData ordinary = sineData (200.0, 44100);

    struct Case
    {
        int model;
        bool fastZone;
        float direction;
    };
    std::vector<Case> cases;
    for (int model = 0; model < 6; ++model)
        for (float direction : { 0.0f, 1.0f })
            cases.push_back ({ model, true, direction });
    for (int model : { 0, 1 })
        cases.push_back ({ model, false, 0.5f }); // a 44.1 kHz zone rooted at key 24

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("model ") + juce::String (c.model) + (c.fastZone ? ", 768 kHz" : ", 44.1 kHz")
                      + ", direction " + juce::String (c.direction));
        EngineRig rig;
        setConverterModel (rig, c.model);
        rig.set (id::layertransposea, 1.0f);
        rig.set (id::globalpitchbendrange, 1.0f); // 24 semitones
        useGrainZone (rig, c.fastZone ? fast : ordinary, c.fastZone ? 0 : 24, c.direction, 1.0f, 1.0f, 0.0f);
        zoneA (rig).transpose = 1.0f;

        rig.noteOn (127);
        rig.render (512);
        rig.helper().pitchBend = 1.0f;
        rig.render (2048);

        constexpr int frames = 4096;
        const auto before = readsOfLayerA (rig);
        std::vector<float> right;
        const auto left = rig.render (frames, &right);
        const auto reads = readsOfLayerA (rig) - before;
        const double playerFrames = (double) reads.playerFrames;
        const double sourceFrames = (double) reads.grainSourceFrames;

        EXPECT_LE (sourceFrames, mostPerPlayerFrame * playerFrames);
        EXPECT_LE ((double) reads.total(), LayerReadBound::mostReadsPerOutputFrame * frames + grainLookAheadReads);
        EXPECT_GT (sourceFrames, 0.0) << "the grains play";
        bool finite = true;
        for (size_t i = 0; i < left.size(); ++i)
            finite = finite && std::isfinite (left[i]) && std::isfinite (right[i]);
        EXPECT_TRUE (finite);
        EXPECT_GT (rms (left) + rms (right), 1.0e-3) << "the voice sounds";
        std::cout << "  model " << c.model << (c.fastZone ? ", 768 kHz" : ", 44.1 kHz") << ", direction " << c.direction
                  << ": " << sourceFrames / frames << " source frames per output frame, "
                  << playerFrames / frames << " player frames\n";
    }
}

TEST (GrainPlayback, GrainsFarAboveTheSourcesPaceGiveTheBitsOfFrameByFrame)
{
    // Every slot's grain moves on by 4 to 3,000 source frames per frame and
    // takes only the five that its next frame interpolates: the bits must be
    // those of taking every frame, in windows of every shape, both
    // directions, grains spawned at any tick (alone within a block or at its
    // start), and grains that reach the zone's edge with fewer or more than
    // five frames left before it.
    const ZoneData data ([] (int i, int c) { return (float) std::sin (0.019 * i + 0.9 * c) * 0.5f + 0.001f * (float) (i % 11); },
                         20000);
    MappedSample zone;
    data.attach (zone);

    const float steps[] = { 4.2f, 5.0f, 5.5f, 9.75f, 31.0f, 64.5f, 250.0f, 2999.0f };
    const float windowTypes[] = { 0.0f, 0.3f, 0.5f, 0.8f, 1.0f };
    expectBankGivesTheBitsOfFrameByFrame (zone, 6000, [&] {
        return [&, random = 7u] (int, long, KivGrainBank::Start& start) mutable {
            const auto next = [&random] { return (random = random * 1664525u + 1013904223u) >> 8; };
            start.step = steps[next() % 8u] * (1.0f + 0.01f * (float) (next() % 64u));
            start.length = 2 + (int) (next() % 120u);
            start.windowType = windowTypes[next() % 5u];
            start.startCount = next() % 4u == 0u ? start.length / 3 : 0;
            start.direction = next() % 2u == 0u ? 1 : -1;
            const int toEdge = 1 + (int) (next() % 40u) * (next() % 3u == 0u ? 1 : 400);
            start.position = std::clamp (start.direction > 0 ? 19999 - toEdge : toEdge, 0, 19999);
            start.gainLeft = 0.5f + 0.5f * (float) (next() % 256u) / 256.0f;
            start.gainRight = 0.8f;
            return true;
        };
    });
}

TEST (GrainPlayback, GrainsThatPassFramesOverGiveTheBitsOfFrameByFrame)
{
    // Whole lane groups of grains that pass source frames over at every
    // frame (each frame reads only the frames it interpolates: five from
    // farStep, the two of a line from coarseStep): the first group always
    // forward, the second either way, the third always backward, windows of
    // every shape, some started into their windows, a few reaching the
    // zone's edge within a block, and a fourth of the grains in the second
    // group just below the table's lowest step (a five-point grain beside
    // lines, a grain that takes its frames one by one at times beside far
    // ones). The bits must be the frame-by-frame grains', at both lane
    // widths.
    const ZoneData data ([] (int i, int c) { return (float) std::sin (0.0007 * i + 0.9 * c) * 0.5f + 0.001f * (float) (i % 13); },
                         400000);
    MappedSample zone;
    data.attach (zone);

    struct Case
    {
        const char* what;
        float steps[6];
    };
    const Case cases[] = {
        { "five points", { lanes::GrainSlots::farStep, 6.3f, 8.7f, 17.0f, 40.5f, 95.0f } },
        { "lines", { lanes::GrainSlots::coarseStep, 97.3f, 139.0f, 250.5f, 1000.0f, 2999.0f } },
    };
    const float windowTypes[] = { 0.0f, 0.0f, 0.3f, 0.5f, 1.0f };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectBankGivesTheBitsOfFrameByFrame (zone, 5000, [&] {
            return [&, random = 11u] (int k, long, KivGrainBank::Start& start) mutable {
                const auto next = [&random] { return (random = random * 1664525u + 1013904223u) >> 8; };
                const int group = k / 8;
                start.step = c.steps[next() % 6u];
                if (group == 1 && next() % 4u == 0u)
                    start.step = 0.9f * c.steps[0];
                start.length = std::min (20 + (int) (next() % 200u), (int) (300000.0f / start.step));
                start.windowType = windowTypes[next() % 5u];
                start.startCount = next() % 5u == 0u ? start.length / 3 : 0;
                start.direction = group == 0 ? 1 : (group == 2 ? -1 : (next() % 2u == 0u ? 1 : -1));
                const int span = (int) ((float) start.length * start.step);
                const bool nearEdge = next() % 16u == 0u;
                const int room = nearEdge ? span / 2 + (int) (next() % 2000u) : span + 1 + (int) (next() % (unsigned) (399000 - span));
                start.position = start.direction > 0 ? 399999 - room : room;
                start.gainLeft = 0.5f + 0.5f * (float) (next() % 256u) / 256.0f;
                start.gainRight = 0.8f;
                return true;
            };
        });
    }
}

TEST (GrainPlayback, GrainsFarAboveTheSourcesPaceRenderTheirRecordedBits)
{
    // Grains that move on by 3 to 40 source frames per frame (notes octaves
    // above their roots, through the octave reads of the converter and
    // straight through "Linear", with random octaves and pitch spread, both
    // directions, and a one-shot zone whose edges the grains run into) give
    // the bits recorded when every grain took every source frame it passed.
    struct Case
    {
        const char* what;
        int model;
        float zoneRate;
        int rootKey, note;
        bool loop;
        float direction, randomOctave, pitchSpread, positionSpread;
        uint64_t recorded;
    };
    const Case cases[] = {
        { "Linear, three octaves up, one-shot", 1, 44100.0f, 60, 96, false, 0.5f, 0.7f, 0.4f, 0.2f, 0x3363a2e7d99f66a0ull },
        { "Variable, octave reads", 0, 44100.0f, 60, 100, true, 0.0f, 0.5f, 0.3f, 0.5f, 0x494262b9d7ae373bull },
        { "Clean, 96 kHz zone, backward", 4, 96000.0f, 48, 84, true, 1.0f, 1.0f, 0.0f, 0.0f, 0x89c511efa60b72dbull },
    };

    for (const auto& c : cases)
    {
        ParkMillerRandom::restartSeeds(); // the grains' seeds as in a fresh process
        EngineRig rig;
        setConverterModel (rig, c.model);
        const ZoneData data (
            [&] (int i, int channel) {
                const double t = (double) i / (double) c.zoneRate;
                return (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * (channel == 0 ? 110.0 : 137.5) * t)
                                + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1730.0 * t));
            },
            (int) c.zoneRate, c.zoneRate);
        useGrainZone (rig, data, c.rootKey, c.direction, c.randomOctave, c.pitchSpread, c.positionSpread, c.loop);

        RenderFingerprint bits;
        rig.noteOn (c.note);
        std::vector<float> right;
        const auto left = rig.render (16384, &right);
        for (size_t i = 0; i < left.size(); ++i)
            bits.add (left[i], right[i]);
        EXPECT_GT (rms (left), 1.0e-3) << c.what;
        EXPECT_EQ (bits.hash, c.recorded) << c.what << ": rendered 0x" << std::hex << bits.hash;
    }
}
