#include <gtest/gtest.h>

#include <dlfcn.h>

#include "EngineTestHelpers.h"
#include "params/MtsEspClient.h"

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
#endif
