/*
 * Checks the MTS-ESP client in two situations: with no library to load, where its queries give
 * neutral answers, and with a fake library whose master and call counters are driven from here.
 * The tests on the fake are compiled only when KIV_FAKE_MTS_LIBRARY names it. They bind the client
 * first, open the same file again to reach its control functions, and build the KivCore in an
 * inner scope, so that the core deregisters while the fake is still bound.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/MtsEspClient.h"
#include "params/ParameterIds.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

TEST (MtsClient, WithoutTheLibraryEveryQueryAnswersNoMaster)
{
    ASSERT_TRUE (mts::bindLibraryForTesting ("/nonexistent/libMTS.so") == false);

    auto* client = mts::MTS_RegisterClient();
    ASSERT_NE (client, nullptr);
    EXPECT_FALSE (mts::MTS_HasMaster (client));
    EXPECT_FALSE (mts::MTS_ShouldFilterNote (client, 1, 0));
    EXPECT_DOUBLE_EQ (mts::MTS_RetuningInSemitones (client, 69, 0), 0.0);
    EXPECT_NEAR (mts::MTS_NoteToFrequency (client, 69, -1), 440.0, 1e-9);
    EXPECT_STREQ (mts::MTS_GetScaleName (client), "");
    EXPECT_EQ (mts::registeredClientCount(), 0);
    mts::MTS_DeregisterClient (client);
    mts::MTS_DeregisterClient (nullptr);
}

#ifdef KIV_FAKE_MTS_LIBRARY
namespace
{
// Opens the bound library a second time. The loader hands back the copy already loaded for the
// same file, so a master set through these functions is the one the client sees. Check the handle
// before using get(), and use the fetched pointers only while the library stays loaded.
struct FakeLibrary
{
    void* handle = ::dlopen (KIV_FAKE_MTS_LIBRARY, RTLD_NOW);

    template <typename Fn>
    Fn get (const char* name)
    {
        return reinterpret_cast<Fn> (::dlsym (handle, name));
    }

    ~FakeLibrary()
    {
        if (handle != nullptr)
            ::dlclose (handle);
    }
};
} // namespace

TEST (MtsClient, EachParameterModelRegistersOnceAndDeregistersOnce)
{
    ASSERT_TRUE (mts::bindLibraryForTesting (KIV_FAKE_MTS_LIBRARY));
    FakeLibrary fake;
    ASSERT_NE (fake.handle, nullptr);
    auto registerCalls = fake.get<int (*)()> ("fake_mts_register_calls");
    auto deregisterCalls = fake.get<int (*)()> ("fake_mts_deregister_calls");
    auto setMaster = fake.get<void (*) (bool, double)> ("fake_mts_set_master");

    // The counters live in the library and may already have moved, so the expectations use
    // differences.
    const int registersBefore = registerCalls();
    const int deregistersBefore = deregisterCalls();
    {
        KivCore core;
        EXPECT_EQ (registerCalls() - registersBefore, 1);
        EXPECT_EQ (deregisterCalls() - deregistersBefore, 0);

        auto* client = core.getParams()->microTuning.mtsClient;
        EXPECT_FALSE (mts::MTS_HasMaster (client));

        // A master that raises A4 by 50 cents.
        setMaster (true, 50.0);
        EXPECT_TRUE (mts::MTS_HasMaster (client));
        // Fifty cents are 0.5 semitones; note 60 stays at 0, so the retuning is read per note.
        EXPECT_NEAR (mts::MTS_RetuningInSemitones (client, 69, 0), 0.5, 1e-9);
        EXPECT_NEAR (mts::MTS_RetuningInSemitones (client, 60, 0), 0.0, 1e-9);
        EXPECT_TRUE (mts::MTS_ShouldFilterNote (client, 1, 3));
        EXPECT_STREQ (mts::MTS_GetScaleName (client), "Fake Scale");
        setMaster (false, 0.0);
    }
    EXPECT_EQ (deregisterCalls() - deregistersBefore, 1);
    EXPECT_EQ (mts::registeredClientCount(), 0);

    mts::bindLibraryForTesting (nullptr);
}

TEST (MtsClient, TheAudioCallbackRefreshesTheRetuningOncePerBlock)
{
    ASSERT_TRUE (mts::bindLibraryForTesting (KIV_FAKE_MTS_LIBRARY));
    FakeLibrary fake;
    ASSERT_NE (fake.handle, nullptr);
    auto setMaster = fake.get<void (*) (bool, double)> ("fake_mts_set_master");
    auto tableCalls = fake.get<int (*)()> ("fake_mts_table_calls");
    {
        constexpr int blockSize = 256;
        KivCore core;
        core.setRateAndBufferSizeDetails (48000.0, blockSize);
        core.prepareToPlay (48000.0, blockSize);
        core.getParams()->getParameter (ParameterIds::mtsenabled)->setValueNotifyingHost (1.0f);
        setMaster (true, 50.0);

        juce::AudioBuffer<float> buffer (2, blockSize);
        auto render = [&] (juce::MidiBuffer midi) {
            buffer.clear();
            const juce::ScopedLock sl (core.getCallbackLock());
            core.processBlock (buffer, midi);
        };
        render ({});

        const int callsBefore = tableCalls();
        juce::MidiBuffer noteOn;
        noteOn.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 10);
        render (noteOn);
        // No note-off is sent, so note 69 is still held for the pitch checks. With the block that
        // started it this makes 31 blocks, hence at most 32 table reads.
        for (int block = 0; block < 30; ++block)
            render ({});
        EXPECT_LE (tableCalls() - callsBefore, 1 + 31) << "once at the note's start and once a block";

        auto& voice = core.getSynthEngine()->getVoiceController().getVoice (0);
        ASSERT_EQ (voice.getStartedNote(), 69);
        EXPECT_NEAR (voice.getCurrentPitch(), 69.5f, 1e-3f);

        // A master is still present, only without an offset, so the held note has to drop from
        // 69.5 to 69.0 without a new note-on.
        setMaster (true, 0.0);
        render ({});
        EXPECT_NEAR (voice.getCurrentPitch(), 69.0f, 1e-3f) << "the next block follows the master";
        setMaster (false, 0.0);
    }
    mts::bindLibraryForTesting (nullptr);
}
#endif
