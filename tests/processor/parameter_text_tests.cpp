/*
 * Checks both directions between a parameter's value and the text a host shows, on a complete
 * processor. getText() turns a 0 to 1 value into text by the parameter's display rule and
 * getValueForText() reads typed text back into that range; the fixture's helpers chain them, so
 * rounding and clamping show in the result. Some texts depend on more than the value asked about:
 * sync switches replace rates and times with step names, and a matrix amount shows what its slot
 * has stored. The fixture's tests share one processor, so parameters are reset after each test and
 * other state has to be put back by the test that changed it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/KivCore.h"
#include "processor/ParameterTexts.h"
#include "processor/Params.h"

namespace
{
class ParameterTextTest : public ::testing::Test
{
protected:
    // The processor is built once for the whole suite, and the unique_ptr takes over the raw
    // pointer the factory returns.
    static void SetUpTestSuite() { core.reset (dynamic_cast<KivCore*> (createPluginFilter())); }
    static void TearDownTestSuite() { core.reset(); }

    // Resets parameter values between tests. The tempo, matrix targets and display amounts that
    // tests write directly are put back by those tests themselves.
    void TearDown() override { core->getParams()->resetParametersToDefault(); }

    static juce::RangedAudioParameter& parameter (const juce::String& identifier)
    {
        auto* found = core->getParams()->getParameter (identifier);
        // Throwing lets this return a reference, which an ASSERT could not do because it needs a
        // void function. GoogleTest reports the exception as a failure of the running test.
        if (found == nullptr)
            throw std::runtime_error ("no parameter " + identifier.toStdString());
        return *found;
    }

    /** The text a host reads for a value in the parameter's own units. */
    static juce::String textOf (const juce::String& identifier, float value, int maximumLength = 1024)
    {
        auto& p = parameter (identifier);
        // getText() takes 0 to 1, so a voice count of 4 goes in as 4/11. The length limit is
        // passed on, though most display rules do not apply it.
        return p.getText (p.convertTo0to1 (value), maximumLength);
    }

    static void set (const juce::String& identifier, float value)
    {
        auto& p = parameter (identifier);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    /** The text a host shows after the user typed a text into the parameter's field. */
    static juce::String textAfterTyping (const juce::String& identifier, const juce::String& typed)
    {
        auto& p = parameter (identifier);
        // The typed text becomes a normalised value first and is then shown again, so input beyond
        // the range comes back as the text of the nearest end.
        return p.getText (p.getValueForText (typed), 1024);
    }

    static void setSyncSwitches (float value)
    {
        // These four switches are the ones that change another parameter's text.
        for (const auto* identifier : { &ParameterIds::lfosync1, &ParameterIds::lfosync2, &ParameterIds::lfosync3,
                                        &ParameterIds::effectdelaysync })
            set (*identifier, value);
    }

    /** The 246 host parameters and the two wheels. */
    static std::vector<juce::RangedAudioParameter*> allParameters()
    {
        std::vector<juce::RangedAudioParameter*> all;
        for (auto* p : core->getParameters())
            all.push_back (dynamic_cast<juce::RangedAudioParameter*> (p));
        // The wheels are not in the processor's host list, so they are fetched by identifier and
        // appended.
        all.push_back (&parameter (ParameterIds::pitchwheel));
        all.push_back (&parameter (ParameterIds::modulationwheel));
        return all;
    }

    static std::unique_ptr<KivCore> core;
};

// A static data member declared in the class still needs this one definition outside it to link.
std::unique_ptr<KivCore> ParameterTextTest::core;

// A value in the parameter's own units and the exact text expected for it.
struct TextCase
{
    const char* identifier;
    float value;
    const char* text;
};

// What the user types and what the field shows afterwards.
struct TypedCase
{
    const char* identifier;
    const char* typed;
    const char* shown;
};
} // namespace

TEST_F (ParameterTextTest, HostTextsAtTheEdgesOfEachRule)
{
    // The text need not show what the engine receives: effectreverbamount at 0.5 reads 50 %,
    // although the mirror holds its square, 0.25. Worked rows: samplevolumec at 0.25 is a gain of
    // (2 × 0.25)² = 0.25, or -12.04 dB; lforate1 at 0.3 is 200 × 0.3³ = 5.40 Hz; effecteq1freq at
    // 0.5 is 40 + 14960 × 0.5² = 3780 Hz; effectdelaytime at 0.5 is 2 × 0.5³ = 0.25 sec. The
    // cutoff is exponential, so each quarter of the knob multiplies the frequency by about 7.55.
    const TextCase cases[] = {
        // two decimals, also for the discrete settings with a maximum above 1
        { "numvoices", 4.0f, "4.00" },
        { "numvoices", 11.0f, "11.00" },
        { "filtermode", 0.0f, "0.00" },
        { "lfowaveform2", 5.0f, "5.00" },
        { "graindensityc", 0.5f, "0.50" },
        { "RR3", 0.0f, "0.00" },
        { "effecteq1q", 0.126f, "0.13" },

        { "volume", 0.5f, "+0.00 dB" },
        { "volume", 0.0f, "-INF dB" },
        { "volume", 1.0f, "+12.04 dB" },
        { "samplevolumec", 0.25f, "-12.04 dB" },
        // (2 × 0.005)² is -80 dB; 0.00001 gives -188 dB, below the floor of -100
        { "samplevolumed", 0.005f, "-80.00 dB" },
        { "samplevolumed", 0.00001f, "-INF dB" },

        { "layertransposea", 0.5f, "0" },
        { "layertransposea", 0.0f, "-24" },
        { "layertransposea", 1.0f, "24" },
        { "layertransposea", 0.49f, "0" },
        { "sampletuned", 0.48f, "-1" },

        { "filtercutoff", 1.0f, "106.3 kHz" },
        { "filtercutoff", 0.5f, "1.9 kHz" },
        { "filtercutoff", 0.25f, "246.9 Hz" },
        { "filtercutoff", 0.0f, "32.7 Hz" },
        { "highPassb", 0.0f, "32.7 Hz" },

        { "effecteq1freq", 0.5f, "3.8 kHz" },
        { "effecteq1freq", 0.0f, "40.0 Hz" },
        { "effecteq1freq", 1.0f, "15.0 kHz" },
        { "effecteq1amount", 0.0f, "-12.00 dB" },
        { "effecteq1amount", 1.0f, "12.00 dB" },

        { "effecteqhp", 0.0f, "0.0 Hz" },
        // 22.05 kHz rounds up only because the scale sits one float step above 22.05
        { "effecteqhp", 1.0f, "22.1 kHz" },

        { "samplebits", 1.0f, "16" },
        { "samplebits", 0.0f, "4" },
        { "samplesamplerate", 1.0f, "44100" },
        { "samplesamplerate", 0.0f, "8000" },
        { "globalpitchbendrange", 1.0f, "24" },
        { "globalpitchbendrange", 0.0f, "0" },

        { "effectreverbamount", 0.5f, "50.00 %" },
        { "sampledacq", 1.0f, "100.00 %" },
        { "filterkeyboardvalue", 0.0f, "-100.00 %" },
        { "filterenvelope", 0.5f, "0.00 %" },
        { "samplestretchsizeb", 1.0f, "100.00 %" },
        { "RR2", 0.5f, "0.00 %" },
        { "pitchwheel", 0.0f, "-100.00 %" },

        { "samplepana", 0.0f, "-1.00" },
        { "mastertune", 1.0f, "1.00" },
        { "parammodmatrix3", 0.25f, "-0.50" },
        { "velocitycurve", 0.5f, "0.00" },

        { "sampledelaya", 0.5f, "0.25 s" },
        { "sampledelayd", 1.0f, "1.00 s" },

        { "lforate1", 0.3f, "5.40 Hz" },
        { "lforate3", 1.0f, "200.00 Hz" },
        { "effectdelaytime", 0.5f, "0.25 sec" },
        { "effectdelaytime", 1.0f, "2.00 sec" },

        { "chorusenabled", 0.0f, "0.0000000" },
        { "chorustwo", 0.25f, "0.2500000" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textOf (c.identifier, c.value), c.text) << c.identifier << " at " << c.value;
}

TEST_F (ParameterTextTest, OnlyTheFrameworkDefaultCutsToTheHostsLength)
{
    EXPECT_EQ (textOf (ParameterIds::chorusenabled, 0.0f, 3), "0.0");
    EXPECT_EQ (textOf (ParameterIds::chorusone, 1.0f, 4), "1.00");
    // A length of 0 means no limit here, not an empty text.
    EXPECT_EQ (textOf (ParameterIds::chorustwo, 0.0f, 0), "0.0000000");

    // The parameters with a rule of their own return the full text however short the host's limit
    // is, so a caller with a fixed-size buffer has to cut it.
    EXPECT_EQ (textOf (ParameterIds::volume, 1.0f, 3), "+12.04 dB");
    EXPECT_EQ (textOf (ParameterIds::filtercutoff, 1.0f, 2), "106.3 kHz");
    EXPECT_EQ (textOf (ParameterIds::numvoices, 11.0f, 1), "11.00");
}

TEST_F (ParameterTextTest, SyncedRatesAndTimesShowTheStepName)
{
    set (ParameterIds::lfosync1, 1.0f);
    // 0.3 × 31 = 9.3 rounds to step 9, counted from "16/1" as 0.
    EXPECT_EQ (textOf (ParameterIds::lforate1, 0.3f), "7/1");
    EXPECT_EQ (textOf (ParameterIds::lforate1, 0.75f), "1/4");
    EXPECT_EQ (textOf (ParameterIds::lforate1, 0.0f), "16/1");
    EXPECT_EQ (textOf (ParameterIds::lforate1, 1.0f), "1/16T");
    // Only LFO 1 follows its own switch.
    EXPECT_EQ (textOf (ParameterIds::lforate2, 0.3f), "5.40 Hz");

    // The name does not depend on the tempo.
    core->getParamHelper()->tempo = 90.0f;
    EXPECT_EQ (textOf (ParameterIds::lforate1, 0.75f), "1/4");
    // The tempo is not a parameter, so TearDown does not bring it back for the next test.
    core->getParamHelper()->tempo = 120.0f;

    // The switch counts as on only above one half.
    set (ParameterIds::lfosync3, 0.5f);
    EXPECT_EQ (textOf (ParameterIds::lforate3, 0.3f), "5.40 Hz");
    set (ParameterIds::lfosync3, 0.51f);
    EXPECT_EQ (textOf (ParameterIds::lforate3, 0.3f), "7/1");

    set (ParameterIds::effectdelaysync, 1.0f);
    // 0.4 × 17 = 6.8 is cut down to step 6, "1/4".
    EXPECT_EQ (textOf (ParameterIds::effectdelaytime, 0.4f), "1/4");
    EXPECT_EQ (textOf (ParameterIds::effectdelaytime, 0.0f), "1/16");
    EXPECT_EQ (textOf (ParameterIds::effectdelaytime, 1.0f), "2/1T");

    set (ParameterIds::effectdelaysync, 0.0f);
    // Unsynced, the text is 2 × 0.4³ = 0.128, rounded. It leaves out the small floor that the
    // mirror adds to the engine's value.
    EXPECT_EQ (textOf (ParameterIds::effectdelaytime, 0.4f), "0.13 sec");
}

TEST_F (ParameterTextTest, MatrixAmountShowsTheStoredDisplayAmount)
{
    auto& params = *core->getParams();
    auto& helper = *core->getParamHelper();

    // Whatever value the host asks about, the text is the slot's stored amount.
    params.matrixDisplayAmounts[3] = 12.5f;
    EXPECT_EQ (textOf (ParameterIds::mod_amount_index_start_3, 0.0f), "12.50");
    EXPECT_EQ (textOf (ParameterIds::mod_amount_index_start_3, 1.0f), "12.50");
    // Slot 4 still stores 0, so the text for slot 3 did not come from a shared amount.
    EXPECT_EQ (textOf (ParameterIds::mod_amount_index_start_4, 1.0f), "0.00");

    // Aimed at the first LFO's rate, a full amount is 200 Hz of modulation.
    helper.setMatrixTarget (0, 25);
    set (ParameterIds::mod_amount_index_start, 1.0f);
    // The set call stored 1 × 200 for the slot; asking about 0.5 does not change the answer.
    EXPECT_EQ (textOf (ParameterIds::mod_amount_index_start, 0.5f), "200.00");
    set (ParameterIds::mod_amount_index_start, 0.0f);
    EXPECT_EQ (textOf (ParameterIds::mod_amount_index_start, 0.5f), "-200.00");

    // The amount returns to the centre while the slot still has its target. Once the target is
    // gone, a slot keeps its last effective amount, so the reverse order could leave a stale value
    // behind.
    set (ParameterIds::mod_amount_index_start, 0.5f);
    EXPECT_EQ (textOf (ParameterIds::mod_amount_index_start, 1.0f), "0.00");
    helper.setMatrixTarget (0, -1);
    params.matrixDisplayAmounts[3] = 0.0f;
}

TEST (ParameterTextRules, WholeNumberRulesAndBadValues)
{
    EXPECT_EQ (bitsText (0.5f, 0), "10");
    EXPECT_EQ (sampleRateText (0.5f, 0), "26050");
    EXPECT_EQ (pitchBendRangeText (0.5f, 0), "12");
    // 24 × 0.52 = 12.48 rounds down, while 0.53 gives 12.72 and rounds up.
    EXPECT_EQ (pitchBendRangeText (0.52f, 0), "12");
    EXPECT_EQ (pitchBendRangeText (0.53f, 0), "13");
    EXPECT_EQ (semitoneText (0.75f, 0), "12");
    EXPECT_EQ (semitoneText (0.25f, 0), "-12");

    // Out-of-range and non-finite values give a text, never a fault. The
    // semitones are a whole number with one sign at most: a value below the
    // int range reads as that range's end, 24 semitones below it (formed
    // in 32 bits, 24 - INT_MIN wraps and reads "--2147483624").
    EXPECT_EQ (semitoneText (-std::numeric_limits<float>::infinity(), 0), "-2147483672");
    EXPECT_EQ (semitoneText (-1.0e30f, 0), "-2147483672");
    // The top end is 2147483647 - 24: the step count is limited to the int range first and the 24
    // is subtracted afterwards in a wider type.
    EXPECT_EQ (semitoneText (1.0e30f, 0), "2147483623");
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f })
    {
        const auto semitones = semitoneText (bad, 0);
        // lastIndexOfChar gives -1 without a minus sign and 0 for a leading one, so anything above
        // 0 means a stray or doubled sign.
        EXPECT_TRUE (semitones.isNotEmpty() && semitones.containsOnly ("-0123456789") && semitones.lastIndexOfChar ('-') <= 0)
            << semitones;
        EXPECT_FALSE (bitsText (bad, 0).isEmpty());
        EXPECT_FALSE (sampleRateText (bad, 0).isEmpty());
        EXPECT_FALSE (pitchBendRangeText (bad, 0).isEmpty());
        EXPECT_FALSE (cutoffFrequencyText (bad, 0).isEmpty());
        EXPECT_FALSE (gainDecibelText (bad, 0).isEmpty());
        EXPECT_FALSE (highPassFrequencyText (bad, 0).isEmpty());
    }
}

TEST_F (ParameterTextTest, EveryTextReadsBackAsItself)
{
    // Texts are rounded, so reading one back must give a value that shows the
    // same text (not the same value). The sweep crosses every rule's steps and
    // the frequency displays' switch from Hz to kHz.
    std::vector<float> values;
    for (int i = 0; i <= 1000; ++i)
        values.push_back ((float) i / 1000.0f);
    // These add points that the even steps of 0.001 miss: values next to zero, where decibels
    // reach their floor, and both sides of the centre, where bipolar texts change sign.
    for (float extra : { 1.0e-6f, 0.00001f, 0.005f, 0.37f, 0.4999f, 0.5001f, 0.9999f })
        values.push_back (extra);

    const auto parameters = allParameters();
    ASSERT_EQ (parameters.size(), (size_t) 248);

    int failures = 0;
    for (float sync : { 0.0f, 1.0f })
    {
        setSyncSwitches (sync);
        for (auto* p : parameters)
        {
            ASSERT_NE (p, nullptr);
            // Here v is the normalised value itself, so the whole range of each parameter is swept
            // whatever its units. With 1008 values, 248 parameters and two switch settings that is
            // just under 500,000 round trips.
            for (float v : values)
            {
                const auto text = p->getText (v, 1024);
                const float readBack = p->getValueForText (text);
                const auto textAgain = p->getText (readBack, 1024);
                // The range test is written as a negated "inside", so a NaN fails it as well.
                // Every failure is counted, but only the first 20 are printed.
                if ((textAgain != text || ! (readBack >= 0.0f && readBack <= 1.0f)) && ++failures <= 20)
                    ADD_FAILURE() << p->getParameterID() << " sync " << sync << " at " << v << ": \"" << text
                                  << "\" reads back as " << readBack << ", shown \"" << textAgain << "\"";
            }
        }
    }
    EXPECT_EQ (failures, 0);
}

TEST_F (ParameterTextTest, TypedValuesInTheUnitsTheDisplayShows)
{
    // Typed input passes through the inverse of the display rule. "3" semitones gives (3 + 24) /
    // 48 = 0.5625, and "250 ms" is first scaled to 0.25 s, which sampledelaya turns into the
    // square root, 0.5. At -100 dB the volume already counts as silence, so -99 is the lowest
    // whole number that still shows decibels.
    const TypedCase cases[] = {
        // decibels; a bare number is decibels too
        { "volume", "+0.00 dB", "+0.00 dB" },
        { "volume", "0dB", "+0.00 dB" },
        { "volume", "0 db", "+0.00 dB" },
        { "volume", "3", "+3.00 dB" },
        { "volume", "+3", "+3.00 dB" },
        { "volume", "-6.5 DB", "-6.50 dB" },
        { "volume", "  -12.04 dB  ", "-12.04 dB" },
        { "volume", "-INF dB", "-INF dB" },
        { "volume", "-inf", "-INF dB" },
        { "volume", "-100 dB", "-INF dB" },
        { "volume", "-99 dB", "-99.00 dB" },
        { "samplevolumeb", "+20 dB", "+12.04 dB" },
        { "effecteq1amount", "+6 dB", "6.00 dB" },
        { "effecteq1amount", "-30", "-12.00 dB" },

        // percent, plain and bipolar
        { "filterenvelope", "0.00 %", "0.00 %" },
        { "filterenvelope", "25", "25.00 %" },
        { "filterenvelope", "-50%", "-50.00 %" },
        { "samplestretchsizec", "150 %", "100.00 %" },
        { "effectreverbamount", "25", "25.00 %" },
        { "sampleadcq", "12.5 %", "12.50 %" },
        { "samplepanb", "-0.5", "-0.50" },
        { "mastertune", "+0.25", "0.25" },

        // whole steps round to the nearest one and stay in the range
        { "layertransposea", "3", "3" },
        { "layertransposea", "-24", "-24" },
        { "layertransposea", "+5 st", "5" },
        { "sampletunec", "1.6", "2" },
        { "sampletunec", "-1.4", "-1" },
        { "sampletunec", "30", "24" },
        { "samplebits", "10", "10" },
        { "samplebits", "16 bits", "16" },
        { "samplebits", "3", "4" },
        { "samplesamplerate", "22050", "22050" },
        { "samplesamplerate", "44.1 kHz", "44100" },
        { "samplesamplerate", "100000", "44100" },
        { "globalpitchbendrange", "12", "12" },
        { "globalpitchbendrange", "2 st", "2" },

        // frequencies: a bare number is Hz; "k" and "kHz" scale
        { "filtercutoff", "1.9 kHz", "1.9 kHz" },
        { "filtercutoff", "1.9khz", "1.9 kHz" },
        { "filtercutoff", "1.9k", "1.9 kHz" },
        { "filtercutoff", "1900 Hz", "1.9 kHz" },
        { "filtercutoff", "440", "440.0 Hz" },
        { "filtercutoff", "440 HZ", "440.0 Hz" },
        { "filtercutoff", "10 Hz", "32.7 Hz" },
        { "filtercutoff", "200 kHz", "106.3 kHz" },
        { "lowPassd", "246.9 Hz", "246.9 Hz" },
        { "effecteq1freq", "3.8 kHz", "3.8 kHz" },
        { "effecteq1freq", "500", "500.0 Hz" },
        { "effecteq1freq", "20 Hz", "40.0 Hz" },
        { "effecteqhp", "0.0 Hz", "0.0 Hz" },
        { "effecteqhp", "22.1 kHz", "22.1 kHz" },
        { "effecteqhp", "150 hz", "150.0 Hz" },
        // either side of the switch to kHz reads back in the unit typed
        { "filtercutoff", "1.0 kHz", "1.0 kHz" },
        { "filtercutoff", "1000.0 Hz", "1000.0 Hz" },
        { "effecteq1freq", "1.0 kHz", "1.0 kHz" },
        { "effecteq1freq", "1000.0 Hz", "1000.0 Hz" },
        { "effecteqhp", "1.0 kHz", "1.0 kHz" },
        { "effecteqhp", "1000.0 Hz", "1000.0 Hz" },

        // rates and times, unsynced
        { "lforate1", "11.44 Hz", "11.44 Hz" },
        { "lforate1", "11.44hz", "11.44 Hz" },
        { "lforate2", "11.44", "11.44 Hz" },
        { "lforate3", "500 Hz", "200.00 Hz" },
        { "sampledelaya", "0.25 s", "0.25 s" },
        { "sampledelaya", "250 ms", "0.25 s" },
        { "sampledelayd", "0.25 sec", "0.25 s" },
        { "effectdelaytime", "0.25 sec", "0.25 sec" },
        { "effectdelaytime", "0.25", "0.25 sec" },
        { "effectdelaytime", "250ms", "0.25 sec" },
        { "effectdelaytime", "1.5 s", "1.50 sec" },

        // rules without an inverse of their own read the number as the value
        { "numvoices", "7", "7.00" },
        { "modulation", " 0.37 ", "0.37" },
        { "chorusone", "0.25", "0.2500000" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textAfterTyping (c.identifier, c.typed), c.shown) << c.identifier << " typed \"" << c.typed << "\"";

    // The values behind some of those texts.
    EXPECT_FLOAT_EQ (parameter (ParameterIds::volume).getValueForText ("+0.00 dB"), 0.5f);
    EXPECT_EQ (parameter (ParameterIds::volume).getValueForText ("-INF dB"), 0.0f);
    EXPECT_FLOAT_EQ (parameter (ParameterIds::filterenvelope).getValueForText ("0.00 %"), 0.5f);
    EXPECT_FLOAT_EQ (parameter (ParameterIds::layertransposea).getValueForText ("0"), 0.5f);
    // The number is read in the parameter's own units and then normalised, so 7 voices become
    // 7/11.
    EXPECT_FLOAT_EQ (parameter (ParameterIds::numvoices).getValueForText ("7"), 7.0f / 11.0f);
    EXPECT_NEAR (parameter (ParameterIds::lforate1).getValueForText ("11.44 Hz"), std::cbrt (11.44 / 200.0), 1e-6);
    // 3780 = 40 + 14960 × 0.5², so the inverse takes the square root of (3780 - 40) / 14960.
    EXPECT_NEAR (parameter (ParameterIds::effecteq1freq).getValueForText ("3780 Hz"), 0.5, 1e-6);
}

TEST_F (ParameterTextTest, SyncedRatesAndTimesReadStepNames)
{
    set (ParameterIds::lfosync1, 1.0f);
    set (ParameterIds::effectdelaysync, 1.0f);

    // Step names are matched without regard to case or spaces, and the field then shows the usual
    // spelling.
    const TypedCase named[] = {
        { "lforate1", "16/1", "16/1" },          { "lforate1", "1/4", "1/4" },
        { "lforate1", "1/4d", "1/4D" },          { "lforate1", " 1 / 8T ", "1/8T" },
        { "lforate1", "1/16T", "1/16T" },        { "lforate1", "2/1D", "2/1D" },
        { "effectdelaytime", "1/16", "1/16" },   { "effectdelaytime", "1/4T", "1/4T" },
        { "effectdelaytime", "2/1t", "2/1T" },   { "effectdelaytime", "2/1D", "2/1D" },
    };
    for (const auto& c : named)
        EXPECT_EQ (textAfterTyping (c.identifier, c.typed), c.shown) << c.identifier << " typed \"" << c.typed << "\"";

    // A step gives the value its selection is centred on: the LFO rounds 31 v,
    // the delay floors 17 v and reaches its last step only at 1.
    auto& lfoRate = parameter (ParameterIds::lforate1);
    auto& delayTime = parameter (ParameterIds::effectdelaytime);
    EXPECT_FLOAT_EQ (lfoRate.getValueForText ("1/4"), 23.0f / 31.0f);
    EXPECT_EQ (lfoRate.getValueForText ("16/1"), 0.0f);
    EXPECT_EQ (lfoRate.getValueForText ("1/16T"), 1.0f);
    // "1/4" is delay step 6, which covers 6/17 up to 7/17. The middle, 6.5/17, leaves equal room
    // on both sides, so rounding cannot tip it into a neighbouring step.
    EXPECT_FLOAT_EQ (delayTime.getValueForText ("1/4"), 6.5f / 17.0f);
    EXPECT_FLOAT_EQ (delayTime.getValueForText ("1/16"), 0.5f / 17.0f);
    EXPECT_EQ (delayTime.getValueForText ("2/1T"), 1.0f);

    // Numbers keep the unsynced unit while the switch is on.
    EXPECT_NEAR (lfoRate.getValueForText ("11.44 Hz"), std::cbrt (11.44 / 200.0), 1e-6);
    // 0.25 sec is 0.125 of the two-second range, and the cube root undoes the cubic knob curve.
    EXPECT_NEAR (delayTime.getValueForText ("0.25"), std::cbrt (0.125), 1e-6);

    // "16/1" names an LFO step only; the delay reads it as the number 16.
    EXPECT_EQ (delayTime.getValueForText ("16/1"), 1.0f);

    // Only LFO 1 is synced: LFO 2 does not read names.
    EXPECT_EQ (parameter (ParameterIds::lforate2).getValueForText ("1/4"), 1.0f) << "falls back to 1";
}

TEST_F (ParameterTextTest, UnreadableTextFallsBackToTheLeadingNumber)
{
    struct FallbackCase
    {
        const char* identifier;
        const char* typed;
        float value; // normalised
    };

    // The framework's reading: the leading number as the value itself, clamped.
    const FallbackCase cases[] = {
        { "volume", "loud", 0.0f },
        { "volume", "0.25 foo", 0.25f },
        { "volume", "12 dBFS", 1.0f },
        { "filtercutoff", "1.9 MHz", 1.0f },
        { "filtercutoff", "0.3 octaves", 0.3f },
        { "filterenvelope", "half", 0.0f },
        { "effectreverbamount", "0.4 x", 0.4f },
        { "layertransposea", "1e1", 1.0f },
        { "lforate1", "1/4", 1.0f },
        { "effectdelaytime", "--2", 0.0f },
        { "samplepana", "", 0.0f },
        { "mod_amount_index_start_2", "0.75", 0.75f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (parameter (c.identifier).getValueForText (c.typed), c.value)
            << c.identifier << " typed \"" << c.typed << "\"";

    // No text gives a value outside the range or a NaN, on any parameter.
    for (auto* p : allParameters())
        for (const char* bad : { "", " ", "nan", "NaN dB", "inf", "-inf", "+inf %", "1e39", "-", "+", ".", "..5",
                                 "1/0", "\xc2\xb5s", "12..5 Hz" })
        {
            // One of the texts contains bytes outside ASCII, which have to be decoded as UTF-8; a
            // juce::String built directly from a char pointer expects plain ASCII.
            const float value = p->getValueForText (juce::String::fromUTF8 (bad));
            // A comparison with NaN is false, so this condition rejects NaN as well as numbers
            // outside the range.
            EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << p->getParameterID() << " typed \"" << bad << "\" gives "
                                                         << value;
        }
}

TEST_F (ParameterTextTest, TextSwitchOfNamesEverySwitchATextReads)
{
    // Every parameter that changes another's text when it moves is named as
    // that parameter's text switch, and no other is (the editor refreshes
    // knob labels by this table).
    auto& params = *core->getParams();
    juce::StringArray ids;
    for (int k = 0; k < 246; ++k)
        ids.add (params.getIdentifier (k));
    const juce::StringArray sideEffects { ParameterIds::panic, ParameterIds::presetup, ParameterIds::presetdown,
                                          ParameterIds::midilearndelete };
    std::map<juce::String, juce::String> found;
    for (const auto& candidate : ids)
    {
        // These are not moved, so they cannot be found as a switch. They stay in ids, and the
        // final loop still checks what textSwitchOf() gives for them.
        if (sideEffects.contains (candidate))
            continue;
        auto& q = parameter (candidate);
        const float before = q.getValue();
        // Each candidate goes to both ends while the text of every other parameter is read at the
        // fixed position 0.3, so a difference can only come from the candidate. For the first
        // LFO's sync switch, lforate1 reads "5.40 Hz" and then "7/1".
        q.setValueNotifyingHost (0.0f);
        juce::StringArray low;
        for (const auto& id : ids)
            low.add (parameter (id).getText (0.3f, 1024));
        q.setValueNotifyingHost (1.0f);
        // The candidate's own text is skipped, because a matrix amount shows stored state that
        // moves with its own parameter.
        for (int i = 0; i < ids.size(); ++i)
            if (ids[i] != candidate && parameter (ids[i]).getText (0.3f, 1024) != low[i])
                found[ids[i]] = candidate;
        // Putting the old value back gives the next candidate the same starting state; a sync
        // switch left on would hide nothing itself but would change the texts that later
        // candidates are compared by.
        q.setValueNotifyingHost (before);
    }
    for (const auto& id : ids)
        EXPECT_EQ (textSwitchOf (id), found.count (id) != 0 ? found[id] : juce::String()) << id;
    // The four are the three LFO rates and the delay time, each with its own sync switch. The
    // count guards against a loop that finds nothing and then agrees with an empty table.
    EXPECT_EQ (found.size(), 4u);
}
