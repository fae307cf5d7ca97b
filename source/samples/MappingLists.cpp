#include "samples/MappingLists.h"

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

bool MappingLists::isUsedByAnyZone (const PooledSampleData* entry) const
{
    for (const auto& list : layers)
        for (const auto* zone : list)
            if (zone->sampleData == entry)
                return true;
    return false;
}

void MappingLists::purgeUnusedSampleData()
{
    const juce::ScopedLock sl (lock);
    for (int i = 0; i < pool.size();)
    {
        if (isUsedByAnyZone (pool.getUnchecked (i).get()))
            ++i;
        else
            pool.remove (i);
    }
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
