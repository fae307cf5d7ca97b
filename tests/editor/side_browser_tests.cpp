// The side browser on its own, against an editor stand-in that records what
// the browser asks of it: folder scans and rows, search tokens, keys,
// favourites, the preview strip and the in-zone preview's order of calls.
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include "EditorTestSupport.h"
#include "browser/FavoriteDirectoryComponent.h"
#include "browser/KivFileNavigation.h"
#include "browser/KivSampleBrowserComponent.h"
#include "browser/KivSamplePreviewComponent.h"
#include "common/TestHelpers.h"
#include "widgets/IKivSampleBrowser.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivIconButtonComponent.h"

using namespace editortest;

namespace
{
// Keeps everything in memory. Actions that touch zones or sound are logged as text in the order
// they arrive, so a test can compare a whole sequence as one string; properties, favourites and
// isAuditioning() leave no entry.
struct FakeEditor : public IKivSampleBrowser
{
    void setProperty (const juce::String& key, const juce::String& value) override { properties.set (key, value); }
    // A key that was never set reads as an empty string.
    juce::String getProperty (const juce::String& key) override { return properties[key]; }
    // Replaces the whole list and counts the write, which lets a test tell an unchanged list from
    // one written again.
    void saveKitFavorites (const juce::StringArray& lines) override { kitLines = lines; ++kitSaves; }
    juce::StringArray loadKitFavorites() override { return kitLines; }
    void saveSampleFavorites (const juce::StringArray& lines) override { sampleLines = lines; ++sampleSaves; }
    juce::StringArray loadSampleFavorites() override { return sampleLines; }
    juce::String getMappedFileName (int row, int column) override
    {
        calls.add ("mapped " + juce::String (row) + " " + juce::String (column));
        // The same file is returned whatever the row and column, so the log entry is what shows
        // which zone was asked for.
        return zoneFile;
    }
    void stopAudition() override { calls.add ("stop"); auditioning = false; }
    bool isAuditioning() override { return auditioning; }
    void loadFile (const juce::String& path, int row, int column, bool purge) override
    {
        // Logs the file name without its folder, as in "load tiny.wav 1 2 purge", so expectations
        // do not depend on the temporary path.
        calls.add ("load " + juce::File (path).getFileName() + " " + juce::String (row) + " " + juce::String (column)
                   + (purge ? " purge" : " keep"));
        // Left false, a load is logged but the zone keeps its old file, like a load that has not
        // landed yet.
        if (loadsAtOnce)
            zoneFile = path;
    }
    void auditionFile (const juce::String& path, int, float volume, int, int) override
    {
        // Three decimals make 0.75 read "0.750". The unnamed arguments are not logged, so no test
        // here checks them.
        calls.add ("audition " + juce::File (path).getFileName() + " " + juce::String (volume, 3));
        auditioning = true;
    }
    void copyMapping (int row, int column) override { calls.add ("copy " + juce::String (row) + " " + juce::String (column)); }
    void pasteMapping (int row, int column) override { calls.add ("paste " + juce::String (row) + " " + juce::String (column)); }

    // Empties the log as it returns it, so the next call gives just what happened in between.
    juce::StringArray takeCalls() { auto c = calls; calls.clear(); return c; }

    juce::StringPairArray properties { false };
    juce::StringArray kitLines, sampleLines, calls;
    int kitSaves = 0, sampleSaves = 0;
    juce::String zoneFile;
    bool auditioning = false, loadsAtOnce = false;
};

// GoogleTest builds a new fixture for each test, so folder, editor and browser are not shared
// between tests.
struct BrowserFixture : public ::testing::Test
{
    void SetUp() override
    {
        useDefaultScheme();
        folder = kivtest::uniqueTemporaryFolder ("kivbrowser");
        folder.createDirectory();
    }

    void TearDown() override
    {
        // The browser goes first, before the folder it may be scanning. A test may have reset it
        // already; resetting an empty pointer does nothing.
        browser.reset();
        folder.deleteRecursively();
    }

    // Files hold the single letter x: the listing tests need names, not real audio.
    juce::File make (const juce::String& name, bool isFolder = false)
    {
        auto f = folder.getChildFile (name);
        if (isFolder)
            f.createDirectory();
        else
            f.replaceWithText ("x");
        return f;
    }

    // Both paths are set before the browser is built, so samples and presets start in the test's
    // folder. Properties a test wants read at opening must be set before this call. Calling it
    // again builds the new browser first and then destroys the old one.
    KivSampleBrowserComponent& open()
    {
        editor.properties.set ("currentsamplespath", folder.getFullPathName());
        editor.properties.set ("currentkitspath", folder.getFullPathName());
        browser = std::make_unique<KivSampleBrowserComponent> (editor, broadcaster);
        browser->setSize (312, 677);
        waitForScan();
        return *browser;
    }

    void waitForScan()
    {
        // What was posted before (the search box sends its change as a
        // message) runs first and may start a scan; the async rebuild posts
        // after the scan; wait until neither is pending.
        EXPECT_TRUE (kivtest::messageThreadAnswers());
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return browser->getNavigation().isIdle(); }, 60000));
    }

    // Gives the names in display order, folders included, for comparison as one string joined with
    // bars.
    juce::StringArray rowNames()
    {
        juce::StringArray names;
        auto& list = browser->getNavigation().getFileList();
        for (int i = 0; i < list.getNumRows(); ++i)
            names.add (list.getRow (i)->getFile().getFileName());
        return names;
    }

    // Passing true makes the box announce the change, which then arrives as a message; the wait
    // afterwards covers both that message and the scan it starts.
    void search (const juce::String& text)
    {
        browser->getNavigation().getSearchBox().setText (text, true);
        waitForScan();
    }

    juce::File folder;
    FakeEditor editor;
    BatchedActionBroadcaster broadcaster;
    // Declared last, so it is destroyed before the editor and broadcaster it was given.
    std::unique_ptr<KivSampleBrowserComponent> browser;
};
} // namespace

TEST_F (BrowserFixture, RowsListFoldersFirstInNaturalOrderIgnoringCaseAndSkipSpecialFiles)
{
    // Natural order puts b2 before b10 because 2 is less than 10, and KICK falls between b and s
    // whatever its case. The hidden file, the one without extension, the text file and the preset
    // must all be missing in samples mode.
    for (auto name : { "b10.wav", "b2.wav", "KICK.WAV", "snare.Flac", ".hidden.wav", "noext", "readme.txt", "Preset.KIVSMPL" })
        make (name);
    for (auto name : { "Zeta", "alpha", ".git" })
        make (name, true);
    // A pipe named like a sample must never be listed (nor opened by the scan).
    ASSERT_EQ (::mkfifo (folder.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);

    open();
    EXPECT_EQ (rowNames().joinIntoString ("|"), "alpha|Zeta|b2.wav|b10.wav|KICK.WAV|snare.Flac");
    // Six rows of 24 make 144 pixels. Row i starts at 24 * i, so snare.Flac, row 5, is at 120.
    EXPECT_EQ (browser->getNavigation().getFileList().getHeight(), 6 * 24);
    auto& list = browser->getNavigation().getFileList();
    for (int i = 0; i < list.getNumRows(); ++i)
        EXPECT_EQ (list.getRow (i)->getBounds(), juce::Rectangle<int> (0, 24 * i, list.getWidth(), 24));

    // Presets mode lists program files, whatever their letter case.
    browser->getPresetsButton().setToggleState (true, juce::sendNotificationSync);
    // Changing the mode lists the folder again, so the rows are read after another wait.
    waitForScan();
    EXPECT_EQ (rowNames().joinIntoString ("|"), "alpha|Zeta|Preset.KIVSMPL");
    EXPECT_EQ (editor.properties["currentkitspath"], folder.getFullPathName());
}

// A row stays when its name contains at least one token, ignoring case: "KICK" keeps Kicks,
// b2kick.wav and Kick 1.wav. Folders are filtered like files.
TEST_F (BrowserFixture, SearchTokensSplitAtCommasOrBlanksUntrimmed)
{
    for (auto name : { "Kick 1.wav", "snare.wav", "hat b2.wav", "b2kick.wav" })
        make (name);
    make ("Kicks", true);
    open();

    struct Case { const char* text; const char* rows; };
    // Where the text has a comma, blanks do not split it: "snare, b2" gives "snare" and " b2", and
    // the second matches "hat b2.wav" but not "b2kick.wav". Text made of separators alone leaves
    // no rows, unlike empty text, which keeps them all.
    const Case cases[] {
        { "", "Kicks|b2kick.wav|hat b2.wav|Kick 1.wav|snare.wav" },
        { "KICK", "Kicks|b2kick.wav|Kick 1.wav" },
        { "snare,hat", "hat b2.wav|snare.wav" },
        { "snare hat", "hat b2.wav|snare.wav" },
        { "snare, b2", "hat b2.wav|snare.wav" }, // " b2" needs the blank before it
        { "   ", "" },
        { ",,,", "" },
    };
    for (const auto& c : cases)
    {
        search (c.text);
        EXPECT_EQ (rowNames().joinIntoString ("|"), c.rows) << "search \"" << c.text << "\"";
    }
}

// The rows are sub at 0, a.wav at 1 and b.wav at 2, and the first is selected once the folder is
// open.
TEST_F (BrowserFixture, KeysMoveTheSelectionOpenFoldersAndLoadFiles)
{
    auto sub = make ("sub", true);
    sub.getChildFile ("inner.wav").replaceWithText ("x");
    make ("a.wav");
    make ("b.wav");
    open();
    auto& list = browser->getNavigation().getFileList();
    ASSERT_EQ (list.getNumRows(), 3);
    EXPECT_EQ (list.getSelectionIndex(), 0);

    using K = juce::KeyPress;
    // Here consumed is what keyPressed() returns, selection the index afterwards, and an empty
    // call means that the log is not checked for that step.
    struct Step { K key; bool consumed; int selection; const char* call; };
    // The steps build on each other: Down goes 0, 1, 2 and stops at the last row, and Up returns
    // to a.wav at 1. Right with Shift or Ctrl loads that file into zone 0 0 yet reports the key as
    // not consumed. Home changes nothing, while Page Up and Page Down reach the first and last of
    // these three rows.
    const Step steps[] {
        { K (K::downKey), true, 1, "" },
        { K (K::downKey), true, 2, "" },
        { K (K::downKey), true, 2, "" },
        { K (K::upKey), true, 1, "" },
        { K (K::rightKey, juce::ModifierKeys::shiftModifier, 0), false, 1, "load a.wav 0 0 purge" },
        { K (K::rightKey, juce::ModifierKeys::ctrlModifier, 0), false, 1, "load a.wav 0 0 purge" },
        { K (K::homeKey), false, 1, "" },
        { K (K::pageUpKey), true, 0, "" },
        { K (K::pageDownKey), true, 2, "" },
    };
    for (const auto& s : steps)
    {
        // Drops what earlier steps logged, so the check below sees this key's calls.
        editor.takeCalls();
        EXPECT_EQ (list.keyPressed (s.key), s.consumed) << s.key.getTextDescription();
        EXPECT_EQ (list.getSelectionIndex(), s.selection) << s.key.getTextDescription();
        const auto calls = editor.takeCalls();
        if (juce::String (s.call).isNotEmpty())
        {
            EXPECT_TRUE (calls.contains (s.call)) << s.key.getTextDescription() << ": " << calls.joinIntoString (", ");
        }
    }

    // Right on the folder enters it; Left goes back up.
    list.selectIndex (0);
    EXPECT_TRUE (list.keyPressed (K (K::rightKey)));
    // Entering a folder starts a scan, so its rows can be read only after the wait.
    waitForScan();
    EXPECT_EQ (browser->getNavigation().getCurrentFolder(), sub.getFullPathName());
    EXPECT_EQ (rowNames().joinIntoString ("|"), "inner.wav");
    EXPECT_TRUE (list.keyPressed (K (K::leftKey)));
    waitForScan();
    EXPECT_EQ (browser->getNavigation().getCurrentFolder(), folder.getFullPathName());

    // With nothing selected the arrows are consumed and do nothing.
    list.setSelectionIndex (-1);
    EXPECT_TRUE (list.keyPressed (K (K::downKey)));
    // -1 means no selection; Down must not turn it into row 0.
    EXPECT_EQ (list.getSelectionIndex(), -1);
}

// Swaps the shared opener for one that records, so choosing menu items starts no file manager
// during the test.
TEST_F (BrowserFixture, ContextMenuOpensThroughTheSeam)
{
    make ("sub", true);
    const auto file = make ("a.wav");
    open();
    std::vector<std::pair<juce::File, bool>> opened;
    // A reference to the one opener that all rows use, so assigning to it affects later tests
    // until it is put back.
    auto& opener = KivFileListEntryComponent::systemOpener();
    auto saved = opener;
    opener = [&] (const juce::File& f, bool reveal) { opened.emplace_back (f, reveal); };

    auto& list = browser->getNavigation().getFileList();
    auto* folderRow = list.getRow (0);
    auto* fileRow = list.getRow (1);
    EXPECT_EQ (folderRow->createMenu().getNumItems(), 1) << "a folder offers only its parent folder item";
    EXPECT_EQ (fileRow->createMenu().getNumItems(), 2);
    // Item 1 on a file row reveals the file itself and item 2 opens the folder that holds it. Item
    // 2 on a folder row opens that very folder. 0 is what a dismissed JUCE menu returns, so the
    // four choices make three entries.
    fileRow->menuItemChosen (1);
    fileRow->menuItemChosen (2);
    folderRow->menuItemChosen (2);
    fileRow->menuItemChosen (0);
    // Put back before the ASSERT below, which could leave the test early. The replacement also
    // refers to the local vector and must not outlive it.
    opener = saved;

    ASSERT_EQ (opened.size(), 3u);
    EXPECT_EQ (opened[0], std::make_pair (file, true));
    EXPECT_EQ (opened[1], std::make_pair (folder, false));
    EXPECT_EQ (opened[2], std::make_pair (folder.getChildFile ("sub"), false));
}

TEST (BrowserVolume, TextAndTypedValues)
{
    // The text is 20 * log10 (value / 0.75), so 0.75 is 0 dB: 1.0 gives 2.499, shown as 2.5, and
    // 0.5 gives -3.52, shown as -3.5. Zero has no logarithm and shows the floor of -100.
    struct Shown { double value; const char* text; };
    for (auto c : { Shown { 0.75, "0.0 dB" }, Shown { 1.0, "2.5 dB" }, Shown { 0.5, "-3.5 dB" },
                    Shown { 0.001, "-57.5 dB" }, Shown { 0.0, "-100.0 dB" } })
        EXPECT_EQ (KivFileBrowserSliderComponent::volumeText (c.value), c.text) << c.value;

    useDefaultScheme();
    KivFileBrowserSliderComponent slider;
    // The way back is 0.75 * 10 ^ (dB / 20), kept within 0 to 1 and in steps of 0.001: -6 gives
    // 0.37589 and lands on 0.376, 2.5 gives slightly over 1 and lands on 1.0. A unit after the
    // number is ignored, and text without a number counts as 0 dB.
    struct Typed { const char* text; double value; };
    for (auto c : { Typed { "0", 0.75 }, Typed { "-6", 0.376 }, Typed { "2.5", 1.0 }, Typed { "-120", 0.0 },
                    Typed { "-3.5 dB", 0.501 }, Typed { "loud", 0.75 } })
    {
        slider.setValue (slider.getValueFromText (c.text), juce::dontSendNotification);
        EXPECT_NEAR (slider.getValue(), c.value, 1e-9) << c.text;
    }
}

TEST_F (BrowserFixture, StoredVolumeAndAutoPreviewOpenAsStored)
{
    struct Case { const char* stored; double opened; };
    // Of these, only "0.5" opens as stored. Zero, a negative number, text and an empty property
    // all open at 0.75, which is 0 dB.
    for (auto c : { Case { "0", 0.75 }, Case { "-1", 0.75 }, Case { "junk", 0.75 }, Case { "0.5", 0.5 }, Case { "", 0.75 } })
    {
        editor.properties.set ("previewvolumeproperty", c.stored);
        open();
        EXPECT_DOUBLE_EQ (browser->getPreview().getVolumeSlider().getValue(), c.opened) << c.stored;
        // The value in use is written back to the property, possibly after a message, so the loop
        // runs until it shows up. The result is not checked here because the next line reports a
        // mismatch with both values.
        kivtest::runMessageLoopUntil ([&] { return editor.properties["previewvolumeproperty"] == juce::String (c.opened); });
        EXPECT_EQ (editor.properties["previewvolumeproperty"], juce::String (c.opened)) << c.stored;
        EXPECT_EQ (browser->getPreview().getVolumeSlider().getTextFromValue (c.opened), c.opened == 0.75 ? "0.0 dB" : "-3.5 dB");
    }

    editor.properties.set ("auditionenabled", "1");
    open();
    auto& autoPreview = browser->getPreview().getAutoPreviewButton();
    EXPECT_TRUE (autoPreview.getToggleState());
    autoPreview.setToggleState (false, juce::sendNotificationSync);
    // Off is stored as an empty string, not as "0".
    EXPECT_EQ (editor.properties["auditionenabled"], "");
}

TEST_F (BrowserFixture, SelectingASampleAutoPreviewsItAndTheTimerPopsThePlayButton)
{
    make ("a.wav");
    make ("b.wav");
    editor.properties.set ("auditionenabled", "1");
    open();
    auto& list = browser->getNavigation().getFileList();
    // Discards what opening the browser logged, so the next comparison holds the selection's calls
    // alone.
    editor.takeCalls();
    list.selectIndex (1);
    // The volume logged is the slider's opening value of 0.75.
    EXPECT_EQ (editor.takeCalls().joinIntoString (", "), "audition b.wav 0.750");
    EXPECT_TRUE (browser->getPreview().getPlayButton().getToggleState());
    // The fake still reports a running audition, so the stop has to come before the new one.
    list.selectIndex (0);
    EXPECT_EQ (editor.takeCalls().joinIntoString (", "), "stop, audition a.wav 0.750") << "a running preview restarts";

    // Plays the part of a sound reaching its end. Nobody tells the browser, so it has to find out
    // by asking isAuditioning().
    editor.auditioning = false;
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! browser->getPreview().getPlayButton().getToggleState(); }, 60000))
        << "the audition ended by itself";
    EXPECT_TRUE (editor.takeCalls().isEmpty()) << "popping the button stops nothing";

    // A folder row plays nothing, and without auto-preview a selection plays nothing.
    make ("sub", true);
    // The new folder is seen only after a rescan. It then takes row 0 and moves a.wav to 1 and
    // b.wav to 2.
    browser->getNavigation().refresh();
    waitForScan();
    list.selectIndex (0);
    EXPECT_FALSE (editor.takeCalls().joinIntoString (",").contains ("audition"));
    browser->getPreview().getAutoPreviewButton().setToggleState (false, juce::sendNotificationSync);
    // Row 2 is a sample, so the silence comes from the button being off and not from the kind of
    // row.
    list.selectIndex (2);
    EXPECT_TRUE (editor.takeCalls().isEmpty());
}

// The remembered file is the one given to selectFile(). Previewing puts it into the target zone,
// and the zone's own file and mapping must come back afterwards.
TEST_F (BrowserFixture, InZonePreviewSavesTheZoneBeforeLoadingTheRememberedFile)
{
    const auto remembered = make ("tiny.wav");
    for (auto name : { "a.wav", "b.wav", "c.wav" })
        make (name);
    // This file is never created; the path serves as a value to be saved and handed back.
    editor.zoneFile = folder.getChildFile ("zone.wav").getFullPathName();
    editor.loadsAtOnce = true; // every load lands before the next call returns
    open();
    // Makes row 1, column 2 the target of the loads, copies and pastes that follow.
    browser->selectPad (1, 2);
    browser->selectFile (remembered);
    waitForScan();
    EXPECT_TRUE (browser->getSamplesButton().getToggleState());
    EXPECT_EQ (browser->getNavigation().getFileList().getSelectedFile(), remembered);
    editor.takeCalls();

    auto& previewButton = browser->getPreview().getPreviewButton();
    previewButton.setToggleState (true, juce::sendNotificationSync);
    // The order matters: the zone is asked for its file and its mapping copied before the load.
    // With loadsAtOnce set, asking after the load would save tiny.wav, and zone.wav would be lost.
    EXPECT_EQ (editor.takeCalls().joinIntoString (", "), "mapped 1 2, copy 1 2, load tiny.wav 1 2 purge");
    EXPECT_EQ (browser->getPreview().getSavedZoneFile(), folder.getChildFile ("zone.wav").getFullPathName());

    auto& list = browser->getNavigation().getFileList();
    // Selects a.wav, b.wav and c.wav in turn while the preview is on. A second copy here would
    // overwrite the saved mapping with that of a previewed file.
    for (int i = 0; i < 3; ++i)
        list.selectIndex (i);
    const auto during = editor.takeCalls();
    EXPECT_TRUE (during.contains ("load c.wav 1 2 purge")) << during.joinIntoString (", ");
    EXPECT_FALSE (during.contains ("copy 1 2")) << "the first saved zone stays saved";

    previewButton.setToggleState (false, juce::sendNotificationSync);
    // Playback stops first, then the mapping returns, then the file. This load keeps where the
    // preview loads purge.
    EXPECT_EQ (editor.takeCalls().joinIntoString (", "), "stop, paste 1 2, load zone.wav 1 2 keep");
    EXPECT_TRUE (browser->getPreview().getSavedZoneFile().isEmpty());

    // A "DisablePreview" ends the preview without restoring; a change of target restores first.
    previewButton.setToggleState (true, juce::sendNotificationSync);
    editor.takeCalls();
    broadcaster.sendActionMessage ("DisablePreview");
    // The broadcaster delivers later through the message loop, so the count shows when the browser
    // has handled the message.
    kivtest::runMessageLoopUntil ([&] { return browser->getDisablePreviewCount() == 1; });
    EXPECT_FALSE (previewButton.getToggleState());
    // Neither paste nor load appears, so the previewed file stays in the zone.
    EXPECT_EQ (editor.takeCalls().joinIntoString (", "), "stop");

    previewButton.setToggleState (true, juce::sendNotificationSync);
    editor.takeCalls();
    browser->selectPad (1, 2);
    EXPECT_TRUE (editor.takeCalls().isEmpty()) << "the same target keeps the preview";
    browser->selectPad (0, 0);
    // The zone kept tiny.wav after DisablePreview, so the preview started next saved that file and
    // gives it back now. It goes to the old target 1 2 and not to the newly chosen 0 0.
    EXPECT_EQ (editor.takeCalls().joinIntoString (", "), "stop, paste 1 2, load tiny.wav 1 2 keep");
    EXPECT_EQ (browser->getTargetRow(), 0);
}

// A line is a decimal colour, a semicolon and a path.
TEST (BrowserFavorites, LinesReadWhatTheyCan)
{
    struct Case { juce::String line; juce::uint32 colour; const char* path; };
    // The first semicolon splits, so a path may contain more of them, and a line without one is
    // all path with colour 0. The number is read as far as its digits go and cut to 32 bits: -1
    // becomes 0xffffffff, and 4294967297, which is 2 ^ 32 + 1, becomes 1.
    const Case cases[] {
        { "4288256409;/tmp/x", 0xff999999u, "/tmp/x" },
        { "/tmp/x", 0u, "/tmp/x" },
        { "  -1;/a;b", 0xffffffffu, "/a;b" },
        { "99999999999999999999999;/p", 0xffffffffu, "/p" }, // beyond 64 bits saturates
        { "12abc;/p", 12u, "/p" },
        { "junk;/p", 0u, "/p" },
        { "+4294967297;/p", 1u, "/p" },
        { ";", 0u, "" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = FavoriteLine::parse (c.line);
        EXPECT_EQ (parsed.colour, c.colour) << c.line;
        EXPECT_EQ (parsed.path, c.path) << c.line;
    }
    // Writes the first line of the table back unchanged: 0xff999999 is 4288256409 in decimal.
    EXPECT_EQ ((FavoriteLine { 0xff999999u, "/tmp/x" }.toLine()), "4288256409;/tmp/x");

    // The colour is random, so many draws are checked. The tolerance leaves room for 8-bit
    // channels: 0.7 of 255 is 178.5, and 178 or 179 gives 0.698 or 0.702.
    for (int i = 0; i < 1000; ++i)
    {
        const juce::Colour c (FavoriteDirectoryComponent::randomLightColour());
        EXPECT_EQ (c.getAlpha(), 0xff);
        EXPECT_NEAR (c.getBrightness(), 0.7f, 0.01f);
        EXPECT_LE (c.getSaturation(), 0.41f);
    }
}

TEST (BrowserFavorites, EditsKeepTheOtherLinesAndGiveTheSameLinesWhenMadeTwice)
{
    // The blank lines disappear in each expected result below, even where the edit itself changes
    // nothing.
    const juce::StringArray file { "1;/a", "", "2;/b;c", "/gone", "" };
    struct Case
    {
        const char* what;
        std::function<void (juce::StringArray&)> edit;
        juce::StringArray expected;
    };
    // Paths are compared with their letter case, so "/A" is added beside "/a". Adding a listed
    // folder keeps its old colour 1 and ignores the 7. Recolouring a path that is not listed adds
    // no line.
    const Case cases[] {
        { "add a new folder", [] (auto& l) { FavoriteLine::add (l, { 7, "/c" }); }, { "1;/a", "2;/b;c", "/gone", "7;/c" } },
        { "add a listed folder", [] (auto& l) { FavoriteLine::add (l, { 7, "/a" }); }, { "1;/a", "2;/b;c", "/gone" } },
        { "add a folder in other letters", [] (auto& l) { FavoriteLine::add (l, { 7, "/A" }); }, { "1;/a", "2;/b;c", "/gone", "7;/A" } },
        { "remove a path with a semicolon", [] (auto& l) { FavoriteLine::remove (l, "/b;c"); }, { "1;/a", "/gone" } },
        { "remove a line without colour", [] (auto& l) { FavoriteLine::remove (l, "/gone"); }, { "1;/a", "2;/b;c" } },
        { "recolour", [] (auto& l) { FavoriteLine::recolour (l, "/a", 9); }, { "9;/a", "2;/b;c", "/gone" } },
        { "recolour a folder not listed", [] (auto& l) { FavoriteLine::recolour (l, "/x", 9); }, { "1;/a", "2;/b;c", "/gone" } },
    };
    for (const auto& c : cases)
    {
        // Starts each case from a fresh copy, so the edits do not build on each other.
        auto lines = file;
        c.edit (lines);
        EXPECT_EQ (lines, c.expected) << c.what;
        // Making the edit again on its own result must change nothing, so a repeated request
        // cannot add a second line.
        c.edit (lines);
        EXPECT_EQ (lines, c.expected) << c.what << ", made twice";
    }

    EXPECT_TRUE (FavoriteLine::canHold ("/music/a b;c"));
    // A line break inside the path would be read back as two lines. A semicolon is no problem,
    // since the split is at the first one.
    EXPECT_FALSE (FavoriteLine::canHold ("/music/a\nb"));
    EXPECT_FALSE (FavoriteLine::canHold ("/music/a\rb"));
}

TEST_F (BrowserFixture, FavouritesKeepMissingFoldersAndWriteOnlyOnChanges)
{
    const auto kept = make ("Kept", true);
    const auto starred = make ("Starred", true);
    // An existing folder, a blank, a missing folder and a line without a separator: just the first
    // can get a tab, yet the rest, apart from the blank, must survive a write.
    editor.sampleLines = { "4288256409;" + kept.getFullPathName(), "", "4286611584;/nonexistent/unmounted drive",
                           "garbage without separator" };
    open();
    auto& nav = browser->getNavigation();
    ASSERT_EQ (nav.getFavorites().size(), 1);
    EXPECT_EQ (nav.getFavorites()[0]->getColour(), 0xff999999u);
    EXPECT_EQ (nav.getFavorites()[0]->getWidth(),
               FavoriteDirectoryComponent::tabWidth (kept.getFullPathName(), KivGraphicHelper::getFont (13.0f, 0, KivGraphicHelper::defaultTypefaceName)));
    EXPECT_EQ (editor.sampleSaves, 0) << "reading the list writes nothing";

    // Mode switches reread without writing.
    browser->getPresetsButton().setToggleState (true, juce::sendNotificationSync);
    browser->getSamplesButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (editor.sampleSaves, 0);

    // The star adds the folder's line after the file's own; the file keeps
    // the lines of missing folders where they were.
    nav.addFavoriteDirectory (starred);
    ASSERT_EQ (nav.getFavorites().size(), 2);
    // Three lines that were not blank plus the new one; the blank is dropped by this first write.
    ASSERT_EQ (editor.sampleLines.size(), 4);
    EXPECT_EQ (editor.sampleLines[0], "4288256409;" + kept.getFullPathName());
    EXPECT_EQ (editor.sampleLines[1], "4286611584;/nonexistent/unmounted drive");
    EXPECT_EQ (editor.sampleLines[2], "garbage without separator");
    // Checks only the end of the line, because its colour is not known in advance.
    EXPECT_TRUE (editor.sampleLines[3].endsWith (";" + starred.getFullPathName()));
    nav.addFavoriteDirectory (starred);
    EXPECT_EQ (nav.getFavorites().size(), 2) << "a folder is listed once";

    nav.deleteFavoriteDirectory (kept);
    EXPECT_EQ (nav.getFavorites().size(), 1);
    // Kept had the first line, so its path would be followed by a line break if the line were
    // still there.
    EXPECT_FALSE (editor.sampleLines.joinIntoString ("\n").contains (kept.getFullPathName() + "\n"));

    // A colour change recolours the tab of the current folder.
    nav.changeFavoriteColour (starred);
    EXPECT_TRUE (nav.getColourDialog().isVisible());
    // Called directly, in place of a choice in the dialog.
    nav.colourChanged (juce::Colour (0xff123456));
    // Starred moved to index 0 when the tab before it was deleted.
    EXPECT_EQ (nav.getFavorites()[0]->getColour(), 0xff123456u);
    EXPECT_TRUE (editor.sampleLines.contains (juce::String (0xff123456u) + ";" + starred.getFullPathName()));
    nav.getColourDialog().close();
}

TEST_F (BrowserFixture, AHugeMixedFavouritesFileLoadsWhatItCanAndKeepsTheRest)
{
    const auto kept = make ("Kept", true);
    juce::MemoryOutputStream out;
    const char* endings[] { "\r\n", "\n", "\r" };
    // Line i ends in CR LF, LF or CR in turn, all in one text.
    for (int i = 0; i < 100000; ++i)
        out << juce::String (i) << ";/missing/folder " << i << endings[i % 3];
    out << "4288256409;" << kept.getFullPathName();
    // Splits at each CR and each LF, so a CR LF pair leaves an empty entry behind. That happens
    // for 33334 of the lines and gives 133335 entries, of which 100001 hold text.
    editor.sampleLines.addTokens (out.toString(), "\r\n", "");
    open();
    auto& nav = browser->getNavigation();
    ASSERT_EQ (nav.getFavorites().size(), 1);
    EXPECT_EQ (editor.sampleSaves, 0);
    nav.colourChanged (juce::Colour (0xff445566)); // the current folder is not a favourite: no tab changes
    EXPECT_EQ (nav.getFavorites()[0]->getColour(), 0xff999999u);
    // One write happens although no colour changed, and it is the write that drops the empty
    // entries counted below.
    EXPECT_EQ (editor.sampleSaves, 1);
    ASSERT_EQ (editor.sampleLines.size(), 100001) << "every line but the empty ones";
    EXPECT_EQ (editor.sampleLines[99999], "99999;/missing/folder 99999");
    EXPECT_EQ (editor.sampleLines[100000], "4288256409;" + kept.getFullPathName());
}

TEST_F (BrowserFixture, ScansSurviveOddNamesVanishingFoldersAndTheBrowserClosing)
{
    // All of these are legal names on a Linux file system. The accented name is given as UTF-8
    // bytes, which is why it goes through fromUTF8() and not the plain constructor, which expects
    // ASCII.
    for (auto name : { " leading blank.wav", "new\nline.wav", "star*?.wav", "quote\"'.wav", "\xc3\xa9t\xc3\xa9.wav", "semi;colon.wav" })
        make (juce::String::fromUTF8 (name));
    open();
    EXPECT_EQ (browser->getNavigation().getFileList().getNumRows(), 6);

    // A folder removed between the request and the scan lists nothing.
    auto doomed = make ("doomed", true);
    for (int i = 0; i < 200; ++i)
        doomed.getChildFile ("f" + juce::String (i) + ".wav").create();
    // Returns before the scan is finished, which leaves room for the folder to vanish in the
    // meantime.
    browser->getNavigation().changeDirectory (doomed, {});
    doomed.deleteRecursively();
    waitForScan();
    EXPECT_EQ (browser->getNavigation().getFileList().getNumRows(), 0);

    // Closing while scans are queued and running waits for nothing long and leaves nothing behind.
    auto big = make ("big", true);
    // Enough files to keep a scan busy while further requests arrive.
    for (int i = 0; i < 3000; ++i)
        big.getChildFile ("s" + juce::String (i) + ".wav").create();
    // No wait between the requests or after them, so the browser is destroyed with work
    // outstanding.
    for (int i = 0; i < 5; ++i)
        browser->getNavigation().changeDirectory (big, {});
    browser.reset();
    // Gives messages posted before the browser went a chance to be delivered while this test is
    // still running, so a late one that touches it would show up here.
    kivtest::runMessageLoopFor (50);
}
