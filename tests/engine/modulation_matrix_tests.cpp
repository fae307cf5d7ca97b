#include <gtest/gtest.h>

#include <functional>

#include "EngineTestHelpers.h"
#include "params/EngineIndex.h"
#include "params/ParameterIds.h"

using namespace enginetest;
namespace id = ParameterIds;

namespace
{
enum Source
{
    velocity = 6,
    alternate = 9,
    keyboard = 14,
    one = 16,
};

const juce::String& amountOf (int slot)
{
    static const juce::String* amounts[] = { &id::mod_amount_index_start,   &id::mod_amount_index_start_1,
                                             &id::mod_amount_index_start_2, &id::mod_amount_index_start_3,
                                             &id::mod_amount_index_start_4, &id::mod_amount_index_start_5,
                                             &id::mod_amount_index_start_6, &id::mod_amount_index_start_7,
                                             &id::mod_amount_index_start_8, &id::mod_amount_index_start_9 };
    return *amounts[slot];
}

/** The amount knob position for a raw amount a = (2x - 1)³. */
float knobFor (float amount)
{
    return 0.5f * (std::cbrt (amount) + 1.0f);
}

void route (EngineRig& rig, int slot, int source, int target, float amount)
{
    rig.helper().setMatrixTarget (slot, target);
    rig.helper().setMatrixSource (slot, source);
    rig.set (amountOf (slot), knobFor (amount));
}

} // namespace

TEST (ModulationMatrix, WithoutSlotsEveryModulatedValueIsItsValue)
{
    EngineRig rig;
    for (int note : { 48, 60, 72 })
        rig.noteOn (note, 0.7f);
    rig.render (4410);

    auto& helper = rig.helper();
    for (int k = 0; k < ParamHelper::numValues; ++k)
    {
        ASSERT_EQ (helper.modulatedValues[(size_t) k].load(), helper.values[(size_t) k].load()) << k;
        ASSERT_EQ (helper.modulationOffsets[(size_t) k].load(), 0.0f) << k;
        for (int v = 0; v < 3; ++v)
        {
            ASSERT_EQ (rig.voices().getVoice (v).getModulation().offset (k), 0.0f) << k;
            ASSERT_EQ (rig.voices().getVoice (v).getModulation().modulated (k), helper.values[(size_t) k].load()) << k;
        }
    }
}

TEST (ModulationMatrix, ASourceMovesItsTargetByAmountTimesRange)
{
    // "mastertune" spans 12 semitones per unit of amount.
    struct Case
    {
        float amount;
        double expectedNote;
    };

    for (const auto& c : { Case { 1.0f, 72.0 }, Case { -1.0f / 12.0f, 59.0 }, Case { 0.5f, 66.0 } })
    {
        EngineRig rig;
        route (rig, 0, one, EngineIndex::masterTune, c.amount);
        EXPECT_NEAR (rig.pitchOf (60), noteFrequency (c.expectedNote), noteFrequency (c.expectedNote) * 0.003) << c.amount;
        EXPECT_NEAR (rig.voices().getVoice (0).getModulation().offset (EngineIndex::masterTune), 12.0f * c.amount, 1e-4f);
    }
}

TEST (ModulationMatrix, SlotsOnOneTargetAddUp)
{
    EngineRig rig;
    route (rig, 0, one, EngineIndex::masterTune, 0.5f);
    route (rig, 3, one, EngineIndex::masterTune, 1.0f / 12.0f);
    EXPECT_NEAR (rig.pitchOf (60), noteFrequency (67), noteFrequency (67) * 0.003);
}

TEST (ModulationMatrix, ASlotAimedAtAnAmountScalesThatSlotBySource)
{
    // Slot 0 moves "mastertune" by velocity × 12 semitones through slot 1,
    // which targets slot 0's amount: 12 × a1 × VEL × source of slot 0 ("1").
    EngineRig rig;
    route (rig, 0, one, EngineIndex::masterTune, 0.0f);
    route (rig, 1, velocity, EngineIndex::matrixAmount0, 1.0f);

    EXPECT_NEAR (rig.pitchOf (60, 1.0f), noteFrequency (72), noteFrequency (72) * 0.003);
    EXPECT_NEAR (rig.pitchOf (60, 0.5f), noteFrequency (66), noteFrequency (66) * 0.003);
}

TEST (ModulationMatrix, AlternateFlipsWithEveryNote)
{
    EngineRig rig;
    route (rig, 0, alternate, EngineIndex::masterTune, 1.0f / 12.0f);

    const double first = rig.pitchOf (60);
    const double second = rig.pitchOf (60);
    const double third = rig.pitchOf (60);
    EXPECT_NEAR (first, noteFrequency (61), 1.0);
    EXPECT_NEAR (second, noteFrequency (59), 1.0);
    EXPECT_NEAR (third, noteFrequency (61), 1.0);
}

TEST (ModulationMatrix, ModulationIsPerVoice)
{
    // The velocity of each note moves only its own pitch.
    EngineRig rig;
    route (rig, 0, velocity, EngineIndex::masterTune, 1.0f);
    rig.noteOn (48, 1.0f);  // up 12: sounds as 60
    rig.noteOn (66, 0.0f);  // stays 66
    rig.render (4410);
    const auto sound = rig.render (44100);
    EXPECT_GT (toneMagnitude (sound, noteFrequency (60)), 0.1);
    EXPECT_LT (toneMagnitude (sound, noteFrequency (48)), 0.01);
    EXPECT_GT (toneMagnitude (sound, noteFrequency (66)), 0.1);
}

TEST (ModulationMatrix, SettingsReadBeforeTheMatrixStepAreTheVoicesOwn)
{
    // The LFO rate (like the envelope times) is read before the voice's matrix
    // step of the sample: each voice must read what its own step left, never
    // the step of the voice rendered before it.
    EngineRig rig;
    route (rig, 0, keyboard, EngineIndex::lfoRate1, 0.01f);

    struct Note
    {
        int key;
        float velocity;
    };
    const Note notes[] = { { 36, 0.2f }, { 96, 1.0f }, { 60, 0.6f } };
    for (const auto& note : notes)
        rig.noteOn (note.key, note.velocity);
    rig.render (64);

    const float baseRate = 200.0f * 0.3f * 0.3f * 0.3f;
    for (int v = 0; v < 3; ++v)
    {
        const auto& voice = rig.voices().getVoice (v);
        const float keyFollow = (float) notes[v].key / 24.0f - 2.5f;
        EXPECT_NEAR (voice.getLfo (0).getRate(), baseRate + 200.0f * 0.01f * keyFollow, 1e-3f) << v;
        EXPECT_NEAR (voice.getModulation().offset (EngineIndex::lfoRate1), 200.0f * 0.01f * keyFollow, 1e-4f) << v;
    }
}

TEST (ModulationMatrix, EverySourceMovesThePitchByItsValue)
{
    // Slot 0 carries one source into "mastertune" at amount 1/12, so C6 (on
    // the built-in sine) is moved by the source's value in semitones. Each row sets its source up
    // before the note (and, for values the note start resets or draws, right
    // after it) and gives the value the source should then have.
    struct Row
    {
        const char* name;
        int source;
        std::function<void (EngineRig&)> before;
        std::function<double (EngineRig&)> after;
    };

    auto voice = [] (EngineRig& rig) -> SamplerVoice& { return rig.voices().getVoice (0); };
    const auto nothing = [] (EngineRig&) {};
    const auto constant = [] (double v) { return [v] (EngineRig&) { return v; }; };

    const std::vector<Row> rows {
        { "ENV1", 0, [] (EngineRig& r) { r.set (id::adsrampsustain, 0.5f); }, constant (0.5) },
        { "ENV2", 1, [] (EngineRig& r) { r.set (id::adsrvcfsustain, 0.25f); }, constant (0.25) },
        { "ENV3", 2, [] (EngineRig& r) { r.set (id::adsrmodsustain, 0.75f); }, constant (0.75) },
        { "LFO1 unipolar", 3,
          [] (EngineRig& r) {
              // Frozen (rate 0) at a quarter cycle of the sine: +1, unipolar +2.
              r.setPlain (id::lfowaveform1, 5.0f);
              r.set (id::lforate1, 0.0f);
              r.set (id::lfotrigger1, 1.0f);
              r.set (id::lfophase1, 64.0f / 255.0f);
              r.set (id::lfounipolar1, 1.0f);
          },
          constant (2.0) },
        { "LFO2", 4,
          [] (EngineRig& r) {
              // Frozen in the low half of the rectangle: -1.
              r.setPlain (id::lfowaveform2, 2.0f);
              r.set (id::lforate2, 0.0f);
              r.set (id::lfotrigger2, 1.0f);
              r.set (id::lfophase2, 0.75f);
          },
          constant (-1.0) },
        { "VEL", 6, nothing, constant (0.5) }, // velocity 0.5 at the centre curve: 2 × 0.25
        { "PW", 7, [] (EngineRig& r) { r.setPlain ("pitchwheel", 0.75f); }, constant (0.5) }, // bend range 0
        { "MW", 8, [] (EngineRig& r) { r.helper().modWheel = 0.4f; }, constant (0.4) },
        { "RND1", 10, nothing, [voice] (EngineRig& r) { return (double) voice (r).getRandomValue (0); } },
        { "RND4", 13, nothing, [voice] (EngineRig& r) { return (double) voice (r).getRandomValue (3); } },
        { "KEYB", 14, nothing, constant (84.0 / 24.0 - 2.5) },
        { "AT", 15, nothing,
          [voice] (EngineRig& r) {
              voice (r).pressure = 0.6f;
              return 0.6;
          } },
        { "P 1", 17, [] (EngineRig& r) { r.set (id::parammodmatrix0, 0.3f); }, constant (0.3) },
        { "P 2", 18, [] (EngineRig& r) { r.set (id::parammodmatrix1, 0.8f); }, constant (0.8) },
        { "P 3", 19, [] (EngineRig& r) { r.set (id::parammodmatrix2, 0.2f); }, constant (-0.6) }, // bipolar: 2x - 1
        { "P 4", 20, [] (EngineRig& r) { r.set (id::parammodmatrix3, 0.9f); }, constant (0.8) },
    };

    for (const auto& row : rows)
    {
        EngineRig rig;
        rig.useBuiltInWaveform ("Sine");
        route (rig, 0, row.source, EngineIndex::masterTune, 1.0f / 12.0f);
        row.before (rig);
        rig.render (64);

        rig.noteOn (84, 0.5f);
        const double expected = row.after (rig);
        rig.render (4410);
        const double frequency = zeroCrossingFrequency (rig.render (11025));
        EXPECT_NEAR (12.0 * std::log2 (frequency / noteFrequency (84)), expected, 0.01) << row.name;
    }
}

TEST (ModulationMatrix, ChangedSlotsTakeEffectAtTheNextSample)
{
    // A sounding voice keeps its offsets from sample to sample while the slots
    // stay; each change of a slot must move them at the very next sample: an
    // old target back to its value, a new source read at once.
    EngineRig rig;
    route (rig, 0, one, EngineIndex::masterTune, 0.5f);
    rig.noteOn (60, 0.7f);
    rig.render (64);

    auto& helper = rig.helper();
    const auto& voice = rig.voices().getVoice (0);
    const auto& modulation = voice.getModulation();
    const auto effective = [&] (int slot) { return helper.matrixEffectiveAmounts[(size_t) slot].load(); };

    struct Step
    {
        const char* name;
        std::function<void()> change;
        std::function<float()> expectedTune, expectedVolume, expectedCutoff;
    };
    const auto zero = [] { return 0.0f; };
    const std::vector<Step> steps {
        { "moved to volume", [&] { helper.setMatrixTarget (0, EngineIndex::volume); }, zero,
          [&] { return effective (0); }, zero },
        { "reads the velocity", [&] { helper.setMatrixSource (0, velocity); }, zero,
          [&] { return voice.getVelocityGain() * effective (0); }, zero },
        { "a second slot on cutoff", [&] { route (rig, 1, one, EngineIndex::filterCutoff, 0.25f); }, zero,
          [&] { return voice.getVelocityGain() * effective (0); }, [&] { return effective (1); } },
        { "the first cleared", [&] { helper.setMatrixTarget (0, -1); }, zero, zero, [&] { return effective (1); } },
        { "the second moved onto tune", [&] { helper.setMatrixTarget (1, EngineIndex::masterTune); },
          [&] { return effective (1); }, zero, zero },
        { "both on tune", [&] { route (rig, 0, one, EngineIndex::masterTune, 0.5f); },
          [&] { return effective (0) + effective (1); }, zero, zero },
        { "the second on cutoff reading no source",
          [&] {
              helper.setMatrixTarget (1, EngineIndex::filterCutoff);
              helper.matrixSources[1] = (int16_t) -1; // as a damaged state might leave it
          },
          [&] { return effective (0); }, zero, zero },
        { "the second reads again", [&] { helper.setMatrixSource (1, one); }, [&] { return effective (0); }, zero,
          [&] { return effective (1); } },
    };

    for (const auto& step : steps)
    {
        step.change();
        rig.render (1);
        EXPECT_FLOAT_EQ (modulation.offset (EngineIndex::masterTune), step.expectedTune()) << step.name;
        EXPECT_FLOAT_EQ (modulation.offset (EngineIndex::volume), step.expectedVolume()) << step.name;
        EXPECT_FLOAT_EQ (modulation.offset (EngineIndex::filterCutoff), step.expectedCutoff()) << step.name;
    }
}
