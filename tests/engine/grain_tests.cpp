#include <gtest/gtest.h>

#include "PlaybackFixtures.h"
#include "engine/KivGrainVco.h"
#include "engine/KivGrainWindowLinear.h"
#include "engine/PlaybackIndex.h"

using namespace playbacktest;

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
        for (const auto& grain : grains.getDistributor().grains)
            busy += grain.isFree() ? 0 : 1;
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
    // their step.
    struct Case
    {
        float step, stretchSize;
    };

    for (const auto& c : { Case { 0.001f, 0.5f }, Case { 20.0f, 0.0f } })
    {
        GrainRig g;
        g.zone.graindensity = 1.0f;
        g.zone.stretchgrainsize = c.stretchSize;
        g.rig.helper().values[(size_t) EngineIndex::layerParameter (0, PlaybackIndex::layerStretchSize)] = 0.0f;
        g.start();
        bool finite = true;
        double energy = 0.0;
        for (int i = 0; i < 20000; ++i)
        {
            float l = 0.0f, r = 0.0f;
            g.grains.process (l, r, 20000, c.step);
            finite = finite && std::isfinite (l) && std::isfinite (r);
            energy += (double) l * l;
        }
        EXPECT_TRUE (finite) << c.step;
        EXPECT_GT (energy, 0.0) << c.step;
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
