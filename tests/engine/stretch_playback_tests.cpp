#include <gtest/gtest.h>

#include "PlaybackFixtures.h"
#include "engine/LayerSamplePlayer.h"
#include "params/EngineIndex.h"
#include "processor/KivCore.h"
#include "samples/MappingLists.h"

using namespace playbacktest;
namespace id = ParameterIds;

namespace
{
/** The strongest of the candidate frequencies, then refined to 0.02 Hz
    around it (the spectrum's line, not a period count, which the cycle seams
    of a stretch can fool). */
double strongestTone (const std::vector<float>& sound, double from, double to, double step)
{
    auto strongestIn = [&] (double low, double high, double increment) {
        double best = low, bestLevel = -1.0;
        for (double f = low; f <= high; f += increment)
        {
            const double level = toneMagnitude (sound, f);
            if (level > bestLevel)
            {
                bestLevel = level;
                best = f;
            }
        }
        return best;
    };
    const double coarse = strongestIn (from, to, step);
    return strongestIn (coarse - step, coarse + step, 0.02);
}

/** Distance between two frequencies in cents. */
double cents (double frequency, double reference)
{
    return 1200.0 * std::log2 (frequency / reference);
}

/** A zone of one second of a 440 Hz sine in layer A, played by the "Linear"
    model with "oneshot" on, so the voice ends when the layer does. */
struct StretchRig
{
    StretchRig (int stretchMode, float speed)
    {
        setConverterModel (rig, 1);
        rig.set (id::oneshot, 1.0f);
        auto& zone = zoneA (rig);
        data.attach (zone);
        zone.stretchmode = stretchMode;
        rig.engine().reserveStretchBuffers (0);
        // Speed 2 × (knob 0.5 + zone value) - 1.
        zone.stretchvalue = 0.5f * speed;
        zone.grainpitchspread = 0.0f;
        zone.grainpositionspread = 0.0f;
    }

    EngineRig rig;
    ZoneData data = sineData (440.0, 44100);
};
} // namespace

TEST (StretchPlayback, EachModeKeepsThePitchAndScalesTheLength)
{
    struct Case
    {
        int mode;
        float speed;
    };

    // "CYCLIC" runs at most at twice the pace, "INTELL" at four times.
    for (const auto& c : { Case { 1, 0.5f }, Case { 1, 2.0f }, Case { 2, 0.5f }, Case { 2, 2.0f }, Case { 3, 0.5f },
                           Case { 3, 2.0f }, Case { 0, 0.5f } })
    {
        StretchRig s (c.mode, c.speed);
        s.rig.noteOn (69 - 9); // the zone's root: ratio 1
        s.rig.noteOff (60);
        const auto start = s.rig.render (8000);
        const auto middle = s.rig.render (8192);
        const int rest = samplesUntilIdle (s.rig, 6 * 44100);
        const double seconds = (8000.0 + 8192.0 + rest) / rate;

        // Without stretch the speed does nothing.
        const double expected = c.mode == 0 ? 1.0 : 1.0 / c.speed;
        EXPECT_NEAR (seconds, expected, 0.1 * expected + 0.05) << "mode " << c.mode << " speed " << c.speed;
        // A cycle or segment seam shifts the phase, so away from speed 1 the
        // pitch may move a little, never by 10 cents.
        EXPECT_NEAR (cents (strongestTone (middle, 300.0, 900.0, 2.0), 440.0), 0.0, 10.0)
            << "mode " << c.mode << " speed " << c.speed;
        EXPECT_EQ (s.rig.voices().soundingVoiceCount.load(), 0) << "mode " << c.mode << " speed " << c.speed;
        juce::ignoreUnused (start);
    }
}

TEST (StretchPlayback, CyclicPlaysAtTheKeysPitchInEveryModelAndRate)
{
    // "CYCLIC" at its natural pace passes the material through: at the root
    // key, whatever the converter or the zone's and the host's rates, it
    // sounds where "NO STRETCH" does. "Linear" sets the pitch in the player
    // itself, so there the cycles must be cut from frames read at the key's
    // step. Away from the root the stretch speed is 1 / ratio and every cycle
    // seam shifts the phase, which may move the pitch by a few cents.
    struct Case
    {
        int model, note;
        float zoneRate, hostRate;
        double toleranceCents;
    };
    const Case cases[] = {
        { 0, 60, 44100.0f, 44100.0f, 0.5 }, { 0, 60, 48000.0f, 44100.0f, 0.5 }, { 1, 60, 44100.0f, 44100.0f, 0.5 },
        { 1, 60, 48000.0f, 44100.0f, 0.5 }, { 1, 60, 22050.0f, 44100.0f, 0.5 }, { 1, 60, 44100.0f, 48000.0f, 0.5 },
        { 4, 60, 48000.0f, 44100.0f, 0.5 }, { 5, 60, 44100.0f, 44100.0f, 0.5 }, { 1, 48, 44100.0f, 44100.0f, 10.0 },
        { 1, 67, 44100.0f, 44100.0f, 10.0 }, { 1, 72, 22050.0f, 44100.0f, 10.0 },
    };

    for (const auto& c : cases)
    {
        double pitch[2] {};
        for (int stretch : { 0, 1 })
        {
            EngineRig rig;
            rig.engine().setSampleRate (c.hostRate);
            setConverterModel (rig, c.model);
            auto& zone = zoneA (rig);
            const ZoneData data = sineData (440.0, 2 * (int) c.zoneRate, c.zoneRate);
            data.attach (zone);
            zone.loopenabled = 1;
            zone.stretchmode = stretch;
            rig.engine().reserveStretchBuffers (0);
            rig.noteOn (c.note);
            rig.render (4000);
            const auto sound = rig.render (32768);
            // The rig measures at 44.1 kHz: a higher host rate reads as a lower pitch.
            const double expected = 440.0 * std::pow (2.0, (c.note - 60) / 12.0) * rate / c.hostRate;
            pitch[stretch] = strongestTone (sound, 0.8 * expected, 1.25 * expected, 1.0) * c.hostRate / rate;
        }
        const double keyPitch = 440.0 * std::pow (2.0, (c.note - 60) / 12.0);
        EXPECT_NEAR (cents (pitch[0], keyPitch), 0.0, 0.5)
            << "no stretch, model " << c.model << " note " << c.note << " zone " << c.zoneRate << " host " << c.hostRate;
        EXPECT_NEAR (cents (pitch[1], keyPitch), 0.0, c.toleranceCents)
            << "cyclic, model " << c.model << " note " << c.note << " zone " << c.zoneRate << " host " << c.hostRate;
    }
}

TEST (StretchPlayback, CyclicFadesEachCycleOutAndTheNextIn)
{
    // A cycle of C = F - 0.9 F s frames (F = 3999 at 44.1 kHz, s the stretch
    // size: the knob's 0.5 plus the zone's own value; at least 0.1 F) fades
    // its frames out (1 - k / C) while the frames G ahead fade in over the
    // part D = min (frames consumed, C) of the cycle. Frozen (speed 0) nothing
    // is consumed: every cycle repeats, falling linearly from full level to
    // silence. At speed 1 (G = D = C) the two fades sum to a flat level.
    struct Case
    {
        float zoneSize;
        int cycle;
    };
    for (const auto& c : { Case { -0.5f, 3999 }, Case { 0.0f, 2199 }, Case { 0.25f, 1299 }, Case { 0.5f, 399 } })
    {
        StretchRig frozen (1, 0.0f);
        zoneA (frozen.rig).loopenabled = 1;
        zoneA (frozen.rig).stretchgrainsize = c.zoneSize;
        frozen.rig.noteOn (60);
        frozen.rig.render (2 * c.cycle);
        const auto sound = frozen.rig.render (3 * c.cycle);
        EXPECT_EQ (bestPeriod (sound, c.cycle - 50, c.cycle + 50, c.cycle), c.cycle) << "zone size " << c.zoneSize;

        // The level over about one period of the tone at a quarter and at
        // three quarters of a cycle: 0.75 and 0.25 of the full level.
        auto levelAt = [&] (double fraction) {
            const int centre = c.cycle + (int) (fraction * c.cycle);
            return rms (sound, (size_t) (centre - 50), (size_t) (centre + 50));
        };
        EXPECT_NEAR (levelAt (0.75) / levelAt (0.25), 1.0 / 3.0, 0.03) << "zone size " << c.zoneSize;

        StretchRig natural (1, 1.0f);
        zoneA (natural.rig).loopenabled = 1;
        zoneA (natural.rig).stretchgrainsize = c.zoneSize;
        natural.rig.noteOn (60);
        natural.rig.render (2 * c.cycle);
        const auto flat = natural.rig.render (3 * c.cycle);
        double lowest = 1.0e9, highest = 0.0;
        for (int i = 0; i + 100 <= (int) flat.size(); i += 50)
        {
            const double level = rms (flat, (size_t) i, (size_t) (i + 100));
            lowest = std::min (lowest, level);
            highest = std::max (highest, level);
        }
        EXPECT_LT (highest / lowest, 1.01) << "zone size " << c.zoneSize;
    }
}

TEST (StretchPlayback, ANewZoneStretchesAtItsNaturalPace)
{
    // A zone as the store makes it, with only a stretch mode picked: centred
    // knobs mean the material's own pace, not a frozen sound.
    for (int mode = 1; mode < 4; ++mode)
    {
        EngineRig rig;
        setConverterModel (rig, 1);
        rig.set (id::oneshot, 1.0f);
        const auto data = sineData (440.0, 44100);
        auto& zone = zoneA (rig);
        data.attach (zone);
        zone.stretchmode = mode;
        rig.engine().reserveStretchBuffers (0);

        rig.noteOn (60);
        rig.noteOff (60);
        rig.render (256);
        const int frames = 256 + samplesUntilIdle (rig, 6 * 44100);
        EXPECT_NEAR (frames / rate, 1.0, 0.15) << "mode " << mode;
    }
}

TEST (StretchPlayback, NoVoiceOutlivesItsNoteInAnyModeOrLoop)
{
    // Every stretch mode and converter model against every loop type, with
    // and without "oneshot": after the key is released each voice must end
    // by itself (by the amp release, or, with "oneshot", by its layer).
    const ZoneData data = sineData (440.0, 11025);

    struct LoopCase
    {
        bool loop, reverse, pingPong, inverted;
    };
    const LoopCase loops[] = {
        { false, false, false, false }, { false, true, false, false }, { true, false, false, false },
        { true, true, false, false },   { true, false, false, true },  { true, true, false, true },
        { true, false, true, false },   { true, false, true, true },   { true, true, true, false },
        { true, true, true, true },
    };

    for (int stretch = 0; stretch < 4; ++stretch)
        for (int l = 0; l < 10; ++l)
            for (int oneShot = 0; oneShot < 2; ++oneShot)
            {
                const int model = (stretch + l + oneShot) % 6;
                EngineRig rig;
                setConverterModel (rig, model);
                rig.set (id::oneshot, (float) oneShot);
                auto& zone = zoneA (rig);
                data.attach (zone);
                zone.stretchmode = stretch;
                rig.engine().reserveStretchBuffers (0);
                zone.stretchvalue = 0.5f;
                zone.loopenabled = loops[l].loop ? 1 : 0;
                zone.reverse = loops[l].reverse ? 1 : 0;
                zone.pingpongloop = loops[l].pingPong ? 1 : 0;
                zone.loopstartsample = loops[l].inverted ? 6000 : 3000;
                zone.loopendsample = loops[l].inverted ? 3000 : 6000;

                rig.noteOn (60);
                rig.render (7500); // into the backward half of a ping-pong or inverted loop
                rig.noteOff (60);
                samplesUntilIdle (rig, 4 * 44100, 1024);
                EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 0)
                    << "stretch " << stretch << " loop case " << l << " oneshot " << oneShot << " model " << model;
            }
}

TEST (StretchPlayback, AFrozenOneShotFadesOutWhenReleased)
{
    // Speed 0 freezes the stretch; with "oneshot" it would never reach the
    // zone's end, so a release fades it out over 10 ms instead.
    for (int mode : { 1, 2, 3 })
    {
        StretchRig s (mode, 0.0f);
        s.rig.noteOn (60);
        s.rig.render (4410);
        EXPECT_GT (rms (s.rig.render (4410)), 0.05) << "mode " << mode << " holds its sound";
        s.rig.noteOff (60);
        const auto fade = s.rig.render (441);
        EXPECT_LT (peak (fade, 400, 441), 0.5f * peak (fade, 0, 40)) << "mode " << mode;
        EXPECT_LE (samplesUntilIdle (s.rig, 44100), 4096) << "mode " << mode;
    }
}

TEST (StretchPlayback, OddZonesAndExtremeSettingsStayFiniteAndEnd)
{
    // Tiny zones, positions out of order or out of range, extreme modulation
    // of the points and the stretch size: every mode and model must play
    // finite samples and let the voice end.
    struct ZoneCase
    {
        int frames, start, end, loopStart, loopEnd;
    };
    const ZoneCase zones[] = {
        { 1, 0, 0, 0, 0 },       { 2, 0, 1, 1, 0 },           { 3000, 2000, 100, 2500, 2500 },
        { 3000, 0, 2999, -50, 5000 }, { 3000, 2999, 2999, 0, 2999 },
    };

    for (const auto& z : zones)
        for (int stretch = 0; stretch < 4; ++stretch)
            for (int flags = 0; flags < 8; ++flags)
            {
                const int model = (flags + stretch) % 6;
                EngineRig rig;
                setConverterModel (rig, model);
                rig.set (id::oneshot, (flags & 4) != 0 ? 1.0f : 0.0f);
                auto& values = rig.helper().values;
                const float push = (flags & 1) != 0 ? 3.0f : -3.0f;
                for (int offset : { EngineIndex::layerStart, EngineIndex::layerEnd, EngineIndex::layerLoopStart,
                                    EngineIndex::layerLoopEnd })
                    values[(size_t) EngineIndex::layerParameter (0, offset)] = push;

                const ZoneData data ([] (int i, int c) { return c == 0 ? 0.5f : (i % 2 == 0 ? 0.5f : -0.5f); }, z.frames);
                auto& zone = zoneA (rig);
                data.attach (zone);
                zone.startsample = z.start;
                zone.endsample = z.end;
                zone.loopstartsample = z.loopStart;
                zone.loopendsample = z.loopEnd;
                zone.loopenabled = 1;
                zone.reverse = (uint8_t) ((flags >> 1) & 1);
                zone.pingpongloop = (uint8_t) ((flags >> 2) & 1);
                zone.fadeinsamples = 1.0f;
                zone.attack = zone.release = 0.5f;
                zone.stretchmode = stretch;
                rig.engine().reserveStretchBuffers (0);
                zone.stretchvalue = 0.5f;
                zone.stretchgrainsize = (flags & 1) != 0 ? 5.0f : -5.0f;

                rig.noteOn (60);
                std::vector<float> right;
                const auto left = rig.render (6000, &right);
                rig.noteOff (60);
                const auto tail = rig.render (2000);
                bool finite = true;
                for (size_t i = 0; i < left.size(); ++i)
                    finite = finite && std::isfinite (left[i]) && std::isfinite (right[i]);
                for (float x : tail)
                    finite = finite && std::isfinite (x);
                EXPECT_TRUE (finite) << z.frames << " frames, stretch " << stretch << " flags " << flags;
                samplesUntilIdle (rig, 4 * 44100, 2048);
                EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 0)
                    << z.frames << " frames, stretch " << stretch << " flags " << flags;
            }
}

// The stretch buffers (about 0.5 MB per voice and layer at 44.1 kHz) come
// when a zone of the layer turns "CYCLIC" or "INTELL", as the outermost
// loading gate is left; an instance without such zones holds none.
TEST (StretchPlayback, ALayerGetsItsBuffersAsAStretchedZoneLeavesTheLoadingGate)
{
    KivCore core;
    core.setRateAndBufferSizeDetails (48000.0, 64);
    core.prepareToPlay (48000.0, 64);
    auto& engine = *core.getSynthEngine();
    auto& lists = core.getAudioDataLoader()->getMappingLists();

    auto layerBytes = [&] (int layer) {
        size_t bytes = 0;
        for (int v = 0; v < ManualVoiceController::voiceCount; ++v)
            bytes += engine.getVoiceController().getVoice (v).getLayer (layer).getPlayer().getAllocatedBytes();
        return bytes;
    };
    auto holders = [&] {
        std::vector<int> layers;
        for (int layer = 0; layer < 4; ++layer)
            if (engine.hasStretchBuffers (layer) && layerBytes (layer) > 0)
                layers.push_back (layer);
        return layers;
    };

    EXPECT_TRUE (holders().empty());

    const auto data = sineData (440.0, 48000, 48000.0f);
    auto stretch = [&] (int layer, int mode) {
        auto* zone = lists.getZone (layer, 0);
        if (zone == nullptr)
            zone = core.getAudioDataLoader()->addMappedSample (layer);
        data.attach (*zone);
        zone->stretchmode = mode;
        // As the layer panel does when it changes a listed zone's mode.
        lists.noteStretchModesChanged (layer);
    };

    // A granular zone needs no buffers.
    core.setLoading (true, true);
    stretch (1, 3);
    core.setLoading (false, false);
    EXPECT_TRUE (holders().empty());

    // Nested gates: the buffers come as the outer one is left.
    core.setLoading (true, true);
    core.setLoading (true, true);
    stretch (1, 2);
    stretch (3, 1);
    core.setLoading (false, false);
    EXPECT_TRUE (holders().empty());
    core.setLoading (false, false);
    EXPECT_EQ (holders(), (std::vector<int> { 1, 3 }));

    // Sized for the rate prepared, and they grow with it.
    const size_t at48k = layerBytes (1);
    core.prepareToPlay (96000.0, 64);
    EXPECT_GT (layerBytes (1), 2 * at48k - at48k / 10);
    EXPECT_EQ (layerBytes (3), layerBytes (1));
}

// Zones are looked at once as the gate is left, so that an instrument loaded
// zone by zone stays linear: a stretched zone must still be found when it
// arrives behind zones already looked at, after a deletion among those, or
// when a reorder moves it to the head of the list.
TEST (StretchPlayback, AStretchedZoneIsFoundBehindZonesAlreadyLookedAt)
{
    KivCore core;
    core.setRateAndBufferSizeDetails (48000.0, 64);
    core.prepareToPlay (48000.0, 64);
    auto& engine = *core.getSynthEngine();
    auto& loader = *core.getAudioDataLoader();
    auto& lists = loader.getMappingLists();
    const auto data = sineData (440.0, 4800, 48000.0f);

    auto add = [&] (int layer, int mode, int key) {
        core.setLoading (true, true);
        auto* zone = loader.addMappedSample (layer);
        data.attach (*zone);
        zone->lowkey = zone->highkey = zone->rootkey = key;
        zone->stretchmode = mode;
        core.setLoading (false, false);
        return zone;
    };

    // Layer 1: plain zones, each through a gate of its own, then one behind them.
    for (int i = 0; i < 20; ++i)
        add (1, i % 2 == 0 ? 0 : 3, 40 + i);
    EXPECT_FALSE (engine.hasStretchBuffers (1));
    add (1, 2, 100);
    EXPECT_TRUE (engine.hasStretchBuffers (1));

    // Layer 2: a deletion among the zones looked at keeps the rest in view.
    std::vector<MappedSample*> zones;
    for (int i = 0; i < 6; ++i)
        zones.push_back (add (2, 0, 40 + i));
    core.setLoading (true, true);
    EXPECT_TRUE (lists.deleteMappedSample (2, zones[1]));
    core.setLoading (false, false);
    EXPECT_FALSE (engine.hasStretchBuffers (2));
    add (2, 1, 100);
    EXPECT_TRUE (engine.hasStretchBuffers (2));

    // Layer 3: a stretched zone added and sorted to the head in one gate.
    for (int i = 0; i < 6; ++i)
        add (3, 0, 60 + i);
    core.setLoading (true, true);
    auto* stretched = loader.addMappedSample (3);
    data.attach (*stretched);
    stretched->lowkey = stretched->highkey = stretched->rootkey = 10;
    stretched->stretchmode = 1;
    loader.getMappingStore().sortLayer (3);
    ASSERT_EQ (lists.getZone (3, 0), stretched);
    // The zone the walk would start at now is a plain one.
    ASSERT_EQ (lists.getZone (3, 6)->stretchmode, 0);
    core.setLoading (false, false);
    EXPECT_TRUE (engine.hasStretchBuffers (3));
}

TEST (StretchPlayback, TheSpliceSearchFindsTheOffsetOfOneRunningSumPerOffset)
{
    // The "INTELL" search as its formula reads: a running sum per offset, a
    // coarse pass every g floats, a fine pass around the best every float
    // with every third term, the first best on ties.
    const auto reference = [] (const std::vector<float>& ahead, const std::vector<float>& faded, int s, int g, int n) {
        int best = 0;
        float bestScore = -std::numeric_limits<float>::infinity();
        for (int u = 0; u < 2 * s; u += g)
        {
            float score = 0.0f;
            for (int t = 0; t < n; t += g)
                score += ahead[(size_t) (u + t)] * faded[(size_t) t];
            if (score > bestScore)
            {
                bestScore = score;
                best = u;
            }
        }
        const int from = std::max (0, best - g), to = std::min (best + g, 2 * s);
        if (from >= to)
            return 0;
        int bestFine = from;
        float bestFineScore = -std::numeric_limits<float>::infinity();
        for (int k = from; k < to; ++k)
        {
            float score = 0.0f;
            for (int j = 0; j < n; j += 3)
                score += ahead[(size_t) (k + j)] * faded[(size_t) j];
            if (score > bestFineScore)
            {
                bestFineScore = score;
                bestFine = k;
            }
        }
        return bestFine / 2;
    };

    struct Case
    {
        const char* what;
        int s, g, n;
        int plantedAt; // frames, on the coarse grid; the faded tail copied into the look-ahead there, or -1
        float constant; // nonzero: a look-ahead of one value (every score ties)
        bool holdsNaN;
    };
    const Case cases[] = {
        { "a usual search", 1190, 11, 662, 418, 0.0f, false },
        { "an undecimated search", 40, 1, 30, 23, 0.0f, false },
        { "more offsets than a block", 3000, 2, 100, 2500, 0.0f, false },
        { "a match at the last coarse offset", 600, 5, 200, 595, 0.0f, false },
        { "every score tied", 300, 7, 120, -1, 0.25f, false },
        { "no crossfade", 300, 7, 0, -1, 0.0f, false },
        { "no search", 0, 3, 50, -1, 0.0f, false },
        { "a stretch of NaN", 500, 4, 150, 300, 0.0f, true },
    };

    juce::Random random (3);
    for (const auto& c : cases)
    {
        std::vector<float> faded ((size_t) (2 * c.n + 8));
        for (auto& x : faded)
            x = random.nextFloat() - 0.5f;
        std::vector<float> ahead ((size_t) (4 * c.s + 2 * c.n + 64));
        for (auto& x : ahead)
            x = c.constant != 0.0f ? c.constant : 0.3f * (random.nextFloat() - 0.5f);
        if (c.plantedAt >= 0)
            for (int t = 0; t < c.n; ++t)
                ahead[(size_t) (2 * c.plantedAt + t)] = faded[(size_t) t];
        if (c.holdsNaN)
            for (int t = 100; t < 180; ++t)
                ahead[(size_t) t] = std::numeric_limits<float>::quiet_NaN();

        const int expected = reference (ahead, faded, c.s, c.g, c.n);
        EXPECT_EQ (LayerSamplePlayer::spliceOffset (ahead.data(), faded.data(), c.s, c.g, c.n), expected) << c.what;
        if (c.plantedAt >= 0)
        {
            EXPECT_EQ (expected, c.plantedAt) << c.what << ": the planted match is the best";
        }
    }
}

TEST (StretchPlayback, CyclicBlendsEachFrameWithItsCrossfadeGains)
{
    // Cycle n (from 1) of C frames, with G = int (C x speed) source frames
    // consumed per cycle: frame k is the source frame k + (n - 1) G faded out
    // by 1 - k / C, plus, over the last D = min (n G, C) frames of the cycle
    // (k > C - D), the frame k + n G - C faded in by (k - (C - D)) / D; frames
    // before the source's start are silence. The stretched note must sound as
    // that blend, computed here and played without stretch through the same
    // engine. The two agree to rounding; a gain off by one frame's step
    // (1 / C), a fade-in 0.1 % low in one channel, or a fade-in over all of
    // the first cycles leaves -54 to -60 dB.
    constexpr int c = 2199; // stretch size 0.5, at 44.1 kHz
    constexpr int cycles = 6, frames = cycles * c;
    juce::Random random (17);
    std::vector<float> source (2 * 44100);
    for (auto& x : source)
        x = random.nextFloat() - 0.5f;
    const auto sourceAt = [&source] (int frame, int channel) {
        return frame >= 0 ? source[(size_t) (2 * frame + channel)] : 0.0f;
    };

    const ZoneData stretched ([&] (int i, int channel) { return sourceAt (i, channel); }, (int) source.size() / 2);

    const auto render = [] (const ZoneData& data, int mode, float speed, std::vector<float>& right) {
        StretchRig s (mode, speed);
        auto& zone = zoneA (s.rig);
        data.attach (zone);
        zone.stretchgrainsize = 0.0f;
        // Unit gains: the cycles are cut from the frames exactly as stored.
        zone.gainLeft = zone.gainRight = 1.0f;
        s.rig.noteOn (60);
        return s.rig.render (frames, &right);
    };

    for (float speed : { 0.5f, 1.5f, 2.0f })
    {
        const int g = (int) ((float) c * speed);
        const ZoneData blended (
            [&] (int i, int channel) {
                const int n = i / c + 1, k = i % c;
                const int d = std::min (n * g, c);
                float frame = sourceAt (k + (n - 1) * g, channel) * (1.0f - (float) k / (float) c);
                if (k > c - d)
                    frame += sourceAt (k + n * g - c, channel) * ((float) (k - (c - d)) / (float) d);
                return frame;
            },
            frames + 64);

        std::vector<float> right, expectedRight;
        const auto left = render (stretched, 1, speed, right);
        const auto expectedLeft = render (blended, 0, 1.0f, expectedRight);

        double worst = 0.0;
        for (size_t i = 0; i < left.size(); ++i)
            worst = std::max ({ worst, (double) std::abs (left[i] - expectedLeft[i]),
                                (double) std::abs (right[i] - expectedRight[i]) });
        EXPECT_LT (decibels (worst, rms (expectedLeft)), -100.0) << "speed " << speed;
        EXPECT_GT (rms (expectedLeft, 0, c), 0.05) << "speed " << speed;
    }
}

TEST (StretchPlayback, IntelligentSplicesEachSegmentWithItsCrossfade)
{
    // At 44.1 kHz and stretch size 0, each "INTELL" pass looks ahead from
    // where the last one left the source, finds the splice offset O where the
    // material best matches the tail faded out (spliceOffset over a search of
    // S = 1190 frames, every 13th float), and plays N frames of the tail
    // faded out (1 - k / N) against the look-ahead from O faded in (k / N),
    // then the look-ahead as it is up to O + L - N (L the segment); the N
    // frames from there are the next tail, and the source moves on by
    // round ((L - N) x speed). The first tail is the source's first N frames.
    // The stretched note must sound as that splice, computed here and played
    // without stretch through the same engine: the two agree to rounding,
    // while a tail not faded out (or a splice not faded in) leaves +5 dB, a
    // splice or a tail one frame off +10 dB, and a crossfade on another curve
    // (k / (N - 1), (k / N)^2) -46 dB or more. At speed 1 the splice joins
    // the material where the tail continues, so only the other speeds show
    // the curve.
    constexpr int search = 44100 * 27 / 1000, coarseStep = 13, passes = 6;
    juce::Random random (23);
    std::vector<float> source (2 * 2 * 44100);
    for (auto& x : source)
        x = random.nextFloat() - 0.5f;
    const auto sourceAt = [&source] (int frame, int channel) {
        return frame < (int) source.size() / 2 ? source[(size_t) (2 * frame + channel)] : 0.0f;
    };
    const ZoneData stretched ([&] (int i, int channel) { return sourceAt (i, channel); }, (int) source.size() / 2);

    struct Rendered
    {
        std::vector<float> left, right;
        int segment = 0, crossfade = 0;
    };
    const auto render = [] (const ZoneData& data, int mode, float speed, int frames) {
        StretchRig s (mode, speed);
        auto& zone = zoneA (s.rig);
        data.attach (zone);
        zone.stretchgrainsize = 0.0f;
        zone.gainLeft = zone.gainRight = 1.0f; // the segments are cut from the frames exactly as stored
        s.rig.noteOn (60);
        Rendered r;
        r.left = s.rig.render (frames, &r.right);
        const auto& player = s.rig.voices().getVoice (0).getLayer (0).getPlayer();
        r.segment = player.getSegmentLength();
        r.crossfade = player.getCrossfadeLength();
        return r;
    };

    for (float speed : { 0.5f, 1.0f, 2.0f })
    {
        SCOPED_TRACE ("speed " + juce::String (speed));
        const auto played = render (stretched, 2, speed, 16000);
        const int l = played.segment, n = played.crossfade;
        ASSERT_EQ (l, 3415);
        ASSERT_EQ (n, 661);

        // The passes as described above.
        std::vector<float> expected, tail ((size_t) (2 * n)), faded ((size_t) (2 * n)), ahead;
        for (int k = 0; k < 2 * n; ++k)
            tail[(size_t) k] = sourceAt (k / 2, k % 2);
        const float inverseN = 1.0f / (float) n;
        int from = 0;
        for (int pass = 0; pass < passes; ++pass)
        {
            for (int k = 0; k < n; ++k)
                for (int c = 0; c < 2; ++c)
                    faded[(size_t) (2 * k + c)] = tail[(size_t) (2 * k + c)] * (1.0f - (float) k * inverseN);
            ahead.assign ((size_t) (2 * (search + l + n)), 0.0f);
            for (int k = 0; k < (int) ahead.size(); ++k)
                ahead[(size_t) k] = sourceAt (from + k / 2, k % 2);

            const int offset = LayerSamplePlayer::spliceOffset (ahead.data(), faded.data(), search, coarseStep, n);
            for (int k = 0; k < n; ++k)
            {
                const float in = (float) k * inverseN;
                for (int c = 0; c < 2; ++c)
                    expected.push_back (tail[(size_t) (2 * k + c)] * (1.0f - in) + ahead[(size_t) (2 * (offset + k) + c)] * in);
            }
            for (int k = offset + n; k < offset + l - n; ++k)
                for (int c = 0; c < 2; ++c)
                    expected.push_back (ahead[(size_t) (2 * k + c)]);
            std::copy (ahead.begin() + 2 * (offset + l - n), ahead.begin() + 2 * (offset + l), tail.begin());
            from += (int) ((float) (l - n) * speed + 0.5f);
        }

        const int frames = (int) expected.size() / 2;
        ASSERT_GE (frames, 16000);
        const ZoneData spliced ([&] (int i, int channel) { return i < frames ? expected[(size_t) (2 * i + channel)] : 0.0f; },
                                frames + 64);
        const auto reference = render (spliced, 0, 1.0f, 16000);

        double worst = 0.0;
        for (size_t i = 0; i < played.left.size(); ++i)
            worst = std::max ({ worst, (double) std::abs (played.left[i] - reference.left[i]),
                                (double) std::abs (played.right[i] - reference.right[i]) });
        const double level = decibels (worst, rms (reference.left));
        std::printf ("[ measured ] INTELL splice at speed %.1f: largest difference %.1f dB\n", speed, level);
        EXPECT_LT (level, -100.0);
        EXPECT_GT (rms (reference.left, 0, (size_t) n), 0.05);
    }
}

namespace
{
/** Key 60 on a looped 200 Hz sine of a 768 kHz zone rooted at key 60, in
    "CYCLIC" or "INTELL" at speed 1 behind "Variable" (its converter at
    44.1 kHz): the player gives 17.4 zone frames per output frame, and a
    bend of an octave asks for 34.8, past the 32 a converter works through,
    so the read bound has the player read an octave faster. The bend comes
    a quarter second into the note (afterStart) or is there from the start;
    what sounds in the 8192 frames after that quarter second. */
struct OctaveMove
{
    std::vector<float> sound;
    int octaveBefore = 0, octaveAfter = 0;
};

OctaveMove playAcrossAnOctaveMove (int stretchMode, bool afterStart)
{
    EngineRig rig;
    setConverterModel (rig, 0);
    rig.set (id::globalpitchbendrange, 1.0f); // 24 semitones
    const ZoneData data = sineData (200.0, 768000, 768000.0f);
    auto& zone = zoneA (rig);
    data.attach (zone);
    zone.loopenabled = 1;
    zone.rootkey = 60;
    zone.stretchmode = stretchMode;
    zone.stretchvalue = 0.5f; // speed 1
    rig.engine().reserveStretchBuffers (0);

    if (! afterStart)
        rig.helper().pitchBend = 0.5f; // an octave up
    rig.noteOn (60);
    rig.render (11025);
    OctaveMove move;
    move.octaveBefore = octaveOf (rig, 0);
    rig.helper().pitchBend = 0.5f;
    move.sound = rig.render (8192);
    move.octaveAfter = octaveOf (rig, 0);
    return move;
}

/** The largest distance in cents of one period's pitch from a frequency,
    over the periods that begin in [from, to). */
double worstPeriod (const std::vector<float>& sound, size_t from, size_t to, double hz)
{
    double worst = 0.0;
    for (const auto& point : pitchTrack (std::vector<float> (sound.begin() + (long) from, sound.begin() + (long) to)))
        worst = std::max (worst, std::abs (100.0 * (point.note - 69.0) - 1200.0 * std::log2 (hz / 440.0)));
    return worst;
}
} // namespace

TEST (StretchPlayback, ABendThatMovesTheOctaveSoundsAsTheNotePlayedThereFromTheStart)
{
    // Where the read bound moves the octave mid-note, "CYCLIC" and "INTELL"
    // drop what they buffered at the old octave and fill again from the
    // head. Kept, the cycles and segments read at one zone frame per player
    // frame played out at two: an octave low for some 1000 frames after the
    // bend (-1190 cents in "CYCLIC", -1150 in "INTELL"). Measured in two
    // windows of 1024 frames from the bend against the note bent from its
    // start (itself within 10 cents of the bent note in "CYCLIC" and 25 in
    // "INTELL", whose splices move the phase).
    for (const int mode : { 1, 2 })
    {
        SCOPED_TRACE (mode == 1 ? "CYCLIC" : "INTELL");
        const auto bent = playAcrossAnOctaveMove (mode, true);
        const auto reference = playAcrossAnOctaveMove (mode, false);
        ASSERT_EQ (bent.octaveBefore, 0);
        ASSERT_GT (bent.octaveAfter, 0) << "the bend moved the octave";
        ASSERT_EQ (bent.octaveAfter, reference.octaveAfter);

        for (const size_t from : { size_t (0), size_t (1024) })
        {
            SCOPED_TRACE ("from frame " + std::to_string (from) + " after the bend");
            const std::vector<float> heard (bent.sound.begin() + (long) from, bent.sound.begin() + (long) from + 1024);
            const std::vector<float> wanted (reference.sound.begin() + (long) from, reference.sound.begin() + (long) from + 1024);
            const double pitch = strongestTone (wanted, 300.0, 600.0, 2.0);
            EXPECT_NEAR (cents (strongestTone (heard, 150.0, 600.0, 2.0), pitch), 0.0, 40.0);
            EXPECT_NEAR (decibels (rms (heard), rms (wanted)), 0.0, 1.0);
            EXPECT_LT (toneMagnitude (heard, pitch / 2.0), 0.1) << "nothing an octave below (the reference: "
                                                                   << toneMagnitude (wanted, pitch / 2.0) << ")";
        }
    }
}

namespace
{
/** Key 60 on data (a looped 100 Hz sine) rooted at key 60 in "CYCLIC" or
    "INTELL" at speed, played by "Linear", whose stretch reads the player at
    the note's step and bends by interpolating its frames: up to 32 frames
    of the player per output frame, past that at twice the step. The wheel
    fully up bends 64 semitones (its own 24 and two matrix slots from it to
    the layer's tune) and asks for 40.3 frames per output frame, so the
    player reads at step 2. */
void playLinearStretch (EngineRig& rig, const ZoneData& data, int stretchMode, float speed)
{
    setConverterModel (rig, 1);
    rig.set (id::globalpitchbendrange, 1.0f); // 24 semitones
    const int tune = EngineIndex::layerParameter (0, EngineIndex::layerTune);
    route (rig, 0, EngineIndex::source::pitchWheel, tune, tuneAmount (20.0f));
    route (rig, 1, EngineIndex::source::pitchWheel, tune, tuneAmount (20.0f));
    auto& zone = zoneA (rig);
    data.attach (zone);
    zone.loopenabled = 1;
    zone.rootkey = 60;
    zone.stretchmode = stretchMode;
    zone.stretchvalue = 0.5f * speed;
    rig.engine().reserveStretchBuffers (0);
    rig.noteOn (60);
}

/** playLinearStretch's note in "INTELL" at speed 1. With excursion, 200
    frames into a segment the wheel goes fully up for 40 output frames (the
    player's step doubles and comes back, while the next segment's
    look-ahead is being read) and comes back; the 8192 frames after that,
    and the most frames per output frame the excursion asked. */
struct Excursion
{
    std::vector<float> sound;
    float highestStep = 0.0f; // the converter's frames of the player per output frame
};

Excursion playAfterAStepExcursion (bool excursion)
{
    EngineRig rig;
    const ZoneData data = sineData (100.0, 88200);
    playLinearStretch (rig, data, LayerSamplePlayer::intelligent, 1.0f);
    rig.render (2000);
    const auto& player = rig.voices().getVoice (0).getLayer (0).getPlayer();
    const uint64_t written = (uint64_t) (player.getSegmentLength() - player.getCrossfadeLength());
    const uint64_t into = (player.getFramesServed() / written + 1) * written + 200;
    while (player.getFramesServed() < into)
        rig.render (1);
    Excursion result;
    if (excursion)
        rig.helper().pitchBend = 1.0f;
    for (int i = 0; i < 40; ++i)
    {
        rig.render (1);
        result.highestStep = std::max (result.highestStep, rig.voices().getVoice (0).getLayer (0).getConverter().getStep());
    }
    rig.helper().pitchBend = 0.0f;
    result.sound = rig.render (8192);
    return result;
}
} // namespace

TEST (StretchPlayback, IntelligentInLinearComesBackFromAStepExcursionAsTheNoteWithout)
{
    // While a segment plays out, "INTELL" reads the next segment's frames
    // ahead at the step of the moment. The player's step doubles with the
    // bend and comes back with it, and each time "INTELL" puts the frames
    // read ahead back and fills its buffers again from the head. Without
    // the refill on the way back, the segment read at the doubled step
    // played an octave up (1238 cents, half the level at twice the pitch);
    // before the doubling refilled at all, the frames read ahead at the bent
    // step went into the next segment after the wheel had come back: a
    // stretch an octave up 2000 frames later (a period 1200 cents off, 190
    // cents in the window's strongest tone, a fifth of the level at twice
    // the pitch). Every window
    // of 2048 frames after the excursion sounds as the note without one: at
    // its pitch by every period (the note without: within 40 cents) and by
    // its strongest tone, nothing at twice the pitch, at its level.
    const auto bent = playAfterAStepExcursion (true);
    const auto reference = playAfterAStepExcursion (false);
    ASSERT_GT (bent.highestStep, LayerReadBound::mostFramesPerOutputFrame) << "the excursion moved the player's step";
    for (const size_t from : { size_t (0), size_t (2048), size_t (4096), size_t (6144) })
    {
        SCOPED_TRACE ("from frame " + std::to_string (from) + " after the excursion");
        const std::vector<float> heard (bent.sound.begin() + (long) from, bent.sound.begin() + (long) from + 2048);
        const std::vector<float> wanted (reference.sound.begin() + (long) from, reference.sound.begin() + (long) from + 2048);
        EXPECT_LT (worstPeriod (bent.sound, from, from + 2048, 100.0), 60.0);
        EXPECT_NEAR (cents (strongestTone (heard, 50.0, 400.0, 1.0), strongestTone (wanted, 50.0, 400.0, 1.0)), 0.0, 25.0);
        EXPECT_LT (toneMagnitude (heard, 200.0), 0.1) << "the note without: " << toneMagnitude (wanted, 200.0);
        EXPECT_NEAR (decibels (rms (heard), rms (wanted)), 0.0, 0.5);
    }
}

namespace
{
/** playLinearStretch's note with the wheel going fully up a quarter second
    into it (afterStart) or up from its start: the 8192 frames after that
    quarter second, 1024 frames a second after it (settled), and the
    converter's frames of the player per output frame then. */
struct Doubling
{
    std::vector<float> sound, settled;
    float step = 0.0f;
};

Doubling playAcrossTheDoubling (int stretchMode, float speed, bool afterStart)
{
    EngineRig rig;
    const ZoneData data = sineData (100.0, 88200);
    if (! afterStart)
        rig.helper().pitchBend = 1.0f;
    playLinearStretch (rig, data, stretchMode, speed);
    rig.render (11025);
    rig.helper().pitchBend = 1.0f;
    Doubling result;
    result.sound = rig.render (8192);
    result.step = rig.voices().getVoice (0).getLayer (0).getConverter().getStep();
    rig.render (44100 - 8192);
    result.settled = rig.render (1024);
    return result;
}
} // namespace

TEST (StretchPlayback, ABendPastTheDoublingInLinearSoundsAtOnceAsTheNoteBent)
{
    // A bend that takes "Linear" past 32 frames of the player per output
    // frame has the player read at twice the note's step: "CYCLIC" and
    // "INTELL" drop the cycles and segments read at the old step and fill
    // again from the head, as where the octave moves. Kept, they played an
    // octave low (2 kHz for 4 kHz), and the slower the stretch, the longer:
    // some 2500 frames at speed 1, 7000 at speed 0.5 in "INTELL", more in
    // "CYCLIC". Windows of 1024 frames from the bend on against the note
    // bent from its start ("INTELL") or, in "CYCLIC", whose note bent from
    // its start plays its cycles 40 times slower (at c = 1, not 40), against
    // the same note a second after the bend (its strongest line lies 190
    // to 210 cents above the bent pitch: the cycles' seams); the note bent
    // from its start within 2 cents of the bent pitch in "INTELL".
    const double hz = 100.0 * std::pow (2.0, 64.0 / 12.0);
    for (const int mode : { 1, 2 })
        for (const float speed : { 1.0f, 0.5f })
        {
            SCOPED_TRACE ((mode == 1 ? "CYCLIC at speed " : "INTELL at speed ") + std::to_string (speed));
            const auto bent = playAcrossTheDoubling (mode, speed, true);
            const auto fromStart = playAcrossTheDoubling (mode, speed, false);
            ASSERT_GT (bent.step, LayerReadBound::mostFramesPerOutputFrame) << "the bend doubled the player's step";
            for (const size_t from : { size_t (0), size_t (1024), size_t (3072), size_t (6144) })
            {
                SCOPED_TRACE ("from frame " + std::to_string (from) + " after the bend");
                const std::vector<float> heard (bent.sound.begin() + (long) from, bent.sound.begin() + (long) from + 1024);
                const std::vector<float> wanted = mode == 1 ? bent.settled
                                                            : std::vector<float> (fromStart.sound.begin() + (long) from,
                                                                                  fromStart.sound.begin() + (long) from + 1024);
                const double pitch = strongestTone (wanted, 0.8 * hz, 1.25 * hz, 4.0);
                const double heardPitch = strongestTone (heard, 0.4 * hz, 1.25 * hz, 4.0);
                if (mode == 2)
                {
                    EXPECT_NEAR (cents (pitch, hz), 0.0, 2.0) << "the note bent from its start";
                }
                EXPECT_NEAR (cents (heardPitch, pitch), 0.0, 10.0);
                // "CYCLIC"'s first cycle from the head fades out before the
                // next fades in, as at the note's start: 1 and 2.3 dB below.
                EXPECT_NEAR (decibels (rms (heard), rms (wanted)), 0.0, mode == 1 && from == 0 ? 3.0 : 1.0);
                EXPECT_LT (toneMagnitude (heard, hz / 2.0), 0.1) << "wanted: " << toneMagnitude (wanted, hz / 2.0);
                std::cout << "  " << (mode == 1 ? "CYCLIC" : "INTELL") << " speed " << speed << " from " << from << ": "
                          << cents (heardPitch, pitch) << " cents, " << decibels (rms (heard), rms (wanted)) << " dB, "
                          << toneMagnitude (heard, hz / 2.0) << " an octave below, wanted " << cents (pitch, hz)
                          << " cents from the bent pitch\n";
            }
        }
}

TEST (StretchPlayback, APitchHoveringAtTheDoublingInLinearRefillsOnce)
{
    // "Linear" goes back to the note's step only once the frames per output
    // frame have fallen to a quarter of the 32 that doubled it, as the read
    // bound's octave does: a wheel that hovers around 32 (30 and 34 frames
    // in turn, 64 output frames each) refills "CYCLIC" and "INTELL" from
    // the head once, not at every crossing. Each refill drops what their
    // buffers held and moves the head on past it; at speed 1 the head keeps
    // one zone frame per output frame whatever the pitch, so the head's
    // travel over the hovering is the frames rendered.
    for (const int mode : { 1, 2 })
    {
        SCOPED_TRACE (mode == 1 ? "CYCLIC" : "INTELL");
        EngineRig rig;
        const ZoneData data = sineData (100.0, 441000);
        playLinearStretch (rig, data, mode, 1.0f);
        const auto& zone = zoneA (rig);
        rig.render (11025);
        const float above = 61.1f / 64.0f, below = 58.9f / 64.0f; // 34 and 30 frames
        rig.helper().pitchBend = above;
        rig.render (4096);
        ASSERT_GT (rig.voices().getVoice (0).getLayer (0).getConverter().getStep(), LayerReadBound::mostFramesPerOutputFrame);
        const int from = zone.voicePosition[0];
        constexpr int turns = 344, framesPerTurn = 64;
        for (int i = 0; i < turns; ++i)
        {
            rig.helper().pitchBend = i % 2 == 0 ? below : above;
            rig.render (framesPerTurn);
        }
        const int travelled = zone.voicePosition[0] - from;
        EXPECT_NEAR (travelled, turns * framesPerTurn, 0.1 * turns * framesPerTurn);
        std::cout << "  " << (mode == 1 ? "CYCLIC" : "INTELL") << ": the head travelled " << travelled << " frames in "
                  << turns * framesPerTurn << "\n";
    }
}

namespace
{
/** "INTELL" driven as a layer drives it, one frame per call: a ten-second
    440 Hz sine (no loop) at speed 1 and stretch size 0, at 44.1 kHz, each
    call at the step that stepAt gives it. The left channel, and the frames
    each refill writes (segment less crossfade). The engine itself hands
    the player a new step only where it starts the stretch again from the
    head (the octave or "Linear"'s doubling moves), so these steps come from
    the test. */
struct PlayerSound
{
    std::vector<float> sound;
    int written = 0;
};

PlayerSound playIntelligentAtSteps (const std::function<float (int)>& stepAt, int frames)
{
    EngineRig rig;
    PlainModulation plain (rig.helper());
    const ZoneData data = sineData (440.0, 441000);
    MappedSample zone;
    data.attach (zone);
    zone.stretchmode = LayerSamplePlayer::intelligent;
    LayerSamplePlayer player (&plain.modulation, 0, 99, 1u);
    player.allocate (44100.0f);
    player.prepare (44100.0f, 27);
    player.startNote (&zone, 0);
    PlayerSound result;
    result.sound.resize ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        float right = 0.0f;
        player.process (result.sound[(size_t) i], right, 1.0f, 0.0f, stepAt (i));
    }
    result.written = player.getSegmentLength() - player.getCrossfadeLength();
    return result;
}

/** The largest step from one sample to the next in [from, to). */
double largestJump (const std::vector<float>& sound, size_t from, size_t to)
{
    double largest = 0.0;
    for (size_t i = from + 1; i < to; ++i)
        largest = std::max (largest, (double) std::abs (sound[i] - sound[i - 1]));
    return largest;
}

// At 44.1 kHz, stretch size 0 and step 1, each refill writes 3415 - 661 frames.
constexpr int framesPerRefill = 2754;
} // namespace

TEST (StretchPlayback, IntelligentComesBackFromAStepExcursionWithinASegmentAsTheNoteWithout)
{
    // While a segment plays out, "INTELL" reads the next one's frames ahead
    // at the step of the moment, and stops reading while the step is another
    // one. A step that moves a semitone for 200 frames inside a segment and
    // comes back before the next refill leaves the note as it was, frame for
    // frame: the reading goes on at the note's step once the step is back.
    // Read on at the other step, those frames went into the next segment
    // (the refill keeps what was read at its own step): the note differed
    // from the one without by 0.3 to 0.8 at most on a sine of 0.5 (-1.3 to
    // +7.2 dB of its level) and, for excursions up to 1800 frames in, a
    // period of the next segment lay 89 to 100 cents off.
    const auto plain = playIntelligentAtSteps ([] (int) { return 1.0f; }, 10 * framesPerRefill);
    ASSERT_EQ (plain.written, framesPerRefill);
    for (const float excursion : { 1.0595f, 0.9439f })
        for (const int into : { 100, 700, 1200, 1800, 2100 })
        {
            SCOPED_TRACE ("step " + std::to_string (excursion) + " from frame " + std::to_string (into) + " of a segment");
            const int from = 4 * framesPerRefill + into, to = from + 200;
            const auto moved = playIntelligentAtSteps ([=] (int i) { return i >= from && i < to ? excursion : 1.0f; },
                                                       10 * framesPerRefill);
            double largest = 0.0;
            for (size_t i = 0; i < plain.sound.size(); ++i)
                largest = std::max (largest, (double) std::abs (moved.sound[i] - plain.sound[i]));
            const size_t next = 5 * framesPerRefill;
            std::printf ("  step %.4f from frame %d: largest difference %g (%.1f dB of its level), worst period of "
                         "the next segment %.1f cents\n",
                         excursion, into, largest, decibels (largest, rms (plain.sound)),
                         worstPeriod (moved.sound, next, next + framesPerRefill, 440.0));
            EXPECT_EQ (largest, 0.0) << decibels (largest, rms (plain.sound)) << " dB";
            EXPECT_LT (worstPeriod (moved.sound, next, next + framesPerRefill, 440.0), 5.0);
        }
}

TEST (StretchPlayback, IntelligentSplicesWithASearchOverTheLengthsItPlays)
{
    // The note's first refill and every 32nd after it work the segment,
    // crossfade and search lengths out from the step. The search prepared
    // while the last segment played was made for the old ones: at new
    // lengths the refill searches afresh. A step that moves up an octave (or
    // 1.8 times) before the 33rd refill and holds sounds without clicks: no sample steps further from the last
    // than in the note played at that step from its start. Taken as it was,
    // the old search (over 1190 frames) put the splice 709 frames in, past
    // the 595 (661) the new one reaches, and the segment ran past the frames
    // read for it: jumps of 0.34 where the sine of 0.5 at 880 Hz moves 0.063
    // (0.135 for 0.056 at 1.8 times).
    for (const float step : { 2.0f, 1.8f })
    {
        const int frames = 40 * framesPerRefill;
        const auto reference = playIntelligentAtSteps ([=] (int) { return step; }, frames);
        const double smooth = largestJump (reference.sound, 0, (size_t) frames);
        for (const int before : { 100, 700, 1400, 2000 })
        {
            SCOPED_TRACE ("step " + std::to_string (step) + " from " + std::to_string (before) + " frames before the 33rd refill");
            const int from = 32 * framesPerRefill - before;
            const auto moved = playIntelligentAtSteps ([=] (int i) { return i >= from ? step : 1.0f; }, frames);
            const double jump = largestJump (moved.sound, (size_t) from, (size_t) frames);
            std::printf ("  step %.1f from %d frames before: largest jump %.3f, the note at that step %.3f\n", step, before,
                         jump, smooth);
            EXPECT_LT (jump, 1.05 * smooth);
            EXPECT_LT (worstPeriod (moved.sound, (size_t) from + 2 * framesPerRefill, (size_t) frames, 440.0 * step), 5.0);
        }
    }
}
