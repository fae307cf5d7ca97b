#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "state/SfzImporter.h"

class KivAudioDataLoader;
class MappedSample;

/** The most regions a dropped list may hold: as many as an SFZ file may. A
    longer list is refused as a whole, as the SFZ reader refuses such a file. */
constexpr int maxDroppedRegions = SfzImporter::maxRegions;

/** What a drop could not place, named for the user. */
struct NotPlaced
{
    juce::StringArray withoutKey;     // what was left over when the keys ran out at 127
    juce::StringArray pointsReversed; // regions whose start lies past their end

    bool isEmpty() const { return withoutKey.isEmpty() && pointsReversed.isEmpty(); }

    /** One line per reason, each naming a few of what it left out and
        counting the rest; empty when everything was placed. */
    juce::String message() const;
};

/** Region lists dropped as text on a layer: an XML document whose root holds
    "region" elements, each with a "filename" child and optionally "start" and
    "end" children (frames). Each region becomes a zone on its own key, from
    firstKey up, or, with a target zone, writes into that one zone; the
    samples are queued for loading, the last first.

    A region with both points keeps them (the loader limits them to the
    sample); one without keeps the whole sample. A relative file name is taken
    from the working directory. Text that is not XML or holds no region
    changes nothing; a region without "filename" still takes a key (and
    without a target leaves an empty new zone). A target that is no longer in
    the layer counts as none.

    Regions go only onto keys that exist: those that would land above key
    127 are left out, as are regions whose start lies past their end (which
    would sound nothing); the others are placed, and the result fails with
    the message (NotPlaced) that the caller shows the user.

    The work grows in proportion to the list: the zones are made in one
    loading section, and each load is queued once. A list of more than
    maxDroppedRegions regions changes nothing and fails with the message the
    caller shows the user.

    Thread contract: message thread.
*/
juce::Result addMappingsFromDroppedText (KivAudioDataLoader& loader, int layer, const juce::String& text, int firstKey,
                                         MappedSample* target);

/** One region of a dropped list as the zone will take it. */
struct DroppedRegion
{
    int key = 60;            // 0-127
    juce::String path;       // absolute; empty for a region without "filename"
    bool hasFile = false;
    bool hasPoints = false;  // both "start" and "end" were given
    int start = 0, end = 0;  // 0 <= start <= end when hasPoints
};

/** What a dropped text holds. */
struct DroppedRegionList
{
    juce::Array<DroppedRegion> regions; // the placed ones, document order; empty when refused
    NotPlaced notPlaced;                // the regions left out, named
    int count = 0;                      // the "region" elements of the document
    bool isRefused() const { return count > maxDroppedRegions; }
};

/** The regions of a dropped list, on consecutive keys from firstKey (below 0
    taken as 0) up to 127; those that find no key, and those whose start lies
    past their end, take no key and are named in notPlaced. None when the
    text is not XML or holds no region, and none (with their count) when it
    holds more than maxDroppedRegions. Any thread. */
DroppedRegionList parseDroppedRegions (const juce::String& text, int firstKey);

/** The message for a list that holds too many regions. */
juce::String tooManyDroppedRegionsMessage (int count);

/** How many "region" elements a dropped text holds (0 for text that is not
    XML), read through the bounded XML reader: what a drag over a target
    shows before the drop. Any thread. */
int countDroppedRegions (const juce::String& text);

/** The text-drag side of a drop target that takes region lists: the tests and
    hover of a text drag are those of a file drag with no files. */
enum class TextDragStep
{
    isInterested,
    enter,
    exit
};
bool textDragAsFileDrag (juce::FileDragAndDropTarget& target, TextDragStep step, int x = 0, int y = 0);

/** Whether an internal drag's description names a file by an absolute path
    (a leading slash or backslash, or a drive letter's colon). */
bool isAbsoluteDragDescription (const juce::String& description);

/** An item dragged from the side browser's file list, as a one-file drop:
    a description that is an absolute path goes to filesDropped (drop) or
    fileDragMove (move) at the position; anything else is ignored (false). */
bool itemDroppedAsFile (juce::FileDragAndDropTarget& target, const juce::var& description, juce::Point<int> position,
                        bool isDrop = true);
