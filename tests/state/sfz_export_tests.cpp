// The SFZ writer: the exact text of a layer, its values and paths, and what
// the importer makes of it again.

#include <gtest/gtest.h>

#include "StateFixtures.h"
#include "common/TestHelpers.h"
#include "state/SfzExporter.h"
#include "state/SfzImporter.h"

using namespace statefixtures;

TEST (SfzExportValues, TuneAndVolume)
{
    struct TuneCase { float detune; int cents; };
    for (const auto& c : { TuneCase { 0.5f, 0 }, TuneCase { 0.75f, 50 }, TuneCase { 0.0f, -100 }, TuneCase { 1.0f, 100 },
                           TuneCase { 0.2505f, -49 }, TuneCase { std::numeric_limits<float>::quiet_NaN(), 0 } })
        EXPECT_EQ (SfzExporter::tuneCents (c.detune), c.cents) << c.detune;

    struct VolumeCase { float gain; const char* text; };
    for (const auto& c : { VolumeCase { 1.0f, "0" }, VolumeCase { 0.5f, "-6.0206" }, VolumeCase { 2.0f, "6.0206" },
                           VolumeCase { 0.1f, "-20" }, VolumeCase { 0.0f, "-144" }, VolumeCase { -1.0f, "-144" },
                           VolumeCase { 1.0e-30f, "-144" }, VolumeCase { std::numeric_limits<float>::quiet_NaN(), "0" },
                           VolumeCase { std::numeric_limits<float>::infinity(), "0" } })
        EXPECT_EQ (SfzExporter::volumeText (c.gain), juce::String (c.text)) << c.gain;
}

TEST (SfzExportValues, RegionLineAndPaths)
{
    const juce::File folder ("/music/kits/export");
    SfzExporter::Region region;
    region.samplePath = "/music/kits/samples/Kick 01.wav";
    region.rootkey = 36;
    region.detune = 0.75f;
    region.lowkey = 30;
    region.highkey = 40;
    region.velocityStart = 10;
    region.velocityEnd = 100;
    region.volume = 0.5f;
    region.start = 12;
    region.end = 4000;
    region.loopStart = 100;
    region.loopEnd = 200;

    // Loop points are written only for a looped zone.
    EXPECT_EQ (SfzExporter::regionLine (region, folder),
               "<region> sample=../samples/Kick 01.wav pitch_keycenter=36 tune=50 lokey=30 hikey=40 lovel=10 hivel=100"
               " volume=-6.0206 offset=12 end=4000");
    region.looped = true;
    // With its mode named: without it a region plays through in other players.
    EXPECT_TRUE (SfzExporter::regionLine (region, folder).endsWith (" end=4000 loop_mode=loop_continuous loop_start=100 loop_end=200"));
    // Semitones past a fine tune, only when there are any.
    region.transpose = 23.0f / 48.0f;
    EXPECT_TRUE (SfzExporter::regionLine (region, folder).contains (" tune=50 transpose=-1 lokey=30"));

    EXPECT_EQ (SfzExporter::relativeSamplePath ("", folder), "");
    EXPECT_EQ (SfzExporter::relativeSamplePath ("/music/kits/export/a/b.wav", folder), "a/b.wav");
    // A built-in waveform names a file of its name in the process's folder.
    EXPECT_EQ (SfzExporter::relativeSamplePath ("Saw", folder),
               juce::File::getCurrentWorkingDirectory().getChildFile ("Saw").getRelativePathFrom (folder));

    EXPECT_EQ (SfzExporter::withSfzExtension (juce::File ("/x/X.SFZ")), juce::File ("/x/X.SFZ"));
    EXPECT_EQ (SfzExporter::withSfzExtension (juce::File ("/x/mapping")), juce::File ("/x/mapping.sfz"));
    EXPECT_EQ (SfzExporter::withSfzExtension (juce::File ("/x/mapping.txt")), juce::File ("/x/mapping.txt.sfz"));
}

TEST (SfzExportFile, EmptyLayerAndZoneOrderWithCrLf)
{
    KivCore core;
    TempFolder folder;
    const auto target = folder.file ("layer.sfz");

    // Layer B of a new instance holds one empty zone; layer C is emptied.
    auto& loader = *core.getAudioDataLoader();
    loader.setLoading (true, true);
    {
        const juce::ScopedLock sl (loader.getMappingStore().getLock());
        loader.getMappingLists().clearLayer (2);
    }
    loader.setLoading (false, false);
    ASSERT_TRUE (SfzExporter::writeLayer (loader, 2, target));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), "<group>\r\n");

    const auto low = writeSine (folder, "samples/low.wav", 220.0, 4410);
    const auto high = writeSine (folder, "samples/high.wav", 440.0, 4410);
    mapFiles (core, 0, { low, high });
    ASSERT_TRUE (SfzExporter::writeLayer (loader, 0, target));
    const auto text = target.loadFileAsString();
    juce::StringArray lines;
    lines.addTokens (text, "\n", {});
    ASSERT_EQ (lines.size(), 4); // group, two regions, and the empty piece after the last line end
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (lines[i].endsWith ("\r")) << i;
    EXPECT_EQ (lines[0], "<group>\r");
    EXPECT_TRUE (lines[1].startsWith ("<region> sample=samples/low.wav pitch_keycenter=41 "));
    EXPECT_TRUE (lines[2].startsWith ("<region> sample=samples/high.wav pitch_keycenter=53 "));
    EXPECT_FALSE (text.startsWith ("\xef\xbb\xbf"));
}

TEST (SfzExportFile, ImportedAgainEveryZoneKeepsItsSettings)
{
    KivCore core;
    TempFolder folder;
    const auto a = writeSine (folder, "kit/a.wav", 220.0, 8000);
    const auto b = writeSine (folder, "kit/b.wav", 330.0, 8000);
    const auto c = writeSine (folder, "kit/c.wav", 440.0, 8000);
    const auto d = writeSine (folder, "kit/d.wav", 550.0, 8000);
    mapFiles (core, 1, { a, b, c, d });

    auto& loader = *core.getAudioDataLoader();
    const float gains[] { 1.0f, 0.5f, 0.0031f, 2.5f };
    const float tunes[] { 0.5f, 0.75f, 0.25f, 0.6f };
    // Whole semitones, as an SFZ tune past 100 cents imports them: -2 and +24.
    const float transposes[] { 0.5f, 22.0f / 48.0f, 1.0f, 0.5f };
    for (int i = 0; i < 4; ++i)
    {
        auto* zone = loader.getMappingLists().getZone (1, i);
        zone->volume = gains[i];
        zone->detune = tunes[i];
        zone->transpose = transposes[i];
        zone->startsample = 10 * i;
        zone->endsample = 7000 - i;
        zone->loopenabled = i == 1 ? 1 : 0;
        zone->loopstartsample = 100;
        zone->loopendsample = 6000;
        zone->velocitystart = 5 + i;
        zone->velocityend = 120 - i;
    }

    const auto target = folder.file ("out/round trip");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    ASSERT_TRUE (SfzExporter::writeLayer (loader, 1, SfzExporter::withSfzExtension (target)));

    const auto text = folder.file ("out/round trip.sfz").loadFileAsString();
    // The loop with its mode, so that other players loop it too, and only there.
    EXPECT_EQ (text.indexOf ("loop_mode=loop_continuous loop_start=100 loop_end=6000"),
               text.lastIndexOf ("loop_mode=")) << text;
    EXPECT_TRUE (text.contains ("loop_mode=loop_continuous")) << text;

    SfzImporter importer;
    const auto program = importer.parseText (text, folder.file ("out"), 2, false);
    ASSERT_EQ (program.regions.size(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        const auto& region = program.regions[(size_t) i];
        const auto* zone = loader.getMappingLists().getZone (1, i);
        EXPECT_EQ (juce::File (region.samplePath), juce::File (zone->url)) << i;
        EXPECT_EQ (region.rootkey, zone->rootkey) << i;
        EXPECT_EQ (region.lowkey, zone->lowkey) << i;
        EXPECT_EQ (region.highkey, zone->highkey) << i;
        EXPECT_EQ (region.velocityStart, zone->velocitystart) << i;
        EXPECT_EQ (region.velocityEnd, zone->velocityend) << i;
        EXPECT_NEAR (region.detune, zone->detune, 0.005f) << i;
        EXPECT_EQ (region.transpose, zone->transpose) << i;
        // The importer reads decibels: every gain comes back within 0.01 dB.
        EXPECT_NEAR (20.0 * std::log10 ((double) region.volume), 20.0 * std::log10 ((double) zone->volume), 0.01) << i;
        EXPECT_EQ (region.offset, zone->startsample) << i;
        EXPECT_EQ (region.end, zone->endsample) << i;
        EXPECT_EQ (region.looped, zone->loopenabled != 0) << i;
        if (region.looped)
        {
            EXPECT_EQ (region.loopStart, zone->loopstartsample);
            EXPECT_EQ (region.loopEnd, zone->loopendsample);
        }
    }
}
