// Special files where the program expects presets, banks, colour schemes and
// samples: a FIFO no one writes to, a link to /dev/zero, a sparse file of
// gigabytes. Every operation that meets one ends with a clear failure,
// reading next to nothing of it (a hang is caught by a watchdog), and the
// instance can still be used and deleted.

#include <gtest/gtest.h>

#include "StateFixtures.h"
#include "common/SpecialFiles.h"
#include "state/KivProperties.h"
#include "widgets/ColourSchemeFile.h"

using namespace statefixtures;
using kivtest::millisecondsSince;
using kivtest::Watchdog;

namespace
{
enum class Kind
{
    fifo,
    devZero,
    sparse
};

const struct
{
    Kind kind;
    const char* name;
} specialKinds[] = { { Kind::fifo, "a FIFO" }, { Kind::devZero, "a link to /dev/zero" }, { Kind::sparse, "a 4 GB sparse file" } };

bool makeSpecial (Kind kind, const juce::File& file)
{
    switch (kind)
    {
        case Kind::fifo: return kivtest::makeFifo (file);
        case Kind::devZero: return kivtest::linkToDevZero (file);
        case Kind::sparse: return kivtest::makeSparseFile (file, (juce::int64) 4 << 30);
    }
    return false;
}

juce::String statusOf (KivCore& core, int layer, int index)
{
    const auto* zone = core.getAudioDataLoader()->getMappingLists().getZone (layer, index);
    return zone != nullptr ? zone->statusText : "<no zone>";
}
} // namespace

TEST (HostileFiles, PresetsAndColourSchemesThatAreNoRegularFilesAreRefusedAtOnce)
{
    TempFolder folder;
    KivCore core;
    const auto before = stateOf (core);

    for (const auto& special : specialKinds)
    {
        SCOPED_TRACE (special.name);
        Watchdog watchdog (special.name, 60);

        const auto preset = folder.file ("special.kivsmpl");
        ASSERT_TRUE (makeSpecial (special.kind, preset));
        auto read = kivtest::bytesReadByThisThread();
        EXPECT_FALSE (core.loadPreset (preset, true));
        if (read >= 0)
        {
            EXPECT_LT (kivtest::bytesReadByThisThread() - read, kivtest::mostBytesReadByARefusal) << "the preset refused at once";
        }
        core.getParams()->currentPresetPath = juce::String();
        core.getParamHelper()->presetPath = juce::String();
        EXPECT_TRUE (stateOf (core) == before);

        const auto scheme = folder.file ("special.kivsamplercolor");
        ASSERT_TRUE (makeSpecial (special.kind, scheme));
        read = kivtest::bytesReadByThisThread();
        EXPECT_FALSE (ColourSchemeFile::read (scheme).has_value());
        if (read >= 0)
        {
            EXPECT_LT (kivtest::bytesReadByThisThread() - read, kivtest::mostBytesReadByARefusal) << "the scheme refused at once";
        }
    }
}

TEST (HostileFiles, ABankExportPassesOverSpecialFilesInThePresetsFolder)
{
    KivCore core;
    auto& settings = *core.getProperties();
    const auto presets = settings.getPresetDirectory();
    ASSERT_TRUE (presets.createDirectory());

    auto good = presets.getChildFile ("Good.kivsmpl");
    ASSERT_TRUE (core.savePreset (good));
    ASSERT_TRUE (makeSpecial (Kind::fifo, presets.getChildFile ("Fifo.kivsmpl")));
    ASSERT_TRUE (makeSpecial (Kind::devZero, presets.getChildFile ("Zero.kivsmpl")));
    ASSERT_TRUE (makeSpecial (Kind::sparse, presets.getChildFile ("Sparse.kivsmpl")));

    const auto start = std::chrono::steady_clock::now();
    {
        Watchdog watchdog ("a bank export over special files", 60);
        settings.exportPresetBank();
    }
    std::printf ("[ measured ] bank export over three special files in %.2f ms\n", millisecondsSince (start));

    auto bank = juce::parseXML (settings.getSettingsFolder().getChildFile ("presetbank.xml"));
    ASSERT_NE (bank, nullptr);
    ASSERT_EQ (bank->getNumChildElements(), 1);
    EXPECT_EQ (bank->getChildElement (0)->getStringAttribute ("presetName"), "Good");

    presets.deleteRecursively();
}

TEST (HostileFiles, LoadRestoreAndDeleteFinishWhenSamplesAreSpecialFiles)
{
    TempFolder folder;
    const juce::Array<juce::File> files { writeSine (folder, "good.wav", 220.0, 4410), writeSine (folder, "fifo.wav", 330.0, 4410),
                                          writeSine (folder, "zero.flac", 440.0, 4410),
                                          writeSine (folder, "sparse.wav", 550.0, 4410) };
    auto preset = folder.file ("kit.kivsmpl");
    juce::MemoryBlock state;
    {
        KivCore original;
        mapFiles (original, 0, files);
        ASSERT_TRUE (original.savePreset (preset));
        state = stateOf (original);
    }

    // The samples are replaced by special files after the preset was saved.
    ASSERT_TRUE (makeSpecial (Kind::fifo, files[1]));
    ASSERT_TRUE (makeSpecial (Kind::devZero, files[2]));
    ASSERT_TRUE (makeSpecial (Kind::sparse, files[3]));

    const auto expectZones = [] (KivCore& core) {
        EXPECT_EQ (statusOf (core, 0, 0), "");
        EXPECT_EQ (core.getAudioDataLoader()->getMappingLists().getZone (0, 0)->frameCount, 4410);
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ (statusOf (core, 0, i), "Invalid Format") << "zone " << i;
    };

    // A step stuck on a special file (a FIFO's open, an endless read) never
    // ends: the watchdog stops the program then.
    Watchdog watchdog ("loading, restoring and deleting with special samples", 60);
    auto core = std::make_unique<KivCore>();

    ASSERT_TRUE (core->loadPreset (preset, true));
    ASSERT_TRUE (waitForJobs (*core, 60000));
    expectZones (*core);

    // A second load right away, then a host restore, each waiting for the jobs before it.
    ASSERT_TRUE (core->loadPreset (preset, true));
    restore (*core, state);
    ASSERT_TRUE (waitForJobs (*core, 60000));
    expectZones (*core);

    // Deleted while a restore's job is queued or running.
    restore (*core, state);
    core.reset();
    EXPECT_EQ (KivAudioDataLoader::getNumRunningJobs(), 0);
}
