// Files that cannot be written or read, met as a person meets them: the built
// editor in a real X11 window on the test's own Xvfb, the preset menu picked
// through XTEST, the choosers answered by the preset browser's seam. A folder
// is one the user may only read (this thread reaches files as an unprivileged
// user), a preset is cut short; each time the info box says why, and nothing
// the user had is lost or renamed.
#include <gtest/gtest.h>

#include "EditorWindow.h"
#include "SampleFolderTest.h"
#include "browser/PresetBrowser.h"
#include "common/UnprivilegedFiles.h"
#include "processor/Params.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivScalableComponent.h"

using namespace editortest;

namespace
{
struct WriteFailureWindow : public SampleFolderTest<EditorWindow>
{
    void SetUp() override
    {
        SampleFolderTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE (showWindow());
        browser().getFileChooser().setScript ([this] (const FileChooserSeam::Request&, FileChooserSeam::Answer done) {
            done (answer);
        });
    }

    void TearDown() override
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findDirectories))
            entry.getFile().setReadOnly (false);
        SampleFolderTest::TearDown();
    }

    PresetBrowser& browser() { return editor->getPresetBar().getChooser().getPresetBrowser(); }
    InfoDialog& info() { return editor->getInfoDialog(); }

    /** Takes the info box away with its OK button, as a person does. */
    void dismissInfo()
    {
        clickAt (centreOf (info().getOkButton()));
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! info().isShowing(); }, 2000));
    }

    /** The info box as the window shows it: the window's pixels while it
        shows (kept as PNG under the name, unless empty), then OK pressed, and
        the share of the box's area whose pixels went with it. */
    double infoBoxSeenThenDismissed (const juce::String& name)
    {
        kivtest::runMessageLoopFor (150);
        const auto shown = grab();
        const auto& content = editor->getContent();
        const auto box = editor->getLocalArea (&content, content.getLocalBounds().withSizeKeepingCentre (450, 300));
        dismissInfo();
        kivtest::runMessageLoopFor (150);
        const auto gone = grab();
        if (name.isNotEmpty() && shown.isValid())
            pictures.push_back ({ shown, name });
        if (! shown.isValid() || shown.width != gone.width || shown.height != gone.height)
            return 0.0;
        const auto area = box.getIntersection ({ shown.width, shown.height });
        int changed = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                changed += shown.at (x, y) != gone.at (x, y) ? 1 : 0;
        return area.isEmpty() ? 0.0 : (double) changed / (double) (area.getWidth() * area.getHeight());
    }

    /** Writes the pictures kept meanwhile (a full disk refuses them while it lasts). */
    void savePictures()
    {
        for (const auto& [pixels, name] : pictures)
            savePng (kivtest::toImage (pixels), name);
        pictures.clear();
    }

    juce::File answer;
    std::vector<std::pair<kivtest::WindowPixels, juce::String>> pictures;
};
} // namespace

TEST_F (WriteFailureWindow, SaveAsIntoAFolderTheUserMayNotWriteKeepsTheProgramsName)
{
    auto& chooser = editor->getPresetBar().getChooser();
    const auto kit = folder.getChildFile ("Kit.kivsmpl");
    answer = kit;
    ASSERT_NO_FATAL_FAILURE (pickFromPresetMenu (PresetChooser::saveAsResult, [&] { return kit.existsAsFile(); }));
    ASSERT_EQ (core->getProgramName(), "Kit");

    const auto locked = folder.getChildFile ("Locked");
    ASSERT_TRUE (locked.createDirectory());
    ASSERT_TRUE (locked.setReadOnly (true));
    answer = locked.getChildFile ("New Kit");
    {
        kivtest::UnprivilegedFiles user;
        ASSERT_NO_FATAL_FAILURE (pickFromPresetMenu (PresetChooser::saveAsResult, [this] { return info().isShowing(); }));
    }
    ASSERT_TRUE (info().isShowing()) << "the user was told nothing";
    EXPECT_EQ (info().getText(),
               "Could not write " + locked.getChildFile ("New Kit.kivsmpl").getFullPathName() + ": Permission denied");
    EXPECT_FALSE (locked.getChildFile ("New Kit.kivsmpl").exists());

    EXPECT_EQ (core->getProgramName(), "Kit") << "the name changes only with a file written";
    EXPECT_EQ (core->getCurrentPresetPath(), kit.getFullPathName());
    kivtest::runMessageLoopFor (700); // the field reads the name every 300 ms
    EXPECT_EQ (chooser.getShownName(), "Kit");
    EXPECT_GT (infoBoxSeenThenDismissed ("write_failure_save_as_refused"), 0.9) << "the box is not on screen";
    savePictures();
}

TEST_F (WriteFailureWindow, ADamagedPresetSaysWhyAndLeavesTheInstrumentAsItWas)
{
    // A preset with its sample inside, cut to its first 20,000 bytes.
    const auto tone = writeStereoWave (folder.getChildFile ("tone.wav"), 44100, [] (int f) { return 0.5f * std::sin (f * 0.06f); });
    addZone (loader(), tone, 0, 127, 60, 0);
    core->getParams()->getParameter ("includewaveinpreset")->setValueNotifyingHost (1.0f);
    auto whole = folder.getChildFile ("Whole.kivsmpl");
    ASSERT_TRUE (core->savePreset (whole));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), (size_t) 20000);
    const auto damaged = folder.getChildFile ("Damaged.kivsmpl");
    ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), 20000));

    // The instrument the user has: another volume, its own preset.
    core->getParams()->getParameter ("volume")->setValueNotifyingHost (0.3f);
    auto current = folder.getChildFile ("Current.kivsmpl");
    ASSERT_TRUE (core->savePreset (current));
    waitForLoads();
    juce::MemoryBlock before;
    core->getStateInformation (before);

    answer = damaged;
    ASSERT_NO_FATAL_FAILURE (pickFromPresetMenu (PresetChooser::loadResult, [this] { return info().isShowing(); }));
    ASSERT_TRUE (info().isShowing()) << "the user was told nothing";
    const juce::String told = "Could not load " + damaged.getFullPathName() + ": the file is damaged or not a preset";
    EXPECT_EQ (info().getText(), told);

    waitForLoads();
    juce::MemoryBlock after;
    core->getStateInformation (after);
    EXPECT_TRUE (after == before) << "the instrument changed";
    EXPECT_EQ (core->getProgramName(), "Current");
    EXPECT_EQ (core->getCurrentPresetPath(), current.getFullPathName()) << "\"Save\" would go to the damaged file";
    EXPECT_TRUE (core->mayOverwriteCurrentPreset());

    EXPECT_GT (infoBoxSeenThenDismissed ("write_failure_damaged_preset"), 0.9) << "the box is not on screen";
    savePictures();

    // The side browser opens presets too: the same reason.
    editor->loadFile (damaged.getFullPathName(), 0, 0, false);
    EXPECT_TRUE (info().isShowing());
    EXPECT_EQ (info().getText(), told);
}
