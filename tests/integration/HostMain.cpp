/*
 * Loads the built plug-ins for the tests and holds the test program's main. A slot per format
 * keeps the location, the format object and the scanned description, and the last two are filled
 * on first use. main swaps HOME before JUCE starts, lets GoogleTest take its options, applies the
 * remaining arguments as plug-in locations, runs the tests and drops the format objects while JUCE
 * is still up.
 */
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>

namespace kivhost
{
namespace
{
    // The format object and description are null until first needed, and again after
    // releasePluginFormats; the location stays.
    struct FormatSlot
    {
        juce::String location;
        std::unique_ptr<juce::AudioPluginFormat> format;
        std::unique_ptr<juce::PluginDescription> description;
    };

    std::map<PluginFormat, FormatSlot>& slots()
    {
        // Built on the first call from the locations compiled in, which the command line may then
        // replace.
        static std::map<PluginFormat, FormatSlot> formats = []
        {
            std::map<PluginFormat, FormatSlot> defaults;
            defaults[PluginFormat::vst3].location = KIV_HOST_VST3_BUNDLE;
            defaults[PluginFormat::vst2].location = KIV_HOST_VST2_LIBRARY;
            return defaults;
        }();
        return formats;
    }

    juce::AudioPluginFormat& formatObject (PluginFormat format)
    {
        // One format object per slot serves both the scan and the creation of instances.
        auto& slot = slots()[format];

        if (slot.format == nullptr)
        {
            if (format == PluginFormat::vst3)
                slot.format = std::make_unique<juce::VST3PluginFormat>();
            else
                slot.format = std::make_unique<juce::VSTPluginFormat>();
        }

        return *slot.format;
    }
} // namespace

juce::String formatName (PluginFormat format)
{
    return format == PluginFormat::vst3 ? "VST3" : "VST2";
}

void setPluginLocation (PluginFormat format, const juce::String& path)
{
    auto& slot = slots()[format];
    slot.location = path;
    // The description belongs to the old file, so the next lookup must scan the new one.
    slot.description.reset();
}

juce::String pluginLocation (PluginFormat format)
{
    return slots()[format].location;
}

const juce::PluginDescription* findPluginDescription (PluginFormat format, juce::String& error)
{
    auto& slot = slots()[format];

    // Only a successful scan is kept; after a failure the next call looks at the file again.
    if (slot.description != nullptr)
        return slot.description.get();

    if (! juce::File (slot.location).exists())
    {
        error = formatName (format) + " plug-in not found at " + slot.location;
        return nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    formatObject (format).findAllTypesForFile (found, slot.location);

    if (found.size() != 1)
    {
        error = formatName (format) + " scan of " + slot.location + " found "
                + juce::String (found.size()) + " plug-ins instead of one";
        return nullptr;
    }

    // Takes the description out of the array, which would otherwise delete it on return.
    slot.description.reset (found.removeAndReturn (0));
    return slot.description.get();
}

std::unique_ptr<juce::AudioPluginInstance> createPluginInstance (PluginFormat format, juce::String& error)
{
    const auto* description = findPluginDescription (format, error);

    if (description == nullptr)
        return nullptr;

    auto instance = formatObject (format).createInstanceFromDescription (*description, 48000.0, 512, error);

    // Makes sure that a null result comes with a text, even when the framework gives none.
    if (instance == nullptr && error.isEmpty())
        error = formatName (format) + " instance could not be created";

    return instance;
}

void releasePluginFormats()
{
    for (auto& entry : slots())
    {
        entry.second.description.reset();
        entry.second.format.reset();
    }
}

void runMessageLoopFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool runMessageLoopUntil (const std::function<bool()>& holds, int everyMs)
{
    const auto watchdog = juce::Time::getMillisecondCounter() + 60000u;
    // The check comes before the loop runs, so a condition that already holds returns at once. The
    // time limit is looked at between turns of everyMs.
    while (! holds())
    {
        if (juce::Time::getMillisecondCounter() > watchdog)
            return false;
        runMessageLoopFor (everyMs);
    }
    return true;
}
} // namespace kivhost

namespace
{
// The plug-ins keep a settings file under HOME; a test run must never touch
// the real one, so the whole process gets a fresh home of its own.
juce::File useTemporaryHome()
{
    // The random number keeps test runs going on at the same time out of each other's folders.
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("kiv-host-home-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    return folder;
}

// Takes everything after the first equals sign, so --vst3=/tmp/a=b.vst3 gives /tmp/a=b.vst3. False
// means the argument is neither location option.
bool applyLocationArgument (const juce::String& argument)
{
    if (argument.startsWith ("--vst3="))
        kivhost::setPluginLocation (kivhost::PluginFormat::vst3, argument.fromFirstOccurrenceOf ("=", false, false));
    else if (argument.startsWith ("--vst2="))
        kivhost::setPluginLocation (kivhost::PluginFormat::vst2, argument.fromFirstOccurrenceOf ("=", false, false));
    else
        return false;

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const auto home = useTemporaryHome();
    int result = 0;

    {
        // This scope shuts JUCE down before the temporary home is deleted.
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);

        // InitGoogleTest has removed the options it knows from argv, so whatever is left must be a
        // location.
        for (int i = 1; i < argc; ++i)
        {
            if (! applyLocationArgument (argv[i]))
            {
                std::cerr << "usage: kiv_plugin_host [gtest options] [--vst3=bundle] [--vst2=library]\n";
                return 2;
            }
        }

        result = RUN_ALL_TESTS();
        // The slots are static and would otherwise outlive JUCE, which the format objects need
        // when they are destroyed.
        kivhost::releasePluginFormats();
    }

    home.deleteRecursively();
    return result;
}
