// Fuzz target: a favourites file's text as the side browser reads it. The text
// is decoded as the settings object decodes the file, split at every CR and LF,
// and each line is read into a colour and a folder path. Whatever the bytes,
// each line reads back to the same colour and path once written again.

#include "browser/FavoriteDirectoryComponent.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 4 * 1024 * 1024)
        return 0;
    const auto text = juce::String::createStringFromData (data, (int) size);
    juce::StringArray lines;
    lines.addTokens (text, "\r\n", "");

    for (const auto& line : lines)
    {
        if (line.isEmpty())
            continue;
        const auto parsed = FavoriteLine::parse (line);
        const int semicolon = line.indexOfChar (';');
        if (parsed.path != (semicolon < 0 ? line : line.substring (semicolon + 1)))
            __builtin_trap();
        if (semicolon < 0 && parsed.colour != 0)
            __builtin_trap();
        juce::ignoreUnused (juce::File::isAbsolutePath (parsed.path));

        // A line written by the browser reads back unchanged (a path holding
        // a ";" included: only the first one separates).
        const auto again = FavoriteLine::parse (parsed.toLine());
        if (again.colour != parsed.colour || again.path != parsed.path)
            __builtin_trap();
    }
    return 0;
}
