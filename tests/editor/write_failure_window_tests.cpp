// Files that cannot be written or read, met as a person meets them: the built
// editor in a real X11 window on the test's own Xvfb, the window's corner
// dragged and the preset menu picked through XTEST, the choosers answered by
// the preset browser's seam. The disk is full (a file-size limit on this
// process), a folder is one the user may only read (this thread reaches files
// as an unprivileged user), a preset is cut short; each time the info box says
// why, once, and nothing the user had is lost or renamed.
#include <gtest/gtest.h>

#include "EditorWindow.h"
#include "SampleFolderTest.h"
#include "browser/PresetBrowser.h"
#include "common/FileSizeLimit.h"
#include "processor/Params.h"
#include "state/KivPropertiesBase.h"
#include "state/SafeXml.h"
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
        // The size the window opened with is written once it has stood
        // still. A write another setting asked for may have taken it along
        // first while the resize's own is still to come: a test that drags
        // before then counts that one as written during its drag.
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] {
            return settingsAtRest() && ! settings().hasUnwrittenChanges();
        }, 60000));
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
    KivPropertiesBase& settings() { return *core->getProperties(); }
    int settingsWrites() { return settings().getSettingsWriteCount(); }

    /** Nothing of the settings is on its way to the disk: no scale waits for
        the size to stand still, no write is asked or under way, and what the
        last one reported has been told. */
    bool settingsAtRest() { return ! editor->isScaleWriteWaiting() && settings().isWriterIdle(); }

    /** Takes the info box away with its OK button, as a person does. */
    void dismissInfo()
    {
        clickAt (centreOf (info().getOkButton()));
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! info().isShowing(); }, 60000));
    }

    /** The info box as the window shows it: the window's pixels while it
        shows (kept as PNG under the name, unless empty), then OK pressed, and
        the share of the box's area whose pixels went with it. */
    double infoBoxSeenThenDismissed (const juce::String& name)
    {
        // The box once the window has stood still (painted), and the window
        // once the pixels it covered have changed (or a minute has gone): a
        // busy or instrumented run paints long after any fixed pause.
        const auto shown = grabWhenStill();
        const auto& content = editor->getContent();
        const auto box = editor->getLocalArea (&content, content.getLocalBounds().withSizeKeepingCentre (450, 300));
        const auto changedShare = [&] (const kivtest::WindowPixels& gone) {
            if (! shown.isValid() || ! gone.isValid() || shown.width != gone.width || shown.height != gone.height)
                return 0.0;
            const auto area = box.getIntersection ({ shown.width, shown.height });
            int changed = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    changed += shown.at (x, y) != gone.at (x, y) ? 1 : 0;
            return area.isEmpty() ? 0.0 : (double) changed / (double) (area.getWidth() * area.getHeight());
        };
        dismissInfo();
        const auto gone = grabShowing ([&] (const kivtest::WindowPixels& pixels) { return changedShare (pixels) > 0.9; });
        if (name.isNotEmpty() && shown.isValid())
            pictures.push_back ({ shown, name });
        return changedShare (gone);
    }

    /** Writes the pictures kept meanwhile (a full disk refuses them while it lasts). */
    void savePictures()
    {
        for (const auto& [pixels, name] : pictures)
            savePng (kivtest::toImage (pixels), name);
        pictures.clear();
    }

    /** How long the size stood still during a drag: each stillness of
        scaleSettleMs or more (a stalled machine) may have been written on
        its own. */
    struct Stillness
    {
        double longestMs = 0.0;
        int settled = 0;

        void add (double ms)
        {
            longestMs = juce::jmax (longestMs, ms);
            settled += ms >= KivComponent::scaleSettleMs ? 1 : 0;
        }
    };

    /** The window's resize corner pressed, dragged by dx (the height follows
        the editor's ratio) in steps, each waited for until the editor has its
        new size, and let go. The result: how long the size stood still,
        between two sizes and from the last one until it was let go. */
    Stillness dragCorner (int dx, int steps)
    {
        const auto start = juce::Point<int> (editor->getWidth() - 8, editor->getHeight() - 8);
        input.press (window, start.x, start.y);
        kivtest::runMessageLoopFor (40);
        Stillness still;
        double last = juce::Time::getMillisecondCounterHiRes();
        auto at = start;
        for (int step = 1; step <= steps; ++step)
        {
            const int width = editor->getWidth();
            at.x = start.x + dx * step / steps;
            at.y = start.y + (at.x - start.x) * editor->getHeight() / editor->getWidth();
            input.moveTo (window, at.x, at.y);
            EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return editor->getWidth() != width; }, 60000)) << "step " << step;
            const auto now = juce::Time::getMillisecondCounterHiRes();
            still.add (now - last);
            last = now;
        }
        const auto size = editor->getBounds();
        input.release (window, at.x, at.y);
        kivtest::runMessageLoopFor (20);
        still.add (juce::Time::getMillisecondCounterHiRes() - last);
        EXPECT_EQ (editor->getBounds(), size) << "the release moved the corner";
        return still;
    }

    /** The scale the settings file on disk holds. */
    double scaleOnDisk()
    {
        const auto document = SafeXml::parse (settings().getSettingsFile());
        if (document == nullptr)
            return -1.0;
        for (auto* value : document->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == "scale")
                return value->getDoubleAttribute ("val");
        return -1.0;
    }

    juce::File answer;
    std::vector<std::pair<kivtest::WindowPixels, juce::String>> pictures;
};
} // namespace

TEST_F (WriteFailureWindow, TheScaleIsWrittenOnceTheResizeSettlesAndAFullDiskIsToldOnce)
{
    constexpr int steps = 6;
    const auto settled = [this] (int expectedWrites) {
        // Written once the size stood still, the write over and told; nothing more comes after.
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return settingsWrites() >= expectedWrites && settingsAtRest(); }, 60000));
        kivtest::runMessageLoopFor (3 * KivComponent::scaleSettleMs);
    };

    // A drag of six steps: nothing reaches the disk while the window moves, one write after.
    int writes = settingsWrites();
    const auto still = dragCorner (-240, steps);
    EXPECT_LE (settingsWrites() - writes, still.settled) << "written while the window was still being dragged";
    settled (writes + 1);
    EXPECT_LE (settingsWrites() - writes, 1 + still.settled) << "one write per settled resize, not one per step";
    std::printf ("[ measured ] %d resize steps to %dx%d, %d settings writes (longest step %.0f ms)\n", steps,
                 editor->getWidth(), editor->getHeight(), settingsWrites() - writes, still.longestMs);
    EXPECT_EQ (grab().width, editor->getWidth()) << "the window has the dragged size";
    EXPECT_NEAR (scaleOnDisk(), editor->getHeight() / 720.0, 1.0e-4) << "the final scale is on disk";
    EXPECT_FALSE (info().isShowing());

    // The disk fills: the settled resize's write fails, and the info box says why.
    const auto settingsFile = settings().getSettingsFile();
    const auto onDisk = settingsFile.loadFileAsString();
    const juce::String told = "Could not write " + settingsFile.getFullPathName() + ": File too large";
    {
        kivtest::ScopedFileSizeLimit fullDisk (settingsFile.getSize() / 2);
        ASSERT_TRUE (fullDisk.isActive());
        writes = settingsWrites();
        dragCorner (-160, 4);
        settled (writes + 1);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return info().isShowing(); }, 60000)) << "the user was told nothing";
        EXPECT_EQ (info().getText(), told);
        EXPECT_EQ (settingsFile.loadFileAsString(), onDisk) << "the file stays as it was";

        // Once dismissed, the same failure at the next resize is not told again.
        EXPECT_GT (infoBoxSeenThenDismissed ("write_failure_scale_full_disk"), 0.9) << "the box is not on screen";
        writes = settingsWrites();
        dragCorner (120, 3);
        settled (writes + 1);
        EXPECT_FALSE (info().isShowing()) << "told again at every resize";
    }
    savePictures();

    // With room again, the next settled resize writes the scale the window has.
    writes = settingsWrites();
    dragCorner (80, 2);
    settled (writes + 1);
    EXPECT_NEAR (scaleOnDisk(), editor->getHeight() / 720.0, 1.0e-4);
    EXPECT_FALSE (info().isShowing());
}

TEST_F (WriteFailureWindow, AScaleStillWaitingWhenTheEditorClosesIsWritten)
{
    const int writes = settingsWrites();
    const auto still = dragCorner (-100, 2);
    const double dragged = editor->getHeight() / 720.0;
    EXPECT_LE (settingsWrites() - writes, still.settled) << "written before the size stood still";
    close();
    // The settings' writer has it and writes it on its own thread; the
    // instance that owns the writer lives on.
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return settingsWrites() - writes >= 1; }, 60000));
    EXPECT_TRUE (settings().saveSettings());
    EXPECT_NEAR (scaleOnDisk(), dragged, 1.0e-4) << "the dragged size is on disk once the editor has gone";
}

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
