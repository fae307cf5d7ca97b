// The one reader of numbers from outside: the framework's reading where it is
// defined, and an endless exponent read as what it is, in the readers that
// use it (host states, tuning files), heard through the processor.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "StateFixtures.h"
#include "params/NumberText.h"
#include "params/PitchRange.h"
#include "state/TuningFile.h"

using namespace statefixtures;

namespace
{
bool sameBits (double a, double b)
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);
    uint64_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return x == y;
}

/** A text and the value it must read as. */
struct Case
{
    const char* text;
    double expected;
};

double cents (double frequency, double reference)
{
    return 1200.0 * std::log2 (frequency / reference);
}

/** One zone over the whole keyboard, a sine rooted at key 60 (middle C unless told). */
void mapMiddleC (KivCore& core, const TempFolder& temp, double hz = 261.6255653)
{
    const auto file = writeSine (temp, "c.wav", hz, 44100 * 2);
    mapFiles (core, 0, { file });
    auto* zone = core.getAudioDataLoader()->getMappingLists().getZone (0, 0);
    zone->lowkey = 0;
    zone->highkey = 127;
    zone->rootkey = 60;
    core.getAudioDataLoader()->getMappingStore().zonesChanged (0);
}

/** The host state of the instance with the tuning entry of key 60 set to the text. */
juce::MemoryBlock stateWithTuningOf60 (KivCore& core, const juce::String& text)
{
    const auto block = stateOf (core);
    auto document = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    auto* table = document->getChildByName ("programs")->getFirstChildElement()->getChildByName ("tuningtable");
    auto* entry = table->getChildElement (60);
    entry->setAttribute ("tuning", text);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*document, edited);
    return edited;
}
} // namespace

TEST (NumberText, ReadsRealsAsTheFrameworkDoesWhereItsReadingIsDefined)
{
    const char* const texts[] = {
        "0.5", "-12.25", "364", "364.0", "1.0e7", "0.1000000014901161", "  3.5abc", "\t+2", ".5", "5.", "-0", "0",
        "-0.0", "1e-5", "1E+3", "2e", "2e+", "-.5e-2", "12345678901234567890123", "123456789012345678.987654321",
        "0.000000000000000000000012345", "1e308", "1.7976931348623157e308", "1e309", "1e310", "-1e310", "1e-320",
        "1e-330", "nan", "NaN", "-inf", "Inf", "infinity", "abc", "", "-", ".", "0e5", "60.7", "0x10", "\n 7",
    };
    for (const char* text : texts)
        EXPECT_TRUE (sameBits (NumberText::readDouble (text), juce::String (text).getDoubleValue()))
            << "\"" << text << "\": " << NumberText::readDouble (text) << " against " << juce::String (text).getDoubleValue();
}

TEST (NumberText, AnEndlessExponentIsNoSmallPower)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const Case cases[] {
        { "1e4294967298", inf },          // the framework wraps the exponent to 2: 100
        { "-1e4294967298", -inf },
        { "1e-4294967298", 0.0 },         // and this to -2: 0.01
        { "1e99999999999999999999999", inf },
        { "5e2147483648", inf },
        { "1e-2147483649", 0.0 },
        { "000001e4294967298", inf },
    };
    for (const auto& c : cases)
        EXPECT_EQ (NumberText::readDouble (c.text), c.expected) << c.text;

    // A whole part far longer than a double's range, with and without an exponent.
    const juce::String longWhole = "1" + juce::String::repeatedString ("0", 5000);
    EXPECT_EQ (NumberText::readDouble (longWhole), inf);
    EXPECT_EQ (NumberText::readDouble (longWhole + "e-4990"), 1.0e10);

    // What must be a float counts as missing when it is none.
    EXPECT_EQ (NumberText::readFloat ("1e4294967298", 7.0f), 7.0f);
    EXPECT_EQ (NumberText::readFloat ("1e39", 7.0f), 7.0f);
    EXPECT_EQ (NumberText::readFloat ("nan", 7.0f), 7.0f);
    EXPECT_EQ (NumberText::readFloat ("2.5", 7.0f), 2.5f);
}

TEST (NumberText, TheRangeIsJudgedOnTheDigitsAndExponentTogether)
{
    // The framework judges the exponent alone: a zero with a large exponent
    // read as infinity (missing to every caller that keeps a float), and so
    // did a small mantissa whose exponent alone passes the double's range.
    const auto inf = std::numeric_limits<double>::infinity();
    const Case cases[] {
        { "0e400", 0.0 },
        { "-0E351", 0.0 },                      // as "-0e5" and "-0" read: no sign kept
        { "0.000e99999999999", 0.0 },
        { "-0.0e400", -0.0 },                   // as "-0.0" reads
        { "000.000e-400", 0.0 },
        { "0.0001e312", 1e308 },
        { "0.001E+311", 1e308 },
        { "100e306", 1e308 },
        { "1.5e308", 1.5e308 },
        { "-0.00017e312", -1.7e308 },
        { "100e-310", 1e-308 },                 // the framework gave 0
        { "1e309", inf },                       // beyond any double still
        { "0.01e311", inf },
        { "-1000e306", -inf },
        { "1e-309", 0.0 },                      // below the range still, as the framework reads it
        { "0.01e-307", 1e-309 },                // and as it reads this
        { "0.000000000000000000001e400", inf }, // its digit lies beyond the 18 copied
    };
    for (const auto& c : cases)
    {
        const double value = NumberText::readDouble (c.text);
        EXPECT_TRUE (sameBits (value, c.expected)) << "\"" << c.text << "\": " << value << " instead of " << c.expected;
    }

    // A caller that keeps a float now keeps the zero, and a finite double
    // still counts as missing when it is no float.
    EXPECT_EQ (NumberText::readFloat ("0e400", 7.0f), 0.0f);
    EXPECT_EQ (NumberText::readFloat ("-0E351", 7.0f), 0.0f);
    EXPECT_EQ (NumberText::readFloat ("0.0001e312", 7.0f), 7.0f);
    EXPECT_EQ (NumberText::readFloat ("0.0001e41", 7.0f), 1e37f);
}

TEST (NumberText, IntegersSaturateOrWrapAsAsked)
{
    EXPECT_EQ (NumberText::readInt ("  60.7"), 60);
    EXPECT_EQ (NumberText::readInt ("+61xyz"), 61);
    EXPECT_EQ (NumberText::readInt ("abc"), 0);
    EXPECT_EQ (NumberText::readInt ("99999999999"), std::numeric_limits<int>::max());
    EXPECT_EQ (NumberText::readInt ("-99999999999"), std::numeric_limits<int>::min());
    EXPECT_EQ (NumberText::readInt ("4294967295"), std::numeric_limits<int>::max()) << "not wrapped to -1";
    EXPECT_EQ (NumberText::readInt64 ("9223372036854775807"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ (NumberText::readInt64 ("99999999999999999999999"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ (NumberText::readInt64 ("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ (NumberText::readInt64 ("-99999999999999999999999"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ (NumberText::readWord ("-16777216"), 0xff000000u) << "a colour stored signed";
    EXPECT_EQ (NumberText::readWord ("4294967295"), 0xffffffffu);
    EXPECT_EQ (NumberText::readHexWord ("0xff80"), 0xff80u);
    EXPECT_EQ (NumberText::readHexWord ("#12 34 56 78 9A"), 0x3456789au) << "the last eight digits";
    EXPECT_EQ (NumberText::readHexWord ("xyz"), 0u);
}

TEST (NumberText, AHostStateWithAnEndlessTuningLeavesKey60InTune)
{
    // The framework's reader took "1e4294967298" for 100: key 60 played at
    // key 100's pitch, some 2640 Hz.
    TempFolder temp;
    const double middleC = 261.6255653;
    for (const char* text : { "1e4294967298", "1e39", "-1e4294967298" })
    {
        SCOPED_TRACE (text);
        KivCore core;
        mapMiddleC (core, temp);
        const auto state = stateWithTuningOf60 (core, text);

        KivCore restored;
        restore (restored, state);
        ASSERT_TRUE (waitForJobs (restored));
        EXPECT_EQ (restored.getParams()->getMicroTuning().tuningTable[60].load(), 60.0f) << "counts as missing";
        const auto rendered = renderNote (restored, 60, 44100 / 2);
        EXPECT_NEAR (cents (measureFrequency (rendered, 4410), middleC), 0.0, 1.0);
    }

    // A sound entry still retunes the key: the test hears the table.
    KivCore core;
    mapMiddleC (core, temp);
    KivCore restored;
    restore (restored, stateWithTuningOf60 (core, "72"));
    ASSERT_TRUE (waitForJobs (restored));
    EXPECT_NEAR (cents (measureFrequency (renderNote (restored, 60, 44100 / 2), 4410), 2.0 * middleC), 0.0, 1.0);
}

TEST (NumberText, ATuningFileWithAnEndlessExponentLeavesTheKeyAlone)
{
    TempFolder temp;
    const double middleC = 261.6255653;
    KivCore core;
    mapMiddleC (core, temp);

    const auto tun = temp.file ("endless.tun");
    ASSERT_TRUE (tun.replaceWithText ("[Tuning]\nnote 60=1e4294967298\nnote 62=1e-4294967298\nnote 64=7200\nnote 66=0e400\n"));
    auto& tuning = core.getParams()->getMicroTuning();
    TuningFile::loadFile (tun, tuning);
    EXPECT_EQ (tuning.tuningTable[60].load(), 60.0f);
    EXPECT_EQ (tuning.tuningTable[62].load(), 0.0f) << "0 cents, as any tiny number";
    EXPECT_EQ (tuning.tuningTable[64].load(), 72.0f);
    EXPECT_EQ (tuning.tuningTable[66].load(), 0.0f) << "zero cents, not missing";
    EXPECT_NEAR (cents (measureFrequency (renderNote (core, 60, 44100 / 2), 4410), middleC), 0.0, 1.0);
    EXPECT_NEAR (cents (measureFrequency (renderNote (core, 64, 44100 / 2), 4410), 2.0 * middleC), 0.0, 1.0);
}

TEST (NumberText, AHostStateWhoseTuningAsksTooHighPlaysTheHighestPitch)
{
    // A table entry of 1e7 cents (and one of the largest float) is held to
    // the highest pitch a key can sound at as the state is read: the table
    // then holds what plays, and a state saved from it again holds that
    // too. The note sounds as a key tuned to the highest pitch does, 127
    // times its root (a 40 Hz root: 5080 Hz). (Played, a looser hold sounds
    // the same: each voice holds the key's pitch to the range once more.)
    TempFolder temp;
    constexpr double root = 40.0;
    double highestHeard = 0.0;
    for (const auto& text : { juce::String (PitchRange::highestPitch, 9), juce::String ("100000"), juce::String ("3.4e38") })
    {
        SCOPED_TRACE (text);
        KivCore core;
        mapMiddleC (core, temp, root);
        // Looped whole (80 periods): at 127 times its pace the sample lasts 694 frames.
        auto* zone = core.getAudioDataLoader()->getMappingLists().getZone (0, 0);
        zone->loopenabled = 1;
        zone->loopstartsample = 0;
        zone->loopendsample = zone->frameCount - 1;
        KivCore restored;
        restore (restored, stateWithTuningOf60 (core, text));
        ASSERT_TRUE (waitForJobs (restored));
        EXPECT_EQ (restored.getParams()->getMicroTuning().tuningTable[60].load(), PitchRange::highestPitch);

        const auto saved = stateOf (restored);
        const auto document = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        const auto* entry = program (*document)->getChildByName ("tuningtable")->getChildElement (60);
        EXPECT_EQ (NumberText::readFloat (entry->getStringAttribute ("tuning"), 0.0f), PitchRange::highestPitch) << "saved again";

        const double heard = measureFrequency (renderNote (restored, 60, 44100 / 2), 4410);
        std::printf ("[ measured ] tuning %s: %.3f Hz\n", text.toRawUTF8(), heard);
        if (highestHeard == 0.0)
            highestHeard = heard;
        EXPECT_NEAR (cents (heard, root * PitchRange::highestRatio), 0.0, 1.0);
        EXPECT_NEAR (cents (heard, highestHeard), 0.0, 0.1) << "as the highest pitch plays";
    }
}
