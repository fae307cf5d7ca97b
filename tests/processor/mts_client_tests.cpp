#include <gtest/gtest.h>

#include <dlfcn.h>

#include "params/MtsEspClient.h"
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
#endif
