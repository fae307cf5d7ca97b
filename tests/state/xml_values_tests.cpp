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
    juce::XmlElement element ("e");
    element.setAttribute ("v", value);
    return element.getStringAttribute ("v");
}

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
    for (double decade = 1e-25; decade < 1e25; decade *= 10.0)
        for (const double scale : { 1.0, 1.5, 9.999999, 0.9999999 })
            values.push_back (decade * scale);

    // Values with exactly seventeen significant digits, the last a 5: one
    // more than the framework prints, so the printer's rounding of ties
    // decides the last digit printed. m / 2^k has exactly k decimals.
    juce::Random random (20261215);
    for (int decade = -7; decade <= 12; ++decade)
    {
        const int k = 16 - decade;
        const double low = std::ldexp (std::pow (10.0, decade), k), high = low * 10.0;
        for (int i = 0; i < 200; ++i)
        {
            const auto m = (juce::int64) (low + random.nextDouble() * (high - low)) | 1;
            values.push_back (std::ldexp ((double) m, -k));
            values.push_back (-std::ldexp ((double) m, -k));
        }
    }

    // And a wide sweep of doubles and of floats, as writeReal widens them.
    for (int i = 0; i < 100000; ++i)
    {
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
            const auto expected = frameworkText (value);
            const auto made = XmlValues::formatReal (value);
            if (made != expected && ++differing <= 20)
            {
                juce::int64 bits;
                std::memcpy (&bits, &value, sizeof (bits));
                ADD_FAILURE() << "bits " << juce::String::toHexString (bits) << ": " << made << " instead of " << expected;
            }
        }
    };
    compareAll();
    {
        const juce::ScopedNoDenormals flushed;
        compareAll();
    }
    std::fesetround (FE_UPWARD);
    compareAll();
    std::fesetround (FE_TONEAREST);
    EXPECT_EQ (differing, 0);

    juce::XmlElement element ("e");
    XmlValues::writeReal (element, "pan", 0.7f);
    EXPECT_EQ (element.getStringAttribute ("pan"), frameworkText ((double) 0.7f));
    EXPECT_EQ (element.getStringAttribute ("pan"), "0.699999988079071");
}

TEST (XmlValues, AnAttributeWalkMeetsEveryAttributeOnceInStoredOrder)
{
    const auto parsed = juce::parseXML ("<e b='2' a='1' b='3' c=''/>");
    std::vector<std::pair<juce::String, juce::String>> met;
    for (XmlValues::AttributeWalk walk (*parsed); walk.next();)
        met.emplace_back (walk.name().toString(), walk.value());
    const std::vector<std::pair<juce::String, juce::String>> stored { { "b", "2" }, { "a", "1" }, { "b", "3" }, { "c", "" } };
    EXPECT_EQ (met, stored);

    juce::XmlElement bare ("e");
    XmlValues::AttributeWalk none (bare);
    EXPECT_FALSE (none.next());
    EXPECT_FALSE (none.next());
}

TEST (XmlValues, ZoneNamesAreFoundHoweverTheElementWasMade)
{
    // The same zone as parsed text and as an element built in code from
    // names made at run time: the reader finds the same fields.
    const auto parsed = juce::parseXML ("<multisample rootkey='40' lowkey='30' pan='0.25' url='Saw' isromsample='1'/>");
    juce::XmlElement built ("multisample");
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
        EXPECT_EQ (zone.pan, 0.25f);
        EXPECT_EQ (zone.url, "Saw");
        EXPECT_EQ ((int) zone.isromsample, 1);
    }
}

TEST (XmlValues, TheFirstOfTwoEqualNamesCountsAndOtherNamesAreNotMistakenForOurs)
{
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
        ASSERT_NE (element, nullptr) << c.attributes;
        MappedSample zone;
        SampleLayerXml::readZone (*element, zone, {});
        EXPECT_EQ (zone.rootkey, c.rootkey) << c.attributes;
        EXPECT_EQ (zone.volume, c.volume) << c.attributes;
    }
}
