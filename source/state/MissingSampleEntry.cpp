/*
 * Finds the zones whose sample files are gone and points them at files that a folder search has
 * found. Both wantedNamesOf, which says what to search for, and relinkMissingZones, which applies
 * the result, collect the zones anew, because the zones may change while the search runs. The
 * entries hold bare zone pointers, so a list must be used up before zones can be deleted.
 */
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
                // The path is copied under both locks, and the disk is asked after they are
                // released, so a slow drive does not hold up other users of the zone lists.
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
    // Going backwards, each removal takes the last element and no other entry has to move.
    for (int i = list.size(); --i >= 0;)
        list.remove (i);
}

juce::String fileNameOfStoredPath (const juce::String& path)
{
    // A separator that does not occur leaves the text whole, so the two cuts can follow each
    // other: "D:\Kits\Kick.wav" passes the first unchanged and the second leaves "Kick.wav".
    return path.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
}

juce::StringArray wantedNamesOf (KivAudioDataLoader& loader, const MappedSample* only)
{
    juce::OwnedArray<MissingSampleEntry> missing;
    collectMissingSampleEntries (loader, missing);
    juce::StringArray names;
    {
        const juce::ScopedLock sl (loader.getMappingStore().getLock());
        for (auto* entry : missing)
            if (only == nullptr || entry->zone == only)
                names.addIfNotAlreadyThere (fileNameOfStoredPath (entry->zone->url));
    }
    // A path that ends in a separator has no file name, and an empty name is nothing to search
    // for.
    names.removeEmptyStrings();
    return names;
}

std::vector<RelinkedZone> relinkMissingZones (KivAudioDataLoader& loader,
                                              const std::vector<SearchSamplesInDirectoryThread::Match>& matches,
                                              const MappedSample* only)
{
    // The zones as they are now: the list the walk started from may be stale.
    juce::OwnedArray<MissingSampleEntry> missing;
    collectMissingSampleEntries (loader, missing);

    std::vector<RelinkedZone> relinked;
    auto& store = loader.getMappingStore();
    for (auto* entry : missing)
    {
        auto* zone = entry->zone;
        if (only != nullptr && zone != only)
            continue;
        const juce::ScopedLock sl (store.getLock());
        const auto name = fileNameOfStoredPath (zone->url);
        for (const auto& match : matches)
        {
            if (match.found == juce::File() || match.wantedName != name)
                continue;
            int layer = 0;
            // The entry does not say which layer its zone is in, so the store is asked layer by
            // layer; a zone found in none of them is skipped.
            while (layer < KivAudioDataLoader::numLayers && ! store.containsMapping (layer, zone))
                ++layer;
            if (layer == KivAudioDataLoader::numLayers)
                break;
            // Recorded before the next line overwrites the url, as the result must still tell the
            // old path.
            relinked.push_back ({ layer, store.indexOfMapping (layer, zone), zone->url, match.found });
            zone->url = match.found.getFullPathName();
            loader.loadSample (match.found, zone, false);
            // The first match with the zone's name is used and later ones are ignored.
            break;
        }
    }
    deleteMissingSampleEntries (missing);
    return relinked;
}
