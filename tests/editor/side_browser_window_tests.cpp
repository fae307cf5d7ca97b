// The side browser inside the built editor as a person uses it: a real X11
// window on the test's own Xvfb, the mouse driven through XTEST, pixels read
// back from the X server (PNGs kept), the settings and favourites files read
// from the temporary HOME; and the in-zone preview against the real loader.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "EditorWindow.h"
#include "browser/FavoriteDirectoryComponent.h"
#include "browser/KivFileNavigation.h"
#include "browser/KivSampleBrowserComponent.h"
#include "browser/KivSamplePreviewComponent.h"
#include "common/TestHelpers.h"
#include "common/WindowImage.h"
#include "common/XCapture.h"
#include "common/XInput.h"
#include "editor/KivComponent.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "state/KivPropertiesBase.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivIconButtonComponent.h"
#include "widgets/KivScalableComponent.h"

using namespace editortest;

namespace
{
// Accepts whatever is dragged over it and records each drop's description as text, in order of
// arrival, so a test can check both how many drops came and what they carried.
struct DropTarget : public juce::Component, public juce::DragAndDropTarget
{
    bool isInterestedInDragSource (const SourceDetails&) override { return true; }
    void itemDropped (const SourceDetails& details) override { dropped.add (details.description.toString()); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgreen); }
    juce::StringArray dropped;
};

// Writes a mono 16-bit 44.1 kHz sine at half amplitude. The ASSERT inside leaves just this helper,
// so a caller carries on unless it checks for a fatal failure itself.
void writeWav (const juce::File& file, int frames)
{
    // A JUCE file output stream opens at the end of an existing file, so a leftover file would be
    // appended to rather than replaced.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream once it has been created, so the unique_ptr lets go here to avoid
    // a double delete. It does so after the null check because a failed creation leaves ownership
    // with the unique_ptr.
    stream.release();
    juce::AudioBuffer<float> buffer (1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample (0, i, 0.5f * std::sin ((float) i * 0.05f));
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// Gives each test its own samples folder and an empty start for both favourites files. The core
// exists before the window is shown and outlives close(), so tests can prepare settings, files and
// the page flag first and still read them afterwards.
struct BrowserWindowFixture : public ::testing::Test, public EditorWindow
{
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no Xvfb with XTEST: scripts/setup.sh installs it";
        folder = kivtest::uniqueTemporaryFolder ("kivbrowserwindow");
        folder.createDirectory();
        // Both paths are set before a test opens the editor, so the browser's first scan already
        // runs on the test's folder.
        settings().setValue ("currentsamplespath", folder.getFullPathName());
        settings().setValue ("currentkitspath", folder.getFullPathName());
        // The favourites files lie in the settings folder, outside the test's own folder, so
        // deleting that folder does not clear them. They are removed before and after each test to
        // keep one test's stars out of the next.
        favouritesFile().deleteFile();
        kitFavouritesFile().deleteFile();
    }

    void TearDown() override
    {
        // The editor goes first, so that no browser is still showing the folder while it is being
        // deleted.
        close();
        folder.deleteRecursively();
        favouritesFile().deleteFile();
        kitFavouritesFile().deleteFile();
    }

    KivPropertiesBase& settings() { return *core->getProperties(); }
    juce::File favouritesFile() { return core->getProperties()->getSettingsFolder().getChildFile ("samples_favorites.txt"); }
    juce::File kitFavouritesFile() { return core->getProperties()->getSettingsFolder().getChildFile ("kits_favorites.txt"); }

    // Call it through ASSERT_NO_FATAL_FAILURE: if the window cannot be shown it returns before the
    // scan wait, which needs an editor, and the caller has to stop too.
    void openEditor()
    {
        ASSERT_NO_FATAL_FAILURE (showWindow());
        waitForScan();
    }

    KivSampleBrowserComponent& browser() { return editor->getBrowser(); }

    // Runs the message loop until the navigation is idle, then a little longer for messages that
    // follow the scan. A timeout is recorded as a failure but does not end the test, so callers
    // that index rows assert the row count first.
    void waitForScan()
    {
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return browser().getNavigation().isIdle(); }, 60000));
        kivtest::runMessageLoopFor (60);
    }

    /** A component's centre (or a point of it) in window coordinates. */
    juce::Point<int> at (juce::Component& c, juce::Point<int> inside = { -1, -1 })
    {
        // Subtracting the editor's screen position makes the result independent of where the
        // window stands. A negative x in the second argument asks for the centre; otherwise the
        // point is an offset from the component's top left corner, such as { 4, 4 }.
        const auto bounds = c.getScreenBounds() - editor->getScreenPosition();
        if (inside.x < 0)
            return bounds.getCentre();
        return bounds.getPosition() + inside;
    }

    /** The window once the editor has painted afresh. */
    kivtest::WindowPixels grab (const juce::String& name = {})
    {
        editor->repaint();
        kivtest::runMessageLoopFor (60);
        // The qualified name is needed because this method hides the base class's grab; without it
        // the call would recurse.
        return EditorWindow::grab (name);
    }

    /** Presses the row, pulls it dx pixels to the right, runs whileHeld and,
        given a target, carries the row onto it in eight steps before the
        release; then waits until no drag is active. */
    void dragRow (juce::Component& row, int dx, juce::Component* target, const std::function<void()>& whileHeld = {})
    {
        // Rows are 24 pixels high, so y = 12 is the middle of the row. The row is asked for its
        // position just this once, so whileHeld may scroll the list without changing the path of
        // the pointer.
        const auto start = at (row, { 60, 12 });
        moveAndWait (start);
        pressAndWait (start);
        moveAndWait (start + juce::Point<int> (dx, 0));
        if (whileHeld)
            whileHeld();
        auto end = start + juce::Point<int> (dx, 0);
        if (target != nullptr)
        {
            for (int step = 1; step <= 8; ++step)
            {
                // Each point is worked out from the start, not from the previous point, so integer
                // rounding does not add up. For a distance of (400, 80), step 1 lies (50, 10) from
                // the start and step 8 lands exactly on the target's centre.
                end = start + (at (*target) - start) * step / 8;
                moveAndWait (end);
            }
        }
        releaseAndWait (end);
        // The drag can end some time after the button is released, so a caller that reads the
        // target's drops must not get ahead of it.
        EXPECT_TRUE (waitFor ([this] { return ! editor->isDragAndDropActive(); }));
    }

    /** Opens the editor on the samples folder holding the folders named
        (made now, "Drums" among them), and clicks the star of the row of
        the folder named first. */
    void starTheFolder (const juce::StringArray& names = { "Drums" })
    {
        // The folders must exist before the editor opens, because the row count checked below
        // comes from the scan made on opening.
        for (const auto& name : names)
            ASSERT_TRUE (folder.getChildFile (name).createDirectory());
        // With the flag false the editor opens on the samples page, where these folders are
        // listed.
        core->browserPageFlag = false;
        ASSERT_NO_FATAL_FAILURE (openEditor());
        auto& list = browser().getNavigation().getFileList();
        ASSERT_EQ (list.getNumRows(), names.size());
        int row = 0;
        // The list has its own order, which need not be that of names. With "Line\nBreak" and
        // "Drums" the folder named first is in row 1, since "Drums" is listed in row 0.
        while (row < names.size() && list.getRowFile (row).getFileName() != names[0])
            ++row;
        ASSERT_NE (list.getRow (row)->getStarButton(), nullptr);
        click (at (*list.getRow (row)->getStarButton()));
    }

    juce::File folder;
};
} // namespace

// The mode has to survive the editor, so the test closes it in samples mode and opens a second one
// on the same core. Toggle states and painted pixels are both checked, as a button could hold the
// right state and still show the wrong colour.
TEST_F (BrowserWindowFixture, OpensInPresetsModeFirstAndReopensInTheModeItWasClosedIn)
{
    ASSERT_NO_FATAL_FAILURE (openEditor());
    auto& presets = dynamic_cast<KivFileBrowserTextButton&> (browser().getPresetsButton());
    auto& samples = dynamic_cast<KivFileBrowserTextButton&> (browser().getSamplesButton());
    EXPECT_TRUE (presets.getToggleState());
    EXPECT_FALSE (browser().getPreview().isVisible()) << "no preview strip in presets mode";
    const auto pPoint = at (presets, { 4, 4 }), sPoint = at (samples, { 4, 4 });
    const auto modeShown = [&] (juce::Point<int> p, juce::Colour c) {
        // Captures by copy, because p and c are parameters that are gone by the time the returned
        // predicate is called. A colour distance of up to 2 counts as a match.
        return [=] (const kivtest::WindowPixels& pixels) { return colourDistance (juce::Colour (pixels.at (p.x, p.y)), c) <= 2; };
    };
    auto shown = grabShowing (modeShown (pPoint, presets.getOnColour()), "browser_presets_mode");
    EXPECT_LE (colourDistance (juce::Colour (shown.at (pPoint.x, pPoint.y)), presets.getOnColour()), 2);
    EXPECT_LE (colourDistance (juce::Colour (shown.at (sPoint.x, sPoint.y)), samples.getNormalColour()), 2);

    clickOn (samples);
    EXPECT_TRUE (waitFor ([&] { return samples.getToggleState(); }));
    EXPECT_TRUE (browser().getPreview().isVisible());
    close();

    ASSERT_NO_FATAL_FAILURE (openEditor());
    EXPECT_TRUE (browser().getSamplesButton().getToggleState());
    EXPECT_FALSE (browser().getPresetsButton().getToggleState());
    // The pointer left the button it clicked as the window opened: the
    // button shows it once the editor has taken the leaving and painted.
    parkPointerAndWait();
    editor->repaint();
    // The button is looked up again because the earlier references belong to the editor that was
    // closed. Its position is measured again for the same reason.
    auto& samplesAgain = dynamic_cast<KivFileBrowserTextButton&> (browser().getSamplesButton());
    const auto s2 = at (samplesAgain, { 4, 4 });
    shown = grabShowing (modeShown (s2, samplesAgain.getOnColour()), "browser_samples_mode_reopened");
    EXPECT_LE (colourDistance (juce::Colour (shown.at (s2.x, s2.y)), samplesAgain.getOnColour()), 2);
    // The pixel at (2, 2) stands for the window's background: if the strip were not painted, the
    // slider's centre could show that same colour.
    const auto volume = at (browser().getPreview().getVolumeSlider());
    EXPECT_NE (juce::Colour (shown.at (volume.x, volume.y)), juce::Colour (shown.at (2, 2))) << "the preview strip shows";
}

// Pins the drag threshold from both sides: 3 pixels of movement must not start a drag and 4 must.
TEST_F (BrowserWindowFixture, ARowDraggedFourPixelsDeliversItsPathAndThreeNothing)
{
    writeWav (folder.getChildFile ("KICK.WAV"), 100);
    folder.getChildFile ("sub").createDirectory();
    core->browserPageFlag = false;
    ASSERT_NO_FATAL_FAILURE (openEditor());
    auto& list = browser().getNavigation().getFileList();
    ASSERT_EQ (list.getNumRows(), 2);
    // Folders are listed before files, so "sub" takes row 0 and the file row 1.
    EXPECT_EQ (list.getRow (1)->getFile().getFileName(), "KICK.WAV") << "upper-case extensions are listed";

    // A local component is enough here: JUCE takes a component out of its parent when it is
    // destroyed, which happens at the end of the test body, before TearDown closes the editor.
    DropTarget target;
    editor->getContent().addAndMakeVisible (target);
    target.setBounds (700, 300, 200, 200);
    target.toFront (false);

    // The check runs while the button is still held. Looking at the target alone would prove
    // little, since this row is never carried there.
    dragRow (*list.getRow (1), 3, nullptr, [&] { EXPECT_FALSE (editor->isDragAndDropActive()); });
    EXPECT_TRUE (target.dropped.isEmpty());

    dragRow (*list.getRow (1), 4, &target);
    ASSERT_EQ (target.dropped.size(), 1);
    EXPECT_EQ (target.dropped[0], folder.getChildFile ("KICK.WAV").getFullPathName());

    // The list of drops is not cleared in between, so a size still at 1 means that this drag added
    // nothing.
    dragRow (*list.getRow (0), 4, &target);
    EXPECT_EQ (target.dropped.size(), 1) << "folder rows cannot be dragged";
}

TEST_F (BrowserWindowFixture, ALongFolderScrollsByTheWheelAndAHeldRowDragsWhileTheListMovesOn)
{
    // Empty files are enough, as the browser lists them by name. At 24 pixels a row, 400 of them
    // make a list 9600 pixels high, far more than the view can show.
    for (int i = 0; i < 400; ++i)
        folder.getChildFile ("s " + juce::String (i) + ".wav").create();
    core->browserPageFlag = false;
    ASSERT_NO_FATAL_FAILURE (openEditor());
    auto& list = browser().getNavigation().getFileList();
    auto& viewport = browser().getNavigation().getViewport();
    ASSERT_EQ (list.getNumRows(), 400);

    // Forty notches of the wheel over the list.
    const auto over = at (viewport, { 120, 100 });
    for (int notch = 0; notch < 40; ++notch)
        wheelAt (over, 5);
    // Starting at -1 makes the first comparison fail, so the view must be read twice at the same
    // position before it counts as settled. It must also have passed 24 * 60 = 1440 pixels, which
    // is 60 rows.
    int settled = -1;
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] {
        const bool still = viewport.getViewPositionY() == settled;
        settled = viewport.getViewPositionY();
        kivtest::runMessageLoopFor (60);
        return still && settled > 24 * 60;
    }, 60000)) << "the view stands at " << viewport.getViewPositionY();

    // Every row in view paints the shade of its scan position: the row the
    // pointer was over too, once its leaving has reached the screen.
    parkPointerAndWait();
    const auto background = list.findColour (KivColourIds::backgroundColourId);
    const auto text = list.findColour (KivColourIds::textColourId);
    const auto view = viewport.getViewArea();
    // Rounds up to the first row that is wholly in view. For a view starting at 1450, (1450 + 23)
    // / 24 gives 61, whose top is at 1464; row 60 starts at 1440 and is cut off.
    const auto firstRow = (view.getY() + 23) / 24;
    const auto rowShade = [&] (const kivtest::WindowPixels& pixels, int i) {
        // The point is given in the list's own coordinates. The list moves beneath the viewport,
        // so its screen position already includes the scrolling and nothing needs to be
        // subtracted.
        const auto p = at (list, { 250, 24 * i + 12 });
        // Even rows carry a 5 percent tint of the text colour and odd rows show the plain
        // background, so a row painted for the wrong position shows up as the wrong shade.
        const auto expected = background.interpolatedWith (text, i % 2 == 0 ? 0.05f : 0.0f);
        return colourDistance (juce::Colour (pixels.at (p.x, p.y)), expected);
    };
    // This merely waits for the painting to catch up, and its result is ignored on purpose: the
    // loop after it repeats the check on the saved picture and names the row that fails.
    kivtest::runMessageLoopUntil ([&] {
        const auto pixels = grab();
        if (! pixels.isValid())
            return false;
        for (int i = firstRow; 24 * (i + 1) <= view.getBottom(); ++i)
            if (rowShade (pixels, i) > 2)
                return false;
        return true;
    }, 60000);
    const auto shown = grab ("browser_long_list_scrolled");
    ASSERT_TRUE (shown.isValid());
    for (int i = firstRow; 24 * (i + 1) <= view.getBottom(); ++i)
        EXPECT_LE (rowShade (shown, i), 2) << "row " << i;

    DropTarget target;
    editor->getContent().addAndMakeVisible (target);
    target.setBounds (700, 300, 200, 200);
    target.toFront (false);

    // A row pulled 4 pixels starts its drag; the list then scrolls back to
    // its top, far from the held row, before the row reaches the target.
    const int index = view.getY() / 24 + 5;
    // The drag must be active before the list scrolls, and the scroll must come before the drop.
    // The path delivered then has to be that of the row first pressed, not of whatever row now
    // takes its place on screen.
    dragRow (*list.getRow (index), 4, &target, [&] {
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return editor->isDragAndDropActive(); }, 60000));
        viewport.setViewPosition (0, 0);
        kivtest::runMessageLoopFor (40);
    });
    ASSERT_EQ (target.dropped.size(), 1);
    EXPECT_EQ (target.dropped[0], folder.getChildFile ("s " + juce::String (index) + ".wav").getFullPathName());
}

TEST_F (BrowserWindowFixture, AStarredFolderWritesOneLineWithoutALineBreak)
{
    ASSERT_NO_FATAL_FAILURE (starTheFolder());

    ASSERT_TRUE (settings().saveSettings()); // the settings' writer has written what waits
    ASSERT_TRUE (favouritesFile().existsAsFile());
    juce::MemoryBlock bytes;
    favouritesFile().loadFileAsData (bytes);
    const auto text = bytes.toString();
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << text;
    const auto semicolon = text.indexOfChar (';');
    // Requires at least one character before the semicolon, since the digits check that follows
    // would also accept an empty string.
    ASSERT_GT (semicolon, 0);
    EXPECT_TRUE (text.substring (0, semicolon).containsOnly ("0123456789"));
    EXPECT_EQ (text.substring (semicolon + 1), folder.getChildFile ("Drums").getFullPathName());
    ASSERT_EQ (browser().getNavigation().getFavorites().size(), 1);
    grab ("browser_starred_folder");
}

TEST_F (BrowserWindowFixture, AStarThatCannotBeKeptSaysWhyInTheInfoBox)
{
    // A folder holds the favourites file's name, so no write can replace it.
    ASSERT_TRUE (favouritesFile().createDirectory());
    ASSERT_NO_FATAL_FAILURE (starTheFolder());

    auto& info = editor->getInfoDialog();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return info.isShowing(); }, 60000));
    EXPECT_EQ (info.getText(), "Could not write " + favouritesFile().getFullPathName() + ": a folder has that name");
    // The failed write must leave the folder as it was. Being empty, it can be removed by the
    // deleteFile call in TearDown like a plain file.
    EXPECT_TRUE (favouritesFile().isDirectory());
    grab ("browser_star_not_kept");
}

TEST_F (BrowserWindowFixture, AColourLineTabPaintsItsColourAndMissingFavouritesSurviveModeSwitches)
{
    const auto drums = folder.getChildFile ("Drums");
    drums.createDirectory();
    // The number before the semicolon is an ARGB colour in decimal: 4281558732 is 0xff3366cc, the
    // colour looked for on the tab below. The second line names a folder that does not exist.
    const juce::String lines = "4281558732;" + drums.getFullPathName() + "\r\n" + "4288256409;/nonexistent/unmounted/Loops";
    // The settings folder may not exist yet, and the favourites must be in place before the editor
    // opens and reads them.
    settings().getSettingsFolder().createDirectory();
    favouritesFile().replaceWithText (lines);
    core->browserPageFlag = false;
    ASSERT_NO_FATAL_FAILURE (openEditor());
    parkPointerAndWait();

    auto& tabs = browser().getNavigation().getFavorites();
    // Two lines give one tab: the missing folder gets none, although its line has to stay in the
    // file.
    ASSERT_EQ (tabs.size(), 1);
    const auto corner = at (*tabs[0], { 1, 1 });
    editor->repaint();
    const auto shown = grabShowing ([&] (const kivtest::WindowPixels& pixels) {
        return colourDistance (juce::Colour (pixels.at (corner.x, corner.y)), juce::Colour (0xff3366ccu)) <= 1;
    }, "browser_favourite_tab");
    EXPECT_LE (colourDistance (juce::Colour (shown.at (corner.x, corner.y)), juce::Colour (0xff3366ccu)), 1);
    EXPECT_EQ (tabs[0]->getBounds().getPosition(), juce::Point<int> (1, 1));
    EXPECT_EQ (tabs[0]->getHeight(), 20);

    click (at (browser().getPresetsButton()));
    click (at (browser().getSamplesButton()));
    // Compares the whole text, so a file written again with another line order or an added line
    // break at its end would fail as well.
    EXPECT_EQ (favouritesFile().loadFileAsString(), lines) << "mode switches write nothing";

    // A change keeps the missing folder's line.
    browser().getNavigation().addFavoriteDirectory (folder);
    ASSERT_TRUE (settings().saveSettings());
    EXPECT_TRUE (favouritesFile().loadFileAsString().contains ("4288256409;/nonexistent/unmounted/Loops"));
    // The older line must keep its place, its colour and its path when a new favourite is added.
    EXPECT_TRUE (favouritesFile().loadFileAsString().startsWith ("4281558732;" + drums.getFullPathName() + "\r\n"));
}

TEST_F (BrowserWindowFixture, AFolderWhoseNameHoldsALineBreakIsRefusedAsAFavouriteAndSaysWhy)
{
    // The file keeps one folder per line: such a name would come back as
    // fragments, a tab each, at every later change.
    ASSERT_NO_FATAL_FAILURE (starTheFolder ({ "Line\nBreak", "Drums" }));
    auto& list = browser().getNavigation().getFileList();
    auto& info = editor->getInfoDialog();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return info.isShowing(); }, 60000)) << "the user was told nothing";
    // The message shows the line break in the name as a space, so the expected text has "Line
    // Break" where the folder on disk has "Line\nBreak".
    EXPECT_EQ (info.getText(), "The folder \"" + folder.getFullPathName() + "/Line Break\" cannot be a favourite: "
                               "its name holds a line break");
    EXPECT_TRUE (browser().getNavigation().getFavorites().isEmpty());
    ASSERT_TRUE (settings().saveSettings());
    // Checked after saveSettings, so a write that was still waiting would have reached the disk by
    // now.
    EXPECT_FALSE (favouritesFile().exists());
    grab ("browser_line_break_favourite_refused");

    // Any other folder is starred as before.
    clickAt (centreOf (info.getOkButton()));
    click (at (*list.getRow (0)->getStarButton()));
    ASSERT_TRUE (settings().saveSettings());
    // The colour given to a new favourite is not fixed by this test, so it compares just the part
    // from the semicolon on.
    EXPECT_TRUE (favouritesFile().loadFileAsString().endsWith (";" + folder.getChildFile ("Drums").getFullPathName()));
    EXPECT_EQ (browser().getNavigation().getFavorites().size(), 1);
}

TEST (BrowserFavouritesOfTwoInstances, NeitherInstanceRemovesTheOthersFavourites)
{
    // Two instances of the plug-in in one project, each with its editor open
    // on the samples page: each changes the one favourites file.
    const auto folder = kivtest::uniqueTemporaryFolder ("kivtwobrowsers");
    const auto first = folder.getChildFile ("First"), second = folder.getChildFile ("Second");
    ASSERT_TRUE (first.createDirectory() && second.createDirectory());
    EditorSession one, two;
    for (auto* session : { &one, &two })
    {
        session->core->browserPageFlag = false;
        // The synchronous notification runs the button's handlers before the call returns, so the
        // page is chosen by the next line.
        session->open().getBrowser().getSamplesButton().setToggleState (true, juce::sendNotificationSync);
    }
    auto& navigationOne = one.editor->getBrowser().getNavigation();
    auto& navigationTwo = two.editor->getBrowser().getNavigation();
    const auto file = one.core->getProperties()->getSettingsFolder().getChildFile ("samples_favorites.txt");
    // Saves both instances first, so nothing is left waiting in either writer, then returns the
    // paths alone in sorted order. Sorting keeps the result the same whichever instance reached
    // the file first.
    const auto held = [&] {
        for (auto* session : { &one, &two })
            EXPECT_TRUE (session->core->getProperties()->saveSettings());
        // In the order the two writers came to the file.
        juce::StringArray paths;
        // Both characters count as separators, so a "\r\n" between two lines yields an empty
        // token, which the next line skips.
        for (const auto& line : juce::StringArray::fromTokens (file.loadFileAsString(), "\r\n", ""))
            if (line.isNotEmpty())
                paths.add (FavoriteLine::parse (line).path);
        paths.sort (false);
        return paths.joinIntoString ("\n");
    };

    navigationOne.addFavoriteDirectory (first);
    // The second instance opened before the first one added its folder, so its own tabs do not
    // include it. Writing out those tabs alone would lose the first line; the change has to be
    // merged into what the file holds.
    navigationTwo.addFavoriteDirectory (second);
    EXPECT_EQ (held(), first.getFullPathName() + "\n" + second.getFullPathName());

    // The same rule for removal: the first instance has no tab for the second folder, yet its line
    // must survive.
    navigationOne.deleteFavoriteDirectory (first);
    EXPECT_EQ (held(), second.getFullPathName());

    // The first instance's page shows the second's favourite once it reads the file again.
    one.editor->getBrowser().getPresetsButton().setToggleState (true, juce::sendNotificationSync);
    one.editor->getBrowser().getSamplesButton().setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (navigationOne.getFavorites().size(), 1);
    EXPECT_EQ (navigationOne.getFavorites()[0]->getFolder(), second.getFullPathName());
    // There is no fixture here to clean up, so both editors are closed before their folder is
    // deleted.
    one.close();
    two.close();
    folder.deleteRecursively();
}

//==============================================================================
namespace
{
// A copy of a zone's file and markers, so that two moments can be compared after the locks are
// released and the zone has changed.
struct ZoneState
{
    juce::String url;
    int start = 0, end = 0, loopStart = 0, loopEnd = 0;
    bool operator== (const ZoneState& o) const
    {
        return url == o.url && start == o.start && end == o.end && loopStart == o.loopStart && loopEnd == o.loopEnd;
    }
};

// GoogleTest uses this operator to print both zones when a comparison fails.
std::ostream& operator<< (std::ostream& os, const ZoneState& z)
{
    return os << z.url << " " << z.start << ".." << z.end << " loop " << z.loopStart << ".." << z.loopEnd;
}

// Works on the session's own loader and clicks nothing through the X server: buttons are toggled
// in code, so these tests need no check for a display.
struct PreviewFixture : public ::testing::Test, public editortest::EditorSession
{
    void SetUp() override
    {
        folder = kivtest::uniqueTemporaryFolder ("kivinzone");
        folder.createDirectory();
        writeWav (folder.getChildFile ("a zone.wav"), 1000);
        // Four frames are far fewer than the zone markers used below, which go up to 900.
        writeWav (folder.getChildFile ("tiny.wav"), 4);
        for (auto name : { "p1.wav", "p2.wav", "p3.wav" })
            writeWav (folder.getChildFile (name), 5000);
        setSetting ("currentsamplespath", folder.getFullPathName());
        core->browserPageFlag = false;
    }

    void TearDown() override
    {
        close();
        folder.deleteRecursively();
    }

    KivAudioDataLoader& loader() { return *core->getAudioDataLoader(); }

    // Takes the store's lock before the lists' lock, an order to keep wherever both are held.
    // Returns null when the first list has no zone. The pointer outlives the locks, so callers
    // that touch its fields hold the store's lock themselves.
    MappedSample* zone()
    {
        const juce::ScopedLock sl (loader().getMappingStore().getLock());
        const juce::ScopedLock ll (loader().getMappingLists().getLock());
        return loader().getMappingLists().getNumZones (0) > 0 ? loader().getMappingLists().getZone (0, 0) : nullptr;
    }

    void waitForLoads()
    {
        // Both conditions are needed to be sure that loading is over: the pool must have no jobs
        // left and the loader's own count of running jobs must be zero.
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] {
            return loader().getThreadPool().getNumJobs() == 0 && KivAudioDataLoader::getNumRunningJobs() == 0;
        }, 60000));
        kivtest::runMessageLoopFor (30);
    }

    ZoneState state()
    {
        // JUCE's critical sections can be entered again by the same thread, so zone() may take
        // this lock once more. A zone must exist, which the test asserts before its first call.
        const juce::ScopedLock sl (loader().getMappingStore().getLock());
        auto* z = zone();
        return { z->url, z->startsample, z->endsample, z->loopstartsample, z->loopendsample };
    }

    void waitForScan (KivSampleBrowserComponent& b)
    {
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return b.getNavigation().isIdle(); }, 60000));
        kivtest::runMessageLoopFor (30);
    }

    juce::File folder;
};
} // namespace

TEST_F (PreviewFixture, SwitchingPreviewOffBringsTheZoneBack)
{
    ASSERT_NE (zone(), nullptr);
    loader().loadSample (folder.getChildFile ("a zone.wav"), zone(), true);
    waitForLoads();
    {
        // The markers are set once no load is running, so none can overwrite them. They lie inside
        // the 1000 frames of the file and differ from its full range, so a plain reload of the
        // sample would not pass for a restored zone.
        const juce::ScopedLock sl (loader().getMappingStore().getLock());
        auto* z = zone();
        z->startsample = 100;
        z->endsample = 900;
        z->loopstartsample = 200;
        z->loopendsample = 800;
    }
    const auto before = state();
    ASSERT_EQ (before.url, folder.getChildFile ("a zone.wav").getFullPathName());

    auto& e = open();
    auto& b = e.getBrowser();
    ASSERT_TRUE (b.getSamplesButton().getToggleState());
    waitForScan (b);

    // The second round starts with a file of four frames selected. If the zone's markers were cut
    // to that length on the way, 100..900 and 200..800 could not come back and the final
    // comparison would fail.
    for (bool withTinyRememberedFile : { false, true })
    {
        SCOPED_TRACE (withTinyRememberedFile ? "with a tiny remembered file" : "plain");
        if (withTinyRememberedFile)
        {
            b.selectFile (folder.getChildFile ("tiny.wav"));
            waitForScan (b);
        }
        auto& previewButton = b.getPreview().getPreviewButton();
        previewButton.setToggleState (true, juce::sendNotificationSync);
        waitForLoads();
        auto& list = b.getNavigation().getFileList();
        for (auto name : { "p1.wav", "p2.wav", "p3.wav" })
        {
            // Rows are found by name, as the folder also holds the zone's file and the tiny one.
            for (int i = 0; i < list.getNumRows(); ++i)
                if (list.getRow (i)->getFile().getFileName() == name)
                    list.selectIndex (i);
            // Each preview must have finished loading before the next is selected, or the zone
            // could still hold the previous file when its path is compared.
            waitForLoads();
            EXPECT_EQ (state().url, folder.getChildFile (name).getFullPathName()) << "previewed in the zone";
        }
        previewButton.setToggleState (false, juce::sendNotificationSync);
        waitForLoads();
        // Compares the path and all four markers, after three previews have replaced the zone's
        // sample.
        EXPECT_EQ (state(), before);
    }
}

TEST_F (PreviewFixture, OneDisablePreviewFromTheLoaderReachesTheBrowserOnce)
{
    auto& e = open();
    auto& b = e.getBrowser();
    waitForScan (b);
    // Preview is switched on first, so that the message has something to switch off.
    b.getPreview().getPreviewButton().setToggleState (true, juce::sendNotificationSync);
    loader().sendActionMessage ("DisablePreview");
    // A message sent is delivered before one posted after it.
    ASSERT_TRUE (kivtest::messageThreadAnswers (60000));
    // A count of exactly one shows that the browser heard the message and that switching its
    // button off in response did not bring a second one.
    EXPECT_EQ (b.getDisablePreviewCount(), 1);
    EXPECT_FALSE (b.getPreview().getPreviewButton().getToggleState());
}
