/*
 * Keeps each layer's zones and a pool of sample entries that zones share by name, with a name
 * index of plain pointers that has to change together with the pool. A load takes a hold on an
 * entry, fills it if it is the one chosen to, ends the fill and lets go once a zone points at it;
 * other loads of that name wait and then look it up again. Deleting zones only flags that entries
 * may be unused, and a later purge removes those that neither a zone nor a hold keeps. Counters
 * per layer let callers skip zones they have already looked at.
 */
#include "samples/MappingLists.h"

#include <utility>

MappingLists::MappingLists()
{
    clearSampleDataPool();
    clearAllLayers();
}

MappingLists::~MappingLists()
{
    const juce::ScopedLock sl (lock);
    for (int layer = numLayers; --layer >= 0;)
        layers[(size_t) layer].clear (true);
    pool.clear();
}

MappedSample* MappingLists::addMappedSample (int layer)
{
    const juce::ScopedLock sl (lock);
    return layers[(size_t) layer].add (new MappedSample());
}

void MappingLists::clearAllLayers()
{
    const juce::ScopedLock sl (lock);
    for (int layer = 0; layer < numLayers; ++layer)
        clearLayer (layer);
    clearSampleDataPool();
}

void MappingLists::clearLayer (int layer)
{
    const juce::ScopedLock sl (lock);
    auto& list = layers[(size_t) layer];
    if (! list.isEmpty())
        entriesMayBeUnused = true;
    for (int i = list.size(); --i >= 0;)
        list.remove (i, true);
    list.clear (true);
    // Moves on even when the layer was already empty, so a reader comparing counts may rebuild for
    // nothing but does not miss a change.
    reorders[(size_t) layer].fetch_add (1, std::memory_order_acq_rel);
    stretchModesSeen[(size_t) layer] = 0;
    // The clear above also gave up the list's storage, so the room is reserved again.
    list.ensureStorageAllocated (reservedSize);
}

void MappingLists::clearSampleDataPool()
{
    const juce::ScopedLock sl (lock);
    for (int i = pool.size(); --i >= 0;)
        pool.remove (i);
    pool.clear();
    pool.ensureStorageAllocated (reservedSize);
    // The index holds plain pointers into the pool, so it is emptied in the same locked section.
    entriesByName.clear();
    entriesMayBeUnused = false;
}

// The lock is re-entrant, so findSampleData can take it again. makeEntry runs only on a miss. An
// empty name always misses and is not indexed, so each such call appends a separate entry.
template <typename MakeEntry>
PooledSampleData* MappingLists::getOrAddSampleData (const juce::String& name, MakeEntry&& makeEntry)
{
    const juce::ScopedLock sl (lock);
    if (auto* entry = findSampleData (name))
    {
        entry->isNew = 0;
        return entry;
    }

    auto* entry = pool.add (makeEntry());
    if (name.isNotEmpty())
        entriesByName[name] = entry;
    return entry;
}

PooledSampleData* MappingLists::getOrCreateSampleData (const juce::String& name)
{
    return getOrAddSampleData (name, [&] { return new PooledSampleData (name); });
}

MappingLists::HeldEntry MappingLists::holdSampleData (const juce::String& name)
{
    return holdSampleDataWith (name, [&] { return new PooledSampleData (name); });
}

MappingLists::HeldEntry MappingLists::holdOrAdoptSampleData (std::unique_ptr<PooledSampleData>& entry)
{
    const auto name = entry->name;
    // The entry is released only if the name is missing from the pool; a caller's pointer that is
    // still set afterwards means an existing entry was held instead.
    auto held = holdSampleDataWith (name, [&] { return entry.release(); });
    if (entry == nullptr)
        held.endFill(); // adopted: the entry came decoded
    return held;
}

template <typename MakeEntry>
MappingLists::HeldEntry MappingLists::holdSampleDataWith (const juce::String& name, MakeEntry&& makeEntry)
{
    for (;;)
    {
        uint64_t seen = 0;
        {
            const juce::ScopedLock sl (lock);
            auto* entry = getOrAddSampleData (name, makeEntry);
            const std::lock_guard<std::mutex> fl (fillLock);
            if (! entry->beingFilled)
            {
                // Emptiness decides who fills: after a failed fill the entry is still empty, so
                // the next holder takes the job over.
                const bool fill = entry->samples.empty();
                ++entry->holders;
                entry->beingFilled = fill;
                return HeldEntry (*this, *entry, fill);
            }
            // Read in the same fillLock section as beingFilled, so a fill that ends before the
            // wait starts is not missed: with seen at 4 the count is then 5 and the wait returns
            // at once. The count covers fills of every entry, so a wake-up may concern another
            // one; the loop simply looks again. The entry pointer is not used after the locks are
            // left, as a purge may free it.
            seen = fillsEnded;
        }
        // Another decode fills it: its result is this one's too, once there.
        std::unique_lock<std::mutex> fl (fillLock);
        ++decodesWaiting;
        fillEnded.wait (fl, [&] { return fillsEnded != seen; });
        --decodesWaiting;
    }
}

// The emptied source has null lists, so its destructor releases nothing and the hold is counted
// down once.
MappingLists::HeldEntry::HeldEntry (HeldEntry&& other) noexcept
    : lists (std::exchange (other.lists, nullptr)), entry (std::exchange (other.entry, nullptr)),
      filling (std::exchange (other.filling, false))
{
}

MappingLists::HeldEntry& MappingLists::HeldEntry::operator= (HeldEntry&& other) noexcept
{
    if (this != &other)
    {
        // The hold this object had is let go before the new one is taken over.
        release();
        lists = std::exchange (other.lists, nullptr);
        entry = std::exchange (other.entry, nullptr);
        filling = std::exchange (other.filling, false);
    }
    return *this;
}

MappingLists::HeldEntry::~HeldEntry()
{
    release();
}

void MappingLists::HeldEntry::endFill()
{
    if (! filling)
        return;
    // Cleared first, so a second call, or the one in release, does not count the same fill twice.
    filling = false;
    {
        const std::lock_guard<std::mutex> fl (lists->fillLock);
        entry->beingFilled = false;
        ++lists->fillsEnded;
    }
    lists->fillEnded.notify_all();
}

void MappingLists::HeldEntry::release()
{
    if (lists == nullptr)
        return;
    // A holder that leaves without ending its fill would keep the waiting decodes asleep, so it is
    // ended here. This comes before the count drops, because the entry may be purged once nobody
    // holds it.
    endFill();
    {
        const std::lock_guard<std::mutex> fl (lists->fillLock);
        --entry->holders;
    }
    lists = nullptr;
    entry = nullptr;
}

void MappingLists::reserveZones (int layer, int count)
{
    const juce::ScopedLock sl (lock);
    auto& list = layers[(size_t) layer];
    list.ensureStorageAllocated (list.size() + juce::jmax (0, count));
}

PooledSampleData* MappingLists::findSampleData (const juce::String& name) const
{
    const juce::ScopedLock sl (lock);
    if (name.isEmpty())
        return nullptr;
    const auto found = entriesByName.find (name);
    return found != entriesByName.end() ? found->second : nullptr;
}

bool MappingLists::renameSampleData (const juce::String& from, const juce::String& to)
{
    const juce::ScopedLock sl (lock);
    auto* entry = findSampleData (from);
    if (entry == nullptr || to.isEmpty())
        return false;
    // Must come before the forgetting below, which would otherwise strip the entry of its own
    // name.
    if (from == to)
        return true;
    forgetSampleDataName (to);
    entriesByName.erase (from);
    entry->name = to;
    entriesByName[to] = entry;
    return true;
}

void MappingLists::forgetSampleDataName (const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    if (auto* entry = findSampleData (name))
    {
        entriesByName.erase (name);
        // The entry stays in the pool without a name, so zones that point at it keep their data.
        entry->name = {};
        entriesMayBeUnused = true;
    }
}

bool MappingLists::mayHoldUnusedEntries() const
{
    const juce::ScopedLock sl (lock);
    return entriesMayBeUnused;
}

void MappingLists::noteEntryMayBeUnused()
{
    const juce::ScopedLock sl (lock);
    entriesMayBeUnused = true;
}

void MappingLists::purgeUnusedSampleData()
{
    const juce::ScopedLock sl (lock);

    // One pass over the zones marks what they use, one over the pool keeps
    // it: zones plus pool size, not their product.
    entriesMayBeUnused = false;
    // A new number makes all earlier marks stale at once, so no pass is needed to reset them.
    ++purgeGeneration;
    for (const auto& list : layers)
        for (auto* zone : list)
            if (zone->sampleData != nullptr)
                zone->sampleData->purgeMark = purgeGeneration;
    {
        // An entry a decode holds is about to be a zone's, or being filled.
        const std::lock_guard<std::mutex> fl (fillLock);
        // Taking a new hold needs the inner lock, which is kept here to the end, so no entry can
        // become held between this pass and the removal.
        for (auto* entry : pool)
            if (entry->holders > 0)
                entry->purgeMark = purgeGeneration;
    }

    // Kept entries are swapped to the front. With A and C used and B not, A B C becomes A C B,
    // kept ends at 2 and the last entry is removed. A dropped entry leaves the index only if its
    // name still leads to it, since that name may belong to another entry or be empty.
    int kept = 0;
    for (int i = 0; i < pool.size(); ++i)
    {
        auto* entry = pool.getUnchecked (i).get();
        if (entry->purgeMark == purgeGeneration)
        {
            if (kept != i)
                pool.swap (kept, i);
            ++kept;
        }
        else if (const auto indexed = entriesByName.find (entry->name);
                 indexed != entriesByName.end() && indexed->second == entry)
        {
            entriesByName.erase (indexed);
        }
    }
    pool.removeRange (kept, pool.size() - kept);
}

bool MappingLists::deleteMappedSample (int layer, MappedSample* zone)
{
    const juce::ScopedLock sl (lock);
    auto& list = layers[(size_t) layer];
    const int index = list.indexOf (zone);
    if (index < 0)
        return false;
    list.remove (index, true);
    reorders[(size_t) layer].fetch_add (1, std::memory_order_acq_rel);
    entriesMayBeUnused = true;
    // The zones looked at stay a run at the head of the list.
    auto& seen = stretchModesSeen[(size_t) layer];
    // With 5 zones looked at, deleting index 2 leaves 4; deleting index 5 changes nothing.
    if (index < seen)
        --seen;
    return true;
}

// Stops just past the first match, leaving the rest for later calls: modes 0, 1, 0, 2 give true
// with seen at 2, true with seen at 4, then false.
bool MappingLists::takeNewStretchedZone (int layer)
{
    const juce::ScopedLock sl (lock);
    const auto& list = layers[(size_t) layer];
    auto& seen = stretchModesSeen[(size_t) layer];
    for (; seen < list.size(); ++seen)
    {
        const int mode = list.getUnchecked (seen)->stretchmode;
        if (mode == 1 || mode == 2)
        {
            ++seen;
            return true;
        }
    }
    return false;
}

void MappingLists::noteLayerReordered (int layer)
{
    const juce::ScopedLock sl (lock);
    // The release half pairs with the acquire in getReorderCount, which reads without the lock.
    reorders[(size_t) layer].fetch_add (1, std::memory_order_acq_rel);
    stretchModesSeen[(size_t) layer] = 0;
}

void MappingLists::noteStretchModesChanged (int layer)
{
    const juce::ScopedLock sl (lock);
    stretchModesSeen[(size_t) layer] = 0;
}

int MappingLists::getNumZones (int layer) const
{
    const juce::ScopedLock sl (lock);
    return layers[(size_t) layer].size();
}

MappedSample* MappingLists::getZone (int layer, int index) const
{
    const juce::ScopedLock sl (lock);
    // The array's index operator checks the range and gives null outside it. The lock covers only
    // the look-up, not the later use of the pointer.
    return layers[(size_t) layer][index];
}

int MappingLists::getPoolSize() const
{
    const juce::ScopedLock sl (lock);
    return pool.size();
}

PooledSampleData* MappingLists::getPoolEntry (int index) const
{
    const juce::ScopedLock sl (lock);
    return pool[index].get();
}
