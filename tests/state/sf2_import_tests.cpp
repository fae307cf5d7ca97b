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
        EXPECT_EQ (z.frameCount.load(), 1046) << "the zone plays the file written for its sample object";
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

TEST (Sf2Import, EachSampleObjectIsWrittenOncePointForPoint)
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
    bank.samples.push_back ({ "same rate", 200, 400, 0, 0, 44100, 61, 0, 1 });
    bank.samples.push_back ({ "other rate", 400, 800, 0, 0, 22050, 61, 0, 1 });
    bank.instruments.front().zones = { { range (43, 0, 40), value (58, 61), value (53, 0) },
                                       { range (43, 41, 80), value (53, 1) },
                                       { range (43, 81, 127), value (53, 2) } };
    const auto read = readBank (bank);
    Sf2Import::importSubsounds (core, read, 0, temp.folder, "kit");

    const auto wavs = temp.folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_EQ (wavs.size(), 2) << "one file per rate";
    const auto first = temp.file ("kit-0-C3.wav");
    const auto second = temp.file ("kit-2-C3.wav");
    ASSERT_TRUE (first.existsAsFile()) << "root 61 is C#3, the sharp sign dropped from the file name";
    ASSERT_TRUE (second.existsAsFile()) << "named after the first region that needed it";
    EXPECT_EQ (wavPoints (first), bank.points);
    EXPECT_EQ (wavPoints (second), bank.points);

    const auto zones = zonesOf (core, 0);
    ASSERT_EQ (zones.size(), 3u);
    EXPECT_EQ (zones[0]->url, first.getFullPathName());
    EXPECT_EQ (zones[1]->url, first.getFullPathName());
    EXPECT_EQ (zones[2]->url, second.getFullPathName());
    EXPECT_EQ (zones[2]->sampleRate, 22050.0f);

    // A second import over the same names leaves only the new data in each file.
    const auto size = first.getSize();
    Sf2Import::importSubsounds (core, read, 0, temp.folder, "kit");
    EXPECT_EQ (wavPoints (first), bank.points);
    EXPECT_EQ (first.getSize(), size) << "one WAV image, not two";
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
    EXPECT_EQ (core.getCurrentPresetPath(), temp.file ("Brass-1.kivsmpl").getFullPathName());

    // The saved preset brings the zone back with the region's points.
    KivCore other;
    ASSERT_TRUE (other.loadPreset (temp.file ("Strings-0.kivsmpl"), true));
    ASSERT_TRUE (waitForJobs (other));
    const auto zones = zonesOf (other, 0);
    ASSERT_EQ (zones.size(), 1u);
    EXPECT_EQ (zones.front()->loopstartsample, 100);
    EXPECT_EQ (zones.front()->loopendsample, 899);
    EXPECT_EQ (zones.front()->frameCount.load(), 1046);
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

TEST (Sf2Import, TheImportedInstrumentPlaysTheBankAtItsRootKeyAndLoops)
{
    KivCore core;
    samplefixtures::TempFolder temp;

    // 441 Hz at 44.1 kHz: 100 points a cycle; the loop is exactly one cycle.
    const auto bank = loopedSine();
    Sf2Import::importSubsounds (core, readBank (bank), 0, temp.folder, "sine");

    for (const auto& [note, hz] : { std::pair { 69, 441.0 }, std::pair { 81, 882.0 }, std::pair { 57, 220.5 } })
    {
        // Measured well past the sample's end, where only the loop sounds.
        const auto audio = renderNote (core, note, 32768);
        EXPECT_GT (audio.getRMSLevel (0, 16384, 16384), 0.05f) << note;
        EXPECT_NEAR (measureFrequency (audio, 16384), hz, hz * 0.002) << "note " << note;
    }
}
