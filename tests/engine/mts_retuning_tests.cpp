#include <gtest/gtest.h>

#include <dlfcn.h>

#include "EngineTestHelpers.h"
#include "engine/KivDacResampler.h"
#include "engine/SamplerVoice.h"
#include "engine/VoiceSampleLayer.h"
#include "params/MtsEspClient.h"
#include "params/PitchRange.h"

#include <limits>

using namespace enginetest;

#ifdef KIV_FAKE_MTS_LIBRARY
namespace
{
/** The stand-in tuning library, bound for the test's lifetime; its controls
    are reached through dlsym (the client binds the same loaded copy). */
struct FakeTuningMaster
{
    FakeTuningMaster() { bound = mts::bindLibraryForTesting (KIV_FAKE_MTS_LIBRARY); }

    ~FakeTuningMaster()
    {
        if (handle != nullptr)
        {
            setMaster (false, 0.0);
            ::dlclose (handle);
        }
        mts::bindLibraryForTesting (nullptr);
    }

    template <typename Fn>
    Fn get (const char* name)
    {
        return reinterpret_cast<Fn> (::dlsym (handle, name));
    }

    bool bound = false;
    void* handle = ::dlopen (KIV_FAKE_MTS_LIBRARY, RTLD_NOW);
    void (*setMaster) (bool, double) = get<void (*) (bool, double)> ("fake_mts_set_master");
    int (*tableCalls)() = get<int (*)()> ("fake_mts_table_calls");
};

double semitonesAbove (const std::vector<float>& sound, double note)
{
    return 12.0 * std::log2 (zeroCrossingFrequency (sound) / noteFrequency (note));
}
} // namespace

TEST (MtsRetuning, TakenPerNoteAndRefreshedOncePerBlock)
{
    FakeTuningMaster master;
    ASSERT_TRUE (master.bound);
    ASSERT_NE (master.handle, nullptr);

    constexpr int blockSize = 256;
    EngineRig rig; // its tuning registers with the library bound above
    rig.useBuiltInWaveform ("Sine");
    rig.microTuning().mtsEnabled = true;
    master.setMaster (true, 50.0); // A4 half a semitone up

    // A block as the processor renders it: the retuning is refreshed once, then
    // the samples follow.
    auto renderBlocks = [&] (int blocks) {
        std::vector<float> sound;
        for (int b = 0; b < blocks; ++b)
        {
            rig.engine().refreshRetuning();
            const auto block = rig.render (blockSize);
            sound.insert (sound.end(), block.begin(), block.end());
        }
        return sound;
    };

    // Two notes over 80 blocks ask for each note's tuning once at its start and
    // once a block, not once a sample.
    const int callsBefore = master.tableCalls();
    rig.noteOn (69);
    rig.noteOn (60);
    renderBlocks (80);
    EXPECT_LE (master.tableCalls() - callsBefore, 2 + 2 * 80);
    EXPECT_GE (master.tableCalls() - callsBefore, 2 * 80);

    // A4 alone sounds half a semitone up.
    rig.voices().requestResetAllVoices();
    rig.render (1);
    rig.noteOn (69);
    EXPECT_NEAR (semitonesAbove (renderBlocks (40), 69.0), 0.5, 0.01);

    // The master retunes: the sounding note follows from the next block on.
    master.setMaster (true, 0.0);
    const auto afterChange = renderBlocks (40);
    EXPECT_NEAR (semitonesAbove (std::vector<float> (afterChange.begin() + blockSize, afterChange.end()), 69.0), 0.0,
                 0.01);

    // Switching the tuning off takes the note home, and the library is no
    // longer asked.
    master.setMaster (true, 50.0);
    renderBlocks (1);
    rig.microTuning().mtsEnabled = false;
    const int callsOff = master.tableCalls();
    EXPECT_NEAR (semitonesAbove (renderBlocks (40), 69.0), 0.0, 0.01);
    EXPECT_EQ (master.tableCalls(), callsOff);
}
TEST (MtsRetuning, AMastersExtremeAnswersAreHeldToThePitchesThatSound)
{
    FakeTuningMaster master;
    ASSERT_TRUE (master.bound);
    auto setTable = master.get<void (*) (const double*)> ("fake_mts_set_table");
    ASSERT_NE (setTable, nullptr);

    EngineRig rig;
    rig.microTuning().mtsEnabled = true;

    struct Case
    {
        const char* name;
        double hz;      // the master's answer for every key (-1: 150 semitones over equal temperament)
        float pitch;    // what key 60 plays, semitones on the key scale
        bool ceiling;   // past the highest ratio over the zone's root (60)
    };
    const Case cases[] = {
        { "1e9 Hz", 1.0e9, PitchRange::highestPitch, true },
        { "the largest double", std::numeric_limits<double>::max(), PitchRange::highestPitch, true },
        { "150 semitones up", -1.0, 210.0f, true },
        { "not a number", std::numeric_limits<double>::quiet_NaN(), 60.0f, false },
        { "infinity", std::numeric_limits<double>::infinity(), 60.0f, false },
        { "0 Hz", 0.0, 60.0f, false },
    };
    for (const auto& c : cases)
    {
        double table[128];
        for (int key = 0; key < 128; ++key)
            table[key] = c.hz < 0.0 ? noteFrequency (key) * std::pow (2.0, 150.0 / 12.0) : c.hz;
        setTable (table);

        const float retune = rig.microTuning().retuningOf (60);
        EXPECT_NEAR (60.0f + retune, c.pitch, 1.0e-4f) << c.name;

        // The note starts at the highest ratio, its converter reading its
        // octaves from the first frame: at most 4 converter frames per
        // output frame, as any key at that ratio.
        rig.voices().requestResetAllVoices();
        rig.render (1);
        rig.noteOn (60);
        rig.render (1);
        auto& layer = rig.voices().getVoice (0).getLayer (0);
        EXPECT_EQ (layer.getPitchRatio() == PitchRange::highestRatio, c.ceiling) << c.name;
        EXPECT_LE (layer.getConverter().getStep(), 4.0f) << c.name;
        rig.render (2048);
        EXPECT_LE (layer.getConverter().getStep(), 4.0f) << c.name;
        EXPECT_EQ (layer.getConverter().getOctave(), c.ceiling ? 5 : 0) << c.name;
    }
}
#endif
