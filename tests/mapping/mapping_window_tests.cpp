// The mapping editor used as a person uses it: the plug-in's editor in a real
// X11 window on the test's own Xvfb, the mouse pressed through XTEST on the
// dialog's buttons, the window read back with XGetImage and kept as PNG.
#include <gtest/gtest.h>

#include "EditorWindow.h"
#include "MappingFixture.h"
#include "browser/KivSampleBrowserComponent.h"
#include "common/AllocationCounter.h"
#include "common/AudioThread.h"
#include "common/LockCounter.h"
#include "common/TestHelpers.h"
#include "common/WindowImage.h"
#include "common/XCapture.h"
#include "common/XInput.h"
#include "mapping/MappingDialog.h"
#include "mapping/MappingDialogDetailComponent.h"
#include "mapping/MappingDialogKeyComponent.h"
#include "mapping/MappingDialogViewComponent.h"
#include "panels/KivSampleLayerComponent.h"
#include "params/ParamHelper.h"
#include "processor/Params.h"
#include "samples/AuditionPlayer.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivScalableComponent.h"

using namespace editortest;
using mappingtest::Keys;
using mappingtest::keysOf;

namespace
{
// The tests open the mapping editor of the second layer (index 1), act on it with the pointer or
// by direct calls, and check the outcome in the zone store, the component tree and the window's
// pixels. A typical test adds zones, opens the editor by a message or a click on the wave area,
// acts, waits for a condition, and closes with BACK. Waiting matters because clicks, loader
// messages, queued edits and timers take effect only as the message loop runs. Tests that render
// sound do so on a separate audio thread and then run the message loop to let the editor pick up
// the result.
constexpr int layerB = 1;

// Adds layer B shortcuts to the shared fixture: zones made from generated waves, opening and
// closing by pointer, and conversion from keys and velocities to window pixels.
struct MappingWindow : public mappingtest::MappingEditorWindow
{
    MappedSample* addZone (int low, int high, int root, int frames = 44100)
    {
        // The file is named after the zone's low key, so zones in one test need different low keys
        // to have their own files. Title checks rely on it: low key 60 gives "z60.wav". The wave
        // is a sine with a period of about 126 frames.
        const auto file = mappingtest::writeWave (folder.getChildFile ("z" + juce::String (low) + ".wav"), frames,
                                                  [] (int f) { return (float) std::sin (f * 0.05); });
        return editortest::addZone (loader(), file, low, high, root, layerB);
    }

    /** Shows layer B's page and opens its editor with a click on the wave area, as a person does. */
    void openThroughWaveArea()
    {
        // Layer n's page is tab n + 1, so layer B (1) is tab 2.
        editor->getMainTabs().setCurrentTabIndex (layerB + 1);
        auto& area = editor->getLayerPage (layerB).getWaveArea();
        // An ASSERT in a helper leaves only the helper; the calling test goes on.
        ASSERT_TRUE (area.isShowing());
        clickOn (area);
        ASSERT_TRUE (waitFor ([this] { return dialog().isShowing(); })) << "a click on the wave area opens the editor";
    }

    /** A click on BACK >>, once the editor has gone. */
    void closeThroughBack (int layer = layerB)
    {
        clickOn (dialog (layer).getBackButton());
        // The editor counts as closed when it has no parent; the dialog object itself can still be
        // asked for its state afterwards, and several tests do so.
        EXPECT_TRUE (waitFor ([&] { return dialog (layer).getParentComponent() == nullptr; })) << "BACK >> removes the editor";
    }

    MappingDialogKeyComponent& grid() { return dialog().getView().getKeyGrid(); }

    /** A point of the key grid (its own pixels) in the window. */
    juce::Point<int> inWindow (juce::Component& c, juce::Point<float> p)
    {
        // getLocalPoint takes every offset and scale between the component and the editor into
        // account. The result is rounded because both the pointer and the pixel lookups need whole
        // pixels.
        return editor->getLocalPoint (&c, p).roundToInt();
    }

    /** Key k's left edge and velocity v's line in the key grid's pixels. */
    float keyX (float k) { return k * grid().keyWidth(); }
    // Velocity 127 is the top line (0) and velocity 0 the bottom (gridHeight); 100 lies 27/127,
    // about 21 percent, of the way down. For keys a fraction picks a spot inside the key: 62.5 is
    // the middle of key 62.
    float velocityY (float v) { return (float) grid().gridHeight() * (1.0f - v / 127.0f); }

    /** The pointer pressed at one point of the grid, moved in steps to another and released there. */
    void dragOnGrid (juce::Point<float> from, juce::Point<float> to) { drag (inWindow (grid(), from), inWindow (grid(), to)); }

    /** A click on a toggle button (it changes at the release), once it shows on. */
    void toggle (juce::Button& button)
    {
        // Meant for a button that is off: a click on one already on would switch it off, and the
        // wait below would run out.
        clickOn (button);
        EXPECT_TRUE (waitFor ([&] { return button.getToggleState(); })) << button.getName() << " did not switch on";
    }
};

/** The body's parts as a person inspecting the tree lists them: name and bounds in the view. */
juce::StringArray dumpBody (MappingDialogViewComponent& view)
{
    // Lines follow the order of the view's children, so a comparison of the joined text checks
    // that order as well as names and places.
    juce::StringArray lines;
    for (auto* child : view.getChildren())
    {
        // The detail and key components are recognised by type, so their lines do not depend on
        // the name they were given.
        juce::String name = child->getName();
        if (dynamic_cast<MappingDialogDetailComponent*> (child) != nullptr)
            name = "MappingDialogDetailComponent";
        else if (dynamic_cast<MappingDialogKeyComponent*> (child) != nullptr)
            name = "MappingDialogKeyComponent";
        // Bounds are relative to the view, so a scale applied further up the tree does not change
        // them.
        const auto b = child->getBounds();
        // For a view 996 wide the first line reads "MappingDialogDetailComponent 0,0 996x84
        // showing". isShowing is false as well when a parent is hidden.
        lines.add (name + " " + juce::String (b.getX()) + "," + juce::String (b.getY()) + " " + juce::String (b.getWidth())
                   + "x" + juce::String (b.getHeight()) + (child->isShowing() ? " showing" : " hidden"));
    }
    return lines;
}

TEST_F (MappingWindow, MessageBOpensLayerBsEditorBesideTheBrowserAndBackClosesIt)
{
    openThroughMessage();
    auto& d = dialog();
    auto& content = editor->getContent();
    EXPECT_EQ (d.getParentComponent(), &content);
    EXPECT_EQ (editor->getSelectedTab(), layerB + 1) << "layer B's page is shown";
    // The height leaves 33 pixels above the dialog and 5 below it, 38 in all.
    EXPECT_EQ (d.getBounds(), juce::Rectangle<int> (324, 33, 1004, content.getHeight() - 38));
    EXPECT_TRUE (core->getParamHelper()->overlayOpen.load());

    struct Expected
    {
        juce::Component* button;
        juce::Rectangle<int> bounds;
    };
    // The four wide buttons step left by 102 from x 899 (100 plus a gap of 2), and the letters by
    // 27 from 566 (25 plus 2). The group on the left has gaps of 4: 0 + 23 + 4 = 27, 27 + 23 + 4 =
    // 54, 54 + 50 + 4 = 108.
    const Expected row[] = {
        { &d.getBackButton(), { 899, 4, 100, 26 } },    { &d.getDeleteButton(), { 797, 4, 100, 26 } },
        { &d.getAddButton(), { 695, 4, 100, 26 } },     { &d.getCopyButton(), { 593, 4, 100, 26 } },
        { &d.getLayerButton (3), { 566, 4, 25, 26 } }, { &d.getLayerButton (2), { 539, 4, 25, 26 } },
        { &d.getLayerButton (1), { 512, 4, 25, 26 } }, { &d.getLayerButton (0), { 485, 4, 25, 26 } },
        { &d.getPreviousButton(), { 0, 4, 23, 26 } },  { &d.getNextButton(), { 27, 4, 23, 26 } },
        { &d.getRomButton(), { 54, 4, 50, 26 } },      { &d.getBrowserButton(), { 108, 4, 50, 26 } },
    };
    for (const auto& b : row)
    {
        EXPECT_EQ (b.button->getBounds(), b.bounds) << b.button->getName();
        EXPECT_TRUE (b.button->isShowing());
    }
    // The body leaves 4 pixels at each side of the 1004 wide dialog, 34 above it and 2 below.
    EXPECT_EQ (d.getView().getBounds(), juce::Rectangle<int> (4, 34, 996, d.getHeight() - 36));

    // What a person sees: the dialog's own background between the title and
    // the layer letters, the body below it.
    const auto pixels = grabWhenStill ("mapping_dialog_layer_b");
    // The image is indexed right below, so an invalid one has to end the test here.
    ASSERT_TRUE (pixels.isValid());
    const auto background = juce::Colour (KivColourIds::defaultColours[0]);
    // Dialog x 475 lies 10 pixels left of the first letter, at 485, and y 16 is inside the button
    // row. The second point, y 300 in the dialog, is y 266 in the body. A distance up to 3 allows
    // for rounding of colours.
    EXPECT_LE (colourDistance (juce::Colour (pixels.at (324 + 475, 33 + 16)), background), 3);
    EXPECT_LE (colourDistance (juce::Colour (pixels.at (324 + 500, 33 + 300)),
                               juce::Colour (KivColourIds::defaultColours[6])), 3);

    // The own letter takes no clicks: a press on it sends no layer message.
    bool takesClicks = true, childrenTakeClicks = false;
    // Both flags start with the opposite of the usual answer for such a button, so takesClicks is
    // false only if the call wrote it.
    d.getLayerButton (layerB).getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
    EXPECT_FALSE (takesClicks);
    int messages = 0;
    // Layer messages are a single letter, so only messages of length 1 are counted; longer ones
    // such as "SAMPLE LOADED" do not disturb the result.
    struct Counter : juce::ActionListener
    {
        int& n;
        explicit Counter (int& c) : n (c) {}
        void actionListenerCallback (const juce::String& m) override { n += m.length() == 1 ? 1 : 0; }
    } counter (messages);
    loader().addActionListener (&counter);
    const auto b = centreOf (d.getLayerButton (layerB));
    // Move, press and release are sent one by one, each with its own wait, so the press is known
    // to have been handled before the messages are counted.
    moveAndWait (b);
    pressAndWait (b);
    releaseAndWait (b);
    // A message the press had sent is delivered before one posted after it.
    ASSERT_TRUE (kivtest::messageThreadAnswers (60000));
    EXPECT_EQ (messages, 0);
    EXPECT_EQ (d.getParentComponent(), &content);
    // The counter is a local object, so the loader has to let go of it before it goes out of
    // scope.
    loader().removeActionListener (&counter);

    closeThroughBack();
    EXPECT_FALSE (core->getParamHelper()->overlayOpen.load());
    // BACK must not stay lit, or the editor would show it as on when opened again.
    EXPECT_FALSE (d.getBackButton().getToggleState());
    grab ("mapping_dialog_closed");

    // The narrow content (browser hidden) places the editor at x 4.
    auto& area = editor->getLayerPage (layerB).getWaveArea();
    // Only the content's size is changed while the editor is closed: getDialogBounds works the
    // place out anew from the current width. The wide bounds are put back afterwards, and x 324
    // must return with them.
    const auto wide = content.getBounds();
    content.setSize (1010, content.getHeight());
    EXPECT_EQ (area.getDialogBounds().getX(), 4);
    content.setBounds (wide);
    EXPECT_EQ (area.getDialogBounds().getX(), 324);
}

// A message of the loader while the editor shows (a sample that landed, in
// this layer or another) leaves the zones chosen as they were: DELETE then
// takes every one of them, not just the current zone.
TEST_F (MappingWindow, ALoaderMessageKeepsTheChosenZonesForDelete)
{
    // The zones cover keys 40-42, 45-47, 50-52 and 55-57. The first three are chosen, so the
    // survivor is recognised by its low key 55.
    std::vector<MappedSample*> zones;
    for (int i = 0; i < 4; ++i)
        zones.push_back (addZone (40 + 5 * i, 42 + 5 * i, 41 + 5 * i));
    openThroughMessage();
    auto& view = dialog().getView();
    view.selectMapping (zones[0]);
    view.setSelectedMappings ({ zones[0], zones[1], zones[2] });

    // Action messages are delivered later by the message thread, so the wait below is what makes
    // sure the dialog has handled this one before its selection is read.
    loader().sendActionMessage ("SAMPLE LOADED");
    ASSERT_TRUE (kivtest::messageThreadAnswers (60000));
    EXPECT_EQ (view.getCurrentMapping(), zones[0]);
    EXPECT_EQ (view.getSelectedMappings().size(), 3) << "the message narrowed the zones chosen";

    clickOn (dialog().getDeleteButton());
    // The wait accepts fewer than one zone too: if DELETE took all four, it ends at once and the
    // exact count below reports it. The edit queue must be empty as well, so no deletion is still
    // on its way.
    ASSERT_TRUE (waitFor ([&] { return zoneCount (layerB) <= 1 && loader().getNumQueuedEdits() == 0; }))
        << zoneCount (layerB) << " zones left";
    ASSERT_EQ (zoneCount (layerB), 1) << "DELETE took the three chosen zones";
    EXPECT_EQ (zoneAt (layerB, 0)->lowkey, 55) << "the zone not chosen stays";
}

TEST_F (MappingWindow, ALayerLetterSendsOneMessageAndThatLayersEditorTakesOver)
{
    openThroughMessage();
    juce::StringArray letters;
    // Keeps the text of each one-letter message, so a repeated message shows as a second entry and
    // a wrong layer as a wrong letter.
    struct Recorder : juce::ActionListener
    {
        juce::StringArray& seen;
        explicit Recorder (juce::StringArray& s) : seen (s) {}
        void actionListenerCallback (const juce::String& m) override
        {
            if (m.length() == 1)
                seen.add (m);
        }
    } recorder (letters);
    loader().addActionListener (&recorder);

    clickOn (dialog().getLayerButton (2));
    ASSERT_TRUE (waitFor ([this] { return dialog (2).getParentComponent() != nullptr; })) << "layer C's editor opens";
    // The new editor may appear before all messages are delivered; this gives a second letter time
    // to arrive before the list is compared.
    ASSERT_TRUE (kivtest::messageThreadAnswers (60000));
    EXPECT_EQ (letters, juce::StringArray ("C")) << "one message, at the press";
    EXPECT_EQ (dialog (2).getParentComponent(), &editor->getContent());
    EXPECT_EQ (dialog().getParentComponent(), nullptr) << "layer B's editor made room";
    EXPECT_EQ (editor->getSelectedTab(), 3);
    // The flag has to stay set across the change of layers: one editor closes, but another is open
    // in its place.
    EXPECT_TRUE (core->getParamHelper()->overlayOpen.load());
    loader().removeActionListener (&recorder);

    closeThroughBack (2);
    EXPECT_FALSE (core->getParamHelper()->overlayOpen.load());
    // Closing layer C's editor must not bring layer B's back into the content.
    EXPECT_EQ (editor->getContent().getIndexOfChildComponent (&dialog()), -1);
}

TEST_F (MappingWindow, AddCopyAndBackWithThePointer)
{
    openThroughMessage();
    auto& d = dialog();
    ASSERT_EQ (zoneCount (layerB), 0);

    clickOn (d.getAddButton());
    ASSERT_TRUE (waitFor ([&] { return zoneCount (layerB) == 1; })) << "ADD added no zone";
    auto* first = zoneAt (layerB, 0);
    // Keys are in the order low, high, root: in an empty layer ADD makes a zone of the single key
    // 60.
    EXPECT_EQ (keysOf (first), (Keys { 60, 60, 60 }));
    EXPECT_EQ (d.getView().getCurrentMapping(), first);

    // This zone goes in through the loader rather than the editor and takes index 1, so the zone
    // of the next ADD is at index 2.
    auto* top = addZone (100, 127, 110);
    clickOn (d.getAddButton());
    ASSERT_TRUE (waitFor ([&] { return zoneCount (layerB) == 3; })) << "ADD added no zone";
    auto* wide = zoneAt (layerB, 2);
    EXPECT_EQ (keysOf (wide), (Keys { 24, 96, 60 }));

    // COPY changes the source as well: the zone of keys 100-127 with root 110 shrinks to key 60,
    // and its copy sits on key 61, next to it.
    d.getView().selectMapping (top);
    clickOn (d.getCopyButton());
    ASSERT_TRUE (waitFor ([&] { return zoneCount (layerB) == 4; })) << "COPY added no zone";
    // The copy's zone can exist before its sample has been read; its frame count is compared only
    // after the loads are done.
    waitForLoads();
    auto* copy = zoneAt (layerB, 3);
    EXPECT_EQ (keysOf (top), (Keys { 60, 60, 60 }));
    EXPECT_EQ (copy->lowkey, 61);
    EXPECT_EQ (copy->highkey, 61);
    EXPECT_EQ (copy->url, top->url);
    EXPECT_EQ ((int) copy->frameCount, 44100);
    EXPECT_EQ (d.getView().getCurrentMapping(), copy);
    grab ("mapping_dialog_after_copy");

    // Audition and LEARN are switched on so that BACK has something to stop. The assertion that
    // follows makes sure the audition was running, since the later check would otherwise pass
    // without proving anything.
    d.setAuditionMapping (top);
    ASSERT_TRUE (core->getAuditionPlayer()->isAuditioning());
    d.getView().setLearnOn (true);
    closeThroughBack();
    EXPECT_FALSE (core->getAuditionPlayer()->isAuditioning()) << "BACK stops the audition";
    EXPECT_FALSE (d.getView().isAnyLearnOn());
    EXPECT_FALSE (d.getView().arePartTimersRunning());
    EXPECT_EQ (editor->getLayerPage (layerB).getWaveArea().getCurrentZoneIndex(), 3)
        << "the wave area takes the zone the editor showed";
}

TEST_F (MappingWindow, ANoteRenderedOnTheAudioThreadSelectsItsZone100msLater)
{
    if (! kivtest::allocations::available() || ! kivtest::locks::available())
        GTEST_SKIP() << "allocations and locks are counted with glibc and without a sanitizer only";

    auto* low = addZone (30, 50, 40);
    auto* high = addZone (60, 80, 70);
    openThroughMessage();
    auto& d = dialog();
    // The low zone is made current first, so a change to the zone holding note 70 can be seen.
    d.getView().selectMapping (low);
    d.setMidiMapSelect (true);

    mappingtest::NoteBlock block (*core, 70, 102);
    const auto count = block.render();
    EXPECT_EQ (count.allocations, 0) << "the dialog's listener only stores the note";
    EXPECT_EQ (count.foreignLocks, 0) << "no lock beyond the design's list";
    EXPECT_GT (count.keyboardLocks, 0) << "the keyboard state was fed";

    // The dialog's poll takes the note and starts the delay; the zone is
    // selected when the delay's timer fires, not before.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return d.isTimerRunning(); }, 60000));
    // The dialog's own timer serves as the delay, so its interval can be read while it runs. It
    // must be stopped once the zone is selected, which shows that it fires once for a note.
    EXPECT_EQ (d.getTimerInterval(), MappingDialog::selectDelayMs);
    EXPECT_EQ (d.getView().getCurrentMapping(), low) << "not before the delay";
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return d.getView().getCurrentMapping() == high; }, 60000));
    EXPECT_FALSE (d.isTimerRunning());
    EXPECT_EQ (d.getTitle(), juce::String ("z60.wav"));

    // Off, a note selects nothing.
    d.setMidiMapSelect (false);
    d.getView().selectMapping (low);
    block.render (false);
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed time
    // that leaves room for the poll and the delay.
    kivtest::runMessageLoopFor (250);
    EXPECT_EQ (d.getView().getCurrentMapping(), low);
    core->releaseResources();
}

TEST_F (MappingWindow, MidiMapSelectTakesTheKeyTheVoicePlaysWithAModulatedTranspose)
{
    auto* low = addZone (30, 50, 40);
    auto* high = addZone (60, 80, 70);
    // Layer B's transpose setting stays 0; matrix slot 0 adds 22.5 semitones
    // (source "one", 24 semitones per unit of amount): note 48 plays key 70.
    auto* helper = core->getParamHelper();
    helper->setMatrixTarget (0, 61 + 21 * layerB);
    helper->setMatrixSource (0, 16);
    // The parameter runs from 0 to 1 with its centre at zero, and the amount follows a cube, so
    // the cube root inverts it: 22.5 / 24 = 0.9375, its cube root is about 0.9787, and the value
    // set is about 0.9894.
    core->getParams()->getParameter ("mod_amount_index_start")->setValueNotifyingHost (0.5f + 0.5f * std::cbrt (22.5f / 24.0f));
    // Checked first, so a wrong amount is not mistaken for a wrong choice of zone.
    ASSERT_NEAR (helper->matrixEffectiveAmounts[0].load(), 22.5f, 1.0e-3f);

    openThroughMessage();
    auto& d = dialog();
    // Key 48 belongs to this zone. If the editor went by the note received, the selection would
    // stay here and the wait for the other zone would run out.
    d.getView().selectMapping (low);
    d.setMidiMapSelect (true);
    mappingtest::NoteBlock block (*core, 48, 100);
    block.render (false);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return d.getView().getCurrentMapping() == high; }, 60000))
        << "the zone of key 70 that the voice played, not that of key 48";
    d.setMidiMapSelect (false);
    core->releaseResources();
}

TEST_F (MappingWindow, ARestoreWhileTheEditorShowsAZoneLeavesNothingDangling)
{
    auto* shown = addZone (40, 50, 45);
    addZone (60, 70, 65);
    juce::MemoryBlock state;
    // The state is taken with both zones in place, so the restore brings back the same layout with
    // newly built zones.
    core->getStateInformation (state);

    openThroughMessage();
    auto& d = dialog();
    d.getView().selectMapping (shown);
    d.getView().setSelectedMappings ({ shown });
    d.updateTitle();
    ASSERT_EQ (d.getTitle(), juce::String ("z40.wav"));

    // The host restores a project: every zone of the layer is rebuilt.
    core->setStateInformation (state.getData(), (int) state.getSize());
    waitForLoads();
    kivtest::runMessageLoopFor (200);

    // Everything the editor may do with the pointer it kept.
    d.updateTitle();
    // The pointer may refer to a zone that no longer exists. The test only passes it on and does
    // not read through it; the dialog has to recognise that it is not in the layer.
    d.setMappingStartOrEnd (shown, 10, true, true);
    d.selectSliceAt (shown, 5);
    // The marker text shows that the call really wrote an empty path rather than leaving the
    // string alone.
    juce::String midiPath = "unset";
    EXPECT_TRUE (d.createSliceMidiFile (shown, midiPath));
    EXPECT_EQ (midiPath, juce::String());
    // No particular result is expected of these clicks, only that each works with what the editor
    // holds after the restore.
    clickOn (d.getCopyButton());
    clickOn (d.getDeleteButton());
    clickOn (d.getNextButton());
    clickOn (d.getBrowserButton());
    waitForLoads();
    grab ("mapping_dialog_after_restore");
    // Both outcomes are right: no current zone, or one that the store finds in layer B now.
    EXPECT_TRUE (d.getView().getCurrentMapping() == nullptr
                 || store().containsMapping (layerB, d.getView().getCurrentMapping()))
        << "the editor shows a zone of the layer or none";
    closeThroughBack();
}
TEST_F (MappingWindow, TheBodysPartsStackAtTheirHeightsAtEveryScale)
{
    openThroughWaveArea();
    auto& view = dialog().getView();
    const int w = view.getWidth(), h = view.getHeight();
    // The parts stack as 0 + 84, a gap of 2, 86 + 320 = 406 and 406 + 40 = 446; the key component
    // takes whatever height is left.
    const juce::StringArray expected {
        "MappingDialogDetailComponent 0,0 " + juce::String (w) + "x84 showing",
        "MappingDialogWaveComponent 0,86 " + juce::String (w) + "x320 showing",
        "MappingDialogWaveOverviewComponent 0,406 " + juce::String (w) + "x40 showing",
        "MappingDialogKeyComponent 0,446 " + juce::String (w) + "x" + juce::String (h - 446) + " showing",
    };
    EXPECT_EQ (dumpBody (view).joinIntoString ("\n"), expected.joinIntoString ("\n"));
    // Taken in the editor's coordinates, which do include the scale, so it can be compared with
    // the same area at half size.
    const auto gridAtScale1 = editor->getLocalArea (&view.getKeyGrid(), view.getKeyGrid().getLocalBounds());
    grab ("mapping_body_scale_1");

    // At half scale the tree keeps its numbers; the window shows everything at half size.
    editor->setSize (665, 360);
    kivtest::runMessageLoopFor (150);
    EXPECT_EQ (dumpBody (view).joinIntoString ("\n"), expected.joinIntoString ("\n"));
    const auto gridAtHalf = editor->getLocalArea (&view.getKeyGrid(), view.getKeyGrid().getLocalBounds());
    // The halves come from whole-number division and the area is rounded too, so one pixel of
    // difference is allowed.
    EXPECT_NEAR (gridAtHalf.getX(), gridAtScale1.getX() / 2, 1);
    EXPECT_NEAR (gridAtHalf.getY(), gridAtScale1.getY() / 2, 1);
    EXPECT_NEAR (gridAtHalf.getWidth(), gridAtScale1.getWidth() / 2, 1);
    grab ("mapping_body_scale_half");
    editor->setSize (1330, 720);
    kivtest::runMessageLoopFor (100);
}

TEST_F (MappingWindow, OverlappingKeysShowRedAndTheCurrentZoneItsHandles)
{
    // This zone and the next share keys 44 to 48; keys 70 to 80 belong to the third zone alone.
    addZone (36, 48, 40);
    auto* current = addZone (44, 55, 50);
    addZone (70, 80, 75);
    openThroughWaveArea();
    dialog().getView().selectMapping (current);
    grid().repaint();

    auto& g = grid();
    // The current zone's handles: 5 px beside both sides of its lower half, in the zone's colour.
    const auto arc = juce::Colour (KivColourIds::defaultColours[3]);
    const auto r = g.zoneBounds (44, 55, 0, 127);
    // Three pixels out is inside the 5 pixel handle. Three quarters of the way down is in the
    // lower half, and one quarter, used for the point above, is in the upper half.
    const auto left = inWindow (g, { r.getX() - 3.0f, r.getY() + r.getHeight() * 0.75f });
    const auto right = inWindow (g, { r.getRight() + 3.0f, r.getY() + r.getHeight() * 0.75f });
    const auto aboveRight = inWindow (g, { r.getRight() + 3.0f, r.getY() + r.getHeight() * 0.25f });
    // 0.8 is 0xcc / 0xff (204 / 255): the colour of a handle painted over the plain background.
    // The left handle lies over the neighbouring zone, so only its redness is checked.
    const auto rightHandle = juce::Colour (KivColourIds::defaultColours[0]).interpolatedWith (arc, 0.8f);
    // The selection reaches the window when the grid has painted it: on a
    // busy or instrumented machine that may be long after any fixed pause.
    kivtest::runMessageLoopUntil ([&] {
        const auto shown = kivtest::grabWindowPixels (window);
        // The grabbed image can be smaller than expected while the window settles, so the point is
        // checked against its size before it is read. A wait that runs out is not reported here;
        // the checks below fail instead.
        return shown.isValid() && right.x < shown.width && right.y < shown.height
               && colourDistance (juce::Colour (shown.at (right.x, right.y)), rightHandle) <= 12;
    }, 60000);
    const auto pixels = grab ("mapping_body_overlaps");
    ASSERT_TRUE (pixels.isValid());

    const auto keyPixel = [&] (int k) {
        // A point 36 pixels below the grid is on the drawn keyboard, and 0.4 of a key is slightly
        // left of the key's middle.
        const auto p = inWindow (g, { keyX (k + 0.4f), (float) g.gridHeight() + 36.0f });
        return juce::Colour (pixels.at (p.x, p.y));
    };
    for (int k : { 45, 47, 48 })
    {
        const auto c = keyPixel (k);
        EXPECT_GT (c.getRed() - c.getGreen(), 50) << "key " << k << " is held by two zones: tinted towards red";
    }
    // Key 36 has only the first zone, 50 only the current one, 72 only the third, and 100 has
    // none.
    for (int k : { 36, 50, 72, 100 })
    {
        const auto c = keyPixel (k);
        EXPECT_LT (std::abs (c.getRed() - c.getGreen()), 10) << "key " << k << " has one zone or none";
    }

    // Red minus green is near 0 for greys and grows as a colour turns red.
    const auto redness = [&] (juce::Point<int> p) {
        const auto c = juce::Colour (pixels.at (p.x, p.y));
        return c.getRed() - c.getGreen();
    };
    // The zone's colour at 0xcc: over the neighbour on the left, over the ground on the right.
    EXPECT_GT (redness (left), 40) << "left handle";
    EXPECT_LE (colourDistance (juce::Colour (pixels.at (right.x, right.y)), rightHandle), 12) << "right handle";
    EXPECT_LT (redness (aboveRight), 10) << "no handle beside the upper half";
}

TEST_F (MappingWindow, PointerMovesAndResizesZones)
{
    auto* a = addZone (120, 122, 121);
    auto* b = addZone (124, 126, 125);
    openThroughWaveArea();
    auto& view = dialog().getView();
    view.selectMapping (a);
    view.setSelectedMappings ({ a, b });
    const float kw = grid().keyWidth();
    // The pointer travels 5.3 keys, but the upper zone ends at key 126 and can go up by only one.
    // The lower zone takes the same single step, so the distance between them is kept.
    dragOnGrid ({ keyX (121.5f), velocityY (100) }, { keyX (121.5f) + 5.3f * kw, velocityY (100) });
    // The group stops where its top zone meets key 127.
    EXPECT_EQ (juce::String (a->lowkey) + "-" + juce::String (a->highkey), "121-123");
    EXPECT_EQ (juce::String (b->lowkey) + "-" + juce::String (b->highkey), "125-127");

    // The two zones above are gone after this, so their pointers are not used again.
    clearLayer (layerB);
    auto* z = addZone (60, 64, 62);
    {
        // The velocities are written straight into the zone, not through the editor, so the
        // store's lock is held meanwhile.
        const juce::ScopedLock lock (store().getLock());
        z->velocitystart = 37;
        z->velocityend = 127;
    }
    view.selectMapping (z);
    const auto top = grid().zoneBounds (60, 64, 37, 127);
    // The press is 1 pixel inside the top edge and the release 1 pixel above it: a move of 2
    // pixels takes the end from 127 to 119.
    dragOnGrid ({ keyX (62.5f), top.getY() + 1 }, { keyX (62.5f), top.getY() - 1 });
    EXPECT_EQ (z->velocityend, 119) << "a nudged top edge lands on 119";
    view.selectMapping (z);
    // The bounds are measured again because the zone now ends at 119.
    const auto lower = grid().zoneBounds (60, 64, 37, 119);
    // The press is 2 pixels above the bottom edge and the release on it; the start goes from 37 to
    // 30.
    dragOnGrid ({ keyX (62.5f), lower.getBottom() - 2 }, { keyX (62.5f), lower.getBottom() });
    EXPECT_EQ (z->velocitystart, 30) << "a nudged bottom edge lands on 30";

    {
        const juce::ScopedLock lock (store().getLock());
        z->velocitystart = 37;
        z->velocityend = 127;
    }
    view.selectMapping (z);
    // 4.3 keys count as 4 whole keys: 60-64 becomes 64-68 and the root goes from 62 to 66. The
    // press is kept away from the top edge, which would resize the zone instead.
    dragOnGrid ({ keyX (62.5f), 30 }, { keyX (62.5f) + 4.3f * kw, 30 });
    EXPECT_EQ (juce::String (z->lowkey) + "-" + juce::String (z->highkey) + " root " + juce::String (z->rootkey),
               "64-68 root 66")
        << "the root follows the move";
    EXPECT_EQ (view.getCurrentMapping(), z);
    // The combo's ids are the key plus 1, because a JUCE combo box keeps id 0 for "nothing
    // selected".
    EXPECT_EQ (view.getDetailPanel().lowCombo.getSelectedId(), 64 + 1) << "the detail panel shows the moved keys";
}

TEST_F (MappingWindow, TheStripPlaysItsRowsVelocityAndTheNextBlockSoundsIt)
{
    addZone (0, 127, 64);
    openThroughWaveArea();
    core->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    kivtest::AudioThread audio;
    // Renders one block on the audio thread and gives the peak of the left channel. The MIDI
    // buffer is empty, so a note can only come from the keyboard state.
    const auto render = [&] {
        float peak = 0.0f;
        audio.run ([&] {
            // The input passes through to the output: silence in, as from a
            // host with nothing on the track, and the block's own sound out.
            buffer.clear();
            juce::MidiBuffer midi;
            core->processBlock (buffer, midi);
            peak = buffer.getMagnitude (0, 0, buffer.getNumSamples());
        });
        return peak;
    };
    for (int warm = 0; warm < 4; ++warm)
        render();

    struct Row
    {
        int y; // below the grid
        int velocityByte;
    };
    // The height in the strip sets the velocity, louder near the grid: 11 pixels below it gives
    // 123, 39 pixels gives 4.
    for (const auto row : { Row { 11, 123 }, Row { 39, 4 } })
    {
        const auto p = inWindow (grid(), { keyX (64.5f), (float) (grid().gridHeight() + row.y) });
        input.press (window, p.x, p.y);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return core->keyboardState.isNoteOn (1, 64); }, 60000));
        // Stays -1 if no note-on for key 64 is waiting, which then fails the comparison.
        int velocity = -1;
        {
            // The waiting events are read under the keyboard state's lock, and before render(),
            // whose block is to use them for its sound.
            const juce::ScopedLock lock (core->keyboardState.getLock());
            for (const auto meta : core->keyboardState.getPendingEvents())
                if (meta.getMessage().isNoteOn() && meta.getMessage().getNoteNumber() == 64)
                    velocity = meta.getMessage().getVelocity();
        }
        EXPECT_EQ (velocity, row.velocityByte) << "row " << row.y;
        EXPECT_GT (render(), 0.001f) << "the next block sounds the note (row " << row.y << ")";
        input.release (window, p.x, p.y);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! core->keyboardState.isNoteOn (1, 64); }, 60000));
        // 40 blocks of 512 frames are about 0.46 seconds at 44100, time for the note to fade so
        // that the next row's peak comes from its own note.
        for (int tail = 0; tail < 40; ++tail)
            render();
    }
    core->releaseResources();
}

TEST_F (MappingWindow, LearnTakesANoteFromTheAudioThreadWithoutAllocatingThere)
{
    // Allocations and locks are counted with glibc and without a sanitizer
    // only; under a sanitizer the hand-over itself is still exercised.
    const bool counting = kivtest::allocations::available() && kivtest::locks::available();

    auto* z = addZone (60, 64, 62);
    openThroughWaveArea();
    auto& view = dialog().getView();
    view.selectMapping (z);
    auto& detail = view.getDetailPanel();
    toggle (detail.lowLearn);
    toggle (detail.highLearn);
    // Both LEARN buttons must be on together; switching the second on must not have switched the
    // first off.
    ASSERT_TRUE (detail.lowLearn.getToggleState() && detail.highLearn.getToggleState());

    constexpr int blockSize = 256;
    core->prepareToPlay (44100.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    // Busy MIDI: notes on several channels, controllers, bend and the learned note.
    juce::MidiBuffer busy, learned;
    busy.ensureSize (4096);
    learned.ensureSize (4096);
    // Note-ons for keys 30 to 53, the last event of the loop at frame 188, all within the 256
    // frame block.
    for (int i = 0; i < 24; ++i)
    {
        busy.addEvent (juce::MidiMessage::noteOn (1 + i % 16, 30 + i, 0.7f), i * 8);
        busy.addEvent (juce::MidiMessage::controllerEvent (1 + i % 3, 1, i), i * 8 + 1);
        busy.addEvent (juce::MidiMessage::noteOff (1 + i % 16, 30 + i), i * 8 + 4);
    }
    busy.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 200);
    learned.addEvent (juce::MidiMessage::noteOn (1, 72, 0.8f), 10);
    learned.addEvent (juce::MidiMessage::noteOff (1, 72), 100);

    // Eight busy blocks come first and the one with note 72 last. The busy blocks hold note-ons
    // too, so the note learned has to be the latest one stored.
    std::vector<juce::MidiBuffer> blocks (8, busy);
    blocks.push_back (learned);
    const auto count = mappingtest::renderOnAudioThread (*core, buffer, busy, blocks, counting);
    EXPECT_EQ (count.allocations, 0) << "the body's listeners only store the note";
    EXPECT_EQ (count.foreignLocks, 0) << "no lock beyond the design's list";

    // The dialog's timer takes the note at its next tick.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return z->lowkey == 72 && z->highkey == 72; }, 60000));
    EXPECT_FALSE (detail.lowLearn.getToggleState());
    EXPECT_FALSE (detail.highLearn.getToggleState());
    EXPECT_FALSE (detail.rootLearn.getToggleState());
    // Root LEARN was off, so the root stays at 62 even though the zone now covers key 72 alone.
    EXPECT_EQ (z->rootkey, 62);
    EXPECT_EQ (detail.getLearnedNote(), 72);

    // BACK switches a waiting LEARN off.
    toggle (detail.rootLearn);
    closeThroughBack();
    EXPECT_FALSE (detail.rootLearn.getToggleState());
    core->releaseResources();
}

TEST_F (MappingWindow, APresetLoadInTheMiddleOfADragLeavesNothingDangling)
{
    auto* a = addZone (40, 50, 45);
    addZone (60, 70, 65);
    juce::MemoryBlock state;
    core->getStateInformation (state);
    openThroughWaveArea();
    auto& view = dialog().getView();
    view.selectMapping (a);
    view.setSelectedMappings ({ a });

    // The pointer holds the zone while the host restores the project.
    const auto p = inWindow (grid(), { keyX (45.5f), velocityY (60) });
    moveAndWait (p);
    pressAndWait (p);
    // The restore comes between press and release, so the drag goes on with a zone that may have
    // been replaced.
    core->setStateInformation (state.getData(), (int) state.getSize());
    waitForLoads();
    moveAndWait (p + juce::Point<int> (30, -20));
    releaseAndWait (p + juce::Point<int> (30, -20));

    // The panel's edits and a refresh tick on what it kept.
    auto& detail = view.getDetailPanel();
    // With a synchronous notification the panel's handler runs inside this call, not at a later
    // turn of the message loop.
    detail.volumeSlider.setValue (0.3, juce::sendNotificationSync);
    detail.rootCombo.setSelectedId (20, juce::sendNotificationSync);
    kivtest::runMessageLoopFor (450);
    grab ("mapping_body_after_restore");
    // Neither the interrupted drag nor the panel's edits may add or remove a zone: the two saved
    // ones are there.
    ASSERT_EQ (zoneCount (layerB), 2);
    EXPECT_TRUE (view.getCurrentMapping() == nullptr || store().containsMapping (layerB, view.getCurrentMapping()));
    closeThroughBack();
}
} // namespace

namespace
{
TEST_F (MappingWindow, TheDetailPanelNamesKeysWithTheStoredOctaveWithinTheTable)
{
    auto* settings = core->getProperties();
    // The default is a marker that stands for "nothing stored", so an absent setting can be told
    // from an empty one.
    const auto saved = settings->getValue ("octaveProperty", "\x01");
    addZone (60, 60, 60);

    struct Case
    {
        const char* stored;
        const char* shown;
    };
    // 5 names key 60 as C5, while 9 is beyond the table and gives the name of its last octave, C6.
    for (const auto c : { Case { "5", "C5" }, Case { "9", "C6" } })
    {
        settings->setValue ("octaveProperty", c.stored);
        // The setting is written before each opening, and the editor is closed again before the
        // next case, so each case starts with a newly opened editor.
        openThroughWaveArea();
        auto& detail = dialog().getView().getDetailPanel();
        EXPECT_EQ (detail.rootCombo.getText(), juce::String (c.shown)) << "stored " << c.stored;
        EXPECT_EQ (detail.lowCombo.getText(), juce::String (c.shown)) << "stored " << c.stored;
        grab (juce::String ("mapping_body_octave_") + c.stored);
        closeThroughBack();
    }

    // The setting is left as it was found: removed if it was absent, otherwise given back its old
    // value.
    if (saved == "\x01")
        settings->removeValue ("octaveProperty");
    else
        settings->setValue ("octaveProperty", saved);
}
} // namespace
