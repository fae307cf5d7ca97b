// Whole-layer edits as a person makes them in the plug-in's editor, in a real
// X11 window on the test's own Xvfb: files and text dropped on the ALL page's
// layer strips through XDND from another "program", PASTE pressed through
// XTEST, an SFZ file chosen in the side browser or in "Load...". While the
// loader's worker is held by a long load, the editor answers and the edit
// waits its turn; a file or list the editor refuses says why in the info box.
#include <gtest/gtest.h>

#include "common/HeldLoad.h"
#include "common/TestHelpers.h"
#include "common/XDrop.h"
#include "editor/EditorTestSupport.h"
#include "editor/EditorWindow.h"
#include "editor/KivComponent.h"
#include "editor/SampleFolderTest.h"
#include "browser/KivFileListComponent.h"
#include "browser/KivFileNavigation.h"
#include "browser/KivSampleBrowserComponent.h"
#include "browser/PresetBrowser.h"
#include "browser/PresetChooser.h"
#include "browser/PresetComponent.h"
#include "mapping/DroppedRegions.h"
#include "panels/KivSampleLayerComponent.h"
#include "panels/KivSampleLayerOverviewComponent.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivColourIds.h"

namespace
{
/** A 16-bit stereo WAV of constant level. */
juce::File writeWave (const juce::File& file, int frames)
{
    return editortest::writeStereoWave (file, frames, [] (int) { return 0.25f; });
}

struct LayerEditWindow : public editortest::SampleFolderTest<editortest::EditorWindow>
{
    void SetUp() override
    {
        SampleFolderTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE (showWindow());
        showTab (0);
    }

    void showTab (int index)
    {
        editor->getMainTabs().setCurrentTabIndex (index);
        kivtest::runMessageLoopFor (60);
    }

    /** A drop through XDND at the centre of a component, waited for until the
        drop is over. The framework hands the component what was dropped in a
        message of its own: the test waits for the outcome it checks. */
    void dropOn (juce::Component& target, const std::function<void (kivtest::XDrop&, juce::Point<int>)>& drop)
    {
        ASSERT_TRUE (target.isShowing());
        kivtest::XDrop xdrop;
        drop (xdrop, centreOf (target));
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return xdrop.isFinished(); }, 60000));
        EXPECT_TRUE (xdrop.wasFinishedByTarget()) << "the window took part in the drop";
    }

    void dropFile (juce::Component& target, const juce::File& file)
    {
        dropOn (target, [&] (kivtest::XDrop& d, juce::Point<int> p) {
            d.dropFiles (window, p.x, p.y, { file.getFullPathName().toStdString() });
        });
    }

    void dropText (juce::Component& target, const juce::String& text)
    {
        dropOn (target, [&] (kivtest::XDrop& d, juce::Point<int> p) { d.dropText (window, p.x, p.y, text.toStdString()); });
    }

    InfoDialog& info() { return editor->getInfoDialog(); }

    /** The info box as the window shows it: its box drawn over the editor
        (a point of the box beside the text has the box's colour), waited
        for until the server shows the repaint. */
    void expectInfoBoxOnScreen (const juce::String& name)
    {
        auto& d = info();
        const auto box = juce::Rectangle<int> ((d.getWidth() - 450) / 2, (d.getHeight() - 300) / 2, 450, 300);
        const auto p = editor->getLocalPoint (&d, box.getPosition() + juce::Point<int> (30, 30));
        const auto expected = d.findColour (KivColourIds::backgroundColourId).brighter (0.4f);
        const auto boxShows = [&] {
            const auto pixels = kivtest::grabWindowPixels (window);
            return pixels.isValid() && editortest::colourDistance (juce::Colour (pixels.at (p.x, p.y)), expected) <= 3;
        };
        EXPECT_TRUE (kivtest::runMessageLoopUntil (boxShows, 60000)) << "the info box shows";
        grab (name);
    }

    juce::StringArray urls (int layer)
    {
        juce::StringArray list;
        for (int i = 0; i < zoneCount (layer); ++i)
            list.add (zoneAt (layer, i)->url);
        return list;
    }
};
} // namespace

// A file and an SFZ file dropped on two strips while a long load holds the
// loader: the drops return at once, the editor keeps answering and nothing
// changes yet; once the load is done, both layers are replaced, in the order
// of the drops.
TEST_F (LayerEditWindow, DropsOnStripsDuringALongLoadLandAfterIt)
{
    const auto wave = writeWave (folder.getChildFile ("dropped.wav"), 700);
    writeWave (folder.getChildFile ("tone.wav"), 500);
    const auto sfz = folder.getChildFile ("kit.sfz");
    sfz.replaceWithText ("<region> sample=tone.wav lokey=40 hikey=50\n<region> sample=tone.wav lokey=51 hikey=60\n");
    const auto old = writeWave (folder.getChildFile ("old.wav"), 300);
    for (int layer : { 1, 2 })
    {
        clearLayer (layer);
        editortest::addZone (loader(), old, 30, 40, 35, layer);
    }

    kivtest::HeldLoad load (loader());
    ASSERT_TRUE (load.isHolding());
    dropFile (editor->getLayerStrip (1), wave);
    ASSERT_TRUE (waitFor ([this] { return loader().getNumQueuedEdits() == 1; })) << "the first drop reached its strip";
    dropFile (editor->getLayerStrip (2), sfz);
    ASSERT_TRUE (waitFor ([this] { return loader().getNumQueuedEdits() == 2; }))
        << "both drops reached their strips and wait their turn";
    EXPECT_TRUE (kivtest::messageThreadAnswers());
    grab ("strip_drops_waiting");
    EXPECT_EQ (urls (1), juce::StringArray (old.getFullPathName()));
    EXPECT_EQ (urls (2), juce::StringArray (old.getFullPathName()));

    load.release();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return loader().getNumQueuedEdits() == 0; }, 60000));
    waitForLoads();
    ASSERT_EQ (zoneCount (1), 1);
    EXPECT_EQ (zoneAt (1, 0)->url, wave.getFullPathName());
    EXPECT_EQ (zoneAt (1, 0)->frameCount.load(), 700);
    ASSERT_EQ (zoneCount (2), 2) << "the SFZ file's regions";
    EXPECT_EQ (zoneAt (2, 1)->lowkey, 51);
    EXPECT_EQ (zoneAt (2, 1)->frameCount.load(), 500);
    EXPECT_FALSE (info().isShowing());
}

// PASTE on layer C's page while a long load holds the loader: the layer is
// replaced by the copy once the load is done.
TEST_F (LayerEditWindow, PasteDuringALongLoadReplacesTheLayerAfterIt)
{
    const auto a = writeWave (folder.getChildFile ("a.wav"), 300);
    const auto b = writeWave (folder.getChildFile ("b.wav"), 400);
    clearLayer (0);
    editortest::addZone (loader(), a, 30, 40, 35, 0);
    editortest::addZone (loader(), b, 41, 50, 45, 0);
    clearLayer (2);
    editortest::addZone (loader(), b, 60, 70, 65, 2);

    showTab (1);
    pressButton (editor->getLayerPage (0).getCopyButton());
    ASSERT_TRUE (juce::SystemClipboard::getTextFromClipboard().contains ("samplelayer0"));

    kivtest::HeldLoad load (loader());
    ASSERT_TRUE (load.isHolding());
    showTab (3);
    pressButton (editor->getLayerPage (2).getPasteButton());
    EXPECT_EQ (loader().getNumQueuedEdits(), 1) << "the press reached PASTE, which waits its turn";
    EXPECT_TRUE (kivtest::messageThreadAnswers());
    EXPECT_EQ (urls (2), juce::StringArray (b.getFullPathName()));

    load.release();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return loader().getNumQueuedEdits() == 0; }, 60000));
    waitForLoads();
    ASSERT_EQ (urls (2), juce::StringArray (a.getFullPathName(), b.getFullPathName()));
    EXPECT_EQ (zoneAt (2, 1)->frameCount.load(), 400);
    EXPECT_EQ (zoneCount (0), 2) << "layer A is unchanged";
    grab ("paste_after_long_load");
}

// What the strips cannot take says why, in the info box over the editor, and
// leaves the layer as it was: an SFZ file made of #include lines (no region),
// and a region list longer than an SFZ file may be.
TEST_F (LayerEditWindow, ARefusedSfzFileOrRegionListSaysWhyWhereItWasDropped)
{
    const auto kept = writeWave (folder.getChildFile ("kept.wav"), 300);
    for (int layer : { 1, 3 })
    {
        clearLayer (layer);
        editortest::addZone (loader(), kept, 30, 40, 35, layer);
    }
    const auto includes = folder.getChildFile ("includes.sfz");
    includes.replaceWithText ("#include \"strings.sfz\"\n#include \"winds.sfz\"\n");

    dropFile (editor->getLayerStrip (1), includes);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return info().isShowing(); }, 60000)) << "the refusal shows";
    EXPECT_EQ (info().getText(), "The SFZ file holds no region: " + includes.getFullPathName());
    expectInfoBoxOnScreen ("strip_sfz_refused");
    pressButton (info().getOkButton());
    EXPECT_FALSE (info().isShowing());

    dropText (editor->getLayerStrip (3),
              "<regions>" + juce::String::repeatedString ("<region/>", maxDroppedRegions + 1) + "</regions>");
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return info().isShowing(); }, 60000));
    EXPECT_EQ (info().getText(), tooManyDroppedRegionsMessage (maxDroppedRegions + 1));
    expectInfoBoxOnScreen ("strip_region_list_refused");
    pressButton (info().getOkButton());

    waitForLoads();
    for (int layer : { 1, 3 })
        EXPECT_EQ (urls (layer), juce::StringArray (kept.getFullPathName())) << "layer " << layer << " stays";
}

// An SFZ file chosen in the side browser (a double-click on its row, with a
// layer's tab shown) or in the preset menu's "Load..." chooser says why it
// was not imported.
TEST_F (LayerEditWindow, AnSfzFileChosenInTheBrowserOrLoadSaysWhyItWasRefused)
{
    const auto includes = folder.getChildFile ("includes.sfz");
    includes.replaceWithText ("#include \"strings.sfz\"\n");
    const auto expected = "The SFZ file holds no region: " + includes.getFullPathName();

    showTab (2);
    auto& navigation = editor->getBrowser().getNavigation();
    ASSERT_EQ (navigation.getMode(), KivFileNavigation::presetsMode) << "the browser shows programs first";
    navigation.changeDirectory (folder, includes);
    auto& list = navigation.getFileList();
    juce::Component* row = nullptr;
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] {
        for (int i = 0; i < list.getNumRows(); ++i)
            if (list.getRow (i)->getFile() == includes && list.getRow (i)->isShowing())
                row = list.getRow (i);
        return row != nullptr;
    }, 60000)) << "the browser lists the file";
    const auto p = centreOf (*row);
    moveAndWait (p);
    // Sent back to back: the server's times make them one double click however late they are read.
    for (int click = 0; click < 2; ++click)
    {
        input.press (window, p.x, p.y);
        input.release (window, p.x, p.y);
    }
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return info().isShowing(); }, 60000)) << "the refusal shows";
    EXPECT_EQ (info().getText(), expected);
    expectInfoBoxOnScreen ("browser_sfz_refused");
    pressButton (info().getOkButton());

    auto& presetBrowser = editor->getPresetBar().getChooser().getPresetBrowser();
    presetBrowser.getFileChooser().setScript ([&] (const FileChooserSeam::Request&, FileChooserSeam::Answer done) {
        done (includes);
    });
    presetBrowser.presetLoad();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return info().isShowing(); }, 60000));
    EXPECT_EQ (info().getText(), expected);
    pressButton (info().getOkButton());
}
