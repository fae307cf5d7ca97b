// The mapping editor's waveform and overview, headless: the real dialog and
// loader with samples written by the test, the range arithmetic measured in
// frames, the mouse rules fed as events, the drawing measured in pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "EditorTestSupport.h"
#include "MappingFixture.h"
#include "mapping/MappingDialogViewComponent.h"
#include "mapping/MappingDialogWaveComponent.h"
#include "mapping/MappingDialogWaveOverviewComponent.h"
#include "mapping/WaveTraces.h"
#include "samples/AuditionPlayer.h"
#include "samples/MappingStore.h"
#include "widgets/KivColourIds.h"

using editortest::mouseAt;

namespace
{
constexpr int dialogWidth = 1000;
constexpr int waveWidth = dialogWidth - 8; // the view sits 4 px in on both sides

struct WaveEditor : public mappingtest::MappingFixture
{
    void SetUp() override
    {
        MappingFixture::SetUp();
        editortest::useDefaultScheme();
        dialog().setBounds (0, 0, dialogWidth, 700);
        ASSERT_EQ (wave().getWidth(), waveWidth);
    }

    MappingDialogViewComponent& view() { return dialog().getView(); }
    MappingDialogWaveComponent& wave() { return view().getWaveEditor(); }
    MappingDialogWaveOverviewComponent& overview() { return view().getOverview(); }

    /** A zone on key 60 playing a stereo sine (left a * sin (f * w), right its negation), shown in the editor. */
    MappedSample* show (int frames, float amplitude = 0.5f, double w = 1.3, const juce::String& name = "sine.wav")
    {
        const auto file = mappingtest::writeWave (folder.getChildFile (name), frames,
                                                  [=] (int f) { return amplitude * (float) std::sin (f * w); });
        auto* zone = addZone (file, 60, 60, 60);
        view().selectMapping (zone);
        return zone;
    }

    /** A momentary button's press: on, then off, each with a notification. */
    static void press (juce::Button& b)
    {
        b.setToggleState (true, juce::sendNotification);
        b.setToggleState (false, juce::sendNotification);
    }
    static void toggle (juce::Button& b, bool on) { b.setToggleState (on, juce::sendNotification); }

    juce::Point<int> range() { return { overview().getVisibleStart(), overview().getVisibleEnd() }; }
    void setRange (MappedSample* zone, int s, int e)
    {
        zone->viewStart = s;
        zone->viewEnd = e;
        view().selectMapping (zone);
        ASSERT_EQ (range(), juce::Point<int> (s, e));
    }

    /** A left-button press at a, drag events along to b, release at b. */
    template <typename C>
    void drag (C& c, juce::Point<float> a, juce::Point<float> b, int steps = 4,
               juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
    {
        c.mouseDown (mouseAt (c, a, 1, button));
        for (int i = 1; i <= steps; ++i)
            c.mouseDrag (mouseAt (c, a + (b - a) * ((float) i / (float) steps), 1, button, a));
        c.mouseUp (mouseAt (c, b, 1, {}, a));
    }

    template <typename C>
    void click (C& c, juce::Point<float> p, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
    {
        c.mouseDown (mouseAt (c, p, 1, button));
        c.mouseUp (mouseAt (c, p, 1, {}, p));
    }

    float xOf (int frame) { return (float) wave().pixelAtFrame (frame); }
    int bottom() { return wave().getHeight(); }
};

//==============================================================================
TEST_F (WaveEditor, JumpsCentreTheRangeOnAPointAndKeepItsWidth)
{
    auto* zone = show (44100);
    zone->startsample = 1000;
    zone->endsample = 44099;
    zone->loopstartsample = 300;
    zone->loopendsample = 44099;

    struct Case
    {
        int button; // S, E, LS, LE
        juce::Point<int> before, after;
    };
    const Case cases[] {
        { 0, { 0, 44100 }, { 950, 1050 } },        // wider than half the sample: 100 frames
        { 0, { 1000, 3000 }, { 0, 2000 } },        // keeps 2000 frames, stays inside
        { 2, { 5000, 5400 }, { 100, 500 } },       // on the loop start
        { 3, { 1000, 3000 }, { 42100, 44100 } },   // loop end at the last frame: ends at F
        { 1, { 20000, 20060 }, { 44040, 44100 } }, // a narrow range keeps its width at the end
    };
    for (const auto& c : cases)
    {
        setRange (zone, c.before.x, c.before.y);
        press (overview().getJumpButton (c.button));
        EXPECT_EQ (range(), c.after) << "button " << c.button << " from " << c.before.x << ".." << c.before.y;
        EXPECT_EQ (juce::Point<int> (zone->viewStart, zone->viewEnd), c.after) << "the zone keeps its range";
        EXPECT_TRUE (overview().isRepaintRequested());
    }
}

TEST_F (WaveEditor, UpdateTakesTheZonesOwnRangeInsideTheSample)
{
    auto* zone = show (44100);
    struct Case
    {
        int viewStart, viewEnd;
        juce::Point<int> shown;
    };
    const Case cases[] {
        { 0, 0, { 0, 44100 } },            // never zoomed: the whole sample
        { 100, 120, { 100, 150 } },        // narrower than 50 frames comes back 50 wide
        { 50000, 60000, { 34100, 44100 } }, // stored beyond the sample: moved inside
        { -500, 1500, { 0, 2000 } },
        { 3000, 1000, { 3000, 3050 } }, // end before start
    };
    for (const auto& c : cases)
    {
        zone->viewStart = c.viewStart;
        zone->viewEnd = c.viewEnd;
        view().selectMapping (zone);
        EXPECT_EQ (range(), c.shown) << c.viewStart << ".." << c.viewEnd;
    }

    // A second zone on the same file keeps the outline but shows its own range.
    auto* other = addZone (juce::File (zone->url), 61, 61, 61);
    other->viewStart = 7000;
    other->viewEnd = 9000;
    const auto outlineBounds = overview().getOutline().getBounds();
    view().selectMapping (other);
    EXPECT_EQ (range(), juce::Point<int> (7000, 9000));
    EXPECT_EQ (overview().getOutline().getBounds(), outlineBounds);
    EXPECT_EQ (overview().getCachedSampleName(), zone->url);

    // The outline is the sample's peak: 0.5 of the 20 px half height above and below the centre.
    EXPECT_NEAR (overview().getOutline().getBounds().getY(), 20.0f - 0.5f * 0.5f * 40.0f, 0.6f);

    // A loading zone shows nothing and forgets the outline, so the next load rebuilds it.
    other->loading = true;
    view().selectMapping (other);
    EXPECT_EQ (overview().getCachedSampleName(), juce::String (MappingDialogWaveOverviewComponent::noSampleMarker));
    EXPECT_TRUE (overview().getOutline().isEmpty());
    other->loading = false;
}

TEST_F (WaveEditor, OverviewDragMovesTheRangeByTheSamplePerWidth)
{
    auto* zone = show (44100);
    setRange (zone, 1000, 3000);
    // One pixel to the right: F / W = 44.46 frames.
    drag (overview(), { 200.0f, 20.0f }, { 201.0f, 20.0f }, 1);
    EXPECT_EQ (range(), juce::Point<int> (1044, 3044));
    // Further than the sample allows: stops at the end.
    drag (overview(), { 200.0f, 20.0f }, { 2000.0f, 20.0f }, 3);
    EXPECT_EQ (range(), juce::Point<int> (42100, 44100));

    // A sample shorter than the width still moves a frame per event.
    auto* shortZone = show (500, 0.5f, 1.3, "short.wav");
    setRange (shortZone, 0, 50);
    drag (overview(), { 200.0f, 20.0f }, { 201.0f, 20.0f }, 1);
    EXPECT_EQ (range(), juce::Point<int> (1, 51));
    drag (overview(), { 201.0f, 20.0f }, { 200.0f, 20.0f }, 1);
    EXPECT_EQ (range(), juce::Point<int> (0, 50));
}

TEST_F (WaveEditor, ZoomButtonsAndWheel)
{
    auto* zone = show (44100);

    // Zoom in on 60 frames gives 50, each further step moves 12 frames on.
    setRange (zone, 1000, 1060);
    press (wave().getHorizontalZoomIn());
    EXPECT_EQ (range(), juce::Point<int> (1015, 1065));
    press (wave().getHorizontalZoomIn());
    EXPECT_EQ (range(), juce::Point<int> (1027, 1077));
    EXPECT_EQ (juce::Point<int> (zone->viewStart, zone->viewEnd), range());

    // Zoom out near the end shifts left instead of passing F; a range wider than the sample becomes 0..F.
    setRange (zone, 43000, 44000);
    press (wave().getHorizontalZoomOut());
    EXPECT_EQ (range(), juce::Point<int> (42600, 44100));
    setRange (zone, 100, 40000);
    press (wave().getHorizontalZoomOut());
    EXPECT_EQ (range(), juce::Point<int> (0, 44100));

    // "H" shows the whole sample and leaves the zone's remembered range.
    setRange (zone, 2000, 4000);
    press (wave().getHorizontalReset());
    EXPECT_EQ (range(), juce::Point<int> (0, 44100));
    EXPECT_EQ (juce::Point<int> (zone->viewStart, zone->viewEnd), juce::Point<int> (2000, 4000));

    // The wheel zooms around the pointer: the frame under it stays under it.
    setRange (zone, 10000, 20000);
    for (const int x : { 100, 496, 900 })
    {
        const int before = wave().frameAtPixel (x);
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = 0.5f;
        wave().mouseWheelMove (mouseAt (wave(), { (float) x, 150.0f }), wheel);
        const int width = range().y - range().x;
        EXPECT_NEAR (wave().frameAtPixel (x), before, 2) << x;
        EXPECT_NEAR (width, 9500, 2) << "0.95 of the range";
        wheel.deltaY = -0.5f;
        wave().mouseWheelMove (mouseAt (wave(), { (float) x, 150.0f }), wheel);
        setRange (zone, 10000, 20000);
    }
    // A sideways wheel scrolls: scrolling by p pixels moves by p * range / W frames the other way.
    juce::MouseWheelDetails sideways {};
    sideways.deltaX = 0.1f;
    wave().mouseWheelMove (mouseAt (wave(), { 300.0f, 150.0f }), sideways);
    EXPECT_EQ (range(), juce::Point<int> (8992, 18992)); // 100 px of 10000 / 992 frames, truncated

    // Vertical zoom doubles and halves within 1 .. 10.
    for (int i = 0; i < 5; ++i)
        press (wave().getVerticalZoomIn());
    EXPECT_FLOAT_EQ (wave().getVerticalZoom(), 10.0f);
    press (wave().getVerticalZoomOut());
    EXPECT_FLOAT_EQ (wave().getVerticalZoom(), 5.0f);
    press (wave().getVerticalReset());
    EXPECT_FLOAT_EQ (wave().getVerticalZoom(), 1.0f);
    press (wave().getVerticalZoomOut());
    EXPECT_FLOAT_EQ (wave().getVerticalZoom(), 1.0f);
}

TEST_F (WaveEditor, CoordinatesAndHitTests)
{
    auto* zone = show (44100);
    setRange (zone, 0, 44100);
    const double k = 44099.0 / 992.0; // frames per pixel
    for (const int x : { 0, 1, 100, 991 })
        EXPECT_EQ (wave().frameAtPixel (x), (int) (float) (x * k)) << x;
    EXPECT_EQ (wave().frameAtPixel (-5), 0);
    EXPECT_EQ (wave().frameAtPixel (5000), 44099);
    EXPECT_EQ (wave().pixelAtFrame (4410), (int) std::floor (4410 / k + 0.5));

    // 40 px beyond either edge and no further.
    setRange (zone, 10000, 11000);
    EXPECT_EQ (wave().pixelAtFrame (0), -40);
    EXPECT_EQ (wave().pixelAtFrame (9990), -10);
    EXPECT_GT (wave().pixelAtFrame (40000), waveWidth + 40);

    // Markers: the line +-3 px at any height, the handle box beside it in its row.
    zone->startsample = 10500;
    zone->endsample = 10700;
    zone->attack = 0.25f;
    zone->release = 0.25f;
    const int m = wave().pixelAtFrame (10500);
    const int h = bottom();
    struct Case
    {
        int x, y;
        bool loopRow, leftSide, hit;
    };
    const Case cases[] {
        { m + 3, 5, false, false, true },       { m + 4, 5, false, false, false },
        { m + 15, h - 37, false, false, true }, { m + 15, h - 2, false, false, false },
        { m + 20, h - 20, false, false, true }, { m + 21, h - 20, false, false, false },
        { m - 15, h - 20, false, true, true },  { m - 15, h - 20, false, false, false },
        { m + 15, h - 74, true, false, true },  { m + 15, h - 39, true, false, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (wave().hitsMarker (10500, c.loopRow, c.leftSide, c.x, c.y), c.hit)
            << c.x - m << "," << c.y << (c.loopRow ? " loop row" : "") << (c.leftSide ? " left" : "");

    const int ax = wave().pixelAtFrame (10550), rx = wave().pixelAtFrame (10650);
    EXPECT_TRUE (wave().hitsFadeHandle (true, ax + 3, 69));
    EXPECT_FALSE (wave().hitsFadeHandle (true, ax, 68));
    EXPECT_FALSE (wave().hitsFadeHandle (true, ax, 92));
    EXPECT_TRUE (wave().hitsFadeHandle (false, rx - 3, 91));
    EXPECT_FALSE (wave().hitsFadeHandle (false, rx - 4, 80));

    EXPECT_TRUE (wave().isInsideZone (wave().pixelAtFrame (10600)));
    EXPECT_FALSE (wave().isInsideZone (wave().pixelAtFrame (10800)));
}

//==============================================================================
TEST_F (WaveEditor, MarkerDragsFollowTheGrabRulesAndLoopLink)
{
    auto* zone = show (44100);
    setRange (zone, 0, 44100);
    const auto reset = [&] {
        zone->startsample = 10000;
        zone->endsample = 30000;
        zone->loopstartsample = 10000;
        zone->loopendsample = 20000;
        zone->loopenabled = 1;
    };
    const float perPixel = 44099.0f / 992.0f;
    const float h = (float) bottom();

    // Start and loop start grabbed together (the loop handle over the start's line): the loop start moves.
    reset();
    const float x0 = xOf (10000);
    drag (wave(), { x0 + 2.0f, h - 60.0f }, { x0 + 102.0f, h - 60.0f });
    EXPECT_EQ (zone->startsample, 10000);
    EXPECT_NEAR (zone->loopstartsample, 10000 + 100 * perPixel, 1.0);

    // Loop start and loop end on one pixel: the first half moves the loop start, the second the loop end.
    reset();
    zone->loopendsample = 10000;
    zone->startsample = 0;
    drag (wave(), { x0, 5.0f }, { x0 + 20.0f, 5.0f }); // into the first half of 0..30000
    EXPECT_NEAR (zone->loopstartsample, 10000 + 20 * perPixel, 1.0);
    EXPECT_EQ (zone->loopendsample, 10000);
    reset();
    zone->loopendsample = 10000;
    zone->startsample = 0;
    drag (wave(), { x0, 5.0f }, { xOf (25000), 5.0f }, 1);
    EXPECT_EQ (zone->loopstartsample, 10000);
    EXPECT_NEAR (zone->loopendsample, 25000, perPixel);

    // LOOP LINK: the loop end follows the loop start at the distance before the event.
    reset();
    toggle (wave().getLoopLinkToggle(), true);
    const float ls = xOf (10000);
    drag (wave(), { ls + 10.0f, h - 60.0f }, { ls + 210.0f, h - 60.0f }, 7);
    EXPECT_NEAR (zone->loopstartsample, 10000 + 200 * perPixel, 1.0);
    EXPECT_EQ (zone->loopendsample - zone->loopstartsample, 10000) << "no drift over seven events";
    // Dragging the loop end drags the start along the other way round.
    const float le = xOf (zone->loopendsample);
    const int distance = zone->loopendsample - zone->loopstartsample;
    drag (wave(), { le - 10.0f, h - 60.0f }, { le - 110.0f, h - 60.0f }, 5);
    EXPECT_EQ (zone->loopendsample - zone->loopstartsample, distance);
    toggle (wave().getLoopLinkToggle(), false);

    // End dragged past the start stops a frame after it (the dialog keeps a frame between them).
    reset();
    drag (wave(), { xOf (30000), 150.0f }, { xOf (5000), 150.0f });
    EXPECT_EQ (zone->endsample, zone->startsample + 1);

    // SNAP X: a dragged start lands on the last negative frame before a rise through zero.
    reset();
    zone->loopenabled = 0;
    toggle (wave().getSnapToggle(), true);
    drag (wave(), { xOf (10000), 150.0f }, { xOf (12000), 150.0f });
    const auto* data = zone->sampleData->data();
    const int s = zone->startsample;
    EXPECT_LT (data[2 * s], 0.0f);
    EXPECT_GE (data[2 * (s + 1)], 0.0f);
    EXPECT_NEAR (s, 12000, 10);
    toggle (wave().getSnapToggle(), false);

    // Nothing grabbed: the view follows the pointer (dragging right shows earlier frames).
    reset();
    setRange (zone, 20000, 30000);
    drag (wave(), { 700.0f, 150.0f }, { 800.0f, 150.0f });
    EXPECT_NEAR (range().x, 20000 - 100 * 9999.0 / 992.0, 4);
    EXPECT_EQ (range().y - range().x, 10000);
}

TEST_F (WaveEditor, FadeHandlesShareTheZoneAndAZeroLengthZoneKeepsThem)
{
    auto* zone = show (44100);
    setRange (zone, 0, 44100);
    zone->startsample = 10000;
    zone->endsample = 30000;
    zone->loopenabled = 0;
    const auto both = [&] {
        zone->attack = 0.3f;
        zone->release = 0.7f; // both handles at frame 16000
    };

    // In the first half the release moves, in the second the attack; their sum stays 1 at most.
    const float x = xOf (16000);
    both();
    drag (wave(), { x, 80.0f }, { xOf (18000), 80.0f }, 1);
    EXPECT_NEAR (zone->release, 0.6f, 0.003f);
    EXPECT_FLOAT_EQ (zone->attack, 0.3f);
    both();
    drag (wave(), { x, 80.0f }, { xOf (26000), 80.0f }, 1);
    EXPECT_FLOAT_EQ (zone->release, 0.7f);
    EXPECT_NEAR (zone->attack, 0.3f, 1e-5f) << "cannot pass the release";
    zone->release = 0.1f;
    drag (wave(), { x, 80.0f }, { xOf (26000), 80.0f });
    EXPECT_NEAR (zone->attack, 0.8f, 0.003f);

    // Start == end: the fractions have no length to divide, and stay as they were.
    zone->endsample = zone->startsample = 20000;
    zone->attack = 0.2f;
    zone->release = 0.3f;
    const float m = xOf (20000);
    drag (wave(), { m, 80.0f }, { m + 50.0f, 80.0f });
    drag (wave(), { m, 80.0f }, { m - 50.0f, 80.0f });
    EXPECT_FLOAT_EQ (zone->attack, 0.2f);
    EXPECT_FLOAT_EQ (zone->release, 0.3f);
}

TEST_F (WaveEditor, SliceClickSplitsAndTheDragMovesTheNewEnd)
{
    auto* zone = show (44100);
    setRange (zone, 0, 44100);
    zone->startsample = 4410;
    zone->endsample = 40000;
    zone->loopenabled = 0;
    toggle (wave().getSliceToggle(), true);

    // Outside the zone nothing happens.
    click (wave(), { xOf (1000), 150.0f });
    EXPECT_EQ (zoneCount(), 1);
    EXPECT_EQ (zone->slice, 0);

    const float at = xOf (20000);
    const int cut = wave().frameAtPixel ((int) at);
    drag (wave(), { at, 150.0f }, { at + 100.0f, 150.0f });
    waitForLoads();
    ASSERT_EQ (zoneCount(), 2);
    auto* second = zoneAt (1);
    EXPECT_EQ (zone->slice, 1);
    EXPECT_EQ (second->slice, 1);
    EXPECT_EQ (second->startsample, cut);
    EXPECT_NEAR (zone->endsample, cut + 100 * 44099.0 / 992.0, 2) << "the drag moved the cut zone's end";
    EXPECT_EQ (second->lowkey, 61);
    EXPECT_FALSE (core->getAuditionPlayer()->isAuditioning()) << "a SLICE click does not audition";

    // The new slice is shown: its bar along the foot, the other slice's start and end as lines.
    ASSERT_EQ (view().getCurrentMapping(), second);
    const auto image = editortest::paint (wave());
    editortest::savePng (image, "waveform_slices");
    const auto back = juce::Colour (KivColourIds::defaultColours[6]);
    const auto arc = juce::Colour (KivColourIds::defaultColours[3]);
    EXPECT_LE (editortest::colourDistance (image.getPixelAt (xOf (4410), 40), back.overlaidWith (juce::Colour (0xcc6464ff))), 3);
    EXPECT_LE (editortest::colourDistance (image.getPixelAt (xOf (zone->endsample), 40), back.overlaidWith (juce::Colour (0xccff6464))), 3);
    EXPECT_LE (editortest::colourDistance (image.getPixelAt (600, bottom() - 3), back.overlaidWith (arc.withAlpha ((juce::uint8) 0x80))), 3);
    EXPECT_LE (editortest::colourDistance (image.getPixelAt (xOf (cut) - 3, bottom() - 3), back), 3) << "the bar starts at the slice";

    // The slice cursor: a red line where the pointer is, inside the zone only.
    wave().mouseMove (mouseAt (wave(), { 700.0f, 150.0f }));
    EXPECT_EQ (wave().getSliceHoverPosition(), 700);
    EXPECT_LE (editortest::colourDistance (editortest::paint (wave()).getPixelAt (700, 40), juce::Colour (0xffff0000)), 3);
    wave().mouseMove (mouseAt (wave(), { 100.0f, 150.0f }));
    EXPECT_EQ (wave().getSliceHoverPosition(), -1);
    toggle (wave().getSliceToggle(), false);
}

TEST_F (WaveEditor, ASnappedSliceCutStaysInsideTheZoneBeingCut)
{
    // Slices 0-1000, 1000-2000, 2000-8000 of one sample whose only rise through
    // zero lies at frame 1500, inside the second slice.
    const auto file = mappingtest::writeWave (folder.getChildFile ("rise.wav"), 8000, [] (int f) { return f < 1500 ? -0.5f : 0.5f; });
    auto* first = addZone (file, 60, 60, 60);
    first->startsample = 0;
    first->endsample = 8000;
    dialog().addSliceAt (first, 1000);
    waitForLoads();
    dialog().addSliceAt (zoneAt (1), 2000);
    waitForLoads();
    ASSERT_EQ (zoneCount(), 3);
    auto* second = zoneAt (1);
    ASSERT_EQ (second->startsample, 1000);
    ASSERT_EQ (second->endsample, 2000);

    setRange (first, 0, 8000);
    toggle (wave().getSliceToggle(), true);
    toggle (wave().getSnapToggle(), true);
    const int x = (int) xOf (990);
    const int clicked = wave().frameAtPixel (x);
    ASSERT_GT (clicked, 0);
    ASSERT_LT (clicked, 1000);
    click (wave(), { (float) x, 150.0f });
    waitForLoads();

    // The crossing lies beyond the zone's end: the cut stays where the click was.
    ASSERT_EQ (zoneCount(), 4);
    auto* cut = zoneAt (3);
    EXPECT_EQ (first->startsample, 0);
    EXPECT_EQ (first->endsample, clicked) << "the cut zone ends inside its old end, not over the next slice";
    EXPECT_EQ (cut->startsample, clicked);
    EXPECT_EQ (second->startsample, 1000);
    EXPECT_EQ (second->endsample, 2000);

    // A crossing inside the zone is still taken.
    setRange (second, 0, 8000);
    const int x2 = (int) xOf (1200);
    click (wave(), { (float) x2, 150.0f });
    waitForLoads();
    ASSERT_EQ (zoneCount(), 5);
    EXPECT_EQ (second->endsample, 1499) << "snapped onto the last negative frame before the rise";
    EXPECT_EQ (zoneAt (4)->startsample, 1499);

    // The provider itself never cuts outside the zone: a frame beyond its end, or on its start, cuts nothing.
    const auto endBefore = first->endsample;
    dialog().addSliceAt (first, 5000);
    dialog().addSliceAt (first, 0);
    waitForLoads();
    EXPECT_EQ (zoneCount(), 5);
    EXPECT_EQ (first->endsample, endBefore);
    toggle (wave().getSnapToggle(), false);
    toggle (wave().getSliceToggle(), false);
}

TEST_F (WaveEditor, CursorsOverHandlesAndTheDragHoverVeil)
{
    auto* zone = show (44100);
    setRange (zone, 0, 44100);
    zone->startsample = 22050;
    zone->endsample = 44099;
    zone->loopenabled = 0;
    wave().mouseMove (mouseAt (wave(), { xOf (22050) + 2.0f, 150.0f }));
    EXPECT_EQ (wave().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));
    wave().mouseMove (mouseAt (wave(), { 300.0f, 150.0f }));
    EXPECT_EQ (wave().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    // A drag over the editor: the zone tinted halfway to the text colour, everything veiled at 0x33.
    const auto back = juce::Colour (KivColourIds::defaultColours[6]);
    const auto text = juce::Colour (KivColourIds::defaultColours[1]);
    wave().fileDragEnter ({ "/x.wav" }, 10, 10);
    auto image = editortest::paint (wave());
    editortest::savePng (image, "waveform_drag_hover");
    EXPECT_LE (editortest::colourDistance (image.getPixelAt (700, 300), back.interpolatedWith (text, 0.5f).overlaidWith (text.withAlpha ((juce::uint8) 0x33))), 3);
    EXPECT_LE (editortest::colourDistance (image.getPixelAt (200, 300), back.overlaidWith (text.withAlpha ((juce::uint8) 0x33))), 3);
    wave().fileDragExit ({ "/x.wav" });
    image = editortest::paint (wave());
    EXPECT_LE (editortest::colourDistance (image.getPixelAt (700, 300), back), 3);
}

TEST_F (WaveEditor, AClickWithoutMovementAuditionsFromItsFrame)
{
    auto* zone = show (44100);
    setRange (zone, 0, 44100);
    const float x = xOf (22050);
    click (wave(), { x, 150.0f });
    EXPECT_TRUE (core->getAuditionPlayer()->isAuditioning());
    click (wave(), { x, 150.0f });
    EXPECT_FALSE (core->getAuditionPlayer()->isAuditioning()) << "a second click stops it";

    wave().mouseDown (mouseAt (wave(), { x, 150.0f }, 1, juce::ModifierKeys::leftButtonModifier));
    wave().mouseDrag (mouseAt (wave(), { x + 5.0f, 150.0f }, 1, juce::ModifierKeys::leftButtonModifier, juce::Point<float> (x, 150.0f)));
    wave().mouseUp (mouseAt (wave(), { x + 5.0f, 150.0f }, 1, {}, juce::Point<float> (x, 150.0f)));
    EXPECT_FALSE (core->getAuditionPlayer()->isAuditioning()) << "a moved press does not";
}

TEST_F (WaveEditor, RightClickMenus)
{
    struct Shown
    {
        juce::Array<int> ids;
        juce::StringArray texts;
        std::function<void (int)> answer;
    } shown;
    wave().showMenu = [&] (juce::PopupMenu menu, juce::PopupMenu::Options, std::function<void (int)> answer) {
        shown = {};
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            shown.ids.add (it.getItem().itemID);
            shown.texts.add (it.getItem().text);
        }
        shown.answer = std::move (answer);
    };
    const auto right = juce::ModifierKeys::rightButtonModifier;

    // A loaded sample: only "Save and use Sample...", answered through the dialog's chooser.
    auto* zone = show (44100);
    setRange (zone, 0, 44100);
    zone->startsample = 1000;
    zone->endsample = 40000;
    click (wave(), { xOf (1000), 150.0f }, right);
    EXPECT_EQ (shown.ids, juce::Array<int> (1));
    EXPECT_EQ (shown.texts, juce::StringArray ("Save and use Sample..."));
    EXPECT_FALSE (core->getAuditionPlayer()->isAuditioning()) << "the menu's press does not audition";
    juce::File asked;
    dialog().getSaveUtility().getFileChooser().setScript ([&] (const FileChooserSeam::Request& r, FileChooserSeam::Answer a) {
        asked = r.initialLocation;
        a (folder.getChildFile ("copy.wav"));
    });
    shown.answer (1);
    kivtest::runMessageLoopFor (50);
    EXPECT_EQ (asked.getFullPathName(), folder.getChildFile ("sine.wav").getFullPathName());
    EXPECT_EQ (zone->url, folder.getChildFile ("copy.wav").getFullPathName());

    // A built-in waveform: snap items 1/2 over the start, 3/4 over the end, nothing elsewhere.
    auto* rom = addZone ({}, 70, 70, 70);
    rom->isromsample = 1;
    loader().loadSampleNow ("Saw", rom, true, true);
    ASSERT_GT ((int) rom->frameCount, 100);
    view().selectMapping (rom);
    const int f = rom->frameCount;
    rom->startsample = f / 4;
    rom->endsample = f / 2;
    rom->loopstartsample = f / 8;
    rom->loopendsample = 3 * f / 4;

    shown = {};
    click (wave(), { xOf (f / 4) + 1.0f, 150.0f }, right);
    EXPECT_EQ (shown.ids, juce::Array<int> (1, 2));
    EXPECT_EQ (shown.texts, juce::StringArray ("Snap to Loop Start", "Snap to Loop End"));
    shown.answer (1);
    EXPECT_EQ (rom->startsample, f / 8);
    shown.answer (2); // the loop end lies past the end: the start stops a frame before the end
    EXPECT_EQ (rom->startsample, f / 2 - 1);

    rom->startsample = f / 4;
    shown = {};
    click (wave(), { xOf (f / 2) - 1.0f, 150.0f }, right);
    EXPECT_EQ (shown.ids, juce::Array<int> (3, 4));
    shown.answer (4);
    EXPECT_EQ (rom->endsample, 3 * f / 4);
    shown.answer (3); // the loop start lies before the start: the end stops a frame after the start
    EXPECT_EQ (rom->endsample, f / 4 + 1);

    shown = {};
    click (wave(), { xOf (3 * f / 8), 150.0f }, right);
    EXPECT_TRUE (shown.ids.isEmpty());

    // An answer that arrives after the zone went changes nothing.
    shown = {};
    click (wave(), { xOf (f / 4) + 1.0f, 150.0f }, right);
    ASSERT_TRUE (shown.answer != nullptr);
    clearLayer (layer);
    shown.answer (1);
    SUCCEED();
}

//==============================================================================
TEST_F (WaveEditor, DropsReplaceTheSampleWithTheFirstFileAndBadDropsChangeNothing)
{
    auto* zone = show (44100);
    const auto first = mappingtest::writeWave (folder.getChildFile ("first.wav"), 2000, [] (int) { return 0.1f; });
    const auto second = mappingtest::writeWave (folder.getChildFile ("second.wav"), 3000, [] (int) { return 0.1f; });

    EXPECT_TRUE (wave().isInterestedInFileDrag ({ first.getFullPathName() }));
    wave().fileDragEnter ({ first.getFullPathName() }, 10, 10);
    EXPECT_TRUE (wave().isDragHovering());
    wave().filesDropped ({ first.getFullPathName(), second.getFullPathName() }, 10, 10);
    EXPECT_FALSE (wave().isDragHovering());
    waitForLoads();
    EXPECT_EQ (zone->url, first.getFullPathName());
    EXPECT_EQ ((int) zone->frameCount, 2000);

    // Bad drops: none crashes, and the zone keeps its sample where nothing could be read.
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");
    wave().filesDropped ({}, 0, 0);
    wave().filesDropped ({ folder.getFullPathName() }, 0, 0);
    waitForLoads();
    EXPECT_EQ (zone->url, first.getFullPathName()) << "a folder is no sample";
    EXPECT_EQ ((int) zone->frameCount, 2000);
    wave().textDropped ("not xml at all", 0, 0);
    wave().textDropped ("", 0, 0);
    juce::DragAndDropTarget::SourceDetails relative ("relative/file.wav", nullptr, { 5, 5 });
    wave().itemDropped (relative);
    waitForLoads();
    EXPECT_EQ (zone->url, first.getFullPathName()) << "a relative description is ignored";
    wave().filesDropped ({ text.getFullPathName() }, 0, 0);
    waitForLoads();
    EXPECT_EQ ((int) zone->frameCount, 0) << "an unreadable file empties the zone, as a load does";
    EXPECT_NE (zone->statusText, juce::String());

    // A browser row (absolute description) and a region list written into the shown zone.
    juce::DragAndDropTarget::SourceDetails row (second.getFullPathName(), nullptr, { 5, 5 });
    EXPECT_TRUE (wave().isInterestedInDragSource (row));
    wave().itemDropped (row);
    waitForLoads();
    EXPECT_EQ ((int) zone->frameCount, 3000);
    const juce::String regions = "<regions><region><filename>" + first.getFullPathName()
                                 + "</filename><start>100</start><end>900</end></region></regions>";
    wave().textDropped (regions, 0, 0);
    waitForLoads();
    EXPECT_EQ (zoneCount(), 1) << "written into the shown zone";
    EXPECT_EQ (zone->url, first.getFullPathName());
    EXPECT_EQ (zone->startsample, 100);
    EXPECT_EQ (zone->endsample, 900);

    // A slice refuses drops of every kind.
    zone->slice = 1;
    EXPECT_FALSE (wave().isInterestedInFileDrag ({ second.getFullPathName() }));
    EXPECT_FALSE (wave().isInterestedInTextDrag (regions));
    EXPECT_FALSE (wave().isInterestedInDragSource (row));
    wave().filesDropped ({ second.getFullPathName() }, 0, 0);
    waitForLoads();
    EXPECT_EQ (zone->url, first.getFullPathName());
}

//==============================================================================
TEST (WaveTraces, PeaksStayInsideTheDataAndRampsShapeTheGain)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float data[] { 0.1f, -0.2f, 0.3f, -0.4f, nan, 0.9f };
    const WaveTraces::Samples samples { data, 3 };
    struct PeakCase
    {
        int n, count;
        float a, b;
    };
    const PeakCase peaks[] {
        { 0, 4, 0.4f, 0.4f }, // values 0..3 for a, 1..4 for b
        { 2, 40, 0.0f, 0.9f }, // only i = 4 is in reach (i + 1 < 2F); NaN counts as silence
        { 3, 40, 0.0f, 0.0f }, // beyond the data
        { -5, 12, 0.2f, 0.3f }, // a negative frame counts from the data's start: i = 0, 1
    };
    for (const auto& c : peaks)
    {
        const auto v = WaveTraces::peakOfInterleaved (samples, c.n, c.count);
        EXPECT_FLOAT_EQ (v.a, c.a) << c.n;
        EXPECT_FLOAT_EQ (v.b, c.b) << c.n;
    }
    const auto last = WaveTraces::frameValues (samples, 99);
    EXPECT_EQ (last.frame, 2);
    EXPECT_FLOAT_EQ (last.a, 0.0f);
    EXPECT_FLOAT_EQ (last.b, 0.9f);

    struct RampCase
    {
        int n, start, end;
        float attack, release, gain;
    };
    const RampCase ramps[] {
        { 25, 0, 100, 0.5f, 0.0f, 0.5f }, { 60, 0, 100, 0.5f, 0.0f, 1.0f }, { 90, 0, 100, 0.0f, 0.2f, 0.5f },
        { 100, 0, 100, 0.0f, 0.2f, 1.0f }, { 10, 0, 100, nan, 0.0f, 1.0f },  { 50, 50, 50, 0.5f, 0.5f, 1.0f },
        { 5, 10, 110, 0.5f, 0.0f, 1.0f }, // before the start
    };
    for (const auto& c : ramps)
        EXPECT_FLOAT_EQ (WaveTraces::envelopeFactor (c.n, c.start, c.end, c.attack, c.release), c.gain) << c.n;
}

struct Pixels
{
    juce::Image image;
    juce::Colour background = juce::Colour (KivColourIds::defaultColours[6]);
    bool differs (int x, int y, int tolerance = 12) const
    {
        return editortest::colourDistance (image.getPixelAt (x, y), background) > tolerance;
    }
    /** Rows of the column that differ from the background, top to bottom, between y0 and y1. */
    juce::Array<int> markedRows (int x, int y0, int y1) const
    {
        juce::Array<int> rows;
        for (int y = y0; y < y1; ++y)
            if (differs (x, y))
                rows.add (y);
        return rows;
    }
};

TEST_F (WaveEditor, PeakTracesReachTheSamplesPeakScaledByTheVerticalZoom)
{
    // Amplitude 0.5: the peak trace reaches 0.5 * 320 * 0.3 = 48 px either side of the centre (160)
    // at a view scale of 1 (a load scales the sample's peak to 1 for the eye: twice as far).
    auto* zone = show (44100);
    EXPECT_NEAR (zone->viewScaleFactor, 2.0f, 0.03f);
    zone->viewScaleFactor = 1.0f;
    setRange (zone, 0, 44100);
    Pixels p { editortest::paint (wave()) };
    editortest::savePng (p.image, "waveform_peak");
    for (const int x : { 300, 500, 700 })
    {
        EXPECT_TRUE (p.differs (x, 114)) << x;
        EXPECT_TRUE (p.differs (x, 206)) << x;
        EXPECT_FALSE (p.differs (x, 109)) << x;
        EXPECT_FALSE (p.differs (x, 211)) << x;
    }

    press (wave().getVerticalZoomIn());
    p.image = editortest::paint (wave());
    EXPECT_TRUE (p.differs (500, 66));
    EXPECT_FALSE (p.differs (500, 61));
    EXPECT_TRUE (p.differs (500, 254));
    press (wave().getVerticalReset());

    // The attack ramp scales the traces: a quarter into a full attack the peak is a quarter.
    zone->attack = 1.0f;
    zone->startsample = 0;
    zone->endsample = 44100;
    p.image = editortest::paint (wave());
    const int quarter = (int) (0.25 * 992);
    EXPECT_TRUE (p.differs (quarter, 160 - 10));
    EXPECT_FALSE (p.differs (quarter, 160 - 15));
}

TEST_F (WaveEditor, BelowTwentyFramesPerPixelEachColumnShowsOneFramesTwoValues)
{
    // A slow sine over 100 frames: each column strokes the frame under it, left up and right down.
    auto* zone = show (44100, 0.5f, 0.05);
    zone->viewScaleFactor = 1.0f;
    setRange (zone, 1000, 1100);
    Pixels p { editortest::paint (wave()) };
    editortest::savePng (p.image, "waveform_detail");
    for (const int x : { 300, 600, 800 })
    {
        const int n = (int) ((float) 1000 + (float) x * (99.0f / 992.0f) + 0.5f);
        const float v = 0.5f * (float) std::sin (n * 0.05);
        const int ya = 160 - (int) (v * 96.0f), yb = 160 - (int) (-v * 96.0f);
        // The traces are the column's outermost marks; the fills lie between them and the centre.
        const auto rows = p.markedRows (x, 90, 230);
        ASSERT_FALSE (rows.isEmpty()) << x;
        EXPECT_NEAR (rows.getFirst(), juce::jmin (ya, yb), 1) << x << " frame " << n;
        EXPECT_NEAR (rows.getLast(), juce::jmax (ya, yb), 1) << x << " frame " << n;
    }
}

TEST_F (WaveEditor, MessagesForMissingLoadingAndEmptyZones)
{
    const auto textPixels = [&] (const juce::Rectangle<int>& region) {
        const auto image = editortest::paint (wave());
        return editortest::countPixels (image, region, juce::Colour (KivColourIds::defaultColours[1]), 40);
    };
    const juce::Rectangle<int> line1 (300, 145, 392, 30), line2 (200, 175, 592, 25);

    view().selectMapping (nullptr);
    EXPECT_GT (textPixels (line1), 50) << "No Mapping Available";
    EXPECT_EQ (textPixels (line2), 0);

    auto* zone = show (1000);
    zone->loading = true;
    EXPECT_GT (textPixels (line1), 30) << "LOADING...";
    EXPECT_GT (textPixels (line2), 30) << "the path";
    zone->loading = false;

    // Shown zones that lose their data or vanish.
    auto* empty = addZone ({}, 70, 70, 70);
    view().selectMapping (empty);
    EXPECT_GT (textPixels (line1), 30) << "NO SAMPLE";
    EXPECT_EQ (textPixels (line2), 0);
    empty->url = "/nowhere/missing.wav";
    empty->statusText = "File not found";
    EXPECT_GT (textPixels (line2), 30) << "status text";

    // A zone of one frame and one whose loop end lies before its start draw without trouble.
    // Every control on a one-frame zone keeps the range on that frame.
    auto* tiny = show (1, 0.5f, 1.3, "tiny.wav");
    tiny->loopenabled = 1;
    tiny->loopstartsample = 1;
    tiny->loopendsample = 0;
    editortest::paint (wave());
    for (auto* b : { &wave().getHorizontalZoomIn(), &wave().getHorizontalZoomOut(), &wave().getHorizontalReset() })
        press (*b);
    for (int i = 0; i < 4; ++i)
        press (overview().getJumpButton (i));
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    wave().mouseWheelMove (mouseAt (wave(), { 300.0f, 150.0f }), wheel);
    drag (overview(), { 100.0f, 20.0f }, { 400.0f, 20.0f });
    drag (wave(), { 100.0f, 150.0f }, { 400.0f, 150.0f });
    click (wave(), { 5.0f, 80.0f });
    EXPECT_EQ (range(), juce::Point<int> (0, (int) tiny->frameCount));
    EXPECT_LE (tiny->startsample, tiny->endsample);
    editortest::paint (wave());
    editortest::paint (overview());
    view().selectMapping (zone);
    zone->loopenabled = 1;
    zone->loopstartsample = 900;
    zone->loopendsample = 100;
    zone->fadeinsamples = 0.5f;
    zone->attack = std::numeric_limits<float>::quiet_NaN();
    editortest::paint (wave());

    // The shown zone deleted behind the editor's back (a preset load): the message, no crash.
    clearLayer (layer);
    EXPECT_GT (textPixels (line1), 50) << "No Mapping Available";
    press (overview().getJumpButton (0));
    press (wave().getHorizontalZoomIn());
    click (wave(), { 400.0f, 150.0f });
    drag (overview(), { 100.0f, 20.0f }, { 150.0f, 20.0f });
    editortest::paint (overview());
    wave().timerCallback();
}
} // namespace
