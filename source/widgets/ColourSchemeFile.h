#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

/** The colour-scheme file (".kivsamplercolor"): one line of eight "0x" + hex
    ARGB items joined by ";", in the scheme order of KivColourIds.

    Thread contract: any thread; the functions keep no state.
*/
namespace ColourSchemeFile
{
using Values = std::array<juce::uint32, 8>;

/** Files larger than this, and anything but a regular file, are refused unread. */
constexpr juce::int64 maxFileSize = 64 * 1024;

/** The file text: "0x" + lowercase hex without leading zeros, joined by ";", no line end. */
juce::String toText (const Values& argb);

/** One item's value: every hex digit shifts the value left by four bits (the
    last eight digits count); every other character is skipped. */
juce::uint32 parseItem (const juce::String& item);

/** Splits at ";" with "#" quoting; with fewer than seven items there is no
    result, a missing eighth item reads as 0. */
std::optional<Values> parse (const juce::String& text);

/** Reads and parses a file; missing, unreadable, too large or short files give nothing. */
std::optional<Values> read (const juce::File& file);

/** Replaces the file's content with toText; on failure the old file stays
    and the result says why. */
juce::Result write (const juce::File& file, const Values& argb);
} // namespace ColourSchemeFile
