// Colour-scheme files: the exact written form and what the reader makes of odd files.
#include <gtest/gtest.h>

#include "widgets/ColourSchemeFile.h"
#include "common/TestHelpers.h"

namespace
{
// The same eight colours as defaultText, as numbers; the two must change together.
const ColourSchemeFile::Values defaults { 0xff191919, 0xffdadada, 0xffefefef, 0xffc03838,
                                          0xff3a3a3a, 0xfff6f6f6, 0xff272727, 0xff414141 };
const char* defaultText = "0xff191919;0xffdadada;0xffefefef;0xffc03838;0xff3a3a3a;0xfff6f6f6;0xff272727;0xff414141";
} // namespace

TEST (ColourSchemeFile, WritesOneLineAndReadsItBack)
{
    const kivtest::TempFolder temp ("kivcolours");
    const auto file = temp.folder.getChildFile ("scheme.kivsamplercolor");
    ASSERT_TRUE (ColourSchemeFile::write (file, defaults));
    EXPECT_EQ (file.loadFileAsString(), juce::String (defaultText));
    EXPECT_EQ (ColourSchemeFile::read (file), std::optional<ColourSchemeFile::Values> (defaults));

    // No leading zeros, zero written as 0x0.
    const ColourSchemeFile::Values small { 0, 1, 0xabc, 0x0f000000, 0xffffffff, 0x10, 0x7fffffff, 0x80000000 };
    // 0x0f000000 becomes 0xf000000, so an item may have fewer than eight digits and the reader
    // cannot count on a fixed width.
    EXPECT_EQ (ColourSchemeFile::toText (small), "0x0;0x1;0xabc;0xf000000;0xffffffff;0x10;0x7fffffff;0x80000000");
    // The alpha comes back as written, 0 as 0: making a colour opaque is not the parser's work but
    // the selector's in the dialog.
    EXPECT_EQ (ColourSchemeFile::parse (ColourSchemeFile::toText (small)), std::optional<ColourSchemeFile::Values> (small));
}

TEST (ColourSchemeFile, AFailedWriteIsReported)
{
    const kivtest::TempFolder temp ("kivcolours");
    EXPECT_FALSE (ColourSchemeFile::write (temp.folder, defaults)); // a folder, not a file
    // A read-only folder refuses the file.
    const auto locked = temp.folder.getChildFile ("locked");
    ASSERT_TRUE (locked.createDirectory().wasOk());
    locked.setReadOnly (true);
    // The probe tries what the write is expected to fail at. Where it succeeds, the folder refuses
    // nothing and the check is left out.
    if (! locked.getChildFile ("probe").create().wasOk()) // root ignores permissions
    {
        EXPECT_FALSE (ColourSchemeFile::write (locked.getChildFile ("x.kivsamplercolor"), defaults));
    }
    // Made writable again so that the folder can be cleaned up, whichever way the probe went.
    locked.setReadOnly (false);
    EXPECT_FALSE (ColourSchemeFile::write (juce::File(), defaults));
}

// The rules the table pins down: items are split at semicolons, at least seven are needed, those
// after the eighth are ignored, and a missing eighth reads 0. Within an item the hex digits are
// collected, other characters skipped, and the last eight digits kept.
TEST (ColourSchemeFile, ReaderTable)
{
    using V = ColourSchemeFile::Values;
    auto withKnob = [] (juce::uint32 knob) { auto v = defaults; v[7] = knob; return v; };
    auto withFirst = [] (juce::uint32 first) { auto v = defaults; v[0] = first; return v; };
    // Colours two to eight with their leading separator, so that a case writes only the first
    // item.
    const juce::String rest = ";0xffdadada;0xffefefef;0xffc03838;0xff3a3a3a;0xfff6f6f6;0xff272727;0xff414141";

    struct Case { const char* name; juce::String text; std::optional<V> expected; };
    // Some cases traced: 0x12ff191919 drops its leading digits and leaves ff191919. Seven
    // semicolons make eight empty items, each 0. Between # signs semicolons do not split, so
    // #0x1;0x2;0x3# is one item with the digits 010203, and a whole scheme quoted that way is a
    // single item, too few.
    const Case cases[] = {
        { "eight", defaultText, defaults },
        { "seven items, knob reads 0", "0xff191919;0xffdadada;0xffefefef;0xffc03838;0xff3a3a3a;0xfff6f6f6;0xff272727", withKnob (0) },
        { "six items", "0xff191919;0xffdadada;0xffefefef;0xffc03838;0xff3a3a3a;0xfff6f6f6", std::nullopt },
        { "nine items, trailing ;", juce::String (defaultText) + ";", defaults },
        { "nine items, extra value", juce::String (defaultText) + ";0xff123456", defaults },
        { "no 0x, upper case", "FF191919" + rest, defaults },
        { "spaces and line break", " 0xFF191919\r\n" + rest, defaults },
        { "ten digits keep the last eight", "0x12ff191919" + rest, defaults },
        { "non-hex letters skipped", "zz0xff1g9h1919" + rest, withFirst (0xff191919) },
        { "empty items count", ";;;;;;;", V {} },
        { "# quotes separators into one item", "#0x1;0x2;0x3#" + rest, withFirst (0x10203) },
        { "# quoting leaves too few", "#" + juce::String (defaultText) + "#", std::nullopt },
        { "empty", "", std::nullopt },
        { "line end only", "\n", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ColourSchemeFile::parse (c.text), c.expected) << c.name;
}

TEST (ColourSchemeFile, FilesThatAreNotSchemes)
{
    const kivtest::TempFolder temp ("kivcolours");
    EXPECT_FALSE (ColourSchemeFile::read (temp.folder.getChildFile ("missing.kivsamplercolor")).has_value());
    EXPECT_FALSE (ColourSchemeFile::read (temp.folder).has_value());
    EXPECT_FALSE (ColourSchemeFile::read (juce::File()).has_value());

    const auto empty = temp.folder.getChildFile ("empty.kivsamplercolor");
    ASSERT_TRUE (empty.create().wasOk());
    EXPECT_FALSE (ColourSchemeFile::read (empty).has_value());

    // A valid scheme padded past 64 KiB is refused unread.
    const auto big = temp.folder.getChildFile ("big.kivsamplercolor");
    // The scheme is 87 characters, so with 65536 spaces the file is 65623 bytes. The spaces alone
    // would not spoil the last colour, so it is the size that gets it refused.
    ASSERT_TRUE (big.replaceWithText (juce::String (defaultText) + juce::String::repeatedString (" ", 64 * 1024)));
    EXPECT_FALSE (ColourSchemeFile::read (big).has_value());
    const auto justUnder = temp.folder.getChildFile ("under.kivsamplercolor");
    // Padded to exactly 64 KiB, 87 + 65449 = 65536 bytes, so the limit itself is still accepted.
    ASSERT_TRUE (justUnder.replaceWithText (juce::String (defaultText)
                                            + juce::String::repeatedString (" ", 64 * 1024 - (int) strlen (defaultText))));
    EXPECT_EQ (ColourSchemeFile::read (justUnder), std::optional<ColourSchemeFile::Values> (defaults));

    // Binary garbage never crashes; whatever it gives is eight values or nothing.
    juce::Random random (1234);
    // The fixed seed gives the same 200 files on each run, so a failing round can be repeated.
    for (int round = 0; round < 200; ++round)
    {
        // From 0 to 4095 bytes, well below the size limit, so the contents do get parsed.
        juce::MemoryBlock bytes ((size_t) random.nextInt (4096));
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        // Every third round puts a semicolon at each fifth byte. Purely random bytes hold one only
        // about once in 256, so short blocks would mostly fail on the item count and never get to
        // the digits.
        if (round % 3 == 0)
            for (size_t i = 0; i < bytes.getSize(); i += 5)
                static_cast<char*> (bytes.getData())[i] = ';';
        const auto file = temp.folder.getChildFile ("garbage.kivsamplercolor");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        (void) ColourSchemeFile::read (file);
    }
}
