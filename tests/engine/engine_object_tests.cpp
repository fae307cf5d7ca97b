#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "common/TestHelpers.h"
#include "EngineTestHelpers.h"
#include "params/EngineIndex.h"
#include "processor/ParameterIds.h"

using namespace enginetest;
namespace id = ParameterIds;

TEST (EngineObject, TableIndexesMatchTheHostLayout)
{
    KivCore core;
    auto& params = *core.getParams();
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
        { EngineIndex::eqFrequency, id::effecteq1freq },
        { EngineIndex::eqAmount, id::effecteq1amount },
        { EngineIndex::eqQ, id::effecteq1q },
        { EngineIndex::reverbAmount, id::effectreverbamount },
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

TEST (EngineObject, ListenerTurnsEngineSettingsIntoActions)
{
    EngineRig rig;
    auto& engine = rig.engine();

    engine.parameterChanged (EngineIndex::pitchBendRange, 1.0f);
    EXPECT_FLOAT_EQ (rig.helper().pitchBendRange.load(), 24.0f);
    engine.parameterChanged (EngineIndex::pitchBendRange, 0.0f);
    EXPECT_FLOAT_EQ (rig.helper().pitchBendRange.load(), 0.0f);

    engine.parameterChanged (EngineIndex::pitchWheel, 0.0f);
    EXPECT_FLOAT_EQ (rig.helper().pitchBend.load(), -1.0f);
    engine.parameterChanged (EngineIndex::pitchWheel, 0.75f);
    EXPECT_FLOAT_EQ (rig.helper().pitchBend.load(), 0.5f);

    engine.parameterChanged (EngineIndex::resamplerMode, 2.6f);
    EXPECT_EQ (rig.voices().getResamplerMode(), 3);
}

TEST (EngineObject, ExtremeAndBrokenValuesRecoverToFiniteOutput)
{
    EngineRig rig;
    auto& params = rig.params();
    std::mt19937 random (7);

    // Every matrix slot aimed somewhere, from some source, at full amount.
    for (int slot = 0; slot < ParamHelper::numMatrixSlots; ++slot)
    {
        rig.helper().setMatrixTarget (slot, (int) (random() % ParamHelper::numValues));
        rig.helper().setMatrixSource (slot, (int) (random() % ParamHelper::numModulationSources));
    }

    juce::StringArray identifiers;
    params.forEachParameter ([&] (const juce::String& identifier, juce::RangedAudioParameter&) { identifiers.add (identifier); });
    identifiers.removeString (id::presetup);
    identifiers.removeString (id::presetdown);
    std::vector<int> indexes;
    for (const auto& identifier : identifiers)
        indexes.push_back (params.getIndex (identifier));

    auto renderIsFinite = [&] (int n) {
        std::vector<float> right;
        const auto left = rig.render (n, &right);
        for (size_t i = 0; i < left.size(); ++i)
            if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                return false;
        return true;
    };

    auto playChord = [&] {
        for (int note : { 36, 60, 97 })
            rig.noteOn (note, 0.9f);
    };

    // Every parameter at both ends of its range, through the host tree.
    playChord();
    for (const auto& identifier : identifiers)
    {
        for (float end : { 0.0f, 1.0f })
        {
            params.getParameter (identifier)->setValueNotifyingHost (end);
            playChord();
            ASSERT_TRUE (renderIsFinite (64)) << identifier << " at " << end;
        }
    }

    // Values no host would send, straight into the listeners.
    const float broken[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1e30f, -1e30f };
    for (int index : indexes)
    {
        for (float value : broken)
        {
            rig.helper().parameterChanged (index, value);
            rig.engine().parameterChanged (index, value);
        }
        playChord();
        ASSERT_TRUE (renderIsFinite (64)) << index;
    }

    for (float sampleRate : { 8000.0f, 192000.0f, 0.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        rig.engine().setSampleRate (sampleRate);
        playChord();
        ASSERT_TRUE (renderIsFinite (256)) << sampleRate;
    }
    rig.engine().setSampleRate ((float) rate);

    // Back to the defaults and an empty matrix: a note sounds as on a fresh instance.
    for (int slot = 0; slot < ParamHelper::numMatrixSlots; ++slot)
        rig.helper().setMatrixTarget (slot, -1);
    params.forEachParameter ([&] (const juce::String& identifier, juce::RangedAudioParameter& parameter) {
        if (identifier == id::presetup || identifier == id::presetdown || identifier == id::panic)
            return;
        const int index = params.getIndex (identifier);
        rig.helper().parameterChanged (index, parameter.getDefaultValue());
        rig.engine().parameterChanged (index, parameter.convertFrom0to1 (parameter.getDefaultValue()));
    });
    params.microTuning.resetToIdentity();
    rig.render (2048);

    rig.noteOn (60);
    rig.render (4410);
    const auto sound = rig.render (22050);
    EXPECT_NEAR (rms (sound), 0.6 * 0.75 * 1.36 / 1.7320508, 0.02);
    EXPECT_NEAR (zeroCrossingFrequency (sound), noteFrequency (60), 1.0);
}
