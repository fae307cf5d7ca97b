// The preset menu's "Copy Samples to Preset directory" and "Convert wav
// Samples to kivwav" as a person uses them: the built editor in a real X11
// window on the test's own Xvfb, the entries picked through XTEST, the
// progress box read back from the X server (PNGs kept), and what the
// message thread does while a sample of 120 MB is copied and converted:
// nothing of the samples (a worker copies, converts and the loader reads).
// How long the editor took to answer is measured by the benchmarks
// (EditorHold/10).
#include <gtest/gtest.h>

#include <iostream>

#include "EditorWindow.h"
#include "browser/PresetBrowser.h"
#include "browser/SampleRunDialog.h"
#include "common/FileSystemCallCounter.h"
#include "common/LargeWav.h"
#include "common/TestHelpers.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/KivWavFile.h"
#include "state/StateFixtures.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivScalableComponent.h"

using namespace editortest;

namespace
{
struct SampleRunWindow : public ::testing::Test, public EditorWindow
{
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no Xvfb with XTEST: scripts/setup.sh installs it";
        folder = kivtest::uniqueTemporaryFolder ("kivsamplerun");
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_NO_FATAL_FAILURE (showWindow());
        browser().getFileChooser().setScript ([] (const FileChooserSeam::Request&, FileChooserSeam::Answer done) {
            ADD_FAILURE() << "no chooser is asked: the preset may be written over";
            done (juce::File());
        });
    }

    void TearDown() override
    {
        close();
        folder.deleteRecursively();
    }

    PresetBrowser& browser() { return editor->getPresetBar().getChooser().getPresetBrowser(); }

    /** Picks the entry and waits, the run held at its file until the box
        has been read back, for the run to end. Returns the box as shown:
        the window once its box's place differs from `without`, the window
        before any run (a box of an earlier run may still be on screen
        when this one starts). */
    kivtest::WindowPixels runFromMenu (int resultId, const juce::String& picture, const kivtest::WindowPixels& without)
    {
        juce::WaitableEvent reached (true), release (true);
        browser().beforeSampleFile = [&] (int) {
            reached.signal();
            release.wait (60000);
        };
        const juce::ScopeGuard letGo { [&] { release.signal(); } };
        EXPECT_NO_FATAL_FAILURE (pickFromPresetMenu (resultId, [&] { return reached.wait (0) || browser().isSampleRunGoing(); }));
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return reached.wait (0); }, 60000));
        const auto shown = grabShowing (
            [&] (const kivtest::WindowPixels& pixels) {
                return browser().getSampleRunDialog().isShowing() && boxDiffers (pixels, without);
            },
            picture);
        EXPECT_EQ (browser().getSampleRunDialog().getParentComponent(), (juce::Component*) &editor->getContent());
        release.signal();
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return browser().getLastSampleReport().finished; }, 120000));
        browser().beforeSampleFile = nullptr;
        return shown;
    }

    /** Whether the window shows the run's box where `other` does not: more
        than 100 of the points 4 pixels apart inside the box differ. */
    bool boxDiffers (const kivtest::WindowPixels& pixels, const kivtest::WindowPixels& other)
    {
        const auto box = editor->getLocalArea (&editor->getContent(), browser().getSampleRunDialog().getBounds());
        if (! pixels.isValid() || ! other.isValid() || pixels.width != other.width || pixels.height != other.height)
            return false;
        int differing = 0;
        for (int y = box.getY() + 4; y < box.getBottom() - 4; y += 4)
            for (int x = box.getX() + 4; x < box.getRight() - 4; x += 4)
                differing += pixels.at (x, y) != other.at (x, y) ? 1 : 0;
        return differing > 100;
    }

    juce::File folder;
};
} // namespace

TEST_F (SampleRunWindow, CopyingAndConvertingA120MegabyteSampleKeepsTheEditorAnswering)
{
    constexpr juce::int64 dataBytes = 120 * 1024 * 1024;
    const auto sample = folder.getChildFile ("samples/Big.wav");
    ASSERT_TRUE (sample.getParentDirectory().createDirectory());
    ASSERT_TRUE (kivtest::writeLargeWav (sample, dataBytes));
    statefixtures::mapFiles (*core, 0, { sample });
    auto preset = folder.getChildFile ("kit/Big.kivsmpl");
    ASSERT_TRUE (preset.getParentDirectory().createDirectory());
    ASSERT_TRUE (core->savePreset (preset));
    ASSERT_TRUE (statefixtures::waitForJobs (*core));

    kivtest::filesystem::watch ({ folder.getFullPathName().toStdString() });
    const auto without = grabWhenStill ("sample_run_before");
    const auto copying = runFromMenu (PresetChooser::copySamplesResult, "sample_run_copy_progress", without);
    const auto converting = runFromMenu (PresetChooser::convertSamplesResult, "sample_run_convert_progress", without);
    ASSERT_TRUE (statefixtures::waitForJobs (*core));
    // The window once the box has gone from it (a busy machine paints late).
    const auto after = grabShowing (
        [&] (const kivtest::WindowPixels& pixels) { return boxDiffers (copying, pixels) && boxDiffers (converting, pixels); },
        "sample_run_after");
    const auto touched = kivtest::filesystem::watched();

    EXPECT_EQ (touched.openedEndingWith (".wav"), 0) << touched.describe();
    EXPECT_EQ (touched.openedEndingWith (".kivwav"), 0) << touched.describe();
    EXPECT_TRUE (touched.listed.empty()) << touched.describe();

    // Where a person sees it: the box in the middle of the editor while the
    // run goes, its text and bar outline drawn, gone afterwards.
    auto& dialog = browser().getSampleRunDialog();
    const auto box = editor->getLocalArea (&editor->getContent(), dialog.getBounds());
    EXPECT_EQ (box.getCentre(), editor->getLocalBounds().getCentre());
    ASSERT_TRUE (after.isValid());
    for (const auto* shown : { &copying, &converting })
    {
        ASSERT_TRUE (shown->isValid());
        EXPECT_TRUE (boxDiffers (*shown, after)) << "the box was not on screen";
    }

    // The copy lies beside the preset, the container beside the copy, and the preset plays it.
    const auto copy = folder.getChildFile ("kit/Big.wav");
    const auto container = folder.getChildFile ("kit/Big.kivwav");
    EXPECT_EQ (copy.getSize(), sample.getSize());
    EXPECT_EQ (container.getSize(), sample.getSize());
    EXPECT_EQ (core->getAudioDataLoader()->getMappingLists().getZone (0, 0)->url, container.getFullPathName());
    EXPECT_TRUE (preset.loadFileAsString().contains ("Big.kivwav"));
    EXPECT_TRUE (browser().getLastSampleReport().notMoved.isEmpty());
}
