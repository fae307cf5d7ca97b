/*
 * Turns the XML text of a dropped region list into zones of one layer, on successive keys, and
 * passes text and item drags on as file drags. Parsing touches no shared state: it yields the
 * regions to place and the names of those that cannot be. Adding then runs in a fixed order: enter
 * the loading gate, write the zones under the store's lock, leave both, and only then start the
 * file loads that were queued meanwhile.
 */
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
    // The limit is applied in 64 bits, before the cast, so a large number cannot wrap: 3000000000
    // becomes 2147483647 and -5 becomes 0.
    return (int) juce::jlimit<juce::int64> (0, INT_MAX, NumberText::readInt64 (text));
}

juce::String absolutePath (const juce::String& text)
{
    const auto trimmed = text.trim();
    // Blank text has to stay empty, because the working directory's child of an empty name is the
    // directory itself.
    if (trimmed.isEmpty())
        return {};
    if (juce::File::isAbsolutePath (trimmed))
        return juce::File (trimmed).getFullPathName();
    return juce::File::getCurrentWorkingDirectory().getChildFile (trimmed).getFullPathName();
}
} // namespace

juce::String NotPlaced::message() const
{
    // A list may leave out thousands: a few are named, the rest counted.
    constexpr int named = 8;
    // Ten items give the first eight, separated by commas, then "and 2 more" and a full stop.
    const auto line = [] (const juce::String& reason, const juce::StringArray& items) {
        juce::StringArray shown;
        for (int i = 0; i < juce::jmin (named, items.size()); ++i)
            shown.add (items[i]);
        auto text = reason + shown.joinIntoString (", ");
        if (items.size() > named)
            text << " and " << (items.size() - named) << " more";
        return text + ".";
    };
    juce::StringArray lines;
    if (! withoutKey.isEmpty())
        lines.add (line ("Not placed, no key being left above 127: ", withoutKey));
    if (! pointsReversed.isEmpty())
        lines.add (line ("Not placed, the start lying past the end: ", pointsReversed));
    return lines.joinIntoString ("\n");
}

// Only a region that is placed uses up a key. With firstKey 126 and four regions, the second
// reversed, the first gets 126, the third 127, and the fourth goes to withoutKey.
DroppedRegionList parseDroppedRegions (const juce::String& text, int firstKey)
{
    DroppedRegionList list;
    // Dropped text comes from anywhere: the bounded reader refuses what would
    // nest deep enough to overflow the stack of a recursive parse.
    const auto document = SafeXml::parse (text);
    if (document == nullptr)
        return list;

    int key = juce::jmax (0, firstKey);
    for (auto* element : document->getChildWithTagNameIterator ("region"))
    {
        // The count rises before the test, so it ends as the full number of regions even though
        // nothing past the limit is stored.
        if (++list.count > maxDroppedRegions)
            continue; // counted only, for the message
        DroppedRegion region;
        // The number is the region's place in the dropped list, from 1, and counts regions that
        // are not placed.
        juce::String name = "region " + juce::String (list.count);
        if (auto* fileName = element->getChildByName ("filename"))
        {
            region.path = absolutePath (fileName->getAllSubText());
            // A blank filename element still counts as a file, with an empty path; only a missing
            // element leaves this false.
            region.hasFile = true;
            if (region.path.isNotEmpty())
                name << " (" << juce::File (region.path).getFileName() << ")";
        }
        auto* start = element->getChildByName ("start");
        auto* end = element->getChildByName ("end");
        // Points count only as a pair; a start or an end alone is ignored. Equal points pass the
        // check below.
        if (start != nullptr && end != nullptr)
        {
            region.hasPoints = true;
            region.start = readFrame (start->getAllSubText());
            region.end = readFrame (end->getAllSubText());
            if (region.start > region.end)
            {
                list.notPlaced.pointsReversed.add (name);
                continue;
            }
        }
        if (key > 127)
        {
            list.notPlaced.withoutKey.add (name);
            continue;
        }
        region.key = key++;
        list.regions.add (region);
    }
    if (list.isRefused())
    {
        // A refused list carries nothing but its count, so no caller can place the first part of
        // it.
        list.regions.clear();
        list.notPlaced = {};
    }
    return list;
}

juce::String tooManyDroppedRegionsMessage (int count)
{
    return "A region list of " + juce::String (count) + " regions is refused: "
           + juce::String (maxDroppedRegions) + " at most.";
}

// Counts the region elements directly under the root, with no limit applied; text that does not
// parse gives 0.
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

// With a target, the regions are written to that one zone in turn; without one, each region gets a
// new zone. A failure can be returned after other regions were placed, so it does not mean that
// nothing changed.
juce::Result addMappingsFromDroppedText (KivAudioDataLoader& loader, int layer, const juce::String& text, int firstKey,
                                         MappedSample* target)
{
    if (! ZoneGuard::isLayer (layer))
        return juce::Result::ok();

    const auto list = parseDroppedRegions (text, firstKey);
    if (list.isRefused())
        return juce::Result::fail (tooManyDroppedRegionsMessage (list.count));
    // Leaves before the loading gate, so a drop with nothing to place does not interrupt the
    // audio.
    if (list.regions.isEmpty())
        return list.notPlaced.isEmpty() ? juce::Result::ok() : juce::Result::fail (list.notPlaced.message());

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
        // If the target does not resolve, the loop below is skipped: no zone is added in its place
        // and nothing is loaded.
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
                // Without points the zone's old range stays for now; the load is queued as a whole
                // sample, which lets the loader reset it.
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
    if (! list.notPlaced.isEmpty())
        return juce::Result::fail (list.notPlaced.message());
    return juce::Result::ok();
}

// A text drag has no file names, so the target gets an empty list and must not rely on a first
// entry. Only the interest step returns the target's own answer.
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

// Judges the text alone, so both path styles are recognised on every platform: "/a/kick.wav" and
// "C:\kick.wav" pass, "kick.wav" does not.
bool isAbsoluteDragDescription (const juce::String& description)
{
    return description.startsWithChar ('\\') || description.startsWithChar ('/')
           || (description.length() >= 2 && description[1] == ':');
}

// False means the target was not called and the item is still the caller's to handle. True says
// only that the path was passed on, as a drop or as a move.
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
