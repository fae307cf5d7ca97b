#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "common/TestHelpers.h"

#if defined(__SANITIZE_ADDRESS__) && defined(__linux__)
 #include <dlfcn.h>
#endif

namespace
{
/** Each test starts as a new user: nothing another test kept under HOME
    (settings, the default presets folder, a bank, favourites) is there. A
    suite's shared objects are gone before its end is reported, so what they
    write as they close goes too. */
struct EmptyHomeAfterEveryTest : public ::testing::EmptyTestEventListener
{
    void OnTestEnd (const ::testing::TestInfo&) override { kivtest::emptyTemporaryHome(); }
    void OnTestSuiteEnd (const ::testing::TestSuite&) override { kivtest::emptyTemporaryHome(); }
};
} // namespace

int main (int argc, char** argv)
{
    // The settings file lands under HOME; keep every test run away from the
    // user's real settings.
    kivtest::useTemporaryHome();

#if defined(__SANITIZE_ADDRESS__) && defined(__linux__)
    // The framework opens the X library itself and closes it as it shuts
    // down: the leak check at exit would then find the blocks the library
    // keeps for the rest of the process (27 kB made when an alert window's
    // title is set) held by no library, and report them. Held open to the
    // end, the library still holds them (see scripts/lsan.supp).
    (void) ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NODELETE);
#endif
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append (new EmptyHomeAfterEveryTest);
    const int result = RUN_ALL_TESTS();
    kivtest::removeTemporaryHome();
    return result;
}
