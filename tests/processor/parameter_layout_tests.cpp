/*
 * Pins the parameter layout from several sides, so that a moved, lost or renamed entry shows as a
 * failure. The host parameters are compared row by row with kivhost::expectedParameters, their
 * order is built a second time from the table in ParameterIds, and constants in EngineIndex are
 * held against the same indexes. The wheels are checked apart, since they sit in a tree the host
 * does not see and are numbered after the 246 host parameters. The fixture's tests share one
 * KivCore and only read from it.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "integration/ExpectedParameters.h"
#include "params/EngineIndex.h"
#include "params/ParameterIds.h"
#include "processor/KivCore.h"
#include "processor/ParameterTexts.h"
#include "processor/Params.h"

namespace
{
using R = kivhost::TextRule;

/** The LFO number or matrix slot a text rule reads, from the row's host index. */
int ruleArgument (const kivhost::ExpectedParameter& row)
{
    // Integer division groups the positions by four: 25 gives LFO 1, 29 gives 2 and 33 gives 3.
    if (row.textRule == kivhost::lfoRateText)
        return 1 + (row.position - 25) / 4;
    // Slots count from 0: the first amount stands at host index 170, and mod_amount_index_start_9
    // at 179 gives slot 9.
    if (row.textRule == kivhost::matrixAmountText)
        return row.position - 170;
    return 0;
}

// Turns a row's rule into the function that should produce the parameter's text. The LFO rate,
// delay time and matrix amount functions are built from the Params object, the first and last also
// from the argument. The switch has no default, so a compiler that checks enum switches can point
// out a rule without a case.
ValueToTextFunction ruleFunction (Params& params, R rule, int argument)
{
    switch (rule)
    {
        case kivhost::twoDecimalsText: return twoDecimalsText;
        // juce::AudioParameterFloat prints seven decimals when it is given no text function and
        // its range has no interval, and the rows are all expected to have an interval of 0.
        case kivhost::frameworkDefaultText: return [] (float v, int) { return juce::String (v, 7); };
        case kivhost::percentText: return percentText;
        case kivhost::bipolarPercentText: return bipolarPercentText;
        case kivhost::bipolarText: return bipolarText;
        case kivhost::semitoneText: return semitoneText;
        case kivhost::gainDecibelText: return gainDecibelText;
        case kivhost::cutoffFrequencyText: return cutoffFrequencyText;
        case kivhost::lfoRateText: return lfoRateText (&params, argument);
        case kivhost::delayTimeText: return delayTimeText (&params);
        case kivhost::sampleDelayText: return sampleDelayText;
        case kivhost::eqFrequencyText: return eqFrequencyText;
        case kivhost::eqGainText: return eqGainText;
        case kivhost::highPassFrequencyText: return highPassFrequencyText;
        case kivhost::bitsText: return bitsText;
        case kivhost::sampleRateText: return sampleRateText;
        case kivhost::pitchBendRangeText: return pitchBendRangeText;
        case kivhost::matrixAmountText: return matrixAmountText (&params, argument);
    }
    return {};
}

// Holds one processor for the whole suite, created through createPluginFilter as a plug-in wrapper
// would do it. The fixture's tests see the same object, so none may leave a changed parameter
// behind. It is destroyed when the suite ends, not with the other statics after main.
class ParameterLayoutTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { core.reset (dynamic_cast<KivCore*> (createPluginFilter())); }
    static void TearDownTestSuite() { core.reset(); }

    static std::unique_ptr<KivCore> core;
};

std::unique_ptr<KivCore> ParameterLayoutTest::core;
} // namespace

TEST_F (ParameterLayoutTest, HostParametersFollowTheLayoutRowByRow)
{
    ASSERT_NE (core, nullptr);
    auto& params = *core->getParams();
    const auto& parameters = core->getParameters();
    ASSERT_EQ (parameters.size(), 246);
    ASSERT_EQ (kivhost::expectedParameters.size(), (size_t) 246);

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = kivhost::expectedParameters[(size_t) i];
        // ruleArgument() derives the LFO or slot from the position, so the row has to stand at its
        // own index before anything else is compared.
        ASSERT_EQ (row.position, i);
        SCOPED_TRACE (juce::String (i) + " " + row.identifier);

        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        // juce::AudioParameterFloat overrides getDefaultValue and getText as private members,
        // while the base class has them public; the reference makes them callable.
        const juce::AudioProcessorParameter& asHostSeesIt = *parameter;

        EXPECT_EQ (parameter->getParameterID(), row.identifier);
        EXPECT_EQ (parameter->getName (1000), row.name);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_FALSE (parameter->isOrientationInverted());

        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, 0.0f);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, 0.0f);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        // The host sees defaults between 0 and 1. As the range starts at 0 and has no skew,
        // dividing by the maximum is the whole conversion: a default of 3 in a range up to 12 is
        // seen as 0.25.
        EXPECT_FLOAT_EQ (asHostSeesIt.getDefaultValue(), row.defaultValue / row.maximum);

        EXPECT_EQ (parameter->isMetaParameter(), row.isMeta);
        EXPECT_EQ (parameter->isAutomatable(), row.isAutomatable);

        // The index map key is the host index.
        EXPECT_EQ (params.getIndex (row.identifier), i);
        EXPECT_EQ (params.getParameterByIndex (i), parameter);
        EXPECT_EQ (params.getParameter (row.identifier), parameter);

        // 0.37 of the range tells every rule apart from every other one.
        const float probe = parameter->convertFrom0to1 (0.37f);
        // The text function takes a value in the parameter's own range, while getText takes the
        // normalised one, so 0.37 is converted first: with a maximum of 100 the probe is 37.
        const auto expected = ruleFunction (params, row.textRule, ruleArgument (row)) (probe, 1000);
        EXPECT_EQ (asHostSeesIt.getText (0.37f, 1000), expected);
    }
}

TEST_F (ParameterLayoutTest, TheWheelsLiveOnlyInTheNoHostTree)
{
    auto& params = *core->getParams();

    struct Wheel
    {
        const juce::String& identifier;
        const char* name;
        float defaultValue;
        int index;
        juce::String textAtDefault;
    };

    // The pitch wheel rests at 0.5 and reads as 0 % there, so its text is counted from the centre;
    // the modulation wheel rests at the bottom of its range.
    const Wheel wheels[] = { { ParameterIds::pitchwheel, "pitch wheel", 0.5f, 246, "0.00 %" },
                             { ParameterIds::modulationwheel, "modulation wheel", 0.0f, 247, "0.00" } };

    for (const auto& wheel : wheels)
    {
        SCOPED_TRACE (wheel.identifier);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (params.getParameter (wheel.identifier));
        ASSERT_NE (parameter, nullptr);
        const juce::AudioProcessorParameter& asHostSeesIt = *parameter;

        EXPECT_EQ (params.getIndex (wheel.identifier), wheel.index);
        EXPECT_EQ (params.getParameterByIndex (wheel.index), parameter);
        EXPECT_EQ (parameter->getName (100), wheel.name);
        EXPECT_EQ (parameter->getNormalisableRange().end, 1.0f);
        EXPECT_FLOAT_EQ (asHostSeesIt.getDefaultValue(), wheel.defaultValue);
        EXPECT_TRUE (parameter->isMetaParameter());
        EXPECT_FALSE (parameter->isAutomatable());
        EXPECT_EQ (asHostSeesIt.getText (asHostSeesIt.getDefaultValue(), 100), wheel.textAtDefault);

        EXPECT_FALSE (core->getParameters().contains (parameter));
        EXPECT_EQ (params.getHostTree().getParameter (wheel.identifier), nullptr);
        EXPECT_EQ (params.getNoHostTree().getParameter (wheel.identifier), parameter);
    }

    // Inside their own tree the wheels count from 0, so the framework's index must not be mistaken
    // for the one in Params: 0 here is 246 there, and 1 is 247.
    EXPECT_EQ (params.getNoHostTree().getParameter (ParameterIds::pitchwheel)->getParameterIndex(), 0);
    EXPECT_EQ (params.getNoHostTree().getParameter (ParameterIds::modulationwheel)->getParameterIndex(), 1);

    // The placeholders stand in the wheels' old places; unknown identifiers find nothing.
    EXPECT_EQ (params.getParameter ("RR2"), core->getParameters()[191]);
    EXPECT_EQ (params.getParameter ("RR3"), core->getParameters()[192]);
    // The host has the grain parameters only with a layer letter added, so the bare name from the
    // identifier table finds nothing.
    EXPECT_EQ (params.getParameter ("grainpositionspread"), nullptr);
    EXPECT_EQ (params.getParameter ("Volume"), nullptr);
    EXPECT_EQ (params.getIndex ("nothing"), -1);
}

// The host order is the identifier table with a few identifiers moved; rebuilding
// it from ParameterIds catches a row that went missing or slipped out of place.
TEST_F (ParameterLayoutTest, HostOrderIsTheIdentifierTableWithItsMoves)
{
    namespace id = ParameterIds;
    const auto& all = id::all;
    const auto position = [&] (const juce::String& identifier) {
        for (size_t i = 0; i < all.size(); ++i)
            if (*all[i] == identifier)
                return (int) i;
        return -1;
    };
    // Both ends are included. They have to be in the table, with first not after last, or nothing
    // useful is added.
    const auto appendRange = [&] (std::vector<juce::String>& order, const juce::String& first, const juce::String& last) {
        for (int i = position (first); i <= position (last); ++i)
            order.push_back (*all[(size_t) i]);
    };

    // The table's 225 identifiers become 246 host parameters: the two wheels drop out, RR2 and RR3
    // come in, and seven grain identifiers turn into four each, so 225 - 2 + 2 - 7 + 28 = 246.
    std::vector<juce::String> expected;
    appendRange (expected, id::modulation, id::sampleresamplermode);

    // The layer blocks without their filter modes, which follow layer D's stretch.
    for (int i = position (id::sampleenableda); i <= position (id::sampledelayd); ++i)
    {
        const auto& identifier = *all[(size_t) i];
        if (identifier.startsWith ("filtermode"))
            continue;
        expected.push_back (identifier);
        // The four filter modes go where layers A to C have an inserted run of four, right after
        // the stretch. Each layer thus fills 21 host entries: A has 22 in the table and gives up
        // its filter mode, while D has 18, gives up one and gains four. The blocks start at host
        // indexes 59, 80, 101 and 122.
        if (identifier == id::samplestretchd)
            for (int layer = 0; layer < 4; ++layer)
                expected.push_back (layerIdentifier ("filtermode", layer));
    }

    appendRange (expected, id::effecteq1enabled, id::mod_amount_index_start_9);
    expected.push_back (id::sampleadcq);
    expected.push_back (id::sampledacq);
    // Stops before the wheels at table positions 185 and 186. The next range starts behind
    // mpeEnabled at 187, which the host gets only after the two placeholders.
    appendRange (expected, id::velocitycurve, id::globalpitchbendrange);
    appendRange (expected, id::includewaveinpreset, id::presetdown);
    expected.push_back ("RR2");
    expected.push_back ("RR3");
    expected.push_back (id::mpeEnabled);
    appendRange (expected, id::samplestartui, id::sampleloopendui);
    // The identifier is the outer loop, so the host sees one grain setting for layers A to D
    // before the next setting begins. The seven table entries fill host indexes 198 to 225.
    for (int i = position (id::grainpositionspread); i <= position (id::grainrandomoctave); ++i)
        for (int layer = 0; layer < 4; ++layer)
            expected.push_back (layerIdentifier (*all[(size_t) i], layer));
    // In the table mtsenabled stands between this range and the next, at position 208, but for the
    // host it comes last.
    appendRange (expected, id::midilearn, id::midilearnlock);
    appendRange (expected, id::filterlock, id::modulationsamplestretchsized);
    expected.push_back (id::mtsenabled);

    const auto& parameters = core->getParameters();
    ASSERT_EQ (expected.size(), (size_t) parameters.size());
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat&> (*parameters[i]).getParameterID(), expected[(size_t) i])
            << "host index " << i;
}

TEST (ParameterIdentifiers, TableHasItsFixedPositions)
{
    namespace id = ParameterIds;
    ASSERT_EQ (id::all.size(), (size_t) 225);

    const std::map<int, juce::String> positions = {
        { 0, "modulation" },        { 21, "paramReserved24" },  { 23, "paramReserved44" },
        { 58, "sampleresamplermode" }, { 59, "sampleadcq" },    { 60, "sampledacq" },
        { 61, "sampleenableda" },   { 66, "samplestretcha" },   { 67, "adsrampcrush" },
        { 70, "oneshot" },          { 71, "lowPassa" },         { 73, "filtermodea" },
        { 82, "sampledelaya" },     { 89, "lfounipolar1" },     { 92, "reserved0b" },
        { 111, "resonancea" },      { 114, "resonanced" },      { 126, "sampledelayc" },
        { 127, "sampleenabledd" },  { 133, "lowPassd" },        { 144, "sampledelayd" },
        { 145, "effecteq1enabled" }, { 166, "mastertune" },     { 168, "parammodmatrix0" },
        { 172, "mod_amount_index_start" }, { 181, "mod_amount_index_start_9" },
        { 185, "pitchwheel" },      { 186, "modulationwheel" }, { 187, "mpeEnabled" },
        { 198, "grainpositionspread" }, { 204, "grainrandomoctave" }, { 208, "mtsenabled" },
        { 209, "filterlock" },      { 216, "choruslock" },      { 224, "modulationsamplestretchsized" },
    };
    for (const auto& [position, text] : positions)
        EXPECT_EQ (*id::all[(size_t) position], text) << "position " << position;

    // No identifier occurs twice.
    std::map<juce::String, int> seen;
    // The post-increment hands back the count before this occurrence, so a first one gives 0 and a
    // second gives 1 and fails.
    for (auto* identifier : id::all)
        EXPECT_EQ (seen[*identifier]++, 0) << identifier->toStdString();

    // The per-layer blocks: 18 identifiers per layer, plus the three inserted runs of four.
    for (int layer = 0; layer < 4; ++layer)
    {
        // With 18 identifiers and a run of four, blocks start 22 apart: 61, 83, 105 and 127. The
        // runs lie in the blocks of A, B and C. D has none, so it ends 17 after its start, at 144,
        // while A ends 21 after its own, at 82.
        const int start = 61 + 22 * layer;
        EXPECT_EQ (*id::all[(size_t) start], layerIdentifier ("sampleenabled", layer));
        EXPECT_EQ (*id::all[(size_t) (start + (layer < 3 ? 21 : 17))], layerIdentifier ("sampledelay", layer));
    }
}

TEST (ParameterIdentifiers, LayerMovesAndNoteNames)
{
    EXPECT_EQ (moveToLayer (ParameterIds::samplevolumea, 2), "samplevolumec");
    EXPECT_EQ (moveToLayer (ParameterIds::resonancea, 1), "resonanceb");
    EXPECT_EQ (moveToLayer (ParameterIds::lowPassd, 0), "lowPassa");

    // Seventeen octaves of twelve names, from C-5 up: index 36 is three octaves higher, C-2, and
    // the last index, 203, is 16 octaves and 11 semitones higher, B11.
    ASSERT_EQ (noteNameLookupTable.size(), (size_t) 204);
    EXPECT_EQ (noteNameLookupTable.front(), "C-5");
    EXPECT_EQ (noteNameLookupTable[36], "C-2");
    EXPECT_EQ (noteNameLookupTable[96], "C3");
    EXPECT_EQ (noteNameLookupTable.back(), "B11");

    // The second argument is the octave number given to key 60. The results agree with the table
    // at key + 12 * octave: key 60 with 3 leads to index 96, C3, and key 127 with 5 to index 187,
    // G10.
    EXPECT_EQ (noteNameForKey (0, 3), "C-2");
    EXPECT_EQ (noteNameForKey (60, 3), "C3");
    EXPECT_EQ (noteNameForKey (127, 3), "G8");
    EXPECT_EQ (noteNameForKey (127, 5), "G10");
    EXPECT_EQ (noteNameForKey (0, 2), "C-3");
}

// The engine's indexes are constants, so a parameter that moves in the layout would leave them
// pointing at another one without a compile error. The listed ones are compared with the index
// Params gives for the identifier.
TEST (ParameterLayout, EngineIndexesMatchTheHostLayout)
{
    namespace id = ParameterIds;
    KivCore core;
    auto& params = *core.getParams();
    // Offsets check how a run is laid out. LFO phases lie side by side, so + 2 reaches lfophase3,
    // while rates lie lfoStride apart and lforate3 needs 2 * lfoStride. Within an envelope, attack
    // is at 0, hold at 1, sustain at 3 and release at 4. layerParameter() counts layers from 0, so
    // layer 1 with layerTranspose is layertransposeb.
    const std::pair<int, juce::String> expected[] = {
        { EngineIndex::volume, id::volume },
        { EngineIndex::portamentoMode, id::portamentomode },
        { EngineIndex::portamentoIntensity, id::portamentointensity },
        { EngineIndex::numVoices, id::numvoices },
        { EngineIndex::polyMode, id::polymode },
        { EngineIndex::pitchBendRange, id::globalpitchbendrange },
        { EngineIndex::pitchWheel, id::pitchwheel },
        { EngineIndex::modulationWheel, id::modulationwheel },
        { EngineIndex::filterCutoff, id::filtercutoff },
        { EngineIndex::filterResonance, id::filterresonance },
        { EngineIndex::filterMode, id::filtermode },
        { EngineIndex::filterKeyboard, id::filterkeyboardvalue },
        { EngineIndex::filterEnvelope, id::filterenvelope },
        { EngineIndex::filterLayerA + 3, id::filterlayerd },
        { EngineIndex::lfoPhase1 + 2, id::lfophase3 },
        { EngineIndex::globalVelocity, id::globalvelocity },
        { EngineIndex::portamentoTime, id::portamentotime },
        { EngineIndex::lfoRate1, id::lforate1 },
        { EngineIndex::lfoRate1 + 2 * EngineIndex::lfoStride, id::lforate3 },
        { EngineIndex::lfoTrigger1 + EngineIndex::lfoStride, id::lfotrigger2 },
        { EngineIndex::ampEnvelopeBase, id::adsrampattack },
        { EngineIndex::ampEnvelopeBase + 4, id::adsramprelease },
        { EngineIndex::filterEnvelopeBase + 3, id::adsrvcfsustain },
        { EngineIndex::modEnvelopeBase + 1, id::adsrmodhold },
        { EngineIndex::sampleHiss, id::samplehiss },
        { EngineIndex::sampleSaturation, id::samplesaturation },
        { EngineIndex::layerParameter (0, EngineIndex::layerEnabled), id::sampleenableda },
        { EngineIndex::layerParameter (1, EngineIndex::layerTranspose), id::layertransposeb },
        { EngineIndex::layerParameter (2, EngineIndex::layerVolume), id::samplevolumec },
        { EngineIndex::layerParameter (3, EngineIndex::layerPan), id::samplepand },
        { EngineIndex::layerParameter (0, EngineIndex::layerStretch), id::samplestretcha },
        { EngineIndex::layerParameter (1, EngineIndex::layerTune), id::sampletuneb },
        { EngineIndex::layerParameter (2, EngineIndex::layerFineTune), id::samplefinetunec },
        { EngineIndex::layerParameter (3, EngineIndex::layerDelay), id::sampledelayd },
        { EngineIndex::ampCrush, id::adsrampcrush },
        { EngineIndex::filterCrush, id::adsrvcfcrush },
        { EngineIndex::modCrush, id::adsrmodcrush },
        { EngineIndex::oneShot, id::oneshot },
        { EngineIndex::lfoUnipolar1 + 2, id::lfounipolar3 },
        { EngineIndex::masterTune, id::mastertune },
        { EngineIndex::matrixAmount0, id::mod_amount_index_start },
        { EngineIndex::matrixAmount0 + 9, id::mod_amount_index_start_9 },
        { EngineIndex::velocityCurve, id::velocitycurve },
        { EngineIndex::sampleJitter, id::samplejitter },
        { EngineIndex::lfoWaveform2, id::lfowaveform2 },
        { EngineIndex::lfoSync3, id::lfosync3 },
        { EngineIndex::sampleBits, id::samplebits },
        { EngineIndex::sampleSampleRate, id::samplesamplerate },
        { EngineIndex::resamplerMode, id::sampleresamplermode },
        { EngineIndex::layerParameter (1, EngineIndex::layerStart), id::samplestartb },
        { EngineIndex::layerParameter (2, EngineIndex::layerEnd), id::sampleendc },
        { EngineIndex::layerParameter (3, EngineIndex::layerLoopStart), id::sampleloopstartd },
        { EngineIndex::layerParameter (0, EngineIndex::layerLoopEnd), id::sampleloopenda },
        { EngineIndex::resonanceA + 3, id::resonanced },
        { EngineIndex::eqEnabled, id::effecteq1enabled },
        { EngineIndex::eqFrequency, id::effecteq1freq },
        { EngineIndex::eqAmount, id::effecteq1amount },
        { EngineIndex::eqQ, id::effecteq1q },
        { EngineIndex::reverbOn, id::effectreverbon },
        { EngineIndex::reverbAmount, id::effectreverbamount },
        { EngineIndex::delayOn, id::effectdelayon },
        { EngineIndex::delayAmount, id::effectdelayamount },
        { EngineIndex::delayTimeSpread, id::effectdelaytimespread },
        { EngineIndex::delaySpread, id::effectdelayspread },
        { EngineIndex::delayFeedback, id::effectdelayfeedback },
        { EngineIndex::chorusEnabled, id::chorusenabled },
        { EngineIndex::chorusOne, id::chorusone },
        { EngineIndex::chorusTwo, id::chorustwo },
        { EngineIndex::reverbHigh, id::effectreverbhigh },
        { EngineIndex::delaySync, id::effectdelaysync },
        { EngineIndex::delayTime, id::effectdelaytime },
        { EngineIndex::delayDepth, id::effectdelaydepth },
        { EngineIndex::delayHigh, id::effectdelayhigh },
        { EngineIndex::bias, id::sampleasymemuii },
        { EngineIndex::parameterSource0 + 3, id::parammodmatrix3 },
        { EngineIndex::effectHighPass, id::effecteqhp },
    };

    for (const auto& [index, identifier] : expected)
        EXPECT_EQ (params.getIndex (identifier), index) << identifier;
}
