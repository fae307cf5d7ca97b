#include <gtest/gtest.h>

#include <cmath>

#include "common/Sf2BankWriter.h"
#include "common/TestHelpers.h"
#include "state/KivPropertiesBase.h"
#include "state/Sf2Import.h"
#include "state/StateFixtures.h"

using namespace statefixtures;
using namespace sf2writer;
namespace id = ParameterIds;

namespace
{
Sf2Bank readBank (const Bank& bank)
{
    const auto bytes = write (bank);
    return Sf2Bank::read (bytes.data(), bytes.size());
}

/** One preset over one instrument with these zones, all on sample 0. */
Bank bankWithZones (std::vector<Zone> zones)
{
    auto bank = minimal();
    bank.instruments.front().zones = std::move (zones);
    return bank;
}

std::vector<const MappedSample*> zonesOf (KivCore& core, int layer)
{
    std::vector<const MappedSample*> zones;
    auto& lists = core.getAudioDataLoader()->getMappingLists();
    for (int i = 0; i < lists.getNumZones (layer); ++i)
        zones.push_back (lists.getZone (layer, i));
    return zones;
}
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
        Sf2Import::importSubsounds (core, bank, 0, temp.folder, "kit");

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

    Sf2Import::importSubsounds (core, read, 0, temp.folder, "kit");
    EXPECT_EQ (zonesOf (core, 0).size(), 1u);
    EXPECT_EQ (zonesOf (core, 1).size(), 1u);
    EXPECT_EQ (zonesOf (core, 2).size(), 2u) << "the third overlap and the group-2 region";
    EXPECT_EQ (zonesOf (core, 3).size(), 2u) << "layer D takes whatever is left";
    for (const auto& identifier : { id::sampleenableda, id::sampleenabledb, id::sampleenabledc, id::sampleenabledd })
        EXPECT_GT (value (core, identifier), 0.5f) << identifier;
    EXPECT_EQ (core.getProgramName(), "Piano");

    Sf2Import::importSubsounds (core, read, 1, temp.folder, "kit");
    EXPECT_TRUE (zonesOf (core, 0).empty()) << "a group-2 region goes to C even with A empty";
    EXPECT_EQ (zonesOf (core, 2).size(), 1u);
    EXPECT_LT (value (core, id::sampleenableda), 0.5f);
    EXPECT_GT (value (core, id::sampleenabledc), 0.5f);
    EXPECT_EQ (core.getProgramName(), "Alone in C");
}

TEST (Sf2Import, EachStretchOfPointsIsWrittenOncePointForPoint)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    core.getProperties()->setMiddleCOctave (3.0f);

    auto bank = minimal();
    // Extremes that a float path at 1/32768 would move: 16385 and 32767 come back one low there.
    bank.points[10] = 32767;
    bank.points[11] = -32768;
    bank.points[12] = 16385;
    bank.points[13] = -1;
    bank.samples.push_back ({ "same points", 0, 1000, 100, 900, 44100, 61, 0, 1 });
    bank.samples.push_back ({ "other rate", 0, 1000, 100, 900, 22050, 61, 0, 1 });
    bank.samples.push_back ({ "later", 400, 800, 450, 750, 44100, 61, 0, 1 });
    bank.instruments.front().zones = { { range (43, 0, 30), value (58, 61), value (53, 0) },
                                       { range (43, 31, 60), value (53, 1) },
                                       { range (43, 61, 90), value (53, 2) },
                                       { range (43, 91, 127), value (54, 1), value (53, 3) } };
    const auto read = readBank (bank);
    Sf2Import::importSubsounds (core, read, 0, temp.folder, "kit");

    const auto wavs = temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_EQ (wavs.size(), 3) << "the first two regions play the same points at the same rate";
    const auto first = temp.file ("kit-0-C3.wav");
    const auto slow = temp.file ("kit-2-C3.wav");
    const auto later = temp.file ("kit-3-C3.wav");
    ASSERT_TRUE (first.existsAsFile()) << "root 61 is C#3, the sharp sign dropped from the file name";
    ASSERT_TRUE (slow.existsAsFile()) << "named after the first region that needed it";
    ASSERT_TRUE (later.existsAsFile());
    const std::vector<int16_t> head (bank.points.begin(), bank.points.begin() + 1000);
    EXPECT_EQ (wavPoints (first), head) << "the region's points and no others";
    EXPECT_EQ (wavPoints (slow), head);
    EXPECT_EQ (wavPoints (later), std::vector<int16_t> (bank.points.begin() + 400, bank.points.begin() + 800));

    const auto zones = zonesOf (core, 0);
    ASSERT_EQ (zones.size(), 4u);
    EXPECT_EQ (zones[0]->url, first.getFullPathName());
    EXPECT_EQ (zones[1]->url, first.getFullPathName());
    EXPECT_EQ (zones[2]->url, slow.getFullPathName());
    EXPECT_EQ (zones[2]->sampleRate, 22050.0f);
    // Start, end and loop move with the points: the loop keeps its place in the sound.
    const auto& z = *zones[3];
    EXPECT_EQ (z.url, later.getFullPathName());
    EXPECT_EQ (z.frameCount.load(), 400);
    EXPECT_EQ (z.startsample, 0);
    EXPECT_EQ (z.endsample, 399);
    EXPECT_EQ (z.loopstartsample, 50);
    EXPECT_EQ (z.loopendsample, 349);

    // A second import over the same names finds the same files and writes no others.
    const auto size = first.getSize();
    Sf2Import::importSubsounds (core, read, 0, temp.folder, "kit");
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 3);
    EXPECT_EQ (wavPoints (first), head);
    EXPECT_EQ (first.getSize(), size) << "one WAV image, not two";
    EXPECT_EQ (zonesOf (core, 0)[0]->url, first.getFullPathName());
}

TEST (Sf2Import, AFileOfTheSameNameWithOtherContentsIsLeftAsItIs)
{
    // A preset saved after an earlier import may play it: another bank, or
    // an earlier version that wrote a bank's whole sample data.
    KivCore core;
    samplefixtures::TempFolder temp;
    const auto earlier = writeSine (temp, "kit-0-C3.wav", 440.0, 2000);
    const auto earlierBytes = earlier.loadFileAsString();

    Sf2Import::importSubsounds (core, readBank (minimal()), 0, temp.folder, "kit");
    EXPECT_EQ (earlier.loadFileAsString(), earlierBytes);
    const auto moved = temp.file ("kit-0-C3 (2).wav");
    ASSERT_TRUE (moved.existsAsFile());
    EXPECT_EQ (zonesOf (core, 0).front()->url, moved.getFullPathName());
    EXPECT_EQ (zonesOf (core, 0).front()->frameCount.load(), 1000);

    Sf2Import::importSubsounds (core, readBank (minimal()), 0, temp.folder, "kit");
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 2)
        << "the same contents again are found under the second name";
}

TEST (Sf2Import, PointsThatCannotBeReadWriteNoFile)
{
    // The bank's file loses its sample data after it was opened: the WAV is
    // abandoned, not written short, and the zone ends empty and says so.
    KivCore core;
    samplefixtures::TempFolder temp;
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
    Sf2Import::importSubsounds (core, bank, 0, exportFolder, "kit");
    EXPECT_EQ (exportFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    const auto zones = zonesOf (core, 0);
    ASSERT_EQ (zones.size(), 1u);
    EXPECT_EQ (zones.front()->frameCount.load(), 0);
    EXPECT_TRUE (zones.front()->statusText.isNotEmpty());
    EXPECT_FALSE (core.getParamHelper()->allSamplesFound.load()) << "the missing-sample dialog hears of it";
}

TEST (Sf2Import, ExportAllSavesOnePresetPerSubsoundAndSharesTheWavs)
{
    KivCore core;
    samplefixtures::TempFolder temp;
    auto bank = minimal();
    bank.presets = { { "Strings", { { value (41, 0) } } }, { "Brass", { { value (41, 0) } } } };
    Sf2Import::importSubsounds (core, readBank (bank), -1, temp.folder, "kit");

    EXPECT_TRUE (temp.file ("Strings-0.kivsmpl").existsAsFile());
    EXPECT_TRUE (temp.file ("Brass-1.kivsmpl").existsAsFile());
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 1);
    EXPECT_TRUE (temp.file ("kit-0-0-C3.wav").existsAsFile()) << "named after the sub-sound and region that first used it";
    EXPECT_EQ (core.getCurrentPresetPath(), temp.file ("Brass-1.kivsmpl").getFullPathName());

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
        Sf2Import::importSubsounds (core, readBank (bank), -1, folder, name);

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
    Sf2Import::importSubsounds (core, truncated, -1, exportFolder, "kit");
    Sf2Import::importSubsounds (core, truncated, 0, exportFolder, "kit");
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
    Sf2Import::importSubsounds (core, readBank (offsetSine()), 0, temp.folder, "sine");
    const auto zones = zonesOf (core, 0);
    ASSERT_EQ (zones.size(), 1u);
    EXPECT_EQ (zones.front()->frameCount.load(), 4210) << "from the start offset to the sample's end";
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
        Sf2Import::importSubsounds (exporter, read, -1, temp.folder, "tune");
    }
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        KivCore imported;
        Sf2Import::importSubsounds (imported, read, i, temp.folder, "tune");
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
