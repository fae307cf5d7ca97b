#include <gtest/gtest.h>

#include <array>

#include "PlaybackFixtures.h"
#include "engine/LayerSamplePlayer.h"
#include "engine/PlaybackIndex.h"
#include "engine/TwoPoleFilter.h"

using namespace playbacktest;
namespace id = ParameterIds;

TEST (ZoneLayer, PlaybackIndexesMatchTheParameterTable)
{
    namespace ix = PlaybackIndex;
    const std::pair<const juce::String*, int> rows[] = {
        { &id::samplejitter, ix::sampleJitter },       { &id::samplebits, ix::sampleBits },
        { &id::samplesamplerate, ix::sampleSampleRate }, { &id::samplefilteroff, ix::sampleFilterOff },
        { &id::sampledacvolume, ix::sampleDacVolume }, { &id::sampleasymemuii, ix::bias },
        { &id::sampleadcq, ix::sampleAdcQ },           { &id::sampledacq, ix::sampleDacQ },
        { &id::samplestretcha, EngineIndex::layerParameter (0, ix::layerStretch) },
        { &id::lowPassa, EngineIndex::layerParameter (0, ix::layerLowPass) },
        { &id::highPassa, EngineIndex::layerParameter (0, ix::layerHighPass) },
        { &id::samplestretchsizeb, EngineIndex::layerParameter (1, ix::layerStretchSize) },
        { &id::resonancea, ix::resonanceA },           { &id::modulationsamplestretcha, ix::modulationStretchA },
        { &id::modulationsamplestretchsizea, ix::modulationStretchSizeA },
    };
    for (const auto& [identifier, index] : rows)
        EXPECT_EQ (EngineRig::indexOf (*identifier), index) << *identifier;

    const std::pair<const char*, int> grainRows[] = {
        { "grainpositionspread", ix::grainPositionSpreadA }, { "grainpitchspread", ix::grainPitchSpreadA },
        { "graindensity", ix::grainDensityA },               { "grainstereospread", ix::grainStereoSpreadA },
        { "grainwindowtype", ix::grainWindowTypeA },         { "graindirection", ix::grainDirectionA },
        { "grainrandomoctave", ix::grainRandomOctaveA },
    };
    for (const auto& [base, index] : grainRows)
        for (int layer = 0; layer < 4; ++layer)
            EXPECT_EQ (EngineRig::indexOf (juce::String (base) + juce::String::charToString ((juce::juce_wchar) ('a' + layer))),
                       index + layer)
                << base << layer;
}

TEST (ZoneLayer, ZoneFilterModesShapeTheSpectrum)
{
    // Two tones, 200 Hz and 8 kHz, through each zone filter mode with the
    // cutoff near 1 kHz: low-pass keeps the low one, high-pass the high one.
    const ZoneData data ([] (int i, int) {
        const double t = (double) i / 44100.0;
        return (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * t)
                        + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 8000.0 * t));
    },
                         88200);

    struct Case
    {
        int mode;
        const char* name;
        double lowGain, highGain; // relative to no filter, with tolerance below
        double tolerance;
    };

    const double cutoff = std::log2 (1000.0 / 880.0 * std::exp2 (4.75)) / 11.666667; // about 1 kHz
    // Without resonance the damping is 2 (two real poles): at r = f / fc the
    // low-pass gives 1 / |1 - r² + 4jr|, the high-pass r² and the band-pass r
    // times that; 8 kHz sits at r = 8.6 after the bilinear warp.
    const auto gains = [] (double r) {
        const double d = std::sqrt ((1.0 - r * r) * (1.0 - r * r) + 16.0 * r * r);
        return std::array<double, 3> { 1.0 / d, r * r / d, r / d };
    };
    const auto low = gains (0.2), high = gains (8.61);
    const Case cases[] = {
        { 0, "NO FILTER", 1.0, 1.0, 0.01 },
        { 2, "12dB LP", low[0], high[0], 0.03 },
        { 3, "12dB HP", low[1], high[1], 0.03 },
        { 4, "12dB BP", low[2], high[2], 0.03 },
    };

    double reference[2] = { 0.0, 0.0 };
    for (const auto& c : cases)
    {
        EngineRig rig;
        setConverterModel (rig, 1);
        auto& zone = zoneA (rig);
        data.attach (zone);
        zone.loopenabled = 1;
        zone.filtermode = c.mode;
        zone.filtercutoff = (float) cutoff;
        zone.filterkeyfollow = 0.5f;
        rig.noteOn (60);
        rig.render (4410);
        const auto sound = rig.render (22050);
        const double lowTone = toneMagnitude (sound, 200.0), highTone = toneMagnitude (sound, 8000.0);
        if (c.mode == 0)
        {
            reference[0] = lowTone;
            reference[1] = highTone;
        }
        EXPECT_NEAR (lowTone / reference[0], c.lowGain, c.tolerance) << c.name;
        EXPECT_NEAR (highTone / reference[1], c.highGain, c.tolerance) << c.name;
    }
}

TEST (ZoneLayer, TheSixDbModeRemovesDcEvenWithoutHighPass)
{
    EngineRig rig;
    setConverterModel (rig, 1);
    auto& zone = zoneA (rig);
    const ZoneData data ([] (int, int) { return 0.5f; }, 44100);
    data.attach (zone);
    zone.loopenabled = 1;
    zone.filtermode = 1;
    zone.filterhighpass = 0.0f;
    zone.filtercutoff = 1.0f;
    rig.noteOn (60);
    rig.render (22050);
    EXPECT_LT (peak (rig.render (4410)), 0.005f);
}

TEST (ZoneLayer, TheNotchTypeAddsThePreviousInputToTheHighPass)
{
    TwoPoleFilter filter;
    filter.setSampleRate (44100.0f);
    filter.setFrequencyAndResonance (1000.0f, 0.0f);
    TwoPoleFilter highPass = filter;

    float previous = 0.0f;
    for (int i = 0; i < 100; ++i)
    {
        const float x = (float) std::sin (0.3 * i);
        float l = x, r = x, hl = x, hr = x;
        filter.processStereo (l, r, TwoPoleFilter::highPassPlusPrevious);
        highPass.processStereo (hl, hr, TwoPoleFilter::highPass);
        EXPECT_FLOAT_EQ (l, hl + previous);
        previous = x;
    }
}

TEST (ZoneLayer, PitchRatioIsCappedSevenOctavesUp)
{
    EngineRig rig;
    setConverterModel (rig, 1);
    auto& zone = zoneA (rig);
    zone.rootkey = 0;
    zone.lowkey = 0;
    zone.highkey = 127;
    rig.zonesEdited();
    rig.noteOn (127);
    rig.render (10);
    EXPECT_FLOAT_EQ (rig.voices().getVoice (0).getLayer (0).getPitchRatio(), 127.0f);
}

TEST (ZoneLayer, StretchBuffersFitTheirLongestLengthsAndGrowOutsideTheCallback)
{
    // Per layer, at the rates a host may ask for; the engine holds 48 layers.
    EngineRig rig;
    PlainModulation plain (rig.helper());
    LayerSamplePlayer player (&plain.modulation, 0, 99, 1u);
    player.allocate (44100.0f);
    const size_t at44k = player.getAllocatedBytes();
    player.allocate (192000.0f);
    const size_t at192k = player.getAllocatedBytes();

    EXPECT_LT (at44k, 600u * 1024u);
    EXPECT_LT (at192k, 2600u * 1024u);
    std::printf ("stretch buffers per layer: %.0f KB at 44.1 kHz, %.0f KB at 192 kHz\n", at44k / 1024.0, at192k / 1024.0);

    // Preparing for a rate never allocates: buffers only grow in allocate().
    player.prepare (48000.0f, 27);
    EXPECT_EQ (player.getAllocatedBytes(), at192k);
}

// Stretch buffers cost about 0.5 MB per voice and layer at 44.1 kHz: only the
// layers that play a stretched zone have them, for the largest rate prepared.
TEST (ZoneLayer, OnlyReservedLayersHoldStretchBuffers)
{
    EngineRig rig;
    auto bytesOf = [&] (int layer) {
        size_t bytes = 0;
        for (int v = 0; v < ManualVoiceController::voiceCount; ++v)
            bytes += rig.voices().getVoice (v).getLayer (layer).getPlayer().getAllocatedBytes();
        return bytes;
    };

    for (int layer = 0; layer < 4; ++layer)
        EXPECT_EQ (bytesOf (layer), 0u) << layer;

    rig.engine().reserveStretchBuffers (2);
    const size_t at44k = bytesOf (2);
    EXPECT_GT (at44k, 12u * 400u * 1024u);
    EXPECT_EQ (bytesOf (0) + bytesOf (1) + bytesOf (3), 0u);

    rig.engine().reserveForSampleRate (96000.0f);
    EXPECT_GT (bytesOf (2), 2 * at44k);
    EXPECT_EQ (bytesOf (0) + bytesOf (1) + bytesOf (3), 0u);

    // A layer reserved later gets the largest rate at once.
    rig.engine().reserveStretchBuffers (0);
    EXPECT_EQ (bytesOf (0), bytesOf (2));
}

TEST (ZoneLayer, StretchModesAtARateBeyondTheBuffersStillPlay)
{
    // A host that switches to a higher rate without preparing: the windows
    // shrink to the buffers, nothing is written past them.
    for (int mode : { 1, 2 })
    {
        EngineRig rig;
        rig.engine().reserveStretchBuffers (0);
        rig.engine().setSampleRate (192000.0f);
        setConverterModel (rig, 1);
        auto& zone = zoneA (rig);
        zone.stretchmode = mode;
        zone.stretchvalue = 0.5f;
        rig.noteOn (60);
        const auto sound = rig.render (96000);
        EXPECT_GT (rms (sound), 0.05) << mode;
    }
}
