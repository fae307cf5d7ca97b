/*
 * Hands out the fonts and icons compiled into the program as pointers to constant data that
 * callers must not free. An Item indexes a static table, and for the two fonts the height factor
 * is worked out from the raw TrueType bytes.
 */
#include "widgets/EmbeddedResources.h"

#include "KivBinaryData.h"

#include <array>

namespace
{
struct Entry
{
    const char* bytes;
    int size;
};

const std::array<Entry, EmbeddedResources::numItems>& entries()
{
    // Rows are matched to EmbeddedResources::Item by position alone, so a new item needs its row
    // at the same place here.
    static const std::array<Entry, EmbeddedResources::numItems> table { {
        { KivBinaryData::gear_svg, KivBinaryData::gear_svgSize },
        { KivBinaryData::disk_svg, KivBinaryData::disk_svgSize },
        { KivBinaryData::padlock_svg, KivBinaryData::padlock_svgSize },
        { KivBinaryData::RobotoBlack_ttf, KivBinaryData::RobotoBlack_ttfSize },
        { KivBinaryData::RobotoMedium_ttf, KivBinaryData::RobotoMedium_ttfSize },
        { KivBinaryData::uparrow_svg, KivBinaryData::uparrow_svgSize },
        { KivBinaryData::refresh_svg, KivBinaryData::refresh_svgSize },
        { KivBinaryData::star_svg, KivBinaryData::star_svgSize },
        { KivBinaryData::folder_svg, KivBinaryData::folder_svgSize },
        { KivBinaryData::document_svg, KivBinaryData::document_svgSize },
        { KivBinaryData::speaker_svg, KivBinaryData::speaker_svgSize },
    } };
    return table;
}

// TrueType stores numbers with the high byte first: the bytes 0x08 0x00 give 2048. The caller must
// make sure that the bytes exist.
uint32_t readBigEndian (const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

/** Offset of a table in a TrueType file, or 0 when it is missing or runs past the end. */
size_t findTable (const uint8_t* data, size_t size, const char* tag, size_t minimumLength)
{
    if (size < 12)
        return 0;

    const auto numTables = readBigEndian (data + 4, 2);

    for (uint32_t t = 0; t < numTables; ++t)
    {
        // The table directory follows a 12-byte header with 16 bytes per record: tag, checksum,
        // offset, length. Record 2 starts at 12 + 32 = 44.
        const auto record = 12 + (size_t) t * 16;

        if (record + 16 > size)
            return 0;

        if (std::memcmp (data + record, tag, 4) == 0)
        {
            const size_t offset = readBigEndian (data + record + 8, 4);
            const size_t length = readBigEndian (data + record + 12, 4);

            // Only minimumLength bytes are checked against the end of the data, so callers must
            // read no further into the table than that.
            if (length < minimumLength || offset + minimumLength > size)
                return 0;

            return offset;
        }
    }

    return 0;
}

float heightPerEm (const EmbeddedResources::Data& font)
{
    const auto* data = static_cast<const uint8_t*> (font.bytes);
    const auto head = findTable (data, font.size, "head", 54);
    const auto hhea = findTable (data, font.size, "hhea", 36);

    if (head == 0 || hhea == 0)
        return 1.0f;

    const auto unitsPerEm = (int) readBigEndian (data + head + 18, 2);
    // The cast to int16_t restores the sign: 0xfe0c becomes -500. With ascender 1900 and 2048
    // units per em the result is (1900 + 500) / 2048, about 1.17.
    const auto ascender = (int) (int16_t) readBigEndian (data + hhea + 4, 2);
    const auto descender = (int) (int16_t) readBigEndian (data + hhea + 6, 2);

    if (unitsPerEm <= 0 || ascender - descender <= 0)
        return 1.0f;

    return (float) (ascender - descender) / (float) unitsPerEm;
}
} // namespace

EmbeddedResources::Data EmbeddedResources::get (Item item)
{
    // Anything outside the list, numItems included, gives null bytes and size 0.
    if (item < 0 || item >= numItems)
        return {};

    const auto& entry = entries()[(size_t) item];
    return { entry.bytes, (size_t) entry.size };
}

juce::String EmbeddedResources::getSvgText (Item item)
{
    const auto data = get (item);
    return juce::String::fromUTF8 (static_cast<const char*> (data.bytes), (int) data.size);
}

float EmbeddedResources::getHeightPerEm (Item fontItem)
{
    // The data never changes, so each face is measured once.
    static const float arialBlack = heightPerEm (get (arialBlackFont));
    // Both faces are measured on the first call, whichever item it asks for; C++ makes this
    // initialisation thread-safe.
    static const float robotoMedium = heightPerEm (get (robotoMediumFont));

    if (fontItem == arialBlackFont)
        return arialBlack;
    if (fontItem == robotoMediumFont)
        return robotoMedium;
    return 1.0f;
}
