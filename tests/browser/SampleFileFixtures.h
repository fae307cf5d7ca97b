#pragma once

// An instrument and a preset browser for the tests of the sample operations
// ("Copy Samples to Preset directory", "Convert wav Samples to kivwav", the
// preset's save): zones made from files, the pitch a key plays, a preset
// loaded again in a new instance. Message thread.

#include <gtest/gtest.h>

#include "browser/PresetBrowser.h"
#include "browser/SampleRunDialog.h"
#include "common/TestHelpers.h"
#include "state/StateFixtures.h"

namespace samplefiles
{
using namespace statefixtures;

/** No zone in any layer, every layer playing. */
inline void emptyInstrument (KivCore& core)
{
    auto& loader = *core.getAudioDataLoader();
    loader.setLoading (true, true);
    {
        const juce::ScopedLock sl (loader.getMappingStore().getLock());
        loader.getMappingLists().clearAllLayers();
    }
    loader.setLoading (false, false);
    for (int layer = 0; layer < MappingLists::numLayers; ++layer)
        set (core, layerIdentifier ("sampleenabled", layer), 1.0f);
}

/** A zone of its own key (low = high = root) playing the file, loaded at
    once. A file that is not there leaves a zone naming it, without audio. */
inline MappedSample* addZone (KivCore& core, int layer, const juce::File& file, int key)
{
    auto& loader = *core.getAudioDataLoader();
    auto* zone = loader.addMappedSample (layer);
    {
        const juce::ScopedLock sl (loader.getMappingStore().getLock());
        zone->url = file.getFullPathName();
        zone->lowkey = zone->highkey = zone->rootkey = key;
    }
    loader.loadSampleNow (file.getFullPathName(), zone, false, true);
    return zone;
}

/** The pitch a note plays at, 0 for silence: each zone plays its sample at
    its own pitch on its root key. */
inline double pitchAt (KivCore& core, int key)
{
    const auto audio = renderNote (core, key, 16384);
    return audio.getRMSLevel (0, 4096, 12288) < 0.01f ? 0.0 : measureFrequency (audio, 4096);
}

/** The preset loaded into a new instance, its samples landed. */
inline std::unique_ptr<KivCore> reload (const juce::File& preset)
{
    auto core = std::make_unique<KivCore>();
    if (core->loadPreset (preset, true).failed() || ! waitForJobs (*core))
        return nullptr;
    return core;
}

inline juce::String urlOf (KivCore& core, int layer, int index)
{
    const juce::ScopedLock sl (core.getAudioDataLoader()->getMappingStore().getLock());
    const auto* zone = core.getAudioDataLoader()->getMappingLists().getZone (layer, index);
    return zone != nullptr ? zone->url : juce::String();
}

struct SampleFiles : public ::testing::Test
{
    SampleFiles()
    {
        core = std::make_unique<KivCore>();
        emptyInstrument (*core);
        browser = std::make_unique<PresetBrowser> (*core, nullptr);
        browser->onFailure = [this] (const juce::String& message) { told.add (message); };
    }

    /** Waits, at most a minute, until the run has ended: its report is in
        and the run, on its own thread, has removed the files in no use
        (after a cancel, all it made) and been let go. */
    bool waitForRunEnd()
    {
        const auto& dialog = browser->getSampleRunDialog();
        return kivtest::runMessageLoopUntil ([&] { return browser->getLastSampleReport().finished && dialog.isIdle(); }, 60000);
    }

    /** Copies (or converts) and waits until the run has ended (above) and
        the loads it queued are done. */
    ::testing::AssertionResult runSamples (int mode)
    {
        if (! browser->applySampleOperation (mode))
            return ::testing::AssertionFailure() << "a run was going already";
        if (! waitForRunEnd())
            return ::testing::AssertionFailure() << "the run did not end";
        if (! waitForJobs (*core))
            return ::testing::AssertionFailure() << "the loads it queued did not end";
        return ::testing::AssertionSuccess();
    }

    juce::File savedPreset (const juce::String& path)
    {
        auto preset = folder.file (path);
        preset.getParentDirectory().createDirectory();
        EXPECT_TRUE (core->savePreset (preset));
        return preset;
    }

    TempFolder folder;
    std::unique_ptr<KivCore> core;
    std::unique_ptr<PresetBrowser> browser;
    juce::StringArray told;
};
} // namespace samplefiles
