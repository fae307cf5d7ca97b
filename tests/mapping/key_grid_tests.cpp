// The zone key grid and the editor body around it, driven headless with mouse
// events at computed pixels, on zones the tests place themselves.
#include "MappingFixture.h"

#include <map>
#include <random>
#include <set>

#include "EditorTestSupport.h"
#include "mapping/KeyGridZones.h"
#include "mapping/MappingDialogKeyComponent.h"
#include "mapping/MappingDialogViewComponent.h"
#include "params/EngineIndex.h"
#include "params/ParamHelper.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

using namespace mappingtest;

namespace
{
// Fixture shared by the tests below. It turns keys and velocities into pixels of the live grid and
// sends mouse events straight to the component, so no window or real pointer is needed. Zones come
// from zone(), clicks from press() and release(), and whole gestures from pressDragRelease().
struct KeyGrid : public MappingFixture
{
    // The base SetUp runs first because dialog() relies on what it builds. The pixel sums in the
    // tests hold only at this size: 996 pixels over 128 keys make a key 7.78125 wide. The bounds
    // check is fatal, so with another layout the test body does not run at all, instead of failing
    // in many confusing places.
    void SetUp() override
    {
        MappingFixture::SetUp();
        // The dialog at its size beside the browser: the grid is 996 x 200.
        dialog().setBounds (0, 0, 1004, 682);
        ASSERT_EQ (grid().getBounds(), juce::Rectangle<int> (0, 446, 996, 200));
    }

    MappingDialogViewComponent& view() { return dialog().getView(); }
    MappingDialogKeyComponent& grid() { return view().getKeyGrid(); }

    // The height of the zone area alone, which is less than the component's 200 pixels. At the
    // fixture's size it is 160, leaving a strip of 40 below it, so a point at g() + 20 lies on the
    // strip and not among the zones.
    float g() { return (float) grid().gridHeight(); }
    // The left edge of a key. Tests often add a fraction, as in keyX (27.5f), to land well inside
    // the key, where rounding cannot carry the point to a neighbour.
    float keyX (float key) { return key * grid().keyWidth(); }
    // Velocity runs upwards while y runs downwards: 127 gives y 0, 0 gives y 160, and 60 gives
    // about 84.4.
    float velocityY (float v) { return g() - v * g() / 127.0f; }
    /** A drag distance of whole keys, a little past them so that truncation keeps the count. */
    float byKeys (float k) { return (k + (k < 0 ? -0.3f : 0.3f)) * grid().keyWidth(); }

    // Adds a zone with no sample file, which is enough for tests of geometry and selection. The
    // velocities are written after the zone is already in the layer, and nothing puts them in
    // order, so a test can store a range upside down. The caller gets a plain pointer that must
    // not be used once the layer is cleared.
    MappedSample* zone (int low, int high, int root, int velocityStart = 0, int velocityEnd = 127)
    {
        auto* z = addZone ({}, low, high, root);
        z->velocitystart = velocityStart;
        z->velocityend = velocityEnd;
        return z;
    }

    // Remembers where the button went down, because dragTo() and release() hand that point on as
    // the start of the gesture. Call it before either of them; otherwise they would report the
    // previous press, or the origin. Modifiers go with the press only.
    void press (juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        grid().mouseDown (editortest::mouseAt (grid(), p, 1, mods));
        pressed = p;
    }
    void dragTo (juce::Point<float> p) { grid().mouseDrag (editortest::mouseAt (grid(), p, 1, {}, pressed)); }
    void release (juce::Point<float> p) { grid().mouseUp (editortest::mouseAt (grid(), p, 1, {}, pressed)); }
    // Sends one single drag event between press and release, so the grid has to work out the
    // result from the whole distance and cannot lean on small steps in between.
    void pressDragRelease (juce::Point<float> from, juce::Point<float> to)
    {
        press (from);
        dragTo (to);
        release (to);
    }

    juce::Point<float> pressed;
};

// Puts everything a drag may change in one string, such as "60-64 root 62 vel 37-127". One
// comparison then covers both key ends, the root and both velocities, and a failure prints the
// whole zone.
juce::String keys (const MappedSample* z)
{
    return juce::String (z->lowkey) + "-" + juce::String (z->highkey) + " root " + juce::String (z->rootkey) + " vel "
           + juce::String (z->velocitystart) + "-" + juce::String (z->velocityend);
}

// Two zones share keys 10-12 and split the velocities at 63/64, so only y can tell them apart.
// Their rectangles nearly touch: the upper one ends at about y 80.4 and the lower one starts at
// about 80.6.
TEST_F (KeyGrid, ZoneRectanglesAndHitTestsFollowTheKeyAndVelocityScales)
{
    auto* low = zone (10, 12, 11, 0, 63);
    auto* high = zone (10, 12, 11, 64, 127);
    auto* wide = zone (40, 80, 60);

    // The expected numbers are written out from 996, 128, 160 and 127 instead of calling keyX()
    // and velocityY(), so an error in the grid's own key width or height cannot cancel itself out.
    // The width spans the two steps from key 10 to key 12 and adds 8 pixels for the last key.
    const auto r = grid().zoneBounds (10, 12, 0, 63);
    EXPECT_NEAR (r.getX(), 10 * 996.0f / 128.0f + 1.0f, 1.0e-3f);
    EXPECT_NEAR (r.getWidth(), 2 * 996.0f / 128.0f + 8.0f, 1.0e-3f);
    EXPECT_NEAR (r.getY(), 160.0f - 63 * 160.0f / 127.0f, 1.0e-3f);
    EXPECT_NEAR (r.getHeight(), 63 * 160.0f / 127.0f + 1.0f, 1.0e-3f);

    struct Case
    {
        const char* what;
        juce::Point<float> at;
        MappedSample* expected;
    };
    // The last case lies just past the rectangle: keys 10-12 end at 12 key widths plus 9, about x
    // 102.4, while the point is at about x 110.2. The strip case uses a key the wide zone covers,
    // so only its y keeps it from being a hit.
    const Case cases[] = {
        { "lower velocities", { keyX (11), velocityY (20) }, low },
        { "upper velocities", { keyX (11), velocityY (100) }, high },
        { "inside a wide zone", { keyX (60), velocityY (60) }, wide },
        { "between zones", { keyX (30), velocityY (60) }, nullptr },
        { "on the strip", { keyX (60), g() + 20 }, nullptr },
        { "beyond the high key", { keyX (13) + 9, velocityY (20) }, nullptr },
    };
    for (const auto& c : cases)
        EXPECT_EQ (grid().getMappingAt (c.at.x, c.at.y), c.expected) << c.what;
}

// The group moves by one common distance, cut to what its outermost zone allows. Asked for 5 keys
// right, the zone ending on 126 has room for 1, so both move by 1. Asked for 130 left, the zone
// starting on 120 has room for 120, so both move by 120 and keep their gap.
TEST_F (KeyGrid, TwoSelectedZonesMoveTogetherAndStopAtTheKeyboardsEnds)
{
    struct Case
    {
        float keys;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        { 5, "121-123 root 122 vel 0-127", "125-127 root 126 vel 0-127" },
        { -130, "0-2 root 1 vel 0-127", "4-6 root 5 vel 0-127" },
    };
    for (const auto& c : cases)
    {
        // Each case starts from fresh zones, since the drag of the case before has moved the old
        // ones. The selection has to be set again as well, because it referred to those old zones.
        clearLayer (layer);
        auto* a = zone (120, 122, 121);
        auto* b = zone (124, 126, 125);
        view().setSelectedMappings ({ a, b });
        // The press lands inside the first zone while both are selected. The later checks show
        // that such a press keeps the group together instead of reducing it to the zone under the
        // pointer.
        const juce::Point<float> from (keyX (121.5f), velocityY (100));
        pressDragRelease (from, from + juce::Point<float> (byKeys (c.keys), 0));
        EXPECT_EQ (keys (a), c.first) << c.keys;
        EXPECT_EQ (keys (b), c.second) << c.keys;
        EXPECT_EQ (view().getCurrentMapping(), a) << "the first selected zone stays current";
        EXPECT_EQ (grid().getSelectedMappings().size(), 2);
    }
}

// A group dragged past key 0 (and one zone dragged past key 127) keeps its
// ranges and roots on the keyboard: what plays is what a reload gives back.
TEST_F (KeyGrid, ZonesDraggedPastTheKeyboardsEndsSoundTheSameAfterAReload)
{
    // A real wave file is needed here, unlike in the tests of geometry alone, because the
    // comparison after the reload is about what the zones play.
    const auto file = writeWave (folder.getChildFile ("drag.wav"), 20000,
                                 [] (int f) { return 0.4f * (float) std::sin (f * 0.0627); });
    auto* a = addZone (file, 10, 20, 15);
    auto* b = addZone (file, 30, 40, 35);
    view().setSelectedMappings ({ a, b });
    const juce::Point<float> from (keyX (15.5f), velocityY (60));
    // A drag of 60 keys left has only 10 to go, since the lower zone starts on key 10. Both zones
    // and both roots shift by exactly 10, so each root keeps its distance from its range and the
    // pitch of every key is relative to the same place in the zone.
    pressDragRelease (from, from + juce::Point<float> (byKeys (-60), 0));
    EXPECT_EQ (keys (a), "0-10 root 5 vel 0-127");
    EXPECT_EQ (keys (b), "20-30 root 25 vel 0-127");
    // The keys listed are the two ends and the root of each moved zone, the places where a range
    // or root stored off by one would show first.
    expectSameAfterReload (*core, layer, { 0, 5, 10, 20, 25, 30 });

    clearLayer (layer);
    // The root lies above the zone's own range. The range could move 17 keys before reaching 127,
    // but the root has room for only 7, so the whole zone stops after 7.
    auto* single = addZone (file, 100, 110, 120);
    view().selectMapping (single);
    const juce::Point<float> inside (keyX (105.5f), velocityY (60));
    pressDragRelease (inside, inside + juce::Point<float> (byKeys (30), 0));
    EXPECT_EQ (keys (single), "107-117 root 127 vel 0-127") << "the root meets the top key first";
    expectSameAfterReload (*core, layer, { 107, 112, 117 });
}

// Each case presses at one spot of the same zone, and the spot decides what the drag does: change
// a velocity edge, change a key edge, or move the zone. Key edges leave the root alone, even when
// the range no longer holds it, as in "64-64 root 62"; only a move carries the root along.
TEST_F (KeyGrid, ASingleZonesEdgesLandOnTensAndItsMoveCarriesTheRoot)
{
    struct Case
    {
        const char* what;
        juce::Point<float> from, by;
        const char* expected;
    };
    // Zone 60-64, root 62, velocities 37-127: its top is y 0, its bottom about y 114.
    const Case cases[] = {
        { "top edge nudged", { keyX (62), 1 }, { 0, -2 }, "60-64 root 62 vel 37-119" },
        { "top edge pulled down 30 velocities", { keyX (62), 1 }, { 0, 30 * 160 / 127.0f }, "60-64 root 62 vel 37-89" },
        { "bottom edge nudged", { keyX (62), 113 }, { 0, 2 }, "60-64 root 62 vel 30-127" },
        { "bottom edge raised 42 velocities", { keyX (62), 113 }, { 0, -42 * 160 / 127.0f }, "60-64 root 62 vel 70-127" },
        { "low-key edge 3 keys left", { keyX (60), 100 }, { byKeys (-3), 0 }, "57-64 root 62 vel 37-127" },
        { "low-key edge past the high key", { keyX (60), 100 }, { byKeys (9), 0 }, "64-64 root 62 vel 37-127" },
        { "high-key edge 2 keys right", { keyX (65.5f), 100 }, { byKeys (2), 0 }, "60-66 root 62 vel 37-127" },
        { "high-key edge beyond the keyboard", { keyX (65.5f), 100 }, { byKeys (80), 0 }, "60-127 root 62 vel 37-127" },
        { "moved 3 keys right and 20 velocities down", { keyX (62), 50 }, { byKeys (3), 25 * 160 / 127.0f },
          "63-67 root 65 vel 17-107" },
        { "moved up: the range keeps its width at 127", { keyX (62), 50 }, { 0, -60 }, "60-64 root 62 vel 37-127" },
        { "moved far right: range and root stop together", { keyX (62), 50 }, { byKeys (70), 0 },
          "123-127 root 125 vel 37-127" },
    };
    for (const auto& c : cases)
    {
        clearLayer (layer);
        auto* z = zone (60, 64, 62, 37, 127);
        // The zone is selected before the press, so each case tests a drag on the current zone and
        // not the selecting click that would otherwise come first.
        view().selectMapping (z);
        pressDragRelease (c.from, c.from + c.by);
        EXPECT_EQ (keys (z), c.expected) << c.what;
        EXPECT_EQ (view().getCurrentMapping(), z) << c.what;
    }
}

// The same low edge that resizes at y 100 in the test above is pressed here at y 10. Range and
// root all shift by 2, which shows a move; a resize would have given 62-64 with the root still on
// 62.
TEST_F (KeyGrid, APressNearTheLowEdgeInTheUpperHalfMovesInsteadOfResizing)
{
    auto* z = zone (60, 64, 62, 37, 127);
    view().selectMapping (z);
    pressDragRelease ({ keyX (60.2f), 10 }, { keyX (60.2f) + byKeys (2), 10 });
    EXPECT_EQ (keys (z), "62-66 root 64 vel 37-127");
}

// One long gesture sequence in which each step relies on the selection the step before left
// behind, so the order of the blocks matters. Zone a is current for the root band and the strip, b
// becomes current by a click, and the click on empty space then clears both selection and current
// zone.
TEST_F (KeyGrid, PressRulesForTheRootBandTheNoteAreaAndEmptySpace)
{
    auto* a = zone (20, 30, 25);
    auto* b = zone (50, 60, 55);
    view().selectMapping (a);
    auto& keyboard = core->keyboardState;

    // The root band sets the current zone's root key.
    press ({ keyX (27.5f), g() + 5 });
    release ({ keyX (27.5f), g() + 5 });
    EXPECT_EQ (a->rootkey, 27);
    EXPECT_EQ (grid().getSelectedMappings(), juce::Array<MappedSample*> ({ a }));

    // The note area plays channel 1 with the velocity of the row pressed.
    struct Row
    {
        float y;
        int velocityByte;
    };
    // Velocity falls towards the bottom of the strip. The two expected bytes fit a playing area 30
    // pixels high that ends at g() + 40: 29 of 30 parts of 127 round to 123 and 1 part rounds to
    // 4.
    for (const auto& row : { Row { g() + 11, 123 }, Row { g() + 39, 4 } })
    {
        press ({ keyX (64.5f), row.y });
        EXPECT_TRUE (keyboard.isNoteOn (1, 64));
        release ({ keyX (64.5f), row.y });
        EXPECT_FALSE (keyboard.isNoteOn (1, 64));
        // The keyboard state's lock is held while its pending events are walked, and the messages
        // are copied out so the checks work on a stable list.
        const juce::ScopedLock lock (keyboard.getLock());
        juce::Array<juce::MidiMessage> events;
        for (const auto meta : keyboard.getPendingEvents())
            events.add (meta.getMessage());
        // At least two events are asked for, not exactly two, because those of the first row may
        // still be waiting when the second row is checked. Only the last pair belongs to the
        // current row.
        ASSERT_GE (events.size(), 2);
        const auto on = events[events.size() - 2];
        EXPECT_TRUE (on.isNoteOn());
        EXPECT_EQ (on.getChannel(), 1);
        EXPECT_EQ (on.getNoteNumber(), 64);
        EXPECT_EQ (on.getVelocity(), row.velocityByte);
        EXPECT_TRUE (events.getLast().isNoteOff());
    }
    EXPECT_EQ (a->rootkey, 27) << "the strip plays, it sets nothing";

    // Playing the strip with two zones selected and moving the pointer carries no zone along.
    view().setSelectedMappings ({ a, b });
    // The drag begins on the strip at key 64 and ends among the zones at key 80. What a gesture
    // does is settled at the press, so crossing into the zone area does not turn it into a move of
    // the two selected zones.
    pressDragRelease ({ keyX (64.5f), g() + 20 }, { keyX (80.5f), velocityY (60) });
    EXPECT_EQ (keys (a), "20-30 root 27 vel 0-127");
    EXPECT_EQ (keys (b), "50-60 root 55 vel 0-127");
    EXPECT_FALSE (keyboard.isNoteOn (1, 64)) << "the note started at the press ends at the release";
    view().selectMapping (a);

    // A plain click on another zone selects it alone.
    press ({ keyX (55), velocityY (60) });
    release ({ keyX (55), velocityY (60) });
    EXPECT_EQ (view().getCurrentMapping(), b);
    EXPECT_EQ (grid().getSelectedMappings(), juce::Array<MappedSample*> ({ b }));
    EXPECT_EQ (pads.pads.getLast(), juce::Point<int> (layer, 1));

    // Empty space: nothing selected, nothing current, and a rubber band starts.
    press ({ keyX (40), velocityY (60) });
    EXPECT_EQ (grid().getDragMode(), 1);
    EXPECT_TRUE (grid().getSelectedMappings().isEmpty());
    EXPECT_EQ (view().getCurrentMapping(), nullptr);
    release ({ keyX (40), velocityY (60) });

    // Without a current zone the root band is empty space too.
    const int root = b->rootkey;
    press ({ keyX (55), g() + 5 });
    EXPECT_EQ (grid().getDragMode(), 1);
    EXPECT_EQ (b->rootkey, root);
}

// Clicks with a modifier change the grid's own selection but not the zone the view shows. That is
// why the selection and the current zone are checked apart from each other: after a is toggled
// off, it is no longer selected but is still current.
TEST_F (KeyGrid, ShiftAndCtrlToggleZonesAndTheMenuSelectsAllOrNone)
{
    auto* a = zone (20, 30, 25);
    auto* b = zone (50, 60, 55);
    auto* c = zone (70, 80, 75);
    view().selectMapping (a);

    press ({ keyX (75), velocityY (60) }, juce::ModifierKeys::shiftModifier);
    press ({ keyX (55), velocityY (60) }, juce::ModifierKeys::ctrlModifier);
    // The array is in the order of toggling, not of the layer: a was there first, then c, then b.
    // Selecting all further down gives a, b, c instead, the order of the list.
    EXPECT_EQ (grid().getSelectedMappings(), juce::Array<MappedSample*> ({ a, c, b }));
    press ({ keyX (25), velocityY (60) }, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (grid().getSelectedMappings(), juce::Array<MappedSample*> ({ c, b }));
    EXPECT_EQ (view().getCurrentMapping(), a) << "the view is not told";
    EXPECT_EQ (view().getDetailPanel().getZone(), a);

    // Result 2 deselects all, 1 selects all, and 0 is what a JUCE popup menu returns when it is
    // closed without a choice. Calling the handler directly avoids opening a real menu.
    grid().handleMenuResult (2);
    EXPECT_TRUE (grid().getSelectedMappings().isEmpty());
    EXPECT_EQ (view().getCurrentMapping(), a) << "deselect all leaves the shown zone";

    grid().handleMenuResult (1);
    EXPECT_EQ (grid().getSelectedMappings(), juce::Array<MappedSample*> ({ a, b, c }));
    EXPECT_EQ (view().getCurrentMapping(), a);
    grid().handleMenuResult (0);
    EXPECT_EQ (grid().getSelectedMappings().size(), 3) << "a dismissed menu changes nothing";
}

// A zone is caught when its lowest or highest key lies within the swept keys, whatever its
// velocities. A zone that reaches across the whole sweep has neither end in it and is left out,
// though the band passes over it.
TEST_F (KeyGrid, TheRubberBandSelectsByKeyEndsOnly)
{
    auto* a = zone (20, 30, 25, 0, 20);     // low end inside the sweep
    auto* b = zone (34, 44, 40, 100, 127);  // high end inside
    auto* spanning = zone (10, 60, 30, 40, 50);
    zone (70, 80, 75);                      // outside
    // Swept from right to left, so the band has to cope with an end left of its start. It covers
    // keys 26 to 32, which hold a's end at 30 but neither of b's ends, 34 and 44. The band runs at
    // velocities 120-125, far above a's 0-20, and still selects it. The press misses every zone,
    // as it must for a band to begin.
    pressDragRelease ({ keyX (32.5f), velocityY (120) }, { keyX (26.5f), velocityY (125) });
    // The band is gone at release; the selection stays.
    EXPECT_EQ (grid().getRubberBand().getWidth(), 0);
    EXPECT_EQ (grid().getSelectedMappings(), juce::Array<MappedSample*> ({ a }));

    // This time the checks come before the release, to see the band and the selection it makes
    // while it is being drawn. Keys 22 to 36 hold a's end at 30 and b's start at 34. Velocity 70
    // lies between all the zones on key 22, so the press starts a new band.
    press ({ keyX (22.5f), velocityY (70) });
    dragTo ({ keyX (36.5f), velocityY (70) });
    EXPECT_NE (grid().getRubberBand().getWidth(), 0);
    EXPECT_EQ (grid().getSelectedMappings(), juce::Array<MappedSample*> ({ a, b }))
        << "velocities play no part; a zone spanning the sweep without an end in it stays out";
    EXPECT_EQ (view().getCurrentMapping(), a);
    EXPECT_FALSE (grid().getSelectedMappings().contains (spanning));
    release ({ keyX (36.5f), velocityY (70) });
}

// The zones are removed behind the grid's back while it still has them selected. From the clearing
// on, a and b must not be read through; the test asks the grid only, which has to leave out
// entries it can no longer find.
TEST_F (KeyGrid, SelectionEntriesOfZonesThatWentAreSkipped)
{
    auto* a = zone (20, 30, 25);
    auto* b = zone (50, 60, 55);
    view().setSelectedMappings ({ a, b });
    clearLayer (layer);
    EXPECT_TRUE (grid().getSelectedMappings().isEmpty());
    EXPECT_EQ (grid().getCurrentMapping(), nullptr);
    // A drag over entries that point nowhere writes nothing and does not crash.
    pressDragRelease ({ keyX (25), velocityY (60) }, { keyX (35), velocityY (60) });
    // A new zone is put on the same keys as the lost one. It has to come out exactly as it was
    // made, untouched by the drag or by the stale selection.
    auto* c = zone (20, 30, 25);
    EXPECT_EQ (keys (c), "20-30 root 25 vel 0-127");
}

// Keys are handed out one per file from the drop position upwards: 125, 126 and 127, and then none
// is left. A file that cannot be found still takes its key, so a.wav, missing.wav and c.wav sit
// side by side in the order dropped.
TEST_F (KeyGrid, DroppedFilesTakeTheKeysThatExistAndTheRestAreNamed)
{
    // Files that are not there get zones the loader marks; two that decode
    // and two that do not, dropped on key 125: the fourth finds no key.
    const auto good = [&] (const char* name) {
        return writeWave (folder.getChildFile (name), 8000, [] (int f) { return 0.3f * (float) std::sin (f * 0.05); })
            .getFullPathName();
    };
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");
    const juce::StringArray files { good ("a.wav"), folder.getChildFile ("missing.wav").getFullPathName(), good ("c.wav"),
                                    text.getFullPathName() };
    // The content is placed in a host that records the message shown to the user. The host is
    // local to the test, so the content is taken out of it again at the end.
    InfoHost host;
    host.addChildComponent (content);
    area->openMappingDialog();

    // The file drop calls take whole pixels. Half a key in, at about x 976, the cut to an integer
    // still leaves the point on key 125.
    const auto x = (int) keyX (125.5f);
    grid().fileDragEnter (files, x, 20);
    grid().fileDragMove (files, x, 20);
    // All four dragged files are counted, although only three keys are left. The limit applies
    // when the files are dropped, not while they hover.
    EXPECT_EQ (grid().getDraggedCount(), 4);
    grid().filesDropped (files, x, 20);
    EXPECT_FALSE (grid().isDragOver());
    EXPECT_EQ (grid().getDraggedCount(), 0);
    // The zones are read only after the loads have finished, since the status text and frame count
    // checked below are results of loading.
    waitForLoads();
    ASSERT_EQ (zoneCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (keysOf (zoneAt (i)), (Keys { 125 + i, 125 + i, 125 + i }));
        EXPECT_EQ (zoneAt (i)->url, files[i]);
    }
    EXPECT_EQ (zoneAt (1)->statusText, juce::String ("File not found"));
    EXPECT_EQ ((int) zoneAt (2)->frameCount, 8000);
    EXPECT_EQ (host.shown(), "Not placed, no key being left above 127: notes.txt.");
    expectSameAfterReload (*core, layer, { 125, 126, 127 });
    host.removeChildComponent (&content);
}

// Tells apart names that are refused outright, which make no zone, and files that are accepted but
// cannot be decoded, which make a zone carrying an error text. No case may leave a half-made zone
// behind.
TEST_F (KeyGrid, DropsOfOddFilesMakeWholeZonesOrNone)
{
    const auto wave = writeWave (folder.getChildFile ("w.wav"), 64, [] (int) { return 0.25f; }).getFullPathName();
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");
    // Both files hold the same text, so the only difference between their cases is the letter case
    // of the extension.
    const auto upper = folder.getChildFile ("KIT.SFZ");
    upper.replaceWithText ("<region> sample=w.wav");
    const auto lower = folder.getChildFile ("kit.sfz");
    lower.replaceWithText ("<region> sample=w.wav");
    const auto sub = folder.getChildFile ("sub");
    sub.createDirectory();

    struct Case
    {
        const char* what;
        juce::StringArray files;
        int zones;
    };
    const Case cases[] = {
        { "a folder is no sample", { sub.getFullPathName() }, 0 },
        { "lower-case .sfz is skipped", { lower.getFullPathName() }, 0 },
        { "upper-case .SFZ is taken as a file", { upper.getFullPathName() }, 1 },
        { "a text file becomes a zone the loader marks", { text.getFullPathName() }, 1 },
        { "a relative name is ignored", { "w.wav" }, 0 },
        { "an empty name is ignored", { "" }, 0 },
        { "mixed", { sub.getFullPathName(), wave, lower.getFullPathName(), wave }, 2 },
    };
    for (const auto& c : cases)
    {
        clearLayer (layer);
        grid().filesDropped (c.files, (int) keyX (60.5f), 10);
        waitForLoads();
        EXPECT_EQ (zoneCount(), c.zones) << c.what;
        for (int i = 0; i < zoneCount(); ++i)
        {
            // Refused entries use up no key. In the mixed drop the two waves are second and fourth
            // of four, yet they take keys 60 and 61.
            EXPECT_EQ (zoneAt (i)->lowkey, 60 + i) << c.what;
            EXPECT_TRUE (juce::File::isAbsolutePath (zoneAt (i)->url)) << c.what;
        }
    }
    clearLayer (layer);
    grid().filesDropped ({ text.getFullPathName() }, 10, 10);
    waitForLoads();
    ASSERT_EQ (zoneCount(), 1);
    EXPECT_EQ (zoneAt (0)->statusText, juce::String ("Invalid Format"));
    EXPECT_EQ ((int) zoneAt (0)->frameCount, 0);
}

// All 200 entries name the same file, and each still gets its own zone, so duplicates are not
// merged. From key 0 there is room for 128, which leaves 72: the message names 8 of them and
// counts the other 64.
TEST_F (KeyGrid, TwoHundredFilesAtOnceFillTheKeyboardAndNameTheRest)
{
    const auto wave = writeWave (folder.getChildFile ("w.wav"), 64, [] (int) { return 0.25f; }).getFullPathName();
    juce::StringArray files;
    for (int i = 0; i < 200; ++i)
        files.add (wave);
    InfoHost host;
    host.addChildComponent (content);
    area->openMappingDialog();
    grid().filesDropped (files, (int) keyX (0.5f), 10);
    // The count is checked before waiting, because the zones are there as soon as the drop returns
    // and only their audio arrives later. It is fatal, as the loop below reads 128 zones by index.
    ASSERT_EQ (zoneCount(), 128);
    waitForLoads();
    for (int i = 0; i < 128; ++i)
    {
        EXPECT_EQ (zoneAt (i)->lowkey, i);
        EXPECT_EQ ((int) zoneAt (i)->frameCount, 64);
    }
    EXPECT_EQ (host.shown(), "Not placed, no key being left above 127: w.wav, w.wav, w.wav, w.wav, w.wav, w.wav, "
                             "w.wav, w.wav and 64 more.");
    host.removeChildComponent (&content);
}

TEST_F (KeyGrid, TextAndBrowserItemDropsGoThroughTheirReaders)
{
    // The two files differ in length, 80 and 90 frames, so the frame count tells which of them a
    // zone has loaded.
    const auto a = writeWave (folder.getChildFile ("a.wav"), 80, [] (int) { return 0.5f; }).getFullPathName();
    const auto b = writeWave (folder.getChildFile ("b.wav"), 90, [] (int) { return 0.5f; }).getFullPathName();
    const juce::String text = "<regions><region><filename>" + a + "</filename></region><region><filename>" + b
                              + "</filename></region><region><filename>" + a + "</filename></region></regions>";
    const auto x = (int) keyX (40.5f);
    grid().textDragEnter (text, x, 10);
    grid().textDragMove (text, x, 10);
    EXPECT_EQ (grid().getDraggedCount(), 3) << "one highlight per region";
    grid().textDropped (text, x, 10);
    waitForLoads();
    ASSERT_EQ (zoneCount(), 3);
    EXPECT_EQ (zoneAt (1)->lowkey, 41);
    EXPECT_EQ ((int) zoneAt (1)->frameCount, 90);

    clearLayer (layer);
    // Text that is not well-formed XML and empty text are both dropped without a zone being made.
    // Nothing is waited for here, because the zone count alone settles it.
    grid().textDropped ("<not xml", x, 10);
    grid().textDropped ("", x, 10);
    EXPECT_EQ (zoneCount(), 0);

    juce::Component source;
    // Each item goes through the full enter, move and drop, also those that will be refused: a
    // relative name, an empty string and a void value. The one zone that results sits on key 40,
    // so the refused items neither added zones nor shifted the key.
    for (const auto& item : { juce::var (b), juce::var ("b.wav"), juce::var (""), juce::var() })
    {
        const juce::DragAndDropTarget::SourceDetails details (item, &source, { x, 10 });
        grid().itemDragEnter (details);
        grid().itemDragMove (details);
        grid().itemDropped (details);
    }
    waitForLoads();
    ASSERT_EQ (zoneCount(), 1) << "only the absolute path is dropped";
    EXPECT_EQ (zoneAt (0)->url, b);
    EXPECT_EQ (zoneAt (0)->lowkey, 40);
}

// Incoming notes are shown on the key they reach after the layer's transpose. With 5 semitones,
// note 60 marks key 65, and 126 would reach 131 and is held at 127. Notes on channels 3 and 1 both
// count.
TEST_F (KeyGrid, PlayedNotesMarkTheirKeysAfterTheLayerTranspose)
{
    auto& transpose = core->getParamHelper()->values[(size_t) EngineIndex::layerParameter (layer, EngineIndex::layerTranspose)];
    const float before = transpose.load();
    transpose = 5.0f;
    grid().handleNoteOn (&core->keyboardState, 3, 60, 0.5f);
    EXPECT_TRUE (grid().isHeld (65));
    EXPECT_FALSE (grid().isHeld (60));
    EXPECT_TRUE (grid().isRepaintPending());
    grid().handleNoteOn (&core->keyboardState, 1, 126, 0.5f);
    EXPECT_TRUE (grid().isHeld (127)) << "limited to the keyboard";
    // The note off names the played note, 60, and not the marked key. It clears key 65 because the
    // transpose is still the one in force at the note on.
    grid().handleNoteOff (&core->keyboardState, 3, 60, 0.0f);
    EXPECT_FALSE (grid().isHeld (65));
    // The timer is called by hand, so the test does not need a running message loop to see the
    // pending repaint used up.
    grid().timerCallback();
    EXPECT_FALSE (grid().isRepaintPending());
    // The parameter belongs to the engine and not to the grid, so it is put back. The checks above
    // are all non-fatal, so this line is reached even when one of them fails.
    transpose = before;
}

// Compares the quick answer for all keys at once with the plain pairwise check of each key, which
// serves as the reference. When the overlap rule changes, both have to change together.
TEST_F (KeyGrid, OverlapsFromOneWalkAgreeWithThePairwiseRule)
{
    // A fixed seed keeps the sequence of raw numbers the same from run to run, so a failing round
    // can be repeated.
    std::mt19937 random (7);
    // The ranges reach past 0 and 127 on both sides, and the two ends are drawn independently, so
    // there are also zones partly or wholly off the keyboard and zones with low above high.
    std::uniform_int_distribution<int> key (-10, 140), velocity (-5, 132);
    for (int round = 0; round < 20; ++round)
    {
        clearLayer (layer);
        // The first ten rounds use 3 to 12 zones, where keys without any overlap are likely, and
        // the others 40, where most of the keyboard is crowded.
        const int n = round < 10 ? 3 + round : 40;
        for (int i = 0; i < n; ++i)
        {
            auto* z = zone (key (random), key (random), 60);
            // Some ranges upside down, as stored files may hold them.
            z->velocitystart = velocity (random);
            z->velocityend = velocity (random);
        }
        const auto fast = MappingDialogKeyComponent::overlappingKeys (store(), layer);
        for (int k = 0; k < 128; ++k)
            ASSERT_EQ (fast[(size_t) k], MappingDialogKeyComponent::hasOverlappingZonesAtKey (store(), k, layer))
                << "round " << round << " key " << k;
    }

    clearLayer (layer);
    zone (10, 20, 15, 0, 60);
    zone (15, 25, 20, 60, 127); // touches at velocity 60 on keys 15-20
    zone (30, 40, 35, 0, 50);
    zone (30, 40, 35, 51, 127);
    // Range ends are inclusive. Two zones that both hold velocity 60 overlap on their shared keys
    // 15-20, while 0-50 and 51-127 on the same keys 30-40 are neighbours and do not.
    const auto overlaps = MappingDialogKeyComponent::overlappingKeys (store(), layer);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ (overlaps[(size_t) k], k >= 15 && k <= 20) << k;
}

// The grid's record keeps the zones that lie on the same keys and
// velocities together (a spot). Through zones appended, moved onto, off and
// between spots (velocities upside down among them) and deleted, it answers
// as a walk of the layer: the zones on each key, the overlaps, the zone on
// top of each spot and what shows of the layer (each spot's last zone but
// the one left out, standing for as many as the spot holds besides it).
TEST_F (KeyGrid, TheRecordOfSpotsAnswersAsAWalkThroughMovesAppendsAndDeletes)
{
    std::mt19937 random (11);
    // Few places to choose from make zones pile up on the same spot often. The ranges 21-23 and
    // 23-21 cover the same keys but are stored differently, so they count as two spots.
    const std::array<std::array<int, 2>, 4> keyRanges { { { 20, 20 }, { 21, 23 }, { 23, 21 }, { 120, 127 } } };
    // Only the last two ranges meet (and each with itself, but upside down).
    const std::array<std::array<int, 2>, 5> velocities { { { 60, 40 }, { 100, 127 }, { 0, 20 }, { 15, 35 }, { 30, 50 } } };
    std::uniform_int_distribution<int> four (0, 3), five (0, 4), percent (0, 99);
    const auto place = [&] (MappedSample& z) {
        const auto k = keyRanges[(size_t) four (random)];
        const auto v = velocities[(size_t) five (random)];
        z.lowkey = k[0];
        z.highkey = k[1];
        z.velocitystart = v[0];
        z.velocityend = v[1];
    };
    // One record lives through all 40 rounds and is never rebuilt by the test, so an error left by
    // an earlier change can still surface in a later round.
    KeyGridZones record;
    clearLayer (layer);
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        // Held for the whole round, so the layer cannot change between the edits, the record's
        // update and the comparison. JUCE's critical section can be entered again by the same
        // thread, so calls that take it inside are no problem.
        const juce::ScopedLock lock (store().getLock());
        auto& lists = loader().getMappingLists();
        const int action = percent (random);
        // About 30 of 100 rounds append five zones, 10 delete one, and the rest move four. Below
        // four zones the round appends whatever was drawn, so there is always something to move or
        // delete.
        if (action < 30 || zoneCount() < 4)
            for (int i = 0; i < 5; ++i)
                place (*lists.addMappedSample (layer));
        else if (action < 40)
            lists.deleteMappedSample (layer, zoneAt (std::uniform_int_distribution<int> (0, zoneCount() - 1) (random)));
        // Appends and deletes are taken in here, before the moves. No second sync follows, so the
        // moves have to be carried by refresh() alone, one call per moved zone.
        record.sync (store(), layer);
        if (action >= 40)
            for (int i = 0; i < 4; ++i)
            {
                const int moved = std::uniform_int_distribution<int> (0, zoneCount() - 1) (random);
                place (*zoneAt (moved));
                KeyGridZones::Place before;
                record.refresh (moved, *zoneAt (moved), before);
            }

        const int n = zoneCount();
        ASSERT_EQ (record.size(), n);
        // The raw values identify a spot, with no sorting of the ends. The search by key below
        // does sort them, so a zone stored as 23-21 is found on key 22.
        const auto spotOf = [&] (int i) {
            const auto* z = zoneAt (i);
            return std::array<int, 4> { z->lowkey, z->highkey, z->velocitystart, z->velocityend };
        };
        for (int k = 0; k < 128; ++k)
        {
            std::vector<int> onKey;
            std::set<std::array<int, 4>> spotsOnKey;
            for (int i = 0; i < n; ++i)
                if (juce::jmin (zoneAt (i)->lowkey, zoneAt (i)->highkey) <= k && k <= juce::jmax (zoneAt (i)->lowkey, zoneAt (i)->highkey))
                {
                    onKey.push_back (i);
                    spotsOnKey.insert (spotOf (i));
                }
            // The indices are compared as whole vectors, so the record has to list the zones on a
            // key in list order. For spots only the number is compared.
            ASSERT_EQ (record.zonesOnKeys (k, k), onKey) << "key " << k;
            ASSERT_EQ (record.spotsOnKeys (k, k).size(), spotsOnKey.size()) << "key " << k;
            ASSERT_EQ (record.overlapsAt (k), MappingDialogKeyComponent::hasOverlappingZonesAtKey (store(), k, layer)) << "key " << k;
        }
        // One zone is left out, as the grid would need for a zone it treats apart from the rest. A
        // spot that holds only this zone must not appear at all.
        const int except = n / 2;
        std::map<std::array<int, 4>, std::pair<int, int>> spots; // last zone but except, how many but except
        for (int i = 0; i < n; ++i)
        {
            const auto* z = zoneAt (i);
            const KeyGridZones::Place p { z->lowkey, z->highkey, z->velocitystart, z->velocityend };
            int last = i;
            for (int j = i + 1; j < n; ++j)
                if (spotOf (j) == spotOf (i))
                    last = j;
            ASSERT_EQ (record.lastAt (p), last) << "zone " << i;
            if (i == except)
                continue;
            auto& spot = spots[spotOf (i)];
            // The loop goes upwards, so the index is overwritten until the last zone of the spot
            // remains, while the count grows by one from the zero a new map entry starts with.
            spot = { i, spot.second + 1 };
        }
        std::vector<std::pair<int, int>> expected, shown;
        for (const auto& [where, last] : spots)
            expected.push_back (last);
        // The map is ordered by place, so the expected pairs are sorted by index. What the record
        // returns is not sorted here, so it has to come in list order by itself.
        std::sort (expected.begin(), expected.end());
        for (const auto& s : record.shownOfAll (except))
            shown.emplace_back (s.index, s.stacked);
        ASSERT_EQ (shown, expected);
    }
}

// Judges the drawing by single pixels on the strip. Grey has nearly equal red and green, so a
// large gap between channels shows a tint, and the test need not know the exact colours of the
// scheme.
TEST_F (KeyGrid, ThePaintTintsOverlappingKeysAndHeldNotes)
{
    auto& laf = editortest::useDefaultScheme();
    juce::ignoreUnused (laf);
    zone (10, 20, 15, 0, 60);
    auto* current = zone (15, 25, 20, 60, 127);
    zone (40, 50, 45);
    view().selectMapping (current);
    grid().handleNoteOn (&core->keyboardState, 1, 45, 1.0f);
    const auto image = editortest::paint (grid());
    // Near the bottom of the strip. The keys sampled, 12, 17, 43 and 45, are C, F, G and A, so all
    // of them are white keys.
    const int white = (int) (g() + 35);

    // Key 12 (C, plain), 17 (F, overlapping and inside the current range), 45 (A, held).
    const auto at = [&] (int k) { return image.getPixelAt ((int) keyX (k + 0.4f), white); };
    const auto plain = at (12);
    const auto overlapping = at (17);
    const auto held = at (45);
    EXPECT_GT (overlapping.getRed() - overlapping.getGreen(), 60) << "towards red";
    EXPECT_LT (std::abs (plain.getRed() - plain.getGreen()), 8) << "grey";
    EXPECT_GT (held.getRed() - held.getBlue(), 40) << "towards orange";
    EXPECT_LT (std::abs (at (43).getRed() - at (43).getGreen()), 8) << "a key with one zone is not tinted";
    grid().handleNoteOff (&core->keyboardState, 1, 45, 0.0f);
    editortest::savePng (image, "key_grid_overlaps");
}

/** A zone as a message names it: its place in the list and its keys, or none. */
juce::String named (KeyGrid& t, MappedSample* z)
{
    if (z == nullptr)
        return "none";
    // The place in the list and the keys are read under one lock so they belong together. The
    // place also tells apart two zones with the same keys and velocities, which the keys alone
    // would not.
    const juce::ScopedLock lock (t.store().getLock());
    return "zone " + juce::String (t.store().indexOfMapping (KeyGrid::layer, z)) + " (" + keys (z) + ")";
}

/** What a walk of the layer's list finds under a point: the first zone in
    list order whose rectangle holds it. */
MappedSample* walkedAt (KeyGrid& t, juce::Point<float> p)
{
    const juce::ScopedLock lock (t.store().getLock());
    for (int i = 0; i < t.zoneCount(); ++i)
    {
        auto* z = t.zoneAt (i);
        // Uses the grid's own rectangles, so this walk checks which zone is chosen and in what
        // order, not the geometry, which has a test of its own.
        if (t.grid().zoneBounds (z->lowkey, z->highkey, z->velocitystart, z->velocityend).contains (p))
            return z;
    }
    return nullptr;
}

// A layer put in another order (sorted by low key as a restore sorts it, or
// emptied and filled again with as many zones) is read again: at each point
// the grid draws a zone exactly where a walk of the list in its new order
// finds one, and picks, through the hit test and through a click, the zone
// the walk finds first, overlapping zones included.
TEST_F (KeyGrid, AfterAReorderTheGridShowsAndPicksWhatAWalkOfTheNewOrderFinds)
{
    struct Spot
    {
        int low, high, velocityStart, velocityEnd;
    };
    struct Case
    {
        const char* what;
        std::vector<Spot> before, after; // after empty: the layer sorted by low key
    };
    // In the first case two zones share keys 10-20 and velocities 40-63, so the point at velocity
    // 50 depends on the order. In the second the layer holds three zones before and after, so
    // their number gives no hint that anything changed.
    const Case cases[] = {
        { "sorted", { { 50, 60, 0, 127 }, { 10, 20, 0, 63 }, { 30, 40, 20, 100 }, { 10, 20, 40, 127 } }, {} },
        { "emptied and filled again",
          { { 10, 20, 0, 127 }, { 30, 40, 0, 127 }, { 50, 60, 0, 127 } },
          { { 50, 60, 0, 63 }, { 10, 20, 64, 127 }, { 30, 40, 30, 90 } } },
    };
    // The points cover each zone and also places that are empty after the change, such as key 35
    // at velocity 10, so both a missing zone and one still drawn from the old order would show.
    const juce::Point<float> points[] = {
        { keyX (15), velocityY (20) }, { keyX (15), velocityY (50) }, { keyX (15), velocityY (100) },
        { keyX (35), velocityY (60) }, { keyX (35), velocityY (10) }, { keyX (55), velocityY (30) },
        { keyX (55), velocityY (110) },
    };
    const auto fill = [&] (const std::vector<Spot>& spots) {
        for (const auto& s : spots)
            zone (s.low, s.high, (s.low + s.high) / 2, s.velocityStart, s.velocityEnd);
    };
    auto& laf = editortest::useDefaultScheme();
    juce::ignoreUnused (laf);
    // No case puts a zone on key 100, so the pixel there gives the background colour for the
    // comparison.
    const juce::Point<float> empty { keyX (100), velocityY (60) };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clearLayer (layer);
        fill (c.before);
        for (const auto& p : points)
            ASSERT_EQ (named (*this, grid().getMappingAt (p.x, p.y)), named (*this, walkedAt (*this, p)))
                << "before, at " << p.toString();
        // Painting and hit testing before the change make the grid read the old order first.
        // Without this, it would read the layer for the first time after the change, and the test
        // could not notice a stale reading.
        editortest::paint (grid());

        if (c.after.empty())
            store().sortLayer (layer);
        else
        {
            clearLayer (layer);
            fill (c.after);
        }
        const auto picture = editortest::paint (grid());
        const auto background = picture.getPixelAt ((int) empty.x, (int) empty.y);
        for (const auto& p : points)
        {
            auto* walked = walkedAt (*this, p);
            EXPECT_EQ (picture.getPixelAt ((int) p.x, (int) p.y) != background, walked != nullptr)
                << "a zone drawn at " << p.toString() << " where the walk finds " << named (*this, walked);
            EXPECT_EQ (named (*this, grid().getMappingAt (p.x, p.y)), named (*this, walked))
                << "hit test at " << p.toString();
            // Each click starts with nothing selected, so its result owes nothing to the zone
            // picked at the point before. At a point without a zone the click must leave nothing
            // current.
            grid().selectOnly ({});
            press (p);
            release (p);
            EXPECT_EQ (named (*this, view().getCurrentMapping()), named (*this, walked)) << "click at " << p.toString();
        }
    }
}

// Velocity ranges that start on the same value meet there unless both are
// stored upside down (end below start): the keys such zones share are
// tinted as overlapping exactly when a pairwise walk of the zones on the key
// finds two that share a velocity.
TEST_F (KeyGrid, ZonesThatStartOnTheSameVelocityOverlapAsAPairwiseWalkSays)
{
    auto& laf = editortest::useDefaultScheme();
    juce::ignoreUnused (laf);
    using Range = std::pair<int, int>;
    struct Case
    {
        std::vector<Range> ranges; // velocity start, end of zones on keys 10-20
        bool overlap;
    };
    // Two ranges meet when the start of one lies within the other. For 40-30 and 40-60, the first
    // start, 40, lies in 40-60, so they do. For 40-30 and 40-20 neither start lies in the other,
    // since 40 is above both ends, so they do not. A range of one velocity, 40-40, does hold its
    // own start.
    const Case cases[] = {
        { { { 40, 30 }, { 40, 60 } }, true },
        { { { 40, 60 }, { 40, 30 } }, true },
        { { { 40, 30 }, { 40, 20 } }, false },
        { { { 40, 10 }, { 40, 40 } }, true },
        { { { 40, 30 }, { 41, 60 } }, false },
        { { { 70, 5 }, { 70, 90 }, { 100, 120 } }, true },
        { { { 10, 20 }, { 21, 30 } }, false },
    };
    const auto walkMeets = [&] (int key) {
        const auto on = [key] (const MappedSample* z) {
            return juce::jmin (z->lowkey, z->highkey) <= key && key <= juce::jmax (z->lowkey, z->highkey);
        };
        const juce::ScopedLock lock (store().getLock());
        for (int i = 0; i < zoneCount(); ++i)
            for (int j = i + 1; j < zoneCount(); ++j)
            {
                const auto* p = zoneAt (i);
                const auto* q = zoneAt (j);
                if (! on (p) || ! on (q))
                    continue;
                const int ps = p->velocitystart, pe = p->velocityend, qs = q->velocitystart, qe = q->velocityend;
                // Ends are used as stored, without sorting, which is what makes upside-down
                // velocities behave differently from upside-down keys; the latter are sorted by
                // the jmin and jmax above.
                if ((qs <= ps && ps <= qe) || (ps <= qs && qs <= pe))
                    return true;
            }
        return false;
    };
    const int white = (int) (g() + 35);
    for (const auto& c : cases)
    {
        juce::String what;
        clearLayer (layer);
        for (const auto& [start, end] : c.ranges)
        {
            zone (10, 20, 15, start, end);
            what << start << "-" << end << " ";
        }
        // Checks the table against the plain walk before the grid is asked, so a mistake in a
        // case's expected answer is not taken for a failure of the grid. It is fatal because the
        // rest would mean nothing.
        ASSERT_EQ (walkMeets (12), c.overlap) << what << "(the case's own answer)";
        {
            const juce::ScopedLock lock (store().getLock());
            const auto keys = MappingDialogKeyComponent::overlappingKeys (store(), layer);
            EXPECT_EQ (keys[12], c.overlap) << what << "from one walk of the layer";
        }
        // Key 12 (C, white) lies under the zones; key 43 (G) under none.
        const auto image = editortest::paint (grid());
        const auto tinted = [&] (int k) {
            const auto pixel = image.getPixelAt ((int) keyX (k + 0.4f), white);
            // The same measure of a red tint as in the paint test above: more than 60 steps
            // between red and green.
            return pixel.getRed() - pixel.getGreen() > 60;
        };
        EXPECT_EQ (tinted (12), c.overlap) << what << "on the grid's keyboard";
        EXPECT_FALSE (tinted (43)) << what;
    }
}

// A zone dragged off a stack (zones on the same keys and velocities, the
// one on top shown) while the stack still sounds, its note released into the
// tails, leaves the zone under it on top: the grid shows that zone at once as
// a walk of the list finds it, playing; a click there picks the stack's
// first zone.
TEST_F (KeyGrid, AZoneDraggedOffASoundingStackShowsTheZoneUnderItPlaying)
{
    auto& laf = editortest::useDefaultScheme();
    juce::ignoreUnused (laf);
    // Both zones lie on the same spot. The one added later is on top and gets drawn, while the hit
    // test takes the first in the list, so the picture and a click refer to different zones here.
    auto* under = zone (30, 36, 33);
    auto* top = zone (30, 36, 33);
    const juce::Point<float> inStack (keyX (33.5f), velocityY (60));
    const auto shown = [&] {
        return editortest::paint (grid()).getPixelAt ((int) inStack.x, (int) inStack.y).toString();
    };
    // Sets the flags by hand in place of real voices, a different voice for each zone, so the two
    // do not share a flag.
    const auto setPlaying = [&] (uint8_t on) {
        const juce::ScopedLock lock (store().getLock());
        under->voicePlaying[0] = on;
        top->voicePlaying[1] = on;
    };
    const auto idle = shown();

    // A note on the stack's keys plays both zones; released, they still sound.
    grid().handleNoteOn (&core->keyboardState, 1, 33, 1.0f);
    setPlaying (1);
    // Painted once while the key is held, so that the picture after the release comes from an
    // update of what was drawn and not from a first paint.
    shown();
    grid().handleNoteOff (&core->keyboardState, 1, 33, 0.0f);
    // The colour of a zone that still sounds although no key is held. It is kept as the reference
    // for the zone underneath, since the two have the same place and state.
    const auto playing = shown();
    ASSERT_NE (playing, idle) << "a sounding zone is drawn lighter";

    // Selecting the top zone first makes the drag move it. The press point lies in both zones, and
    // a press with nothing selected would have picked the lower one.
    view().setSelectedMappings ({ top });
    pressDragRelease (inStack, inStack + juce::Point<float> (byKeys (20), 0));
    ASSERT_EQ (keys (top), "50-56 root 53 vel 0-127");
    {
        const juce::ScopedLock lock (store().getLock());
        ASSERT_NE (under->voicePlaying[0].load(), 0) << "a walk finds the zone on top of the stack sounding";
    }
    EXPECT_EQ (shown(), playing) << "the zone left on top is drawn as sounding";

    // The moved zone is still selected after the drag, so the selection is emptied to make the
    // click a plain pick.
    grid().selectOnly ({});
    press (inStack);
    release (inStack);
    EXPECT_EQ (view().getCurrentMapping(), walkedAt (*this, inStack));
    EXPECT_EQ (view().getCurrentMapping(), under);
    setPlaying (0);
}
} // namespace

// Text dragged over the grid comes from anywhere. A document nested far
// deeper than any region list is read without recursion, so that counting its
// regions cannot overflow the stack of a host thread smaller than the usual
// 8 MB; a list beside it is still counted.
TEST_F (KeyGrid, ADeeplyNestedTextDragIsCountedOnASmallStack)
{
    // The nested text opens 50000 elements before closing any, about 350000 characters. It is
    // valid in form, so the reader cannot simply stop at an early error in the markup.
    const int depth = 50000;
    const auto deep = juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    const juce::String list = "<regions><region/><region/><x/></regions>";

    // Runs the drag calls on a thread whose stack size the test chooses, since the main thread's
    // stack may be large enough to hide deep recursion. It keeps copies of the texts but only a
    // reference to the grid, so the thread has to finish before the fixture goes.
    struct SmallStack : juce::Thread
    {
        SmallStack (MappingDialogKeyComponent& g, const juce::String& d, const juce::String& l)
            : juce::Thread ("small stack", kivtest::stackInProportion (512 * 1024)), grid (g), deepText (d), listText (l)
        {
        }
        void run() override
        {
            for (const auto* text : { &deepText, &listText })
            {
                grid.textDragEnter (*text, 30, 10);
                grid.textDragMove (*text, 30, 10);
                // The count is read while the drag is still over the grid. The exit then ends it,
                // so the second text starts a drag of its own.
                counts.add (grid.getDraggedCount());
                grid.textDragExit (*text);
            }
        }
        MappingDialogKeyComponent& grid;
        const juce::String deepText, listText;
        juce::Array<int> counts;
    };
    SmallStack thread (grid(), deep, list);
    ASSERT_TRUE (thread.startThread());
    // The counts are read only after the thread has ended, so the array needs no lock. The limit
    // of one minute keeps a reader that hangs from blocking the whole run.
    ASSERT_TRUE (thread.waitForThreadToExit (60000));
    // The list has three children, and only the two named region are counted; the x element is
    // not.
    EXPECT_EQ (thread.counts, juce::Array<int> ({ 0, 2 })) << "nothing counted in the deep text; two regions in the list";
}
