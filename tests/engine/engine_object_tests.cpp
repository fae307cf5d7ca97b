/*
 * Drives a whole engine through its parameter listeners and checks what they make of ordinary and
 * broken values. The first test reads back converted settings. The second is one long sequence on
 * a single rig: fill the matrix, sweep the ranges, send broken values, change the sample rate,
 * restore the defaults, then measure a note. Each stage starts from the state the one before it
 * left, so their order matters.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "EngineTestHelpers.h"
#include "common/TestHelpers.h"
#include "params/EngineIndex.h"
#include "params/ParameterIds.h"

using namespace enginetest;
namespace id = ParameterIds;

TEST (EngineObject, ListenerTurnsEngineSettingsIntoActions)
{
    EngineRig rig;
    auto& engine = rig.engine();

    engine.parameterChanged (EngineIndex::pitchBendRange, 1.0f);
    EXPECT_FLOAT_EQ (rig.helper().pitchBendRange.load(), 24.0f);
    engine.parameterChanged (EngineIndex::pitchBendRange, 0.0f);
    EXPECT_FLOAT_EQ (rig.helper().pitchBendRange.load(), 0.0f);

    // The wheel value v becomes 2v - 1, so 0 gives -1 and 0.75 gives 0.5.
    engine.parameterChanged (EngineIndex::pitchWheel, 0.0f);
    EXPECT_FLOAT_EQ (rig.helper().pitchBend.load(), -1.0f);
    engine.parameterChanged (EngineIndex::pitchWheel, 0.75f);
    EXPECT_FLOAT_EQ (rig.helper().pitchBend.load(), 0.5f);

    // The mode is rounded to the nearest whole number: cutting off the fraction of 2.6 would give
    // 2.
    engine.parameterChanged (EngineIndex::resamplerMode, 2.6f);
    EXPECT_EQ (rig.voices().getResamplerMode(), 3);
}

TEST (EngineObject, ExtremeAndBrokenValuesRecoverToFiniteOutput)
{
    EngineRig rig;
    // A fixed seed gives the same matrix in every run, so a failure can be repeated.
    std::mt19937 random (7);

    // Every matrix slot aimed somewhere, from some source, at full amount.
    for (int slot = 0; slot < ParamHelper::numMatrixSlots; ++slot)
    {
        rig.helper().setMatrixTarget (slot, (int) (random() % ParamHelper::numValues));
        rig.helper().setMatrixSource (slot, (int) (random() % ParamHelper::numModulationSources));
    }

    juce::StringArray identifiers;
    for (const auto& row : kivhost::expectedParameters)
        identifiers.add (row.identifier);
    identifiers.add ("pitchwheel");
    identifiers.add ("modulationwheel");
    identifiers.removeString (id::presetup);
    identifiers.removeString (id::presetdown);
    std::vector<int> indexes;
    for (const auto& identifier : identifiers)
        indexes.push_back (EngineRig::indexOf (identifier));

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
    // Nothing is set back inside the loop: each parameter stays at 1 while the later ones are
    // swept.
    for (const auto& identifier : identifiers)
    {
        for (float end : { 0.0f, 1.0f })
        {
            rig.set (identifier, end);
            playChord();
            ASSERT_TRUE (renderIsFinite (64)) << identifier << " at " << end;
        }
    }

    // Values no host would send, straight into the listeners.
    const float broken[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1e30f, -1e30f };
    for (int index : indexes)
    {
        // All five values go in before the render, which therefore runs on whatever state the
        // whole series leaves, with -1e30 sent last.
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
    // The loop above ends on a NaN rate, so a real one must be set before level and pitch are
    // measured.
    rig.engine().setSampleRate ((float) rate);

    // Back to the defaults and an empty matrix: a note sounds as on a fresh instance.
    for (int slot = 0; slot < ParamHelper::numMatrixSlots; ++slot)
        rig.helper().setMatrixTarget (slot, -1);
    for (int index = 0; index < EngineIndex::numParameters; ++index)
    {
        // The helper takes a fraction of the parameter's maximum, the engine the plain value, so
        // one default is passed in two scales.
        rig.helper().parameterChanged (index, EngineRig::defaultOf (index) / EngineRig::maximumOf (index));
        rig.engine().parameterChanged (index, EngineRig::defaultOf (index));
    }
    rig.microTuning().resetToIdentity();
    rig.render (2048);

    rig.noteOn (60);
    rig.render (4410);
    const auto sound = rig.render (22050);
    // The expected level is 0.612 / 1.732, about 0.353, so 0.333 to 0.373 passes.
    EXPECT_NEAR (rms (sound), 0.6 * 0.75 * 1.36 / 1.7320508, 0.02);
    EXPECT_NEAR (zeroCrossingFrequency (sound), noteFrequency (60), 1.0);
}
