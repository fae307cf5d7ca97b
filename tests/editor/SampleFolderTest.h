#pragma once

// Editor tests over an instrument that plays samples the test writes itself,
// and the loader calls they share.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>

#include "EditorSession.h"
#include "EditorWindow.h"
#include "common/TestHelpers.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappedSample.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

namespace editortest
{
/** A stereo WAV at the rate and bit depth: left (f) in the first channel,
    its negation in the second. */
inline juce::File writeStereoWave (const juce::File& file, int frames, const std::function<float (int)>& left,
                                   double rate = 44100.0, int bits = 16)
{
    juce::AudioBuffer<float> buffer (2, frames);
    for (int f = 0; f < frames; ++f)
    {
        buffer.setSample (0, f, left (f));
        buffer.setSample (1, f, -left (f));
    }
    file.deleteFile();
    juce::WavAudioFormat format;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 2, bits, {}, 0));
    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return file;
}

/** Empties a layer inside the loading gate. */
inline void clearLayer (KivAudioDataLoader& loader, int layer)
{
    loader.setLoading (true, true);
    {
        const juce::ScopedLock lock (loader.getMappingStore().getLock());
        loader.getMappingLists().clearLayer (layer);
    }
    loader.setLoading (false, false);
}

/** A new zone of the layer on keys low-high (root), loaded now from the file (none for an empty file). */
inline MappedSample* addZone (KivAudioDataLoader& loader, const juce::File& file, int low, int high, int root, int layer)
{
    auto* zone = loader.addMappedSample (layer);
    if (file != juce::File())
        loader.loadSampleNow (file.getFullPathName(), zone, false, true);
    const juce::ScopedLock lock (loader.getMappingStore().getLock());
    zone->lowkey = low;
    zone->highkey = high;
    zone->rootkey = root;
    // Keys set outside the loading gate, as the mapping editor sets them.
    loader.getMappingStore().zonesChanged (layer);
    return zone;
}

/** Runs the message loop until the loader's queue is empty and its messages are delivered. */
inline void waitForLoads (KivAudioDataLoader& loader)
{
    kivtest::runMessageLoopUntil ([&loader] { return loader.getThreadPool().getNumJobs() == 0; }, 20000);
    kivtest::runMessageLoopFor (30);
}

/** A test of an editor session (EditorSession headless, EditorWindow in a
    window) whose samples live in a folder of the test's own: made before the
    test, deleted after it, with the loader's jobs finished on both sides, so
    that no job of one test fills the next one's zones or reads a deleted file.
    A window test is skipped where there is no display with XTEST; it shows
    its window itself. Message thread. */
template <typename Session>
struct SampleFolderTest : public ::testing::Test, public Session
{
    void SetUp() override
    {
        if constexpr (std::is_base_of_v<EditorWindow, Session>)
            if (! this->hasDisplay())
                GTEST_SKIP() << "no Xvfb with XTEST: scripts/setup.sh installs it";
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kiv-samples-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        waitForLoads();
    }

    void TearDown() override
    {
        waitForLoads();
        this->close();
        folder.deleteRecursively();
    }

    KivAudioDataLoader& loader() { return *this->core->getAudioDataLoader(); }
    MappingStore& store() { return loader().getMappingStore(); }
    int zoneCount (int layer) { return loader().getMappingLists().getNumZones (layer); }
    MappedSample* zoneAt (int layer, int index) { return loader().getMappingLists().getZone (layer, index); }
    void waitForLoads() { editortest::waitForLoads (loader()); }
    void clearLayer (int layer) { editortest::clearLayer (loader(), layer); }

    juce::File folder;
};
} // namespace editortest
