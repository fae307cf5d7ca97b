#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "common/ChildTestRun.h"
#include "common/FileSizeLimit.h"
#include "common/Sf2BankWriter.h"
#include "common/TestHelpers.h"
#include "state/KivPropertiesBase.h"
#include "state/Sf2Import.h"
#include "state/Sf2ImportRun.h"
#include "state/StateFixtures.h"
#include "Sf2Fixtures.h"

using namespace sf2fixtures;
namespace id = ParameterIds;

namespace
{
constexpr const char* raceFolderVariable = "KIV_SF2_RACE_FOLDER";
constexpr const char* raceSideVariable = "KIV_SF2_RACE_SIDE";
constexpr int processRaceRounds = 12;
} // namespace

TEST (Sf2Import, ZoneFieldsFromTheRegion)
{
    struct Case
    {
        int velocityLow, velocityHigh, zoneStart, zoneEnd;
    };
    for (const auto& c : { Case { 0, 127, 0, 127 }, Case { 120, 127, 117, 127 }, Case { 0, 5, 0, 10 }, Case { 64, 64, 64, 74 } })
    {
        KivCore core;
        samplefixtures::TempFolder temp;
        const auto bank = readBank (bankWithZones ({ { range (43, 36, 72), range (44, c.velocityLow, c.velocityHigh),
                                                      value (51, -12), value (52, 50), value (58, 64), value (54, 1),
                                                      value (53, 0) } }));
        ASSERT_TRUE (import (core, bank, 0, temp.folder, "kit"));

        const auto zones = zonesOf (core, 0);
        ASSERT_EQ (zones.size(), 1u);
        const auto& z = *zones.front();
        EXPECT_EQ (z.velocitystart, c.zoneStart) << c.velocityLow << "-" << c.velocityHigh;
        EXPECT_EQ (z.velocityend, c.zoneEnd) << c.velocityLow << "-" << c.velocityHigh;
        EXPECT_EQ (z.lowkey, 36);
        EXPECT_EQ (z.highkey, 72);
        EXPECT_EQ (z.rootkey, 64);
        EXPECT_NEAR (z.transpose, 0.25f, 1e-6f) << "-12 semitones";
        EXPECT_NEAR (z.detune, 0.75f, 1e-6f) << "+50 cents";
        EXPECT_EQ (z.loopenabled, 1);
        EXPECT_EQ (z.loopstartsample, 100);
        EXPECT_EQ (z.loopendsample, 899) << "the bank's loop end is the point after the loop";
        EXPECT_EQ (z.startsample, 0);
        EXPECT_EQ (z.endsample, 999);
        EXPECT_EQ (z.sampleRate, 44100.0f);
        EXPECT_EQ (z.track, 1);
        EXPECT_EQ (z.frameCount.load(), 1000) << "the zone plays a file of the region's own points";
    }
}

TEST (Sf2Import, RegionsGoToTheFirstLayerWhereTheirCentreIsFree)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    const Zone overlapping { range (43, 50, 70), value (53, 0) };
    auto bank = bankWithZones ({ overlapping, overlapping, overlapping, overlapping, overlapping,
                                 { range (43, 80, 90), value (57, 2), value (53, 0) } });
    bank.presets.push_back ({ "Alone in C", { { value (41, 1) } } });
    bank.instruments.push_back ({ "grouped", { { range (43, 80, 90), value (57, 2), value (53, 0) } } });
    const auto read = readBank (bank);

    ASSERT_TRUE (import (core, read, 0, temp.folder, "kit"));
    EXPECT_EQ (zonesOf (core, 0).size(), 1u);
    EXPECT_EQ (zonesOf (core, 1).size(), 1u);
    EXPECT_EQ (zonesOf (core, 2).size(), 2u) << "the third overlap and the group-2 region";
    EXPECT_EQ (zonesOf (core, 3).size(), 2u) << "layer D takes whatever is left";
    for (const auto& identifier : { id::sampleenableda, id::sampleenabledb, id::sampleenabledc, id::sampleenabledd })
        EXPECT_GT (value (core, identifier), 0.5f) << identifier;
    EXPECT_EQ (core.getProgramName(), "Piano");

    ASSERT_TRUE (import (core, read, 1, temp.folder, "kit"));
    EXPECT_TRUE (zonesOf (core, 0).empty()) << "a group-2 region goes to C even with A empty";
    EXPECT_EQ (zonesOf (core, 2).size(), 1u);
    EXPECT_LT (value (core, id::sampleenableda), 0.5f);
    EXPECT_GT (value (core, id::sampleenabledc), 0.5f);
    EXPECT_EQ (core.getProgramName(), "Alone in C");
}

TEST (Sf2Import, EachRangeOfPointsIsWrittenOncePointForPoint)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    core.getProperties()->setMiddleCOctave (3.0f);

    auto bank = minimal (2000);
    // Extremes that a float path at 1/32768 would move: 16385 and 32767 come back one low there.
    bank.points[10] = 32767;
    bank.points[11] = -32768;
    bank.points[12] = 16385;
    bank.points[13] = -1;
    bank.samples.front().end = 1000;
    bank.samples.push_back ({ "same points", 0, 1000, 100, 900, 44100, 61, 0, 1 });
    bank.samples.push_back ({ "other rate", 1200, 2000, 1300, 1900, 22050, 61, 0, 1 });
    bank.samples.push_back ({ "inside", 400, 800, 450, 750, 44100, 61, 0, 1 });
    bank.instruments.front().zones = { { range (43, 0, 30), value (58, 61), value (53, 0) },
                                       { range (43, 31, 60), value (53, 1) },
                                       { range (43, 61, 90), value (53, 2) },
                                       { range (43, 91, 127), value (54, 1), value (53, 3) } };
    const auto read = readBank (bank);
    ASSERT_TRUE (import (core, read, 0, temp.folder, "kit"));

    const auto wavs = temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_EQ (wavs.size(), 2) << "the regions at 44.1 kHz share one range of points";
    const auto first = temp.file ("kit-0-C3.wav");
    const auto slow = temp.file ("kit-2-C3.wav");
    ASSERT_TRUE (first.existsAsFile()) << "root 61 is C#3, the sharp sign dropped from the file name";
    ASSERT_TRUE (slow.existsAsFile()) << "named after the first region that needed it";
    EXPECT_EQ (wavPoints (first), std::vector<int16_t> (bank.points.begin(), bank.points.begin() + 1000))
        << "the points the regions play and no others";
    EXPECT_EQ (wavPoints (slow), std::vector<int16_t> (bank.points.begin() + 1200, bank.points.begin() + 2000));

    const auto zones = zonesOf (core, 0);
    ASSERT_EQ (zones.size(), 4u);
    EXPECT_EQ (zones[0]->url, first.getFullPathName());
    EXPECT_EQ (zones[1]->url, first.getFullPathName());
    EXPECT_EQ (zones[2]->url, slow.getFullPathName());
    EXPECT_EQ (zones[2]->sampleRate, 22050.0f);
    // Start, end and loop name the region's points in the range's file: the loop keeps its place in the sound.
    const auto& z = *zones[3];
    EXPECT_EQ (z.url, first.getFullPathName());
    EXPECT_EQ (z.frameCount.load(), 1000);
    EXPECT_EQ (z.startsample, 400);
    EXPECT_EQ (z.endsample, 799);
    EXPECT_EQ (z.loopstartsample, 450);
    EXPECT_EQ (z.loopendsample, 749);

    // A second import over the same names finds the same files and writes no others.
    const auto size = first.getSize();
    ASSERT_TRUE (import (core, read, 0, temp.folder, "kit"));
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 2);
    EXPECT_EQ (wavPoints (first), std::vector<int16_t> (bank.points.begin(), bank.points.begin() + 1000));
    EXPECT_EQ (first.getSize(), size) << "one WAV image, not two";
    EXPECT_EQ (zonesOf (core, 0)[0]->url, first.getFullPathName());
}

TEST (Sf2Import, AZoneOfOnePointPlaysThatPointAlone)
{
    // A stored zone's end of 0 means "to the end of its file": a region of one
    // point, or a loop of one, at the start of its file played all the rest.
    struct Case
    {
        const char* what;
        bool sampleJustBefore; // another sample at the rate ends where the points start
        int wavs;
    };
    for (const auto& c : { Case { "alone", false, 1 }, Case { "after a sample that ends there", true, 1 } })
    {
        auto bank = minimal (2000);
        bank.samples.front() = { "tone", 100, 1100, 100, 101, 44100, 60, 0, 1 };
        bank.samples.push_back ({ "before", 50, 100, 50, 99, 44100, 60, 0, 1 });
        bank.instruments.front().zones = { { range (43, 0, 39), value (53, 0) },
                                           { range (43, 40, 79), value (1, -999), value (53, 0) },
                                           { range (43, 80, 127), value (54, 1), value (53, 0) } };
        if (c.sampleJustBefore)
            bank.instruments.front().zones.push_back ({ range (43, 0, 127), range (44, 0, 0), value (53, 1) });
        KivCore core;
        samplefixtures::TempFolder temp;
        ASSERT_TRUE (import (core, readBank (bank), 0, temp.folder, "kit")) << c.what;
        EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), c.wavs) << c.what;

        const auto zones = zonesOf (core, 0);
        ASSERT_GE (zones.size(), 3u) << c.what;
        const auto& whole = *zones[0];
        const auto& onePoint = *zones[1];
        const auto& loopOfOne = *zones[2];
        const auto points = wavPoints (juce::File (whole.url));
        EXPECT_GT (whole.startsample, 0) << c.what << ": the file holds a point before the zones'";
        EXPECT_EQ (whole.endsample - whole.startsample, 999) << c.what;
        EXPECT_EQ (points[(size_t) whole.startsample], bank.points[100]) << c.what;
        EXPECT_EQ (onePoint.url, whole.url) << c.what;
        EXPECT_EQ (onePoint.startsample, whole.startsample) << c.what;
        EXPECT_EQ (onePoint.endsample, onePoint.startsample) << c.what << ": one point, not the file";
        EXPECT_EQ (loopOfOne.loopenabled, 1) << c.what;
        EXPECT_EQ (loopOfOne.loopstartsample, whole.startsample) << c.what;
        EXPECT_EQ (loopOfOne.loopendsample, loopOfOne.loopstartsample) << c.what << ": a loop of one point";
    }
}

TEST (Sf2Import, AFileOfTheSameNameWithOtherContentsIsLeftAsItIs)
{
    // A preset saved after an earlier import may play it: another bank, or
    // an earlier version that wrote a bank's whole sample data.
    KivCore core;
    samplefixtures::TempFolder temp;
    const auto earlier = writeSine (temp, "kit-0-C3.wav", 440.0, 2000);
    const auto earlierBytes = earlier.loadFileAsString();

    ASSERT_TRUE (import (core, readBank (minimal()), 0, temp.folder, "kit"));
    EXPECT_EQ (earlier.loadFileAsString(), earlierBytes);
    const auto moved = temp.file ("kit-0-C3 (2).wav");
    ASSERT_TRUE (moved.existsAsFile());
    EXPECT_EQ (zonesOf (core, 0).front()->url, moved.getFullPathName());
    EXPECT_EQ (zonesOf (core, 0).front()->frameCount.load(), 1000);

    ASSERT_TRUE (import (core, readBank (minimal()), 0, temp.folder, "kit"));
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 2)
        << "the same contents again are found under the second name";
}

TEST (Sf2Import, PointsThatCannotBeReadWriteNoFileAndChangeNothing)
{
    // The bank's file loses its sample data after it was opened: the WAV is
    // abandoned, not written short, and the run stops and says why.
    KivCore core;
    samplefixtures::TempFolder temp;
    mapFiles (core, 1, { writeSine (temp, "keep.wav", 440.0, 1000) });
    const auto bankFile = temp.file ("bank.sf2");
    const auto bytes = write (minimal());
    ASSERT_TRUE (bankFile.replaceWithData (bytes.data(), bytes.size()));
    const auto bank = Sf2Bank::readFile (bankFile);
    ASSERT_TRUE (bank.isValid());
    {
        juce::FileOutputStream out (bankFile);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.truncate();
    }

    const auto exportFolder = temp.folder.getChildFile ("export");
    exportFolder.createDirectory();
    for (const int index : { 0, -1 })
    {
        const auto result = import (core, bank, index, exportFolder, "kit");
        const auto wav = exportFolder.getChildFile (index == 0 ? "kit-0-C3.wav" : "kit-0-0-C3.wav");
        EXPECT_EQ (result.getErrorMessage(), "Could not write " + wav.getFullPathName() + ": the bank's sample data cannot be read");
        EXPECT_EQ (exportFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
        EXPECT_EQ (zonesOf (core, 1).size(), 1u) << "the instrument is as it was";
        EXPECT_EQ (zonesOf (core, 0).size(), 1u);
        EXPECT_TRUE (core.getParamHelper()->allSamplesFound.load());
    }
}

TEST (Sf2Import, ExportAllSavesOnePresetPerSubsoundAndSharesTheWavs)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    auto bank = minimal();
    bank.presets = { { "Strings", { { value (41, 0) } } }, { "Brass", { { value (41, 0) } } } };
    ASSERT_TRUE (import (core, readBank (bank), -1, temp.folder, "kit"));

    EXPECT_TRUE (temp.file ("Strings-0.kivsmpl").existsAsFile());
    EXPECT_TRUE (temp.file ("Brass-1.kivsmpl").existsAsFile());
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 1);
    EXPECT_TRUE (temp.file ("kit-0-0-C3.wav").existsAsFile()) << "named after the sub-sound and region that first used it";
    EXPECT_EQ (core.getCurrentPresetPath(), temp.file ("Brass-1.kivsmpl").getFullPathName());
    EXPECT_EQ (core.getProgramName(), "Brass-1") << "the last preset, loaded as the preset menu loads one";
    ASSERT_EQ (zonesOf (core, 0).size(), 1u);
    EXPECT_EQ (zonesOf (core, 0).front()->frameCount.load(), 1000);

    // The saved preset brings the zone back with the region's points.
    KivCore other;
    ASSERT_TRUE (other.loadPreset (temp.file ("Strings-0.kivsmpl"), true));
    ASSERT_TRUE (waitForJobs (other));
    const auto zones = zonesOf (other, 0);
    ASSERT_EQ (zones.size(), 1u);
    EXPECT_EQ (zones.front()->loopstartsample, 100);
    EXPECT_EQ (zones.front()->loopendsample, 899);
    EXPECT_EQ (zones.front()->frameCount.load(), 1000);
}

TEST (Sf2Import, HostileNamesStayInTheExportFolder)
{
    for (const juce::String& name : juce::StringArray { "../../x", "a\\b", "..", juce::String::repeatedString ("n", 300) })
    {
        KivCore core;
        samplefixtures::TempFolder temp;
        const auto folder = temp.folder.getChildFile ("export");
        folder.createDirectory();
        auto bank = minimal();
        bank.presets.front().name = name.toStdString();
        ASSERT_TRUE (import (core, readBank (bank), -1, folder, name)) << name;

        const auto everything = temp.folder.findChildFiles (juce::File::findFilesAndDirectories, true);
        for (const auto& file : everything)
            EXPECT_TRUE (file == folder || file.getParentDirectory() == folder) << name << ": " << file.getFullPathName();
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.kivsmpl").size(), 1) << name;
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 1) << name;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
            EXPECT_LE (file.getFileName().length(), 128) << name;
    }
}

TEST (Sf2Import, AnUnreadableBankChangesNothing)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    mapFiles (core, 1, { writeSine (temp, "keep.wav", 440.0, 1000) });
    const auto bytes = write (minimal());
    const auto truncated = Sf2Bank::read (bytes.data(), bytes.size() / 2);
    ASSERT_FALSE (truncated.isValid());

    const auto exportFolder = temp.folder.getChildFile ("export");
    exportFolder.createDirectory();
    EXPECT_TRUE (import (core, truncated, -1, exportFolder, "kit")) << "no sub-sound, nothing to do";
    EXPECT_FALSE (import (core, truncated, 0, exportFolder, "kit"));
    EXPECT_EQ (zonesOf (core, 1).size(), 1u);
    EXPECT_EQ (exportFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

/** The looped sine of loopedSine() 3000 points into the sample data, after
    a sample of noise at another rate, and an instrument zone whose offsets
    move its start and loop by a whole number of cycles: only the right
    points, at the right place, keep pitch and loop. */
Bank offsetSine()
{
    auto bank = loopedSine();
    std::vector<int16_t> points;
    for (int i = 0; i < 3000; ++i)
        points.push_back ((int16_t) ((i * 7919) % 20000 - 10000));
    points.insert (points.end(), bank.points.begin(), bank.points.end());
    bank.points = points;
    bank.samples = { { "sine", 3000, 3000 + 4410, 4000, 4100, 44100, 69, 0, 1 }, { "noise", 0, 2954, 0, 0, 32000, 60, 0, 1 } };
    bank.instruments.front().zones = { { value (0, 200), value (2, -300), value (3, -300), value (54, 1), value (53, 0) } };
    return bank;
}

TEST (Sf2Import, TheImportedInstrumentPlaysTheBankAtItsRootKeyAndLoops)
{
    KivCore core;
    samplefixtures::TempFolder temp;

    // 441 Hz at 44.1 kHz: 100 points a cycle; the loop is exactly one cycle.
    ASSERT_TRUE (import (core, readBank (offsetSine()), 0, temp.folder, "sine"));
    const auto zones = zonesOf (core, 0);
    ASSERT_EQ (zones.size(), 1u);
    EXPECT_EQ (zones.front()->frameCount.load(), 4210) << "the points the region plays, from its start offset on";
    EXPECT_EQ (zones.front()->startsample, 0);
    EXPECT_EQ (zones.front()->loopstartsample, 500);
    EXPECT_EQ (zones.front()->loopendsample, 599);

    for (const auto& [note, hz] : { std::pair { 69, 441.0 }, std::pair { 81, 882.0 }, std::pair { 57, 220.5 } })
    {
        // Measured well past the sample's end, where only the loop sounds.
        const auto audio = renderNote (core, note, 32768);
        EXPECT_GT (audio.getRMSLevel (0, 16384, 16384), 0.05f) << note;
        EXPECT_NEAR (measureFrequency (audio, 16384), hz, hz * 0.002) << "note " << note;
    }
}

namespace
{
double cents (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }

double loopFrequency (KivCore& core, int note)
{
    const auto audio = renderNote (core, note, 32768);
    return audio.getRMSLevel (0, 16384, 16384) > 0.05f ? measureFrequency (audio, 16384) : 0.0;
}
} // namespace

TEST (Sf2Import, TuningAZoneCannotHoldSoundsTheSameAfterImportAndAfterReload)
{
    struct Case
    {
        const char* name;
        Zone tuning; // generators of the instrument zone
        int note;
        double hz;
    };
    // The looped sine sounds 441 Hz at its root, A4 (69).
    const Case cases[] = {
        { "down 36 semitones", { value (51, -36) }, 93, 220.5 },
        { "up 130 cents", { value (52, 130) }, 69, 441.0 * std::pow (2.0, 1.3 / 12.0) },
        { "up 30 semitones less 20 cents", { value (51, 30), value (52, -20) }, 45, 441.0 * std::pow (2.0, 5.8 / 12.0) },
        { "down 49 cents", { value (52, -49) }, 69, 441.0 * std::pow (2.0, -0.49 / 12.0) },
        // Beyond the keyboard: its own pitch would sit at key 169; the
        // nearest octave on the keyboard is 121, so key 117 sounds 4 semitones down.
        { "down 100 semitones", { value (51, -100) }, 117, 441.0 * std::pow (2.0, -4.0 / 12.0) },
        // Without key tracking every key sounds the shift, folded by octaves into 25 semitones.
        { "fixed pitch up 36 semitones", { value (56, 0), value (51, 36) }, 40, 1764.0 },
    };

    auto bank = loopedSine();
    bank.instruments.clear();
    bank.presets.clear();
    for (const auto& c : cases)
    {
        Zone zone = c.tuning;
        zone.push_back (value (54, 1));
        zone.push_back (value (53, 0));
        bank.instruments.push_back ({ c.name, { zone } });
        bank.presets.push_back ({ c.name, { { value (41, (int) bank.instruments.size() - 1) } } });
    }
    const auto read = readBank (bank);
    ASSERT_EQ (read.getNumSubsounds(), (int) std::size (cases));

    samplefixtures::TempFolder temp;
    {
        KivCore exporter;
        ASSERT_TRUE (import (exporter, read, -1, temp.folder, "tune"));
    }
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        KivCore imported;
        ASSERT_TRUE (import (imported, read, i, temp.folder, "tune"));
        const auto& zone = *zonesOf (imported, 0).front();
        EXPECT_GE (zone.transpose, 0.0f) << c.name;
        EXPECT_LE (zone.transpose, 1.0f) << c.name;
        EXPECT_GE (zone.detune, 0.0f) << c.name;
        EXPECT_LE (zone.detune, 1.0f) << c.name;
        const double afterImport = loopFrequency (imported, c.note);

        KivCore reloaded;
        const auto preset = temp.file (juce::File::createLegalFileName (read.getSubsoundName (i) + "-" + juce::String (i) + ".kivsmpl"));
        ASSERT_TRUE (reloaded.loadPreset (preset, true)) << c.name;
        ASSERT_TRUE (waitForJobs (reloaded));
        const double afterReload = loopFrequency (reloaded, c.note);

        ASSERT_GT (afterImport, 0.0) << c.name;
        ASSERT_GT (afterReload, 0.0) << c.name;
        EXPECT_NEAR (cents (afterImport, c.hz), 0.0, 1.0) << c.name << ": " << afterImport << " Hz after import";
        EXPECT_NEAR (cents (afterReload, afterImport), 0.0, 1.0) << c.name << ": " << afterReload << " Hz after reload";
    }
}

TEST (Sf2Import, AFailedWriteStopsTheRunSaysWhyAndLeavesTheInstrumentAsItWas)
{
    // Tried as an ordinary user in a folder they may not write, and on a
    // disk that fills up (a file-size limit of 64 kB: the 40,000 points of
    // "Brass" do not fit, the others and a preset do). What the run had
    // finished before the failure stays whole; nothing points at a file
    // that was not written, nor at one of other contents.
    struct Case
    {
        const char* name;
        int subsound;
        bool asOrdinaryUser;
        bool foreignFileThere; // "kit-0-C3.wav" holds another sample
        const char* failingFile;
        const char* reason;
        juce::StringArray left;
    };
    const Case cases[] = {
        { "Import, folder not writable", 1, true, false, "kit-0-C3.wav", "Permission denied", {} },
        { "Export All, folder not writable", -1, true, false, "kit-0-0-C3.wav", "Permission denied", {} },
        { "Import, disk full", 1, false, false, "kit-0-C3.wav", "File too large", {} },
        { "Import, disk full, the name taken", 1, false, true, "kit-0-C3 (2).wav", "File too large", { "kit-0-C3.wav" } },
        { "Export All, disk full", -1, false, false, "kit-1-0-C3.wav", "File too large", { "Strings-0.kivsmpl", "kit-0-0-C3.wav" } },
    };
    const auto bank = readBank (threeOwnSamples());
    for (const auto& c : cases)
    {
        KeptInstrument kept;
        auto& core = kept.core;
        const auto& folder = kept.folder;
        const auto before = kept.before;
        if (c.foreignFileThere)
            writeSine (kept.temp, "export/kit-0-C3.wav", 660.0, 500);
        const auto foreignBytes = folder.getChildFile ("kit-0-C3.wav").loadFileAsString();
        if (c.asOrdinaryUser)
        {
            ASSERT_TRUE (folder.setReadOnly (true)) << c.name;
        }

        // The run reaches files as an ordinary user, or with files limited in
        // size, in this process: a forked child could inherit a lock that one
        // of the instrument's threads held, and hang.
        auto result = juce::Result::ok();
        {
            std::optional<kivtest::UnprivilegedFiles> user;
            std::optional<kivtest::ScopedFileSizeLimit> fullDisk;
            if (c.asOrdinaryUser)
                user.emplace();
            else
                fullDisk.emplace (65536);
            ASSERT_TRUE (c.asOrdinaryUser || fullDisk->isActive()) << c.name;
            result = Sf2Import::importSubsounds (core, bank, c.subsound, folder.getFullPathName(), "kit");
        }
        folder.setReadOnly (false);

        EXPECT_EQ (result.getErrorMessage(), "Could not write " + folder.getChildFile (c.failingFile).getFullPathName() + ": " + c.reason)
            << c.name;
        EXPECT_EQ (instrumentOf (core), before) << c.name << ": the instrument changed";
        EXPECT_EQ (namesIn (folder), c.left) << c.name << ": no temporary, no file of the unfinished sub-sound";
        if (c.foreignFileThere)
        {
            EXPECT_EQ (folder.getChildFile ("kit-0-C3.wav").loadFileAsString(), foreignBytes) << c.name;
        }
    }

    // The sub-sound that Export All finished before the disk filled plays its own points.
    samplefixtures::TempFolder temp;
    KivCore exporter;
    const auto folder = temp.folder.getChildFile ("export");
    folder.createDirectory();
    {
        kivtest::ScopedFileSizeLimit fullDisk (65536);
        ASSERT_TRUE (fullDisk.isActive());
        EXPECT_TRUE (Sf2Import::importSubsounds (exporter, bank, -1, folder.getFullPathName(), "kit").failed());
    }
    KivCore reader;
    ASSERT_TRUE (reader.loadPreset (folder.getChildFile ("Strings-0.kivsmpl"), true));
    ASSERT_TRUE (waitForJobs (reader));
    ASSERT_EQ (zonesOf (reader, 0).size(), 1u);
    EXPECT_EQ (zonesOf (reader, 0).front()->frameCount.load(), 10000);
    EXPECT_TRUE (zonesOf (reader, 0).front()->statusText.isEmpty());
}

TEST (Sf2Import, ExportAllNeverWritesOverAPresetItDidNotWrite)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    const auto mine = temp.file ("Strings-0.kivsmpl");
    ASSERT_TRUE (mine.replaceWithText ("the user's own preset"));
    auto bank = threeOwnSamples();
    bank.presets.pop_back();
    const auto read = readBank (bank);

    ASSERT_TRUE (import (core, read, -1, temp.folder, "kit"));
    EXPECT_EQ (mine.loadFileAsString(), "the user's own preset");
    const auto moved = temp.file ("Strings-0 (2).kivsmpl");
    ASSERT_TRUE (moved.existsAsFile());
    KivCore reader;
    ASSERT_TRUE (reader.loadPreset (moved, true));
    ASSERT_TRUE (waitForJobs (reader));
    ASSERT_EQ (zonesOf (reader, 0).size(), 1u);
    EXPECT_EQ (zonesOf (reader, 0).front()->frameCount.load(), 10000);

    // The same export again finds its own presets and WAVs as they are: no new file, nothing replaced.
    const auto names = namesIn (temp.folder);
    ASSERT_TRUE (import (core, read, -1, temp.folder, "kit"));
    EXPECT_EQ (namesIn (temp.folder), names);
    EXPECT_EQ (mine.loadFileAsString(), "the user's own preset");
    EXPECT_EQ (core.getCurrentPresetPath(), temp.file ("Brass-1.kivsmpl").getFullPathName());
}

TEST (Sf2Import, ZonesAtManyOffsetsOfOneSampleShareOneFileOfItsPoints)
{
    // 200 zones, each starting 5,000 points after the one before and playing
    // on to the end of one 2 MB sample: written one by one they were 191 MB.
    auto bank = minimal (1000000);
    Instrument offsets { "offsets", {} };
    for (int z = 0; z < 200; ++z)
        offsets.zones.push_back ({ range (43, z % 128, z % 128), range (44, z / 128 * 64, z / 128 * 64 + 63),
                                   value (0, z * 5000 % 32768), value (4, z * 5000 / 32768), value (53, 0) });
    bank.instruments = { offsets };
    const auto read = readBank (bank);
    const auto bankBytes = (juce::int64) bank.points.size() * 2;

    KivCore core;
    samplefixtures::TempFolder temp;
    ASSERT_TRUE (import (core, read, 0, temp.folder, "kit"));
    const auto wavs = temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_EQ (wavs.size(), 1);
    EXPECT_LE (wavs[0].getSize(), bankBytes + 44) << "at most the bank's own sample data";

    // The instrument holds that one file's points once, and each zone plays its own part of it.
    auto& lists = core.getAudioDataLoader()->getMappingLists();
    juce::int64 pooledFrames = 0;
    for (int i = 0; i < lists.getPoolSize(); ++i)
        if (const auto* entry = lists.getPoolEntry (i))
            pooledFrames += entry->getNumFrames();
    EXPECT_EQ (pooledFrames, 1000000);
    int zones = 0;
    for (int layer = 0; layer < 4; ++layer)
        for (const auto* zone : zonesOf (core, layer))
        {
            ++zones;
            EXPECT_EQ (zone->startsample % 5000, 0);
            EXPECT_EQ (zone->endsample, 999999);
            EXPECT_EQ (zone->frameCount.load(), 1000000);
        }
    EXPECT_EQ (zones, 200);
}

TEST (Sf2Import, ARunBeyondItsBoundsIsRefusedBeforeItWritesAnything)
{
    struct Case
    {
        const char* name;
        Bank bank;
        int subsound;
        const char* reason;
    };
    // 10 sub-sounds of 100 preset zones over an instrument of 1,000 zones:
    // 100,000 regions each, a million together (written, 1.09 GB of presets).
    auto million = minimal (40000);
    million.instruments.front().zones.clear();
    for (int z = 0; z < 1000; ++z)
        million.instruments.front().zones.push_back ({ value (0, z * 30), value (53, 0) });
    million.presets.clear();
    for (int p = 0; p < 10; ++p)
        million.presets.push_back ({ "Many " + std::to_string (p), std::vector<Zone> (100, Zone { value (41, 0) }) });

    // Headers of ten points at three rates, whose zones' end offsets play
    // all 1,000 points at each: three copies of data no header gives those rates.
    auto offsetRates = minimal();
    offsetRates.samples.clear();
    offsetRates.instruments.front().zones.clear();
    for (const uint32_t rate : { 44100u, 22050u, 32000u })
    {
        offsetRates.samples.push_back ({ "short " + std::to_string (rate), 0, 10, 2, 8, rate, 60, 0, 1 });
        offsetRates.instruments.front().zones.push_back ({ value (1, 990), value (53, (int) offsetRates.samples.size() - 1) });
    }

    // Thirty headers of one rate over the same 100 points count once: with
    // one header each at two more rates, zones that play 1,000 points at
    // each rate write 3,000 where the headers give 3 x 100 + 900.
    auto manyHeaders = minimal();
    manyHeaders.samples.clear();
    manyHeaders.instruments.front().zones.clear();
    for (int h = 0; h < 32; ++h)
    {
        const uint32_t rate = h == 30 ? 22050u : h == 31 ? 32000u : 44100u;
        manyHeaders.samples.push_back ({ "header " + std::to_string (h), 0, 100, 2, 8, rate, 60, 0, 1 });
        manyHeaders.instruments.front().zones.push_back ({ value (1, 900), value (53, h) });
    }

    auto presets = minimal();
    presets.presets.assign (Sf2Import::maxPresetsPerRun + 1, Preset { "P", {} });

    const Case cases[] = {
        { "a million regions", million, -1, "Refused: the sub-sounds hold 1000000 regions together; one run writes at most 100000" },
        { "points at rates no header gives them", offsetRates, 0,
          "Refused: the sub-sounds play the same sample points at several rates, 3000 points to write where their sample headers give 1020" },
        { "too many presets", presets, -1, "Refused: the bank holds 4097 sub-sounds; Export All writes at most 4096 presets" },
        { "many headers of one rate over the same points", manyHeaders, 0,
          "Refused: the sub-sounds play the same sample points at several rates, 3000 points to write where their sample headers give 1200" },
    };
    for (const auto& c : cases)
    {
        KeptInstrument kept;
        const auto read = readBank (c.bank);
        ASSERT_TRUE (read.isValid()) << c.name << ": " << read.getFailureReason();
        EXPECT_EQ (import (kept.core, read, c.subsound, kept.folder, "kit").getErrorMessage(), c.reason) << c.name;
        EXPECT_TRUE (namesIn (kept.folder).isEmpty()) << c.name;
        EXPECT_EQ (instrumentOf (kept.core), kept.before) << c.name;
    }
}

TEST (Sf2Import, ACancelledExportAllKeepsEveryFinishedSubsoundWhole)
{
    // Cancel comes as the third sub-sound begins, or just after the second
    // one's preset has its last bytes (its one step: a preset under 64 kB),
    // before that sub-sound is counted: what is in hand is undone whole,
    // its preset with its WAVs, and nothing else.
    using Step = Sf2Import::Request::Step;
    struct Case
    {
        const char* name;
        bool atPreset;
        int subsoundsDone;
        juce::StringArray left;
    };
    const Case cases[] = {
        { "as the third begins", false, 2, { "Brass-1.kivsmpl", "Strings-0.kivsmpl", "kit-0-0-C3.wav", "kit-1-0-C3.wav" } },
        { "after the second's preset", true, 1, { "Strings-0.kivsmpl", "kit-0-0-C3.wav" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KeptInstrument kept;
        const auto bank = std::make_shared<Sf2Bank> (readBank (threeOwnSamples()));

        Sf2Import::Progress progress;
        auto request = Sf2Import::makeRequest (kept.core, bank, -1, kept.folder.getFullPathName(), "kit");
        int presets = 0;
        if (c.atPreset)
            request.duringStep = [&] (Step step, juce::int64) {
                if (step == Step::preset && ++presets == 2)
                    progress.stopRequested = true;
            };
        else
            request.beforeSubsound = [&progress] (int subsound) {
                if (subsound == 2)
                    progress.stopRequested = true;
            };
        auto outcome = Sf2Import::write (request, progress);
        EXPECT_TRUE (outcome.cancelled);
        EXPECT_TRUE (outcome.result.wasOk());
        EXPECT_EQ (outcome.subsoundsDone, c.subsoundsDone);
        EXPECT_EQ (namesIn (kept.folder), c.left) << namesIn (kept.folder).joinIntoString (", ");
        Sf2Import::apply (kept.core, request, outcome);
        EXPECT_TRUE (waitForJobs (kept.core));
        EXPECT_EQ (instrumentOf (kept.core), kept.before);
    }
}

TEST (Sf2Import, TwoRunsIntoOneFolderAtOnceEachPlayTheirOwnBank)
{
    // Two instances import (or export all of) two banks whose files take the
    // same names into one folder at the same moment: neither may replace a
    // file that the other placed, so each run's zones play its own bank.
    KivCore core;
    const auto settings = std::make_shared<const juce::XmlElement> (core.createSettingsXml());
    const Bank banks[] = { collidingBank (0), collidingBank (1) };
    samplefixtures::TempFolder temp;
    for (const bool exportAll : { false, true })
    {
        int failedRounds = 0;
        for (int round = 0; round < 25 && failedRounds < 3; ++round)
        {
            const auto folder = temp.folder.getChildFile (juce::String (exportAll ? "all-" : "one-") + juce::String (round));
            ASSERT_TRUE (folder.createDirectory());
            StartingGate gate (2);
            juce::String problems[2];
            std::thread runs[2];
            for (int side = 0; side < 2; ++side)
                runs[side] = std::thread ([&, side] {
                    // Both asked for at the same moment: the folder's turn decides which writes first.
                    gate.arriveAndWait();
                    problems[side] = runAndCheck (banks[side], exportAll, folder, settings);
                });
            gate.openWhenAllWait();
            for (auto& run : runs)
                run.join();
            for (int side = 0; side < 2; ++side)
                EXPECT_TRUE (problems[side].isEmpty()) << (exportAll ? "Export All" : "Import") << ", round " << round
                                                       << ", bank " << side << ": " << problems[side];
            failedRounds += problems[0].isEmpty() && problems[1].isEmpty() ? 0 : 1;

            // Each bank's files under names of their own: one set took the plain names, the other numbered ones.
            const auto names = namesIn (folder);
            EXPECT_EQ (names.size(), exportAll ? 8 : 6) << names.joinIntoString (", ");
        }
    }
}

TEST (Sf2Import, TwoProcessesImportingIntoOneFolderAtOnceEachPlayTheirOwnBank)
{
    // The same between two programs: two fresh copies of this one, meeting
    // at each round.
    samplefixtures::TempFolder temp;
    kivtest::ChildTestResult children[2];
    std::thread runs[2];
    for (int side = 0; side < 2; ++side)
        runs[side] = std::thread ([&, side] {
            children[side] = kivtest::runChildTest (
                "Sf2ImportChild.ImportsWhileAnotherProcessDoes", {},
                { std::string (raceFolderVariable) + "=" + temp.folder.getFullPathName().toStdString(),
                  std::string (raceSideVariable) + "=" + std::to_string (side) });
        });
    for (auto& run : runs)
        run.join();
    for (int side = 0; side < 2; ++side)
    {
        ASSERT_TRUE (children[side].started);
        EXPECT_TRUE (children[side].passed()) << "process " << side << ", exit code " << children[side].exitCode << "\n"
                                              << children[side].output;
    }
}

/** One side of the test above. */
TEST (Sf2ImportChild, ImportsWhileAnotherProcessDoes)
{
    const char* folderText = std::getenv (raceFolderVariable);
    const char* sideText = std::getenv (raceSideVariable);
    if (! kivtest::isChildTestRun() || folderText == nullptr || sideText == nullptr)
        GTEST_SKIP() << "runs in a child process of TwoProcessesImportingIntoOneFolderAtOnceEachPlayTheirOwnBank";

    const juce::File shared (folderText);
    const int side = std::atoi (sideText);
    KivCore core;
    const auto settings = std::make_shared<const juce::XmlElement> (core.createSettingsXml());
    const auto bank = collidingBank (side);
    for (int round = 0; round < processRaceRounds; ++round)
    {
        const bool exportAll = round % 2 == 1;
        const auto folder = shared.getChildFile ("round-" + juce::String (round));
        // Both make it: the second mkdir of a pair finds it there.
        ASSERT_TRUE (folder.createDirectory() || folder.isDirectory());
        // Both processes start the round together: each says it is there, and
        // waits for the other's word (files outside the export folder).
        const auto here = [&shared, round] (int s) {
            return shared.getChildFile ("at-" + juce::String (round) + "-" + juce::String (s));
        };
        ASSERT_TRUE (here (side).create());
        const auto start = std::chrono::steady_clock::now();
        while (! here (1 - side).exists())
        {
            ASSERT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (60)) << "the other process never came";
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        const auto problem = runAndCheck (bank, exportAll, folder, settings);
        EXPECT_TRUE (problem.isEmpty()) << "round " << round << ", process " << side << ": " << problem;
    }
}

TEST (Sf2Import, ASampleHeaderPlayedAtSeveralRatesIsWrittenOncePerRate)
{
    // The same 12,000 points under headers of three rates, each played by a
    // zone: a WAV has one rate, so three files. Whether the bank imports
    // depends on what it plays, not on data beside it that nothing plays.
    auto bank = minimal (12000);
    bank.samples = { { "fast", 0, 12000, 100, 900, 44100, 60, 0, 1 },
                     { "slow", 0, 12000, 100, 900, 22050, 60, 0, 1 },
                     { "mid", 0, 12000, 100, 900, 32000, 60, 0, 1 } };
    bank.instruments.front().zones = { { range (43, 0, 40), value (53, 0) }, { range (43, 41, 80), value (53, 1) },
                                       { range (43, 81, 127), value (53, 2) } };
    auto withUnplayedSample = bank;
    const auto unplayedStart = (uint32_t) withUnplayedSample.points.size();
    for (int i = 0; i < 40046; ++i)
        withUnplayedSample.points.push_back ((int16_t) (i % 1000));
    withUnplayedSample.samples.push_back ({ "unplayed", unplayedStart, unplayedStart + 40000, unplayedStart, unplayedStart + 10, 44100, 60, 0, 1 });

    for (const auto* b : { &bank, &withUnplayedSample })
    {
        KivCore core;
        samplefixtures::TempFolder temp;
        const auto read = readBank (*b);
        ASSERT_TRUE (import (core, read, 0, temp.folder, "kit")) << (b == &bank ? "alone" : "beside an unplayed sample");
        EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 3);
        const auto zones = zonesOf (core, 0);
        ASSERT_EQ (zones.size(), 3u);
        const std::vector<int16_t> points (b->points.begin(), b->points.begin() + 12000);
        for (size_t z = 0; z < zones.size(); ++z)
        {
            EXPECT_EQ (zones[z]->sampleRate, (float) b->samples[z].rate);
            EXPECT_EQ (zones[z]->frameCount.load(), 12000);
            EXPECT_EQ (wavPoints (juce::File (zones[z]->url)), points) << z;
        }
    }
}

namespace
{
/** The largest difference between two renders, sample by sample from a sample on. */
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from)
{
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < a.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}
} // namespace

TEST (Sf2Import, ARegionOfOnePointAtTheBanksFirstPointSoundsThatPointAlone)
{
    // Measured against regions that were always right: the bank's first
    // point (20000) alone on key 60 must sound as the same value alone in
    // the middle of the sample does on key 65 (a note of one point ends at
    // once: nothing is heard), not as its 5,000-point file; a region looping
    // its first point (16000, the point before it -16000) on key 40 as one
    // looping two points of 16000 does on key 20 (once the converter's
    // filter, which reads the points around, has settled).
    auto bank = minimal (5000);
    for (int i = 0; i < 5000; ++i)
        bank.points[(size_t) i] = (int16_t) std::lround (12000.0 * std::sin (i * 0.05));
    bank.points[0] = 20000;
    bank.points[2500] = 20000;
    const auto more = (uint32_t) bank.points.size();
    for (int i = 0; i < 400; ++i)
        bank.points.push_back ((int16_t) (3000 * (i % 7)));
    bank.points.resize (bank.points.size() + 46, 0);
    const uint32_t held = more + 100, twoHeld = more + 300;
    bank.points[held - 1] = -16000;
    bank.points[held] = 16000;
    bank.points[twoHeld] = bank.points[twoHeld + 1] = 16000;
    bank.samples = { { "first", 0, 5000, 100, 900, 44100, 60, 0, 1 },
                     { "held", held, held + 90, held, held + 1, 44100, 40, 0, 1 },
                     { "two held", twoHeld, twoHeld + 90, twoHeld, twoHeld + 2, 44100, 20, 0, 1 } };
    bank.instruments.front().zones = { { range (43, 60, 60), value (1, -4999), value (53, 0) },
                                       { range (43, 65, 65), value (0, 2500), value (1, -2499), value (58, 65), value (53, 0) },
                                       { range (43, 70, 127), value (53, 0) },
                                       { range (43, 30, 50), value (54, 1), value (53, 1) },
                                       { range (43, 10, 25), value (54, 1), value (53, 2) } };

    KivCore core;
    samplefixtures::TempFolder temp;
    ASSERT_TRUE (import (core, readBank (bank), 0, temp.folder, "kit"));
    const auto zones = zonesOf (core, 0);
    ASSERT_EQ (zones.size(), 5u);
    const auto onKey60 = std::find_if (zones.begin(), zones.end(), [] (const MappedSample* z) { return z->lowkey == 60; });
    ASSERT_NE (onKey60, zones.end());
    EXPECT_EQ ((*onKey60)->endsample, (*onKey60)->startsample) << "one point";
    EXPECT_GT ((*onKey60)->startsample, 0) << "a point before it in the file, which it never plays";

    const auto firstPoint = renderNote (core, 60, 8192);
    const auto middlePoint = renderNote (core, 65, 8192);
    EXPECT_LT (largestDifference (firstPoint, middlePoint, 0), 1.0e-3f) << "the zone plays more than its point";
    EXPECT_GT (renderNote (core, 80, 8192).getMagnitude (0, 64, 8192 - 64), 0.1f) << "the rest of the sample sounds on the keys above";

    const auto loopOfOne = renderNote (core, 40, 8192);
    const auto loopOfTwo = renderNote (core, 20, 8192);
    EXPECT_GT (loopOfTwo.getMagnitude (0, 0, 256), 0.2f) << "the held point is heard";
    EXPECT_LT (largestDifference (loopOfOne, loopOfTwo, 48), 0.005f) << "the loop goes through a point that is not its own";
}

TEST (Sf2Import, LongPrefixesAreCutButTheNamesStayApart)
{
    // The prefix (up to 100 characters typed, any length given) and the
    // sub-sound name are cut; the sub-sound, region and note that tell the
    // files apart, and the number of a taken name, are not.
    for (const int length : { 100, 127, 200 })
    {
        const auto prefix = juce::String::repeatedString ("p", length);
        juce::StringArray names;
        for (int subsound : { -1, 0, 189 })
            for (int region : { 0, 59 })
                for (int n : { 1, 2, 1000 })
                    names.add (Sf2Import::wavFileName (prefix, subsound, region, 61, 3, n));
        for (int index : { 0, 189 })
            for (int n : { 1, 1000 })
                names.add (Sf2Import::presetFileName (prefix, index, n));
        for (const auto& name : names)
        {
            EXPECT_LE (name.length(), Sf2Import::maxFileNameLength) << name;
            EXPECT_EQ (juce::File::createLegalFileName (name), name);
        }
        auto distinct = names;
        distinct.removeDuplicates (false);
        EXPECT_EQ (distinct.size(), names.size()) << length << " characters: " << names.joinIntoString ("\n");
        const juce::String tail = "-189-59-C3 (1000).wav";
        EXPECT_TRUE (names.contains (prefix.substring (0, 128 - tail.length()) + tail)) << length;
    }
    EXPECT_EQ (Sf2Import::wavFileName ("kit", 2, 5, 61, 3), "kit-2-5-C3.wav");
    EXPECT_EQ (Sf2Import::presetFileName ("Grand: Bright", 4, 2), "Grand Bright-4 (2).kivsmpl");

    // Export All of a bank of 40 sub-sounds, each with two samples of its
    // own, under a long prefix: every file keeps a name of its own.
    Bank bank;
    for (int s = 0; s < 80; ++s)
    {
        const auto start = (uint32_t) bank.points.size();
        for (int i = 0; i < 100; ++i)
            bank.points.push_back ((int16_t) (i * (s + 1)));
        bank.points.resize (bank.points.size() + 46, 0);
        bank.samples.push_back ({ "s" + std::to_string (s), start, start + 100, start + 10, start + 90, 44100, 60, 0, 1 });
    }
    for (int p = 0; p < 40; ++p)
    {
        bank.instruments.push_back ({ "i", { { range (43, 0, 63), value (53, 2 * p) }, { range (43, 64, 127), value (53, 2 * p + 1) } } });
        bank.presets.push_back ({ "Sub-sound with a long", { { value (41, p) } } });
    }
    KivCore core;
    samplefixtures::TempFolder temp;
    ASSERT_TRUE (import (core, readBank (bank), -1, temp.folder, juce::String::repeatedString ("Long prefix ", 17)));
    const auto names = namesIn (temp.folder);
    EXPECT_EQ (names.size(), 120);
    for (const auto& name : names)
    {
        EXPECT_FALSE (name.contains (" (")) << name << ": a name of this run taken by another of its files";
        EXPECT_LE (name.length(), Sf2Import::maxFileNameLength) << name;
    }
}

TEST (Sf2Import, ASubsoundThatFailsAfterItsFirstFileLeavesNoneOfItsFiles)
{
    // "Brass" plays a small sample and then a large one, which does not fit
    // on the full disk (a file-size limit of 64 kB): its small WAV, already
    // written, goes again; "Strings" before it stays whole.
    Bank bank;
    const int frames[] = { 10000, 5000, 40000 };
    for (int s = 0; s < 3; ++s)
    {
        const auto start = (uint32_t) bank.points.size();
        for (int i = 0; i < frames[s]; ++i)
            bank.points.push_back ((int16_t) ((i * (97 + s)) % 20000 - 10000));
        bank.points.resize (bank.points.size() + 46, 0);
        bank.samples.push_back ({ "s" + std::to_string (s), start, start + (uint32_t) frames[s], start + 100, start + 900, 44100, 60, 0, 1 });
    }
    bank.instruments = { { "strings", { { value (53, 0) } } },
                         { "brass", { { range (43, 0, 63), value (53, 1) }, { range (43, 64, 127), value (53, 2) } } } };
    bank.presets = { { "Strings", { { value (41, 0) } } }, { "Brass", { { value (41, 1) } } } };
    const auto read = readBank (bank);

    struct Case
    {
        const char* name;
        int subsound;
        const char* failingFile;
        juce::StringArray left;
    };
    const Case cases[] = {
        { "Import", 1, "kit-1-C3.wav", {} },
        { "Export All", -1, "kit-1-1-C3.wav", { "Strings-0.kivsmpl", "kit-0-0-C3.wav" } },
    };
    for (const auto& c : cases)
    {
        KeptInstrument kept;
        auto result = juce::Result::ok();
        {
            kivtest::ScopedFileSizeLimit fullDisk (65536);
            ASSERT_TRUE (fullDisk.isActive());
            result = Sf2Import::importSubsounds (kept.core, read, c.subsound, kept.folder.getFullPathName(), "kit");
        }
        EXPECT_EQ (result.getErrorMessage(), "Could not write " + kept.folder.getChildFile (c.failingFile).getFullPathName() + ": File too large")
            << c.name;
        EXPECT_EQ (namesIn (kept.folder), c.left) << c.name << ": a file of the failed sub-sound stayed";
        EXPECT_EQ (instrumentOf (kept.core), kept.before) << c.name;
        if (c.subsound < 0)
        {
            EXPECT_EQ (wavPoints (kept.folder.getChildFile ("kit-0-0-C3.wav")),
                       std::vector<int16_t> (bank.points.begin(), bank.points.begin() + 10000));
        }
    }
}

TEST (Sf2Import, CancelStopsARunOfFiftyThousandZonesAtTheNextStep)
{
    // Stop is asked for at points of the run's work: while the WAVs are
    // written, while the zones are made, while the preset is written. The
    // run's thread gives up at its next look at the stop (no step of that
    // kind follows), its files gone. How long that takes is measured by the
    // benchmarks (Sf2Cancel).
    using Step = Sf2Import::Request::Step;
    struct Case
    {
        const char* name;
        bool exportAll;
        Step step;
        juce::int64 at;
    };
    const Case cases[] = {
        { "Import, writing the WAVs", false, Step::points, 1500000 },
        { "Import, making the zones", false, Step::zones, 25000 },
        { "Export All, writing the WAVs", true, Step::points, 3400000 },
        { "Export All, making the zones", true, Step::zones, 40000 },
        { "Export All, writing the preset", true, Step::preset, 20 << 20 },
    };
    KivCore core;
    const auto bank = std::make_shared<const Sf2Bank> (readBank (fiftyThousandZones()));
    ASSERT_EQ (bank->getNumRegions (0), 50000);
    for (const auto& c : cases)
    {
        samplefixtures::TempFolder temp;
        Sf2Import::Progress progress;
        auto request = Sf2Import::makeRequest (core, bank, c.exportAll ? -1 : 0, temp.folder.getFullPathName(), "kit");
        int stepsAfterStop = 0;
        request.duringStep = [&] (Step step, juce::int64 done) {
            // Each block of points, zone and block of preset text looks at
            // the stop: once it is asked for, no step of that kind follows.
            if (step == c.step && progress.stopRequested.load())
                ++stepsAfterStop;
            if (step == c.step && done >= c.at && ! progress.stopRequested.load())
                progress.stopRequested = true;
        };
        const auto outcome = Sf2Import::write (request, progress);

        ASSERT_TRUE (progress.stopRequested.load()) << c.name << ": the run never came there";
        EXPECT_TRUE (outcome.cancelled) << c.name;
        EXPECT_EQ (stepsAfterStop, 0) << c.name << ": work went on after the stop";
        EXPECT_TRUE (namesIn (temp.folder).isEmpty()) << c.name << ": " << namesIn (temp.folder).size() << " files left";
    }
}

TEST (Sf2Import, AOnePointRegionBeforeTheRegionThatPlaysItsLeadTakesTheBanksPoint)
{
    // The one-point region at point 501 comes first in the list; the region
    // starting at 500 plays the point before it, which the file must hold as
    // the bank has it (not the silent lead a one-point region alone gets).
    auto bank = minimal (1000);
    bank.points[500] = 12345;
    bank.instruments.front().zones = { { range (43, 0, 10), value (0, 501), value (1, -498), value (53, 0) },
                                       { range (43, 20, 127), value (0, 500), value (1, -100), value (53, 0) } };
    samplefixtures::TempFolder temp;
    EXPECT_EQ (runAndCheck (bank, false, temp.folder, {}), "");
    const auto wavs = temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_EQ (wavs.size(), 1);
    EXPECT_EQ (wavPoints (wavs[0]).front(), 12345) << "the file begins with the bank's point 500";
}

TEST (Sf2Import, ASubsoundWhoseSamplesAreAllLeftOutFailsSayingWhichAndChangesNothing)
{
    // A damaged header (its points end far beyond the bank's sample data) or
    // a rate of 0: the sub-sound has nothing to play. Import and Export All
    // say which sample and why, write nothing and leave the instrument.
    struct Case
    {
        const char* name;
        SampleHeader header;
        const char* reason;
    };
    const Case cases[] = {
        { "points beyond the data", { "tone", 0, 5000000, 100, 900, 44100, 60, 0, 1 },
          "Its points end at point 5000000, beyond the bank's 1046 points of sample data" },
        { "rate 0", { "tone", 0, 1000, 100, 900, 0, 60, 0, 1 }, "Sample rate 0 Hz is outside 1000 to 768000 Hz" },
    };
    for (const auto& c : cases)
        for (const int subsound : { 0, -1 })
        {
            SCOPED_TRACE (juce::String (c.name) + (subsound < 0 ? ", Export All" : ", Import"));
            auto bank = minimal();
            bank.samples.front() = c.header;
            const auto read = readBank (bank);
            ASSERT_TRUE (read.isValid());
            EXPECT_EQ (read.getLeftOutNote(), "\"tone\" is left out. " + juce::String (c.reason) + ".") << "said when the bank opens";
            KeptInstrument kept;
            EXPECT_EQ (import (kept.core, read, subsound, kept.folder, "kit").getErrorMessage(),
                       "Nothing of \"Piano\" can be imported. \"tone\" is left out. " + juce::String (c.reason) + ".");
            EXPECT_TRUE (namesIn (kept.folder).isEmpty());
            EXPECT_EQ (instrumentOf (kept.core), kept.before);
        }

    // A sub-sound with a good sample beside the damaged one imports the good
    // one and names the other.
    auto bank = minimal();
    bank.samples.push_back ({ "Snare", 0, 5000000, 0, 0, 44100, 60, 0, 1 });
    bank.instruments.front().zones.push_back ({ range (43, 0, 10), value (53, 1) });
    const auto read = std::make_shared<const Sf2Bank> (readBank (bank));
    KeptInstrument kept;
    Sf2Import::Progress progress;
    const auto request = Sf2Import::makeRequest (kept.core, read, 0, kept.folder.getFullPathName(), "kit");
    auto outcome = Sf2Import::write (request, progress);
    ASSERT_TRUE (outcome.succeeded()) << outcome.result.getErrorMessage();
    EXPECT_EQ (outcome.leftOut, "\"Snare\" is left out. Its points end at point 5000000, beyond the bank's 1046 points of sample data.");
    ASSERT_TRUE (Sf2Import::apply (kept.core, request, outcome));
    ASSERT_TRUE (waitForJobs (kept.core));
    EXPECT_EQ (zonesOf (kept.core, 0).size(), 1u);
    EXPECT_EQ (zonesOf (kept.core, 0).front()->frameCount.load(), 1000);
}

TEST (Sf2Import, ASubsoundWithoutANameIsNamedByItsNumber)
{
    // Its preset and the dialog's prefix come from that name: no file begins with a dash.
    auto bank = minimal();
    bank.presets = { { "", { { value (41, 0) } } }, { "Pad", { { value (41, 0) } } }, { ":?*", { { value (41, 0) } } } };
    const auto read = readBank (bank);
    EXPECT_EQ (read.getSubsoundName (0), "Sub-sound 1");
    EXPECT_EQ (read.getSubsoundName (1), "Pad");
    EXPECT_EQ (read.getSubsoundName (2), "Sub-sound 3");
    KivCore core;
    samplefixtures::TempFolder temp;
    ASSERT_TRUE (import (core, read, -1, temp.folder, "kit"));
    EXPECT_EQ (namesIn (temp.folder), juce::StringArray ({ "Pad-1.kivsmpl", "Sub-sound 1-0.kivsmpl", "Sub-sound 3-2.kivsmpl", "kit-0-0-C3.wav" }));
    ASSERT_TRUE (import (core, read, 0, temp.folder, "kit"));
    EXPECT_EQ (core.getProgramName(), "Sub-sound 1");
}

TEST (Sf2Import, AStoppedOrFailedRunLetsGoOfItsZonesOnItsOwnThread)
{
    // The zones of a sub-sound of 50,000 regions take a while to free: a run
    // that is stopped while it makes them, or that fails once they are made
    // (its folder renamed meanwhile), hands the message thread none of them.
    const auto bank = std::make_shared<const Sf2Bank> (readBank (fiftyThousandZones()));
    KivCore core;
    for (const bool stop : { true, false })
    {
#if JUCE_WINDOWS
        if (! stop)
            continue; // a folder whose run holds its turn cannot be renamed
#endif
        SCOPED_TRACE (stop ? "stopped" : "failed");
        samplefixtures::TempFolder temp;
        const auto exports = temp.folder.getChildFile ("exports");
        ASSERT_TRUE (exports.createDirectory());
        auto request = Sf2Import::makeRequest (core, bank, 0, exports.getFullPathName(), "kit");
        std::atomic<Sf2ImportRun*> running { nullptr };
        bool acted = false;
        request.duringStep = [&] (Sf2Import::Request::Step step, juce::int64 done) {
            if (step == Sf2Import::Request::Step::zones && done == 40000 && ! acted)
            {
                acted = true;
                while (running.load() == nullptr)
                    std::this_thread::yield();
                if (stop)
                    running.load()->cancel();
                else
                    EXPECT_TRUE (exports.moveFileTo (temp.folder.getChildFile ("exports, renamed")));
            }
        };
        std::optional<Sf2Import::Outcome> delivered;
        Sf2ImportRun run (request, [&delivered] (Sf2Import::Outcome outcome) { delivered = std::move (outcome); });
        running = &run;
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&delivered] { return delivered.has_value(); }, 60000));
        EXPECT_EQ (delivered->cancelled, stop);
        EXPECT_FALSE (delivered->succeeded());
        for (const auto& layer : delivered->layers)
            EXPECT_EQ (layer, nullptr) << "a run's zones came to the message thread";
    }
}

TEST (Sf2Import, AFolderRenamedBetweenTheRunAndItsApplyIsRefusedAtTheApply)
{
    // The run has ended and let go of the folder's turn; before the instrument
    // takes what it wrote, the folder is renamed and a new one is made at its
    // path. The zones and presets name their files by that path, which now
    // leads to the new folder.
    const auto bank = std::make_shared<const Sf2Bank> (readBank (minimal()));
    for (const int subsound : { 0, -1 })
    {
        SCOPED_TRACE (subsound < 0 ? "Export All" : "Import");
        KeptInstrument kept;
        const auto request = Sf2Import::makeRequest (kept.core, bank, subsound, kept.folder.getFullPathName(), "kit");
        Sf2Import::Progress progress;
        auto outcome = Sf2Import::write (request, progress);
        ASSERT_TRUE (outcome.succeeded()) << outcome.result.getErrorMessage();
        const auto written = namesIn (kept.folder);

        const auto renamed = kept.temp.folder.getChildFile ("export, renamed");
        ASSERT_TRUE (kept.folder.moveFileTo (renamed));
        ASSERT_TRUE (kept.folder.createDirectory());
        EXPECT_EQ (Sf2Import::apply (kept.core, request, outcome).getErrorMessage(),
                   "The export folder " + kept.folder.getFullPathName() + " was moved or renamed after the run");
        ASSERT_TRUE (waitForJobs (kept.core));
        EXPECT_EQ (instrumentOf (kept.core), kept.before);
        EXPECT_EQ (namesIn (renamed), written) << "the run's files stay where they went";
        EXPECT_TRUE (namesIn (kept.folder).isEmpty());
    }
}

TEST (Sf2Import, ARunClosedWithItsEditorUndoesItsFilesOnItsOwnThread)
{
    // Closing the editor destroys the dialog's run: the message thread only
    // asks it to stop and goes on at once, removing none of the run's files
    // (a sub-sound of tens of thousands of zones may have written thousands);
    // the run's own thread removes them, and the stopped run is kept until
    // that thread has ended.
    const auto bank = std::make_shared<const Sf2Bank> (readBank (fiftyThousandZones()));
    KivCore core;
    samplefixtures::TempFolder temp;
    auto request = Sf2Import::makeRequest (core, bank, 0, temp.folder.getFullPathName(), "kit");
    juce::WaitableEvent reached, released;
    request.duringStep = [&] (Sf2Import::Request::Step step, juce::int64 done) {
        if (step == Sf2Import::Request::Step::zones && done == 1000)
        {
            reached.signal();
            released.wait (20000); // the run goes on after it in any case
        }
    };
    auto run = std::make_unique<Sf2ImportRun> (request, [] (Sf2Import::Outcome) { ADD_FAILURE() << "a destroyed run delivered"; });
    ASSERT_TRUE (reached.wait (60000));
    const int written = temp.folder.getNumberOfChildFiles (juce::File::findFiles);
    ASSERT_EQ (written, 100) << "every WAV of the sub-sound, before its zones";

    run.reset();
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), written)
        << "the message thread removed files of the run";
    EXPECT_EQ (Sf2ImportRun::getNumStoppedRuns(), 1);

    released.signal();
    ASSERT_TRUE (Sf2ImportRun::waitForStoppedRuns (60000));
    EXPECT_EQ (Sf2ImportRun::getNumStoppedRuns(), 0);
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 0) << "the stopped run left files";
    kivtest::runMessageLoopFor (50); // a hand-over posted meanwhile finds the run gone
}
