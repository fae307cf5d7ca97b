// The mapping editor in the plug-in's real window while the instrument plays:
// what its message thread does at a large screen's size, where the overview's
// label sits, and that the editor opens at the largest scale. The window is
// read back from the test's own Xvfb.
#include <gtest/gtest.h>

#include <iostream>

#include "EditorWindow.h"
#include "MappingFixture.h"
#include "common/FileSystemCallCounter.h"
#include "common/PlayingHost.h"
#include "common/TestHelpers.h"
#include "mapping/MappingDialog.h"
#include "mapping/MappingDialogKeyComponent.h"
#include "mapping/MappingDialogWaveComponent.h"
#include "mapping/MappingDialogViewComponent.h"
#include "mapping/MappingDialogWaveOverviewComponent.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "widgets/KivColourIds.h"

using namespace editortest;

namespace
{
constexpr int layerB = 1;

struct MappingPageWindow : public mappingtest::MappingEditorWindow
{
    /** A ten-second looped sample on keys 36-96 of layer B, the editor open on it. */
    MappedSample* openOnALongLoop()
    {
        const auto file = mappingtest::writeWave (folder.getChildFile ("long.wav"), 441000, [] (int f) {
            return 0.5f * (float) std::sin (f * 0.031) * (float) std::sin (f * 0.00021);
        });
        auto* zone = editortest::addZone (loader(), file, 36, 96, 60, layerB);
        {
            const juce::ScopedLock lock (store().getLock());
            zone->loopenabled = 1;
            zone->loopstartsample = 0;
            zone->loopendsample = 440999;
        }
        core->getParams()->getParameter ("sampleenabledb")->setValueNotifyingHost (1.0f);
        core->getParams()->getParameter ("numvoices")->setValueNotifyingHost (1.0f); // all twelve
        loader().sendActionMessage ("B");
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return dialog().isShowing(); }, 60000));
        dialog().getView().selectMapping (zone);
        kivtest::runMessageLoopFor (200);
        return zone;
    }

    /** The editor at the size the window gets from a host, painted, and its
        scale written to the settings (the one-shot a resize starts). */
    void resizeTo (int width, int height)
    {
        const int writes = core->getProperties()->getSettingsWriteCount();
        editor->setSize (width, height);
        kivtest::runMessageLoopUntil ([&] { return core->getProperties()->getSettingsWriteCount() > writes; }, 5000);
        grabWhenStill();
    }
};

// With notes playing, the mapping page repaints only what the play markers
// and the played keys changed: at the sizes of today's screens the window's
// message thread reads no sample and lists no folder while it follows the
// voices (the outline was drawn once). How long its loop is held is
// measured by the benchmarks (EditorHold/7 and 8).
TEST_F (MappingPageWindow, WithNotesPlayingTheWindowReadsNothingOnLargeScreens)
{
    auto* zone = openOnALongLoop();
    for (const auto size : { juce::Point<int> (1330, 720), juce::Point<int> (2516, 1362) })
    {
        const auto name = juce::String (size.x) + "x" + juce::String (size.y);
        SCOPED_TRACE (name);
        resizeTo (size.x, size.y);
        ASSERT_EQ (dialog().getView().getCurrentMapping(), zone);
        kivtest::PlayingHost host (*core);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return host.blocks() > 12 * 40; }, 60000)) << "all twelve struck";
        kivtest::filesystem::watch ({ folder.getFullPathName().toStdString() });
        const int blocksBefore = host.blocks();
        kivtest::runMessageLoopUntil ([&] { return host.blocks() > blocksBefore + 6 * 40; }, 60000);
        const auto touched = kivtest::filesystem::watched();

        int playing = 0;
        for (const auto& flag : zone->voicePlaying)
            playing += flag != 0 ? 1 : 0;
        EXPECT_GE (playing, 10) << "the voices play the shown zone";
        grab ("mapping_page_playing_" + name);
        EXPECT_TRUE (touched.opened.empty() && touched.listed.empty()) << touched.describe();
    }
}

// "JUMP TO:" stands on the editor's background: its pixels are the same
// whether the outline of a loud sample or of a silent one lies under it.
TEST_F (MappingPageWindow, TheJumpLabelIsNotDrawnOverTheOutline)
{
    auto* loud = openOnALongLoop();
    const auto silentFile = mappingtest::writeWave (folder.getChildFile ("silent.wav"), 441000, [] (int) { return 0.0f; });
    auto* silent = editortest::addZone (loader(), silentFile, 100, 110, 105, layerB);
    {
        const juce::ScopedLock lock (store().getLock());
        silent->loopenabled = 1;
        silent->loopstartsample = 0;
        silent->loopendsample = 440999;
    }
    auto& overview = dialog().getView().getOverview();
    const auto box = editor->getLocalArea (&overview, juce::Rectangle<int> (overview.getWidth() - 168, 6, 54, 16));
    const auto labelPixels = [&] (MappedSample* zone, const juce::String& name) {
        dialog().getView().selectMapping (zone);
        const auto pixels = grabWhenStill (name);
        std::vector<juce::uint32> inBox;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                inBox.push_back (pixels.at (x, y));
        return inBox;
    };
    const auto overLoud = labelPixels (loud, "mapping_page_jump_label_loud");
    const auto overSilent = labelPixels (silent, "mapping_page_jump_label_silent");
    ASSERT_EQ (overLoud.size(), overSilent.size());
    int differing = 0;
    for (size_t i = 0; i < overLoud.size(); ++i)
        differing += colourDistance (juce::Colour (overLoud[i]), juce::Colour (overSilent[i])) > 3 ? 1 : 0;
    EXPECT_EQ (differing, 0) << "of " << overLoud.size() << " pixels around the label";

    // The outline itself still shows beside the label.
    const auto beside = editor->getLocalArea (&overview, juce::Rectangle<int> (overview.getWidth() - 300, 6, 54, 16));
    dialog().getView().selectMapping (loud);
    const auto pixels = grabWhenStill();
    const auto background = dialog().findColour (KivColourIds::backgroundColourId);
    int outline = 0;
    for (int y = beside.getY(); y < beside.getBottom(); ++y)
        for (int x = beside.getX(); x < beside.getRight(); ++x)
            outline += colourDistance (juce::Colour (pixels.at (x, y)), background) > 40 ? 1 : 0;
    EXPECT_GT (outline, 50);
}

// Opening the editor at the largest scale (7980 x 4320): its construction and
// first paint, measured on the message thread (reported, not bounded).
TEST_F (MappingPageWindow, OpeningTheEditorAtScaleSixIsMeasured)
{
    close();
    setSetting ("scale", "6");
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto& e = open();
    e.setTopLeftPosition (0, 0);
    e.addToDesktop (0);
    e.setVisible (true);
    const auto shown = juce::Time::getMillisecondCounterHiRes();
    ASSERT_NE (e.getPeer(), nullptr);
    e.getPeer()->performAnyPendingRepaintsNow();
    const auto painted = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (e.getWidth(), 7980);
    EXPECT_EQ (e.getHeight(), 4320);
    std::cout << "the editor at scale 6: built and shown in " << juce::roundToInt (shown - started)
              << " ms, first painted after " << juce::roundToInt (painted - started) << " ms\n";
    close();
}
} // namespace

namespace
{
/** Layer B's editor on a zone of a short sample among `zones` zones: the
    others lie on one key each over every velocity band, on keys 100-127
    away from where the actions below act, or stacked on keys 20-60 under
    them (round robins, the velocity layers of an imported bank); they hold
    no sample (the grid draws them all the same). */
struct LargeLayerWindow : public MappingPageWindow
{
    MappedSample* openAmong (int zones, bool stackedUnder = false)
    {
        for (const auto* name : { "a.wav", "b.wav" })
            mappingtest::writeWave (folder.getChildFile (name), 4410, [] (int f) { return 0.4f * (float) std::sin (f * 0.05); });
        auto* shown = editortest::addZone (loader(), folder.getChildFile ("a.wav"), 30, 34, 32, layerB);
        auto* other = editortest::addZone (loader(), folder.getChildFile ("b.wav"), 50, 54, 52, layerB);
        {
            const juce::ScopedLock lock (store().getLock());
            shown->velocitystart = other->velocitystart = 20;
            shown->velocityend = other->velocityend = 100;
        }
        loader().setLoading (true, false);
        {
            const juce::ScopedLock lock (store().getLock());
            auto& lists = loader().getMappingLists();
            lists.reserveZones (layerB, zones);
            for (int i = 2; i < zones; ++i)
            {
                auto* zone = lists.addMappedSample (layerB);
                const int keys = stackedUnder ? 41 : 28;
                zone->lowkey = zone->highkey = zone->rootkey = (stackedUnder ? 20 : 100) + i % keys;
                zone->velocitystart = (i / keys) % 12 * 10;
                zone->velocityend = zone->velocitystart + 10;
            }
        }
        loader().setLoading (false, false);
        core->getParams()->getParameter ("sampleenabledb")->setValueNotifyingHost (1.0f);
        loader().sendActionMessage ("B");
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return dialog().isShowing(); }, 60000));
        dialog().getView().selectMapping (shown);
        grabWhenStill();
        return shown;
    }

    /** Zones the editor has looked at: the key grid's, and the store's walks for kept zones. */
    juce::int64 visits()
    {
        return dialog().getView().getKeyGrid().getZonesVisited() + store().getZonesWalked();
    }

    juce::Point<int> onGrid (int key, int velocity)
    {
        auto& grid = dialog().getView().getKeyGrid();
        const auto r = grid.zoneBounds (key, key, velocity, velocity);
        return editor->getLocalPoint (&grid, juce::Point<float> (r.getX() + 2.0f, r.getY()).toInt());
    }

    void dragBy (juce::Point<int> from, int dx) { drag (from, from + juce::Point<int> (dx, 0)); }
};
} // namespace

// Each action on the mapping page looks at the zones where it acts and the
// few it changed, whatever the layer holds besides: with 50,000 zones as
// with 100, a click, a step of the sample, a drag of a zone, a zoom and a
// scroll of the wave, and the paints and timers that follow them, look at a
// few hundred zones at most (a walk of the layer alone would be 50,000).
// With the zones stacked under the pointer (a hundred on each key and
// velocity band at 50,000), an action looks at the spots there (a dozen keys
// of twelve bands, for each paint of a drag), not at each zone of them: a
// walk of the zones on those keys alone would be some 14,000 a paint.
TEST_F (LargeLayerWindow, EveryActionLooksAtTheZonesWhereItActsNotAtTheLayer)
{
    bool first = true;
    for (const auto& [zones, stackedUnder] : { std::pair (100, false), std::pair (50000, false), std::pair (1000, true),
                                               std::pair (50000, true) })
    {
        const juce::int64 bound = stackedUnder ? 2500 : 1000;
        SCOPED_TRACE (juce::String (zones) + " zones" + (stackedUnder ? ", stacked under the actions" : ""));
        if (! first)
        {
            close();
            core = std::make_unique<KivCore>();
            clearLayer (layerB);
            ASSERT_NO_FATAL_FAILURE (showWindow());
        }
        first = false;
        auto* shown = openAmong (zones, stackedUnder);
        ASSERT_EQ (dialog().getView().getCurrentMapping(), shown);
        auto& view = dialog().getView();
        const auto counted = [&] (const char* action, const std::function<void()>& act) {
            const auto before = visits();
            act();
            grabWhenStill();
            const auto looked = visits() - before;
            std::cout << action << " among " << zones << (stackedUnder ? " stacked" : "") << " zones: " << looked
                      << " zones looked at\n";
            EXPECT_LE (looked, bound) << action;
        };

        counted ("selecting a zone", [&] {
            click (onGrid (52, 60));
            EXPECT_TRUE (waitFor ([&] { return view.getKeyGrid().getCurrentMapping() == loader().getMappingLists().getZone (layerB, 1); }))
                << "the clicked zone is selected; the press reached " << pointer.lastPressed();
        });
        counted ("selecting it back", [&] { click (onGrid (32, 60)); });
        counted ("stepping the sample", [&] {
            clickOn (dialog().getNextButton());
            EXPECT_TRUE (waitFor ([&] { return shown->url.endsWith ("b.wav"); })) << shown->url;
            waitForLoads();
        });
        counted ("dragging the zone", [&] {
            dragBy (onGrid (32, 60), juce::roundToInt (view.getKeyGrid().keyWidth() * 4.3f));
            EXPECT_EQ (shown->lowkey, 34);
        });
        const auto wave = centreOf (view.getWaveEditor());
        counted ("zooming the wave", [&] {
            for (int i = 0; i < 4; ++i)
                wheelAt (wave, 4);
        });
        counted ("scrolling the wave", [&] { dragBy (wave + juce::Point<int> (-80, 30), 160); });
    }
}
