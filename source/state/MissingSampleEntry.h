#pragma once

#include <juce_core/juce_core.h>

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
