// Fuzz target: SFZ text through the importer's parser, for the whole program
// and for a layer drop (the first byte picks the target). Paths are resolved
// against a folder that does not exist, so no input reaches the file system.

#include <cmath>

#include "state/SfzImporter.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0 || size > (size_t) SfzImporter::maxFileBytes)
        return 0;

    const int layer = (int) (data[0] % 5) - 1;
    // Copied as the importer reads a file: into a block of its own, aligned
    // for the UTF-16 reader.
    const juce::MemoryBlock bytes (data + 1, size - 1);
    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    const juce::File folder ("/nonexistent-kiv-fuzz-folder");

    SfzImporter importer;
    const auto program = importer.parseText (text, folder, layer, false);
    if (program.refusal.isNotEmpty() && ! program.regions.empty())
        __builtin_trap();

    // Whatever the text, every region is a zone the engine can play.
    const auto inRange = [] (int v, int low, int high) { return v >= low && v <= high; };
    for (const auto& region : program.regions)
    {
        if (! inRange (region.layer, layer < 0 ? 0 : layer, 3) || ! inRange (region.rootkey, 0, 127)
            || ! inRange (region.lowkey, 0, 127) || ! inRange (region.highkey, 0, 127)
            || ! inRange (region.velocityStart, 0, 127) || ! inRange (region.velocityEnd, 0, 127)
            || region.velocityStart > region.velocityEnd
            || ! (region.volume >= 0.0f && region.volume <= SfzImporter::maxZoneVolume)
            || ! std::isfinite (region.detune) || region.offset < 0 || region.end < 0
            || (region.looped && (region.loopStart < 0 || region.loopEnd <= 0)))
            __builtin_trap();
    }
    return 0;
}
