#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

// Loading of the built plug-ins for the integration test. Everything here runs
// on the message thread, which is the process's main thread.
namespace kivhost
{
enum class PluginFormat
{
    vst3,
    vst2
};

juce::String formatName (PluginFormat format);

/** Lets GoogleTest name the format in its messages. */
inline void PrintTo (PluginFormat format, std::ostream* stream)
{
    *stream << formatName (format);
}

/** Names a test's case by its format ("VST3", "VST2"), for INSTANTIATE_TEST_SUITE_P. */
struct FormatCaseName
{
    template <typename ParamInfo>
    std::string operator() (const ParamInfo& info) const
    {
        return formatName (info.param).toStdString();
    }
};

/** Overrides where a format's plug-in is loaded from (default: the build tree). */
void setPluginLocation (PluginFormat format, const juce::String& path);
juce::String pluginLocation (PluginFormat format);

/** Scans the plug-in file once and keeps its description; null with an error text on failure. */
const juce::PluginDescription* findPluginDescription (PluginFormat format, juce::String& error);

/** A new, unprepared instance as a host creates it, or null with an error text. */
std::unique_ptr<juce::AudioPluginInstance> createPluginInstance (PluginFormat format, juce::String& error);

/** Drops the scanned descriptions and format objects; call after the last instance is gone. */
void releasePluginFormats();

/** Lets the message loop run, so that timers and asynchronous updates get delivered. */
void runMessageLoopFor (int milliseconds);

/** Lets the message loop run until the check holds, looking every everyMs;
    false when the watchdog ran out first (a minute: it only ends a plug-in
    that never gets there, however busy the machine). */
bool runMessageLoopUntil (const std::function<bool()>& holds, int everyMs = 5);
} // namespace kivhost
