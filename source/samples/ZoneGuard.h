#pragma once

#include <utility>

#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

/** The one way the editor reaches a zone: under the zone store's lock, which
    keeps loads, preset restores, imports and drops from deleting or rebuilding
    the zone while it is used (the store lock first, then the lists lock for
    the lookup, as everywhere).

    withZoneAt finds the zone by its place in a layer. withKeptZone takes a
    pointer that was kept across events (a current zone, a clicked zone) and
    uses it only while it is still in the layer: a zone that vanished
    meanwhile is none. The pointer is compared, never read, before that.

    Both return whether f ran. Layers outside 0-3 and negative indexes are none.

    Thread contract: any thread that may take the store lock (never the audio
    thread, never while holding the lists lock).
*/
namespace ZoneGuard
{
inline bool isLayer (int layer)
{
    return layer >= 0 && layer < MappingLists::numLayers;
}

/** The zone at the index of the layer, or null; the caller holds the store
    lock. The place is remembered: a pointer to the zone kept from here is
    found again there (resolve) without a walk of the layer. */
inline MappedSample* zoneAt (MappingStore& store, int layer, int index)
{
    if (! isLayer (layer) || index < 0)
        return nullptr;
    auto& lists = store.getLists();
    const juce::ScopedLock listLock (lists.getLock());
    if (index >= lists.getNumZones (layer))
        return nullptr;
    store.rememberPlace (layer, index);
    return lists.getZone (layer, index);
}

/** The kept pointer when it is still a zone of the layer, else null; the caller holds the store lock. */
inline MappedSample* resolve (MappingStore& store, int layer, const MappedSample* kept)
{
    if (kept == nullptr || ! isLayer (layer) || ! store.containsMapping (layer, kept))
        return nullptr;
    return const_cast<MappedSample*> (kept);
}

template <typename Function>
bool withZoneAt (MappingStore& store, int layer, int index, Function&& f)
{
    const juce::ScopedLock storeLock (store.getLock());
    auto* zone = zoneAt (store, layer, index);
    if (zone == nullptr)
        return false;
    std::forward<Function> (f) (*zone);
    return true;
}

template <typename Function>
bool withKeptZone (MappingStore& store, int layer, const MappedSample* kept, Function&& f)
{
    const juce::ScopedLock storeLock (store.getLock());
    auto* zone = resolve (store, layer, kept);
    if (zone == nullptr)
        return false;
    std::forward<Function> (f) (*zone);
    return true;
}
} // namespace ZoneGuard
