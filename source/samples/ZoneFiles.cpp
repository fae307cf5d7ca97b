/*
 * Groups zones by the file they play and points zones at another file, keeping their decoded
 * sample where that is possible. byFile collects zone pointers with their layers, and moveTo
 * accepts such references later because it looks each pointer up in its layer again before reading
 * it. Zones are read and changed under the store lock first, then the lists lock. Loads are queued
 * only once both locks and the gate are released.
 */
#include "samples/ZoneFiles.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "samples/KivAudioDataLoader.h"
#include "samples/SamplePaths.h"

namespace ZoneFiles
{
// The moved zones end in one of three ways: they share the sample already decoded under `to`,
// their own sample is renamed, or they load `to`. The returned count includes zones whose load is
// only queued here.
int moveTo (KivAudioDataLoader& loader, const std::vector<ZoneRef>& zones, const juce::String& from, const juce::String& to,
            bool replaced)
{
    auto& store = loader.getMappingStore();
    auto& lists = loader.getMappingLists();
    std::vector<MappedSample*> moved, toLoad;

    // Inside the gate: zones may be pointed at another decoded entry. No
    // voice reset: every entry a voice plays stays in the pool.
    loader.setLoading (true, false);
    {
        const juce::ScopedLock outer (store.getLock());
        const juce::ScopedLock inner (lists.getLock());

        // A kept pointer may belong to a deleted zone, so it is looked up in these sets by value;
        // the test below reads ref.zone->url only after that lookup succeeds.
        std::array<std::unordered_set<const MappedSample*>, MappingLists::numLayers> present;
        for (int layer = 0; layer < MappingLists::numLayers; ++layer)
            for (auto* zone : lists.getLayer (layer))
                present[(size_t) layer].insert (zone);

        // A zone referenced twice fails the second insert, so it is moved and counted once.
        std::unordered_set<const MappedSample*> chosen;
        for (const auto& ref : zones)
            if (ref.layer >= 0 && ref.layer < MappingLists::numLayers && present[(size_t) ref.layer].count (ref.zone) != 0
                && SamplePaths::nameSameFile (ref.zone->url, from) && chosen.insert (ref.zone).second)
                moved.push_back (ref.zone);

        if (! moved.empty())
        {
            // What the zones play, when they all play one decoded sample.
            auto* played = moved.front()->sampleData;
            // Two different samples, a load under way or a zone without frames make this null,
            // which rules out both sharing and renaming and leaves the load.
            for (const auto* zone : moved)
                if (zone->sampleData != played || zone->loading || zone->frameCount <= 0)
                    played = nullptr;
            // Whether another zone plays it too (under `from`, or under its own path).
            bool playedElsewhere = false;
            for (int layer = 0; layer < MappingLists::numLayers && played != nullptr; ++layer)
                for (const auto* zone : lists.getLayer (layer))
                    if (zone->sampleData == played && chosen.count (zone) == 0)
                        playedElsewhere = true;

            // After an overwrite, a sample decoded under `to` holds the old contents, so it is not
            // considered for sharing. Differing lengths, say 48000 against 44100 frames, also
            // prevent sharing.
            auto* already = replaced ? nullptr : lists.findSampleData (to);
            if (already != nullptr && already != played && already->getNumFrames() > 0 && played != nullptr
                && already->getNumFrames() == played->getNumFrames())
            {
                // The file was found holding these very bytes, and a zone plays it already.
                for (auto* zone : moved)
                {
                    zone->sampleData = already;
                    zone->url = to;
                }
                // The sample these zones played until now may have lost its last zone.
                lists.noteEntryMayBeUnused();
            }
            else if (played != nullptr && ! playedElsewhere && lists.renameSampleData (played->name, to))
            {
                // The rename happened in the condition, as its last test; sampleData stays as it
                // is and nothing is queued.
                for (auto* zone : moved)
                    zone->url = to;
            }
            else
            {
                // Forgotten before the loads are queued, or they could be given the old contents
                // by name.
                if (replaced)
                    lists.forgetSampleDataName (to);
                for (auto* zone : moved)
                {
                    zone->url = to;
                    toLoad.push_back (zone);
                }
            }
        }

        if (replaced)
        {
            // What was in the file before is no zone's sample any more.
            if (moved.empty())
                lists.forgetSampleDataName (to);
            // Chosen zones are skipped because they were renamed or are already in toLoad.
            for (int layer = 0; layer < MappingLists::numLayers; ++layer)
                for (auto* zone : lists.getLayer (layer))
                    if (chosen.count (zone) == 0 && zone->isromsample == 0 && SamplePaths::nameSameFile (zone->url, to))
                        toLoad.push_back (zone);
        }
    }
    loader.setLoading (false, false);

    // Queued behind the loads before them; a sample decoded under `to` by
    // the first is shared by the rest.
    for (auto* zone : toLoad)
        loader.loadSample (juce::File (to), zone, false);
    return (int) moved.size();
}

juce::String describe (int layer, int index, const juce::String& path)
{
    const auto name = juce::File::isAbsolutePath (path) ? juce::File (path).getFileName() : path;
    juce::String text;
    // Layer 1 gives B; values outside 0 to 25 are held at A or Z.
    text << "Layer " << juce::String::charToString ((juce::juce_wchar) ('A' + juce::jlimit (0, 25, layer))) << ", zone "
         << (index + 1);
    if (name.isNotEmpty())
        text << " (" << name << ")";
    return text;
}

PooledSampleData::Ptr loadedAudio (const MappedSample& zone)
{
    return zone.sampleData != nullptr && ! zone.loading && zone.frameCount > 0 ? PooledSampleData::Ptr (zone.sampleData)
                                                                               : PooledSampleData::Ptr();
}

std::vector<FileZones> byFile (KivAudioDataLoader& loader, int firstLayer, int lastLayer)
{
    auto& store = loader.getMappingStore();
    auto& lists = loader.getMappingLists();
    std::vector<FileZones> files;
    std::map<juce::String, size_t> byKey;
    // A range reaching past the layers is cut to them, and a reversed one yields no files.
    for (int layer = juce::jmax (0, firstLayer); layer <= juce::jmin (lastLayer, MappingLists::numLayers - 1); ++layer)
    {
        // The count is read once; a zone gone since is none.
        const int count = lists.getNumZones (layer);
        for (int i = 0; i < count; ++i)
        {
            const juce::ScopedLock outer (store.getLock());
            const juce::ScopedLock inner (lists.getLock());
            auto* zone = lists.getZone (layer, i);
            if (zone == nullptr || zone->isromsample != 0 || ! juce::File::isAbsolutePath (zone->url))
                continue;
            // For paths a, b, a the third emplace adds nothing and returns index 0, so files keeps
            // the order of first appearance.
            const auto [found, added] = byKey.emplace (SamplePaths::keyOf (zone->url), files.size());
            if (added)
                files.push_back ({ zone->url, {}, {}, nullptr });
            // Taken after the push_back, which may move the vector's elements.
            auto& file = files[found->second];
            file.zones.push_back ({ layer, zone });
            file.names.add (describe (layer, i, zone->url));
            // The first loaded zone supplies the audio; one still loading leaves it to a later
            // zone of the same file.
            if (file.audio == nullptr)
                file.audio = loadedAudio (*zone);
        }
    }
    return files;
}
} // namespace ZoneFiles
