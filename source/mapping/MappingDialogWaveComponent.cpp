/*
 * Draws the current zone's waveform with its start, end, loop and fade markers, and turns mouse,
 * wheel, button and drop input into edits of that zone. The provider decides whether a kept zone
 * pointer still counts, so event handlers take its mapping lock and resolve the pointer anew
 * before they read the zone. A press copies the zone's settings into a snapshot and sets grab
 * flags, a drag moves the one marker those flags select, and the release clears them. Input mostly
 * just sets repaintPending; the timer turns that into a repaint, and paint redraws its cached
 * image only when the compared state has changed. The visible frame range lives in the overview
 * component, which zooming, scrolling and coordinate conversion share.
 */
#include "mapping/MappingDialogWaveComponent.h"

#include <cmath>
#include <tuple>

#include "mapping/DroppedRegions.h"
#include "mapping/ISetMappingDataProvider.h"
#include "mapping/MappingDialogWaveOverviewComponent.h"
#include "mapping/WaveTraces.h"
#include "mapping/ZeroCrossing.h"
#include "samples/PooledSampleData.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"

namespace
{
/** The zone's decoded frames as far as the data really holds them. */
int framesOf (const MappedSample& zone)
{
    const int count = zone.frameCount;
    // Callers read 0 as "nothing to draw, save or audition", so a zone without data takes the same
    // path as one with no frames.
    if (zone.sampleData == nullptr)
        return 0;
    // The zone's count may disagree with the buffer: with 1000 frames of data, 1200 gives 1000 and
    // -5 gives 0. The drawing code passes this number on together with the data pointer.
    return juce::jlimit (0, zone.sampleData->getNumFrames(), count);
}

/** A frame worked out in float from zone fractions; broken fractions give the fallback. */
int frameOf (float value, int fallback)
{
    // Casting NaN, infinity or a float outside the int range is undefined behaviour, so the limit
    // of 2.0e9 stays just below the largest int. The cast drops the fraction: 1234.9 gives 1234.
    return std::isfinite (value) && std::abs (value) < 2.0e9f ? (int) value : fallback;
}

juce::String fileNameOf (const juce::String& path)
{
    // Cutting at both separators handles paths of either style; where a separator is absent, the
    // string passes through whole. "a/b\c.wav" first becomes "b\c.wav", then "c.wav".
    return path.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
}

juce::Font boldFont (float height)
{
    return KivGraphicHelper::getFont (height, juce::Font::bold, KivGraphicHelper::defaultTypefaceName);
}
} // namespace

MappingDialogWaveComponent::MappingDialogWaveComponent (ISetMappingDataProvider* p, MappingDialogWaveOverviewComponent* o)
    : midiExport (p), provider (p), overview (o)
{
    // These buttons all report to buttonClicked, which tells them apart by address.
    for (auto* button : { &horizontalZoomIn, &horizontalReset, &horizontalZoomOut, &verticalZoomIn, &verticalReset,
                          &verticalZoomOut, &sliceToggle, &snapToggle, &midiMapToggle, &loopLinkToggle })
    {
        addAndMakeVisible (button);
        button->addListener (this);
    }
    // Set silently, because this component already listens to the button by now.
    loopLinkToggle.setToggleState (false, juce::dontSendNotification);
    addAndMakeVisible (midiExport);
    midiExport.setBounds (950, 475, 80, 15); // until the first layout
    playPositions = createPlayPositionPool (*this);

    // Menus go through this function object, so a press never waits for its answer. The answer
    // arrives after mouseDown has returned, when the zone or this component may be gone, so the
    // callbacks check both again.
    showMenu = [] (juce::PopupMenu menu, juce::PopupMenu::Options options, std::function<void (int)> answer) {
        menu.showMenuAsync (options, std::move (answer));
    };

    setWantsKeyboardFocus (true);
    // Holds because drawWave begins by filling its whole area, so nothing behind this component
    // needs painting.
    setOpaque (true);
}

MappingDialogWaveComponent::~MappingDialogWaveComponent()
{
    // Stopped before the pool goes, since timerCallback hands the pool to updatePlayPositions.
    stopTimer();
    deletePlayPositionPool (playPositions);
}

// Returns the kept pointer only while the provider still finds it in the current layer, otherwise
// null. The pointer is not dereferenced here. The answer describes the moment of the call, so it
// must not be kept from one event to the next.
MappedSample* MappingDialogWaveComponent::resolve (MappedSample* kept) const
{
    if (kept == nullptr || provider == nullptr || ! provider->isMappingInCurrentLayer (kept))
        return nullptr;
    return kept;
}

// During a press the pressed zone takes precedence over the current one. A cut can make another
// zone current while the drag goes on with the first, and hit tests and coordinates have to follow
// the zone being dragged. Outside a press pressZone is null and the current zone is used.
const MappedSample* MappingDialogWaveComponent::workedZone() const
{
    if (auto* zone = resolve (pressZone))
        return zone;
    return resolvedZone();
}

void MappingDialogWaveComponent::setCurrentZone (MappedSample* zone)
{
    // Setting the same zone again keeps the cached image; paint still compares what it shows and
    // redraws if the contents differ.
    if (zone != currentZone)
        waveImageValid = false;
    currentZone = zone;
    dragHover = false;
    repaintPending = true;
    // Disabling this component also makes its child buttons count as disabled while there is no
    // zone.
    setEnabled (zone != nullptr);
}

// Places the upper row from the right edge inwards, each button from the x of the one before, so
// the order of these lines matters. With a width of 800, the zoom buttons land at 770, 742 and
// 714, then slice at 660, snap at 578, MIDI map at 451 and loop link at 314.
void MappingDialogWaveComponent::layoutButtons()
{
    const int w = getWidth();
    horizontalZoomOut.setBounds (w - 30, 10, 26, 24);
    horizontalReset.setBounds (horizontalZoomOut.getX() - 28, 10, 26, 24);
    horizontalZoomIn.setBounds (horizontalReset.getX() - 28, 10, 26, 24);
    sliceToggle.setBounds (horizontalZoomIn.getX() - 54, 10, 50, 24);
    snapToggle.setBounds (sliceToggle.getX() - 82, 10, 80, 24);
    midiMapToggle.setBounds (snapToggle.getX() - 127, 10, 125, 24);
    loopLinkToggle.setBounds (midiMapToggle.getX() - 137, 10, 135, 24);
    verticalZoomOut.setBounds (w - 30, 36, 26, 24);
    verticalReset.setBounds (verticalZoomOut.getX() - 28, 36, 26, 24);
    verticalZoomIn.setBounds (verticalReset.getX() - 28, 36, 26, 24);
    midiExport.setBounds (10, 10, 140, 24);
    // The casts give the braced list a single element type, which the loop needs because the
    // members have different classes. The buttons lie over the waveform, so they are made
    // translucent.
    for (juce::Component* c : { (juce::Component*) &horizontalZoomIn, (juce::Component*) &horizontalReset,
                                (juce::Component*) &horizontalZoomOut, (juce::Component*) &verticalZoomIn,
                                (juce::Component*) &verticalReset, (juce::Component*) &verticalZoomOut,
                                (juce::Component*) &sliceToggle, (juce::Component*) &snapToggle,
                                (juce::Component*) &midiMapToggle, (juce::Component*) &loopLinkToggle,
                                (juce::Component*) &midiExport })
        c->setAlpha (0.7f);
}

//==============================================================================
WaveCoordinates MappingDialogWaveComponent::coordinates() const
{
    // Without an overview, the visible range keeps the defaults of WaveCoordinates.
    WaveCoordinates c;
    c.width = getWidth();
    if (overview != nullptr)
    {
        c.s = overview->getVisibleStart();
        c.e = overview->getVisibleEnd();
    }
    // The zone's count is a single word; callers have checked the zone.
    if (auto* zone = workedZone())
        c.frames = juce::jmax (0, (int) zone->frameCount);
    return c;
}

// Both bounds are exclusive: with a start of 100 and an end of 500, frames 101 to 499 count as
// inside. A slice click on the boundary itself is therefore ignored.
bool MappingDialogWaveComponent::isInsideZone (int x) const
{
    auto* zone = workedZone();
    if (zone == nullptr)
        return false;
    const float frame = (float) frameAtPixel (x);
    return frame > (float) zone->startsample && frame < (float) zone->endsample;
}

// Tests the label box and then the marker line. The box must match the one drawMarkerHandle
// paints. In a height of 200, an end marker at x 300 has its box at x 280 to 299 and y 163 to 197,
// and a loop end at y 126 to 160.
bool MappingDialogWaveComponent::hitsMarker (int markerFrame, bool loopRow, bool leftSide, int x, int y) const
{
    const int m = coordinates().limitedPixel (markerFrame);
    const int left = leftSide ? m - 20 : m + 1;
    const int top = loopRow ? getHeight() - 74 : getHeight() - 37;
    if (x >= left && x < left + 20 && y >= top && y < top + 35)
        return true;
    // The line can be grabbed at any height, up to 3 pixels to either side.
    return std::abs (x - m) < 4;
}

bool MappingDialogWaveComponent::hitsFadeHandle (bool isAttack, int x, int y) const
{
    auto* zone = workedZone();
    return zone != nullptr && hitsFadeHandle (*zone, isAttack, x, y);
}

bool MappingDialogWaveComponent::hitsFadeHandle (const MappedSample& z, bool isAttack, int x, int y) const
{
    const float len = (float) (z.endsample - z.startsample);
    // Attack and release are fractions of the zone's length, counted forwards from the start and
    // backwards from the end. For a zone from 1000 to 5000, an attack of 0.25 puts the handle at
    // 2000 and a release of 0.25 at 4000. drawWave uses the same formula, and both must change
    // together or the handle is drawn away from where it can be grabbed.
    const int frame = isAttack ? frameOf ((float) z.startsample + len * z.attack, z.startsample)
                               : frameOf ((float) z.endsample - len * z.release, z.endsample);
    const int m = coordinates().limitedPixel (frame);
    return std::abs (x - m) < 4 && y >= 69 && y < 92;
}

//==============================================================================
void MappingDialogWaveComponent::mouseMove (const juce::MouseEvent& e)
{
    const juce::ScopedLock lock (provider->getMappingLock());
    if (resolvedZone() == nullptr)
        return;
    const int x = juce::roundToInt (e.position.x), y = juce::roundToInt (e.position.y);
    // No marker cursor is shown in the bottom strip, where drawWave puts the slice bar.
    if (y > getHeight() - 15)
    {
        setMouseCursor (juce::MouseCursor::NormalCursor);
        return;
    }
    if (sliceToggle.getToggleState())
    {
        const bool inside = isInsideZone (x);
        setMouseCursor (inside ? juce::MouseCursor::CrosshairCursor : juce::MouseCursor::NormalCursor);
        // The value -1 hides the cut line, because drawWave draws it only for positions above 0.
        sliceHover = inside ? x : -1;
        repaintPending = true;
        return;
    }
    const auto& z = *currentZone;
    const bool over = hitsMarker (z.startsample, false, false, x, y) || hitsMarker (z.endsample, false, true, x, y)
                      || hitsMarker (z.loopstartsample, true, false, x, y) || hitsMarker (z.loopendsample, true, true, x, y)
                      || hitsFadeHandle (true, x, y) || hitsFadeHandle (false, x, y);
    setMouseCursor (over ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
}

void MappingDialogWaveComponent::mouseDown (const juce::MouseEvent& e)
{
    // Both are reset before any early return. mouseDrag does nothing while pressZone is null, so a
    // press that finds no zone or opens the save menu cannot move a marker.
    pressOpenedMenu = false;
    pressZone = nullptr;
    const juce::ScopedLock lock (provider->getMappingLock());
    auto* zone = resolvedZone();
    if (zone == nullptr)
        return;
    const int x = juce::roundToInt (e.position.x), y = juce::roundToInt (e.position.y);
    const bool right = e.mods.isRightButtonDown();

    // Right clicks on zones that fail this test go on to the marker menu further down.
    if (right && zone->isromsample == 0 && framesOf (*zone) > 0)
    {
        // Tells mouseUp that this press belonged to a menu, so the release does not audition the
        // zone.
        pressOpenedMenu = true;
        juce::PopupMenu menu;
        menu.addItem (1, saveItemText);
        // Becomes null if the component is deleted while the menu is open.
        juce::Component::SafePointer<MappingDialogWaveComponent> self (this);
        showMenu (std::move (menu), juce::PopupMenu::Options(), [self] (int result) {
            if (self == nullptr || result != 1)
                return;
            // The zone shown when the menu answers, if it is still there.
            MappedSample* target = nullptr;
            {
                // Held for the lookup only; the save runs after this lock is released.
                const juce::ScopedLock answerLock (self->provider->getMappingLock());
                target = self->resolvedZone();
            }
            if (target != nullptr)
                self->provider->saveMappingSampleAs (*target);
        });
        return;
    }

    // A drag adds the whole mouse travel to these values rather than to the zone's latest ones, so
    // rounding and snapping in one event do not carry over into the next.
    dragSnapshot.copySettingsFrom (*zone);
    panOrigin = 0.0;
    // From here on workedZone returns this zone, and so do the hit tests below that go through it.
    pressZone = zone;

    if (sliceToggle.getToggleState())
    {
        // A click outside the zone cuts nothing. The last release cleared the grab flags, so
        // dragging on from here pans the view.
        if (! isInsideZone (x))
            return;
        int g = frameAtPixel (x);
        if (snapToggle.getToggleState())
            g = ZeroCrossing::snapInside (*zone, g);
        // Read before the cut, because the range has to be put back afterwards.
        const int shownStart = overview->getVisibleStart(), shownEnd = overview->getVisibleEnd();
        provider->addSliceAt (zone, g);
        // The cut changes the provider's zones, so the pointer is checked again before it is used.
        zone = resolve (zone);
        if (zone == nullptr)
        {
            pressZone = nullptr;
            return;
        }
        // The press goes on with the cut zone, which now ends at the click:
        // dragging moves that end from where it now is. The new slice that
        // became current has no data until its load, so the view keeps the
        // range the press began on.
        overview->setVisibleRange (shownStart, shownEnd);
        // The first copy still holds the end from before the cut. For a zone from 0 to 10000 cut
        // at 4000, a drag of 10 frames would ask for an end of 10010 instead of 4010.
        dragSnapshot.copySettingsFrom (*zone);
    }

    // Several flags can be set together when markers lie on top of each other; dragMarker settles
    // which one moves.
    attackGrabbed = hitsFadeHandle (*zone, true, x, y);
    releaseGrabbed = hitsFadeHandle (*zone, false, x, y);
    startGrabbed = hitsMarker (zone->startsample, false, false, x, y);
    endGrabbed = hitsMarker (zone->endsample, false, true, x, y);

    if (right)
    {
        // Only built-in waveforms and zones without data get here.
        if (startGrabbed || endGrabbed)
        {
            pressOpenedMenu = true;
            juce::PopupMenu menu;
            // The item numbers carry both choices for snapMarkerToLoopPoint: 1 and 2 move the
            // start, 3 and 4 the end; odd numbers go to the loop start, even ones to the loop end.
            // If both markers were hit, the start is taken.
            menu.addItem (startGrabbed ? 1 : 3, "Snap to Loop Start");
            menu.addItem (startGrabbed ? 2 : 4, "Snap to Loop End");
            const auto at = e.getScreenPosition();
            juce::Component::SafePointer<MappingDialogWaveComponent> self (this);
            showMenu (std::move (menu), juce::PopupMenu::Options().withTargetScreenArea ({ at.x, at.y, 1, 1 }),
                      [self] (int result) { snapMarkerToLoopPoint (result, self); });
            // Cleared so that mouse movement during the rest of this press does not shift a
            // marker.
            startGrabbed = endGrabbed = attackGrabbed = releaseGrabbed = false;
            return;
        }
    }

    // Loop markers are drawn only while the loop is enabled, so they can be grabbed only then.
    const bool loopOn = zone->loopenabled != 0;
    loopStartGrabbed = loopOn && hitsMarker (zone->loopstartsample, true, false, x, y);
    loopEndGrabbed = loopOn && hitsMarker (zone->loopendsample, true, true, x, y);

    // In a sliced zone, a press away from the start, end and loop markers selects the slice under
    // the pointer. pressZone keeps the zone that was pressed, so a drag that follows still works
    // on that one.
    if (y <= getHeight() - 15 && zone->slice != 0 && ! (startGrabbed || endGrabbed || loopStartGrabbed || loopEndGrabbed))
        provider->selectSliceAt (zone, frameAtPixel (x));
}

void MappingDialogWaveComponent::mouseDrag (const juce::MouseEvent& e)
{
    const juce::ScopedLock lock (provider->getMappingLock());
    // Uses the pressed zone rather than the current one, which a cut or a slice selection may have
    // changed since the press.
    auto* zone = resolve (pressZone);
    if (zone == nullptr)
        return;
    dragMarker (*zone, e);
    repaintPending = true;
}

// Moves one thing per event, with the mapping lock held by mouseDrag. Fade handles come first,
// then loop points, then start and end; with nothing grabbed, the view pans.
void MappingDialogWaveComponent::dragMarker (MappedSample& zone, const juce::MouseEvent& e)
{
    const int g = frameAtPixel (juce::roundToInt (e.position.x));
    const int len = zone.endsample - zone.startsample;
    // Breaks ties between handles on top of each other. In the first half the release handle
    // moves, in the second half the attack handle. With attack 0 and release 1 both sit at the
    // start, and only the release has room to move.
    const bool firstHalf = g - zone.startsample <= len / 2;

    // A zone without length has no fades to move: dividing by it would store NaN.
    if (attackGrabbed && ! (releaseGrabbed && firstHalf))
    {
        if (len > 0)
        {
            const float a = (float) juce::jmax (g - zone.startsample, 0);
            const float r = zone.release * (float) len;
            // Attack and release together may not exceed the zone's length. With a length of 1000
            // and a release of 0.3, dragging to 200 frames gives an attack of 0.2, while 800 is
            // held at 1000 - 300 and gives 0.7.
            zone.attack = ((float) len < a + r ? (float) len - r : a) / (float) len;
        }
        // The first event settles the tie; dropping the other flag keeps the drag on this handle
        // when the pointer later crosses the middle.
        releaseGrabbed = false;
        return;
    }
    if (releaseGrabbed)
    {
        if (len > 0)
        {
            // The mirror image of the attack: measured back from the end and limited by the room
            // the attack leaves.
            const float a = (float) juce::jmax (zone.endsample - g, 0);
            const float t = zone.attack * (float) len;
            zone.release = ((float) len < a + t ? (float) len - t : a) / (float) len;
        }
        attackGrabbed = false;
        return;
    }

    enum Marker
    {
        loopStart,
        loopEnd,
        start,
        end,
        none
    };
    // Where markers coincide, loop points win over the zone's own, and the half under the pointer
    // decides between start and end. If the loop end and the zone end are both at the last frame,
    // the loop end moves, which uncovers the zone end for the next press.
    const Marker order[2][4] { { loopStart, loopEnd, start, end }, { loopEnd, loopStart, end, start } };
    // Indexed by Marker, so the entries must stay in the order of the enum.
    const bool grabbed[4] { loopStartGrabbed, loopEndGrabbed, startGrabbed, endGrabbed };
    Marker chosen = none;
    for (auto m : order[firstHalf ? 0 : 1])
        if (grabbed[m])
        {
            chosen = m;
            break;
        }

    if (chosen == none)
    {
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        // This is the distance since the press, while scrollBy gets only what was added since the
        // last event. Travel of 10 and then 14 pixels scrolls by 10 and then by 4.
        const double travel = (double) juce::roundToInt (e.position.x - e.mouseDownPosition.x);
        if (overview != nullptr)
            overview->scrollBy (travel - panOrigin, true);
        panOrigin = travel;
        return;
    }

    const auto coords = coordinates();
    const bool snap = snapToggle.getToggleState();
    // Works from the press position and the snapshot value, so returning the pointer to where it
    // was pressed asks for the original frame again.
    const auto dragged = [&] (int from) { return coords.frameAfterDrag (e.position.x, e.mouseDownPosition.x, from); };
    const int frames = zone.frameCount;
    // The other loop point keeps the distance the two had before this event,
    // inside the sample. (Scaling the sum as a fraction of F onto F - 1 frames
    // would shorten the loop by a frame on many events of one drag.)
    const auto linked = [frames] (int moved, int distance) {
        // The sum is formed in 64 bits so that it cannot overflow before it is limited. With 1000
        // frames, a moved point at 900 and a distance of 200, the other point lands on 999.
        return frames <= 0 ? 0 : (int) juce::jlimit (0ll, (long long) frames - 1, (long long) moved + distance);
    };
    switch (chosen)
    {
        case start:
            // Start and end are changed through the provider, whereas the loop points below are
            // set on the zone directly.
            provider->setMappingStartOrEnd (&zone, dragged (dragSnapshot.startsample), true, snap);
            break;
        case end:
            provider->setMappingStartOrEnd (&zone, dragged (dragSnapshot.endsample), false, snap);
            break;
        case loopStart:
        {
            // Taken before the start moves, or the shift would be lost. With a loop from 100 to
            // 400 the distance is 300, so a start moved to 150 asks for an end of 450; snapping
            // may then adjust either point.
            const int distance = zone.loopendsample - zone.loopstartsample;
            ZeroCrossing::setLoopStart (zone, dragged (dragSnapshot.loopstartsample), snap);
            if (loopLinkToggle.getToggleState())
                ZeroCrossing::setLoopEnd (zone, linked (zone.loopstartsample, distance), snap);
            break;
        }
        case loopEnd:
        {
            // Negative for a loop in normal order: with 100 to 400 it is -300, so an end moved to
            // 450 asks for a start of 150.
            const int distance = zone.loopstartsample - zone.loopendsample;
            ZeroCrossing::setLoopEnd (zone, dragged (dragSnapshot.loopendsample), snap);
            if (loopLinkToggle.getToggleState())
                ZeroCrossing::setLoopStart (zone, linked (zone.loopendsample, distance), snap);
            break;
        }
        // Cannot be reached, as the panning branch has already returned; it is listed so that the
        // switch covers the whole enum.
        case none:
            break;
    }
}

void MappingDialogWaveComponent::mouseUp (const juce::MouseEvent& e)
{
    const juce::ScopedLock lock (provider->getMappingLock());
    // Cleared before any return, so the next press starts without leftovers from this one.
    startGrabbed = endGrabbed = loopStartGrabbed = loopEndGrabbed = attackGrabbed = releaseGrabbed = false;
    pressZone = nullptr;
    if (pressOpenedMenu)
    {
        pressOpenedMenu = false;
        return;
    }
    // In slice mode the press has already done its work, so the release does not audition.
    if (sliceToggle.getToggleState())
    {
        repaintPending = true;
        return;
    }
    // pressZone is null by now, so workedZone also gives the current zone, the one that is played.
    auto* zone = resolvedZone();
    // A release on the same whole pixel as the press counts as a click. After a drag, or without
    // decoded frames, nothing is played.
    if (zone != nullptr && e.mouseDownPosition.roundToInt() == e.position.roundToInt() && framesOf (*zone) > 0)
        provider->auditionMappingFrom (zone, frameAtPixel (juce::roundToInt (e.position.x)));
    repaintPending = true;
}

void MappingDialogWaveComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    {
        // Guards only the check of the zone; the overview is called after the lock is released.
        const juce::ScopedLock lock (provider->getMappingLock());
        auto* zone = resolvedZone();
        if (zone == nullptr || zone->frameCount <= 0)
            return;
    }
    if (overview == nullptr)
        return;
    // The axis with the larger movement decides between zooming and scrolling, and equal movement
    // scrolls. Zooming looks only at the sign, so a fast turn of the wheel has the same factor per
    // event as a slow one.
    if (std::abs (wheel.deltaY) > std::abs (wheel.deltaX))
        overview->zoomAround (wheel.deltaY > 0.0f ? 0.95 : 1.05, juce::roundToInt (e.position.x));
    else
        overview->scrollBy ((double) wheel.deltaX * 1000.0, true);
    repaintPending = true;
}

void MappingDialogWaveComponent::buttonClicked (juce::Button* button)
{
    // The mode toggle is the dialog's setting whether or not a zone is shown.
    if (button == &midiMapToggle)
    {
        provider->setMidiMapSelect (midiMapToggle.getToggleState());
        repaintPending = true;
        return;
    }
    const juce::ScopedLock lock (provider->getMappingLock());
    auto* zone = resolvedZone();
    if (zone == nullptr)
        return;
    repaintPending = true;
    // Momentary buttons report a press twice (on, then off): act on the press.
    if (! button->getToggleState() || overview == nullptr)
        return;

    if (button == &horizontalZoomIn)
        overview->zoomStep (true);
    else if (button == &horizontalZoomOut)
        overview->zoomStep (false);
    else if (button == &horizontalReset)
        overview->setVisibleRange (0, zone->frameCount);
    else if (button == &verticalZoomIn || button == &verticalZoomOut)
    {
        // Clicks step through 1, 2, 4 and so on up to the maximum, and halving at 1 stays at 1.
        // The value only scales the drawn height and leaves the samples alone.
        verticalZoom *= button == &verticalZoomIn ? 2.0f : 0.5f;
        verticalZoom = zone->frameCount >= 1 ? juce::jlimit (1.0f, maximumVerticalZoom, verticalZoom) : 1.0f;
    }
    else if (button == &verticalReset)
        verticalZoom = 1.0f;
}

// Runs when the marker menu answers. A dismissed menu gives 0, which the range check turns away
// together with a deleted editor. The zone is looked up again because it may have changed while
// the menu was open.
void MappingDialogWaveComponent::snapMarkerToLoopPoint (int result, juce::Component::SafePointer<MappingDialogWaveComponent> editor)
{
    if (editor == nullptr || result < 1 || result > 4)
        return;
    const juce::ScopedLock lock (editor->provider->getMappingLock());
    auto* zone = editor->resolvedZone();
    if (zone == nullptr || zone->frameCount <= 0)
        return;
    // The loop may lie partly outside start..end: the points keep their
    // order and a frame between them, as when they are dragged.
    const int point = result == 1 || result == 3 ? zone->loopstartsample : zone->loopendsample;
    // With a loop from 2000 to 6000, result 2 asks for a start of 6000 and result 3 for an end of
    // 2000. Snapping is off so that the request is the exact loop point.
    editor->provider->setMappingStartOrEnd (zone, point, result <= 2, false);
    editor->repaintPending = true;
}

//==============================================================================
bool MappingDialogWaveComponent::isInterestedInFileDrag (const juce::StringArray&)
{
    const juce::ScopedLock lock (provider->getMappingLock());
    auto* zone = resolvedZone();
    // A zone that is part of a slice group does not take a dropped file. The file names are not
    // looked at here; filesDropped checks the first one.
    return zone != nullptr && zone->slice == 0;
}

void MappingDialogWaveComponent::setHover (bool on)
{
    dragHover = on;
    repaintPending = true;
}

void MappingDialogWaveComponent::fileDragEnter (const juce::StringArray&, int, int)
{
    setHover (true);
}

void MappingDialogWaveComponent::fileDragExit (const juce::StringArray&)
{
    setHover (false);
}

void MappingDialogWaveComponent::filesDropped (const juce::StringArray& files, int, int)
{
    // Cleared ahead of the early returns, so the highlight goes even when the drop is refused.
    setHover (false);
    // Only the first entry is used. One that is not an absolute path skips the folder test below
    // and goes to the provider as it is.
    if (files.isEmpty() || files[0].trim().isEmpty())
        return;
    // A folder is no sample: the zone keeps what it has.
    if (juce::File::isAbsolutePath (files[0]) && juce::File (files[0]).isDirectory())
        return;
    MappedSample* zone = nullptr;
    {
        // The state may have changed since the drag entered, so the zone is checked again. The
        // lock is released before the file is loaded.
        const juce::ScopedLock lock (provider->getMappingLock());
        zone = resolvedZone();
        if (zone == nullptr || zone->slice != 0)
            return;
        // The zone is about to hold a file, so it stops counting as a built-in waveform. This also
        // lets mouseDown offer the save menu once there are frames.
        zone->isromsample = 0;
    }
    provider->loadFileIntoMapping (files[0], zone);
}

bool MappingDialogWaveComponent::isInterestedInTextDrag (const juce::String&)
{
    // The text itself is not examined until it is dropped.
    return textDragAsFileDrag (*this, TextDragStep::isInterested);
}

void MappingDialogWaveComponent::textDragEnter (const juce::String&, int x, int y)
{
    textDragAsFileDrag (*this, TextDragStep::enter, x, y);
}

void MappingDialogWaveComponent::textDragExit (const juce::String&)
{
    textDragAsFileDrag (*this, TextDragStep::exit);
}

void MappingDialogWaveComponent::textDropped (const juce::String& text, int, int)
{
    setHover (false);
    MappedSample* zone = nullptr;
    int rootKey = 60;
    {
        const juce::ScopedLock lock (provider->getMappingLock());
        zone = resolvedZone();
        if (zone == nullptr || zone->slice != 0)
            return;
        // Copied under the lock, as the call below runs without it.
        rootKey = zone->rootkey;
    }
    provider->addMappingsFromText (text, rootKey, zone);
}

bool MappingDialogWaveComponent::isInterestedInDragSource (const SourceDetails&)
{
    // An empty list will do, because the file version ignores its argument; both kinds of drag
    // share one rule.
    return isInterestedInFileDrag ({});
}

void MappingDialogWaveComponent::itemDragEnter (const SourceDetails&)
{
    setHover (true);
}

void MappingDialogWaveComponent::itemDragExit (const SourceDetails&)
{
    setHover (false);
}

void MappingDialogWaveComponent::itemDropped (const SourceDetails& details)
{
    setHover (false);
    itemDroppedAsFile (*this, details.description, details.localPosition.toInt());
}

//==============================================================================
void MappingDialogWaveComponent::timerCallback()
{
    // repaintPending stays set while the component is hidden, so the first tick after it shows
    // again catches up.
    if (! isShowing() || overview == nullptr)
        return;
    {
        const juce::ScopedLock lock (provider->getMappingLock());
        auto* zone = resolvedZone();
        if (zone == nullptr)
        {
            // Passing no zone updates the play markers for the empty state. The repaint does not
            // wait for the pending flag, so the message for a missing zone appears.
            updatePlayPositions (playPositions.get(), nullptr, 0, 0);
            repaint();
            return;
        }
        if (provider->isMappingLoaded (zone))
        {
            updatePlayPositions (playPositions.get(), zone, overview->getVisibleStart(), overview->getVisibleEnd());
            // Whoever moved the points or switched what the wave shows of
            // the loop (the detail panel, a drag elsewhere), it follows here.
            const auto shown = [] (const MappedSample& z) {
                // The fields listed here must be the ones copied into lastSeen below. A field that
                // is compared but not copied would stay different and ask for a repaint on tick
                // after tick.
                return std::make_tuple (z.startsample, z.endsample, z.loopstartsample, z.loopendsample, z.loopenabled,
                                        z.reverse, z.pingpongloop, z.fadeinsamples);
            };
            if (zone->frameCount > 0 && shown (*zone) != shown (lastSeen))
            {
                lastSeen.startsample = zone->startsample;
                lastSeen.endsample = zone->endsample;
                lastSeen.loopstartsample = zone->loopstartsample;
                lastSeen.loopendsample = zone->loopendsample;
                lastSeen.loopenabled = zone->loopenabled;
                lastSeen.reverse = zone->reverse;
                lastSeen.pingpongloop = zone->pingpongloop;
                lastSeen.fadeinsamples = zone->fadeinsamples;
                repaintPending = true;
            }
        }
    }
    // Either side can ask: input here sets the flag, and changes to the visible range can be
    // reported by the overview.
    if (! repaintPending && ! overview->isRepaintRequested())
        return;
    // Both requests are cleared before the repaints are issued, so one made later is kept for the
    // next tick.
    overview->clearRepaintRequest();
    repaintPending = false;
    // The image is drawn again when what it shows changed (paint compares);
    // a zone that stays current through an edit of its keys costs a copy.
    repaint();
    overview->repaint();
}

//==============================================================================
void MappingDialogWaveComponent::drawMessage (juce::Graphics& g, const juce::String& line1, const juce::String& line2)
{
    g.setColour (findColour (KivColourIds::textColourId));
    g.setFont (boldFont (20.0f));
    g.drawText (line1, getLocalBounds(), juce::Justification::centred, true);
    g.setFont (boldFont (16.0f));
    // The second line uses the same centred box moved down by 24 pixels, which puts it right below
    // the first.
    g.drawText (line2, getLocalBounds().translated (0, 24), juce::Justification::centred, true);
}

void MappingDialogWaveComponent::drawMarkerHandle (juce::Graphics& g, const juce::String& label, int x, bool loopRow,
                                                   bool leftSide)
{
    // Same geometry as in hitsMarker; change both together or the visible box and the grab area
    // drift apart.
    const int left = leftSide ? x - 20 : x + 1;
    const int top = loopRow ? getHeight() - 74 : getHeight() - 37;
    g.setColour (findColour (KivColourIds::textColourId).withAlpha ((juce::uint8) 0x80));
    g.fillRect (left, top, 20, 35);

    // The label reads upwards along the box: a 35 x 20 area turned about the box's bottom-left corner.
    const juce::Graphics::ScopedSaveState saved (g);
    // A quarter turn anticlockwise about that corner sends the text area's width of 35 upwards and
    // its height of 20 to the right, exactly over the filled box. The saved state restores the
    // transform on return, so later drawing is not turned.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, (float) left, (float) (top + 35)));
    g.setColour (findColour (KivColourIds::backgroundColourId));
    g.setFont (boldFont (13.0f));
    g.drawText (label, left, top + 35, 35, 20, juce::Justification::centred, false);
}

// Collects what the cached image depends on. If drawWave starts to read another value, that value
// must be added here and to operator==, otherwise paint keeps copying an outdated image.
MappingDialogWaveComponent::DrawnState MappingDialogWaveComponent::drawnState() const
{
    DrawnState d;
    d.width = getWidth();
    d.height = getHeight();
    // Colours are part of the state, so a change of theme redraws the wave without being
    // announced.
    for (const auto id : { KivColourIds::waveformBackgroundColourId, KivColourIds::textColourId,
                           KivColourIds::waveformColourId, KivColourIds::backgroundColourId,
                           KivColourIds::sliderArcColourId })
        d.colours.push_back (findColour (id).getARGB());
    d.view = coordinates();
    d.verticalZoom = verticalZoom;
    d.flags = { dragHover, sliceToggle.getToggleState(), startGrabbed, endGrabbed, loopStartGrabbed, loopEndGrabbed };
    d.sliceHover = sliceHover;
    auto* zone = resolvedZone();
    d.zone = zone;
    if (zone == nullptr)
        return d;
    const auto& z = *zone;
    d.loading = z.loading;
    d.url = z.url;
    d.status = z.statusText;
    d.data = z.sampleData;
    d.frames = framesOf (z);
    d.points = { z.startsample, z.endsample, z.loopstartsample, z.loopendsample, z.loopenabled, z.pingpongloop,
                 z.reverse, z.slice };
    d.shape = { z.viewScaleFactor, z.attack, z.release, z.fadeinsamples };
    if (z.slice != 0)
    {
        juce::Array<MappedSample*> group;
        provider->getSliceGroup (zone, group);
        // Each slice adds three numbers: whether it is the current one, its start and its end.
        // Moving the edge of a neighbour therefore counts as a change too.
        for (const auto* slice : group)
            d.slices.insert (d.slices.end(), { slice == d.zone ? 1 : 0, slice->startsample, slice->endsample });
    }
    return d;
}

bool MappingDialogWaveComponent::DrawnState::operator== (const DrawnState& o) const
{
    // The view is compared field by field. The fractions in shape follow float rules: a NaN never
    // equals itself, so a zone holding one is redrawn on each paint.
    const auto sameView = view.width == o.view.width && view.s == o.view.s && view.e == o.view.e
                          && view.frames == o.view.frames;
    return width == o.width && height == o.height && colours == o.colours && sameView
           && verticalZoom == o.verticalZoom && flags == o.flags && sliceHover == o.sliceHover && zone == o.zone
           && loading == o.loading && url == o.url && status == o.status && data == o.data && frames == o.frames
           && points == o.points && shape == o.shape && slices == o.slices;
}

void MappingDialogWaveComponent::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    // Also protects the divisions by W and H below.
    if (W <= 0 || H <= 0)
        return;
    // The waveform is drawn into an image at the screen's scale whenever
    // what it shows changes; otherwise a paint copies from the image. The
    // play markers, which move many times a second, repaint thin strips of
    // this component: drawing the whole wave again for each would hold the
    // window for tens of milliseconds on a large screen.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The image is sized in physical pixels: 800 x 300 at a scale of 1.5 becomes 1200 x 450. The
    // lower bound of 1 keeps the image valid at very small sizes.
    const int w = juce::jmax (1, juce::roundToInt ((float) W * scale));
    const int h = juce::jmax (1, juce::roundToInt ((float) H * scale));
    const juce::ScopedLock lock (provider->getMappingLock());
    // Taken under the same lock as the drawing, so the state that is stored describes what was
    // really drawn.
    auto state = drawnState();
    if (! waveImageValid || waveImage.getWidth() != w || waveImage.getHeight() != h || ! (state == drawn))
    {
        // A change of content alone reuses the image. A new one is left uncleared, since drawWave
        // fills it first.
        if (waveImage.getWidth() != w || waveImage.getHeight() != h)
            waveImage = juce::Image (juce::Image::RGB, w, h, false);
        juce::Graphics imageGraphics (waveImage);
        // Uses the rounded size rather than the scale itself, so the drawing reaches the image's
        // edge. A width of 333 at 1.25 is rounded to 416 pixels, and the factor becomes 416 / 333.
        imageGraphics.addTransform (juce::AffineTransform::scale ((float) w / (float) W, (float) h / (float) H));
        drawWave (imageGraphics);
        drawn = std::move (state);
        waveImageValid = true;
    }
    KivGraphicHelper::drawScreenImage (g, waveImage, W, H);
}

// Paints from back to front with the mapping lock held by paint: background, region, loop tint,
// traces, markers, slices, fades and text. Without a playable zone it draws a message and stops.
void MappingDialogWaveComponent::drawWave (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight(), h2 = H / 2;
    const auto waveBack = findColour (KivColourIds::waveformBackgroundColourId);
    const auto text = findColour (KivColourIds::textColourId);
    const auto wave = findColour (KivColourIds::waveformColourId);
    const auto back = findColour (KivColourIds::backgroundColourId);
    g.fillAll (waveBack);

    auto* zone = resolvedZone();
    if (zone == nullptr)
    {
        drawMessage (g, "No Mapping Available", {});
        return;
    }
    const auto& z = *zone;
    if (z.loading)
    {
        drawMessage (g, "LOADING...", z.url);
        return;
    }
    const int frames = framesOf (z);
    if (frames == 0)
    {
        if (z.url.isNotEmpty())
            drawMessage (g, fileNameOf (z.url), z.statusText);
        else
            drawMessage (g, "NO SAMPLE", {});
        return;
    }

    auto coords = coordinates();
    // coordinates() takes the zone's own count; the positions here must fit the frames that are
    // really held.
    coords.frames = frames;
    // The names ending in U keep the position before the cap at the right edge. The crossfade
    // triangles and ramps use them, so their slopes keep their shape when a point lies outside the
    // view.
    const int xsU = coords.pixelAtFrame (z.startsample), xeU = coords.pixelAtFrame (z.endsample);
    const int xlsU = coords.pixelAtFrame (z.loopstartsample), xleU = coords.pixelAtFrame (z.loopendsample);
    const int limit = W + WaveCoordinates::beyondEdge;
    const int xs = juce::jmin (xsU, limit), xe = juce::jmin (xeU, limit);
    const int xls = juce::jmin (xlsU, limit), xle = juce::jmin (xleU, limit);
    // Columns run from 0 to W - 1. With a width of 800, a start at 900 becomes 799 and an end at
    // exactly 800 becomes 799.
    const int startColumn = juce::jmin (xs, W - 1);
    const int endColumn = xe == W ? W - 1 : xe;
    const int loopStartColumn = juce::jmin (xls, W - 1);
    const int loopEndColumn = xle == W ? W - 1 : xle;
    const bool loopOn = z.loopenabled != 0;

    // Zone region and loop tints.
    g.setColour (dragHover ? waveBack.interpolatedWith (text, 0.5f) : waveBack);
    if (endColumn > startColumn)
        g.fillRect (startColumn, 0, endColumn - startColumn, H);
    if (loopOn && loopStartColumn < loopEndColumn)
    {
        g.setColour (WaveTraces::brightened (waveBack, 0.023f));
        g.fillRect (loopStartColumn, 0, loopEndColumn - loopStartColumn, H);
    }

    // Traces.
    const float framesPerPixel = W > 0 ? (float) std::abs (coords.e - coords.s - 1) / (float) W : 0.0f;
    // With many frames per pixel the column peaks are drawn as a filled shape, with few as a line.
    // A view from 0 to 80001 on 800 pixels has 100 frames per pixel.
    const auto style = framesPerPixel >= WaveTraces::peakModeFramesPerPixel ? WaveTraces::Style::mirroredFill
                                                                             : WaveTraces::Style::strokedTint;
    WaveTraces::Layout layout;
    layout.width = W;
    layout.height = H;
    // With a height of 300, a vertical zoom of 2 and a view scale of 1, this is 180 pixels. A
    // scale that is not finite counts as 1, so it cannot spoil the trace coordinates.
    layout.amplitude = verticalZoom * (float) H * 0.3f * (std::isfinite (z.viewScaleFactor) ? z.viewScaleFactor : 1.0f);
    layout.regionLeft = startColumn;
    layout.regionRight = endColumn;
    layout.loop = loopOn;
    layout.loopStartColumn = loopStartColumn;
    layout.loopEndColumn = loopEndColumn;
    layout.start = z.startsample;
    layout.end = z.endsample;
    layout.attack = z.attack;
    layout.release = z.release;
    // sampleData is not null here, since framesOf gives 0 without data and that case has returned
    // above.
    const WaveTraces::Samples samples { z.sampleData->data(), frames };
    const int s = coords.s;
    const auto traces = WaveTraces::build (layout, [&] (int column) {
        return WaveTraces::editorColumn (samples, s, framesPerPixel, column);
    });
    const auto mix = wave.interpolatedWith (back, 0.4f);
    // The whole sample goes down faintly first, then the region and the loop are painted over it
    // more strongly, so the order of these calls matters.
    WaveTraces::draw (g, traces.fullA, (float) W, H, mix.withAlpha ((juce::uint8) 0x1a), style);
    WaveTraces::draw (g, traces.fullB, (float) W, H, mix.withAlpha ((juce::uint8) 0x1a), style);
    WaveTraces::draw (g, traces.regionA, (float) endColumn, H, mix.darker (0.1f).withAlpha ((juce::uint8) 0xcc), style);
    WaveTraces::draw (g, traces.regionB, (float) endColumn, H, mix.withAlpha ((juce::uint8) 0xcc), style);
    if (loopOn)
    {
        // Keeps the right bound from falling left of the loop's start when the points are reversed
        // on screen.
        const float loopRight = (float) juce::jmax (loopStartColumn, loopEndColumn);
        WaveTraces::draw (g, traces.loopA, loopRight, H, wave.darker (0.1f).withAlpha ((juce::uint8) 0x99), style);
        WaveTraces::draw (g, traces.loopB, loopRight, H, wave.withAlpha ((juce::uint8) 0x99), style);
    }

    // Start and end.
    const auto line = [&] (int x) {
        // Keeps the line's height positive: it is 1 at a height of 5.
        if (H >= 5)
            g.fillRect (x, 2, 1, H - 4);
    };
    g.setColour (text.withAlpha ((juce::uint8) (startGrabbed || endGrabbed ? 0xff : 0xb2)));
    line (xs);
    line (xe);
    drawMarkerHandle (g, "S", xs, false, false);
    drawMarkerHandle (g, "E", xe, false, true);

    if (sliceToggle.getToggleState() && sliceHover > 0 && H > 4)
    {
        g.setColour (juce::Colour (0xffff0000));
        line (sliceHover);
    }

    if (loopOn)
    {
        g.setColour (text.withAlpha ((juce::uint8) (loopStartGrabbed || loopEndGrabbed ? 0xff : 0x80)));
        line (xls);
        line (xle);
        drawMarkerHandle (g, "L S", xls, true, false);
        drawMarkerHandle (g, "L E", xle, true, true);

        // The fade is a fraction of the loop's length on screen: 0.1 of a loop from x 200 to 600
        // is 40 pixels. The limit on the next line brings the product into int range before the
        // cast.
        const float fadeIn = std::isfinite (z.fadeinsamples) ? z.fadeinsamples : 0.0f;
        const int w = (int) juce::jlimit (-1.0e6f, 1.0e6f, (float) (xleU - xlsU) * fadeIn);
        const bool forward = z.pingpongloop != 0 || z.reverse == 0;
        const int wSigned = forward ? w : -w;
        int offsetLeft = wSigned, offsetRight = wSigned;
        // A ping-pong loop gets offsets of opposite sign. With a width of 40 they are 40 on the
        // left and -40 on the right. If the points are reversed, the width is already negative and
        // the extra minus restores the same pair.
        if (z.pingpongloop != 0)
        {
            const bool startLeftOfEnd = xls < xle;
            offsetLeft = startLeftOfEnd ? wSigned : -wSigned;
            offsetRight = -offsetLeft;
        }
        g.setColour (text.withAlpha ((juce::uint8) 0x1a));
        WaveTraces::fillCrossFadeTriangles (g, (float) juce::jmin (xlsU, xleU), (float) offsetLeft,
                                            (float) juce::jmax (xlsU, xleU), (float) offsetRight, 2.0f, h2);
    }

    if (z.slice != 0)
    {
        juce::Array<MappedSample*> group;
        provider->getSliceGroup (zone, group);
        for (auto* slice : group)
        {
            // The current slice gets a labelled bar, the others only a bluish line at the start
            // and a reddish one at the end.
            if (slice == zone)
            {
                const juce::Rectangle<int> bar (xs, H - 12, xe - xs, 12);
                g.setColour (findColour (KivColourIds::sliderArcColourId).withAlpha ((juce::uint8) 0x80));
                g.fillRect (bar);
                g.setColour (back.withAlpha ((juce::uint8) 0x80));
                g.setFont (boldFont (12.0f));
                g.drawText ("SLICE", bar, juce::Justification::centred, false);
            }
            else if (H > 4)
            {
                g.setColour (juce::Colour (0xcc6464ff));
                line (coords.limitedPixel (slice->startsample));
                g.setColour (juce::Colour (0xccff6464));
                line (coords.limitedPixel (slice->endsample));
            }
        }
    }

    // Fade handles and ramps.
    const float len = (float) (z.endsample - z.startsample);
    const int ax = coords.limitedPixel (frameOf (z.attack * len + (float) z.startsample, z.startsample));
    const int rx = coords.limitedPixel (frameOf ((float) z.endsample - len * z.release, z.endsample));
    g.setColour (text);
    g.fillRect (ax - 6, 74, 12, 12);
    g.fillRect (rx - 6, 74, 12, 12);
    // The outline rises from the start at mid-height to the attack handle, runs level to the
    // release handle and falls back to the end. The level of 80 is the centre of the 12-pixel
    // squares drawn from 74.
    juce::Path ramps;
    ramps.startNewSubPath ((float) xsU, (float) h2);
    ramps.lineTo ((float) ax, 80.0f);
    ramps.lineTo ((float) rx, 80.0f);
    ramps.lineTo ((float) xeU, (float) h2);
    g.setColour (text.withAlpha ((juce::uint8) 0xb2));
    g.strokePath (ramps, juce::PathStrokeType (1.2f));

    if (W > 0)
    {
        g.setColour (text.withAlpha ((juce::uint8) 0x4c));
        g.fillRect (0, h2, W, 1);
    }

    g.setColour (text);
    g.setFont (boldFont (12.0f));
    const auto left = juce::Justification::centredLeft, right = juce::Justification::centredRight;
    g.drawText ("START:", 170, 8, 50, 12, left, false);
    g.drawText (juce::String (z.startsample), 200, 8, 50, 12, right, false);
    g.drawText ("END:", 170, 20, 50, 12, left, false);
    g.drawText (juce::String (z.endsample), 200, 20, 50, 12, right, false);
    // Squeezed rather than cut where the face is wider than the boxes.
    g.drawFittedText ("LOOP START:", 270, 8, 60, 12, left, 1, 0.6f);
    g.drawFittedText ("LOOP END:", 270, 20, 60, 12, left, 1, 0.6f);
    g.drawText (juce::String (z.loopstartsample), 335, 8, 50, 12, right, false);
    g.drawText (juce::String (z.loopendsample), 335, 20, 50, 12, right, false);

    // Comes last so that the tint for a hovering drop covers the labels as well.
    if (dragHover)
        g.fillAll (text.withAlpha ((juce::uint8) 0x33));
}
