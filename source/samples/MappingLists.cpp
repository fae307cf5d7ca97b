#include "samples/MappingLists.h"

#include <unordered_set>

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
    for (int i = list.size(); --i >= 0;)
        list.remove (i, true);
    list.clear (true);
    list.ensureStorageAllocated (reservedSize);
}

void MappingLists::clearSampleDataPool()
{
    const juce::ScopedLock sl (lock);
    for (int i = pool.size(); --i >= 0;)
        pool.remove (i);
    pool.clear();
    pool.ensureStorageAllocated (reservedSize);
}

PooledSampleData* MappingLists::getOrCreateSampleData (const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    for (auto* entry : pool)
    {
        if (entry->name.isNotEmpty() && entry->name == name)
        {
            entry->isNew = 0;
            return entry;
        }
    }
    return pool.add (new PooledSampleData (name));
}

PooledSampleData* MappingLists::findSampleData (const juce::String& name) const
{
    const juce::ScopedLock sl (lock);
    for (auto* entry : pool)
        if (entry->name.isNotEmpty() && entry->name == name)
            return entry;
    return nullptr;
}

void MappingLists::purgeUnusedSampleData()
{
    const juce::ScopedLock sl (lock);

    // Every load of a new sample purges: one pass over the zones and one over
    // the pool keep an instrument of thousands of samples from costing pool
    // size times zones on each of them.
    std::unordered_set<const PooledSampleData*> used;
    for (const auto& list : layers)
        for (const auto* zone : list)
            if (zone->sampleData != nullptr)
                used.insert (zone->sampleData);

    int kept = 0;
    for (int i = 0; i < pool.size(); ++i)
        if (used.count (pool.getUnchecked (i).get()) != 0)
        {
            if (kept != i)
                pool.swap (kept, i);
            ++kept;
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
    return true;
}

int MappingLists::getNumZones (int layer) const
{
    const juce::ScopedLock sl (lock);
    return layers[(size_t) layer].size();
}

MappedSample* MappingLists::getZone (int layer, int index) const
{
    const juce::ScopedLock sl (lock);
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
