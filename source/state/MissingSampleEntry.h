#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include "state/SearchSamplesInDirectoryThread.h"

class KivAudioDataLoader;
class MappedSample;

/** One zone whose sample file is missing. The zone is not owned; an entry is
    used on the thread that collected it, while no restore deletes zones. */
struct MissingSampleEntry
{
    explicit MissingSampleEntry (MappedSample* z) : zone (z) {}

    MappedSample* zone = nullptr;
};

/** Appends an entry for every zone of layers A to D, in layer and zone order,
    that names a file (not a built-in waveform, not an empty path) which does
    not exist. Takes the store's lock before the lists' lock. Any thread. */
void collectMissingSampleEntries (KivAudioDataLoader& loader, juce::OwnedArray<MissingSampleEntry>& list);

/** Deletes a list's entries, last to first. */
void deleteMissingSampleEntries (juce::OwnedArray<MissingSampleEntry>& list);

/** The file name of a stored path, whichever separator it was written with. */
juce::String fileNameOfStoredPath (const juce::String& path);

/** A zone that was given a found file in place of its missing one. */
struct RelinkedZone
{
    int layer = 0;       // 0 to 3
    int index = 0;       // the zone's place in its layer
    juce::String from;   // the path it named
    juce::File to;
};

/** Gives every zone whose file is missing now and whose file name is a
    match's wanted name (exactly) the match's found file, and queues its load
    (the zone keeps its range and loop); with `only` set, that zone alone.
    Zones whose names were looked for but not found keep their paths. Returns
    what it did, in layer and zone order. Message thread, where zones are
    deleted. */
std::vector<RelinkedZone> relinkMissingZones (KivAudioDataLoader& loader,
                                              const std::vector<SearchSamplesInDirectoryThread::Match>& matches,
                                              const MappedSample* only = nullptr);

/** The distinct file names of the zones whose files are missing now, letter
    case kept (two zones may name "Kick.wav" and "kick.wav", and each ranks
    the files its own way); with `only` set, that zone's alone. The paths are
    read under the store lock, as the loader may change them. Message thread. */
juce::StringArray wantedNamesOf (KivAudioDataLoader& loader, const MappedSample* only = nullptr);
