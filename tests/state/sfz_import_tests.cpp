/*
 * Checks the SFZ importer at two depths. The parsing tests hand text to parseText and compare the
 * regions it returns, with no instrument involved; the import tests write an .sfz and its samples
 * into a temporary folder, run importFile on a KivCore and look at the resulting zones or at
 * rendered notes. importFile returns before the samples are loaded, so waitForJobs has to come
 * between it and any check of frame counts, ranges, statuses or sound. A layer argument of -1
 * replaces the whole program starting at layer 0, while 0 to 3 starts at that layer and keeps the
 * others' zones.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/TestHelpers.h"
#include "state/SfzImporter.h"
#include "state/StateFixtures.h"

using namespace statefixtures;
namespace id = ParameterIds;

namespace
{
// Base for relative sample names in the tests that work on text alone. They pass false as
// parseText's last argument, so names are joined to this folder without a look at the disk and it
// needs no files in it.
const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sfz-parse");

// Drops the program's refusal and enabledLayers, so a refused text looks the same here as one
// without regions. Tests that care about either call parseText themselves.
std::vector<SfzImporter::Region> parse (const juce::String& text, int layer = -1)
{
    SfzImporter importer;
    return importer.parseText (text, folder, layer, false).regions;
}

// For texts that must give exactly one region. A wrong count is recorded as a failure but does not
// stop the test, so the caller's own expectations still run and report.
SfzImporter::Region only (const juce::String& text)
{
    const auto regions = parse (text);
    EXPECT_EQ (regions.size(), 1u) << text;
    // front() on an empty vector is undefined, and a fatal ASSERT cannot be used in a function
    // that returns a value, hence the default region.
    return regions.empty() ? SfzImporter::Region() : regions.front();
}

/** The lag in [minLag, maxLag] at which the left channel best repeats itself. */
int measurePeriod (const juce::AudioBuffer<float>& buffer, int from, int minLag, int maxLag)
{
    const auto* x = buffer.getReadPointer (0);
    // Taking maxLag off the length for every lag gives all lags the same number of frames to
    // compare and keeps x[i + lag] inside the buffer: with 32768 frames, from 16384 and maxLag
    // 1600, 14784 frames are compared. The buffer must be longer than from + maxLag.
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
        // Dividing by the shifted window's level stops a loud stretch from winning by loudness
        // alone. The unshifted window is the same for each lag, so its level can be left out.
        // Silence scores 0 throughout and yields minLag.
        const double score = energy > 0.0 ? dot / std::sqrt (energy) : 0.0;
        // The strict comparison keeps the shortest of equally good lags. Multiples of a period
        // match about as well as the period itself, so callers choose a maxLag below twice the
        // period they expect.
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
    // key alone sets the root and both ends of the range. The velocity range, volume and loop
    // state expected below are the defaults of a region that says nothing about them.
    const auto r = only ("<region> sample=a.wav key=C4");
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
    // A missing end of the range is taken from the root, but never crosses the end that is given:
    // with root 40, lokey=30 gives 30 to 40, while lokey=50 gives 50 to 50. Numbers out of range
    // are limited for lokey and hikey (200 becomes 127), but key=200 is ignored and leaves the
    // default 60. Text that is neither a number nor a note name reads as 0.
    const Case cases[] = {
        { "lokey=36 hikey=48 pitch_keycenter=40", 40, 36, 48 },
        { "lokey=50 pitch_keycenter=40", 40, 50, 50 },
        { "lokey=30 pitch_keycenter=40", 40, 30, 40 },
        { "hikey=30 pitch_keycenter=40", 40, 30, 30 },
        { "hikey=50 pitch_keycenter=40", 40, 40, 50 },
        { "lokey=0 hikey=127", 60, 0, 127 },
        { "lokey=-1 hikey=200", 60, 0, 127 },
        { "key=200", 60, 60, 60 },
        { "key=c#4", 61, 61, 61 },
        { "key= C4 ", 60, 60, 60 },
        { "key=60.7", 60, 60, 60 },
        { "key=text", 0, 0, 0 },
        { "lokey=a0 hikey=C8 key=c4", 60, 21, 108 },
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
    // Decibels, raised as far as a zone's volume goes.
    const std::pair<const char*, float> volumes[] = {
        { "-6", 0.501187f }, { "-20", 0.1f }, { "0", 1.0f },       { "6", 1.995262f },
        { "3", 1.412538f },  { "36", 63.0957f }, { "48", 64.0f }, { "1e400", 64.0f },
        { "-1e400", 0.0f },  { "-144", 6.3096e-8f }, { "loud", 1.0f },
    };
    // Gain is 10^(dB/20) with a ceiling of 64, which lies just above 36 dB: 36 gives 63.0957 and
    // 48 is cut. Text without a number counts as 0 dB. The tolerance is relative because the gains
    // span many decades; for the expected gain 0 it becomes 0, so that case must match exactly.
    for (const auto& [text, gain] : volumes)
        EXPECT_NEAR (only (juce::String ("<region> volume=") + text).volume, gain, gain * 1e-5f) << text;
    // Detune maps -100 to +100 cents onto 0 to 1 with 0.5 as no change: 0.5 + cents / 200, so -50
    // gives 0.25.
    EXPECT_FLOAT_EQ (only ("<region> tune=-50").detune, 0.25f);
    EXPECT_FLOAT_EQ (only ("<region> tune=100").detune, 1.0f);
    EXPECT_TRUE (std::isfinite (only ("<region> tune=1e300").detune));

    // Real numbers as the framework reads them, whatever the locale and the exponent.
    const std::pair<const char*, float> tunes[] = {
        { "+50", 0.75f },     { "-50.0cents", 0.25f }, { ".5", 0.5025f },        { "1e1", 0.55f },
        { "1e-400", 0.5f },   { "abc", 0.5f },         { "5e", 0.525f },          { "-", 0.5f },
    };
    // The leading number counts and what follows is ignored: "-50.0cents" is -50, and "5e", an
    // exponent without digits, is 5 cents, 0.5 + 5 / 200 = 0.525. Text without any number is 0
    // cents, and 1e-400 underflows to the same.
    for (const auto& [text, detune] : tunes)
        EXPECT_NEAR (only (juce::String ("<region> tune=") + text).detune, detune, 1e-6f) << text;
    // An endless shift is folded like any long one: values a zone holds.
    for (const char* text : { "-1e308999999", "1e308999999", "1e300" })
    {
        const auto r = only (juce::String ("<region> tune=") + text);
        // Both bounds are written as comparisons that must hold, so a NaN fails here too.
        EXPECT_TRUE (r.detune >= 0.0f && r.detune <= 1.0f) << text;
        EXPECT_TRUE (r.transpose >= 0.0f && r.transpose <= 1.0f) << text;
        EXPECT_TRUE (r.rootkey >= 0 && r.rootkey <= 127) << text;
    }

    struct Case
    {
        const char* text;
        int start, end;
    };
    // A velocity range spans at least 10. The start is limited to 117 and the end is then raised
    // to start + 10 where it falls short: lovel=120 gives 117 to 127, and 20 to 25 becomes 20 to
    // 30. In the group case the region's hivel=70 first replaces the inherited 100 and is then
    // raised to 74.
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
    // A loop needs both points, a start that is not negative and a span that is not empty, and its
    // mode must not be one_shot or no_loop. The mode is compared regardless of case. The last
    // loop_mode on the region decides, wherever it stands relative to the points.
    const Case cases[] = {
        { "loop_start=100 loop_end=2000", true, 100, 2000 },
        { "loop_start=100 loop_end=2000 loop_mode=loop_continuous", true, 100, 2000 },
        { "loop_start=100 loop_end=2000 loop_mode=loop_sustain", true, 100, 2000 },
        { "loop_start=100 loop_end=2000 loop_mode=one_shot", false, 0, 0 },
        { "loop_start=100 loop_end=2000 loop_mode=no_loop", false, 0, 0 },
        { "loop_start=100", false, 0, 0 },
        { "loop_start=-1 loop_end=2000", false, 0, 0 },
        { "loop_start=0 loop_end=0", false, 0, 0 },
        { "loop_mode=no_loop loop_start=100 loop_end=2000 loop_mode=loop_continuous", true, 100, 2000 },
        { "loop_mode=loop_continuous loop_start=100 loop_end=2000 loop_mode=one_shot", false, 0, 0 },
        { "loop_start=100 loop_end=2000 loop_mode=No_Loop", false, 0, 0 },
        { "loop_start=100 loop_end=2000 loop_start=300", true, 300, 2000 },
    };
    for (const auto& c : cases)
    {
        const auto r = only (juce::String ("<region> sample=a.wav ") + c.opcodes);
        EXPECT_EQ (r.looped, c.looped) << c.opcodes;
        // For the rows without a loop the zeros in the table are fillers, so the points are
        // compared only when a loop is expected.
        if (c.looped)
        {
            EXPECT_EQ (r.loopStart, c.start) << c.opcodes;
            EXPECT_EQ (r.loopEnd, c.end) << c.opcodes;
        }
    }

    const auto r = only ("<region> offset=10 end=500");
    // The flags record that the opcodes were written at all, which the numbers alone could not
    // tell from a default.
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
    // Headers must match exactly, so <Region> and "<region >" open nothing, and neither do
    // <master> and <curve>. A sample name may contain blanks: it runs on until the next opcode,
    // header, comment or line end. $KEY$K gives 21 because the whole name $KEY is matched before
    // the shorter $K could claim its first letters. Just the first region is compared, so later
    // regions in a text are there to disturb it.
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
        // A fatal check, because front() on the next line needs at least one region.
        ASSERT_FALSE (regions.empty()) << c.text;
        EXPECT_EQ (regions.front().samplePath, folder.getChildFile (c.sample).getFullPathName()) << c.text;
    }

    // A name counts only as a whole word, at the start of the text or after a blank. Without that
    // rule every lokey would also be read as a key.
    EXPECT_EQ (SfzImporter::getOpcodeValue (" lokey=36 key=40", "key"), "40") << "not found inside lokey";
    EXPECT_EQ (SfzImporter::getOpcodeValue ("key=40 key=41", "key"), "41") << "the last occurrence counts";
    EXPECT_EQ (SfzImporter::getOpcodeValue ("key=40 key= lokey=3", "key"), "40") << "an empty value is no occurrence";
    // The empty value must not swallow the following "lokey=3" as its own.
    EXPECT_EQ (SfzImporter::getOpcodeValue (" key= lokey=3", "key"), "");
    // The search stops at the next header, so passing more than one section's text does not bring
    // in a later region's value.
    EXPECT_EQ (SfzImporter::getOpcodeValue ("sample=a.wav <region> sample=b.wav", "sample"), "a.wav");
}

TEST (SfzParse, GroupsFillSuccessiveLayers)
{
    const juce::String fiveGroups = "<region> sample=0.wav <group> <region> sample=1.wav <group> <region> sample=2.wav"
                                    " <group> <region> sample=3.wav <group> <region> sample=4.wav"
                                    " <group> <region> sample=5.wav";
    std::vector<int> layers;
    for (const auto& r : parse (fiveGroups))
        layers.push_back (r.layer);
    // The first <group> stays on the start layer and each further one moves on by one. The fifth
    // would need layer 4, which does not exist, so its region 5.wav is dropped and five layer
    // numbers remain out of six regions.
    EXPECT_EQ (layers, (std::vector<int> { 0, 0, 1, 2, 3 })) << "regions before the first group go to the start layer";

    layers.clear();
    SfzImporter importer;
    const auto intoC = importer.parseText ("<group> <region> <group> <region> <region> <group> <region>", folder, 2, false);
    for (const auto& r : intoC.regions)
        layers.push_back (r.layer);
    EXPECT_EQ (layers, (std::vector<int> { 2, 3, 3 })) << "the third group ends the walk";
    // Flags are set for the layers the walk reached, here 2 and 3. The layers below the start
    // layer stay unmarked, so an import into C gives no word on A or B.
    EXPECT_EQ (intoC.enabledLayers, (std::array<bool, 4> { false, false, true, true }));
}

TEST (SfzParse, SamplePathsResolve)
{
    samplefixtures::TempFolder temp;
    writeSine (temp, "Samples/Kick.wav", 100.0, 100);
    writeSine (temp, "Other/deep/Snare.WAV", 100.0, 100);

    // One importer serves all the texts below, so a default_path remembered from an earlier text
    // would send the later lookups to the wrong folder.
    SfzImporter importer;
    const auto first = [&] (const juce::String& text) {
        // True as the last argument makes the parser look names up on the disk, which is why real
        // files are written first.
        const auto program = importer.parseText (text, temp.folder, -1, true);
        return program.regions.empty() ? juce::String() : program.regions.front().samplePath;
    };

    EXPECT_EQ (first ("<control> default_path=Samples/ <region> sample=Kick.wav"),
               temp.file ("Samples/Kick.wav").getFullPathName());
    EXPECT_EQ (first ("<control> default_path=samples\\ <region> sample=KICK.wav"),
               temp.file ("Samples/Kick.wav").getFullPathName())
        << "Windows separators and letter case resolve against the disk";
    // Folder names are matched without regard to case as well, not just the file name, and the
    // path comes back as it is spelled on the disk.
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
    // default_path=. stands for the .sfz file's own folder, so a.wav is still found next to it.
    // The second sample is absent on purpose, to show that one missing file does not fail the
    // import.
    sfz.replaceWithText ("<control> default_path=.\n<region> sample=a.wav key=C4\n"
                         "<region> sample=missing.wav lokey=70 hikey=80\n");

    // Both parameters are moved away from what the import must leave behind. Without this, the
    // checks below that the volume is back at its default and layer A is switched on could pass
    // with nothing done.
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
    // The text has no <group>, so both regions land in layer 0, yet a whole program import has to
    // empty the other three layers too.
    for (int layer = 1; layer < 4; ++layer)
        EXPECT_EQ (lists.getNumZones (layer), 0) << "every layer cleared";
    const auto* zone = lists.getZone (0, 0);
    EXPECT_EQ (zone->lowkey, 60);
    EXPECT_EQ (zone->highkey, 60);
    EXPECT_EQ (zone->frameCount.load(), 4410);
    EXPECT_EQ (zone->startsample, 0);
    // endsample is the index of the last frame played, not a count: 4410 frames end at 4409.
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
    // The importer is a temporary that is gone at the end of this statement, while loading may go
    // on until waitForJobs returns, so this use relies on queued jobs needing nothing from it.
    ASSERT_TRUE (SfzImporter().importFile (good.getFullPathName(), core, -1).wasOk());
    ASSERT_TRUE (waitForJobs (core));
    // Set after the good import, since a whole program import puts the parameters back to their
    // defaults. Together with the name, the path and root key 62 it forms the state that each
    // failing import must leave alone.
    set (core, id::volume, 0.9f);

    juce::MemoryBlock binary;
    // The length is given because the data holds a zero byte, at which a plain C string would end:
    // 21 characters of valid text plus 3 control bytes make 24. The valid start shows that a file
    // is not accepted for its first bytes.
    binary.append ("<region> sample=a.wav\0\x01\x02", 24);
    temp.file ("binary.sfz").replaceWithData (binary.getData(), binary.getSize());
    temp.file ("empty.sfz").replaceWithText ("");
    temp.file ("noregion.sfz").replaceWithText ("<control> default_path=x/ <Region> sample=a.wav");

    // A FIFO is refused without waiting for a writer.
    const auto fifo = temp.file ("fifo.sfz");
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does. The importer has to look at the file's type before it opens it, or this test
    // would hang.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto fifoResult = SfzImporter().importFile (fifo.getFullPathName(), core, -1);
    EXPECT_TRUE (fifoResult.getErrorMessage().contains ("not a regular file")) << fifoResult.getErrorMessage();

    // gone.sfz is never created and stands for a missing file. The loop asks for some message in
    // each case, while the FIFO's wording was checked above.
    for (auto name : { "gone.sfz", "binary.sfz", "empty.sfz", "noregion.sfz", "fifo.sfz" })
    {
        const auto result = SfzImporter().importFile (temp.file (name).getFullPathName(), core, -1);
        EXPECT_TRUE (result.failed()) << name;
        EXPECT_TRUE (result.getErrorMessage().isNotEmpty()) << name;
        EXPECT_EQ (core.getProgramName(), "good") << name;
        EXPECT_EQ (core.getCurrentPresetPath(), good.getFullPathName()) << name;
        EXPECT_NEAR (value (core, id::volume), 0.9f, 1e-6f) << name;
        // Fatal, so that getZone below is not asked for a zone that is no longer there.
        ASSERT_EQ (core.getAudioDataLoader()->getMappingLists().getNumZones (0), 1) << name;
        EXPECT_EQ (core.getAudioDataLoader()->getMappingLists().getZone (0, 0)->rootkey, 62) << name;
    }
}

// A long restore's mapping job notices a stop request only between zones: the
// import waits for it, as a state restore does, instead of giving up.
TEST (SfzImport, AnImportWaitsForTheRunningJobToLetGo)
{
    KivCore core;
    // Lets the instrument's own start-up jobs finish first, so that the slow job is the one the
    // import meets.
    ASSERT_TRUE (waitForJobs (core));
    samplefixtures::TempFolder temp;
    writeSine (temp, "a.wav", 440.0, 4410);
    const auto sfz = temp.file ("late.sfz");
    sfz.replaceWithText ("<region> sample=a.wav key=64");

    // Stands in for a job in the middle of one long zone: it signals that it runs and then sleeps
    // without ever asking whether it should exit, so a stop request has no effect for 1.5 seconds.
    struct SlowZone : juce::ThreadPoolJob
    {
        explicit SlowZone (juce::WaitableEvent& e) : juce::ThreadPoolJob ("slow zone"), started (e) {}
        JobStatus runJob() override
        {
            started.signal();
            juce::Thread::sleep (1500);
            return jobHasFinished;
        }
        juce::WaitableEvent& started;
    };
    juce::WaitableEvent started;
    core.getAudioDataLoader()->addJob (new SlowZone (started));
    // The import must start while the job is running. If it came earlier, the job could still be
    // waiting in the queue and the wait under test would not take place.
    ASSERT_TRUE (started.wait (60000));

    const auto result = SfzImporter().importFile (sfz.getFullPathName(), core, -1);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    ASSERT_TRUE (waitForJobs (core));
    auto& lists = core.getAudioDataLoader()->getMappingLists();
    ASSERT_EQ (lists.getNumZones (0), 1);
    EXPECT_EQ (lists.getZone (0, 0)->rootkey, 64);
    EXPECT_EQ (lists.getZone (0, 0)->frameCount.load(), 4410);
}

TEST (SfzImport, IntoOneLayerKeepsTheOthers)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    writeSine (temp, "a.wav", 440.0, 4410);
    mapFiles (core, 0, { temp.file ("a.wav") });
    // Two zones in layer C, so that the single zone expected after the import proves a
    // replacement; an append would leave three.
    mapFiles (core, 2, { temp.file ("a.wav"), temp.file ("a.wav") });
    set (core, id::volume, 0.9f);

    const auto sfz = temp.file ("layers.sfz");
    sfz.replaceWithText ("<group> <region> sample=a.wav key=40 <group> <region> sample=a.wav key=41 "
                         "<group> <region> sample=a.wav key=42");
    // Starting at layer 2, the three groups go to C, to D and past the last layer, so the region
    // with key 42 must not turn up anywhere.
    ASSERT_TRUE (SfzImporter().importFile (sfz.getFullPathName(), core, 2).wasOk());
    ASSERT_TRUE (waitForJobs (core));

    auto& lists = core.getAudioDataLoader()->getMappingLists();
    EXPECT_EQ (lists.getNumZones (0), 1) << "layer A untouched";
    ASSERT_EQ (lists.getNumZones (2), 1) << "layer C cleared and refilled";
    EXPECT_EQ (lists.getZone (2, 0)->rootkey, 40);
    // Nothing was mapped to D, but a new instance already holds one zone there, so the imported
    // one comes second, at index 1.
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
    // A fixed seed gives the same noise on each run, so the measured periods do not vary.
    juce::Random random (7);
    for (int i = 0; i < noise.getNumSamples(); ++i)
    {
        const float x = random.nextFloat() - 0.5f;
        noise.setSample (0, i, x);
        noise.setSample (1, i, x);
    }
    ASSERT_TRUE (samplefixtures::writeWav (temp.file ("noise.wav"), noise, 44100.0, 24));

    const auto sfz = temp.file ("render.sfz");
    // The first name differs in case from the file on disk, so the lookup is tested along with the
    // sound. The loop includes both its points: 2999 - 2000 + 1 = 1000 frames.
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
    // Notes are judged by their distance from root 69: 76 lies 7 semitones above and 64 lies 5
    // below. The tune of -50 cents lowers all three, so the root itself sounds at about 428.4 Hz
    // and not 441.
    for (const auto& c : { Case { 69, 441.0 * quarterToneDown }, Case { 76, 441.0 * quarterToneDown * std::pow (2.0, 7.0 / 12.0) },
                           Case { 64, 441.0 * quarterToneDown * std::pow (2.0, -5.0 / 12.0) } })
    {
        const auto audio = renderNote (core, c.note, 16384);
        // 0.2 percent is about 3.5 cents, far less than the 50 cents of the tune, so a dropped or
        // reversed tune cannot pass.
        EXPECT_NEAR (measureFrequency (audio, 4096), c.hz, c.hz * 0.002) << "note " << c.note;
    }

    const auto root = renderNote (core, 96, 32768);
    // Measuring starts at frame 16384, long after playback has entered the loop. The lags end at
    // 1600, below 2000, where two rounds of the loop would match just as well.
    EXPECT_NEAR (measurePeriod (root, 16384, 600, 1600), 1000, 1) << "the loop of 2000 to 2999 repeats every 1000 frames";
    const auto octave = renderNote (core, 108, 32768);
    // Key 108 is 12 above the root and reads the sample at double speed, so 1000 loop frames pass
    // in 500. The upper lag of 800 again shuts out twice the period.
    EXPECT_NEAR (measurePeriod (octave, 16384, 300, 800), 500, 1) << "an octave up halves the period";
}

TEST (SfzImport, ATuneBeyondASemitonePlaysItsPitchAlsoAfterASaveAndReload)
{
    // A zone's fine tune holds 100 cents either way: a longer tune was cut
    // there (-150 played 100 cents flat). It goes into semitones and, past
    // two octaves, the root key, so that a saved and reloaded instrument,
    // whose reader keeps each value in its range, sounds the same.
    samplefixtures::TempFolder temp;
    // Four seconds, because high tunes use up the sample quickly: at +3000 cents, 16384 rendered
    // frames read 16384 * 2^2.5, about 92700 source frames at equal rates. One second would run
    // out before the end of the measurement.
    writeSine (temp, "sine.wav", 441.0, 44100 * 4);
    struct Case
    {
        const char* opcodes;
        double cents;
    };
    // The cents column is the sum of both opcodes, a semitone being 100: transpose=30 with
    // tune=-20 is 3000 - 20 = 2980. The last row stays within the fine tune and shows that short
    // tunes are unaffected.
    const Case cases[] {
        { "tune=-150", -150.0 },   { "tune=250", 250.0 },      { "tune=-1250", -1250.0 },
        { "tune=3000", 3000.0 },   { "tune=-2900.5", -2900.5 }, { "transpose=30 tune=-20", 2980.0 },
        { "transpose=-3 tune=40", -260.0 }, { "tune=-50", -50.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.opcodes);
        const auto sfz = temp.file ("tune.sfz");
        ASSERT_TRUE (sfz.replaceWithText (juce::String ("<region> sample=sine.wav key=60 ") + c.opcodes + "\n"));
        KivCore core;
        ASSERT_TRUE (SfzImporter().importFile (sfz.getFullPathName(), core, -1).wasOk());
        ASSERT_TRUE (waitForJobs (core));
        const double expected = 441.0 * std::pow (2.0, c.cents / 1200.0);
        // Gives the deviation from the expected pitch in cents, so 0 is exact and one tolerance
        // fits every row whatever its frequency.
        const auto cents = [&] (KivCore& instance) {
            return 1200.0 * std::log2 (measureFrequency (renderNote (instance, 60, 16384), 2048) / expected);
        };
        EXPECT_NEAR (cents (core), 0.0, 1.0) << "imported";

        KivCore reloaded;
        // A second instance takes over the state, so nothing kept only in the first can hide a
        // value that was changed on saving or reading.
        restore (reloaded, stateOf (core));
        ASSERT_TRUE (waitForJobs (reloaded));
        EXPECT_NEAR (cents (reloaded), 0.0, 1.0) << "saved and reloaded";
        const auto* zone = reloaded.getAudioDataLoader()->getMappingLists().getZone (0, 0);
        ASSERT_NE (zone, nullptr);
        // The root key is not checked, since a long tune may move it. The range must not follow,
        // or note 60 would no longer trigger the zone.
        EXPECT_EQ (zone->lowkey, 60);
        EXPECT_EQ (zone->highkey, 60) << "the keys stay where the file put them";
    }
}

//==============================================================================
// What the format defines, where the first importer read it otherwise.
namespace
{
// Turns the resolved paths back into names relative to the folder, in region order, so that the
// tables below can list plain names. An empty list means no region was made.
std::vector<juce::String> samplesOf (const juce::String& text)
{
    std::vector<juce::String> names;
    for (const auto& r : parse (text))
        names.push_back (juce::File (r.samplePath).getRelativePathFrom (folder));
    return names;
}
} // namespace

TEST (SfzFormat, NoteNamesUseTheFormatsOctaves)
{
    // A name gives 12 * (octave + 1) plus its place in the octave, so c4 is 60 and g9 is 127.
    // Accidentals may cross an octave: b#3 is 48 + 11 + 1 = 60. The result is -1 for a key outside
    // 0 to 127, as with g#9 at 128, and for anything that is no note name, plain numbers included.
    const std::pair<const char*, int> names[] = {
        { "c4", 60 }, { "C4", 60 },   { "c#4", 61 }, { "db4", 61 },   { "Db4", 61 },  { "b#3", 60 },
        { "cb4", 59 }, { "c5", 72 },  { "C-1", 0 },  { "c#-1", 1 },   { "g9", 127 },  { " a0 ", 21 },
        { "bb-1", 10 }, { "c10", -1 }, { "g#9", -1 }, { "ab9", -1 }, { "ab8", 116 }, { "cb-1", -1 }, { "c-2", -1 },
        { "h4", -1 },   { "c", -1 },  { "60", -1 },  { "c4x", -1 },   { "c#", -1 },
    };
    for (const auto& [name, key] : names)
        EXPECT_EQ (SfzImporter::noteNameToKey (name), key) << name;

    struct Case
    {
        const char* opcodes;
        int root, low, high;
    };
    // An ignored name behaves as if the opcode were absent, so the missing end comes from the
    // root: "lokey=c3 hikey=g#9" with root 60 gives 48 to 60. This differs from a number such as
    // hikey=200, which is limited to 127.
    const Case cases[] = {
        { "lokey=c4 hikey=b5", 60, 60, 83 },
        { "key=c5", 72, 72, 72 },
        { "key=db4", 61, 61, 61 },
        { "lokey=C-1 hikey=g9 pitch_keycenter=c4", 60, 0, 127 },
        // A name beyond the keyboard is no key: the opcode is ignored, never key 0.
        { "key=c10", 60, 60, 60 },
        { "lokey=c10 hikey=c5", 60, 60, 72 },
        { "lokey=cb-1 hikey=c5 pitch_keycenter=e4", 64, 64, 72 },
        { "lokey=c3 hikey=g#9 pitch_keycenter=c4", 60, 48, 60 },
        { "pitch_keycenter=c10", 60, 60, 60 },
        { "lokey=c4 lokey=c10 hikey=c5", 60, 60, 72 }, // the ignored one does not hide the one before
    };
    for (const auto& c : cases)
    {
        const auto r = only (juce::String ("<region> sample=a.wav ") + c.opcodes);
        EXPECT_EQ (r.rootkey, c.root) << c.opcodes;
        EXPECT_EQ (r.lowkey, c.low) << c.opcodes;
        EXPECT_EQ (r.highkey, c.high) << c.opcodes;
    }
}

TEST (SfzFormat, TheLastOccurrenceOfAnOpcodeWins)
{
    // Opcodes of different kinds are interleaved, so the last value has to be found for each name
    // by itself and not from the last run of text. volume=0 after volume=-20 also shows that a
    // value equal to the default still overrides.
    const auto r = only ("<region> sample=a.wav offset=10 key=40 sample=b.wav offset=20 volume=-20 key=41 volume=0 "
                         "end=100 end=200 tune=50 tune=-50");
    EXPECT_EQ (juce::File (r.samplePath).getFileName(), "b.wav");
    EXPECT_EQ (r.offset, 20);
    EXPECT_EQ (r.end, 200);
    EXPECT_EQ (r.rootkey, 41);
    EXPECT_FLOAT_EQ (r.volume, 1.0f);
    EXPECT_FLOAT_EQ (r.detune, 0.25f);
    EXPECT_EQ (only ("<region> sample=a.wav sample= key=62").samplePath, folder.getChildFile ("a.wav").getFullPathName())
        << "an empty value does not count";
}

TEST (SfzFormat, CommentsAndDefines)
{
    struct Case
    {
        const char* text;
        std::vector<juce::String> samples;
    };
    // A use is replaced by whatever was defined before it, so $LATE stays as written and a
    // redefined $X gives a, then b. Names match as a whole: $A_2 is a different, undefined name
    // and not $A followed by "_2". A definition in terms of itself is expanded once and does not
    // go round forever. In the last case a range that ends at -1 removes the region, while
    // lokey=-1 alone is merely limited to 0.
    const Case cases[] = {
        // Block comments, on one line and across lines, anywhere.
        { "<region> sample=a.wav /* key=1 */ key=62", { "a.wav" } },
        { "/* <region> sample=gone.wav */ <region> sample=a.wav", { "a.wav" } },
        { "<region> sample=a.wav\n/*\n<region> sample=gone.wav\n\n*/\n<region> sample=b.wav", { "a.wav", "b.wav" } },
        { "<region> sample=a.wav /*<region> sample=gone.wav", { "a.wav" } }, // never closed: to the end
        { "<region> sample=a.wav/**/<region> sample=b.wav", { "a.wav", "b.wav" } },
        { "// /* a line comment hides the opening\n<region> sample=a.wav", { "a.wav" } },
        { "/* // inside */ <region> sample=a.wav", { "a.wav" } },
        { "<region> sample=a.wav /* key=1 */ /* key=2 */ <region> sample=b.wav", { "a.wav", "b.wav" } },
        // Definitions: on a header's line, in terms of others, whole names only, in order.
        { "#define $S kick <region> sample=$S.wav", { "kick.wav" } },
        { "<control> #define $S kick\n<region> sample=$S.wav", { "kick.wav" } },
        { "<region> sample=a.wav #define $S b\n<region> sample=$S.wav", { "a.wav", "b.wav" } },
        { "#define $A kick\n#define $B $A_2\n#define $C $A-$B\n<region> sample=$C.wav", { "kick-$A_2.wav" } },
        { "#define $A kick\n#define $B $A\n<region> sample=$B.wav", { "kick.wav" } },
        { "#define $K 1\n<region> sample=$KEY.wav", { "$KEY.wav" } },
        { "#define $K 1\n#define $KEY 2\n<region> sample=$KEY$K.wav", { "21.wav" } },
        { "#define $X $X\n<region> sample=$X.wav", { "$X.wav" } },
        { "#define $X a\n<region> sample=$X.wav\n#define $X b\n<region> sample=$X.wav", { "a.wav", "b.wav" } },
        { "<region> sample=$LATE.wav\n#define $LATE x", { "$LATE.wav" } },
        { "#define $N My Kick\n<region> sample=$N.wav key=60", { "My Kick.wav" } },
        { "#include \"other.sfz\" <region> sample=a.wav", { "a.wav" } },
        { "<region> sample=a#b.wav key=c#4", { "a#b.wav" } },
        // Regions not played by keys.
        { "<region> sample=a.wav hikey=-1 <region> sample=b.wav key=-1 <region> sample=c.wav lokey=-1 hikey=5",
          { "c.wav" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (samplesOf (c.text), c.samples) << c.text;

    // The table above compares sample names only, so these lines check that a key inside a comment
    // is ignored and that definitions reach other opcodes, in the last one through two steps to
    // the note name c4.
    EXPECT_EQ (only ("<region> sample=a.wav /* key=1 */ key=62").rootkey, 62);
    EXPECT_EQ (only ("#define $K 62 <region> sample=a.wav key=$K").rootkey, 62);
    EXPECT_EQ (only ("#define $LOW c4\n#define $ROOT $LOW\n<region> sample=a.wav key=$ROOT").rootkey, 60);
}

TEST (SfzFormat, TextsBeyondAnyInstrumentAreRefused)
{
    SfzImporter importer;

    // Each definition doubles the one before: 2^40 bytes if expanded.
    juce::String doubling ("#define $D0 xxxxxxxx\n");
    // Each definition is short, but its expansion is twice the previous one: 8 characters, then
    // 16, then 32. The limit has to act while expanding, since the finished text would not fit in
    // memory.
    for (int i = 1; i <= 40; ++i)
        doubling << "#define $D" << i << " $D" << (i - 1) << "$D" << (i - 1) << "\n";
    doubling << "<region> sample=$D40.wav\n";
    const auto blown = importer.parseText (doubling, folder, -1, false);
    EXPECT_TRUE (blown.regions.empty());
    EXPECT_TRUE (blown.refusal.contains ("#define")) << blown.refusal;

    // Uses that together grow past the limit, each definition small.
    juce::String many ("#define $W " + juce::String::repeatedString ("w", 60000) + "\n<region> sample=a.wav ");
    // 1200 uses of 60000 characters make 72 million. No single definition is large here, so a
    // limit per definition would not catch it; the total has to be counted.
    many << juce::String::repeatedString ("$W", 1200);
    EXPECT_TRUE (importer.parseText (many, folder, -1, false).refusal.isNotEmpty());

    std::string many100k;
    // The <= writes one line more than maxRegions, the smallest count that has to be refused.
    for (int i = 0; i <= SfzImporter::maxRegions; ++i)
        many100k += "<region>sample=a.wav\n";
    const auto regions = juce::String (many100k);
    const auto tooMany = importer.parseText (regions, folder, -1, false);
    // A refusal returns no regions at all, not the first maxRegions of them, so an import is never
    // cut short without notice.
    EXPECT_TRUE (tooMany.regions.empty());
    EXPECT_TRUE (tooMany.refusal.contains ("100000 regions")) << tooMany.refusal;

    samplefixtures::TempFolder temp;
    const auto file = temp.file ("huge.sfz");
    file.replaceWithText (regions);
    KivCore core;
    const auto result = SfzImporter().importFile (file.getFullPathName(), core, -1);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("more than 100000 regions")) << result.getErrorMessage();
    // The single zone is the one a new instance starts with, so 1 and not 0 means untouched.
    EXPECT_EQ (core.getAudioDataLoader()->getMappingLists().getNumZones (0), 1) << "nothing changed";
}

TEST (SfzFormat, StoredRootKeysAndLoopsOfTheSampleFiles)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    const auto sine = samplefixtures::sineBuffer (2, 10000, 44100.0, 441.0, 0.3f);
    juce::StringPairArray rootOnly;
    // A stored root key with the loop count set to 0, so this file tests the root without bringing
    // a loop along.
    rootOnly.set ("MidiUnityNote", "67");
    rootOnly.set ("NumSampleLoops", "0");
    ASSERT_TRUE (samplefixtures::writeWav (temp.file ("rooted.wav"), sine, 44100.0, 16, rootOnly));
    ASSERT_TRUE (samplefixtures::writeWav (temp.file ("plain.wav"), sine, 44100.0, 16));
    ASSERT_TRUE (samplefixtures::writeWav (temp.file ("looped.wav"), sine, 44100.0, 16,
                                          samplefixtures::loopMetadata ({ { 1000, 2000 } })));

    const auto sfz = temp.file ("markers.sfz");
    // One zone per line, in the order of the expected table below. The key ranges do not overlap
    // and merely keep the regions apart.
    sfz.replaceWithText ("<region> sample=rooted.wav pitch_keycenter=sample lokey=0 hikey=10\n"
                         "<region> sample=plain.wav pitch_keycenter=sample lokey=11 hikey=20\n"
                         "<region> sample=looped.wav lokey=21 hikey=30\n"
                         "<region> sample=looped.wav lokey=31 hikey=40 loop_mode=no_loop\n"
                         "<region> sample=looped.wav lokey=41 hikey=50 loop_mode=one_shot offset=300 end=5000\n"
                         "<region> sample=looped.wav lokey=51 hikey=60 offset=300 end=5000\n"
                         "<region> sample=plain.wav lokey=61 hikey=70 offset=20000 end=90000\n"
                         "<region> sample=looped.wav lokey=71 hikey=80 loop_start=10 loop_end=20 offset=5\n");
    ASSERT_TRUE (SfzImporter().importFile (sfz.getFullPathName(), core, -1).wasOk());
    // What the sample files store, and their lengths, become part of the zones when the files are
    // read, so the values below are final only after this wait.
    ASSERT_TRUE (waitForJobs (core));

    struct Expected
    {
        const char* what;
        int root, start, end;
        bool looped;
        int loopStart, loopEnd;
    };
    // What the region says comes before what the file stores: its own loop of 10 to 20 replaces
    // 1000 to 2000, and no_loop or one_shot turn the stored loop off. Without either, the file's
    // loop is used, also together with an offset and an end. Positions past the end are brought
    // back to the last frame, so in a file of 10000 frames both 20000 and 90000 become 9999.
    const Expected expected[] = {
        { "root stored in the file", 67, 0, 9999, false, 0, 0 },
        { "no root stored: 60", 60, 0, 9999, false, 0, 0 },
        { "nothing set: the file's loop", 60, 0, 9999, true, 1000, 2000 },
        { "no_loop turns the file's loop off", 60, 0, 9999, false, 0, 0 },
        { "one_shot keeps offset and end, no loop", 60, 300, 5000, false, 0, 0 },
        { "offset and end with the file's loop", 60, 300, 5000, true, 1000, 2000 },
        { "offset and end kept within the file", 60, 9999, 9999, false, 0, 0 },
        { "the region's own loop", 60, 5, 9999, true, 10, 20 },
    };
    auto& lists = core.getAudioDataLoader()->getMappingLists();
    // Fatal, because the loop below pairs zones and rows by index.
    ASSERT_EQ (lists.getNumZones (0), (int) std::size (expected));
    for (int i = 0; i < (int) std::size (expected); ++i)
    {
        const auto& e = expected[i];
        const auto* zone = lists.getZone (0, i);
        SCOPED_TRACE (e.what);
        EXPECT_EQ (zone->frameCount.load(), 10000);
        EXPECT_EQ (zone->rootkey, e.root);
        EXPECT_EQ (zone->startsample, e.start);
        EXPECT_EQ (zone->endsample, e.end);
        EXPECT_EQ (zone->loopenabled != 0, e.looped);
        if (e.looped)
        {
            EXPECT_EQ (zone->loopstartsample, e.loopStart);
            EXPECT_EQ (zone->loopendsample, e.loopEnd);
        }
    }
}

TEST (SfzFormat, VolumeInDecibelsAsRendered)
{
    samplefixtures::TempFolder temp;
    // The low amplitude of 0.1 leaves headroom: +6 dB roughly doubles it to 0.2, still well under
    // full scale, so clipping cannot distort the comparison.
    ASSERT_TRUE (samplefixtures::writeWav (temp.file ("sine.wav"), samplefixtures::sineBuffer (2, 44100, 44100.0, 441.0, 0.1f),
                                          44100.0, 24));

    // Each level comes from a fresh instance, so nothing carries over from the previous volume.
    // The measured half, frames 8192 to 16383, leaves out the start of the note.
    const auto levelAt = [&] (const char* volume) {
        KivCore core;
        const auto sfz = temp.file ("volume.sfz");
        sfz.replaceWithText (juce::String ("<region> sample=sine.wav key=60 ") + volume);
        EXPECT_TRUE (SfzImporter().importFile (sfz.getFullPathName(), core, -1).wasOk());
        EXPECT_TRUE (waitForJobs (core));
        const auto audio = renderNote (core, 60, 16384);
        return audio.getRMSLevel (0, 8192, 8192);
    };

    const auto reference = levelAt ("volume=0");
    // A silent render would make the ratios below meaningless, so the test ends here in that case.
    ASSERT_GT (reference, 0.01f);
    // Levels are compared as a ratio to volume=0, which cancels whatever gain the instrument
    // itself applies. The last pair checks by ear, so to speak, that the later of two volumes
    // wins: -3 dB, not -12 or their sum.
    for (const auto& [volume, decibels] : { std::pair { "volume=-6", -6.0 }, { "volume=6", 6.0 }, { "", 0.0 },
                                            { "volume=-12 volume=-3", -3.0 } })
        EXPECT_NEAR (juce::Decibels::gainToDecibels ((double) levelAt (volume) / reference), decibels, 0.1) << volume;
}

TEST (SfzFormat, AnInstrumentWrittenWithNoteNamesPlaysAtItsPitch)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    writeSine (temp, "Sine.wav", 441.0, 44100);
    const auto sfz = temp.file ("named.sfz");
    sfz.replaceWithText ("<region> sample=Sine.wav lokey=c3 hikey=b4 pitch_keycenter=c4\n"
                         "<region> sample=Sine.wav lokey=c5 hikey=c6 pitch_keycenter=a5\n");
    ASSERT_TRUE (SfzImporter().importFile (sfz.getFullPathName(), core, -1).wasOk());
    ASSERT_TRUE (waitForJobs (core));

    // Two notes per region. 60 and 81 are the roots c4 and a5 and sound at 441 Hz; 48 lies an
    // octave below its root, and 72 lies 9 semitones below a5, about 262.2 Hz. 72 is also the
    // first key of the second region, right after b4 at 71. Names read an octave off would double
    // or halve these frequencies.
    for (const auto& [note, hz] : { std::pair { 60, 441.0 }, { 48, 220.5 }, { 81, 441.0 }, { 72, 441.0 * std::pow (2.0, -9.0 / 12.0) } })
    {
        const auto audio = renderNote (core, note, 16384);
        EXPECT_NEAR (measureFrequency (audio, 4096), hz, hz * 0.002) << "note " << note;
    }
}

TEST (SfzFormat, ALoopedFlacSustainsAtItsStoredLoop)
{
    KivCore core;
    samplefixtures::TempFolder temp;

    // Noise, so that the output repeats only with the loop's period.
    juce::AudioBuffer<float> noise (2, 20000);
    juce::Random random (11);
    for (int i = 0; i < noise.getNumSamples(); ++i)
    {
        // Noise between -0.25 and 0.25.
        const float x = 0.5f * (random.nextFloat() - 0.5f);
        noise.setSample (0, i, x);
        noise.setSample (1, i, x);
    }
    const auto plain = temp.file ("plain.flac");
    juce::FlacAudioFormat flac;
    ASSERT_TRUE (samplefixtures::writeAudio (flac, plain, noise, 44100.0, 24));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (plain.loadFileAsData (bytes));
    // The encoder's output is taken as bytes and given a sampler chunk inside a FLAC application
    // block, with root 60 and a loop from 4000 to 4999. The importer then has to find the loop in
    // a FLAC file as it does in a WAV.
    const auto looped = samplefixtures::withRiffApplicationBlock (bytes, samplefixtures::samplerChunk (60, { { 4000, 4999 } }));
    ASSERT_TRUE (temp.file ("Looped.flac").replaceWithData (looped.getData(), looped.getSize()));

    const auto sfz = temp.file ("flac.sfz");
    // The mode is named without any loop points, so they have to come from the sample file.
    sfz.replaceWithText ("<region> sample=Looped.flac lokey=c4 hikey=c5 pitch_keycenter=c4 loop_mode=loop_continuous\n");
    ASSERT_TRUE (SfzImporter().importFile (sfz.getFullPathName(), core, -1).wasOk());
    ASSERT_TRUE (waitForJobs (core));

    // 220500 frames, eleven times the 20000 the file holds, so a note that does not loop would be
    // over long before the late measurement.
    const int seconds5 = 5 * 44100;
    const auto audio = renderNote (core, 60, seconds5);
    // Both windows last half a second and begin after playback has passed the loop's end at 4999,
    // so the same looped noise is compared with itself.
    const float early = audio.getRMSLevel (0, 22050, 22050);
    const float late = audio.getRMSLevel (0, seconds5 - 22050, 22050);
    // Rules out silence, which would otherwise make the division below meaningless.
    ASSERT_GT (early, 0.05f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (late / early), 0.0f, 1.0f) << "held for 5 s at its level";

    // The tail repeats every 1000 frames: the stored loop of 4000 to 4999.
    juce::AudioBuffer<float> tail (2, 16384);
    // The left channel is enough, as measurePeriod reads no other. The copy holds the last 16384
    // frames, so a loop that drifts or changes after many rounds would show in the period.
    tail.copyFrom (0, 0, audio, 0, seconds5 - 16384, 16384);
    EXPECT_NEAR (measurePeriod (tail, 0, 600, 1600), 1000, 1);
}
