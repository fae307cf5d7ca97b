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
    // A built-in waveform's name is no file: it is never made one of the process's folder.
    EXPECT_EQ (SfzExporter::relativeSamplePath ("Saw", folder), "");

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

//==============================================================================
namespace
{
/** A file of a hostile name for the export, and whether some text of the
    format can name it from out/mapping.sfz. */
struct NamedFile
{
    const char* path; // under the test's folder
    bool nameable;
};

const NamedFile namedFiles[] {
    { "samples/plain.wav", true },
    { "samples/x y.wav", true },              // blanks inside a name
    { "samples/#define.wav", true },          // "#" that starts no directive
    { "samples/$v.wav", true },               // "$" without a #define
    { "samples/\xc3\x9cn\xc3\xaf.wav", true }, // "Üni"
    { "samples/k*/x.wav", true },             // "*/" outside a comment
    { "out/ lead.wav", true },                // a blank at the start of the relative path: "./ lead.wav"
    { "out/*star.wav", true },                // "*" at the start, no "/" before it
    { "samples/a=b.wav", false },             // read as the SFZ folder
    { "samples/x y=z.wav", false },           // read as samples/x
    { "samples/<lt.wav", false },             // a header
    { "samples/*dir/k.wav", false },          // "/*" opens a comment to the end of the file
    { "samples/x #define y.wav", false },     // a directive that takes the rest of the line
    { "samples/tab\there.wav", false },
    { "samples/line\nbreak.wav", false },
    // (A backslash is no character of a file name here: juce::File reads
    // one as a separator everywhere, so no zone plays such a file.)
    { "samples/trail.wav ", false },          // a blank at the end is trimmed
};
} // namespace

TEST (SfzExportFile, EveryNameReadsBackAsItsFileOrTheExportRefusesNamingTheZone)
{
    KivCore core;
    TempFolder folder;
    auto& loader = *core.getAudioDataLoader();
    const auto out = folder.file ("out");
    ASSERT_TRUE (out.createDirectory());
    const auto target = out.getChildFile ("mapping.sfz");

    // Layer A: every file, a built-in waveform among them; the "/*" one in
    // the middle, with ten more after it.
    juce::Array<juce::File> files;
    for (const auto& named : namedFiles)
    {
        const auto file = folder.file (juce::String::fromUTF8 (named.path));
        ASSERT_TRUE (file.getParentDirectory().createDirectory()) << named.path;
        ASSERT_TRUE (file.create()) << named.path;
        files.add (file);
    }
    const auto setZones = [&] (bool nameableOnly) {
        loader.setLoading (true, true);
        {
            const juce::ScopedLock sl (loader.getMappingStore().getLock());
            loader.getMappingLists().clearLayer (0);
            int key = 30;
            for (int i = 0; i < files.size(); ++i)
            {
                if (nameableOnly && ! namedFiles[i].nameable)
                    continue;
                auto* zone = loader.getMappingLists().addMappedSample (0);
                zone->url = files[i].getFullPathName();
                zone->lowkey = zone->highkey = zone->rootkey = key++;
                if (i == 3)
                {
                    auto* saw = loader.getMappingLists().addMappedSample (0);
                    saw->url = "Saw";
                    saw->isromsample = 1;
                    saw->lowkey = saw->highkey = saw->rootkey = key++;
                }
            }
        }
        loader.setLoading (false, false);
    };

    // With a file no text names, nothing is written, and every such zone is named with why.
    setZones (false);
    ASSERT_TRUE (target.replaceWithText ("<group>\r\n"));
    const auto refused = SfzExporter::writeLayer (loader, 0, target);
    ASSERT_TRUE (refused.failed());
    EXPECT_EQ (target.loadFileAsString(), "<group>\r\n");
    const auto message = refused.getErrorMessage();
    EXPECT_TRUE (message.startsWith ("Could not export " + target.getFullPathName() + ":")) << message;
    int zoneIndex = 0;
    for (int i = 0; i < files.size(); ++i, ++zoneIndex)
    {
        if (i == 4)
            ++zoneIndex; // the built-in waveform's place
        const auto zone = "Layer A, zone " + juce::String (zoneIndex + 1) + " (" + files[i].getFileName() + "): ";
        EXPECT_EQ (message.contains (zone), ! namedFiles[i].nameable) << namedFiles[i].path << "\n" << message;
    }
    EXPECT_TRUE (message.contains ("\"/*\" in its path starts a comment")) << message;
    EXPECT_TRUE (message.contains ("\"=\" in its path ends the name")) << message;

    // The rest is written, and our own importer reads every region back as its very file.
    setZones (true);
    juce::StringArray notes;
    ASSERT_TRUE (SfzExporter::writeLayer (loader, 0, target, &notes));
    EXPECT_EQ (notes, juce::StringArray ("Layer A, zone 5 (Saw): a built-in waveform, which an SFZ file cannot name, was left out"));
    SfzImporter importer;
    const auto text = target.loadFileAsString();
    const auto program = importer.parseText (text, out, 0, true);
    juce::Array<juce::File> expected;
    for (int i = 0; i < files.size(); ++i)
        if (namedFiles[i].nameable)
            expected.add (files[i]);
    ASSERT_EQ ((int) program.regions.size(), expected.size()) << text;
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (juce::File (program.regions[(size_t) i].samplePath), expected[i]) << expected[i].getFullPathName() << "\n" << text;
    EXPECT_TRUE (text.contains (" sample=./ lead.wav ")) << text;
    EXPECT_FALSE (text.contains ("Saw")) << text;
}
