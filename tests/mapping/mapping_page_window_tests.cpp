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
#include "mapping/MappingDialogViewComponent.h"
#include "mapping/MappingDialogWaveOverviewComponent.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/MappingLists.h"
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
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return dialog().isShowing(); }, 10000));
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
