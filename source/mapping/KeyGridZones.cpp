/*
 * Zones are filed by their exact keys and velocities into spots, and a spot's id is filed under
 * the keys it covers, so a question about a key range reads the spots there instead of the whole
 * layer. Sync files the appended zones or starts over, and refresh refiles one zone that moved;
 * both then recompute the overlap flags of the keys they touched. The queries rely on these tables
 * agreeing with each other. The record keeps copied values and list indices, no zone pointers, so
 * after a deletion or reorder sync has to run before an index is used.
 */
#include "mapping/KeyGridZones.h"

#include <algorithm>

#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

// Multiplying before each xor makes the order of the fields count, so keys 60 to 64 and 64 to 60,
// which are different spots, normally hash apart.
size_t KeyGridZones::SpotHash::operator() (const SpotKey& k) const noexcept
{
    auto h = (size_t) (juce::uint32) k.low;
    for (const int v : { k.high, k.velocityStart, k.velocityEnd })
        h = h * 1000003u ^ (size_t) (juce::uint32) v;
    return h;
}

KeyGridZones::Place KeyGridZones::placeOf (const MappedSample& zone)
{
    Place p;
    p.low = zone.lowkey;
    p.high = zone.highkey;
    p.velocityStart = zone.velocitystart;
    p.velocityEnd = zone.velocityend;
    p.playing = std::any_of (zone.voicePlaying.begin(), zone.voicePlaying.end(), [] (const auto& flag) { return flag != 0; });
    p.loading = zone.loading;
    return p;
}

void KeyGridZones::clear()
{
    places.clear();
    spotOfZone.clear();
    spots.clear();
    freeSpots.clear();
    spotAt.clear();
    for (auto& onKey : keys)
        onKey.clear();
    overlaps = {};
    loading.clear();
    read = false;
}

bool KeyGridZones::sync (MappingStore& store, int layer)
{
    if (layer < 0 || layer >= MappingLists::numLayers)
        return false;
    auto& lists = store.getLists();
    const juce::ScopedLock listLock (lists.getLock());
    const auto reorders = lists.getReorderCount (layer);
    const auto& list = lists.getLayer (layer);
    // Indices stay valid only while the list grows at its end. A changed reorder count or a
    // shorter list means they may now name other zones, so everything is read again.
    const bool whole = ! read || reorders != reorderCount || list.size() < size();
    if (whole)
        clear();
    read = true;
    reorderCount = reorders;

    const int from = size();
    // Nothing to append. A layer that was just emptied also ends here, already cleared, and still
    // reports a whole read.
    if (from == list.size())
        return whole;
    // Starts as an empty key range, which the appended zones widen, so the overlaps are recomputed
    // once for the batch and not per zone.
    int first = numKeys, last = -1;
    places.reserve ((size_t) list.size());
    spotOfZone.reserve ((size_t) list.size());
    for (int i = from; i < list.size(); ++i)
    {
        const auto p = placeOf (*list.getUnchecked (i));
        ++visits;
        places.push_back (p);
        spotOfZone.push_back (-1);
        addToSpot (i);
        if (p.loading)
            loading.push_back (i);
        first = juce::jmin (first, p.firstKey());
        last = juce::jmax (last, p.lastKey());
    }
    updateOverlaps (first, last);
    return whole;
}

bool KeyGridZones::refresh (int index, const MappedSample& zone, Place& before)
{
    if (index < 0 || index >= size())
        return false;
    ++visits;
    const auto now = placeOf (zone);
    auto& p = places[(size_t) index];
    before = p;
    const bool moved = ! p.sameSpot (now);
    if (moved)
    {
        // The order matters: removal looks the old spot up by the place still stored at the index,
        // so the new place may be written only afterwards. Overwriting it first would erase the
        // wrong spot's entry and leave the old id on its keys.
        removeFromSpot (index);
        p = now;
        addToSpot (index);
        // Covers the old and the new keys: a zone moved from 40-45 to 50-52 recomputes 40 to 52,
        // clearing overlaps it left behind and finding those it now causes.
        updateOverlaps (juce::jmin (before.firstKey(), now.firstKey()), juce::jmax (before.lastKey(), now.lastKey()));
    }
    else
        p = now;

    const auto listed = std::find (loading.begin(), loading.end(), index);
    if (now.loading && listed == loading.end())
        loading.push_back (index);
    else if (! now.loading && listed != loading.end())
        loading.erase (listed);
    // A change of the loading flag alone updates the loading list but returns false.
    return moved || before.playing != now.playing;
}

void KeyGridZones::addToSpot (int index)
{
    const auto& p = places[(size_t) index];
    const auto [found, isNew] = spotAt.try_emplace (keyOf (p), -1);
    if (isNew)
    {
        // Ids of emptied spots are used again, so moving a zone about does not make the spot table
        // grow with each move.
        if (freeSpots.empty())
        {
            found->second = (int) spots.size();
            spots.emplace_back();
        }
        else
        {
            found->second = freeSpots.back();
            freeSpots.pop_back();
        }
        for (int k = p.firstKey(); k <= p.lastKey(); ++k)
            keys[(size_t) k].push_back (found->second);
    }
    const int spot = found->second;
    spotOfZone[(size_t) index] = spot;
    // Appended zones go at the end; a zone moved back takes its place in list order.
    auto& zones = spots[(size_t) spot].zones;
    if (zones.empty() || zones.back() < index)
        zones.push_back (index);
    else
        zones.insert (std::lower_bound (zones.begin(), zones.end(), index), index);
}

void KeyGridZones::removeFromSpot (int index)
{
    const int spot = spotOfZone[(size_t) index];
    if (spot < 0)
        return;
    spotOfZone[(size_t) index] = -1;
    auto& zones = spots[(size_t) spot].zones;
    const auto found = std::lower_bound (zones.begin(), zones.end(), index);
    if (found != zones.end() && *found == index)
        zones.erase (found);
    // While other zones remain, the spot keeps its id and its keys. An emptied one is taken out of
    // the lookup and off its keys before its id is freed, so an id found through either has at
    // least one zone and back() is valid on it.
    if (! zones.empty())
        return;
    const auto& p = places[(size_t) index];
    spotAt.erase (keyOf (p));
    for (int k = p.firstKey(); k <= p.lastKey(); ++k)
    {
        auto& onKey = keys[(size_t) k];
        onKey.erase (std::remove (onKey.begin(), onKey.end(), spot), onKey.end());
    }
    freeSpots.push_back (spot);
}

std::vector<int> KeyGridZones::spotsOnKeys (int first, int last)
{
    first = juce::jmax (0, first);
    last = juce::jmin (numKeys - 1, last);
    std::vector<int> found;
    // A new stamp per query marks the spots already found without a set to clear: a spot on keys
    // 60 to 72 is met 13 times but added once. The result follows the keys, not the list order.
    ++stamp;
    for (int k = first; k <= last; ++k)
        for (const int spot : keys[(size_t) k])
            if (spots[(size_t) spot].stamp != stamp)
            {
                spots[(size_t) spot].stamp = stamp;
                found.push_back (spot);
            }
    visits += (juce::int64) found.size();
    return found;
}

std::vector<int> KeyGridZones::zonesOnKeys (int first, int last)
{
    std::vector<int> found;
    for (const int spot : spotsOnKeys (first, last))
        found.insert (found.end(), spots[(size_t) spot].zones.begin(), spots[(size_t) spot].zones.end());
    // A zone belongs to one spot and each spot was returned once, so there are no duplicates to
    // remove; sorting the indices gives list order.
    visits += (juce::int64) found.size();
    std::sort (found.begin(), found.end());
    return found;
}

int KeyGridZones::lastAt (const Place& place) const
{
    const auto found = spotAt.find (keyOf (place));
    return found == spotAt.end() ? -1 : spots[(size_t) found->second].zones.back();
}

// Adds nothing when the left-out zone was the only one of its spot. With zones 3, 7 and 9, leaving
// out 9 shows 7 with a count of 2, leaving out 7 shows 9 with a count of 2, and an index that is
// not in the spot, such as -1, shows 9 with a count of 3. The spot must not be empty.
void KeyGridZones::addShown (int spot, int except, std::vector<Shown>& shown) const
{
    const auto& zones = spots[(size_t) spot].zones;
    int stacked = (int) zones.size();
    int top = stacked - 1;
    if (std::binary_search (zones.begin(), zones.end(), except))
    {
        --stacked;
        if (zones[(size_t) top] == except)
            --top;
    }
    if (stacked > 0)
        shown.push_back ({ zones[(size_t) top], stacked });
}

std::vector<KeyGridZones::Shown> KeyGridZones::shownOf (const std::vector<int>& spotList, int except)
{
    std::vector<Shown> shown;
    shown.reserve (spotList.size());
    for (const int spot : spotList)
        addShown (spot, except, shown);
    std::sort (shown.begin(), shown.end(), [] (const Shown& a, const Shown& b) { return a.index < b.index; });
    return shown;
}

std::vector<KeyGridZones::Shown> KeyGridZones::shownOfAll (int except)
{
    std::vector<Shown> shown;
    shown.reserve (spots.size());
    for (int spot = 0; spot < (int) spots.size(); ++spot)
        if (! spots[(size_t) spot].zones.empty())
            addShown (spot, except, shown);
    visits += (juce::int64) shown.size();
    std::sort (shown.begin(), shown.end(), [] (const Shown& a, const Shown& b) { return a.index < b.index; });
    return shown;
}

void KeyGridZones::updateOverlaps (int first, int last)
{
    // Two zones of one spot share its velocities unless the range is stored
    // upside down (the pairwise rule then finds no value in it); zones of
    // different spots meet as their ranges do.
    std::vector<std::pair<int, int>> ranges;
    for (int k = juce::jmax (0, first); k <= juce::jmin (numKeys - 1, last); ++k)
    {
        ranges.clear();
        bool stackMeets = false;
        for (const int spot : keys[(size_t) k])
        {
            const auto& p = placeOfSpot (spot);
            stackMeets = stackMeets || (spots[(size_t) spot].zones.size() > 1 && p.velocityEnd >= p.velocityStart);
            ranges.emplace_back (p.velocityStart, p.velocityEnd);
        }
        visits += (juce::int64) ranges.size();
        overlaps[(size_t) k] = stackMeets || anyMeet (ranges);
    }
}

// Ranges 0-63 and 64-127 do not meet, since 64 is above 63; 0-64 and 64-127 do. A reversed range
// 100 to 20 beside 100-110 sorts first with a largest end of 20, so the first test misses the pair
// and the equal start finds it.
bool KeyGridZones::anyMeet (std::vector<std::pair<int, int>>& ranges)
{
    // After the sort, a range meets an earlier one exactly when its start is
    // at most the largest earlier end, or when it shares an earlier one's
    // start and its own end is not below its start: the pairwise rule, also
    // for ranges stored upside down.
    if (ranges.size() < 2)
        return false;
    std::sort (ranges.begin(), ranges.end());
    int largestEnd = ranges[0].second;
    int previousStart = ranges[0].first;
    for (size_t i = 1; i < ranges.size(); ++i)
    {
        const auto [start, end] = ranges[i];
        if (start <= largestEnd || (start == previousStart && end >= start))
            return true;
        previousStart = start;
        largestEnd = juce::jmax (largestEnd, end);
    }
    return false;
}
