#pragma once

#include "PluginHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace kivhost
{
/** A test that runs once per format, each time with a new instance of the
    built plug-in, made as a host makes it. Main thread. */
class PluginTest : public ::testing::TestWithParam<PluginFormat>
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = createPluginInstance (GetParam(), error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override
    {
        plugin.reset();
        runMessageLoopFor (10);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace kivhost
