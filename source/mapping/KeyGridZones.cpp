#include "mapping/KeyGridZones.h"

#include <algorithm>

#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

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
    const bool whole = ! read || reorders != reorderCount || list.size() < size();
    if (whole)
        clear();
    read = true;
    reorderCount = reorders;

    const int from = size();
    if (from == list.size())
        return whole;
    int first = numKeys, last = -1;
    places.reserve ((size_t) list.size());
    for (int i = from; i < list.size(); ++i)
    {
        const auto p = placeOf (*list.getUnchecked (i));
        ++visits;
        places.push_back (p);
        addToKeys (i);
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
        removeFromKeys (index);
        p = now;
        addToKeys (index);
        updateOverlaps (juce::jmin (before.firstKey(), now.firstKey()), juce::jmax (before.lastKey(), now.lastKey()));
    }
    else
        p = now;

    const auto listed = std::find (loading.begin(), loading.end(), index);
    if (now.loading && listed == loading.end())
        loading.push_back (index);
    else if (! now.loading && listed != loading.end())
        loading.erase (listed);
    return moved || before.playing != now.playing;
}

void KeyGridZones::addToKeys (int index)
{
    const auto& p = places[(size_t) index];
    for (int k = p.firstKey(); k <= p.lastKey(); ++k)
    {
        auto& onKey = keys[(size_t) k];
        // Appended zones go at the end; a zone moved back takes its place in list order.
        if (onKey.empty() || onKey.back() < index)
            onKey.push_back (index);
        else
            onKey.insert (std::lower_bound (onKey.begin(), onKey.end(), index), index);
    }
}

void KeyGridZones::removeFromKeys (int index)
{
    const auto& p = places[(size_t) index];
    for (int k = p.firstKey(); k <= p.lastKey(); ++k)
    {
        auto& onKey = keys[(size_t) k];
        const auto found = std::lower_bound (onKey.begin(), onKey.end(), index);
        if (found != onKey.end() && *found == index)
            onKey.erase (found);
    }
}

std::vector<int> KeyGridZones::zonesOnKeys (int first, int last)
{
    first = juce::jmax (0, first);
    last = juce::jmin (numKeys - 1, last);
    std::vector<int> found;
    for (int k = first; k <= last; ++k)
    {
        const auto& onKey = keys[(size_t) k];
        visits += (juce::int64) onKey.size();
        found.insert (found.end(), onKey.begin(), onKey.end());
    }
    if (last > first)
    {
        std::sort (found.begin(), found.end());
        found.erase (std::unique (found.begin(), found.end()), found.end());
    }
    return found;
}

void KeyGridZones::updateOverlaps (int first, int last)
{
    std::vector<std::pair<int, int>> ranges;
    for (int k = juce::jmax (0, first); k <= juce::jmin (numKeys - 1, last); ++k)
    {
        ranges.clear();
        for (const int index : keys[(size_t) k])
            ranges.emplace_back (places[(size_t) index].velocityStart, places[(size_t) index].velocityEnd);
        visits += (juce::int64) ranges.size();
        overlaps[(size_t) k] = anyMeet (ranges);
    }
}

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
