#include "state/MissingSampleEntry.h"

#include "samples/KivAudioDataLoader.h"

void collectMissingSampleEntries (KivAudioDataLoader& loader, juce::OwnedArray<MissingSampleEntry>& list)
{
    auto& lists = loader.getMappingLists();
    for (int layer = 0; layer < KivAudioDataLoader::numLayers; ++layer)
    {
        const int count = lists.getNumZones (layer);
        for (int i = 0; i < count; ++i)
        {
            juce::String url;
            MappedSample* zone = nullptr;
            {
                const juce::ScopedLock outer (loader.getMappingStore().getLock());
                const juce::ScopedLock inner (lists.getLock());
                zone = lists.getZone (layer, i);
                if (zone == nullptr || zone->isromsample != 0)
                    continue;
                url = zone->url;
            }
            if (url.isEmpty())
                continue;
            // A stored Windows path is relative on this system: it names nothing here.
            if (! juce::File::isAbsolutePath (url) || ! juce::File (url).exists())
                list.add (new MissingSampleEntry (zone));
        }
    }
}

void deleteMissingSampleEntries (juce::OwnedArray<MissingSampleEntry>& list)
{
    for (int i = list.size(); --i >= 0;)
        list.remove (i);
}

juce::String fileNameOfStoredPath (const juce::String& path)
{
    return path.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
}
