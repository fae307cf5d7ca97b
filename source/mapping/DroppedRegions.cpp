#include "mapping/DroppedRegions.h"

#include <climits>

#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneGuard.h"
#include "state/SafeXml.h"

namespace
{
/** A frame number as text, limited to 0 .. INT_MAX (text that is no number reads 0). */
int readFrame (const juce::String& text)
{
    return (int) juce::jlimit<juce::int64> (0, INT_MAX, text.trim().getLargeIntValue());
}

juce::String absolutePath (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return {};
    if (juce::File::isAbsolutePath (trimmed))
        return juce::File (trimmed).getFullPathName();
    return juce::File::getCurrentWorkingDirectory().getChildFile (trimmed).getFullPathName();
}

struct QueuedLoad
{
    MappedSample* zone;
    juce::String path;
    bool wholeSample;
};
} // namespace

juce::Array<DroppedRegion> parseDroppedRegions (const juce::String& text, int firstKey)
{
    juce::Array<DroppedRegion> regions;
    // Dropped text comes from anywhere: the bounded reader refuses what would
    // nest deep enough to overflow the stack of a recursive parse.
    const auto document = SafeXml::parse (text);
    if (document == nullptr)
        return regions;

    int key = juce::jlimit (0, 127, firstKey);
    for (auto* element : document->getChildWithTagNameIterator ("region"))
    {
        DroppedRegion region;
        region.key = key;
        if (auto* fileName = element->getChildByName ("filename"))
        {
            region.path = absolutePath (fileName->getAllSubText());
            region.hasFile = true;
        }
        auto* start = element->getChildByName ("start");
        auto* end = element->getChildByName ("end");
        if (start != nullptr && end != nullptr)
        {
            region.hasPoints = true;
            region.start = readFrame (start->getAllSubText());
            region.end = juce::jmax (region.start, readFrame (end->getAllSubText()));
        }
        regions.add (region);
        key = juce::jmin (127, key + 1);
    }
    return regions;
}

void addMappingsFromDroppedText (KivAudioDataLoader& loader, int layer, const juce::String& text, int firstKey,
                                 MappedSample* target)
{
    if (! ZoneGuard::isLayer (layer))
        return;

    const auto regions = parseDroppedRegions (text, firstKey);
    auto& store = loader.getMappingStore();
    juce::Array<QueuedLoad> loads;

    for (const auto& region : regions)
    {
        loader.setLoading (true, true);
        MappedSample* zone = nullptr;
        {
            const juce::ScopedLock storeLock (store.getLock());
            zone = target != nullptr ? ZoneGuard::resolve (store, layer, target)
                                     : store.getLists().addMappedSample (layer);
        }
        loader.setLoading (false, false);

        if (zone == nullptr || ! region.hasFile)
            continue;

        {
            const juce::ScopedLock storeLock (store.getLock());
            zone->isromsample = 0;
            zone->lowkey = zone->highkey = zone->rootkey = region.key;
            zone->url = region.path;
            if (region.hasPoints)
            {
                zone->startsample = region.start;
                zone->endsample = region.end;
            }
        }

        bool queued = false;
        for (auto& load : loads)
            if (load.zone == zone)
            {
                load = { zone, region.path, ! region.hasPoints };
                queued = true;
            }
        if (! queued)
            loads.add ({ zone, region.path, ! region.hasPoints });
    }

    // A region with its own points is not a new sample for the loader, which
    // would otherwise reset the range to the whole file; the decode keeps the
    // points inside the data.
    for (int i = loads.size(); --i >= 0;)
        loader.loadSampleOrRom (loads[i].path, loads[i].zone, loads[i].wholeSample);
}

bool textDragAsFileDrag (juce::FileDragAndDropTarget& target, TextDragStep step, int x, int y)
{
    switch (step)
    {
        case TextDragStep::isInterested:
            return target.isInterestedInFileDrag ({});
        case TextDragStep::enter:
            target.fileDragEnter ({}, x, y);
            return true;
        case TextDragStep::exit:
            target.fileDragExit ({});
            return true;
    }
    return false;
}

bool isAbsoluteDragDescription (const juce::String& description)
{
    return description.startsWithChar ('\\') || description.startsWithChar ('/')
           || (description.length() >= 2 && description[1] == ':');
}

bool itemDroppedAsFile (juce::FileDragAndDropTarget& target, const juce::var& description, juce::Point<int> position,
                        bool isDrop)
{
    const auto text = description.toString();
    if (! isAbsoluteDragDescription (text))
        return false;
    if (isDrop)
        target.filesDropped (juce::StringArray (text), position.x, position.y);
    else
        target.fileDragMove (juce::StringArray (text), position.x, position.y);
    return true;
}
