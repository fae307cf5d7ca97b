#include "mapping/DroppedRegions.h"

#include <climits>
#include <vector>

#include "params/NumberText.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneGuard.h"
#include "state/SafeXml.h"

namespace
{
/** A frame number as text, limited to 0 .. INT_MAX (text that is no number reads 0). */
int readFrame (const juce::String& text)
{
    return (int) juce::jlimit<juce::int64> (0, INT_MAX, NumberText::readInt64 (text));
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
} // namespace

DroppedRegionList parseDroppedRegions (const juce::String& text, int firstKey)
{
    DroppedRegionList list;
    // Dropped text comes from anywhere: the bounded reader refuses what would
    // nest deep enough to overflow the stack of a recursive parse.
    const auto document = SafeXml::parse (text);
    if (document == nullptr)
        return list;

    int key = juce::jlimit (0, 127, firstKey);
    for (auto* element : document->getChildWithTagNameIterator ("region"))
    {
        if (++list.count > maxDroppedRegions)
            continue; // counted only, for the message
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
        list.regions.add (region);
        key = juce::jmin (127, key + 1);
    }
    if (list.isRefused())
        list.regions.clear();
    return list;
}

juce::String tooManyDroppedRegionsMessage (int count)
{
    return "A region list of " + juce::String (count) + " regions is refused: "
           + juce::String (maxDroppedRegions) + " at most.";
}

int countDroppedRegions (const juce::String& text)
{
    const auto document = SafeXml::parse (text);
    if (document == nullptr)
        return 0;
    int count = 0;
    for (auto* element : document->getChildWithTagNameIterator ("region"))
    {
        juce::ignoreUnused (element);
        ++count;
    }
    return count;
}

juce::Result addMappingsFromDroppedText (KivAudioDataLoader& loader, int layer, const juce::String& text, int firstKey,
                                         MappedSample* target)
{
    if (! ZoneGuard::isLayer (layer))
        return juce::Result::ok();

    const auto list = parseDroppedRegions (text, firstKey);
    if (list.isRefused())
        return juce::Result::fail (tooManyDroppedRegionsMessage (list.count));
    if (list.regions.isEmpty())
        return juce::Result::ok();

    struct QueuedLoad
    {
        MappedSample* zone;
        juce::String path;
        bool wholeSample;
    };
    std::vector<QueuedLoad> loads;
    auto& store = loader.getMappingStore();

    // One loading section for the whole list: entering the gate suspends
    // the audio and resets the voices, which a list of thousands of regions
    // would otherwise do thousands of times.
    loader.setLoading (true, true);
    {
        const juce::ScopedLock storeLock (store.getLock());
        auto* const targetZone = target != nullptr ? ZoneGuard::resolve (store, layer, target) : nullptr;
        if (target == nullptr)
        {
            store.getLists().reserveZones (layer, list.regions.size());
            loads.reserve ((size_t) list.regions.size());
        }
        if (target == nullptr || targetZone != nullptr)
            for (const auto& region : list.regions)
            {
                auto* zone = targetZone != nullptr ? targetZone : store.getLists().addMappedSample (layer);
                if (! region.hasFile)
                    continue;
                zone->isromsample = 0;
                zone->lowkey = zone->highkey = zone->rootkey = region.key;
                zone->url = region.path;
                if (region.hasPoints)
                {
                    zone->startsample = region.start;
                    zone->endsample = region.end;
                }
                // A target takes every region in turn: only the last one's file is loaded.
                if (targetZone != nullptr && ! loads.empty())
                    loads.back() = { zone, region.path, ! region.hasPoints };
                else
                    loads.push_back ({ zone, region.path, ! region.hasPoints });
            }
    }
    loader.setLoading (false, false);

    // A region with its own points is not a new sample for the loader, which
    // would otherwise reset the range to the whole file; the decode keeps the
    // points inside the data.
    for (auto load = loads.rbegin(); load != loads.rend(); ++load)
        loader.loadSampleOrRom (load->path, load->zone, load->wholeSample);
    return juce::Result::ok();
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
