// Relinking missing samples as a person does it: the built editor in a real
// X11 window on the test's own Xvfb, the missing-sample dialog's buttons
// clicked through XTEST, the folders and the file answered by the dialog's
// file chooser seam, the window read back from the X server (PNGs kept), and
// the relinked zones' points read back and played.

#include <gtest/gtest.h>

#include "EditorWindow.h"
#include "browser/SampleNotFoundDialog.h"
#include "params/ParamHelper.h"
#include "samples/MappingLists.h"
#include "state/StateFixtures.h"

using namespace editortest;

namespace
{
struct Points
{
    int start, end, loopStart, loopEnd, loopEnabled;
    bool operator== (const Points& other) const
    {
        return start == other.start && end == other.end && loopStart == other.loopStart && loopEnd == other.loopEnd
            && loopEnabled == other.loopEnabled;
    }
};

std::ostream& operator<< (std::ostream& out, const Points& p)
{
    return out << p.start << "-" << p.end << " loop " << p.loopStart << "-" << p.loopEnd << (p.loopEnabled ? " on" : " off");
}

const Points wanted { 1000, 30000, 5000, 20000, 1 };

struct MissingSampleWindow : public ::testing::Test, public EditorWindow
{
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no Xvfb with XTEST: scripts/setup.sh installs it";

        // Three zones, one a layer, each with its own range and loop, whose
        // files then move away.
        const char* names[] = { "Kick.wav", "Snare.wav", "Hat.wav" };
        for (int layer = 0; layer < 3; ++layer)
        {
            files[layer] = statefixtures::writeSine (samples, juce::String ("kit/") + names[layer], 110.0 * (layer + 1), 44100);
            statefixtures::mapFiles (*core, layer, { files[layer] });
            auto* zone = zoneOf (layer);
            zone->startsample = wanted.start;
            zone->endsample = wanted.end;
            zone->loopstartsample = wanted.loopStart;
            zone->loopendsample = wanted.loopEnd;
            zone->loopenabled = wanted.loopEnabled;
        }
        preset = samples.file ("Kit.kivsmpl");
        ASSERT_TRUE (core->savePreset (preset));
        moved = samples.file ("moved");
        ASSERT_TRUE (moved.getChildFile ("deeper").createDirectory());
        for (int layer = 0; layer < 3; ++layer)
            ASSERT_TRUE (files[layer].moveFileTo (moved.getChildFile ("deeper").getChildFile (files[layer].getFileName())));

        ASSERT_NO_FATAL_FAILURE (showWindow());
        dialog = &editor->getSampleNotFoundDialog();
        dialog->getFileChooser().setScript ([this] (const FileChooserSeam::Request& request, FileChooserSeam::Answer done) {
            requests.push_back (request);
            done (answer);
        });
        ASSERT_TRUE (core->loadPreset (preset, true));
        ASSERT_TRUE (statefixtures::waitForJobs (*core));
        for (int layer = 0; layer < 3; ++layer)
            ASSERT_EQ (pointsOf (layer), wanted) << "the preset's points while the file is missing";
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return dialog->isShowing() && dialog->getNumRows() == 3; }, 60000));
        kivtest::runMessageLoopFor (50);
    }

    void TearDown() override
    {
        close();
        core->getProperties()->removeValue ("sampleNotFoundDirectory");
    }

    MappedSample* zoneOf (int layer) { return core->getAudioDataLoader()->getMappingLists().getZone (layer, 0); }

    Points pointsOf (int layer)
    {
        const auto* z = zoneOf (layer);
        return { z->startsample, z->endsample, z->loopstartsample, z->loopendsample, z->loopenabled };
    }

    /** Clicks a button of the dialog and waits until what it started has landed. */
    void clickAndSettle (juce::Component& button, int rowsAfter)
    {
        click (centreOf (button));
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! dialog->isSearching(); }, 60000));
        ASSERT_TRUE (statefixtures::waitForJobs (*core));
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return dialog->getNumRows() == rowsAfter; }, 60000))
            << "rows: " << dialog->getNumRows();
    }

    samplefixtures::TempFolder samples;
    juce::File files[3], preset, moved, answer;
    SampleNotFoundDialog* dialog = nullptr;
    std::vector<FileChooserSeam::Request> requests;
};
} // namespace

TEST_F (MissingSampleWindow, RelinkedZonesKeepTheirRangeAndLoop)
{
    // Where the second row's path shows, in window pixels.
    const auto rowArea = editor->getLocalArea (dialog->getRow (1), dialog->getRow (1)->getLocalBounds());
    const juce::Point<int> secondRow (rowArea.getX() + 4, rowArea.getCentreY());
    // Once the window stands still: the dialog has painted its rows.
    const auto threeRows = grabWhenStill ("missing-sample-dialog-three-rows");
    ASSERT_TRUE (threeRows.isValid());

    // "BROWSE FOLDER" on the snare's row: a search of one name.
    answer = moved;
    auto* snareRow = dialog->getRow (1);
    ASSERT_EQ (juce::File (snareRow->getPathLabel().getText()), files[1]);
    ASSERT_NO_FATAL_FAILURE (clickAndSettle (snareRow->getBrowseFolderButton(), 2));
    EXPECT_EQ (juce::File (zoneOf (1)->url), moved.getChildFile ("deeper/Snare.wav"));
    EXPECT_EQ (zoneOf (1)->frameCount.load(), 44100);
    EXPECT_EQ (pointsOf (1), wanted) << "BROWSE FOLDER";

    // "BROWSE" on the hat's row: the file itself; its row goes at once.
    answer = moved.getChildFile ("deeper/Hat.wav");
    auto* hatRow = dialog->getRow (1);
    ASSERT_EQ (juce::File (hatRow->getPathLabel().getText()), files[2]);
    ASSERT_NO_FATAL_FAILURE (clickAndSettle (hatRow->getBrowseButton(), 1));
    EXPECT_EQ (juce::File (dialog->getRow (0)->getPathLabel().getText()), files[0]);
    EXPECT_EQ (zoneOf (2)->frameCount.load(), 44100);
    EXPECT_EQ (pointsOf (2), wanted) << "BROWSE";
    const auto oneRow = grabShowing (
        [&] (const kivtest::WindowPixels& pixels) { return pixels.at (secondRow.x, secondRow.y) != threeRows.at (secondRow.x, secondRow.y); },
        "missing-sample-dialog-one-row");
    ASSERT_TRUE (oneRow.isValid());
    EXPECT_NE (oneRow.at (secondRow.x, secondRow.y), threeRows.at (secondRow.x, secondRow.y))
        << "the second row's place no longer shows a row";

    // "FIND SAMPLES IN FOLDER AND SUB-FOLDERS..." for the rest: the dialog
    // says where the kick was found, and closes on "OK".
    answer = moved;
    ASSERT_NO_FATAL_FAILURE (clickAndSettle (dialog->getFindButton(), 0));
    ASSERT_EQ (dialog->getReport().size(), 1);
    EXPECT_TRUE (dialog->getReport()[0].startsWith ("Layer A, zone 1: Kick.wav relinked to ")) << dialog->getReport()[0];
    kivtest::runMessageLoopFor (100);
    EXPECT_TRUE (grab ("missing-sample-dialog-report").isValid());
    click (centreOf (dialog->getOkButton()));
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! dialog->isShowing(); }, 60000));
    EXPECT_EQ (zoneOf (0)->frameCount.load(), 44100);
    EXPECT_EQ (pointsOf (0), wanted) << "FIND SAMPLES";
    EXPECT_TRUE (core->getParamHelper()->allSamplesFound.load());

    // Played (the zones share their keys): the loop holds the note past the
    // 29,000 frames that the range alone would last.
    const auto rendered = statefixtures::renderNote (*core, 41, 44100);
    EXPECT_GT (rendered.getRMSLevel (0, 36000, 8000), 0.05f) << "the loop still sounds past the range's end";
}
