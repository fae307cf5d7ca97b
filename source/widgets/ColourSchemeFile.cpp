/*
 * Converts eight ARGB values to and from one line of text, with file access left to
 * BoundedFileReader and SafeFileWriter. write() goes through toText and read() through parse, so
 * both sides must agree on the item format.
 */
#include "widgets/ColourSchemeFile.h"

#include "params/NumberText.h"
#include "samples/BoundedFileReader.h"
#include "samples/SafeFileWriter.h"

namespace ColourSchemeFile
{
namespace
{
juce::String hexItem (juce::uint32 value)
{
    static const char digits[] = "0123456789abcdef";
    char buffer[9] {};
    int length = 0;
    for (int shift = 28; shift >= 0; shift -= 4)
    {
        const auto digit = (value >> shift) & 0xfu;
        // Skips leading zeros but always writes the last digit: 0x00000a0b gives "0xa0b", and 0
        // gives "0x0" instead of a bare prefix.
        if (digit != 0 || length > 0 || shift == 0)
            buffer[length++] = digits[digit];
    }
    return "0x" + juce::String (buffer, (size_t) length);
}
} // namespace

juce::String toText (const Values& argb)
{
    juce::StringArray items;
    for (auto value : argb)
        items.add (hexItem (value));
    return items.joinIntoString (";");
}

juce::uint32 parseItem (const juce::String& item)
{
    return NumberText::readHexWord (item);
}

std::optional<Values> parse (const juce::String& text)
{
    juce::StringArray items;
    items.addTokens (text, ";", "#");
    if (items.size() < 7)
        return std::nullopt;

    Values values {};
    for (int k = 0; k < (int) values.size(); ++k)
        values[(size_t) k] = parseItem (k < items.size() ? items[k] : juce::String());
    return values;
}

std::optional<Values> read (const juce::File& file)
{
    juce::String text;
    // Any status but ok, an oversized file included, ends here, before parsing.
    if (BoundedFileReader::readText (file, maxFileSize, text) != BoundedFileReader::Status::ok)
        return std::nullopt;
    return parse (text);
}

juce::Result write (const juce::File& file, const Values& argb)
{
    return SafeFileWriter::writeText (file, toText (argb));
}
} // namespace ColourSchemeFile
