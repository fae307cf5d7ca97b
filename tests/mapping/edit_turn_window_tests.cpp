// The mapping editor's DELETE while a long load holds the loader, in the
// plug-in's editor in a real X11 window on the test's own Xvfb: the press
// returns at once and the editor keeps answering; the zones go once the load
// is done, with the loads queued into them since. A preset restore that comes
// first takes the turn away: then nothing of the new layer is deleted. A
// region list dropped on the key grid beyond the limit says why.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "MappingFixture.h"
#include "common/HeldLoad.h"
#include "common/TestHelpers.h"
#include "common/XDrop.h"
#include "mapping/DroppedRegions.h"
#include "mapping/MappingDialog.h"
#include "mapping/MappingDialogKeyComponent.h"
#include "mapping/MappingDialogViewComponent.h"
#include "samples/ZoneGuard.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivColourIds.h"

namespace
{
constexpr int layerB = 1;

struct EditTurnWindow : public mappingtest::MappingEditorWindow
{
    void SetUp() override
    {
        MappingEditorWindow::SetUp();
        if (IsSkipped())
            return;
        sample = mappingtest::writeWave (folder.getChildFile ("zone.wav"), 2000, [] (int f) { return (float) std::sin (f * 0.05); });
    }

    /** count zones of layer B, one key each from key 20. */
    juce::Array<MappedSample*> addZones (int count)
    {
        juce::Array<MappedSample*> zones;
        for (int i = 0; i < count; ++i)
            zones.add (editortest::addZone (loader(), sample, 20 + i, 20 + i, 20 + i, layerB));
        return zones;
    }

    /** Whether the window shows a zone in the key grid at key k's middle,
        halfway up the velocity range (the grid's background colour where
        none is); waited for until the server shows it, or false. */
    bool gridShowsZoneAt (int key, bool shown)
    {
        auto& grid = dialog().getView().getKeyGrid();
        const auto local = juce::Point<float> (((float) key + 0.5f) * grid.keyWidth(), (float) grid.gridHeight() * 0.5f);
        const auto p = editor->getLocalPoint (&grid, local).roundToInt();
        const auto background = grid.findColour (KivColourIds::backgroundColourId);
        return kivtest::runMessageLoopUntil ([&] {
            const auto pixels = kivtest::grabWindowPixels (window);
            return pixels.isValid()
                   && (editortest::colourDistance (juce::Colour (pixels.at (p.x, p.y)), background) > 6) == shown;
        }, 5000);
    }

    bool allEditsDone()
    {
        return kivtest::runMessageLoopUntil ([this] { return loader().getNumQueuedEdits() == 0; }, 20000);
    }

    juce::File sample;
};
} // namespace

TEST_F (EditTurnWindow, DeleteDuringALongLoadHappensAfterItAndTheEditorAnswers)
{
    const auto zones = addZones (40);
    openThroughMessage();
    auto& d = dialog();
    const juce::Array<MappedSample*> chosen (zones.begin(), 30);
    d.getView().selectMapping (chosen[0]);
    d.getView().setSelectedMappings (chosen);

    kivtest::HeldLoad load (loader());
    ASSERT_TRUE (load.isHolding());
    pressButton (d.getDeleteButton());
    EXPECT_EQ (loader().getNumQueuedEdits(), 1) << "the press reached DELETE, which waits its turn";
    // The current zone steps to the next file after the press: a load queued
    // into a zone that is about to go, which must go with it.
    pressButton (d.getNextButton());
    EXPECT_TRUE (kivtest::messageThreadAnswers());
    EXPECT_EQ (zoneCount (layerB), 40) << "nothing is deleted while the load holds the loader";
    EXPECT_TRUE (gridShowsZoneAt (25, true));
    grab ("delete_waiting_for_long_load");

    load.release();
    ASSERT_TRUE (allEditsDone());
    waitForLoads();
    ASSERT_EQ (zoneCount (layerB), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (zoneAt (layerB, i)->lowkey, 50 + i) << "the zones not chosen stay";
    auto* shown = d.getView().getCurrentMapping();
    ASSERT_NE (shown, nullptr);
    EXPECT_TRUE (store().containsMapping (layerB, shown)) << "the view shows a zone that is there";
    EXPECT_EQ (d.getView().getKeyGrid().getSelectedMappings(), juce::Array<MappedSample*> (shown));
    EXPECT_TRUE (gridShowsZoneAt (25, false)) << "the deleted zones are gone from the grid";
    EXPECT_TRUE (gridShowsZoneAt (55, true));
    grab ("delete_after_long_load");
}

// A preset restore empties the loader's queue before the delete's turn: the
// layer it builds may hold new zones where the chosen ones were, so nothing of
// it is deleted.
TEST_F (EditTurnWindow, ARestoreBeforeTheTurnKeepsTheNewZones)
{
    const auto zones = addZones (12);
    juce::MemoryBlock state;
    core->getStateInformation (state);
    openThroughMessage();
    auto& d = dialog();
    d.getView().selectMapping (zones[0]);
    d.getView().setSelectedMappings (zones);

    kivtest::HeldLoad load (loader());
    ASSERT_TRUE (load.isHolding());
    pressButton (d.getDeleteButton());
    ASSERT_EQ (loader().getNumQueuedEdits(), 1);

    core->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (allEditsDone());
    waitForLoads();
    EXPECT_EQ (zoneCount (layerB), 12) << "the restored layer keeps every zone";
    for (int i = 0; i < zoneCount (layerB); ++i)
        EXPECT_EQ (zoneAt (layerB, i)->frameCount.load(), 2000);
}

// The key grid takes region lists as text drops: one longer than an SFZ file
// may be adds nothing and says why.
TEST_F (EditTurnWindow, ARegionListBeyondTheLimitDroppedOnTheGridSaysWhy)
{
    addZones (2);
    openThroughMessage();
    auto& grid = dialog().getView().getKeyGrid();
    kivtest::XDrop drop;
    const auto p = centreOf (grid);
    drop.dropText (window, p.x, p.y,
                   ("<regions>" + juce::String::repeatedString ("<region/>", maxDroppedRegions + 1) + "</regions>").toStdString());
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return drop.isFinished(); }, 60000));
    EXPECT_TRUE (drop.wasFinishedByTarget());
    auto& info = editor->getInfoDialog();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return info.isShowing(); }, 60000));
    EXPECT_EQ (info.getText(), tooManyDroppedRegionsMessage (maxDroppedRegions + 1));
    grab ("grid_region_list_refused");
    pressButton (info.getOkButton());
    waitForLoads();
    EXPECT_EQ (zoneCount (layerB), 2);
}
