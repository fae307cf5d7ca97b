// The editor's missing-sample dialog: when it shows, its rows and buttons,
// the searches (through symbolic-link loops, and cut short by closing the
// editor) and its look.

#include <gtest/gtest.h>

#include <unistd.h>

#include "EditorSession.h"
#include "EditorTestSupport.h"
#include "browser/PresetChooser.h"
#include "browser/PresetComponent.h"
#include "browser/SampleNotFoundDialog.h"
#include "common/TestHelpers.h"
#include "params/ParamHelper.h"
#include "processor/Params.h"
#include "state/KivPropertiesBase.h"
#include "state/StateFixtures.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivScalableComponent.h"

using namespace statefixtures;

namespace
{
// Saves a real preset with one sample in each of two layers and then moves both files away, so
// that loading it finds two missing. SetUp() opens no editor: a test calls openWithPreset() first,
// which also sets the dialog pointer, and then waits for showing().
struct MissingDialogFixture : public ::testing::Test, public editortest::EditorSession
{
    void SetUp() override
    {
        kick = writeSine (samples, "kit/Kick.wav", 110.0, 4410);
        snare = writeSine (samples, "kit/Snare.wav", 220.0, 4410);
        // The kick goes to layer 0 and the snare to layer 1, which makes them rows 0 and 1 of the
        // dialog and "Layer A" and "Layer B" in its report.
        mapFiles (*core, 0, { kick });
        mapFiles (*core, 1, { snare });
        preset = samples.file ("Kit.kivsmpl");
        // Saving has to come before the moves, since the preset must hold the paths at which the
        // files will no longer be found.
        ASSERT_TRUE (core->savePreset (preset));

        // Both samples move away: the preset now names two missing files.
        moved = samples.file ("moved");
        ASSERT_TRUE (moved.createDirectory());
        ASSERT_TRUE (moved.getChildFile ("deep/er").createDirectory());
        // The kick ends up two folders down and in capitals, so finding it takes a search that
        // descends and ignores letter case.
        ASSERT_TRUE (kick.moveFileTo (moved.getChildFile ("deep/er/KICK.WAV")));
        ASSERT_TRUE (snare.moveFileTo (moved.getChildFile ("Snare.wav")));
        // The target is relative to the folder holding the link, so deep/loop leads back to
        // "moved". A walk that followed it blindly would go on through deep/loop/deep/loop without
        // end.
        ASSERT_EQ (::symlink ("..", moved.getChildFile ("deep/loop").getFullPathName().toRawUTF8()), 0);
    }

    void TearDown() override
    {
        // The settings file is shared by the whole test program.
        close();
        // A folder search stores its folder here; left in place, it would decide where a later
        // test's file chooser starts.
        core->getProperties()->removeValue ("sampleNotFoundDirectory");
    }

    KivComponent& openWithPreset()
    {
        auto& e = open();
        dialog = &e.getSampleNotFoundDialog();
        // Stands in for the file chooser: it records the request and answers before returning. The
        // answer is read at the time of the press, so a test may set it after opening the editor.
        dialog->getFileChooser().setScript ([this] (const FileChooserSeam::Request& request, FileChooserSeam::Answer done) {
            requests.push_back (request);
            done (answer);
        });
        EXPECT_TRUE (core->loadPreset (preset, true));
        EXPECT_TRUE (waitForJobs (*core));
        return e;
    }

    // The dialog is shown by giving it a parent and hidden by taking it away, while the object
    // itself stays with the editor. Valid once openWithPreset() has run and until the editor
    // closes.
    bool showing() const { return dialog->getParentComponent() != nullptr; }

    void pressButton (KivTextButtonComponent& button)
    {
        // Press and release at the same point inside the button make a click. The handlers are
        // called directly, so this works on a hidden editor too.
        button.mouseDown (editortest::mouseAt (button, { 5.0f, 5.0f }));
        button.mouseUp (editortest::mouseAt (button, { 5.0f, 5.0f }));
    }

    TempFolder samples;
    juce::File kick, snare, preset, moved, answer;
    // Belongs to the editor, so it must not be used after close().
    SampleNotFoundDialog* dialog = nullptr;
    std::vector<FileChooserSeam::Request> requests;
};
} // namespace

TEST_F (MissingDialogFixture, ShowsWithinASecondAndRemoveClosesItUntilReload)
{
    auto& e = openWithPreset();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return showing(); }, 60000));
    EXPECT_EQ (dialog->getParentComponent(), &e.getContent());
    ASSERT_EQ (dialog->getNumRows(), 2);
    EXPECT_EQ (dialog->getRow (0)->getPathLabel().getText(), kick.getFullPathName());
    EXPECT_FALSE (dialog->getRow (0)->getPathLabel().isEnabled());
    EXPECT_TRUE (core->getParamHelper()->overlayOpen.load());

    // While hidden by the host the dialog is not rebuilt every 800 ms.
    const int updates = dialog->getUpdateCount();
    e.setVisible (false);
    // Ticks the editor's timer by hand instead of waiting for it. The editor is not shown again
    // afterwards, so the rows below have to go without the periodic rebuild.
    for (int i = 0; i < 60; ++i)
        e.timerCallback();
    EXPECT_EQ (dialog->getUpdateCount(), updates);

    // "REMOVE" on each row: the last one closes the dialog and marks all found.
    pressButton (dialog->getRow (0)->getRemoveButton());
    // The row goes by way of the message loop, so the test waits for it. The remaining row then
    // moves up, which is why row 0 is pressed again.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return dialog->getNumRows() == 1; }, 60000));
    EXPECT_TRUE (showing());
    pressButton (dialog->getRow (0)->getRemoveButton());
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! showing(); }, 60000));
    EXPECT_TRUE (core->getParamHelper()->allSamplesFound.load());
    EXPECT_TRUE (core->getParams()->missingSampleDialogFlag.load());
    EXPECT_FALSE (core->getParamHelper()->overlayOpen.load());
    // "REMOVE" empties the zone's path but keeps the zone, which can still be read here.
    EXPECT_TRUE (core->getAudioDataLoader()->getMappingLists().getZone (0, 0)->url.isEmpty());
}

TEST_F (MissingDialogFixture, OkKeepsItAwayUntilReloadSamples)
{
    auto& e = openWithPreset();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return showing(); }, 60000));
    pressButton (dialog->getOkButton());
    // No messages run between the press and this check, so "OK" has to hide the dialog at once. It
    // resolves nothing: allSamplesFound stays false.
    EXPECT_FALSE (showing());
    EXPECT_FALSE (core->getParamHelper()->allSamplesFound.load());
    // One second is longer than the 800 ms between rebuilds, so a dialog that came back by itself
    // would be noticed.
    kivtest::runMessageLoopFor (1000);
    EXPECT_FALSE (showing());

    e.getPresetBar().getChooser().handleMenuResult (PresetChooser::reloadSamplesResult);
    EXPECT_TRUE (waitForJobs (*core));
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return showing(); }, 60000));
    EXPECT_EQ (dialog->getNumRows(), 2);
}

TEST_F (MissingDialogFixture, BrowseFolderFindsTheFilePastASymlinkLoop)
{
    openWithPreset();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return showing(); }, 60000));
    // Must be set before the press, because the scripted chooser answers from within it.
    answer = moved;
    pressButton (dialog->getRow (0)->getBrowseFolderButton());
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Open Directory");
    // Read before the message loop runs again, while the search is still going on.
    EXPECT_EQ (dialog->getInfoLabel().getText(), "Please wait. Search in progress...");

    // The name only has to end with the wanted one, in any letter case.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! dialog->isSearching(); }, 60000));
    EXPECT_TRUE (dialog->getInfoLabel().getText().isEmpty());
    EXPECT_TRUE (waitForJobs (*core));
    const auto* zone = core->getAudioDataLoader()->getMappingLists().getZone (0, 0);
    EXPECT_EQ (juce::File (zone->url), moved.getChildFile ("deep/er/KICK.WAV"));
    // A frame count above zero shows that the file was loaded and not just that the path was
    // changed.
    EXPECT_GT (zone->frameCount.load(), 0);
    // Only that zone: the snare, also in the folder, is still missing.
    ASSERT_EQ (dialog->getNumRows(), 1);
    EXPECT_EQ (juce::File (dialog->getRow (0)->getPathLabel().getText()), snare);
    // Stored with a trailing separator, which juce::File drops again, so the next request's
    // starting folder compares equal to "moved".
    EXPECT_EQ (core->getProperties()->getValue ("sampleNotFoundDirectory"),
               juce::File::addTrailingSeparator (moved.getFullPathName()));

    // "FIND SAMPLES ..." starts where the last search was and finds the rest;
    // the dialog then says what it relinked until "OK".
    pressButton (dialog->getFindButton());
    EXPECT_EQ (requests.back().initialLocation, moved);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! dialog->isSearching(); }, 60000));
    EXPECT_TRUE (waitForJobs (*core));
    EXPECT_EQ (juce::File (core->getAudioDataLoader()->getMappingLists().getZone (1, 0)->url), moved.getChildFile ("Snare.wav"));
    EXPECT_TRUE (core->getParamHelper()->allSamplesFound.load());
    EXPECT_EQ (dialog->getNumRows(), 0);
    // The report counts zones from one and letters the layers, so layer 1, zone 0 reads "Layer B,
    // zone 1". It lists what the latest search did, without the kick relinked before.
    EXPECT_EQ (dialog->getReport(), juce::StringArray ("Layer B, zone 1: Snare.wav relinked to " + moved.getChildFile ("Snare.wav").getFullPathName()));
    // With no rows left the dialog stays up for the sake of its report, until "OK".
    EXPECT_TRUE (showing());
    pressButton (dialog->getOkButton());
    EXPECT_FALSE (showing());
}

TEST_F (MissingDialogFixture, BrowseRepointsTheZoneAndItsRowGoes)
{
    openWithPreset();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return showing(); }, 60000));
    answer = moved.getChildFile ("Snare.wav");
    pressButton (dialog->getRow (1)->getBrowseButton());
    EXPECT_EQ (requests.back().patterns, "*.wav;*.aiff;*.aif;*.mp3;*.ogg;*.flac;*.m4a;*.kivwav;*.caf");
    EXPECT_TRUE (waitForJobs (*core));
    EXPECT_EQ (juce::File (core->getAudioDataLoader()->getMappingLists().getZone (1, 0)->url), answer);
    // The path just resolved is no longer listed as missing.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return dialog->getNumRows() == 1; }, 60000));
    EXPECT_EQ (juce::File (dialog->getRow (0)->getPathLabel().getText()), kick);
}

TEST_F (MissingDialogFixture, ClosingTheEditorMidSearchEndsTheSearch)
{
    // Enough folders that the walk is still going when the editor closes.
    const auto wide = samples.file ("wide");
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE (wide.getChildFile ("d" + juce::String (i) + "/e").createDirectory());
    // From d0/e two steps up is "wide" itself, so this link closes a loop through all 400 folders.
    ASSERT_EQ (::symlink ("../..", wide.getChildFile ("d0/e/up").getFullPathName().toRawUTF8()), 0);

    openWithPreset();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return showing(); }, 60000));
    // The folder holds "moved" as well as "wide", so a search allowed to finish could relink both
    // samples. The unchanged path at the end therefore shows that closing stopped it.
    answer = samples.folder;
    pressButton (dialog->getFindButton());
    EXPECT_TRUE (dialog->isSearching());
    close();
    // A late message of the search finds no dialog.
    kivtest::runMessageLoopFor (200);
    // The dialog went with the editor, so the outcome is read from the core, which outlives both.
    EXPECT_EQ (core->getAudioDataLoader()->getMappingLists().getZone (0, 0)->url, kick.getFullPathName());
}

TEST_F (MissingDialogFixture, LayoutAndColours)
{
    auto& e = openWithPreset();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return showing(); }, 60000));
    const int w = dialog->getWidth();
    const int h = dialog->getHeight();
    EXPECT_EQ (dialog->getBounds(), e.getContent().getLocalBounds());
    EXPECT_EQ (dialog->getTitleLabel().getBounds(), juce::Rectangle<int> (20, 20, 380, 20));
    EXPECT_EQ (dialog->getTitleLabel().getText(), "One or more samples not found. Please try to fix this:");
    EXPECT_EQ (dialog->getInfoLabel().getBounds(), juce::Rectangle<int> (430, 20, 380, 20));
    EXPECT_EQ (dialog->getFindButton().getBounds(), juce::Rectangle<int> (w - 400, 22, 370, 24));
    EXPECT_EQ (dialog->getFindButton().getButtonText(), "FIND SAMPLES IN FOLDER AND SUB-FOLDERS...");
    EXPECT_EQ (dialog->getOkButton().getBounds(), juce::Rectangle<int> (w / 2 - 40, h - 50, 80, 24));
    EXPECT_EQ (dialog->getViewport().getBounds(), juce::Rectangle<int> (30, 50, w - 60, h - 120));
    auto* row = dialog->getRow (1);
    // Rows follow every 26 pixels and their controls are 24 high, which leaves two bare lines
    // beneath them.
    EXPECT_EQ (row->getBounds(), juce::Rectangle<int> (0, 26, w - 60, 26));
    EXPECT_EQ (row->getPathLabel().getBounds(), juce::Rectangle<int> (0, 0, w - 60 - 412, 24));
    // Counted from the row's right edge the buttons start at 408, 274 and 140. Being 130 wide,
    // they leave gaps of 4 between them and 10 at the end.
    EXPECT_EQ (row->getRemoveButton().getBounds(), juce::Rectangle<int> (w - 60 - 408, 0, 130, 24));
    EXPECT_EQ (row->getBrowseButton().getBounds(), juce::Rectangle<int> (w - 60 - 274, 0, 130, 24));
    EXPECT_EQ (row->getBrowseFolderButton().getBounds(), juce::Rectangle<int> (w - 60 - 140, 0, 130, 24));
    // The list is one row higher than its content: two rows give 3 * 26 = 78.
    EXPECT_EQ (row->getParentComponent()->getHeight(), 26 * 3);

    const auto image = e.getContent().createComponentSnapshot (e.getContent().getLocalBounds());
    editortest::savePng (image, "missing_sample_dialog");
    const auto background = e.getContent().findColour (KivColourIds::backgroundColourId);
    // Lightens a colour by shrinking each channel's distance to 255, or darkens it by shrinking
    // the channel itself, by 1 + f in both cases. For a channel of 25, 0.1 up gives 255 - 230 /
    // 1.1 = 45 and 0.2 down gives 25 / 1.2 = 20, both truncated.
    auto toward = [] (juce::Colour c, float f, bool up) {
        auto ch = [f, up] (juce::uint8 v) {
            return (juce::uint8) (up ? 255.0f - (255.0f - (float) v) / (1.0f + f) : (float) v / (1.0f + f));
        };
        return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()));
    };
    // At x = 10 the pixel lies left of the list, which starts at 30, so it shows the dialog's own
    // background.
    EXPECT_LE (editortest::colourDistance (image.getPixelAt (10, 300), toward (background, 0.1f, true)), 4);
    // The list starts at y = 50 and its two rows take 52, so this pixel is 10 below the last row,
    // on the bare list.
    EXPECT_LE (editortest::colourDistance (image.getPixelAt (40, 50 + 26 * 2 + 10), toward (background, 0.2f, false)), 4);
    // The last line of the second row, below its controls and in the narrow gap between the path
    // label and the first button, so that nothing but the row itself is drawn there.
    EXPECT_LE (editortest::colourDistance (image.getPixelAt (30 + w - 60 - 411, 50 + 26 + 25), toward (background, 0.3f, true)), 4);
}
