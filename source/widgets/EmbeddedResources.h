#pragma once

#include <juce_core/juce_core.h>

/** The program's embedded fonts and icons, in the order the resource list
    keeps them. Icons are SVG documents drawn in opaque black wherever the
    icon buttons recolour them.

    Thread contract: any thread, lock-free (the data is constant).
*/
struct EmbeddedResources
{
    enum Item
    {
        gearIcon = 0,
        diskIcon,
        padlockIcon,
        arialBlackFont,   // the heavy face answering the family name "Arial Black"
        robotoMediumFont, // the face of every other family name
        upArrowIcon,
        refreshIcon,
        starIcon,
        folderIcon,
        documentIcon,
        speakerIcon,
        numItems
    };

    struct Data
    {
        const void* bytes = nullptr;
        size_t size = 0;
    };

    static Data get (Item item);

    /** An icon's SVG text. */
    static juce::String getSvgText (Item item);

    /** (ascender - descender) / units per em of a font item, read from its
        'head' and 'hhea' tables: the factor from a point size (the em) to the
        font height that the framework's font sizes mean. 1 when the data is
        not a readable TrueType font. */
    static float getHeightPerEm (Item fontItem);
};
