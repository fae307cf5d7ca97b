#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include "samples/PooledSampleData.h"

class KivAudioDataLoader;
class MappedSample;

/** Zones that change file without changing sample: after a sample copy, a
    container conversion or "Save File", the zones that played one file are
    pointed at another that holds the same sample, and, where a file was
    written over, every zone that plays that file takes what it now holds.

    Threads: message thread (it enters the loader's gate and queues loads).
*/
namespace ZoneFiles
{
/** What the loader's listeners are told once zones were pointed at other files. */
constexpr const char* movedMessage = "Sample Moved / Renamed";

/** A zone as a file operation knows it: by pointer, checked before use. */
struct ZoneRef
{
    int layer = 0;
    MappedSample* zone = nullptr;
};

/** The zones (those still in their layer and still naming `from`) now play
    `to`, a file that holds exactly the sample they play: their url becomes
    `to`, and their decoded sample takes that name too, so that a preset
    saved with its samples carries it under the name the zones give, and
    nothing is decoded again. Where other zones go on playing that sample
    under `from`, or it is not decoded, the zones load `to` on the loader's
    worker instead.

    replaced: the file at `to` held something else before (it was written
    over); every other zone that plays `to` loads what it holds now, so that
    no zone goes on playing what was there. Without it, a sample already
    decoded under `to` is the same as theirs and the zones share it.

    Returns how many zones were pointed at `to`. */
int moveTo (KivAudioDataLoader& loader, const std::vector<ZoneRef>& zones, const juce::String& from, const juce::String& to,
            bool replaced);

/** How messages name a zone: "Layer B, zone 3 (Kick.wav)", the index
    counted from 1 and the file name of its path (the text itself when it is
    no path). */
juce::String describe (int layer, int index, const juce::String& path);

/** What the zone plays, when it is loaded (decoded, with frames, no load
    under way); null otherwise. Under the store lock. */
PooledSampleData::Ptr loadedAudio (const MappedSample& zone);

/** The zones of one file, as a file operation finds them. */
struct FileZones
{
    juce::String path;
    std::vector<ZoneRef> zones;
    juce::StringArray names;     ///< describe() of each
    PooledSampleData::Ptr audio; ///< what they play, when it is loaded
};

/** Every zone of the layers firstLayer to lastLayer that plays a file (an
    absolute path, no built-in waveform), grouped by the file (as the file
    system compares names), in layer and zone order. Each zone is read under
    the store locks; a zone gone meanwhile is none. */
std::vector<FileZones> byFile (KivAudioDataLoader& loader, int firstLayer, int lastLayer);
} // namespace ZoneFiles
