/*
 * Holds the XML number, attribute, zone and path helpers to the results JUCE itself gives. In most
 * tests the same input goes to the helper and to a plain JUCE call, whose answer is the expected
 * one, first for chosen edge cases and then for random sweeps with fixed seeds, so a failure
 * repeats. The zone tests compare with literal fields and text instead. The number tests also run
 * under another rounding mode, which belongs to the thread and has to be set back before the test
 * ends.
 */
#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "samples/MappedSample.h"
#include "state/SampleLayerXml.h"
#include "state/XmlValues.h"

namespace
{
/** The text the framework itself stores for a double attribute. */
juce::String frameworkText (double value)
{
    // Goes through a real element, because the formatting happens when the double is set as an
    // attribute; reading it back as a string gives the stored text unchanged.
    juce::XmlElement element ("e");
    element.setAttribute ("v", value);
    return element.getStringAttribute ("v");
}

// Copies the bits instead of converting the number, so random integers reach NaNs, infinities and
// denormals too. The argument's type picks the overload, which is why callers cast to uint64_t or
// uint32_t first.
double fromBits (uint64_t bits)
{
    double value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

float fromBits (uint32_t bits)
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}
} // namespace

TEST (XmlValues, RealsAreSpelledAsTheFrameworkSpellsThem)
{
    // Every edge of the framework's rule: its range limits, integers, the
    // places of each decade, rounding ties, what floats widen to, the
    // denormals of both widths and the values that are no number.
    std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0, 364.0, 1e7, 12345678901.0, 999999.0,
        999999.5, 1e6, 1e6 - 1e-9, 1e-5, 1.00000001e-5, 9.99999e-6, 1e-7, 1e20, 1e-20, 1e300, -1e300, 1e-300,
        123456.78901234567, 12345.678901234567, 1234.5678901234567, 123.45678901234567, 12.345678901234567,
        1.2345678901234567, 0.12345678901234567, 0.012345678901234567, 0.0012345678901234567,
        0.00012345678901234567, 0.000012345678901234567, 2147483647.0, -2147483648.0, 2147483648.0, 0.999999999999999,
        0.99999999999999999, 9.9999999999999995e-2, 1e-1, 1e-2, 1e-3, 1e-4, 1e1, 1e2, 1e3, 1e4, 1e5, 0.05, 0.25, 0.75,
        127.0, 44100.0, 48000.5, 2147483520.0, std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::epsilon(),
        (double) std::numeric_limits<float>::min(), (double) std::numeric_limits<float>::max(),
        (double) std::numeric_limits<float>::denorm_min(), (double) 0.1f, (double) 0.2f, (double) 0.7f,
        (double) 1e-7f, (double) 1e20f, (double) 3.4e38f, std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
    };
    // The scales put values on, inside and just below each decade: 0.9999999 times a power of ten
    // falls into the decade beneath it. Repeated multiplication also lets rounding errors build
    // up, so many of the powers are slightly off.
    for (double decade = 1e-25; decade < 1e25; decade *= 10.0)
        for (const double scale : { 1.0, 1.5, 9.999999, 0.9999999 })
            values.push_back (decade * scale);

    // Values with exactly seventeen significant digits, the last a 5: one
    // more than the framework prints, so the printer's rounding of ties
    // decides the last digit printed. m / 2^k has exactly k decimals.
    juce::Random random (20261215);
    for (int decade = -7; decade <= 12; ++decade)
    {
        // For decade 0, k is 16 and m runs from 65536 to 655360, so m / 65536 lies between 1 and
        // 10: one digit before the point and sixteen after it make seventeen. For decade 12, k is
        // 4, and thirteen digits plus four make seventeen again.
        const int k = 16 - decade;
        const double low = std::ldexp (std::pow (10.0, decade), k), high = low * 10.0;
        for (int i = 0; i < 200; ++i)
        {
            // Setting the lowest bit makes m odd, so the fraction cannot be reduced and its last
            // decimal is a 5. An even m would end earlier and give no tie. The largest m, about
            // 1.6e14, still fits a double exactly.
            const auto m = (juce::int64) (low + random.nextDouble() * (high - low)) | 1;
            values.push_back (std::ldexp ((double) m, -k));
            values.push_back (-std::ldexp ((double) m, -k));
        }
    }

    // And a wide sweep of doubles and of floats, as writeReal widens them.
    for (int i = 0; i < 40000; ++i)
    {
        // Random bits spread over the whole range of exponents, while the two nextFloat lines add
        // ordinary values, from 0 to 1 and from -1000 to 1000.
        values.push_back (fromBits ((uint64_t) random.nextInt64()));
        values.push_back ((double) fromBits ((uint32_t) random.nextInt()));
        values.push_back ((double) random.nextFloat());
        values.push_back ((double) (random.nextFloat() * 2000.0f - 1000.0f));
    }

    // As a host thread may run: plainly, with denormals flushed, and with
    // another rounding mode (the framework's printer follows it).
    int differing = 0;
    const auto compareAll = [&] {
        for (const double value : values)
        {
            // Worked out anew in each run, because the framework's own text may change with the
            // rounding mode; a text kept from the first run would be the wrong measure.
            const auto expected = frameworkText (value);
            const auto made = XmlValues::formatReal (value);
            if (made != expected && ++differing <= 20)
            {
                juce::int64 bits;
                // The bits are reported because the decimal text cannot identify a value such as a
                // NaN, or two doubles that print alike.
                std::memcpy (&bits, &value, sizeof (bits));
                ADD_FAILURE() << "bits " << juce::String::toHexString (bits) << ": " << made << " instead of " << expected;
            }
        }
    };
    compareAll();
    {
        // Lasts to the end of this block, after which denormals are handled as before.
        const juce::ScopedNoDenormals flushed;
        compareAll();
    }
    std::fesetround (FE_UPWARD);
    compareAll();
    // The rounding mode would otherwise stay in force for later tests on this thread. ADD_FAILURE
    // does not leave the function, so this line is reached after mismatches too.
    std::fesetround (FE_TONEAREST);
    EXPECT_EQ (differing, 0);

    juce::XmlElement element ("e");
    XmlValues::writeReal (element, "pan", 0.7f);
    EXPECT_EQ (element.getStringAttribute ("pan"), frameworkText ((double) 0.7f));
    // The float is widened before it is printed, so its rounding error shows: 0.7f as a double is
    // 0.699999988..., not 0.7. The literal pins the spelling even if the framework's own changed.
    EXPECT_EQ (element.getStringAttribute ("pan"), "0.699999988079071");
}

TEST (XmlValues, SharedTextsAreTheTextsOfTheirValues)
{
    // Values that meet in the table's slots, repeated and mixed.
    XmlValues::RealTexts reals;
    // About a third of the added values repeat one that is already in the list, so a text is asked
    // for again after others have been stored in between.
    juce::Random random (20261215);
    std::vector<float> values { 0.0f, -0.0f, 0.5f, 1.0f, 0.7f, 1.0e-7f, 3.0e38f };
    for (int i = 0; i < 3000; ++i)
        values.push_back (random.nextInt (3) == 0 ? values[(size_t) random.nextInt ((int) values.size())]
                                                  : fromBits ((uint32_t) random.nextInt()));
    // 0.0f and -0.0f compare equal and a NaN does not equal itself, so a lookup that compared
    // floats as numbers would mix up the first two and never find the third. The expected text is
    // made from the very value asked for.
    for (const float value : values)
        ASSERT_EQ (reals.get (value), frameworkText ((double) value)) << value;

    // The lowest int is written as a difference because 2147483648 does not fit an int; with a
    // plain minus the list would mix two types and not compile.
    for (const int value : { -2, -1, 0, 1, 127, 255, 256, 257, 2147483647, -2147483647 - 1 })
        EXPECT_EQ (XmlValues::integerText (value), juce::String (value));
}

TEST (XmlValues, AnAttributeWalkMeetsEveryAttributeOnceInStoredOrder)
{
    const auto parsed = juce::parseXML ("<e b='2' a='1' b='3' c=''/>");
    std::vector<std::pair<juce::String, juce::String>> met;
    // The walk starts before the first attribute, so next() has to succeed before name() or
    // value() is used. The parser keeps both b attributes, and both must be met, in their places.
    for (XmlValues::AttributeWalk walk (*parsed); walk.next();)
        met.emplace_back (walk.name().toString(), walk.value());
    const std::vector<std::pair<juce::String, juce::String>> stored { { "b", "2" }, { "a", "1" }, { "b", "3" }, { "c", "" } };
    EXPECT_EQ (met, stored);

    juce::XmlElement bare ("e");
    XmlValues::AttributeWalk none (bare);
    EXPECT_FALSE (none.next());
    // Asking again after the end must still give false, not start over or run past the end.
    EXPECT_FALSE (none.next());
}

TEST (XmlValues, ZoneNamesAreFoundHoweverTheElementWasMade)
{
    // The same zone as parsed text and as an element built in code from
    // names made at run time: the reader finds the same fields.
    const auto parsed = juce::parseXML ("<multisample rootkey='40' lowkey='30' pan='0.25' url='Saw' isromsample='1'/>");
    juce::XmlElement built ("multisample");
    // The first letter chooses the value, so rootkey gets 40 and lowkey 30, the same as in the
    // parsed text. Joining the pieces produces names that begin as strings of their own, not as
    // literals the reader might share.
    for (const auto* name : { "root", "low" })
        built.setAttribute (juce::String (name) + "key", name[0] == 'r' ? 40 : 30);
    built.setAttribute (juce::String ("pa") + "n", "0.25");
    built.setAttribute (juce::String ("u") + "rl", "Saw");
    built.setAttribute (juce::String ("isrom") + "sample", 1);

    for (const auto* element : { parsed.get(), &built })
    {
        MappedSample zone;
        SampleLayerXml::readZone (*element, zone, {});
        EXPECT_EQ (zone.rootkey, 40);
        EXPECT_EQ (zone.lowkey, 30);
        // 0.25 is exact in binary, so no tolerance is needed.
        EXPECT_EQ (zone.pan, 0.25f);
        EXPECT_EQ (zone.url, "Saw");
        EXPECT_EQ ((int) zone.isromsample, 1);
    }
}

TEST (XmlValues, TheFirstOfTwoEqualNamesCountsAndOtherNamesAreNotMistakenForOurs)
{
    // 60 and 1.0 are what a zone shows when no usable attribute was found. The two kinds differ on
    // bad text: an integer without digits reads as 0, while a real that is not finite gives the
    // default. In both cases the second attribute of the same name is left out of account.
    const struct
    {
        const char* attributes;
        int rootkey;
        float volume;
    } cases[] = {
        { "rootkey='10' rootkey='20'", 10, 1.0f },
        { "rootkey='x' rootkey='20'", 0, 1.0f },             // the first counts even when it reads as no number
        { "volume='nan' volume='2'", 60, 1.0f },             // not finite: the default, never the second
        { "ROOTKEY='10' Volume='2'", 60, 1.0f },             // names match exactly
        { "rootkey2='10' xrootkey='11' root='12'", 60, 1.0f },
        { "unknown='1' rootkey='15' volume='3' rootkey='16'", 15, 3.0f },
    };
    for (const auto& c : cases)
    {
        const auto element = juce::parseXML (juce::String ("<multisample ") + c.attributes + "/>");
        // Stops the test if the text does not parse, since the element is dereferenced below.
        ASSERT_NE (element, nullptr) << c.attributes;
        MappedSample zone;
        SampleLayerXml::readZone (*element, zone, {});
        EXPECT_EQ (zone.rootkey, c.rootkey) << c.attributes;
        EXPECT_EQ (zone.volume, c.volume) << c.attributes;
    }
}

TEST (XmlValues, AZoneIsWrittenInTheStoredFormAndReadBack)
{
    // The values reach for edges: a negative and the largest int, reals that need an exponent, and
    // floats with no short decimal form. Fields left alone, such as transpose, show that defaults
    // are written out as well.
    MappedSample zone;
    zone.url = "Saw";
    zone.isromsample = 1;
    zone.rootkey = 61;
    zone.lowkey = 12;
    zone.highkey = 100;
    zone.loopstartsample = -5;
    zone.loopendsample = 2147483647;
    zone.fadeinsamples = 1.0e7f;
    zone.volume = 0.7f;
    zone.detune = 1.0e-7f;
    zone.pan = 0.0f;
    zone.mutegroup = 3;
    zone.velocitystart = 20;
    zone.velocityend = 90;
    zone.filtercutoff = 0.1f;
    zone.grainwindowtype = 1.0f / 3.0f;

    juce::XmlElement multisamples ("multisamples");
    SampleLayerXml::writeZone (multisamples, zone, {}, {}, false);
    // The child belongs to multisamples, so that element has to outlive every use of this pointer.
    const auto* written = multisamples.getFirstChildElement();
    ASSERT_NE (written, nullptr);
    // The whole element is compared as one string, which fixes the order of the attributes as well
    // as their names and spelling. Adding, renaming or moving a field means changing this text
    // too.
    EXPECT_EQ (written->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<multisample url=\"Saw\" urlRelativeToPresetDirectory=\"\" rootkey=\"61\" lowkey=\"12\" highkey=\"100\" "
               "loopstartsample=\"-5\" loopendsample=\"2147483647\" startsample=\"0\" endsample=\"0\" fadeinsamples=\"1.0e7\" "
               "loopenabled=\"0\" volume=\"0.699999988079071\" detune=\"1.000000011686097e-7\" transpose=\"0.5\" "
               "isromsample=\"1\" slice=\"0\" reverse=\"0\" phaseinverse=\"0\" stereoinverse=\"0\" track=\"1\" pingpongloop=\"0\" "
               "mutegroup=\"3\" attack=\"0.0\" release=\"0.0\" pan=\"0.0\" velocitystart=\"20\" velocityend=\"90\" "
               "filtermode=\"0\" filterhighpass=\"1.0\" filtercutoff=\"0.1000000014901161\" filterresonance=\"0.0\" "
               "filterkeyfollow=\"0.0\" stretchmode=\"0\" stretchvalue=\"0.5\" stretchgrainsize=\"0.5\" "
               "grainpositionspread=\"0.2000000029802322\" grainpitchspread=\"0.2000000029802322\" graindensity=\"0.5\" "
               "grainstereospread=\"0.0\" grainwindowtype=\"0.3333333432674408\" graindirection=\"0.0\" "
               "grainrandomoctave=\"0.0\"/>");

    MappedSample read;
    SampleLayerXml::readZone (*written, read, {});
    EXPECT_EQ (read.rootkey, 61);
    EXPECT_EQ (read.loopendsample, 2147483647);
    // Exact equality is right here: nine significant digits are enough to identify a float, and
    // 0.699999988079071 carries fifteen, so rounding it back gives 0.7f again.
    EXPECT_EQ (read.volume, 0.7f);
    EXPECT_EQ (read.detune, 1.0e-7f);
    EXPECT_EQ (read.grainwindowtype, 1.0f / 3.0f);
    EXPECT_EQ (read.velocitystart, 20);
    EXPECT_EQ (read.url, "Saw");
}

TEST (XmlValues, RealsAreReadAsTheFrameworkReadsThem)
{
    // Texts that are no number belong here as well, since the expected value is simply what
    // getDoubleValue makes of them. Others carry more digits than a double can hold, or zeros that
    // add nothing to the value.
    std::vector<juce::String> texts = {
        "0", "-0", "-00", "00", "0.0", "-0.0", "000012.5", "-000.000", "1.", ".5", "-.5", "1e5", "1.5e-3", " 1", "+1",
        "1x", "", "-", ".", "0.000000000000000001", "0.0000000000000000001", "123456789012345678",
        "1234567890123456789", "0.123456789012345678", "0.1234567890123456789", "99999999999999999.9",
        "1.7976931348623157", "nan", "inf", "-inf", "0x10", "1,5", "\xd9\xa1", "12345678.12345678", "0.5 ",
        "9007199254740993", "0.30000000000000004", "2.2250738585072014", "4.9406564584124654",
    };
    juce::Random random (20261215);
    for (int i = 0; i < 20000; ++i)
    {
        // Feeds the writer's own output to the reader: first everyday sizes, with factors from
        // 1e-6 to 1e5, then floats of arbitrary bits, including those that are not finite.
        texts.push_back (XmlValues::formatReal ((double) random.nextFloat() * std::pow (10.0, random.nextInt (12) - 6)));
        texts.push_back (XmlValues::formatReal ((double) fromBits ((uint32_t) random.nextInt())));
        // Digit strings of every length around the framework's limit of
        // eighteen, signs, leading zeros and a point anywhere.
        juce::String digits = random.nextInt (4) == 0 ? "-" : "";
        const int length = 1 + random.nextInt (24);
        // The last two choices lie beyond the final digit, so no point is written. With a length
        // of 5, point runs from 0 to 6: 0 gives a leading point, 5 and 6 give a whole number.
        const int point = random.nextInt (length + 2);
        for (int d = 0; d < length; ++d)
        {
            if (d == point)
                digits << ".";
            // A zero is forced one time in three and drawn by chance otherwise, which makes four
            // digits in ten zeros, so runs of zeros at either end are common.
            digits << juce::String::charToString ((juce::juce_wchar) ('0' + (random.nextInt (3) == 0 ? 0 : random.nextInt (10))));
        }
        texts.push_back (digits);
    }

    int differing = 0;
    const auto compareAll = [&] {
        for (const auto& text : texts)
        {
            const double expected = text.getDoubleValue(), read = XmlValues::parseDouble (text);
            // Compares bytes because == would accept 0.0 for -0.0 and reject a NaN that matches
            // exactly.
            if (std::memcmp (&expected, &read, sizeof (double)) != 0 && ++differing <= 20)
                ADD_FAILURE() << "\"" << text << "\": " << read << " instead of " << expected;
        }
    };
    compareAll();
    // Both readers run under the changed mode, so they have to agree on rounding there too; the
    // mode is set back before the count is checked.
    std::fesetround (FE_UPWARD);
    compareAll();
    std::fesetround (FE_TONEAREST);
    EXPECT_EQ (differing, 0);
}

TEST (XmlValues, ChildPathsAreTheFrameworksChildFiles)
{
    // Each table walked in order by one resolver, so the folder part it
    // keeps from one path meets the next.
    const char* relatives[] = {
        "x.wav", "a/x.wav", "a/y.wav", "a/.x", "a/~x", "a/..", "a/.", "a/", "a/...", "a/..x", "../x.wav",
        "../../../../../../../x.wav", "../../../../../../../~x.wav", "a/../x.wav", "a/../../../../../../../x.wav",
        "a/../../../../../../../~x.wav", "a/../../../../../../../.x", "a/../../../../../../../..x", "./a/x.wav",
        "a/./x.wav", "a//x.wav", "a//y.wav", "/abs/x.wav", "~/x.wav", "~user/x", ".hidden/x", "..a/x", "a\\b/x",
        "b./c./x", "b./../x", "./../x", "a/b/../../x", "a/b/../../y", ".././x", "a/~/x", "~a/b/x", "", ".", "..",
        "a/x.wav", "a/x.wav",
    };
    juce::Random random (20261215);
    for (const auto* base : { "/", "/tmp", "/tmp/a b/c", "/tmp/a./b.", "/tmp/x/../y" })
    {
        // Only the resulting path texts are compared, so none of these folders has to exist.
        const juce::File folder (base);
        // One resolver serves all the paths of a folder, while getChildFile starts afresh each
        // time; a wrongly kept folder part therefore shows up as a difference.
        SampleLayerXml::ChildPaths paths (folder);
        for (const auto* relative : relatives)
            EXPECT_EQ (paths.resolve (relative), folder.getChildFile (relative).getFullPathName()) << base << " + " << relative;

        // Inner "../" that eat the whole folder leave the name alone, read
        // as a place of its own when it starts with a tilde or dots.
        for (int up = 1; up <= 6; ++up)
            for (const auto* name : { "~x.wav", ".x", "..x", "x.wav" })
            {
                // The first "../" only cancels the a. With /tmp as the folder, the second removes
                // tmp, and from the third on there is nothing left to remove.
                juce::String relative ("a/");
                for (int i = 0; i < up; ++i)
                    relative << "../";
                relative << name;
                EXPECT_EQ (paths.resolve (relative), folder.getChildFile (relative).getFullPathName()) << base << " + " << relative;
            }

        // And random paths of the awkward components.
        const char* parts[] = { "..", ".", "a", "b.", "~", "", "x.wav", ".x", "~x", "..x", "a b" };
        for (int i = 0; i < 3000; ++i)
        {
            // An empty part makes a doubled or trailing slash or, in first place, an absolute
            // path: "" then "a" gives "/a". The generator runs on from folder to folder, so each
            // gets its own paths.
            juce::String relative;
            const int count = 1 + random.nextInt (6);
            for (int c = 0; c < count; ++c)
                relative << (c > 0 ? "/" : "") << parts[random.nextInt ((int) std::size (parts))];
            EXPECT_EQ (paths.resolve (relative), folder.getChildFile (relative).getFullPathName()) << base << " + " << relative;
        }
    }
}
