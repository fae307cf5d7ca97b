// Fuzz target: text dropped on a layer as a region list. The first byte picks
// the first key; whatever the text, every region is a zone the loader can
// take: a key 0-127, an absolute path or none, and points 0 <= start <= end.
// Nothing is loaded, so no input reaches the file system.

#include "mapping/DroppedRegions.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 20)
        return 0;

    const int firstKey = (int) data[0] * 2 - 128; // -128 .. 382
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + 1), (int) size - 1);

    int previousKey = -1;
    for (const auto& region : parseDroppedRegions (text, firstKey).regions)
    {
        if (region.key < 0 || region.key > 127 || region.key < previousKey)
            __builtin_trap();
        if (region.path.isNotEmpty() && ! juce::File::isAbsolutePath (region.path))
            __builtin_trap();
        if (region.hasPoints && (region.start < 0 || region.end < region.start))
            __builtin_trap();
        previousKey = region.key;
    }
    return 0;
}
