#pragma once

#include <juce_core/juce_core.h>

class MappedSample;

/** The zone operations of one layer's mapping editor, asked for by the parts
    of the editor body (key grid, waveform editor, detail panel, overview).
    The mapping dialog serves them; it is the one place where zones are
    created, deleted, reloaded, sliced, trimmed and auditioned.

    A zone pointer handed in may have been kept across events: an operation
    first checks that the zone is still in the layer and treats a zone that
    vanished meanwhile (a preset load, an import, a drop) as none.

    Thread contract: message thread.
*/
class ISetMappingDataProvider
{
public:
    virtual ~ISetMappingDataProvider() = default;

    /** Queues a load of the zone's own file and stops the side browser's preview. */
    virtual void reloadMappingSample (MappedSample* zone) = 0;
    /** Asks for a new file name and copies the zone's file there. */
    virtual void saveMappingSampleAs (MappedSample& zone) = 0;
    /** As reloadMappingSample. */
    virtual void loadMappingSample (MappedSample* zone) = 0;
    /** Queues a load of the file into the zone and stops the preview. */
    virtual void loadFileIntoMapping (const juce::String& path, MappedSample* zone) = 0;
    /** A dropped region list onto consecutive keys from firstKey (into target when given). */
    virtual void addMappingsFromText (const juce::String& text, int firstKey, MappedSample* target) = 0;
    /** Queues a reload of each zone's own file, from the last to the first. */
    virtual void loadMappings (const juce::Array<MappedSample*>& zones) = 0;
    /** Marks the zone as a built-in waveform and loads the named one into it. */
    virtual void replaceMappingSample (const juce::String& builtInName, MappedSample* zone) = 0;
    /** Removes the zone from the layer, in turn behind the loads already
        queued (the call returns at once); null only resets the voices. */
    virtual void deleteMapping (MappedSample* zone) = 0;
    /** Replaces the zone's sample by the previous (-1) or next (+1) one. */
    virtual void stepMappingSample (MappedSample* zone, int direction) = 0;
    /** The title becomes the current zone's display name. */
    virtual void updateTitle() = 0;
    /** Splits the zone at the frame: the part from the frame to the zone's
        end becomes a new slice on a key of its own above the zone's.
        A frame that is not strictly inside the zone's start..end cuts nothing. */
    virtual void addSliceAt (MappedSample* zone, int frame) = 0;
    /** The layer's slices that share the zone's file, by start frame. */
    virtual void getSliceGroup (MappedSample* zone, juce::Array<MappedSample*>& result) = 0;
    /** Sets the start or end frame, optionally moved onto a zero crossing,
        kept inside the data and at least one frame from the other point. */
    virtual void setMappingStartOrEnd (MappedSample* zone, int frame, bool isStart, bool snapToZeroCrossing) = 0;
    /** Makes the slice that holds the frame (strictly inside) current. */
    virtual void selectSliceAt (MappedSample* zone, int frame) = 0;
    /** Writes the zone's slice group as a MIDI file and puts its path in
        path, or "" when nothing was written: a zone that is no slice of the
        layer writes nothing (and is no failure); a write that failed says why. */
    virtual juce::Result createSliceMidiFile (MappedSample* zone, juce::String& path) = 0;
    /** Starts the audition of the zone at the frame, or stops a running one. */
    virtual void auditionMappingFrom (MappedSample* zone, int frame) = 0;
    /** Plays the zone from its start; null stops the audition. */
    virtual void setAuditionMapping (MappedSample* zone) = 0;
    /** MIDI MAP SELECT: played notes select the zone they reach. */
    virtual void setMidiMapSelect (bool on) = 0;
    /** The zone store's lock, under which zone fields are read and written. */
    virtual juce::CriticalSection& getMappingLock() = 0;
    virtual bool isMappingInCurrentLayer (const MappedSample* zone) = 0;
    /** Keys or velocities of the layer's zones were edited (outside the
        loading gate): the voices play them from the next note on. */
    virtual void mappingKeysChanged() = 0;
    /** False for null or a zone that is loading. */
    virtual bool isMappingLoaded (const MappedSample* zone) = 0;
    /** True when exactly one voice sounded in the last rendered sample. */
    virtual bool isSingleVoiceSounding() = 0;
};
