#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "common/TestHelpers.h"

int main (int argc, char** argv)
{
    // The settings file lands under HOME; keep every test run away from the
    // user's real settings.
    kivtest::useTemporaryHome();

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    kivtest::removeTemporaryHome();
    return result;
}
