/*
 * Draws a sampler layer as a grid of key against velocity with a keyboard strip below, and turns
 * mouse and drop gestures into edits of its zones. The selection holds zone indexes with the
 * values they had at the press; its first entry is the current zone. Presses refresh those values,
 * drags add the whole distance to them, and rowChanged hears of the result once the store lock is
 * let go. Drawing runs through takeChanges, which compares the layer with what was last drawn and
 * feeds both the screen's repaint areas and a cached image of the other zones.
 */
#include "mapping/MappingDialogKeyComponent.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "mapping/DroppedRegions.h"
#include "mapping/IMappingRowChanged.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneGuard.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivColourIds.h"

namespace
{
int roundedInt (float v)
{
    return juce::roundToInt (v);
}

// Works on the place within the octave, with 0 as C: key 61 gives 1 and is black, key 64 gives 4
// and is white.
bool isWhiteKey (int key)
{
    switch (key % 12)
    {
        case 1: case 3: case 6: case 8: case 10:
            return false;
        default:
            return true;
    }
}

// Takes the two ends in either order, since a zone's keys may be stored reversed and a sweep may
// run leftwards: key 5 lies within 10 and 0.
bool isWithin (int key, int a, int b)
{
    return (a <= key && key <= b) || (b <= key && key <= a);
}

// Two velocity ranges meet: q.start <= p.start <= q.end or p.start <= q.start <= p.end.
bool velocitiesMeet (int ps, int pe, int qs, int qe)
{
    return (qs <= ps && ps <= qe) || (ps <= qs && qs <= pe);
}

// The four flags round the two top corners and leave the bottom ones square.
juce::Path topRoundedRect (juce::Rectangle<float> r, float radius)
{
    juce::Path p;
    p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), radius, radius, true, true, false, false);
    return p;
}
} // namespace

//==============================================================================
MappingSelectionEntry::MappingSelectionEntry (int zoneIndex, const MappedSample& zone) : index (zoneIndex)
{
    // Goes through refreshFrom, so that a new entry and one refreshed at a press are filled by the
    // same steps.
    refreshFrom (zone);
}

// Takes a fresh snapshot of the zone. The plain fields are what a drag adds its distance to; the
// reference fields give the rectangle on which dragSingle looks for the handle that was pressed.
void MappingSelectionEntry::refreshFrom (const MappedSample& zone)
{
    lowKey = zone.lowkey;
    highKey = zone.highkey;
    rootKey = zone.rootkey;
    velocityStart = zone.velocitystart;
    velocityEnd = zone.velocityend;
    referenceLowKey = lowKey;
    referenceHighKey = highKey;
    // Start before end, each against the other's previous value.
    referenceVelocityStart = spanStart (velocityStart, referenceVelocityEnd);
    referenceVelocityEnd = spanEnd (velocityEnd, referenceVelocityStart);
}

// Cuts a wanted move down to what keeps both range ends and the root within 0-127. Keys 60-72 with
// root 48 allow -48 to 55, so a shift of 70 becomes 55. The allowed range always contains 0, which
// lets a group pass its shift through one entry after another.
int MappingDialogKeyComponent::keyShiftWithin (const MappingSelectionEntry& entry, int shift)
{
    const int lowest = juce::jmin (entry.lowKey, entry.highKey, entry.rootKey);
    const int highest = juce::jmax (entry.lowKey, entry.highKey, entry.rootKey);
    // Keys already outside 0-127 (a zone not yet loaded) only hold the move
    // from going further out.
    return juce::jlimit (juce::jmin (0, -lowest), juce::jmax (0, 127 - highest), shift);
}

//==============================================================================
MappingDialogKeyComponent::MappingDialogKeyComponent()
{
    // Holds because paint starts by filling the whole component with the background; a paint that
    // left gaps would show stale pixels there.
    setOpaque (true);
}

MappingDialogKeyComponent::~MappingDialogKeyComponent()
{
    // The keyboard state may outlive this component and must not keep a pointer to it.
    if (keyboardState != nullptr)
        keyboardState->removeListener (this);
    stopTimer();
}

void MappingDialogKeyComponent::setKeyboardState (KivMidiKeyboardState* state)
{
    // The old state has to be left before the pointer to it is replaced. Null is accepted, and the
    // places that play or release notes test for it.
    if (keyboardState != nullptr)
        keyboardState->removeListener (this);
    keyboardState = state;
}

// Null as long as there is no core or no loader, so callers test the result before they take its
// lock.
MappingStore* MappingDialogKeyComponent::store() const
{
    if (core == nullptr)
        return nullptr;
    auto* loader = core->getAudioDataLoader();
    return loader != nullptr ? &loader->getMappingStore() : nullptr;
}

// Looks the zone up by index at each use instead of keeping a pointer in the entry. The result can
// be null when the index no longer has a zone, and callers hold the store's lock while they use
// it.
MappedSample* MappingDialogKeyComponent::zoneOf (const MappingSelectionEntry& entry) const
{
    auto* s = store();
    return s != nullptr ? ZoneGuard::zoneAt (*s, layer, entry.index) : nullptr;
}

// The first entry of the selection is the current zone, so removing it makes the next one current.
// Call with the store's lock held.
MappedSample* MappingDialogKeyComponent::currentZoneLocked() const
{
    return selection.isEmpty() ? nullptr : zoneOf (selection.getReference (0));
}

int MappingDialogKeyComponent::indexOfEntry (int zoneIndex) const
{
    for (int i = 0; i < selection.size(); ++i)
        if (selection.getReference (i).index == zoneIndex)
            return i;
    return -1;
}

// Entries without a zone are skipped, so the result can be shorter than the selection and its
// positions need not match it.
juce::Array<MappedSample*> MappingDialogKeyComponent::getSelectedMappings()
{
    juce::Array<MappedSample*> zones;
    if (auto* s = store())
    {
        const juce::ScopedLock lock (s->getLock());
        for (const auto& entry : selection)
            if (auto* zone = zoneOf (entry))
                zones.add (zone);
    }
    return zones;
}

MappedSample* MappingDialogKeyComponent::getCurrentMapping()
{
    auto* s = store();
    if (s == nullptr)
        return nullptr;
    const juce::ScopedLock lock (s->getLock());
    return currentZoneLocked();
}

juce::Rectangle<float> MappingDialogKeyComponent::zoneBounds (int low, int high, int velocityStart, int velocityEnd) const
{
    const float kw = keyWidth();
    const float g = (float) gridHeight();
    // Pixels per velocity step. With a grid 254 px high this is 2, so velocities 64-127 give a top
    // of 0 and a height of 126 + 1 = 127.
    const float vs = g / 127.0f;
    const float left = (float) low * kw + 1.0f;
    // The last key adds a fixed 8 px whatever the key width, so a zone on a single key is 8 px
    // wide. The right edge thus lies 9 px past the left of the high key, which keyReach relies on.
    const float width = (float) (high - low) * kw + 8.0f;
    const float top = g - (float) velocityEnd * vs;
    const float height = std::abs ((float) velocityEnd * vs - (float) velocityStart * vs) + 1.0f;
    return { left, top, width, height };
}

namespace
{
bool inside (juce::Rectangle<float> r, float x, float y)
{
    // Left and top belong to the rectangle, right and bottom do not, so a point on the border of
    // two adjoining rectangles hits one of them.
    return r.getX() <= x && x < r.getRight() && r.getY() <= y && y < r.getBottom();
}

bool onTopBand (juce::Rectangle<float> r, float x, float y)
{
    // The band reaches 5 px to both sides of the edge and so overlaps the zone's body; callers
    // test the bands before the body.
    return r.getX() <= x && x < r.getRight() && r.getY() - 5.0f <= y && y < r.getY() + 5.0f;
}

bool onBottomBand (juce::Rectangle<float> r, float x, float y)
{
    return r.getX() <= x && x < r.getRight() && r.getBottom() - 5.0f <= y && y < r.getBottom() + 5.0f;
}

bool inLowerHalf (juce::Rectangle<float> r, float y)
{
    return r.getY() + r.getHeight() / 2.0f <= y && y <= r.getBottom();
}

// The low-key edge (low - 2 to low + 0.25 keys) or the high-key edge (high + 0.75
// to high + 3 keys), both only over the zone's lower half.
bool onKeyEdge (juce::Rectangle<float> r, int low, int high, float keyX, float y)
{
    if (! inLowerHalf (r, y))
        return false;
    // Measured in keys, not pixels. For keys 60-72 the low handle lies between 58 and 60.25 and
    // the high one between 72.75 and 75, so both reach further outwards than into the zone.
    return ((float) low - 2.0f < keyX && keyX < (float) low + 0.25f)
           || ((float) high + 0.75f < keyX && keyX < (float) high + 3.0f);
}
} // namespace

MappedSample* MappingDialogKeyComponent::getMappingAt (float x, float y)
{
    auto* s = store();
    if (s == nullptr)
        return nullptr;
    const juce::ScopedLock lock (s->getLock());
    // Brings the record in line with the layer before its spots are asked for; the lock is held
    // until the answer is found, so that indexes and zones stay matched.
    record.sync (*s, layer);
    // Only spots on the keys under the point, or a few to its left (a zone
    // is drawn 8 px wider than its keys), can hold it; of a spot, its first
    // zone in list order answers.
    const int k = keyAt (x);
    std::vector<int> under;
    for (const int spot : record.spotsOnKeys (k - keyReach(), k))
    {
        const auto& p = record.placeOfSpot (spot);
        if (inside (zoneBounds (p.low, p.high, p.velocityStart, p.velocityEnd), x, y))
            under.push_back (spot);
    }
    // Orders the spots by their first zone, so that the walk below meets overlapping spots in list
    // order.
    std::sort (under.begin(), under.end(),
               [this] (int a, int b) { return record.zonesOfSpot (a).front() < record.zonesOfSpot (b).front(); });
    // The zone's own fields decide in the end: the recorded place only narrows the search and may
    // lag behind an edit.
    for (const int spot : under)
        for (const int i : record.zonesOfSpot (spot))
            if (auto* zone = ZoneGuard::zoneAt (*s, layer, i))
                if (inside (zoneBounds (zone->lowkey, zone->highkey, zone->velocitystart, zone->velocityend), x, y))
                    return zone;
    return nullptr;
}

int MappingDialogKeyComponent::keyReach() const
{
    // A zone's right edge lies 9 px past the left of its high key, so a point can belong to a zone
    // whose high key is that far to its left. With keys 8 px wide this gives 2 + 1 = 3 keys. The
    // floor of 0.01 keeps an unlaid-out component from dividing by zero.
    return (int) std::ceil (9.0f / juce::jmax (0.01f, keyWidth())) + 1;
}

bool MappingDialogKeyComponent::isInSelectedMapping (float x, float y)
{
    auto* s = store();
    if (s == nullptr)
        return false;
    const juce::ScopedLock lock (s->getLock());
    // Tests the zones as they are now, not the values taken at the press, so the answer follows a
    // zone that has been moved.
    for (const auto& entry : selection)
        if (auto* zone = zoneOf (entry))
            if (inside (zoneBounds (zone->lowkey, zone->highkey, zone->velocitystart, zone->velocityend), x, y))
                return true;
    return false;
}

void MappingDialogKeyComponent::selectOnly (const juce::Array<MappedSample*>& zones)
{
    selection.clearQuick();
    if (auto* s = store())
    {
        const juce::ScopedLock lock (s->getLock());
        // Pointers that do not resolve to a zone of this layer are dropped. The order of the rest
        // is kept, so the first of them becomes the current zone.
        for (auto* zone : zones)
            if (auto* z = ZoneGuard::resolve (*s, layer, zone))
                selection.add (MappingSelectionEntry (s->indexOfMapping (layer, z), *z));
    }
    raiseRepaint();
}

//==============================================================================
bool MappingDialogKeyComponent::hasOverlappingZonesAtKey (MappingStore& store, int key, int layer)
{
    const juce::ScopedLock lock (store.getLock());
    juce::Array<juce::Point<int>> velocities;
    for (int i = 0;; ++i)
    {
        auto* zone = ZoneGuard::zoneAt (store, layer, i);
        if (zone == nullptr)
            break;
        if (isWithin (key, zone->lowkey, zone->highkey))
            velocities.add ({ zone->velocitystart, zone->velocityend });
    }
    // Compares the velocity ranges on this key pair by pair. 0-63 and 64-127 do not meet, while
    // 0-64 and 64-127 share velocity 64 and do.
    for (int p = 0; p < velocities.size(); ++p)
        for (int q = 0; q < velocities.size(); ++q)
            if (p != q && velocitiesMeet (velocities[p].x, velocities[p].y, velocities[q].x, velocities[q].y))
                return true;
    return false;
}

std::array<bool, 128> MappingDialogKeyComponent::overlappingKeys (MappingStore& store, int layer)
{
    // One walk of the layer puts each zone's velocity range on the keys it
    // holds; each key then sorts its ranges by start and sweeps them.
    std::array<bool, 128> result {};
    std::array<std::vector<std::pair<int, int>>, 128> perKey;
    {
        // The store's lock is taken before that of its lists; taking them the other way round
        // elsewhere could deadlock.
        const juce::ScopedLock lock (store.getLock());
        auto& lists = store.getLists();
        const juce::ScopedLock listLock (lists.getLock());
        if (! ZoneGuard::isLayer (layer))
            return result;
        const int n = lists.getNumZones (layer);
        for (int i = 0; i < n; ++i)
        {
            const auto* zone = lists.getZone (layer, i);
            // Orders reversed ends and cuts them to the array's 128 keys. A zone wholly outside
            // runs through no key: 130-130 gives from 130 and to 127.
            const int from = juce::jmax (0, juce::jmin (zone->lowkey, zone->highkey));
            const int to = juce::jmin (127, juce::jmax (zone->lowkey, zone->highkey));
            for (int k = from; k <= to; ++k)
                perKey[(size_t) k].emplace_back (zone->velocitystart, zone->velocityend);
        }
    }
    // The ranges are copies by now, so the sorting and sweeping run without holding up others who
    // need the lock.
    for (size_t k = 0; k < perKey.size(); ++k)
        result[k] = KeyGridZones::anyMeet (perKey[k]);
    return result;
}

//==============================================================================
void MappingDialogKeyComponent::mouseMove (const juce::MouseEvent& e)
{
    // Starts from the normal cursor, so that leaving a handle or a zone resets it without a branch
    // of its own.
    setMouseCursor (juce::MouseCursor());
    const float x = e.position.x, y = e.position.y;
    const int g = gridHeight();
    if ((float) g < y && y < (float) (g + rootBandHeight))
        return;

    auto* s = store();
    if (s == nullptr)
        return;
    {
        const juce::ScopedLock lock (s->getLock());
        if (auto* c = currentZoneLocked())
        {
            const auto r = zoneBounds (c->lowkey, c->highkey, c->velocitystart, c->velocityend);
            // The bands come before the key edges and the body, in the same order as in
            // dragSingle, so that the cursor shows what a press here would drag.
            if (onTopBand (r, x, y) || onBottomBand (r, x, y))
            {
                setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
                return;
            }
            if (onKeyEdge (r, c->lowkey, c->highkey, x * 128.0f / (float) juce::jmax (1, getWidth()), y))
            {
                setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
                return;
            }
        }
    }
    // Only the current zone has handles; the other selected zones can be moved but not resized.
    if (isInSelectedMapping (x, y))
        setMouseCursor (juce::MouseCursor::UpDownLeftRightResizeCursor);
}

void MappingDialogKeyComponent::mouseDown (const juce::MouseEvent& e)
{
    auto* s = store();
    if (s == nullptr)
        return;

    if (e.mods.isPopupMenu())
    {
        juce::PopupMenu menu;
        menu.addItem (1, "Select all");
        menu.addItem (2, "Deselect all");
        // The menu answers after this call has returned, and the component may be gone by then;
        // the safe pointer turns null in that case.
        juce::Component::SafePointer<MappingDialogKeyComponent> self (this);
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (
                                juce::Rectangle<int> (e.getScreenX(), e.getScreenY(), 1, 1)),
                            [self] (int result) {
                                if (self != nullptr)
                                    self->handleMenuResult (result);
                            });
        return;
    }

    const float x = e.position.x, y = e.position.y;
    if (e.mods.isShiftDown() || e.mods.isCtrlDown())
    {
        auto* z = getMappingAt (x, y);
        if (z == nullptr)
            return;
        {
            // getMappingAt has let go of its lock, so the zone is resolved again before its index
            // is used.
            const juce::ScopedLock lock (s->getLock());
            if (ZoneGuard::resolve (*s, layer, z) == nullptr)
                return;
            const int index = s->indexOfMapping (layer, z);
            const int entry = indexOfEntry (index);
            // A zone already selected is taken out, another is added at the end. An added zone
            // thus becomes current only if nothing was selected before.
            if (entry >= 0)
                selection.remove (entry);
            else
                selection.add (MappingSelectionEntry (index, *z));
        }
        updateAndRepaint();
        return;
    }

    const float g = (float) gridHeight();
    const int k = keyAt (x);
    MappedSample* c = nullptr;
    bool onEdge = false;
    {
        const juce::ScopedLock lock (s->getLock());
        // A drag computes from the values at the press plus the whole distance, not from step to
        // step, so rounding does not add up. Without this refresh a second drag would start from
        // where the first one began.
        for (auto& entry : selection)
            if (auto* zone = zoneOf (entry))
                entry.refreshFrom (*zone);
        // 0 moves or resizes the selection, 1 sweeps a rubber band; the mode is set to 1 further
        // down for a press on empty grid.
        dragMode = 0;
        c = currentZoneLocked();

        // A press in the band between grid and keys sets the current zone's root to the key under
        // the pointer.
        if (c != nullptr && g < y && y < g + (float) rootBandHeight)
        {
            c->rootkey = k;
        }
        else if (c != nullptr && y <= g + (float) rootBandHeight)
            onEdge = onKeyEdge (zoneBounds (c->lowkey, c->highkey, c->velocitystart, c->velocityend), c->lowkey,
                                c->highkey, x * 128.0f / (float) juce::jmax (1, getWidth()), y);
    }

    // The same test as above, made again here so that rowChanged is called after the lock has been
    // let go.
    if (c != nullptr && g < y && y < g + (float) rootBandHeight)
    {
        if (rowChanged != nullptr)
            rowChanged->setCurrentMapping (c);
        raiseRepaint();
        return;
    }

    if (y > g + (float) rootBandHeight)
    {
        // Kept for mouseUp, which has to end this note even if the pointer has moved to another
        // key by then.
        pressedKey = k;
        // The height of the press sets the velocity: 1.0 at the top of the keys, 0.5 when 15 px
        // further down.
        if (k <= 127 && keyboardState != nullptr)
            keyboardState->noteOn (1, k, 1.0f - (y - (g + (float) rootBandHeight)) / 30.0f);
        return;
    }

    // A handle may lie outside the zone's rectangle. Without this return the press would pick
    // another zone or clear the selection before the drag could begin.
    if (onEdge)
        return;
    // A press on a selected zone keeps the selection, so that a drag moves the whole group and not
    // just the zone under the pointer.
    if (isInSelectedMapping (x, y))
        return;

    if (auto* z = getMappingAt (x, y))
    {
        if (rowChanged != nullptr)
            rowChanged->selectMapping (z);
        return;
    }
    // Empty grid: the current zone and the selection are given up and a sweep begins.
    raiseRepaint();
    if (rowChanged != nullptr)
        rowChanged->setCurrentMapping (nullptr);
    selection.clearQuick();
    dragMode = 1;
}

void MappingDialogKeyComponent::handleMenuResult (int result)
{
    if (result == 1)
    {
        // Built anew in list order, so the layer's first zone becomes the current one.
        selection.clearQuick();
        MappedSample* current = nullptr;
        if (auto* s = store())
        {
            const juce::ScopedLock lock (s->getLock());
            for (int i = 0;; ++i)
            {
                auto* zone = ZoneGuard::zoneAt (*s, layer, i);
                if (zone == nullptr)
                    break;
                selection.add (MappingSelectionEntry (i, *zone));
            }
            current = currentZoneLocked();
        }
        if (rowChanged != nullptr)
            rowChanged->setCurrentMapping (current);
    }
    else if (result == 2)
        selection.clearQuick();
    else
        return;
    updateAndRepaint();
}

void MappingDialogKeyComponent::mouseDrag (const juce::MouseEvent& e)
{
    auto* s = store();
    if (s == nullptr || getWidth() <= 0)
        return;
    const float dx = e.position.x - e.mouseDownPosition.x;
    const float dy = e.position.y - e.mouseDownPosition.y;
    const float w = (float) getWidth();
    const int g = gridHeight();

    if (dragMode == 1)
    {
        // The width keeps its sign: a press at 300 dragged 120 px to the left gives -120. A width
        // of 0 means that no band is shown; paint and mouseUp go by that.
        rubberBand = { roundedInt (e.mouseDownPosition.x), roundedInt (e.mouseDownPosition.y), roundedInt (dx),
                       roundedInt (dy) };
        // Chosen afresh at each move, so that zones the band has withdrawn from drop out again.
        selection.clearQuick();
        const int k1 = (int) ((float) roundedInt (e.mouseDownPosition.x) * 128.0f / w);
        const int k2 = keyAt ((float) e.x);
        MappedSample* current = nullptr;
        {
            const juce::ScopedLock lock (s->getLock());
            // A zone with an end key in the swept range lies on a key of it
            // (keys beyond the keyboard count as its first or last key).
            record.sync (*s, layer);
            // A zone that merely spans the sweep stays unselected: 20-100 has neither end in a
            // sweep over 40-50.
            for (const int i : record.zonesOnKeys (juce::jmin (k1, k2), juce::jmax (k1, k2)))
                if (auto* zone = ZoneGuard::zoneAt (*s, layer, i))
                    if (isWithin (zone->lowkey, k1, k2) || isWithin (zone->highkey, k1, k2))
                        selection.add (MappingSelectionEntry (i, *zone));
            current = currentZoneLocked();
        }
        // Called with the lock released, since the listener's work is unknown here and should not
        // run inside it.
        if (rowChanged != nullptr)
            rowChanged->setCurrentMapping (current);
        updateAndRepaint();
        // Back at the press column the band's width is 0 and updateAndRepaint may redraw changed
        // areas alone; the whole repaint takes the old band off the screen.
        repaint();
        return;
    }

    const float y = e.position.y;
    // Over the root band the drag pauses and the zones stay as the last move left them.
    if ((float) g < y && y < (float) (g + rootBandHeight))
        return;
    // A press on the strip's notes plays; moving the pointer while it sounds
    // must not carry the selected zones along.
    if (e.mouseDownPosition.y > (float) (g + rootBandHeight))
        return;
    // Cut towards zero, so the zones move only after a whole key's distance: at 1280 px, 34 px is
    // 3.4 keys and moves 3, and -34 px moves -3.
    const int dk = (int) ((float) roundedInt (dx) * 128.0f / w);

    MappedSample* changed = nullptr;
    {
        const juce::ScopedLock lock (s->getLock());
        if (selection.size() >= 2)
        {
            // The group stops where its first zone meets an end of the
            // keyboard: every zone keeps its range, its root and its place
            // among the others, and no key is one that does not exist.
            int shift = dk;
            // Each entry can only bring the shift nearer to 0, so a later limit does not break an
            // earlier one. If one zone allows up to 10 and the next up to 4, a drag of 12 ends as
            // 4 for both.
            for (const auto& entry : selection)
                if (zoneOf (entry) != nullptr)
                    shift = keyShiftWithin (entry, shift);
            for (const auto& entry : selection)
                if (auto* zone = zoneOf (entry))
                {
                    zone->lowkey = entry.lowKey + shift;
                    zone->highkey = entry.highKey + shift;
                    zone->rootkey = entry.rootKey + shift;
                    // An entry whose low key lies above its high key ends as the single high key:
                    // 64-60 moved by 2 becomes 62-62.
                    if (entry.lowKey > entry.highKey)
                        zone->lowkey = zone->highkey;
                }
            // The voices play the moved keys from the next note on.
            s->zonesChanged (layer);
            changed = currentZoneLocked();
        }
        else if (selection.size() == 1)
        {
            const auto& entry = selection.getReference (0);
            auto* zone = zoneOf (entry);
            if (zone == nullptr)
                return;
            bool moved = false;
            dragSingle (entry, *zone, e, dk, moved);
            // False when the press was on no handle and not in the zone's key range; the zone is
            // untouched then, so neither the store nor the listener is told.
            if (! moved)
                return;
            s->zonesChanged (layer);
            changed = zone;
        }
        else
            return;
    }
    if (rowChanged != nullptr)
        rowChanged->setCurrentMapping (changed);
    updateAndRepaint();
}

void MappingDialogKeyComponent::dragSingle (const MappingSelectionEntry& entry, MappedSample& zone,
                                            const juce::MouseEvent& e, int dk, bool& changed)
{
    const int g = gridHeight();
    // Upwards is negative in pixels but positive in velocity, hence the minus sign below. On a
    // grid 254 px high, 50 px up is 25 steps and gives 20; 50 px down gives -20.
    const float dy = e.position.y - e.mouseDownPosition.y;
    // Whole tens, towards zero.
    const int dv = ((int) ((float) -roundedInt (dy) * 127.0f / (float) juce::jmax (1, g)) / 10) * 10;
    // The handle is looked up at every move, from the press point and the rectangle at the press.
    // The live rectangle would slip away from the press point during the drag and switch the
    // handle midway.
    const auto reference = zoneBounds (entry.referenceLowKey, entry.referenceHighKey, entry.referenceVelocityStart,
                                       entry.referenceVelocityEnd);
    const float pressXTruncated = std::trunc (e.mouseDownPosition.x);
    const float pressYRounded = (float) roundedInt (e.mouseDownPosition.y);
    const float pressXRounded = (float) roundedInt (e.mouseDownPosition.x);
    const float pressYTruncated = std::trunc (e.mouseDownPosition.y);
    const float keyX = pressXRounded * 128.0f / (float) juce::jmax (1, getWidth());
    changed = true;

    if (onTopBand (reference, pressXTruncated, pressYRounded))
    {
        const int target = entry.velocityEnd + dv;
        // Puts the end one below a ten, so that another zone can start on the ten: 127 dragged by
        // -20 gives 107 and then 99. The next line keeps it at least 10 above the start until 127
        // caps it.
        const int q = target - (target % 10) - 1;
        zone.velocityend = juce::jlimit (0, 127, juce::jmax (zone.velocitystart + 10, q));
        return;
    }
    if (onBottomBand (reference, pressXTruncated, pressYRounded))
    {
        // The start falls on a whole ten but stays 10 or more below the end: 64 dragged by 20
        // gives 84 and then 80, or 75 if the end is 85.
        zone.velocitystart = juce::jlimit (0, 127, juce::jmin (zone.velocityend - 10, ((entry.velocityStart + dv) / 10) * 10));
        return;
    }
    if (inLowerHalf (reference, pressYTruncated) && (float) entry.referenceLowKey - 2.0f < keyX
        && keyX < (float) entry.referenceLowKey + 0.25f)
    {
        // The low key can reach the high key but not pass it: 60 dragged by 5 with a high key of
        // 62 stops at 62. The root stays where it is.
        zone.lowkey = juce::jlimit (0, 127, juce::jmin (entry.lowKey + dk, zone.highkey));
        return;
    }
    if (inLowerHalf (reference, pressYTruncated) && (float) entry.referenceHighKey + 0.75f < keyX
        && keyX < (float) entry.referenceHighKey + 3.0f)
    {
        // The mirror case: the high key stops at the low key, and at 127.
        zone.highkey = juce::jlimit (0, 127, juce::jmax (entry.highKey + dk, zone.lowkey));
        return;
    }
    // Tried after the handles, because the bands at top and bottom also lie over these keys. The
    // test asks for the keys alone; which zone was pressed has been settled in mouseDown.
    const int pressKey = keyAt (pressXRounded);
    if (pressYRounded <= (float) (g + rootBandHeight) && entry.lowKey <= pressKey && pressKey <= entry.highKey)
    {
        // Range and root move together and stop at the keyboard's ends, so
        // that the zone sounds as it will once stored and loaded again.
        const int shift = keyShiftWithin (entry, dk);
        zone.lowkey = entry.lowKey + shift;
        zone.highkey = entry.highKey + shift;
        zone.rootkey = entry.rootKey + shift;
        // Limits the velocity move by the values at the press, so that neither end is pushed past
        // 0 or 127: 64-127 dragged by -70 gives -64, and dragged upwards gives 0.
        const int d = juce::jlimit (-entry.velocityStart, 127 - entry.velocityEnd, dv);
        zone.velocitystart = juce::jlimit (0, 127, juce::jmin (entry.velocityStart + d, zone.velocityend - 10));
        zone.velocityend = juce::jmin (127, juce::jmax (zone.velocitystart + 10, entry.velocityEnd + d));
        return;
    }
    changed = false;
}

void MappingDialogKeyComponent::mouseUp (const juce::MouseEvent& e)
{
    if (rubberBand.getWidth() != 0)
    {
        rubberBand = {};
        raiseRepaint();
        // The band was drawn over the full height, so changed areas alone would leave parts of it
        // on the screen.
        repaintWhole = true;
    }
    // Goes by where the press was and releases pressedKey, the note that mouseDown started, not
    // the key now under the pointer.
    if ((int) e.mouseDownPosition.y > gridHeight() + rootBandHeight && pressedKey <= 127 && keyboardState != nullptr)
        keyboardState->noteOff (1, pressedKey, 0.0f);
}

//==============================================================================
void MappingDialogKeyComponent::markHeld (int note, bool held)
{
    int transpose = 0;
    if (core != nullptr)
        if (auto* helper = core->getParamHelper())
            transpose = helper->layerTranspose (layer);
    // Marks the key that sounds after the layer's transpose: note 60 with a transpose of 12 marks
    // key 72. The limit keeps the index in the array, so 120 + 12 marks 127. The slots are atomic,
    // so a note callback and the drawing can use them from different threads.
    heldNotes[(size_t) juce::jlimit (0, 127, note + transpose)].store (held ? 1 : 0, std::memory_order_relaxed);
    raiseRepaint();
}

void MappingDialogKeyComponent::handleNoteOn (KivMidiKeyboardState*, int, int note, float)
{
    markHeld (note, true);
}

void MappingDialogKeyComponent::handleNoteOff (KivMidiKeyboardState*, int, int note, float)
{
    markHeld (note, false);
}

void MappingDialogKeyComponent::timerCallback()
{
    // Reads and clears the request in one step, so that one raised meanwhile is not lost, and any
    // number raised between two ticks cost a single update.
    if (repaintFlag.exchange (false, std::memory_order_relaxed))
        updateAndRepaint();
}

//==============================================================================
void MappingDialogKeyComponent::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    draggedTextCounted = false;
}

void MappingDialogKeyComponent::fileDragMove (const juce::StringArray& files, int x, int)
{
    if (! dragOver)
        return;
    // Kept for paint, which puts the drop marks from the key under this point onwards.
    dragX = x;
    draggedCount = files.size();
    raiseRepaint();
}

void MappingDialogKeyComponent::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    draggedCount = 0;
    draggedTextCounted = false;
}

void MappingDialogKeyComponent::filesDropped (const juce::StringArray& files, int x, int)
{
    dragOver = false;
    draggedCount = 0;
    raiseRepaint();
    // Checked after the drag state has been reset, so that the marks vanish even when there is
    // nothing to load into.
    if (core == nullptr || core->getAudioDataLoader() == nullptr)
        return;
    auto& loader = *core->getAudioDataLoader();
    auto& s = loader.getMappingStore();

    juce::Array<MappedSample*> made;
    NotPlaced notPlaced;
    {
        const juce::ScopedLock lock (s.getLock());
        // One pass through the loading gate for the whole drop: each zone is
        // complete (keys and path) before the gate lets the audio go on.
        loader.setLoading (true, true);
        // The files take consecutive keys from the one under the pointer. Skipped entries use up
        // no key. Three samples dropped on key 126 fill 126 and 127, and the third is reported.
        int k = keyAt ((float) x);
        for (const auto& path : files)
        {
            if (! juce::File::isAbsolutePath (path))
                continue;
            const juce::File file (path);
            // A folder is no sample; ".sfz" (exactly so) is a region file, not audio.
            if (file.isDirectory() || file.getFileExtension() == ".sfz")
                continue;
            // Files go only onto keys that exist; the rest are named.
            if (k > 127)
            {
                notPlaced.withoutKey.add (file.getFileName());
                continue;
            }
            auto* zone = loader.addMappedSample (layer);
            zone->lowkey = zone->highkey = zone->rootkey = k;
            zone->isromsample = 0;
            zone->url = file.getFullPathName();
            made.add (zone);
            ++k;
        }
        loader.setLoading (false, false);
    }
    // Told once for the whole drop, after the gate is open again and the lock released.
    if (rowChanged != nullptr && ! made.isEmpty())
        rowChanged->loadMappings (made);
    loader.sendActionMessage (loader.previewText);
    if (! notPlaced.isEmpty())
        InfoDialog::showInEditorOf (this, notPlaced.message());
}

bool MappingDialogKeyComponent::isInterestedInTextDrag (const juce::String&)
{
    return textDragAsFileDrag (*this, TextDragStep::isInterested);
}

void MappingDialogKeyComponent::textDragEnter (const juce::String&, int x, int y)
{
    textDragAsFileDrag (*this, TextDragStep::enter, x, y);
}

void MappingDialogKeyComponent::textDragMove (const juce::String& text, int x, int)
{
    // Dragged text comes from anywhere: it is read through the bounded XML
    // reader (a recursive parse of deep nesting would overflow the stack),
    // and once per drag, however often the pointer moves.
    if (draggedCount == 0 && ! draggedTextCounted)
    {
        const int regions = countDroppedRegions (text);
        // Remembers that the text was read even if it held no region. With the count alone, a text
        // with 0 regions would be parsed again at each move.
        draggedTextCounted = true;
        if (dragOver)
            draggedCount = regions;
    }
    if (dragOver)
    {
        dragX = x;
        raiseRepaint();
    }
}

void MappingDialogKeyComponent::textDragExit (const juce::String&)
{
    textDragAsFileDrag (*this, TextDragStep::exit);
}

void MappingDialogKeyComponent::textDropped (const juce::String& text, int x, int)
{
    dragOver = false;
    draggedTextCounted = false;
    if (rowChanged != nullptr)
        rowChanged->addMappingsFromText (text, keyAt ((float) x), nullptr);
    draggedCount = 0;
    raiseRepaint();
}

void MappingDialogKeyComponent::itemDragEnter (const SourceDetails&)
{
    dragOver = true;
}

void MappingDialogKeyComponent::itemDragMove (const SourceDetails& details)
{
    itemDroppedAsFile (*this, details.description, details.localPosition, false);
}

void MappingDialogKeyComponent::itemDragExit (const SourceDetails&)
{
    dragOver = false;
    draggedCount = 0;
}

void MappingDialogKeyComponent::itemDropped (const SourceDetails& details)
{
    // If the item is not taken as a file, nothing else ends the drag here, so its marks are
    // cleared by hand.
    if (! itemDroppedAsFile (*this, details.description, details.localPosition, true))
    {
        dragOver = false;
        draggedCount = 0;
    }
}

//==============================================================================
juce::Rectangle<int> MappingDialogKeyComponent::areaOf (const KeyGridZones::Place& p) const
{
    // The current zone's handles reach 5 px beside it; the outline 1 px out.
    return zoneBounds (p.low, p.high, p.velocityStart, p.velocityEnd).expanded (7.0f, 2.0f).getSmallestIntegerContainer();
}

void MappingDialogKeyComponent::updateAndRepaint()
{
    if (store() == nullptr || getWidth() <= 0 || getHeight() <= 0)
    {
        // Without a store or a size there is nothing to compare, and takeChanges is left for a
        // later call.
        repaint();
        return;
    }
    // Called before the choice below, so that the record and the image's stale areas are up to
    // date even when the whole component is repainted.
    const auto changed = takeChanges();
    // Drop marks and the rubber band lie across the grid outside the changed areas, so while they
    // show, a partial repaint would leave their old positions behind.
    if (! imageValid || repaintWhole || dragOver || rubberBand.getWidth() != 0)
    {
        repaintWhole = false;
        repaint();
        return;
    }
    for (const auto& r : changed)
        repaint (r);
    // The keyboard strip: the played keys, the overlaps and the current zone's keys.
    repaint (0, gridHeight(), getWidth(), getHeight() - gridHeight());
}

juce::RectangleList<int> MappingDialogKeyComponent::takeChanges()
{
    juce::RectangleList<int> changed;
    auto* s = store();
    if (s == nullptr)
        return changed;
    {
        const juce::ScopedLock lock (s->getLock());
        // Read before sync, which may lengthen the record; the zones from this index on are the
        // new ones.
        const int known = record.size();
        // Zones appended by a drop or a load of many land all over the grid:
        // past a few, the whole image is drawn again (in slices).
        if (record.sync (*s, layer) || record.size() - known > maxAreasAppended)
            imageValid = false;
        else
            for (int i = known; i < record.size(); ++i)
                changed.add (areaOf (record.at (i)));

        // What may have changed since the last look: the selected zones and
        // the current one (edited by the grid, the detail panel or a drag),
        // the loading ones (a load may move keys), and the played ones (the
        // zones on the held keys, and those drawn as played).
        std::vector<int> selectedNow;
        selectedNow.reserve ((size_t) selection.size());
        for (const auto& entry : selection)
            selectedNow.push_back (entry.index);
        // The current zone has to be read off before the sort, which loses the selection's order:
        // 7, 3 has 7 as current and becomes 3, 7.
        const int currentNow = selectedNow.empty() ? -1 : selectedNow.front();
        std::sort (selectedNow.begin(), selectedNow.end());
        // Sorted and without duplicates, as the set difference below and the binary search in
        // drawZone need it.
        selectedNow.erase (std::unique (selectedNow.begin(), selectedNow.end()), selectedNow.end());

        std::vector<int> look (selectedNow);
        look.insert (look.end(), record.getLoading().begin(), record.getLoading().end());
        look.insert (look.end(), drawnPlaying.begin(), drawnPlaying.end());
        // The previous current zone is looked at once more, since it may have been edited before
        // it lost that place. It can be -1, which the loop below passes over.
        look.push_back (drawnCurrent);
        // Of a played key's spots only the zone on top shows whether it plays.
        for (int k = 0; k < 128; ++k)
            if (isHeld (k))
                for (const int spot : record.spotsOnKeys (k, k))
                    look.push_back (record.zonesOfSpot (spot).back());
        std::sort (look.begin(), look.end());
        look.erase (std::unique (look.begin(), look.end()), look.end());

        std::vector<int> playingNow;
        const auto refresh = [&] (int i, KeyGridZones::Place& before) {
            auto* zone = ZoneGuard::zoneAt (*s, layer, i);
            if (zone == nullptr || ! record.refresh (i, *zone, before))
                return false;
            // Both places are marked: the old one to wipe the zone from it, the new one to draw it
            // there.
            changed.add (areaOf (before));
            changed.add (areaOf (record.at (i)));
            return true;
        };
        for (const int i : look)
        {
            // Indexes remembered from the last drawing may lie past the end of a layer that has
            // since become shorter.
            if (i < 0 || i >= record.size())
                continue;
            KeyGridZones::Place before;
            // A zone that left its spot shows the one that was under it.
            if (refresh (i, before) && ! before.sameSpot (record.at (i)))
                if (const int under = record.lastAt (before); under >= 0)
                {
                    KeyGridZones::Place ignored;
                    // The zone that comes to light may not be among those looked at, so its
                    // recorded state is brought up to date before it is drawn.
                    refresh (under, ignored);
                    if (record.at (under).playing)
                        playingNow.push_back (under);
                }
            if (record.at (i).playing)
                playingNow.push_back (i);
        }
        std::sort (playingNow.begin(), playingNow.end());
        playingNow.erase (std::unique (playingNow.begin(), playingNow.end()), playingNow.end());
        // Carried over to the next look, so that a zone drawn as played is checked again after its
        // key has been let go, and its colour goes back once its voices end.
        drawnPlaying = std::move (playingNow);

        // Zones whose colour follows a changed selection, and the current
        // zone, drawn apart from the others.
        std::vector<int> toggled;
        // Finds the zones that are in just one of the two selections: 3, 7 now against 3, 5 drawn
        // gives 5 and 7, while 3 keeps its colour.
        std::set_symmetric_difference (selectedNow.begin(), selectedNow.end(), drawnSelected.begin(), drawnSelected.end(),
                                       std::back_inserter (toggled));
        // The old current zone has to enter the image again and the new one has to leave it.
        if (currentNow != drawnCurrent)
            toggled.insert (toggled.end(), { currentNow, drawnCurrent });
        for (const int i : toggled)
            if (i >= 0 && i < record.size())
                changed.add (areaOf (record.at (i)));
        // Moved only here, after the last use of the new list; from now on this is the state the
        // image is to show.
        drawnSelected = std::move (selectedNow);
        drawnCurrent = currentNow;
    }
    // Kept apart from the returned areas: those go to the screen at once, while the image collects
    // its own until a paint brings it up to date, perhaps after several calls.
    staleInImage.add (changed);
    return changed;
}

void MappingDialogKeyComponent::drawZonesImage (float scale)
{
    const auto background = findColour (KivColourIds::backgroundColourId);
    const auto text = findColour (KivColourIds::textColourId);
    const auto arc = findColour (KivColourIds::sliderArcColourId);
    const int W = getWidth(), gh = juce::jmax (1, gridHeight());
    // The image is held in physical pixels so that it stays sharp on scaled displays; the minimum
    // of 1 avoids an image without a size.
    const int w = juce::jmax (1, juce::roundToInt ((float) W * scale));
    const int h = juce::jmax (1, juce::roundToInt ((float) gh * scale));
    const std::array<juce::uint32, 3> colours { background.getARGB(), text.getARGB(), arc.getARGB() };
    if (zonesImage.getWidth() != w || zonesImage.getHeight() != h || colours != drawnColours)
        imageValid = false;

    juce::RectangleList<int> areas;
    if (! imageValid)
    {
        // A change of colour alone keeps the bitmap, because the first slice fills it completely.
        if (zonesImage.getWidth() != w || zonesImage.getHeight() != h)
            zonesImage = juce::Image (juce::Image::RGB, w, h, false);
        drawnColours = colours;
        imageValid = true;
        staleInImage.clear();
        // 0 starts a slice run, a higher value continues one, and a negative one means that no run
        // is under way.
        slicedUpTo = 0;
    }
    else if (slicedUpTo < 0)
    {
        // Skipped during a slice run, so the stale areas stay collected until the last slice has
        // been drawn.
        areas = staleInImage;
        staleInImage.clear();
    }
    areas.clipTo (juce::Rectangle<int> (0, 0, W, gh));
    if (slicedUpTo >= 0)
    {
        drawZonesSlice (W, gh, w, h);
        return;
    }
    if (areas.isEmpty())
        return;

    juce::Graphics g (zonesImage);
    // Uses the ratio of the rounded sizes instead of the scale itself, so that the grid ends
    // exactly at the image's edge: 1001 px at 1.5 gives 1502 px and a factor just over 1.5.
    g.addTransform (juce::AffineTransform::scale ((float) w / (float) W, (float) h / (float) gh));
    // The outlines are translucent. Without the clip, a zone that reaches beyond a stale area
    // would be stroked a second time there and come out darker.
    g.reduceClipRegion (areas);
    g.setColour (background);
    g.fillRectList (areas);
    g.setColour (background.withAlpha ((juce::uint8) 0x80));
    g.fillRect (0, 0, W, gh - 2);

    // What shows of every zone but the current one, in list order: the
    // spots whose rectangle meets the stale areas, each drawn once however
    // many of them it meets, and however many zones it holds.
    const auto box = areas.getBounds();
    const auto outline = background.withAlpha ((juce::uint8) 0x80);
    std::vector<int> meeting;
    // Takes in spots further left by keyReach, because a zone is drawn wider than its keys. The
    // box spans the stale areas as a whole, so each spot is then tested against the areas
    // themselves.
    for (const int spot : record.spotsOnKeys (keyAt ((float) box.getX()) - keyReach(), keyAt ((float) box.getRight()) + 1))
    {
        const auto& p = record.placeOfSpot (spot);
        if (areas.intersectsRectangle (zoneBounds (p.low, p.high, p.velocityStart, p.velocityEnd).getSmallestIntegerContainer().expanded (2)))
            meeting.push_back (spot);
    }
    for (const auto& shown : record.shownOf (meeting, drawnCurrent))
        drawZone (g, shown, background, text, arc, outline);
}

void MappingDialogKeyComponent::drawZonesSlice (int W, int gh, int w, int h)
{
    // A whole layer is drawn in slices of what shows of it in list order,
    // one slice a paint, so that no paint holds the window for the whole of
    // a layer of tens of thousands of spots; what changed meanwhile is drawn
    // again after the last.
    const auto background = findColour (KivColourIds::backgroundColourId);
    const auto text = findColour (KivColourIds::textColourId);
    const auto arc = findColour (KivColourIds::sliderArcColourId);
    juce::Graphics g (zonesImage);
    g.addTransform (juce::AffineTransform::scale ((float) w / (float) W, (float) h / (float) gh));
    if (slicedUpTo == 0)
    {
        g.setColour (background);
        g.fillRect (0, 0, W, gh);
        g.setColour (background.withAlpha ((juce::uint8) 0x80));
        g.fillRect (0, 0, W, gh - 2);
        // The order is fixed once for the whole run, so that the position reached still means the
        // same thing at the next paint.
        sliceOrder = record.shownOfAll (drawnCurrent);
    }
    // With 2500 entries and slices of 1000, for example, the runs end at 1000, 2000 and 2500. An
    // empty layer ends at 0 and finishes in its first paint.
    const int end = juce::jmin ((int) sliceOrder.size(), slicedUpTo + zonesPerSlice);
    const auto outline = background.withAlpha ((juce::uint8) 0x80);
    // The order was taken in an earlier paint, so an entry may name a zone that the record no
    // longer has.
    for (int i = slicedUpTo; i < end; ++i)
        if (sliceOrder[(size_t) i].index < record.size())
            drawZone (g, sliceOrder[(size_t) i], background, text, arc, outline);
    slicedUpTo = end < (int) sliceOrder.size() ? end : -1;
    if (slicedUpTo < 0)
        sliceOrder = {};
    // The next slice, or what changed while the slices were drawn.
    if (slicedUpTo >= 0 || ! staleInImage.isEmpty())
        repaint (0, 0, getWidth(), gh);
}

void MappingDialogKeyComponent::drawZone (juce::Graphics& g, const KeyGridZones::Shown& shown, juce::Colour background,
                                          juce::Colour text, juce::Colour arc, juce::Colour outline) const
{
    const auto& p = record.at (shown.index);
    // Asks the selection as of the last look, not the live one, so that the image agrees with the
    // areas marked as stale for it.
    const bool selected = std::binary_search (drawnSelected.begin(), drawnSelected.end(), shown.index);
    const auto path = topRoundedRect (zoneBounds (p.low, p.high, p.velocityStart, p.velocityEnd), 2.0f);
    // Higher keys lie closer to the background, and so do playing zones: the share of text colour
    // is 0.5 at key 0 and about 0.4 at key 127, each 0.1 less while playing.
    g.setColour (selected ? arc : background.interpolatedWith (text, (p.playing ? 0.4f : 0.5f) - (float) p.low / 1280.0f));
    g.fillPath (path);
    // The zones under it in its spot are hidden but for their outlines, which
    // darken its own as if each were stroked in turn (past eight, no more).
    const int stacked = juce::jmin (shown.stacked, 8);
    // Layering n strokes of opacity a leaves (1 - a) to the power n of what lies below. At about
    // 0.5, one zone gives 0.5, two give 0.75 and three about 0.88.
    g.setColour (outline.withAlpha (1.0f - std::pow (1.0f - outline.getFloatAlpha(), (float) stacked)));
    g.strokePath (path, juce::PathStrokeType (1.2f));
}

void MappingDialogKeyComponent::paint (juce::Graphics& g)
{
    const auto background = findColour (KivColourIds::backgroundColourId);
    const auto arc = findColour (KivColourIds::sliderArcColourId);
    const int w = getWidth(), h = getHeight();
    const int gh = gridHeight();
    const float kw = keyWidth();

    g.fillAll (background);
    g.setColour (background.withAlpha ((juce::uint8) 0x80));
    g.fillRect (0, 0, w, gh - 2);

    struct Shown
    {
        bool exists = false;
        int low = 0, high = 0, root = 0;
    } current;

    if (auto* s = store())
    {
        // The zones but the current one come from an image that is drawn
        // again only where something changed (updateAndRepaint): drawing
        // every zone of a layer of thousands for each paint would hold the
        // window for a good part of a second. The current zone is drawn on
        // it as it is now.
        juce::Rectangle<float> currentBounds;
        bool currentPlaying = false;
        // What changed since the last look is drawn now; the parts of it
        // outside this paint's area follow in the next.
        for (const auto& r : takeChanges())
            if (! g.getClipBounds().contains (r))
                repaint (r);
        {
            // The current zone's values are copied under the lock and drawn after it, so that
            // painting does not hold up others who need the store.
            const juce::ScopedLock lock (s->getLock());
            if (auto* currentZone = currentZoneLocked())
            {
                currentBounds = zoneBounds (currentZone->lowkey, currentZone->highkey, currentZone->velocitystart,
                                            currentZone->velocityend);
                currentPlaying = std::any_of (currentZone->voicePlaying.begin(), currentZone->voicePlaying.end(),
                                              [] (const auto& flag) { return flag != 0; });
                current = { true, currentZone->lowkey, currentZone->highkey, currentZone->rootkey };
            }
        }
        if (gh > 0 && w > 0)
        {
            const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
            // The image leaves out the current zone, which is drawn over it below; moving that
            // zone alone therefore needs little redrawing.
            drawZonesImage (scale);
            KivGraphicHelper::drawScreenImage (g, zonesImage, w, gh);
        }

        const auto outline = background.withAlpha ((juce::uint8) 0x80);
        if (current.exists && currentBounds.getWidth() > 0.0f)
        {
            const auto r = currentBounds;
            auto path = topRoundedRect (r, 2.0f);
            const float half = r.getHeight() / 2.0f;
            // The two grips stand 5 px beside the zone over its lower half, where onKeyEdge looks
            // for a press.
            path.addRoundedRectangle (r.getX() - 5.0f, r.getY() + half, 5.0f, half, 4.0f, 4.0f, true, false, true, false);
            path.addRoundedRectangle (r.getRight(), r.getY() + half, 5.0f, half, 4.0f, 4.0f, false, true, false, true);
            g.setColour (arc.withAlpha ((juce::uint8) (currentPlaying ? 0xff : 0xcc)));
            g.fillPath (path);
            g.setColour (outline);
            g.strokePath (path, juce::PathStrokeType (1.2f));
        }
    }

    if (dragOver && draggedCount > 0)
    {
        // The marks start at the key under the pointer, as the drop itself does: three files held
        // over key 126 show two marks.
        const int kd = keyAt ((float) dragX);
        g.setColour (juce::Colour (0x4cc8c800));
        // Marks past the last key lie outside the grid: a list of thousands
        // draws no more than the keys it can land on.
        for (int i = 0; i < juce::jmin (draggedCount, 128 - kd); ++i)
            g.fillRect ((float) ((int) ((float) (kd + i) * kw) + 1), 2.0f, 8.0f, (float) (gh - 6));
    }

    g.setColour (juce::Colour (0xff787878));
    // Covers whatever the grid has drawn below its edge, so the strip has to be drawn after the
    // zones.
    g.fillRect (0, gh, w, stripHeight);

    const auto rangeColour = background.darker (0.1f).withAlpha ((juce::uint8) 0x80);
    const auto plain = juce::Colour (0x80ffffff);
    const auto line = juce::Colour (0xf2000000);
    // The two tints build on each other. A key that is both overlapped and held ends as half the
    // held colour, a quarter red and a quarter of its own colour.
    const auto tint = [&] (juce::Colour c, int k) {
        if (record.overlapsAt (k))
            c = c.interpolatedWith (juce::Colour (0xffff0000), 0.5f);
        if (isHeld (k))
            c = c.interpolatedWith (juce::Colour (0xffaa8800), 0.5f);
        return c;
    };
    const float keyTop = (float) (gh + rootBandHeight);

    // White keys go first, because they reach half a column under their black neighbours, which
    // the second loop draws over them.
    for (int k = 0; k < 128; ++k)
    {
        const bool inRange = current.exists && isWithin (k, current.low, current.high);
        if (isWhiteKey (k))
        {
            const int note = k % 12;
            const float kx = (float) k * kw;
            juce::Rectangle<float> r;
            // Each semitone has a column of equal width, and a white key takes half of each black
            // column beside it. With 10 px columns, key 0 begins at 0 and is 16 px wide, and key 2
            // begins at 15 and is 21 px wide, so they meet in the middle of key 1.
            if (note == 0 || note == 5)
                r = { kx, keyTop, 1.5f * kw + 1.0f, 30.0f };
            else if (note == 2 || note == 7 || note == 9)
                r = { kx - 0.5f * kw, keyTop, 2.0f * kw + 1.0f, 30.0f };
            else
                r = { kx - 0.5f * kw, keyTop, 1.5f * kw + 1.0f, 30.0f };
            g.setColour (tint (inRange ? rangeColour : plain, k));
            g.fillRect (r);
            g.setColour (line);
            g.drawRect (r, 1.0f);
        }
        // The root band has a cell for every semitone, black keys included, so that any key can be
        // shown and chosen as root.
        const juce::Rectangle<float> band ((float) k * kw, (float) gh, kw + 1.0f, 11.0f);
        g.setColour (current.exists && k == current.root ? rangeColour : plain);
        g.fillRect (band);
        g.setColour (line);
        g.drawRect (band, 1.0f);
    }

    for (int k = 0; k < 128; ++k)
    {
        if (isWhiteKey (k))
            continue;
        const bool inRange = current.exists && isWithin (k, current.low, current.high);
        const juce::Rectangle<float> r ((float) k * kw, keyTop, kw + 1.0f, 20.0f);
        // Black keys in the current zone's range turn from grey to full black before the overlap
        // and held tints are mixed in.
        g.setColour (tint (juce::Colour (inRange ? 0xff000000 : 0xff505050), k));
        g.fillRect (r);
        g.setColour (juce::Colour (0xff000000));
        g.drawRect (r, 1.0f);
    }

    if (rubberBand.getWidth() != 0)
    {
        // Finds the left edge for both directions: a start of 300 with a width of -120 fills 180
        // to 300. The full height is filled, because the sweep selects by key and not by velocity.
        const int x0 = juce::jmin (rubberBand.getX(), rubberBand.getX() + rubberBand.getWidth());
        g.setColour (juce::Colour (0x3300ff00));
        g.fillRect (x0, 0, std::abs (rubberBand.getWidth()), h);
    }
}
