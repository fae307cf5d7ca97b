// The editor over a folder of 20,000 presets and a settings file of 1 MB
// (4,000 values, still accepted), as a person meets them: the built editor in
// a real X11 window on the test's own Xvfb, the preset field's arrows pressed
// and the side browser's folders changed through XTEST, a host's program
// changes sent through the processor, while a thread of the test measures
// how long the message loop takes to answer (TurnWatch). Neither a step, a
// program change nor a folder change may hold it 50 ms.
#include <gtest/gtest.h>

#include <algorithm>

#include "EditorWindow.h"
#include "TurnWatch.h"
#include "browser/KivFileNavigation.h"
#include "browser/KivSampleBrowserComponent.h"
#include "common/AudioThread.h"
#include "common/TestHelpers.h"
#include "processor/ProgramFiles.h"
#include "state/KivPropertiesBase.h"
#include "widgets/KivIconButtonComponent.h"

using namespace editortest;

namespace
{
constexpr int presetCount = 20000;
constexpr int settingsValues = 4000;
constexpr double turnBoundMs = 50.0;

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

    /** Waits until the current preset is the one named; the time it took. */
    double waitForPreset (const juce::String& name, double since)
    {
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return currentPreset() == name; }, 10000)) << currentPreset();
        return juce::Time::getMillisecondCounterHiRes() - since;
    }

    KivSampleBrowserComponent& browser() { return editor->getBrowser(); }

    void waitForScan()
    {
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return browser().getNavigation().isIdle(); }, 10000));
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
        }, 3000)) << name;
        waitForScan();
    }

    static void report (const char* what, const TurnWatch& watch, std::vector<double> latencies = {})
    {
        std::sort (latencies.begin(), latencies.end());
        std::printf ("[ measured ] %s: the message loop answered within %.1f ms at the longest (%d answers)", what,
                     watch.longestMs(), watch.answers());
        if (! latencies.empty())
            std::printf ("; done %.1f ms (median) and %.1f ms (longest) after the request", latencies[latencies.size() / 2],
                         latencies.back());
        std::printf ("\n");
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
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isListing(); }, 10000));
    const int listed = programs.getListingCount();

    TurnWatch watch;
    watch.start();
    std::vector<double> latencies;
    const auto stepWith = [&] (juce::Button& arrow, int expected) {
        // The arrow is a momentary button: a press steps, the release lets go.
        const auto p = centreOf (arrow);
        input.moveTo (window, p.x, p.y);
        kivtest::runMessageLoopFor (40);
        const auto pressed = juce::Time::getMillisecondCounterHiRes();
        input.press (window, p.x, p.y);
        latencies.push_back (waitForPreset (presetName (expected), pressed));
        input.release (window, p.x, p.y);
        kivtest::runMessageLoopFor (40);
    };
    for (int i = 1; i <= 6; ++i)
        stepWith (bar.getForwardArrow(), 10000 + i);
    stepWith (bar.getBackArrow(), 10005);
    stepWith (bar.getBackArrow(), 10004);
    report ("preset steps in a folder of 20,000", watch, latencies);
    const auto stepMs = watch.longestMs();
    const auto longestStep = *std::max_element (latencies.begin(), latencies.end());

    // A host's program changes (the MIDI program change switch on), from its audio thread.
    core->getProperties()->setMidiProgramChangeEnabled (true);
    core->prepareToPlay (44100.0, 256);
    kivtest::AudioThread audio;
    latencies.clear();
    for (int program : { 5, 127, 0, 64 })
    {
        const auto sent = juce::Time::getMillisecondCounterHiRes();
        audio.run ([&] {
            juce::AudioBuffer<float> block (2, 256);
            block.clear();
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::programChange (1, program), 0);
            core->processBlock (block, midi);
        });
        latencies.push_back (waitForPreset (presetName (program), sent));
    }
    watch.stop();
    report ("program changes in a folder of 20,000", watch, latencies);
    core->getProperties()->setMidiProgramChangeEnabled (false);
    grab ("large_folder_after_steps");

    if (kivtest::timesAsserted)
    {
        EXPECT_LT (stepMs, turnBoundMs);
        EXPECT_LT (watch.longestMs(), turnBoundMs);
        EXPECT_LT (longestStep, turnBoundMs) << "from the press to the next preset";
    }
    EXPECT_GT (watch.answers(), 20);
    EXPECT_EQ (programs.getListingCount(), listed) << "the list is kept while the folder stays as it is";
}

TEST_F (LargeFolderWindow, FolderChangesInTheBrowserAnswerAtOnceAndAreKept)
{
    ASSERT_NO_FATAL_FAILURE (showWindow());
    waitForScan();
    ASSERT_EQ (browser().getNavigation().getCurrentFolder(), folder.getFullPathName());
    auto& up = browser().getNavigation().getUpButton();

    TurnWatch watch;
    watch.start();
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
    watch.stop();
    report ("folder changes in the browser with a settings file of 1 MB", watch);
    grab ("large_folder_browser_presets");

    if (kivtest::timesAsserted)
    {
        EXPECT_LT (watch.longestMs(), turnBoundMs);
    }
    EXPECT_GT (watch.answers(), 20);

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
