#include <cstring>
#include <mutex>

#include "formats/clap/KivClapWrapper.h"

// The library's one exported symbol, its factory and the plug-in's descriptor.

namespace
{
// Hosts store this identifier in their sessions: it must never change.
constexpr const char* pluginId = "com.kiv-quorsonic.kiv-sampler";

const char* const features[] = { kivclap::featureInstrument, kivclap::featureSampler, nullptr };

// init and deinit may come more than once and from more than one thread; they
// only count, JUCE is set up by the instances themselves.
std::mutex entryMutex;
int entryCount = 0;

bool entryInit (const char* pluginPath)
{
    if (pluginPath == nullptr)
        return false;

    const std::lock_guard<std::mutex> lock (entryMutex);
    ++entryCount;
    return true;
}

void entryDeinit()
{
    const std::lock_guard<std::mutex> lock (entryMutex);
    if (entryCount > 0)
        --entryCount;
}

const clap_plugin_factory pluginFactory {
    [] (const clap_plugin_factory*) { return 1u; },
    [] (const clap_plugin_factory*, uint32_t index) {
        return index == 0 ? &KivClapWrapper::descriptor() : nullptr;
    },
    [] (const clap_plugin_factory*, const clap_host* host, const char* id) -> const clap_plugin* {
        if (id == nullptr || std::strcmp (id, pluginId) != 0)
            return nullptr;
        return KivClapWrapper::create (host);
    }
};

const void* entryGetFactory (const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp (factoryId, kivclap::pluginFactoryId) == 0)
        return &pluginFactory;
    return nullptr;
}
} // namespace

const clap_plugin_descriptor& KivClapWrapper::descriptor()
{
    static const clap_plugin_descriptor description {
        { kivclap::versionMajor, kivclap::versionMinor, kivclap::versionRevision },
        pluginId,
        JucePlugin_Name,
        JucePlugin_Manufacturer,
        JucePlugin_ManufacturerWebsite,
        "",
        "",
        JucePlugin_VersionString,
        JucePlugin_Desc,
        features
    };
    return description;
}

#if JUCE_WINDOWS
 #define KIV_CLAP_EXPORT __declspec (dllexport)
#else
 #define KIV_CLAP_EXPORT __attribute__ ((visibility ("default")))
#endif

extern "C" KIV_CLAP_EXPORT const clap_plugin_entry clap_entry {
    { kivclap::versionMajor, kivclap::versionMinor, kivclap::versionRevision },
    entryInit,
    entryDeinit,
    entryGetFactory
};
