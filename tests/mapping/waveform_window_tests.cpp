// The mapping editor's waveform and overview as a person meets them: the
// plug-in's editor in a real X11 window on the test's own Xvfb, the dialog
// opened through the layer's wave area, a generated sample loaded through the
// loader, the pointer moved through XTEST and the window read back with
// XGetImage (kept as PNG).
#include <gtest/gtest.h>

#include <cmath>

#include "EditorWindow.h"
#include "MappingFixture.h"
#include "common/AudioThread.h"
#include "common/FileSizeLimit.h"
#include "mapping/MappingDialog.h"
#include "mapping/MappingDialogWaveComponent.h"
#include "mapping/MappingDialogWaveOverviewComponent.h"
#include "panels/KivSampleLayerComponent.h"
#include "processor/Params.h"
#include "samples/AuditionPlayer.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivColourIds.h"

using namespace editortest;

namespace
{
constexpr int layerB = 1;
constexpr int sineFrames = 44100;

juce::Colour over (juce::Colour background, juce::Colour colour, juce::uint8 alpha)
{
    return background.overlaidWith (colour.withAlpha (alpha));
}

struct WaveformWindow : public mappingtest::MappingEditorWindow
{
    MappingDialogWaveComponent& wave() { return dialog().getView().getWaveEditor(); }
    MappingDialogWaveOverviewComponent& overview() { return dialog().getView().getOverview(); }

    /** A sine zone (0.5 * sin (f * 0.05), right channel negated) loaded through
        the loader, with start, end and a forward loop at known frames. */
    MappedSample* addSineZone (int low = 0, int high = 127)
    {
        const auto file = mappingtest::writeWave (folder.getChildFile ("sine.wav"), sineFrames,
                                                  [] (int f) { return 0.5f * (float) std::sin (f * 0.05); });
        auto* zone = editortest::addZone (loader(), file, low, high, 60, layerB);
        const juce::ScopedLock lock (store().getLock());
        zone->startsample = 4410;
        zone->endsample = 39690;
        zone->loopenabled = 1;
        zone->loopstartsample = 11025;
        zone->loopendsample = 33075;
        zone->fadeinsamples = 0.25f;
        zone->attack = 0.1f;
        return zone;
    }

    /** Shows the zone with the given range (through its remembered view range). */
    void showRange (MappedSample* zone, int s, int e)
    {
        zone->viewStart = s;
        zone->viewEnd = e;
        dialog().getView().selectMapping (zone);
        ASSERT_EQ (overview().getVisibleStart(), s);
        ASSERT_EQ (overview().getVisibleEnd(), e);
    }

    juce::Point<int> inWindow (juce::Component& c, juce::Point<int> p) { return editor->getLocalPoint (&c, p); }
    juce::Point<int> waveAt (int x, int y) { return inWindow (wave(), { x, y }); }
    int xOf (int frame) { return wave().pixelAtFrame (frame); }

    /** The window after the 48 ms timer has repainted, kept as PNG: once
        its pixels have stood still over a time longer than the timer's
        period (an instrumented build paints far slower than that period). */
    kivtest::WindowPixels grabAfterRepaint (const juce::String& name)
    {
        kivtest::runMessageLoopFor (120);
        return grabWhenStill (name);
    }

};

TEST_F (WaveformWindow, ButtonsMarkersLoopAndNumbersAtTheirPlaces)
{
    auto* zone = addSineZone();
    openThroughMessage();
    ASSERT_EQ (dialog().getView().getCurrentMapping(), zone);
    auto& w = wave();
    const int W = w.getWidth();
    EXPECT_EQ (w.getHeight(), 320);
    EXPECT_EQ (w.getY(), 86);
    EXPECT_EQ (overview().getBounds(), juce::Rectangle<int> (0, 406, W, 40));
    EXPECT_TRUE (w.isTimerRunning()) << "the wave area started the 48 ms timer";

    // The component tree: the eleven buttons at their bounds, at alpha 0.7.
    struct Expected
    {
        juce::Component* button;
        juce::String text;
        juce::Rectangle<int> bounds;
    };
    const Expected buttons[] {
        { &w.getHorizontalZoomOut(), "-", { W - 30, 10, 26, 24 } },
        { &w.getHorizontalReset(), "H", { W - 58, 10, 26, 24 } },
        { &w.getHorizontalZoomIn(), "+", { W - 86, 10, 26, 24 } },
        { &w.getSliceToggle(), "SLICE", { W - 140, 10, 50, 24 } },
        { &w.getSnapToggle(), "SNAP X", { W - 222, 10, 80, 24 } },
        { &w.getMidiMapToggle(), "MIDI MAP SELECT", { W - 349, 10, 125, 24 } },
        { &w.getLoopLinkToggle(), "LOOP LINK", { W - 486, 10, 135, 24 } },
        { &w.getVerticalZoomOut(), "-", { W - 30, 36, 26, 24 } },
        { &w.getVerticalReset(), "V", { W - 58, 36, 26, 24 } },
        { &w.getVerticalZoomIn(), "+", { W - 86, 36, 26, 24 } },
        { &w.getMidiExport(), "DRAG & DROP MIDI", { 10, 10, 140, 24 } },
    };
    for (const auto& b : buttons)
    {
        EXPECT_EQ (b.button->getParentComponent(), &w) << b.text;
        EXPECT_EQ (b.button->getBounds(), b.bounds) << b.text;
        EXPECT_NEAR (b.button->getAlpha(), 0.7f, 0.004f) << b.text;
        EXPECT_EQ (dynamic_cast<juce::Button*> (b.button)->getButtonText(), b.text);
        EXPECT_TRUE (b.button->isShowing()) << b.text;
    }
    const char* jumps[] { "S", "E", "LS", "LE" };
    for (int i = 0; i < 4; ++i)
    {
        auto& j = overview().getJumpButton (i);
        EXPECT_EQ (j.getButtonText(), juce::String (jumps[i]));
        EXPECT_EQ (j.getBounds(), juce::Rectangle<int> (W - 28 * (4 - i), 3, 26, 24));
        EXPECT_NEAR (j.getAlpha(), 0.7f, 0.004f);
    }

    // The picture, at the whole sample: 44099 frames over W pixels.
    // A load remembers the whole sample as the zone's view: 0 .. F - 1.
    ASSERT_EQ (overview().getVisibleStart(), 0);
    ASSERT_EQ (overview().getVisibleEnd(), sineFrames - 1);
    const auto pixels = grabAfterRepaint ("waveform_editor_sine_loop");
    ASSERT_TRUE (pixels.isValid());
    const auto at = [&] (int x, int y) {
        const auto p = waveAt (x, y);
        return juce::Colour (pixels.at (p.x, p.y));
    };
    const auto back = juce::Colour (KivColourIds::defaultColours[6]);
    const auto text = juce::Colour (KivColourIds::defaultColours[1]);
    const auto loopTint = back.brighter (0.023f);
    const int xs = xOf (4410), xe = xOf (39690), xls = xOf (11025), xle = xOf (33075);
    EXPECT_NEAR (xs, (int) (4410.0 * W / 44098.0 + 0.5), 1);

    // Start and end lines in text at alpha 0xb2 (above the traces, at y 40), none beside them.
    EXPECT_LE (colourDistance (at (xs, 40), over (back, text, 0xb2)), 6);
    EXPECT_LE (colourDistance (at (xe, 40), over (back, text, 0xb2)), 6);
    EXPECT_LE (colourDistance (at (xs - 3, 40), back), 3);
    // Loop lines at alpha 0x80; the loop region brighter than the zone outside it.
    EXPECT_LE (colourDistance (at (xls, 45), over (loopTint, text, 0x80)), 8);
    EXPECT_LE (colourDistance (at ((xls + xle) / 2, 45), loopTint), 2);
    EXPECT_GE (colourDistance (at ((xls + xle) / 2, 45), back), 3);
    // Cross-fade triangles, a quarter of the loop wide: left of the loop start, left of the loop end.
    const int fade = (int) ((xle - xls) * 0.25f);
    const int reach40 = fade * (40 - 2) / 158; // the triangle's width at y 40, 38 px below its tip
    EXPECT_LE (colourDistance (at (xls - reach40 + 6, 40), over (back, text, 0x1a)), 4);
    EXPECT_LE (colourDistance (at (xls - reach40 - 6, 40), back), 3);
    EXPECT_LE (colourDistance (at (xle - reach40 + 6, 40), over (loopTint, text, 0x1a)), 4);
    EXPECT_LE (colourDistance (at (xle - reach40 - 6, 40), loopTint), 3);
    // The attack handle: a 12 px square at the attack frame, y 74.
    const int ax = xOf (4410 + (int) (0.1f * 35280));
    EXPECT_LE (colourDistance (at (ax, 80), text), 3);
    EXPECT_GT (colourDistance (at (ax, 71), text), 20) << "above the square the trace shows";
    // The marker handles: 20 x 35 boxes at alpha 0x80 at the foot (start/end) and above (loop).
    EXPECT_GT (countPixels (kivtest::toImage (pixels), { waveAt (xs + 1, 320 - 37), { 20, 35 } }, over (back, text, 0x80), 6), 300);
    EXPECT_GT (countPixels (kivtest::toImage (pixels), { waveAt (xle - 20, 320 - 74), { 20, 35 } }, over (loopTint, text, 0x80), 6), 300);
    // The numbers: "START:" at (170, 8), its value right-aligned in (200, 8, 50, 12).
    EXPECT_GT (countPixels (kivtest::toImage (pixels), { waveAt (170, 8), { 30, 12 } }, text, 40), 15);
    EXPECT_GT (countPixels (kivtest::toImage (pixels), { waveAt (220, 8), { 30, 12 } }, text, 40), 15);
    EXPECT_GT (countPixels (kivtest::toImage (pixels), { waveAt (340, 20), { 45, 12 } }, text, 40), 15);

    // A point changed elsewhere (the detail panel, a load) shows at the timer's next look.
    {
        const juce::ScopedLock lock (store().getLock());
        zone->endsample = 30000;
    }
    ASSERT_FALSE (w.isRepaintPending());
    const auto moved = grabAfterRepaint ("waveform_editor_end_moved");
    const auto p = waveAt (xOf (30000), 40);
    EXPECT_LE (colourDistance (juce::Colour (moved.at (p.x, p.y)), over (loopTint, text, 0xb2)), 6);
}

TEST_F (WaveformWindow, JumpsZoomsAndTheWheelUnderThePointer)
{
    auto* zone = addSineZone();
    openThroughMessage();
    zone->startsample = 1000;

    showRange (zone, 0, sineFrames);
    clickOn (overview().getJumpButton (0));
    EXPECT_EQ (overview().getVisibleStart(), 950);
    EXPECT_EQ (overview().getVisibleEnd(), 1050);
    showRange (zone, 1000, 3000);
    clickOn (overview().getJumpButton (0));
    EXPECT_EQ (overview().getVisibleStart(), 0);
    EXPECT_EQ (overview().getVisibleEnd(), 2000);

    showRange (zone, 1000, 1060);
    clickOn (wave().getHorizontalZoomIn());
    EXPECT_EQ (overview().getVisibleEnd() - overview().getVisibleStart(), 50);
    EXPECT_EQ (overview().getVisibleStart(), 1015);

    // The wheel (button 4 is the wheel turned up) zooms in around the pointer.
    showRange (zone, 10000, 20000);
    const int x = 300;
    const int under = wave().frameAtPixel (x);
    const auto p = waveAt (x, 200);
    wheelAt (p, 4);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return overview().getVisibleEnd() - overview().getVisibleStart() < 10000; }, 60000));
    EXPECT_NEAR (overview().getVisibleEnd() - overview().getVisibleStart(), 9500, 2);
    EXPECT_NEAR (wave().frameAtPixel (x), under, 2);
    grabAfterRepaint ("waveform_editor_wheel_zoom");
}

TEST_F (WaveformWindow, DragsSliceAndAClickThatAuditions)
{
    auto* zone = addSineZone();
    openThroughMessage();
    showRange (zone, 0, sineFrames);
    const double perPixel = 44099.0 / wave().getWidth();

    // Start and loop start on one frame, grabbed together at the loop handle: the loop start moves.
    zone->startsample = zone->loopstartsample = 11025;
    const int x = xOf (11025);
    drag (waveAt (x + 2, 320 - 60), waveAt (x + 102, 320 - 60), 5);
    EXPECT_EQ (zone->startsample, 11025);
    EXPECT_NEAR (zone->loopstartsample, 11025 + 100 * perPixel, 2);

    // A click without movement auditions from its frame; the next stops it.
    ASSERT_FALSE (core->getAuditionPlayer()->isAuditioning());
    const auto middle = waveAt (xOf (20000), 200);
    click (middle);
    EXPECT_TRUE (core->getAuditionPlayer()->isAuditioning());
    click (middle);
    EXPECT_FALSE (core->getAuditionPlayer()->isAuditioning());

    // SLICE: a press inside the zone splits it there, and dragging on moves the new end.
    zone->loopenabled = 0;
    clickOn (wave().getSliceToggle());
    ASSERT_TRUE (wave().getSliceToggle().getToggleState());
    const int cutX = xOf (25000);
    const int cut = wave().frameAtPixel (cutX);
    drag (waveAt (cutX, 200), waveAt (cutX + 60, 200), 6);
    waitForLoads();
    ASSERT_EQ (zoneCount (layerB), 2);
    auto* second = loader().getMappingLists().getZone (layerB, 1);
    EXPECT_EQ (zone->slice, 1);
    EXPECT_EQ (second->startsample, cut);
    EXPECT_NEAR (zone->endsample, cut + 60 * perPixel, 2);
    EXPECT_FALSE (core->getAuditionPlayer()->isAuditioning());
    clickOn (wave().getSliceToggle());
    grabAfterRepaint ("waveform_editor_after_slice");
}

TEST_F (WaveformWindow, AMidiFileTheDiskCannotHoldIsToldAndNeverDragged)
{
    auto* zone = addSineZone();
    openThroughMessage();
    dialog().addSliceAt (zone, 22050);
    waitForLoads();
    ASSERT_EQ (zoneCount (layerB), 2);
    dialog().getView().selectMapping (zone);
    auto& button = wave().getMidiExport();
    ASSERT_EQ (button.getMapping(), zone);
    juce::StringArray dragged;
    button.startExternalDrag = [&dragged] (const juce::StringArray& files) { dragged.addArray (files); };
    const auto exports = folder.getChildFile ("midi");
    ASSERT_TRUE (exports.createDirectory());
    dialog().midiExportFolder = exports;
    const auto from = inWindow (button, button.getLocalBounds().getCentre());
    auto& info = editor->getInfoDialog();

    // The temporary folder's disk is full: the 44-byte file does not fit.
    {
        kivtest::ScopedFileSizeLimit fullDisk (16);
        ASSERT_TRUE (fullDisk.isActive());
        drag (from, from + juce::Point<int> (80, 40), 6);
    }
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return info.isShowing(); }, 60000)) << "the user was told nothing";
    EXPECT_TRUE (info.getText().startsWith ("Could not write " + exports.getFullPathName())) << info.getText();
    EXPECT_TRUE (info.getText().endsWith (".mid: File too large")) << info.getText();
    EXPECT_TRUE (dragged.isEmpty()) << "a drag of a file that was not written";
    EXPECT_EQ (exports.getNumberOfChildFiles (juce::File::findFiles, "*"), 0) << "nothing, not even a temporary, left behind";
    grabAfterRepaint ("waveform_editor_midi_not_written");

    // With room on the disk the same gesture offers the file, and says nothing.
    clickOn (info.getOkButton());
    ASSERT_FALSE (info.isShowing());
    drag (from, from + juce::Point<int> (80, 40), 6);
    ASSERT_EQ (dragged.size(), 1);
    juce::FileInputStream written { juce::File (dragged[0]) };
    juce::MidiFile midi;
    EXPECT_TRUE (written.openedOk() && midi.readFrom (written) && midi.getNumTracks() == 1) << "a whole MIDI file";
    EXPECT_FALSE (info.isShowing());
}

TEST_F (WaveformWindow, ARightClickOnABuiltInWaveformOffersTheSnapItems)
{
    auto* rom = loader().addMappedSample (layerB);
    rom->isromsample = 1;
    loader().loadSampleNow ("Saw", rom, true, true);
    const int f = rom->frameCount;
    ASSERT_GT (f, 200);
    rom->startsample = f / 4;
    rom->endsample = f / 2;
    rom->loopstartsample = f / 8;
    rom->loopendsample = 3 * f / 4;
    openThroughMessage();
    showRange (rom, 0, f);

    juce::Array<int> ids;
    std::function<void (int)> answer;
    wave().showMenu = [&] (juce::PopupMenu menu, juce::PopupMenu::Options, std::function<void (int)> a) {
        ids.clear();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            ids.add (it.getItem().itemID);
        answer = std::move (a);
    };
    const auto rightClick = [&] (int frame, int offset) {
        const auto p = waveAt (xOf (frame) + offset, 200);
        click (p, 3);
    };
    rightClick (f / 4, 1);
    EXPECT_EQ (ids, juce::Array<int> (1, 2));
    answer (1);
    EXPECT_EQ (rom->startsample, f / 8);
    rightClick (f / 2, -1);
    EXPECT_EQ (ids, juce::Array<int> (3, 4));
    answer (4);
    EXPECT_EQ (rom->endsample, 3 * f / 4);
}

TEST_F (WaveformWindow, APlayMarkerShowsWhereTheAudioThreadsVoicePlays)
{
    auto* zone = addSineZone();
    zone->loopenabled = 0;
    zone->attack = 0.0f;
    openThroughMessage();
    showRange (zone, 0, sineFrames);
    // Layer B sounds.
    auto* enabled = core->getParams()->getParameter ("sampleenabledb");
    ASSERT_NE (enabled, nullptr);
    enabled->setValueNotifyingHost (1.0f);

    constexpr int blockSize = 512;
    core->prepareToPlay (44100.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    kivtest::AudioThread audio;
    audio.run ([&] {
        for (int block = 0; block < 20; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
                midi = note;
            buffer.clear();
            core->processBlock (buffer, midi);
        }
    });

    int voice = -1;
    for (int i = 0; i < MappedSample::numVoiceMarkers && voice < 0; ++i)
        if (zone->voicePlaying[(size_t) i] != 0)
            voice = i;
    ASSERT_GE (voice, 0) << "a voice plays the zone";
    const int position = zone->voicePosition[(size_t) voice];
    EXPECT_NEAR (position, 4410 + 20 * blockSize, 2 * blockSize);

    auto* marker = wave().getPlayPositionPool()->markers[voice];
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return marker->isVisible(); }, 60000));
    const int expected = (int) ((double) wave().getWidth() * position / sineFrames);
    EXPECT_NEAR (marker->getX(), expected, 1);
    EXPECT_EQ (marker->getWidth(), 2);
    EXPECT_EQ (marker->getHeight(), 320);

    const auto pixels = grabAfterRepaint ("waveform_editor_play_marker");
    const auto wave94006 = juce::Colour (KivColourIds::defaultColours[5]);
    const auto markerColour = wave94006.interpolatedWith (juce::Colour (KivColourIds::defaultColours[6]), 0.8f);
    const auto p = waveAt (marker->getX(), 40);
    EXPECT_LE (colourDistance (juce::Colour (pixels.at (p.x, p.y)), markerColour), 3);
    core->releaseResources();
}

TEST_F (WaveformWindow, APresetLoadUnderTheShownZoneLeavesAZoneOfTheNewPresetOrTheMessage)
{
    auto* zone = addSineZone();
    juce::MemoryBlock state;
    core->getStateInformation (state);
    openThroughMessage();
    ASSERT_EQ (wave().getCurrentZone(), zone);

    // The host restores a project while the timer runs: every zone is rebuilt.
    for (int round = 0; round < 3; ++round)
    {
        core->setStateInformation (state.getData(), (int) state.getSize());
        kivtest::runMessageLoopFor (100);
    }
    waitForLoads();
    const auto pixels = grabAfterRepaint ("waveform_editor_after_restore");
    ASSERT_TRUE (pixels.isValid());
    auto* shown = wave().getCurrentZone();
    {
        const juce::ScopedLock lock (store().getLock());
        EXPECT_TRUE (shown == nullptr || store().containsMapping (layerB, shown));
    }
    // A jump on whatever is shown now.
    clickOn (overview().getJumpButton (3));
    grabAfterRepaint ("waveform_editor_after_restore_jump");
}
} // namespace
