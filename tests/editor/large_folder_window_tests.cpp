// The editor over a folder of 20,000 presets and a settings file of 1 MB
// (4,000 values, still accepted), as a person meets them: the built editor in
// a real X11 window on the test's own Xvfb, the preset field's arrows pressed
// and the side browser's folders changed through XTEST, a host's program
// changes sent through the processor. Neither a step, a program change nor a
// folder change has the message thread list a folder or touch the settings
// file: the program list is kept by a thread of its own, the browser scans
// on one, and the settings' writer writes. How long the message loop held
// is measured by the benchmarks (EditorHold/6 and EditorHold/9).
#include <gtest/gtest.h>

#include <algorithm>

#include "EditorWindow.h"
#include "browser/KivFileNavigation.h"
#include "browser/KivSampleBrowserComponent.h"
#include "common/AudioThread.h"
#include "common/FileSystemCallCounter.h"
#include "common/TestHelpers.h"
#include "processor/ProgramFiles.h"
#include "state/KivPropertiesBase.h"
#include "widgets/KivIconButtonComponent.h"

using namespace editortest;

namespace
{
constexpr int presetCount = 20000;
constexpr int settingsValues = 4000;

juce::String presetName (int i)
{
    return "Preset " + juce::String (i).paddedLeft ('0', 5) + ".kivsmpl";
}

struct LargeFolderWindow : public ::testing::Test, public EditorWindow
{
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no Xvfb with XTEST: scripts/setup.sh installs it";

        // The instance opens over a settings file of 4,000 values, 1 MB.
        core.reset();
        ASSERT_NO_FATAL_FAILURE (writeLargeSettings());
        core = std::make_unique<KivCore>();
        setSetting ("hidebrowser", "");
        setSetting ("scale", "1");

        folder = kivtest::uniqueTemporaryFolder ("kivlargefolder");
        presets = folder.getChildFile ("Presets");
        ASSERT_TRUE (presets.createDirectory());
        for (auto name : { "Drums", "Keys" })
            ASSERT_TRUE (folder.getChildFile (name).getChildFile ("inside").createDirectory());

        // One preset as the instance writes it, copied: a folder of 20,000.
        auto first = presets.getChildFile (presetName (0));
        ASSERT_TRUE (core->savePreset (first));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (first.loadFileAsData (bytes));
        for (int i = 1; i < presetCount; ++i)
            ASSERT_TRUE (presets.getChildFile (presetName (i)).replaceWithData (bytes.getData(), bytes.getSize()));
        // Made long ago: a listing from now on holds every file.
        ASSERT_TRUE (presets.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
        setSetting ("currentkitspath", folder.getFullPathName());
        core->browserPageFlag = true;
    }

    void TearDown() override
    {
        close();
        folder.deleteRecursively();
    }

    void writeLargeSettings()
    {
        juce::XmlElement document ("PROPERTIES");
        for (int i = 0; i < settingsValues; ++i)
        {
            auto* value = document.createNewChildElement ("VALUE");
            value->setAttribute ("name", "kept value " + juce::String (i));
            value->setAttribute ("val", juce::String::repeatedString ("x", 206) + juce::String (i));
        }
        const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("QuorSonic/Kiv-Sampler.xml");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (document.writeTo (file));
        ASSERT_GT (file.getSize(), 1000000);
        ASSERT_LE (file.getSize(), KivPropertiesBase::maxSettingsBytes - 8192) << "room for the editor's own values";
    }

    juce::String currentPreset() { return juce::File (core->getCurrentPresetPath()).getFileName(); }

    /** Waits until the current preset is the one named. */
    void waitForPreset (const juce::String& name)
    {
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return currentPreset() == name; }, 60000)) << currentPreset();
    }

    /** Starts watching what the message thread opens and lists of the
        presets' folders and of the settings' folder. */
    void watchTheMessageThread()
    {
        kivtest::filesystem::watch ({ folder.getFullPathName().toStdString(),
                                      core->getProperties()->getSettingsFile().getParentDirectory().getFullPathName().toStdString() });
    }

    KivSampleBrowserComponent& browser() { return editor->getBrowser(); }

    void waitForScan()
    {
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return browser().getNavigation().isIdle(); }, 60000));
    }

    /** A double click on the folder row of that name, as a person opens a folder. */
    void openFolderRow (const juce::String& name)
    {
        auto& list = browser().getNavigation().getFileList();
        int row = -1;
        for (int i = 0; i < list.getNumRows() && row < 0; ++i)
            if (list.getRowFile (i).getFileName() == name)
                row = i;
        ASSERT_GE (row, 0) << name;
        list.scrollIntoView (row);
        kivtest::runMessageLoopFor (40);
        auto* component = list.getRow (row);
        ASSERT_NE (component, nullptr);
        const auto p = editor->getLocalArea (component, component->getLocalBounds()).getCentre();
        input.moveTo (window, p.x, p.y);
        kivtest::runMessageLoopFor (40);
        for (int click = 0; click < 2; ++click)
        {
            input.press (window, p.x, p.y);
            input.release (window, p.x, p.y);
        }
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] {
            return browser().getNavigation().getCurrentFolder().endsWith (name);
        }, 60000)) << name;
        waitForScan();
    }

    juce::File folder, presets;
};
} // namespace

TEST_F (LargeFolderWindow, PresetStepsAndProgramChangesAnswerAtOnce)
{
    ASSERT_NO_FATAL_FAILURE (showWindow());
    ASSERT_TRUE (core->loadPreset (presets.getChildFile (presetName (10000)), true));
    auto& bar = editor->getPresetBar();
    // Opening the preset lists its folder on a thread of its own, while the person reaches for the arrow.
    auto& programs = *core->getProgramFiles();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isListing(); }, 60000));
    const int listed = programs.getListingCount();

    // Each program change: the message thread reads the one preset it goes
    // to, from the kept list; each step: none (the listing thread read it);
    // and it lists nothing.
    std::vector<juce::String> expected;
    watchTheMessageThread();
    const auto stepWith = [&] (juce::Button& arrow, int to) {
        // The arrow is a momentary button: a press steps, the release lets go.
        const auto p = centreOf (arrow);
        input.moveTo (window, p.x, p.y);
        kivtest::runMessageLoopFor (40);
        input.press (window, p.x, p.y);
        waitForPreset (presetName (to));
        input.release (window, p.x, p.y);
        kivtest::runMessageLoopFor (40);
    };
    for (int i = 1; i <= 6; ++i)
        stepWith (bar.getForwardArrow(), 10000 + i);
    stepWith (bar.getBackArrow(), 10005);
    stepWith (bar.getBackArrow(), 10004);

    // A host's program changes (the MIDI program change switch on), from its audio thread.
    core->getProperties()->setMidiProgramChangeEnabled (true);
    core->prepareToPlay (44100.0, 256);
    kivtest::AudioThread audio;
    for (int program : { 5, 127, 0, 64 })
    {
        audio.run ([&] {
            juce::AudioBuffer<float> block (2, 256);
            block.clear();
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::programChange (1, program), 0);
            core->processBlock (block, midi);
        });
        waitForPreset (presetName (program));
        expected.push_back (presetName (program));
    }
    const auto touched = kivtest::filesystem::watched();
    core->getProperties()->setMidiProgramChangeEnabled (false);
    grab ("large_folder_after_steps");

    std::vector<juce::String> opened;
    for (const auto& path : touched.opened)
        opened.push_back (juce::File (juce::String (path)).getFileName());
    EXPECT_EQ (opened, expected) << touched.describe();
    EXPECT_TRUE (touched.listed.empty()) << touched.describe();
    EXPECT_EQ (programs.getListingCount(), listed) << "the list is kept while the folder stays as it is";
}

TEST_F (LargeFolderWindow, FolderChangesInTheBrowserAnswerAtOnceAndAreKept)
{
    ASSERT_NO_FATAL_FAILURE (showWindow());
    waitForScan();
    ASSERT_EQ (browser().getNavigation().getCurrentFolder(), folder.getFullPathName());
    auto& up = browser().getNavigation().getUpButton();

    // The browser's scans list the folders on a thread of their own; the
    // message thread lists none and leaves the settings file to its writer.
    watchTheMessageThread();
    // Into a folder and one below it by their rows, back up by the up button, twice; then into the presets.
    for (auto name : { "Drums", "Keys" })
    {
        for (auto row : { name, "inside" })
            ASSERT_NO_FATAL_FAILURE (openFolderRow (row));
        for (int level = 0; level < 2; ++level)
        {
            pressButton (up);
            waitForScan();
        }
    }
    ASSERT_NO_FATAL_FAILURE (openFolderRow ("Presets"));
    EXPECT_EQ (browser().getNavigation().getFileList().getNumRows(), presetCount);
    const auto touched = kivtest::filesystem::watched();
    grab ("large_folder_browser_presets");
    EXPECT_TRUE (touched.opened.empty() && touched.listed.empty()) << touched.describe();

    // The folder the browser shows is written, beside the 4,000 values the
    // file held, by the settings' writer (waited for here).
    close();
    ASSERT_TRUE (core->getProperties()->saveSettings());
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.ignoreCaseOfKeyNames = true;
    juce::PropertiesFile disk (core->getProperties()->getSettingsFile(), options);
    EXPECT_EQ (disk.getValue ("currentkitspath"), presets.getFullPathName());
    EXPECT_EQ (disk.getValue ("kept value 3999"), juce::String::repeatedString ("x", 206) + "3999");
    EXPECT_GE (disk.getAllProperties().size(), settingsValues);
}
