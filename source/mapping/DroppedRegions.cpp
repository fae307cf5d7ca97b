#include "mapping/DroppedRegions.h"

#include <climits>

#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneGuard.h"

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

void addMappingsFromDroppedText (KivAudioDataLoader& loader, int layer, const juce::String& text, int firstKey,
                                 MappedSample* target)
{
    if (! ZoneGuard::isLayer (layer))
        return;

    const auto document = juce::XmlDocument::parse (text);
    if (document == nullptr || document->getChildByName ("region") == nullptr)
        return;

    auto& store = loader.getMappingStore();
    juce::Array<QueuedLoad> loads;
    int key = juce::jlimit (0, 127, firstKey);

    for (auto* region : document->getChildWithTagNameIterator ("region"))
    {
        loader.setLoading (true, true);
        MappedSample* zone = nullptr;
        {
            const juce::ScopedLock storeLock (store.getLock());
            zone = target != nullptr ? ZoneGuard::resolve (store, layer, target)
                                     : store.getLists().addMappedSample (layer);
        }
        loader.setLoading (false, false);

        auto* fileName = region->getChildByName ("filename");
        if (zone != nullptr && fileName != nullptr)
        {
            const auto path = absolutePath (fileName->getAllSubText());
            auto* start = region->getChildByName ("start");
            auto* end = region->getChildByName ("end");
            const bool withPoints = start != nullptr && end != nullptr;

            const juce::ScopedLock storeLock (store.getLock());
            zone->isromsample = 0;
            zone->lowkey = zone->highkey = zone->rootkey = key;
            zone->url = path;
            if (withPoints)
            {
                zone->startsample = readFrame (start->getAllSubText());
                zone->endsample = juce::jmax (zone->startsample, readFrame (end->getAllSubText()));
            }

            bool queued = false;
            for (auto& load : loads)
                if (load.zone == zone)
                {
                    load = { zone, path, ! withPoints };
                    queued = true;
                }
            if (! queued)
                loads.add ({ zone, path, ! withPoints });
        }
        key = juce::jmin (127, key + 1);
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
