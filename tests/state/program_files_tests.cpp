#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include "common/CapturedLog.h"
#include "common/FileSystemCallCounter.h"
#include "common/RawFileNames.h"
#include "common/SpecialFiles.h"
#include "common/TestHelpers.h"
#include "processor/KivMidiProcessorBase.h"
#include "processor/ProgramFiles.h"
#include "samples/NativeFileNames.h"
#include "state/KivPropertiesBase.h"
#include "state/ProgramFileList.h"
#include "state/StateFixtures.h"
#include "ProgramFilesFixtures.h"

using namespace statefixtures;
namespace id = ParameterIds;

namespace
{
juce::StringArray namesOf (const juce::Array<juce::File>& files)
{
    juce::StringArray names;
    for (const auto& file : files)
        names.add (file.getFileName());
    return names;
}

/** A folder of program files whose presets differ in their main volume. */
struct ProgramFolder
{
    explicit ProgramFolder (KivCore& core)
    {
        writeSine (temp, "Samples/tone.wav", 440.0, 4410);
        temp.file ("Kit 1.sfz").replaceWithText ("<region> sample=Samples\\tone.wav key=C4\n");
        const std::pair<const char*, float> presets[] = { { "kit 2.kivsmpl", 0.2f }, { "Kit 10.kivsmpl", 0.4f } };
        for (const auto& [name, volume] : presets)
        {
            set (core, id::volume, volume);
            auto file = temp.file (name);
            EXPECT_TRUE (core.savePreset (file));
        }
        temp.file ("notes.txt").replaceWithText ("not a program");
        temp.file ("Bass.sfz.bak").replaceWithText ("<region> sample=x.wav");
        temp.file ("Folder.sfz").createDirectory();
        // Made long ago: a listing from now on holds every file.
        temp.folder.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    }

    juce::String path (const char* name) const { return temp.file (name).getFullPathName(); }

    TempFolder temp;
};

/** A pulse of "presetup" or "presetdown", carried out: the name of the current preset after it. */
juce::String step (KivCore& core, const juce::String& identifier)
{
    set (core, identifier, 1.0f);
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! core.getProgramFiles()->isStepPending(); }, 60000));
    set (core, identifier, 0.0f);
    return juce::File (core.getCurrentPresetPath()).getFileName();
}

/** One block that carries the messages, in order. */
void sendMidi (KivCore& core, const std::vector<juce::MidiMessage>& messages)
{
    core.setRateAndBufferSizeDetails (44100.0, 256);
    core.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& message : messages)
        midi.addEvent (message, position++);
    core.processBlock (block, midi);
}

/** One block that carries the program changes, in order. */
void sendProgramChanges (KivCore& core, const std::vector<int>& programs)
{
    std::vector<juce::MidiMessage> messages;
    for (const int program : programs)
        messages.push_back (juce::MidiMessage::programChange (1, program));
    sendMidi (core, messages);
}

void sendProgramChange (KivCore& core, int program)
{
    sendProgramChanges (core, { program });
}

/** Presets saved by the instance into the folder, the i-th with main volume volumeOf (i). */
void savePresets (KivCore& core, const juce::File& folder, const juce::StringArray& names,
                  const std::function<float (int)>& volumeOf = [] (int i) { return 0.01f * (float) (i + 1); })
{
    for (int i = 0; i < names.size(); ++i)
    {
        set (core, id::volume, volumeOf (i));
        auto file = folder.getChildFile (names[i]);
        ASSERT_TRUE (core.savePreset (file)) << names[i];
    }
}

/** The first half of a preset, as a copy broken off leaves it. */
juce::MemoryBlock cutShort (const juce::File& preset)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (preset.loadFileAsData (bytes));
    bytes.setSize (bytes.getSize() / 2);
    return bytes;
}


/** What the program files tell, as the editor's info box would show it. */
struct Told
{
    explicit Told (KivCore& c) : core (c)
    {
        core.getProgramFiles()->setFailureReporter ([this] (const juce::String& message) { messages.add (message); });
    }
    ~Told() { core.getProgramFiles()->setFailureReporter (nullptr); }

    KivCore& core;
    juce::StringArray messages;
};

using kivtest::CapturedLog;
using programfixtures::currentName;
using programfixtures::Gate;
using programfixtures::settle;

/** Ten presets P00 to P09, the i-th with main volume 0.01 (i + 1), in a
    folder left alone long since: its kept list serves at once. */
void savePresetRow (KivCore& core, const juce::File& folder, int first = 0, int count = 10)
{
    juce::StringArray names;
    for (int i = first; i < first + count; ++i)
        names.add ("P" + juce::String (i).paddedLeft ('0', 2) + ".kivsmpl");
    savePresets (core, folder, names, [first] (int i) { return 0.01f * (float) (first + i + 1); });
    ASSERT_TRUE (folder.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
}
} // namespace

/** An instance over the row of presets P00 to P09 that takes the host's
    program changes while the test runs. */
class ProgramFilesRow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (savePresetRow (core, temp.folder));
        core.getProperties()->setMidiProgramChangeEnabled (true);
    }
    void TearDown() override { core.getProperties()->setMidiProgramChangeEnabled (false); }

    KivCore core;
    TempFolder temp;
    ProgramFiles& programs = *core.getProgramFiles();
};

/** An instance with A open, then 100 presets cut short (B 001 to B 100),
    then C and D, in a folder left alone long since, its list made. A test
    may stand the instance's search at `reading`. */
class ProgramFilesBrokenRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savePresets (core, temp.folder, { "A.kivsmpl", "C.kivsmpl", "D.kivsmpl" });
        const auto bytes = cutShort (temp.file ("A.kivsmpl"));
        for (int i = 1; i <= 100; ++i)
            ASSERT_TRUE (temp.file ("B " + juce::String (i).paddedLeft ('0', 3) + ".kivsmpl").replaceWithData (bytes.getData(), bytes.getSize()));
        ASSERT_TRUE (temp.folder.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
        ASSERT_TRUE (core.loadPreset (temp.file ("A.kivsmpl"), true));
        ASSERT_TRUE (settle (programs));
    }

    Gate reading; // outlives the instance, whose search stands at it
    KivCore core;
    const Gate::OpenAtEnd opener { reading };
    TempFolder temp;
    ProgramFiles& programs = *core.getProgramFiles();
};

TEST (ProgramFiles, TheCurrentPresetsFolderInNaturalOrderOverMixedCase)
{
    KivCore core;
    ProgramFolder folder (core);

    core.getParams()->currentPresetPath = folder.path ("Kit 10.kivsmpl");
    EXPECT_EQ (namesOf (collectPresetFiles (core)), juce::StringArray ("Kit 1.sfz", "kit 2.kivsmpl", "Kit 10.kivsmpl"))
        << "samples, text files, look-alike extensions and folders never appear";

    folder.temp.file ("LOUD.SFZ").replaceWithText ("<region> sample=a.wav");
    EXPECT_TRUE (namesOf (collectPresetFiles (core)).contains ("LOUD.SFZ")) << "extensions in any letter case";

    core.getParams()->currentPresetPath = juce::String();
    EXPECT_TRUE (collectPresetFiles (core).isEmpty()) << "no current preset";
    core.getParams()->currentPresetPath = folder.temp.file ("gone/x.kivsmpl").getFullPathName();
    EXPECT_TRUE (collectPresetFiles (core).isEmpty()) << "a folder that does not exist";
}

TEST (ProgramFiles, SortOrderWithAndWithoutFoldersFirst)
{
    TempFolder temp;
    for (auto name : { "b2", "B10", "a" })
        temp.file (name).createDirectory();
    for (auto name : { "file 10.wav", "File 9.wav", "a1.wav", "007.wav", "08.wav" })
        temp.file (name).replaceWithText ("x");

    auto files = temp.folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    sortFiles (files.begin(), files.end(), files.size(), true);
    EXPECT_EQ (namesOf (files),
               juce::StringArray ("a", "b2", "B10", "007.wav", "08.wav", "a1.wav", "File 9.wav", "file 10.wav"));

    sortFiles (files.begin(), files.end(), files.size(), false);
    EXPECT_EQ (namesOf (files),
               juce::StringArray ("007.wav", "08.wav", "a", "a1.wav", "b2", "B10", "File 9.wav", "file 10.wav"));

    struct Case
    {
        const char* a;
        const char* b;
        bool aFirst;
    };
    const Case cases[] = { { "Kit 2", "Kit 10", true }, { "kit 10", "Kit 2", false }, { "Pad", "pad 1", true } };
    for (const auto& c : cases)
        EXPECT_EQ (compareFilesForSort (false, temp.file (c.a), temp.file (c.b)), c.aFirst) << c.a << " / " << c.b;
}

TEST (ProgramFiles, ProgramChangeThroughTheProcessorOpensTheNthFile)
{
    KivCore core;
    ProgramFolder folder (core);
    ASSERT_TRUE (core.loadPreset (juce::File (folder.path ("Kit 10.kivsmpl")), true));

    sendProgramChange (core, 1);
    kivtest::runMessageLoopFor (80);
    EXPECT_EQ (core.getCurrentPresetPath(), folder.path ("Kit 10.kivsmpl")) << "program changes are off by default";
    core.getProperties()->setMidiProgramChangeEnabled (true);

    const auto waitForPath = [&] (const juce::String& path) {
        return kivtest::runMessageLoopUntil ([&] { return core.getCurrentPresetPath() == path; });
    };

    sendProgramChange (core, 1);
    ASSERT_TRUE (waitForPath (folder.path ("kit 2.kivsmpl")));
    EXPECT_NEAR (value (core, id::volume), 0.2f, 1e-6f);
    EXPECT_EQ (core.getProgramName(), "kit 2");

    sendProgramChange (core, 0);
    ASSERT_TRUE (waitForPath (folder.path ("Kit 1.sfz"))) << "SFZ programs are imported";
    EXPECT_EQ (core.getProgramName(), "Kit 1");
    ASSERT_TRUE (waitForJobs (core));
    auto& lists = core.getAudioDataLoader()->getMappingLists();
    ASSERT_EQ (lists.getNumZones (0), 1);
    EXPECT_EQ (lists.getZone (0, 0)->rootkey, 60);
    EXPECT_GT (lists.getZone (0, 0)->frameCount.load(), 0) << "the backslash path resolved";

    sendProgramChange (core, 3);
    sendProgramChange (core, 100);
    kivtest::runMessageLoopFor (80);
    EXPECT_EQ (core.getCurrentPresetPath(), folder.path ("Kit 1.sfz")) << "a number past the list does nothing";
    core.getProperties()->setMidiProgramChangeEnabled (false);
}

TEST (ProgramFiles, PresetUpAndDownStepThroughTheSameList)
{
    KivCore core;
    ProgramFolder folder (core);
    ASSERT_TRUE (core.loadPreset (juce::File (folder.path ("kit 2.kivsmpl")), true));

    EXPECT_EQ (step (core, id::presetup), "Kit 10.kivsmpl");
    EXPECT_EQ (step (core, id::presetup), "Kit 10.kivsmpl") << "no wrap after the last";
    EXPECT_EQ (step (core, id::presetdown), "kit 2.kivsmpl");
    EXPECT_EQ (step (core, id::presetdown), "Kit 1.sfz");
    EXPECT_EQ (step (core, id::presetdown), "Kit 1.sfz") << "no wrap before the first";
    EXPECT_EQ (step (core, id::presetup), "kit 2.kivsmpl") << "steps on from an imported SFZ file";
}

TEST (ProgramFiles, AStepPassesOverAPresetThatCannotBeOpened)
{
    KivCore core;
    ProgramFolder folder (core);
    // Between "kit 2" and "Kit 10": a preset cut short, as a copy broken off leaves one.
    const auto whole = juce::File (folder.path ("kit 2.kivsmpl")).loadFileAsString();
    ASSERT_TRUE (folder.temp.file ("kit 3.kivsmpl").replaceWithText (whole.substring (0, whole.length() / 2)));
    ASSERT_TRUE (core.loadPreset (juce::File (folder.path ("kit 2.kivsmpl")), true));

    EXPECT_EQ (step (core, id::presetup), "Kit 10.kivsmpl");
    EXPECT_NEAR (value (core, id::volume), 0.4f, 1e-6f);
    EXPECT_EQ (step (core, id::presetdown), "kit 2.kivsmpl");
    EXPECT_NEAR (value (core, id::volume), 0.2f, 1e-6f);
}

TEST (ProgramFiles, SavingBesideNamesThatAreNotTextAndStepsPassOverThem)
{
    KivCore core;
    ProgramFolder folder (core);
    const kivtest::rawnames::Cleanup cleanup (folder.temp.folder);
    // Presets unpacked from another system: a Latin-1 name, a stray
    // continuation byte, a folder whose name is not text either.
    const auto preset = juce::File (folder.path ("kit 2.kivsmpl"));
    for (const char* raw : { "kit 3\xe9.kivsmpl", "kit \x80 from another system.kivsmpl", "kit 4\xff.KIVSMPL", "bad\xfe/kit 5.kivsmpl" })
        ASSERT_TRUE (kivtest::rawnames::copyTo (preset, folder.temp.folder, raw)) << raw;

    // A save into that folder goes through the writer's look for old temporaries.
    set (core, id::volume, 0.6f);
    auto saved = folder.temp.file ("Kit 20.kivsmpl");
    ASSERT_TRUE (core.savePreset (saved));

    // The browser shows such a name (as one that cannot be used): it takes
    // its program number there, and names no file.
    const auto files = collectPresetFiles (core);
    juce::StringArray storable;
    int unstorable = 0;
    for (const auto& file : files)
    {
        if (file == juce::File())
        {
            ++unstorable;
            continue;
        }
        storable.add (file.getFileName());
        EXPECT_TRUE (NativeFileNames::isStorable (file.getFullPathName())) << file.getFullPathName();
    }
    EXPECT_EQ (storable, juce::StringArray ("Kit 1.sfz", "kit 2.kivsmpl", "Kit 10.kivsmpl", "Kit 20.kivsmpl"));
    EXPECT_EQ (unstorable, 3);
    for (const char* raw : { "kit 3\xe9.kivsmpl", "kit \x80 from another system.kivsmpl", "kit 4\xff.KIVSMPL" })
        EXPECT_TRUE (std::filesystem::exists (kivtest::rawnames::below (folder.temp.folder, raw))) << "left as it was";

    // Stepping walks the same list: from "Kit 10" down to "kit 2", never onto
    // such a name, and says which it passed over.
    Told told (core);
    EXPECT_EQ (step (core, id::presetdown), "Kit 10.kivsmpl");
    EXPECT_EQ (step (core, id::presetdown), "kit 2.kivsmpl");
    EXPECT_NEAR (value (core, id::volume), 0.2f, 1e-6f);
    ASSERT_EQ (told.messages.size(), 1) << told.messages.joinIntoString ("\n");
    EXPECT_TRUE (told.messages[0].startsWith ("Passed over 2 presets that could not be opened:\nCould not load "
                                              + juce::File::addTrailingSeparator (folder.temp.folder.getFullPathName()) + "kit "))
        << told.messages[0];
    EXPECT_TRUE (told.messages[0].endsWith (NativeFileNames::unstorableExplanation())) << told.messages[0];

    // A program change onto one opens nothing and says why.
    const int first = files.indexOf (juce::File());
    ASSERT_GE (first, 0);
    core.getProgramFiles()->selectProgram (first);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! core.getProgramFiles()->isStepPending(); }, 60000));
    EXPECT_EQ (currentName (core), "kit 2.kivsmpl");
    ASSERT_EQ (told.messages.size(), 2);
    EXPECT_TRUE (told.messages[1].endsWith (": " + NativeFileNames::unstorableExplanation())) << told.messages[1];
}

TEST (ProgramFiles, TheExtensionDecidesHowAFileOpens)
{
    KivCore core;
    ProgramFolder folder (core);
    set (core, id::volume, 0.9f);

    const auto upper = folder.temp.file ("Upper.SFZ");
    upper.replaceWithText ("<region> sample=Samples/tone.wav key=62");
    loadProgramFile (core, upper.getFullPathName());
    EXPECT_EQ (core.getProgramName(), "Upper");
    ASSERT_TRUE (waitForJobs (core));
    ASSERT_EQ (core.getAudioDataLoader()->getMappingLists().getNumZones (0), 1);
    EXPECT_EQ (core.getAudioDataLoader()->getMappingLists().getZone (0, 0)->rootkey, 62);
    EXPECT_NEAR (value (core, id::volume), parameter (core, id::volume).getDefaultValue(), 1e-6f)
        << "a whole-program import starts from the defaults";

    set (core, id::volume, 0.9f);
    const auto current = core.getCurrentPresetPath();
    EXPECT_EQ (loadProgramFile (core, folder.path ("Bass.sfz.bak")).getErrorMessage(),
               "Could not load " + folder.path ("Bass.sfz.bak") + ": the file is damaged or not a preset")
        << "opened as a preset";
    EXPECT_EQ (core.getCurrentPresetPath(), current) << "which holds no preset document and changes nothing";
    EXPECT_NEAR (value (core, id::volume), 0.9f, 1e-6f);
    EXPECT_EQ (core.getAudioDataLoader()->getMappingLists().getZone (0, 0)->rootkey, 62);
}

TEST (ProgramFiles, OfflineAProgramChangeImportsBeforeTheNextBlock)
{
    KivCore core;
    ProgramFolder folder (core);
    ASSERT_TRUE (core.loadPreset (juce::File (folder.path ("Kit 10.kivsmpl")), true));
    core.getProperties()->setMidiProgramChangeEnabled (true);

    core.setNonRealtime (true);
    const juce::ScopedLock callbackLock (core.getCallbackLock()); // held around processBlock, as hosts do
    sendProgramChange (core, 0);
    EXPECT_EQ (core.getCurrentPresetPath(), folder.path ("Kit 1.sfz")) << "loaded on the rendering thread";
    ASSERT_EQ (core.getAudioDataLoader()->getMappingLists().getNumZones (0), 1);
    EXPECT_EQ (core.getAudioDataLoader()->getMappingLists().getZone (0, 0)->rootkey, 60);
    core.getProperties()->setMidiProgramChangeEnabled (false);
}

TEST (ProgramFiles, TheListIsKeptWhileTheFolderStaysAsItIs)
{
    KivCore core;
    ProgramFolder folder (core);
    auto& programs = *core.getProgramFiles();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isListing(); }, 60000));

    // The folder of a preset opened is listed before any step asks for it.
    ASSERT_TRUE (core.loadPreset (juce::File (folder.path ("kit 2.kivsmpl")), true));
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isListing(); }, 60000));
    const int listed = programs.getListingCount();
    EXPECT_GE (listed, 1) << "listed as the presets were saved and opened";
    EXPECT_EQ (step (core, id::presetup), "Kit 10.kivsmpl");
    EXPECT_EQ (step (core, id::presetdown), "kit 2.kivsmpl");
    EXPECT_EQ (step (core, id::presetdown), "Kit 1.sfz");
    EXPECT_EQ (programs.getListingCount(), listed) << "no listing for three steps in a folder that stays as it is";

    // A preset saved into the folder is stepped to; one removed by another
    // program is passed over.
    set (core, id::volume, 0.7f);
    auto saved = folder.temp.file ("kit 5.kivsmpl");
    ASSERT_TRUE (core.savePreset (saved));
    EXPECT_EQ (step (core, id::presetdown), "kit 2.kivsmpl");
    EXPECT_EQ (step (core, id::presetup), "kit 5.kivsmpl");
    EXPECT_NEAR (value (core, id::volume), 0.7f, 1e-6f);
    ASSERT_TRUE (core.loadPreset (juce::File (folder.path ("kit 2.kivsmpl")), true));
    ASSERT_TRUE (saved.deleteFile());
    EXPECT_EQ (step (core, id::presetup), "Kit 10.kivsmpl");
}

TEST (ProgramFiles, AListAnnouncedLateDoesNotServeWhatWaitsForTheListAfterASave)
{
    KivCore core;
    ProgramFolder folder (core);
    auto& programs = *core.getProgramFiles();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isListing(); }, 60000)) << "the saves' listings";
    std::mutex lock;
    std::condition_variable released;
    bool hold = false;
    programs.onListing = [&] {
        std::unique_lock<std::mutex> guard (lock);
        released.wait (guard, [&] { return ! hold; });
    };
    const auto holdListings = [&] (bool held) {
        {
            const std::lock_guard<std::mutex> guard (lock);
            hold = held;
        }
        released.notify_all();
    };
    const auto current = [&] { return juce::File (core.getCurrentPresetPath()).getFileName(); };

    // The folder changes and is listed again on the listing thread; its list
    // is kept, and its announcement waits on the message thread, which does
    // not run meanwhile.
    ASSERT_TRUE (folder.temp.file ("Kit 20.sfz").replaceWithText ("<region> sample=Samples\\tone.wav key=C4\n"));
    const int listed = programs.getListingCount();
    programs.listAhead();
    for (const auto start = std::chrono::steady_clock::now();
         programs.getListingCount() == listed && std::chrono::steady_clock::now() - start < std::chrono::minutes (1);)
        std::this_thread::yield();
    ASSERT_EQ (programs.getListingCount(), listed + 1);

    // A preset saved into the folder now is not in that list; the folder's
    // next listing is held. The fourth program of the folder as it now
    // stands is "Kit 10"; of the list announced late, "Kit 20.sfz".
    holdListings (true);
    auto saved = folder.temp.file ("Kit 3.kivsmpl");
    ASSERT_TRUE (core.savePreset (saved));
    programs.selectProgram (3);
    kivtest::runMessageLoopFor (100); // delivers the late announcement
    EXPECT_EQ (current(), "Kit 3.kivsmpl") << "a list made before the save chose the program";
    EXPECT_EQ (programs.getWaitingCount(), 1);

    holdListings (false);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isStepPending(); }, 60000));
    EXPECT_EQ (current(), "Kit 10.kivsmpl");
    programs.onListing = nullptr;
}

TEST (ProgramFiles, WhatIsAskedWhileTheFolderIsListedIsCarriedOutInOrder)
{
    KivCore core;
    ProgramFolder folder (core);
    auto& programs = *core.getProgramFiles();

    // A second folder: its list is not kept yet. Its listing is held until released.
    const auto pads = folder.temp.folder.getChildFile ("Pads");
    ASSERT_TRUE (pads.createDirectory());
    for (auto name : { "Pad 1.kivsmpl", "Pad 2.kivsmpl", "Pad 3.kivsmpl", "Pad 4.kivsmpl" })
    {
        auto file = pads.getChildFile (name);
        ASSERT_TRUE (core.savePreset (file));
    }
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isListing(); }, 60000)) << "the saves' listings";
    std::mutex lock;
    std::condition_variable released;
    bool hold = true;
    programs.onListing = [&] {
        std::unique_lock<std::mutex> guard (lock);
        released.wait (guard, [&] { return ! hold; });
    };
    const auto holdListings = [&] (bool held) {
        {
            const std::lock_guard<std::mutex> guard (lock);
            hold = held;
        }
        released.notify_all();
    };
    const auto release = [&] { holdListings (false); };
    const auto current = [&] { return juce::File (core.getCurrentPresetPath()).getFileName(); };

    // Two steps forward, each taken on its own: two files on, once the list
    // is there (the folder changed since it was listed: opening the preset
    // lists it again).
    ASSERT_TRUE (pads.getChildFile ("notes.txt").replaceWithText ("not a program"));
    ASSERT_TRUE (core.loadPreset (pads.getChildFile ("Pad 1.kivsmpl"), true));
    programs.requestStep (1);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return programs.getWaitingCount() == 1; }, 60000));
    programs.requestStep (1);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return programs.getWaitingCount() == 2; }, 60000));
    EXPECT_EQ (current(), "Pad 1.kivsmpl") << "nothing moves before the list";
    release();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isStepPending(); }, 60000));
    EXPECT_EQ (current(), "Pad 3.kivsmpl");

    // A program change replaces the steps that wait. (The folder has just
    // changed: a list serves what is asked after it only once its time is
    // one a later change would move, so each waits for a list of its own.)
    holdListings (true);
    ASSERT_TRUE (juce::File (folder.path ("Kit 10.kivsmpl")).copyFileTo (pads.getChildFile ("Pad 0.kivsmpl")));
    programs.requestStep (-1);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return programs.getWaitingCount() == 1; }, 60000));
    programs.selectProgram (3);
    EXPECT_EQ (programs.getWaitingCount(), 1);
    release();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isStepPending(); }, 60000));
    EXPECT_EQ (current(), "Pad 3.kivsmpl") << "Pad 0, 1, 2, 3: the fourth";
    programs.selectProgram (0);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isStepPending(); }, 60000));
    EXPECT_EQ (current(), "Pad 0.kivsmpl");

    // The folder goes while a step waits for its list: the step does nothing.
    holdListings (true);
    ASSERT_TRUE (pads.getChildFile ("Pad 5.kivsmpl").create());
    programs.requestStep (1);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return programs.getWaitingCount() == 1; }, 60000));
    ASSERT_TRUE (pads.moveFileTo (folder.temp.folder.getChildFile ("Pads moved")));
    release();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isStepPending(); }, 60000));
    EXPECT_EQ (current(), "Pad 0.kivsmpl");
    programs.onListing = nullptr;
}

#if ! JUCE_WINDOWS
TEST (ProgramFiles, AFileAddedWhileTheFoldersTimeStaysIsFoundByAProgramChange)
{
    // A preset saved now: the folder is listed as it changes.
    KivCore core;
    kivtest::TempFolder temp;
    auto& programs = *core.getProgramFiles();
    auto first = temp.file ("A00.kivsmpl");
    ASSERT_TRUE (core.savePreset (first));
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isListing(); }, 60000));
    ASSERT_GE (programs.getListingCount(), 1);
    struct stat listed {};
    ASSERT_EQ (::stat (temp.folder.getFullPathName().toRawUTF8(), &listed), 0);

    // Another file comes within the clock tick in which the folder's time
    // was set: the time stays as it was.
    ASSERT_TRUE (temp.file ("A00.kivsmpl").copyFileTo (temp.file ("A01.kivsmpl")));
    const struct timespec times[2] = { listed.st_atim, listed.st_mtim };
    ASSERT_EQ (::utimensat (AT_FDCWD, temp.folder.getFullPathName().toRawUTF8(), times, 0), 0);

    programs.selectProgram (1);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isStepPending(); }, 60000));
    EXPECT_EQ (currentName (core), "A01.kivsmpl") << "the list made as the folder changed served";
}
#endif

TEST (ProgramFiles, AStepFromAPresetAnotherProgramRemovedGoesToItsNeighbours)
{
    struct Case
    {
        const char* what;
        bool rename;
        juce::String parameter;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        { "renamed, Next", true, id::presetup, "P06.kivsmpl", "P07.kivsmpl" },
        { "renamed, Prev", true, id::presetdown, "P04.kivsmpl", "P03.kivsmpl" },
        { "deleted, Next", false, id::presetup, "P06.kivsmpl", "P07.kivsmpl" },
        { "deleted, Prev", false, id::presetdown, "P04.kivsmpl", "P03.kivsmpl" },
    };
    for (const auto& c : cases)
    {
        KivCore core;
        TempFolder temp;
        juce::StringArray names;
        for (int i = 0; i < 10; ++i)
            names.add ("P0" + juce::String (i) + ".kivsmpl");
        savePresets (core, temp.folder, names);
        ASSERT_TRUE (core.loadPreset (temp.file ("P05.kivsmpl"), true));
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! core.getProgramFiles()->isListing(); }, 60000));

        // A file manager renames the preset (to a name that sorts after the
        // others) or deletes it while it is the current one.
        if (c.rename)
            ASSERT_TRUE (temp.file ("P05.kivsmpl").moveFileTo (temp.file ("Renamed P05.kivsmpl")));
        else
            ASSERT_TRUE (temp.file ("P05.kivsmpl").deleteFile());

        EXPECT_EQ (step (core, c.parameter), c.first) << c.what;
        EXPECT_NEAR (value (core, id::volume), c.parameter == id::presetup ? 0.07f : 0.05f, 1e-6f) << c.what;
        EXPECT_EQ (step (core, c.parameter), c.second) << c.what;
    }
}

TEST (ProgramFiles, HiddenAndCompanionFilesTakeNoProgramNumber)
{
    KivCore core;
    TempFolder temp;
    // What another system leaves beside the presets it copies: a "._" file
    // of its own bytes for each; a hidden preset; a pipe and a folder named
    // like presets. The browser shows none of them.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (temp.file ("._Kit " + juce::String (i) + ".kivsmpl").replaceWithData ("\0\5\26\7\0\2\0\0Mac OS X        ", 24));
    savePresets (core, temp.folder, { ".Hidden.kivsmpl", "Kit 0.kivsmpl", "Kit 1.kivsmpl", "Kit 2.kivsmpl", "Kit 3.kivsmpl" },
                 [] (int i) { return 0.1f * (float) i; });
    ASSERT_TRUE (kivtest::makeFifo (temp.file ("A pipe.kivsmpl")));
    ASSERT_TRUE (temp.file ("A folder.kivsmpl").createDirectory());

    ASSERT_TRUE (core.loadPreset (temp.file ("Kit 3.kivsmpl"), true));
    EXPECT_EQ (namesOf (collectPresetFiles (core)), juce::StringArray ("Kit 0.kivsmpl", "Kit 1.kivsmpl", "Kit 2.kivsmpl", "Kit 3.kivsmpl"));

    Told told (core);
    core.getProperties()->setMidiProgramChangeEnabled (true);
    for (const int program : { 1, 2, 3, 0 })
    {
        sendProgramChange (core, program);
        const auto wanted = "Kit " + juce::String (program) + ".kivsmpl";
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return currentName (core) == wanted; }, 60000))
            << "program " << program << " opened " << currentName (core);
        EXPECT_NEAR (value (core, id::volume), 0.1f * (float) (program + 1), 1e-6f);
    }
    core.getProperties()->setMidiProgramChangeEnabled (false);

    // Stepping down from the first program meets none of them either.
    EXPECT_EQ (step (core, id::presetdown), "Kit 0.kivsmpl");
    EXPECT_TRUE (told.messages.isEmpty()) << told.messages.joinIntoString ("\n");
}

TEST (ProgramFiles, AProgramChangeThatCannotOpenItsPresetSaysWhy)
{
    KivCore core;
    TempFolder temp;
    savePresets (core, temp.folder, { "A00.kivsmpl" }, [] (int) { return 0.3f; });
    const auto bytes = cutShort (temp.file ("A00.kivsmpl"));
    ASSERT_TRUE (temp.file ("A01.kivsmpl").replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_TRUE (temp.file ("A02.kivsmpl").create());
    const auto damaged = "Could not load " + temp.file ("A01.kivsmpl").getFullPathName() + ": the file is damaged or not a preset";
    const auto empty = "Could not load " + temp.file ("A02.kivsmpl").getFullPathName() + ": ";
    ASSERT_TRUE (core.loadPreset (temp.file ("A00.kivsmpl"), true));
    core.getProperties()->setMidiProgramChangeEnabled (true);

    {
        // With an editor open: its info box, as for a preset opened from the browser.
        Told told (core);
        sendProgramChange (core, 1);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return told.messages.size() == 1; }, 60000));
        EXPECT_EQ (told.messages[0], damaged);
        sendProgramChange (core, 2);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return told.messages.size() == 2; }, 60000));
        EXPECT_TRUE (told.messages[1].startsWith (empty)) << told.messages[1];
        EXPECT_EQ (currentName (core), "A00.kivsmpl");
        EXPECT_NEAR (value (core, id::volume), 0.3f, 1e-6f) << "nothing was applied";
    }
    {
        // Without one: the log.
        CapturedLog log;
        sendProgramChange (core, 1);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return log.lines.contains ("Kiv-Sampler: " + damaged); }, 60000))
            << log.lines.joinIntoString ("\n");
    }
    {
        // Offline the rendering thread opens it; the message thread tells.
        Told told (core);
        core.setNonRealtime (true);
        {
            const juce::ScopedLock callbackLock (core.getCallbackLock());
            sendProgramChange (core, 1);
        }
        core.setNonRealtime (false);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return told.messages.size() == 1; }, 60000));
        EXPECT_EQ (told.messages[0], damaged);
    }
    core.getProperties()->setMidiProgramChangeEnabled (false);
}

TEST (ProgramFiles, AStepAcrossThousandsOfBrokenPresetsReadsThemOffTheMessageThreadAndNamesThemOnce)
{
    if (! kivtest::filesystem::available())
        GTEST_SKIP() << "the file system calls cannot be counted here";
    KivCore core;
    TempFolder temp;
    savePresets (core, temp.folder, { "A.kivsmpl", "C.kivsmpl" });
    const auto bytes = cutShort (temp.file ("A.kivsmpl"));
    constexpr int broken = 2000;
    const auto brokenName = [] (int i) { return "B " + juce::String (i).paddedLeft ('0', 4) + ".kivsmpl"; };
    for (int i = 1; i <= broken; ++i)
        ASSERT_TRUE (temp.file (brokenName (i)).replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_TRUE (core.loadPreset (temp.file ("A.kivsmpl"), true));
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! core.getProgramFiles()->isListing(); }, 60000));
    Told told (core);

    // Every broken preset is read and parsed, but not on the message thread.
    const auto stepWatched = [&] (const juce::String& parameter) {
        kivtest::filesystem::watch ({ temp.folder.getFullPathName().toStdString() });
        const auto name = step (core, parameter);
        const auto touched = kivtest::filesystem::watched();
        EXPECT_LE (touched.openedEndingWith (".kivsmpl"), 1) << "the message thread read presets:\n" << touched.describe();
        return name;
    };
    EXPECT_EQ (stepWatched (id::presetup), "C.kivsmpl");
    EXPECT_NEAR (value (core, id::volume), 0.02f, 1e-6f);
    ASSERT_EQ (told.messages.size(), 1) << "passed over in one message";
    EXPECT_TRUE (told.messages[0].startsWith ("Passed over 2000 presets that could not be opened:\nCould not load "
                                              + temp.file (brokenName (1)).getFullPathName() + ": the file is damaged or not a preset\n"))
        << told.messages[0];
    EXPECT_TRUE (told.messages[0].endsWith ("\n... and 1990 more")) << told.messages[0];

    // Back across them: they are named once, and not read again while they stay as they are.
    EXPECT_EQ (stepWatched (id::presetdown), "A.kivsmpl");
    EXPECT_NEAR (value (core, id::volume), 0.01f, 1e-6f);
    EXPECT_EQ (told.messages.size(), 1) << told.messages.joinIntoString ("\n");

    // One of them mended is read again and stepped to.
    juce::MemoryBlock whole;
    ASSERT_TRUE (temp.file ("C.kivsmpl").loadFileAsData (whole));
    ASSERT_TRUE (temp.file (brokenName (1000)).replaceWithData (whole.getData(), whole.getSize()));
    EXPECT_EQ (stepWatched (id::presetup), brokenName (1000));
    EXPECT_NEAR (value (core, id::volume), 0.02f, 1e-6f);
    EXPECT_EQ (told.messages.size(), 1) << told.messages.joinIntoString ("\n");
}

TEST (ProgramFiles, ProgramChangesWaitingForTheMessageThreadOpenOnlyTheLast)
{
    if (! kivtest::filesystem::available())
        GTEST_SKIP() << "the file system calls cannot be counted here";
    KivCore core;
    TempFolder temp;
    juce::StringArray names;
    for (int i = 0; i < 20; ++i)
        names.add ("P" + juce::String (i).paddedLeft ('0', 3) + ".kivsmpl");
    savePresets (core, temp.folder, names);
    ASSERT_TRUE (core.loadPreset (temp.file ("P010.kivsmpl"), true));
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! core.getProgramFiles()->isListing(); }, 60000));
    core.getProperties()->setMidiProgramChangeEnabled (true);

    struct Case
    {
        const char* what;
        std::vector<int> programs;
        const char* last;
    };
    const Case cases[] = {
        { "twenty programs", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 }, "P019.kivsmpl" },
        { "twenty times one", std::vector<int> (20, 5), "P005.kivsmpl" },
    };
    for (const auto& c : cases)
    {
        // One block carries them all; the message thread's tick comes after it.
        kivtest::filesystem::watch ({ temp.folder.getFullPathName().toStdString() });
        const int opened = core.getProgramFiles()->getOpenCount();
        sendProgramChanges (core, c.programs);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return currentName (core) == c.last; }, 60000)) << c.what;
        kivtest::runMessageLoopFor (60); // the ticks after it open nothing more
        const auto touched = kivtest::filesystem::watched();
        EXPECT_EQ (touched.openedEndingWith (".kivsmpl"), 1) << c.what << ":\n" << touched.describe();
        EXPECT_EQ (core.getProgramFiles()->getOpenCount() - opened, 1) << c.what;
        EXPECT_NEAR (value (core, id::volume), juce::String (c.last) == "P019.kivsmpl" ? 0.2f : 0.06f, 1e-6f) << c.what;
    }
    core.getProperties()->setMidiProgramChangeEnabled (false);
}

TEST_F (ProgramFilesRow, AProgramChangeReplacesTheStepsAskedBeforeItAndAStepAskedAfterItStepsFromIt)
{

    // The user presses Next or Prev and the host sends program change 5
    // within the step's 20 ms, or the other way round. The change reaches
    // the message thread at the change queue's tick: before the step's own
    // timer runs out (at once here), or as the two timers come.
    struct Case
    {
        const char* what;
        bool stepFirst;
        juce::String parameter;
        bool changeAtOnce;
        const char* ends;
    };
    const Case cases[] = {
        { "Next, then program 5", true, id::presetup, true, "P05.kivsmpl" },
        { "Prev, then program 5", true, id::presetdown, true, "P05.kivsmpl" },
        { "Next, then program 5, as the timers come", true, id::presetup, false, "P05.kivsmpl" },
        { "program 5, then Next", false, id::presetup, true, "P06.kivsmpl" },
        { "program 5, then Prev", false, id::presetdown, true, "P04.kivsmpl" },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (core.loadPreset (temp.file ("P02.kivsmpl"), true));
        ASSERT_TRUE (settle (programs));
        const auto press = [&] {
            set (core, c.parameter, 1.0f);
            set (core, c.parameter, 0.0f);
        };
        if (c.stepFirst)
            press();
        sendProgramChange (core, 5);
        if (! c.stepFirst)
            press();
        if (c.changeAtOnce)
            core.getMidiProcessor()->applyPendingChanges();
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isStepPending(); }, 60000)) << c.what;
        kivtest::runMessageLoopFor (60); // the change queue's ticks: nothing more comes
        ASSERT_TRUE (settle (programs)) << c.what;
        EXPECT_EQ (currentName (core), juce::String (c.ends)) << c.what;
    }
}

TEST_F (ProgramFilesBrokenRun, AProgramChangeWinsOverAStepSearchingAcrossPresetsThatCannotBeOpened)
{
    const int d = collectPresetFiles (core).indexOf (temp.file ("D.kivsmpl"));
    ASSERT_EQ (d, 102);
    core.getProperties()->setMidiProgramChangeEnabled (true);
    Told told (core);

    // Next from A searches across the broken presets for C; it stands at
    // the first of them while the host's program change to D comes.
    programs.onSearchReading = [&] (const juce::File&) { reading.pass(); };
    const int opened = programs.getOpenCount();
    set (core, id::presetup, 1.0f);
    set (core, id::presetup, 0.0f);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return reading.wasReached(); }, 60000));
    sendProgramChange (core, d);
    core.getMidiProcessor()->applyPendingChanges();
    reading.open();
    ASSERT_TRUE (settle (programs));
    kivtest::runMessageLoopFor (60);
    EXPECT_EQ (currentName (core), juce::String ("D.kivsmpl")) << "the host's last word stands";
    EXPECT_NEAR (value (core, id::volume), 0.03f, 1e-6f);
    EXPECT_EQ (programs.getOpenCount() - opened, 1) << "the step opened nothing";
    programs.onSearchReading = nullptr;
    core.getProperties()->setMidiProgramChangeEnabled (false);
}

TEST (ProgramFiles, AProgramChangeIsNotServedByAListingBegunBeforeIt)
{
    // Saving A00 lists its folder ahead. That listing is made before the
    // damaged A01 comes, and kept; the message thread takes its arrival
    // only after the program change (a busy machine).
    KivCore core;
    TempFolder temp;
    auto& programs = *core.getProgramFiles();
    const int listed = programs.getListingCount();
    auto a00 = temp.file ("A00.kivsmpl");
    ASSERT_TRUE (core.savePreset (a00));
    ASSERT_TRUE (kivtest::untilOffTheMessageLoop ([&] { return programs.getListingCount() == listed + 1; }));
    const auto bytes = cutShort (a00);
    ASSERT_TRUE (temp.file ("A01.kivsmpl").replaceWithData (bytes.getData(), bytes.getSize()));

    Told told (core);
    core.getProperties()->setMidiProgramChangeEnabled (true);
    sendProgramChange (core, 1);
    core.getMidiProcessor()->applyPendingChanges();
    ASSERT_TRUE (settle (programs));
    ASSERT_EQ (told.messages.size(), 1) << "the user was told nothing";
    EXPECT_EQ (told.messages[0], "Could not load " + temp.file ("A01.kivsmpl").getFullPathName() + ": the file is damaged or not a preset");
    EXPECT_EQ (currentName (core), juce::String ("A00.kivsmpl"));
    core.getProperties()->setMidiProgramChangeEnabled (false);
}

TEST (ProgramFiles, AProgramPastTheEndOfAListThatMayBeStaleListsAgainBeforeItIsDropped)
{
    Gate listing; // outlives the instance, whose listing stands at it
    KivCore core;
    const Gate::OpenAtEnd opener { listing };
    TempFolder temp;
    auto& programs = *core.getProgramFiles();
    auto a00 = temp.file ("A00.kivsmpl");
    ASSERT_TRUE (core.savePreset (a00));
    ASSERT_TRUE (settle (programs));
    CapturedLog log;

    // Program 1 is asked for; the listing it asks for begins after it and
    // lists A00 alone. A01 comes before that list reaches the message thread.
    programs.onListing = [&] { listing.pass(); };
    const int listed = programs.getListingCount();
    programs.selectProgram (1);
    listing.open();
    ASSERT_TRUE (kivtest::untilOffTheMessageLoop ([&] { return programs.getListingCount() == listed + 1; }));
    ASSERT_TRUE (a00.copyFileTo (temp.file ("A01.kivsmpl")));
    ASSERT_TRUE (settle (programs));
    EXPECT_EQ (currentName (core), juce::String ("A01.kivsmpl")) << "dropped on a list the folder had outgrown";

    // A number past the end of the folder as it stands is dropped, with a word in the log.
    programs.selectProgram (7);
    ASSERT_TRUE (settle (programs));
    EXPECT_EQ (currentName (core), juce::String ("A01.kivsmpl"));
    EXPECT_TRUE (log.taken().contains ("Kiv-Sampler: program change 7 opened nothing: " + temp.folder.getFullPathName()
                                       + " holds program files 0 to 1"))
        << log.taken().joinIntoString ("\n");
    programs.onListing = nullptr;
}

#if ! JUCE_WINDOWS
TEST (ProgramFiles, AKeptListServesOnlyWhileTheFolderIsUnchangedThoughItsTimeWasPutBack)
{
    // Another program changes a folder left alone long since and puts the
    // folder's modification time back as it was (touch -r, a copy or sync
    // tool that keeps a folder's time).
    struct Case
    {
        const char* what;
        std::function<bool (const TempFolder&)> change;
    };
    const Case cases[] = {
        { "P00 added before P01", [] (const TempFolder& t) { return t.file ("P05.kivsmpl").copyFileTo (t.file ("P00.kivsmpl")); } },
        { "P03 renamed to P00", [] (const TempFolder& t) { return t.file ("P03.kivsmpl").moveFileTo (t.file ("P00.kivsmpl")); } },
        { "P03 replaced by a folder",
          [] (const TempFolder& t) { return t.file ("P03.kivsmpl").deleteFile() && t.file ("P03.kivsmpl").createDirectory().wasOk(); } },
    };
    // The instance reached the folder by its own name, or by a second one
    // (a link) while the other program changes it by the first.
    for (const bool bySecondName : { false, true })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (bySecondName ? "reached by a second name" : "reached by its own name");
        KivCore core;
        TempFolder temp, elsewhere;
        savePresetRow (core, temp.folder, 1, 6);
        const auto secondName = elsewhere.file ("Kits");
        ASSERT_TRUE (! bySecondName || temp.folder.createSymbolicLink (secondName, false));
        ASSERT_TRUE (core.loadPreset ((bySecondName ? secondName : temp.folder).getChildFile ("P02.kivsmpl"), true));
        auto& programs = *core.getProgramFiles();
        ASSERT_TRUE (settle (programs));
        const int listed = programs.getListingCount();
        const auto path = temp.folder.getFullPathName().toStdString();
        struct stat before {};
        ASSERT_EQ (::stat (path.c_str(), &before), 0);

        ASSERT_TRUE (c.change (temp)) << c.what;
        // Its time put back; the change time moves to now (put back again
        // until it reads other than the listing's, should both fall within
        // one tick of the system's clock).
        struct stat after {};
        do
        {
            const struct timespec times[2] = { before.st_atim, before.st_mtim };
            ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0);
            ASSERT_EQ (::stat (path.c_str(), &after), 0);
        } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
        ASSERT_EQ (after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        ASSERT_EQ (after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        ASSERT_EQ (programs.getListingCount(), listed);

        // What the folder's order names, as the side browser shows it.
        const auto order = namesOf (collectPresetFiles (core));
        Told told (core);
        EXPECT_EQ (step (core, id::presetup), order[order.indexOf ("P02.kivsmpl") + 1]) << c.what;
        for (int n = 0; n < order.size(); ++n)
        {
            programs.selectProgram (n);
            ASSERT_TRUE (settle (programs)) << c.what;
            EXPECT_EQ (currentName (core), order[n]) << c.what << ", program " << n;
        }
        EXPECT_TRUE (told.messages.isEmpty()) << c.what << ":\n" << told.messages.joinIntoString ("\n");
    }
}
#endif

TEST_F (ProgramFilesRow, AStepFromALearnedControllerIsOrderedAsTheHostSentIt)
{
    // The user has learned controller 20 for Next and 21 for Prev. The
    // host sends the controller and program change 5 within one tick of
    // the change queue, in one block or in two: the controller's step is
    // applied on the message thread at the tick, after the change was
    // marked on the audio thread.
    set (core, id::midilearnlock, 1.0f); // the presets opened keep the controllers learned
    core.getParams()->midiLearnMap[20] = core.getParams()->getIndex (id::presetup);
    core.getParams()->midiLearnMap[21] = core.getParams()->getIndex (id::presetdown);
    const auto next = juce::MidiMessage::controllerEvent (1, 20, 127), nextUp = juce::MidiMessage::controllerEvent (1, 20, 0);
    const auto prev = juce::MidiMessage::controllerEvent (1, 21, 127), prevUp = juce::MidiMessage::controllerEvent (1, 21, 0);
    const auto five = juce::MidiMessage::programChange (1, 5);

    struct Case
    {
        const char* what;
        std::vector<std::vector<juce::MidiMessage>> blocks;
        bool thenAutomatedNext; // the host's automation presses Next before the tick
        const char* ends;
    };
    const Case cases[] = {
        { "Next, then program 5, one block", { { next, nextUp, five } }, false, "P05.kivsmpl" },
        { "Next, then program 5, two blocks", { { next, nextUp }, { five } }, false, "P05.kivsmpl" },
        { "Prev, then program 5, two blocks", { { prev }, { prevUp, five } }, false, "P05.kivsmpl" },
        { "program 5, then Next, one block", { { five, next, nextUp } }, false, "P06.kivsmpl" },
        { "program 5, then Prev, two blocks", { { five }, { prev, prevUp } }, false, "P04.kivsmpl" },
        { "Next alone", { { next, nextUp } }, false, "P03.kivsmpl" },
        { "Next, program 5, then Next automated", { { next, nextUp }, { five } }, true, "P06.kivsmpl" },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (core.loadPreset (temp.file ("P02.kivsmpl"), true));
        ASSERT_TRUE (settle (programs));
        for (const auto& block : c.blocks)
            sendMidi (core, block);
        if (c.thenAutomatedNext)
        {
            set (core, id::presetup, 1.0f);
            set (core, id::presetup, 0.0f);
        }
        core.getMidiProcessor()->applyPendingChanges(); // one tick takes them all
        ASSERT_TRUE (settle (programs)) << c.what;
        kivtest::runMessageLoopFor (60); // the change queue's ticks: nothing more comes
        ASSERT_TRUE (settle (programs)) << c.what;
        EXPECT_EQ (currentName (core), juce::String (c.ends)) << c.what;
    }
}

TEST_F (ProgramFilesRow, AnOfflineProgramChangeReplacesWhatWasAskedBeforeIt)
{
    // A host that renders offline right after it played: what it asked
    // while playing waits for the message thread, and the program change
    // of the render is loaded at once on the rendering thread.
    std::mutex lock;
    std::condition_variable released;
    bool hold = false;
    const auto holdListings = [&] (bool held) {
        {
            const std::lock_guard<std::mutex> guard (lock);
            hold = held;
        }
        released.notify_all();
    };
    programs.onListing = [&] {
        std::unique_lock<std::mutex> guard (lock);
        released.wait (guard, [&] { return ! hold; });
    };

    struct Case
    {
        const char* what;
        std::function<void()> before;
    };
    const Case cases[] = {
        { "a program change while playing", [&] { sendProgramChange (core, 3); } },
        { "Next while playing", [&] { set (core, id::presetup, 1.0f); set (core, id::presetup, 0.0f); } },
        { "Prev, waiting for the folder's list",
          [&] {
              holdListings (true);
              ASSERT_TRUE (temp.file ("P05.kivsmpl").copyFileTo (temp.file ("P10.kivsmpl")));
              programs.requestStep (-1);
              ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return programs.getWaitingCount() == 1; }, 60000));
          } },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (core.loadPreset (temp.file ("P02.kivsmpl"), true));
        ASSERT_TRUE (settle (programs));
        c.before();
        core.setNonRealtime (true);
        {
            const juce::ScopedLock callbackLock (core.getCallbackLock());
            sendProgramChange (core, 7);
        }
        core.setNonRealtime (false);
        EXPECT_EQ (currentName (core), "P07.kivsmpl") << c.what;
        holdListings (false);
        kivtest::runMessageLoopFor (60);
        ASSERT_TRUE (settle (programs)) << c.what;
        EXPECT_EQ (currentName (core), "P07.kivsmpl") << c.what << ": the host's last word stands";
        temp.file ("P10.kivsmpl").deleteFile();
    }
    programs.onListing = nullptr;

    // A learned Next after the change in the rendered block steps from it,
    // though the change is loaded only as the block ends.
    set (core, id::midilearnlock, 1.0f);
    core.getParams()->midiLearnMap[20] = core.getParams()->getIndex (id::presetup);
    ASSERT_TRUE (core.loadPreset (temp.file ("P02.kivsmpl"), true));
    ASSERT_TRUE (settle (programs));
    core.setNonRealtime (true);
    {
        const juce::ScopedLock callbackLock (core.getCallbackLock());
        sendMidi (core, { juce::MidiMessage::programChange (1, 7), juce::MidiMessage::controllerEvent (1, 20, 127),
                          juce::MidiMessage::controllerEvent (1, 20, 0) });
    }
    core.setNonRealtime (false);
    kivtest::runMessageLoopFor (60);
    ASSERT_TRUE (settle (programs));
    EXPECT_EQ (currentName (core), "P08.kivsmpl") << "the step asked after the change";
}

TEST_F (ProgramFilesBrokenRun, PresetsAStepReplacedByAProgramChangeFoundBrokenAreNamedByTheNextStep)
{
    Told told (core);

    // Next from A has read half the broken presets when program change D replaces it.
    std::atomic<int> read { 0 };
    programs.onSearchReading = [&] (const juce::File&) {
        if (++read == 51)
            reading.pass();
    };
    programs.requestStep (1);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return reading.wasReached(); }, 60000));
    programs.selectProgram (102);
    reading.open();
    ASSERT_TRUE (settle (programs));
    EXPECT_EQ (currentName (core), juce::String ("D.kivsmpl"));
    programs.onSearchReading = nullptr;

    // The next step from A passes over all of them: the user learns of every one.
    ASSERT_TRUE (core.loadPreset (temp.file ("A.kivsmpl"), true));
    ASSERT_TRUE (settle (programs));
    programs.requestStep (1);
    ASSERT_TRUE (settle (programs));
    EXPECT_EQ (currentName (core), juce::String ("C.kivsmpl"));
    ASSERT_FALSE (told.messages.isEmpty()) << "passed over in silence";
    EXPECT_TRUE (told.messages.joinIntoString ("\n").contains ("B 001.kivsmpl")) << told.messages.joinIntoString ("\n");
    EXPECT_TRUE (told.messages[told.messages.size() - 1].startsWith ("Passed over 100 presets")) << told.messages.joinIntoString ("\n");
}

#if ! JUCE_WINDOWS
TEST (ProgramFiles, APresetMendedInPlaceWithItsTimePutBackIsReadAgain)
{
    // B is damaged in place (its size kept); a sync tool later copies the
    // good version over it in place and puts its time back as it was.
    KivCore core;
    TempFolder temp;
    savePresets (core, temp.folder, { "A.kivsmpl", "B.kivsmpl", "C.kivsmpl" });
    const auto b = temp.file ("B.kivsmpl");
    juce::MemoryBlock good;
    ASSERT_TRUE (b.loadFileAsData (good));
    juce::MemoryBlock damaged (good);
    std::memset (damaged.getData(), 'x', 16);
    const auto path = b.getFullPathName().toStdString();
    struct stat original {};
    ASSERT_EQ (::stat (path.c_str(), &original), 0);
    const auto overwriteInPlace = [&] (const juce::MemoryBlock& bytes) {
        const int descriptor = ::open (path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE (descriptor, 0);
        ASSERT_EQ (::write (descriptor, bytes.getData(), bytes.getSize()), (ssize_t) bytes.getSize());
        ::close (descriptor);
        const struct timespec times[2] = { original.st_atim, original.st_mtim };
        ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0);
    };
    overwriteInPlace (damaged);
    ASSERT_TRUE (temp.folder.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    ASSERT_TRUE (core.loadPreset (temp.file ("A.kivsmpl"), true));
    auto& programs = *core.getProgramFiles();
    ASSERT_TRUE (settle (programs));
    Told told (core);
    EXPECT_EQ (step (core, id::presetup), "C.kivsmpl");
    ASSERT_EQ (told.messages.size(), 1);

    overwriteInPlace (good);
    struct stat mended {};
    ASSERT_EQ (::stat (path.c_str(), &mended), 0);
    ASSERT_EQ (mended.st_ino, original.st_ino);
    ASSERT_EQ (mended.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
    ASSERT_TRUE (core.loadPreset (temp.file ("A.kivsmpl"), true));
    ASSERT_TRUE (settle (programs));
    EXPECT_EQ (step (core, id::presetup), "B.kivsmpl") << "passed over as the damaged version it no longer is";
    EXPECT_NEAR (value (core, id::volume), 0.02f, 1e-6f);
}
#endif

TEST (ProgramFiles, AListTheFolderChangedSinceServesNoProgramChangeOrStep)
{
    // A program change or step asks for a list; it is made, and before the
    // busy message thread takes it another program renames P03 away.
    struct Case
    {
        const char* what;
        bool isStep;
        const char* ends;
    };
    const Case cases[] = { { "program 3", false, "P04.kivsmpl" }, { "Next from P02", true, "P04.kivsmpl" } };
    for (const auto& c : cases)
    {
        Gate listing; // outlives the instance, whose listing stands at it
        KivCore core;
        const Gate::OpenAtEnd opener { listing };
        TempFolder temp;
        savePresetRow (core, temp.folder);
        ASSERT_TRUE (core.loadPreset (temp.file ("P02.kivsmpl"), true));
        auto& programs = *core.getProgramFiles();
        ASSERT_TRUE (settle (programs));
        ASSERT_TRUE (temp.file ("P09.kivsmpl").moveFileTo (temp.file ("P19.kivsmpl"))); // the kept list no longer serves
        Told told (core);

        programs.onListing = [&] { listing.pass(); };
        const int listed = programs.getListingCount();
        if (c.isStep)
            programs.requestStep (1);
        else
            programs.selectProgram (3);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return listing.wasReached(); }, 60000)) << c.what;
        listing.open();
        ASSERT_TRUE (kivtest::untilOffTheMessageLoop ([&] { return programs.getListingCount() == listed + 1; })) << c.what;
        ASSERT_TRUE (temp.file ("P03.kivsmpl").moveFileTo (temp.file ("Z03.kivsmpl")));
        ASSERT_TRUE (settle (programs)) << c.what;
        EXPECT_EQ (currentName (core), juce::String (c.ends)) << c.what;
        EXPECT_TRUE (told.messages.isEmpty()) << c.what << ":\n" << told.messages.joinIntoString ("\n");
        programs.onListing = nullptr;
    }
}

TEST (ProgramFiles, AProgramChangeWithNoFolderToChooseFromSaysWhyInTheLog)
{
    struct Case
    {
        const char* what;
        bool offline;
    };
    for (const auto& c : { Case { "played", false }, Case { "rendered offline", true } })
    {
        KivCore core;
        TempFolder temp;
        const auto kits = temp.folder.getChildFile ("Kits");
        ASSERT_TRUE (kits.createDirectory().wasOk());
        savePresetRow (core, kits, 0, 3);
        core.getProperties()->setMidiProgramChangeEnabled (true);
        auto& programs = *core.getProgramFiles();
        const auto send = [&] (int program) {
            core.setNonRealtime (c.offline);
            {
                const juce::ScopedLock callbackLock (core.getCallbackLock());
                sendProgramChange (core, program);
            }
            core.setNonRealtime (false);
            core.getMidiProcessor()->applyPendingChanges();
            return settle (programs);
        };

        // No preset open yet: no folder.
        CapturedLog log;
        core.getParams()->currentPresetPath = juce::String();
        ASSERT_TRUE (send (1)) << c.what;
        EXPECT_EQ (log.countContaining ("Kiv-Sampler: program change 1 opened nothing: no preset is open"), 1)
            << c.what << ":\n" << log.taken().joinIntoString ("\n");

        // The current preset's folder renamed by another program.
        ASSERT_TRUE (core.loadPreset (kits.getChildFile ("P01.kivsmpl"), true));
        ASSERT_TRUE (settle (programs));
        ASSERT_TRUE (kits.moveFileTo (temp.folder.getChildFile ("Kits moved")));
        ASSERT_TRUE (send (2)) << c.what;
        EXPECT_EQ (currentName (core), "P01.kivsmpl") << c.what;
        EXPECT_EQ (log.countContaining ("Kiv-Sampler: program change 2 opened nothing: " + kits.getFullPathName() + " does not exist"), 1)
            << c.what << ":\n" << log.taken().joinIntoString ("\n");
        core.getProperties()->setMidiProgramChangeEnabled (false);
    }
}

#if ! JUCE_WINDOWS
TEST (ProgramFiles, APresetChangedInPlaceBetweenItsReadingAndItsOpeningIsReadAgain)
{
    // Next from A reads X on the listing thread; before the busy message
    // thread opens what it read, a sync tool copies another version over X
    // in place, of the same size, and puts its time back.
    Gate reading; // outlives the instance, whose search stands at it
    KivCore core;
    const Gate::OpenAtEnd opener { reading };
    TempFolder temp;
    const auto kits = temp.folder.getChildFile ("Kits"), other = temp.folder.getChildFile ("Other");
    ASSERT_TRUE (kits.createDirectory().wasOk() && other.createDirectory().wasOk());
    savePresets (core, kits, { "A.kivsmpl", "X.kivsmpl" }, [] (int i) { return i == 0 ? 0.5f : 0.25f; });
    savePresets (core, other, { "X.kivsmpl" }, [] (int) { return 0.75f; });
    const auto x = kits.getChildFile ("X.kivsmpl");
    juce::MemoryBlock newer;
    ASSERT_TRUE (other.getChildFile ("X.kivsmpl").loadFileAsData (newer));
    ASSERT_EQ ((juce::int64) newer.getSize(), x.getSize());
    ASSERT_TRUE (kits.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    ASSERT_TRUE (core.loadPreset (kits.getChildFile ("A.kivsmpl"), true));
    auto& programs = *core.getProgramFiles();
    ASSERT_TRUE (settle (programs));

    programs.onSearchReading = [&] (const juce::File& file) {
        if (file == x)
            reading.pass();
    };
    programs.requestStep (1);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return reading.wasReached(); }, 60000));
    // A listing queued behind the search shows when the search has read X.
    std::atomic<bool> searched { false };
    programs.onListing = [&] { searched = true; };
    ASSERT_TRUE (kits.getChildFile ("notes.txt").replaceWithText ("not a program"));
    programs.listAhead();
    reading.open();
    ASSERT_TRUE (kivtest::untilOffTheMessageLoop ([&] { return searched.load(); }));

    const auto path = x.getFullPathName().toStdString();
    struct stat before {};
    ASSERT_EQ (::stat (path.c_str(), &before), 0);
    const int descriptor = ::open (path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE (descriptor, 0);
    ASSERT_EQ (::write (descriptor, newer.getData(), newer.getSize()), (ssize_t) newer.getSize());
    ::close (descriptor);
    const struct timespec times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0);

    ASSERT_TRUE (settle (programs));
    EXPECT_EQ (currentName (core), "X.kivsmpl");
    EXPECT_NEAR (value (core, id::volume), 0.75f, 1e-6f) << "opened the version it read, no longer on disk";
    programs.onSearchReading = nullptr;
    programs.onListing = nullptr;
}
#endif

TEST (ProgramFiles, AStepWhoseFolderChangesWhileItSearchesGoesByTheFolderAsItStands)
{
    // Next from A searches across twenty damaged presets; it stands at the
    // first of them (a slow disk) while another program changes the folder.
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File&, const juce::MemoryBlock&)> change;
        const char* ends;
        int namedPassedOver;
    };
    const Case cases[] = {
        { "C renamed to sort last, a good B 010a comes",
          [] (const juce::File& kits, const juce::MemoryBlock& good) {
              return kits.getChildFile ("C.kivsmpl").moveFileTo (kits.getChildFile ("Z.kivsmpl"))
                  && kits.getChildFile ("B 010a.kivsmpl").replaceWithData (good.getData(), good.getSize());
          },
          "B 010a.kivsmpl", 10 },
        { "the folder renamed", [] (const juce::File& kits, const juce::MemoryBlock&) { return kits.moveFileTo (kits.getSiblingFile ("Moved")); },
          "A.kivsmpl", 0 },
    };
    for (const auto& c : cases)
    {
        Gate reading; // outlives the instance, whose search stands at it
        KivCore core;
        const Gate::OpenAtEnd opener { reading };
        TempFolder temp;
        const auto kits = temp.folder.getChildFile ("Kits");
        ASSERT_TRUE (kits.createDirectory().wasOk());
        savePresets (core, kits, { "A.kivsmpl", "C.kivsmpl", "D.kivsmpl" });
        juce::MemoryBlock good;
        ASSERT_TRUE (kits.getChildFile ("D.kivsmpl").loadFileAsData (good));
        const auto bytes = cutShort (kits.getChildFile ("A.kivsmpl"));
        for (int i = 1; i <= 20; ++i)
            ASSERT_TRUE (kits.getChildFile ("B " + juce::String (i).paddedLeft ('0', 3) + ".kivsmpl").replaceWithData (bytes.getData(), bytes.getSize()));
        ASSERT_TRUE (kits.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
        ASSERT_TRUE (core.loadPreset (kits.getChildFile ("A.kivsmpl"), true));
        auto& programs = *core.getProgramFiles();
        ASSERT_TRUE (settle (programs));
        Told told (core);

        std::atomic<bool> holdOnce { true };
        programs.onSearchReading = [&] (const juce::File&) {
            if (holdOnce.exchange (false))
                reading.pass();
        };
        programs.requestStep (1);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return reading.wasReached(); }, 60000)) << c.what;
        ASSERT_TRUE (c.change (kits, good)) << c.what;
        reading.open();
        ASSERT_TRUE (settle (programs)) << c.what;
        EXPECT_EQ (currentName (core), juce::String (c.ends)) << c.what;
        const auto all = told.messages.joinIntoString ("\n");
        EXPECT_FALSE (all.contains ("does not exist")) << c.what << ": a stale list named files gone:\n" << all;
        if (c.namedPassedOver > 0)
        {
            EXPECT_TRUE (all.startsWith ("Passed over " + juce::String (c.namedPassedOver) + " presets")) << c.what << ":\n" << all;
        }
        programs.onSearchReading = nullptr;
    }
}
