#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>

#include "processor/KivCore.h"
#include "processor/ParamHelper.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTexts.h"
#include "processor/Params.h"

namespace
{
class ParameterTextTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { core.reset (dynamic_cast<KivCore*> (createPluginFilter())); }
    static void TearDownTestSuite() { core.reset(); }

    void TearDown() override { core->getParams()->resetParametersToDefault(); }

    static juce::RangedAudioParameter& parameter (const juce::String& identifier)
    {
        auto* found = core->getParams()->getParameter (identifier);
        if (found == nullptr)
            throw std::runtime_error ("no parameter " + identifier.toStdString());
        return *found;
    }

    /** The text a host reads for a value in the parameter's own units. */
    static juce::String textOf (const juce::String& identifier, float value, int maximumLength = 1024)
    {
        auto& p = parameter (identifier);
        return p.getText (p.convertTo0to1 (value), maximumLength);
    }

    static void set (const juce::String& identifier, float value)
    {
        auto& p = parameter (identifier);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    static std::unique_ptr<KivCore> core;
};

std::unique_ptr<KivCore> ParameterTextTest::core;

struct TextCase
{
    const char* identifier;
    float value;
    const char* text;
};
} // namespace

TEST_F (ParameterTextTest, HostTextsAtTheEdgesOfEachRule)
{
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
    EXPECT_EQ (textOf (ParameterIds::chorustwo, 0.0f, 0), "0.0000000");

    EXPECT_EQ (textOf (ParameterIds::volume, 1.0f, 3), "+12.04 dB");
    EXPECT_EQ (textOf (ParameterIds::filtercutoff, 1.0f, 2), "106.3 kHz");
    EXPECT_EQ (textOf (ParameterIds::numvoices, 11.0f, 1), "11.00");
}

TEST_F (ParameterTextTest, SyncedRatesAndTimesShowTheStepName)
{
    set (ParameterIds::lfosync1, 1.0f);
    EXPECT_EQ (textOf (ParameterIds::lforate1, 0.3f), "7/1");
    EXPECT_EQ (textOf (ParameterIds::lforate1, 0.75f), "1/4");
    EXPECT_EQ (textOf (ParameterIds::lforate1, 0.0f), "16/1");
    EXPECT_EQ (textOf (ParameterIds::lforate1, 1.0f), "1/16T");
    // Only LFO 1 follows its own switch.
    EXPECT_EQ (textOf (ParameterIds::lforate2, 0.3f), "5.40 Hz");

    // The name does not depend on the tempo.
    core->getParamHelper()->tempo = 90.0f;
    EXPECT_EQ (textOf (ParameterIds::lforate1, 0.75f), "1/4");
    core->getParamHelper()->tempo = 120.0f;

    // The switch counts as on only above one half.
    set (ParameterIds::lfosync3, 0.5f);
    EXPECT_EQ (textOf (ParameterIds::lforate3, 0.3f), "5.40 Hz");
    set (ParameterIds::lfosync3, 0.51f);
    EXPECT_EQ (textOf (ParameterIds::lforate3, 0.3f), "7/1");

    set (ParameterIds::effectdelaysync, 1.0f);
    EXPECT_EQ (textOf (ParameterIds::effectdelaytime, 0.4f), "1/4");
    EXPECT_EQ (textOf (ParameterIds::effectdelaytime, 0.0f), "1/16");
    EXPECT_EQ (textOf (ParameterIds::effectdelaytime, 1.0f), "2/1T");

    set (ParameterIds::effectdelaysync, 0.0f);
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
    EXPECT_EQ (textOf (ParameterIds::mod_amount_index_start_4, 1.0f), "0.00");

    // Aimed at the first LFO's rate, a full amount is 200 Hz of modulation.
    helper.setMatrixTarget (0, 25);
    set (ParameterIds::mod_amount_index_start, 1.0f);
    EXPECT_EQ (textOf (ParameterIds::mod_amount_index_start, 0.5f), "200.00");
    set (ParameterIds::mod_amount_index_start, 0.0f);
    EXPECT_EQ (textOf (ParameterIds::mod_amount_index_start, 0.5f), "-200.00");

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
    EXPECT_EQ (pitchBendRangeText (0.52f, 0), "12");
    EXPECT_EQ (pitchBendRangeText (0.53f, 0), "13");
    EXPECT_EQ (semitoneText (0.75f, 0), "12");
    EXPECT_EQ (semitoneText (0.25f, 0), "-12");

    // Out-of-range and non-finite values give a text, never a fault.
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f })
    {
        EXPECT_FALSE (semitoneText (bad, 0).isEmpty());
        EXPECT_FALSE (bitsText (bad, 0).isEmpty());
        EXPECT_FALSE (sampleRateText (bad, 0).isEmpty());
        EXPECT_FALSE (pitchBendRangeText (bad, 0).isEmpty());
        EXPECT_FALSE (cutoffFrequencyText (bad, 0).isEmpty());
        EXPECT_FALSE (gainDecibelText (bad, 0).isEmpty());
        EXPECT_FALSE (highPassFrequencyText (bad, 0).isEmpty());
    }
}
