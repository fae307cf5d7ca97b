#include <gtest/gtest.h>

#include "common/TestHelpers.h"
#include "state/SfzImporter.h"
#include "state/StateFixtures.h"

using namespace statefixtures;
namespace id = ParameterIds;

namespace
{
const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sfz-parse");

std::vector<SfzImporter::Region> parse (const juce::String& text, int layer = -1)
{
    SfzImporter importer;
    return importer.parseText (text, folder, layer, false).regions;
}

SfzImporter::Region only (const juce::String& text)
{
    const auto regions = parse (text);
    EXPECT_EQ (regions.size(), 1u) << text;
    return regions.empty() ? SfzImporter::Region() : regions.front();
}

/** Frequency from the positive zero crossings of the left channel, after the attack. */
double measureFrequency (const juce::AudioBuffer<float>& buffer, int from)
{
    const auto* x = buffer.getReadPointer (0);
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = from + 1; i < buffer.getNumSamples(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? 44100.0 * (crossings - 1) / (last - first) : 0.0;
}

/** The lag in [minLag, maxLag] at which the left channel best repeats itself. */
int measurePeriod (const juce::AudioBuffer<float>& buffer, int from, int minLag, int maxLag)
{
    const auto* x = buffer.getReadPointer (0);
    const int length = buffer.getNumSamples() - from - maxLag;
    int best = 0;
    double bestScore = -1.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        double dot = 0.0, energy = 0.0;
        for (int i = from; i < from + length; ++i)
        {
            dot += x[i] * x[i + lag];
            energy += x[i + lag] * x[i + lag];
        }
        const double score = energy > 0.0 ? dot / std::sqrt (energy) : 0.0;
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}
} // namespace

//==============================================================================
TEST (SfzParse, ARegionWithSampleAndKey)
{
    const auto r = only ("<region> sample=a.wav key=C3");
    EXPECT_EQ (r.layer, 0);
    EXPECT_EQ (r.rootkey, 60);
    EXPECT_EQ (r.lowkey, 60);
    EXPECT_EQ (r.highkey, 60);
    EXPECT_EQ (r.velocityStart, 0);
    EXPECT_EQ (r.velocityEnd, 127);
    EXPECT_FLOAT_EQ (r.volume, 1.0f);
    EXPECT_FALSE (r.hasTune);
    EXPECT_FALSE (r.looped);
    EXPECT_EQ (r.samplePath, folder.getChildFile ("a.wav").getFullPathName());
}

TEST (SfzParse, KeyRanges)
{
    struct Case
    {
        const char* opcodes;
        int root, low, high;
    };
    const Case cases[] = {
        { "lokey=36 hikey=48 pitch_keycenter=40", 40, 36, 48 },
        { "lokey=50 pitch_keycenter=40", 40, 50, 50 },
        { "lokey=30 pitch_keycenter=40", 40, 30, 40 },
        { "hikey=30 pitch_keycenter=40", 40, 30, 30 },
        { "hikey=50 pitch_keycenter=40", 40, 40, 50 },
        { "lokey=0 hikey=127", 60, 0, 127 },
        { "lokey=-1 hikey=200", 60, 0, 127 },
        { "key=200", 60, 60, 60 },
        { "key=c#3", 61, 61, 61 },
        { "key= C3 ", 60, 60, 60 },
        { "key=60.7", 60, 60, 60 },
        { "key=text", 0, 0, 0 },
        { "lokey=a0 hikey=C8 key=c3", 60, 33, 120 },
        { "lokey=48 hikey=36", 60, 48, 36 }, // kept as written, not reordered
        { "LOKEY=10 HiKey=20 Pitch_KeyCenter=15", 15, 10, 20 },
        { "key=99999999999999999999", 60, 60, 60 },
    };
    for (const auto& c : cases)
    {
        const auto r = only (juce::String ("<region> sample=a.wav ") + c.opcodes);
        EXPECT_EQ (r.rootkey, c.root) << c.opcodes;
        EXPECT_EQ (r.lowkey, c.low) << c.opcodes;
        EXPECT_EQ (r.highkey, c.high) << c.opcodes;
    }
}

TEST (SfzParse, VolumeTuneAndVelocity)
{
    EXPECT_NEAR (only ("<region> volume=-6").volume, 0.7408f, 1e-4f);
    EXPECT_NEAR (only ("<region> volume=-20").volume, 0.3679f, 1e-4f);
    EXPECT_FLOAT_EQ (only ("<region> volume=3").volume, 1.0f);
    EXPECT_FLOAT_EQ (only ("<region> volume=-1e400").volume, 0.0f);
    EXPECT_FLOAT_EQ (only ("<region> tune=-50").detune, 0.25f);
    EXPECT_FLOAT_EQ (only ("<region> tune=100").detune, 1.0f);
    EXPECT_TRUE (std::isfinite (only ("<region> tune=1e300").detune));

    // Real numbers as the framework reads them, whatever the locale and the exponent.
    const std::pair<const char*, float> tunes[] = {
        { "+50", 0.75f },     { "-50.0cents", 0.25f }, { ".5", 0.5025f },        { "1e1", 0.55f },
        { "1e-400", 0.5f },   { "abc", 0.5f },         { "-1e308999999", -11.5f }, { "1e308999999", 12.5f },
        { "5e", 0.525f },     { "-", 0.5f },
    };
    for (const auto& [text, detune] : tunes)
    {
        // Beyond two octaves either way the tune stops (the engine's pitch range).
        EXPECT_NEAR (only (juce::String ("<region> tune=") + text).detune, detune, 1e-6f) << text;
    }

    struct Case
    {
        const char* text;
        int start, end;
    };
    const Case cases[] = {
        { "<region> lovel=120", 117, 127 },
        { "<group> lovel=64 hivel=100 <region> hivel=70", 64, 74 },
        { "<region> lovel=20 hivel=25", 20, 30 },
        { "<region> lovel=-5 hivel=300", 0, 127 },
        { "<group> lovel=130 <region>", 117, 127 },
    };
    for (const auto& c : cases)
    {
        const auto r = only (c.text);
        EXPECT_EQ (r.velocityStart, c.start) << c.text;
        EXPECT_EQ (r.velocityEnd, c.end) << c.text;
    }
}

TEST (SfzParse, LoopsAndOffsets)
{
    struct Case
    {
        const char* opcodes;
        bool looped;
        int start, end;
    };
    const Case cases[] = {
        { "loop_start=100 loop_end=2000", true, 100, 2000 },
        { "loop_start=100 loop_end=2000 loop_mode=loop_continuous", true, 100, 2000 },
        { "loop_start=100 loop_end=2000 loop_mode=loop_sustain", true, 100, 2000 },
        { "loop_start=100 loop_end=2000 loop_mode=one_shot", false, 0, 0 },
        { "loop_start=100 loop_end=2000 loop_mode=no_loop", false, 0, 0 },
        { "loop_start=100", false, 0, 0 },
        { "loop_start=-1 loop_end=2000", false, 0, 0 },
        { "loop_start=0 loop_end=0", false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto r = only (juce::String ("<region> sample=a.wav ") + c.opcodes);
        EXPECT_EQ (r.looped, c.looped) << c.opcodes;
        if (c.looped)
        {
            EXPECT_EQ (r.loopStart, c.start) << c.opcodes;
            EXPECT_EQ (r.loopEnd, c.end) << c.opcodes;
        }
    }

    const auto r = only ("<region> offset=10 end=500");
    EXPECT_TRUE (r.hasOffset && r.hasEnd);
    EXPECT_EQ (r.offset, 10);
    EXPECT_EQ (r.end, 500);
}

TEST (SfzParse, TextForms)
{
    struct Case
    {
        const char* text;
        const char* sample; // empty: no region
    };
    const Case cases[] = {
        { "<region> sample=a.wav // a comment\n", "a.wav" },
        { "<region> sample=a.wav//no blank\r\n<region> sample=b.wav", "a.wav" },
        { "// <region> sample=commented.wav\n<region> sample=a.wav", "a.wav" },
        { "<region> sample=My Kick.wav lokey=36", "My Kick.wav" },
        { "<region>\n\tsample=a.wav\tkey=60\n", "a.wav" },
        { "<region>sample=sub\\dir\\a.wav", "sub/dir/a.wav" },
        { "#define $NAME kick\n<region> sample=$NAME.wav", "kick.wav" },
        { "#define $K 1\n#define $KEY 2\n<region> sample=$KEY$K.wav", "21.wav" },
        { "#include \"other.sfz\"\n<region> sample=a.wav", "a.wav" },
        { "<Region> sample=a.wav", "" },
        { "<region > sample=a.wav", "" },
        { "<master> sample=m.wav <curve> sample=c.wav", "" },
        { "sample=before.wav", "" },
        { "<region> sample=a.wav <effect> sample=e.wav", "a.wav" },
        { "<region> sample=a.wav <reg", "a.wav" },
    };
    for (const auto& c : cases)
    {
        const auto regions = parse (c.text);
        if (juce::String (c.sample).isEmpty())
        {
            EXPECT_TRUE (regions.empty()) << c.text;
            continue;
        }
        ASSERT_FALSE (regions.empty()) << c.text;
        EXPECT_EQ (regions.front().samplePath, folder.getChildFile (c.sample).getFullPathName()) << c.text;
    }

    EXPECT_EQ (SfzImporter::getOpcodeValue (" lokey=36 key=40", "key"), "40") << "not found inside lokey";
    EXPECT_EQ (SfzImporter::getOpcodeValue ("key=40 key=41", "key"), "40") << "the first occurrence counts";
    EXPECT_EQ (SfzImporter::getOpcodeValue (" key= lokey=3", "key"), "");
    EXPECT_EQ (SfzImporter::noteNameToKey ("C-2"), 0);
    EXPECT_EQ (SfzImporter::noteNameToKey ("g8"), 127);
    EXPECT_EQ (SfzImporter::noteNameToKey ("Db3"), -1) << "flats are no names here";
}

TEST (SfzParse, GroupsFillSuccessiveLayers)
{
    const juce::String fiveGroups = "<region> sample=0.wav <group> <region> sample=1.wav <group> <region> sample=2.wav"
                                    " <group> <region> sample=3.wav <group> <region> sample=4.wav"
                                    " <group> <region> sample=5.wav";
    std::vector<int> layers;
    for (const auto& r : parse (fiveGroups))
        layers.push_back (r.layer);
    EXPECT_EQ (layers, (std::vector<int> { 0, 0, 1, 2, 3 })) << "regions before the first group go to the start layer";

    layers.clear();
    SfzImporter importer;
    const auto intoC = importer.parseText ("<group> <region> <group> <region> <region> <group> <region>", folder, 2, false);
    for (const auto& r : intoC.regions)
        layers.push_back (r.layer);
    EXPECT_EQ (layers, (std::vector<int> { 2, 3, 3 })) << "the third group ends the walk";
    EXPECT_EQ (intoC.enabledLayers, (std::array<bool, 4> { false, false, true, true }));
}

TEST (SfzParse, SamplePathsResolve)
{
    samplefixtures::TempFolder temp;
    writeSine (temp, "Samples/Kick.wav", 100.0, 100);
    writeSine (temp, "Other/deep/Snare.WAV", 100.0, 100);

    SfzImporter importer;
    const auto first = [&] (const juce::String& text) {
        const auto program = importer.parseText (text, temp.folder, -1, true);
        return program.regions.empty() ? juce::String() : program.regions.front().samplePath;
    };

    EXPECT_EQ (first ("<control> default_path=Samples/ <region> sample=Kick.wav"),
               temp.file ("Samples/Kick.wav").getFullPathName());
    EXPECT_EQ (first ("<control> default_path=samples\\ <region> sample=KICK.wav"),
               temp.file ("Samples/Kick.wav").getFullPathName())
        << "Windows separators and letter case resolve against the disk";
    EXPECT_EQ (first ("<region> sample=other\\DEEP\\snare.wav"), temp.file ("Other/deep/Snare.WAV").getFullPathName());
    EXPECT_EQ (first ("<region> sample=Samples/../Other/deep/Snare.WAV"),
               temp.file ("Other/deep/Snare.WAV").getFullPathName());
    EXPECT_EQ (first ("<region> sample=/abs/path/x.wav"), "/abs/path/x.wav") << "an absolute path stays";
    EXPECT_EQ (first ("<region> key=60"), temp.folder.getFullPathName()) << "no sample names the folder itself";
}

//==============================================================================
TEST (SfzImport, AWholeProgramReplacesEverythingAndQueuesTheSamples)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    writeSine (temp, "a.wav", 440.0, 4410);
    const auto sfz = temp.file ("My Kit.sfz");
    sfz.replaceWithText ("<control> default_path=.\n<region> sample=a.wav key=C3\n"
                         "<region> sample=missing.wav lokey=70 hikey=80\n");

    set (core, id::volume, 0.9f);
    set (core, id::sampleenableda, 0.0f);
    SfzImporter importer;
    ASSERT_TRUE (importer.importFile (sfz.getFullPathName(), core, -1).wasOk());
    ASSERT_TRUE (waitForJobs (core));

    EXPECT_EQ (core.getProgramName(), "My Kit");
    EXPECT_EQ (core.getCurrentPresetPath(), sfz.getFullPathName());
    EXPECT_GT (value (core, id::sampleenableda), 0.5f);
    EXPECT_NEAR (value (core, id::volume), parameter (core, id::volume).getDefaultValue(), 1e-6f);

    auto& lists = core.getAudioDataLoader()->getMappingLists();
    ASSERT_EQ (lists.getNumZones (0), 2);
    for (int layer = 1; layer < 4; ++layer)
        EXPECT_EQ (lists.getNumZones (layer), 0) << "every layer cleared";
    const auto* zone = lists.getZone (0, 0);
    EXPECT_EQ (zone->lowkey, 60);
    EXPECT_EQ (zone->highkey, 60);
    EXPECT_EQ (zone->frameCount.load(), 4410);
    EXPECT_EQ (zone->startsample, 0);
    EXPECT_EQ (zone->endsample, 4409) << "a region without a loop takes the whole file";
    const auto* missing = lists.getZone (0, 1);
    EXPECT_EQ (missing->frameCount.load(), 0);
    EXPECT_EQ (missing->statusText, "File not found") << "an unreadable sample is a zone with its status";
    EXPECT_FALSE (core.getParamHelper()->allSamplesFound.load());
}

TEST (SfzImport, AFileThatCannotBeReadChangesNothing)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    writeSine (temp, "a.wav", 440.0, 4410);
    const auto good = temp.file ("good.sfz");
    good.replaceWithText ("<region> sample=a.wav key=62");
    ASSERT_TRUE (SfzImporter().importFile (good.getFullPathName(), core, -1).wasOk());
    ASSERT_TRUE (waitForJobs (core));
    set (core, id::volume, 0.9f);

    juce::MemoryBlock binary;
    binary.append ("<region> sample=a.wav\0\x01\x02", 24);
    temp.file ("binary.sfz").replaceWithData (binary.getData(), binary.getSize());
    temp.file ("empty.sfz").replaceWithText ("");
    temp.file ("noregion.sfz").replaceWithText ("<control> default_path=x/ <Region> sample=a.wav");

    for (auto name : { "gone.sfz", "binary.sfz", "empty.sfz", "noregion.sfz" })
    {
        const auto result = SfzImporter().importFile (temp.file (name).getFullPathName(), core, -1);
        EXPECT_TRUE (result.failed()) << name;
        EXPECT_TRUE (result.getErrorMessage().isNotEmpty()) << name;
        EXPECT_EQ (core.getProgramName(), "good") << name;
        EXPECT_EQ (core.getCurrentPresetPath(), good.getFullPathName()) << name;
        EXPECT_NEAR (value (core, id::volume), 0.9f, 1e-6f) << name;
        ASSERT_EQ (core.getAudioDataLoader()->getMappingLists().getNumZones (0), 1) << name;
        EXPECT_EQ (core.getAudioDataLoader()->getMappingLists().getZone (0, 0)->rootkey, 62) << name;
    }
}

TEST (SfzImport, IntoOneLayerKeepsTheOthers)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    writeSine (temp, "a.wav", 440.0, 4410);
    mapFiles (core, 0, { temp.file ("a.wav") });
    mapFiles (core, 2, { temp.file ("a.wav"), temp.file ("a.wav") });
    set (core, id::volume, 0.9f);

    const auto sfz = temp.file ("layers.sfz");
    sfz.replaceWithText ("<group> <region> sample=a.wav key=40 <group> <region> sample=a.wav key=41 "
                         "<group> <region> sample=a.wav key=42");
    ASSERT_TRUE (SfzImporter().importFile (sfz.getFullPathName(), core, 2).wasOk());
    ASSERT_TRUE (waitForJobs (core));

    auto& lists = core.getAudioDataLoader()->getMappingLists();
    EXPECT_EQ (lists.getNumZones (0), 1) << "layer A untouched";
    ASSERT_EQ (lists.getNumZones (2), 1) << "layer C cleared and refilled";
    EXPECT_EQ (lists.getZone (2, 0)->rootkey, 40);
    ASSERT_EQ (lists.getNumZones (3), 2) << "layer D was not cleared: the second group appends";
    EXPECT_EQ (lists.getZone (3, 1)->rootkey, 41);
    EXPECT_NEAR (value (core, id::volume), 0.9f, 1e-6f) << "a layer import keeps the parameters";
    EXPECT_GT (value (core, id::sampleenabledc), 0.5f);
    EXPECT_GT (value (core, id::sampleenabledd), 0.5f);
}

TEST (SfzImport, TheImportedInstrumentPlaysAtItsPitchAndLoopsItsLoop)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    writeSine (temp, "Sine.wav", 441.0, 44100);

    // Noise, so that the output repeats only with the loop's period.
    juce::AudioBuffer<float> noise (2, 20000);
    juce::Random random (7);
    for (int i = 0; i < noise.getNumSamples(); ++i)
    {
        const float x = random.nextFloat() - 0.5f;
        noise.setSample (0, i, x);
        noise.setSample (1, i, x);
    }
    ASSERT_TRUE (samplefixtures::writeWav (temp.file ("noise.wav"), noise, 44100.0, 24));

    const auto sfz = temp.file ("render.sfz");
    sfz.replaceWithText ("<region> sample=sine.WAV lokey=40 hikey=80 pitch_keycenter=69 tune=-50 volume=-6\n"
                         "<region> sample=noise.wav lokey=90 hikey=110 pitch_keycenter=96 loop_mode=loop_continuous "
                         "loop_start=2000 loop_end=2999\n");
    ASSERT_TRUE (SfzImporter().importFile (sfz.getFullPathName(), core, -1).wasOk());
    ASSERT_TRUE (waitForJobs (core));

    const double quarterToneDown = std::pow (2.0, -0.5 / 12.0);
    struct Case
    {
        int note;
        double hz;
    };
    for (const auto& c : { Case { 69, 441.0 * quarterToneDown }, Case { 76, 441.0 * quarterToneDown * std::pow (2.0, 7.0 / 12.0) },
                           Case { 64, 441.0 * quarterToneDown * std::pow (2.0, -5.0 / 12.0) } })
    {
        const auto audio = renderNote (core, c.note, 16384);
        EXPECT_NEAR (measureFrequency (audio, 4096), c.hz, c.hz * 0.002) << "note " << c.note;
    }

    const auto root = renderNote (core, 96, 32768);
    EXPECT_NEAR (measurePeriod (root, 16384, 600, 1600), 1000, 1) << "the loop of 2000 to 2999 repeats every 1000 frames";
    const auto octave = renderNote (core, 108, 32768);
    EXPECT_NEAR (measurePeriod (octave, 16384, 300, 800), 500, 1) << "an octave up halves the period";
}
