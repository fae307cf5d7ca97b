#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

#include "samples/MappedSample.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

// Shared by the fuzz targets: decoding takes a path, so each input is written
// to a file of this process and decoded from there, through the same entry
// point a loader uses.
namespace kivfuzz
{
inline juce::File inputFile (const juce::String& extension)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("kiv-fuzz-" + juce::String ((int) ::getpid()) + extension);
}

inline void decodeBytes (const void* data, size_t size, const juce::String& extension)
{
    const auto file = inputFile (extension);
    if (! file.replaceWithData (data, size))
        file.create(); // an empty input is an empty file

    MappingLists lists;
    MappingStore store (lists, nullptr);
    auto* zone = lists.addMappedSample (0);
    juce::String path = file.getFullPathName();
    store.decodeIntoZone (path, zone, false, true);

    // Whatever the input, the zone is either empty with a status or consistent with its data.
    if (zone->frameCount > 0)
    {
        if (zone->sampleData == nullptr || zone->sampleData->getNumFrames() != (int) zone->frameCount
            || zone->statusText.isNotEmpty())
            __builtin_trap();
    }
    else if (zone->statusText.isEmpty() && size > 0)
    {
        __builtin_trap();
    }
    file.deleteFile();
}
} // namespace kivfuzz
