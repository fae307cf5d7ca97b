#include "panels/LayerEdits.h"

#include "samples/KivAudioDataLoader.h"

namespace LayerEdits
{
bool waitForIdleLoader (KivAudioDataLoader& loader, int timeoutMs)
{
    auto& pool = loader.getThreadPool();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    while (pool.getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

void clearLayer (KivAudioDataLoader& loader, int layer)
{
    if (layer < 0 || layer >= KivAudioDataLoader::numLayers)
        return;
    loader.setLoading (true, true);
    {
        const juce::ScopedLock storeLock (loader.getMappingStore().getLock());
        loader.getMappingLists().clearLayer (layer);
    }
    loader.setLoading (false, false);
}
} // namespace LayerEdits
