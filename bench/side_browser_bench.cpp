// The side browser on a 10,000-file folder: the worker's scan (list, stat,
// match ignoring case, natural sort) and the message thread's rebuild of the
// rows, with and without a search text.

#include <benchmark/benchmark.h>

#include "browser/KivBrowserInterfaces.h"
#include "browser/KivFileNavigation.h"
#include "widgets/IKivSampleBrowser.h"
#include "widgets/KivLookAndFeel.h"

namespace
{
struct QuietEditor : public IKivSampleBrowser
{
    void setProperty (const juce::String&, const juce::String&) override {}
    juce::String getProperty (const juce::String&) override { return {}; }
    void saveKitFavorites (const juce::StringArray&) override {}
    juce::StringArray loadKitFavorites() override { return {}; }
    void saveSampleFavorites (const juce::StringArray&) override {}
    juce::StringArray loadSampleFavorites() override { return {}; }
    juce::String getMappedFileName (int, int) override { return {}; }
    void stopAudition() override {}
    bool isAuditioning() override { return false; }
    void loadFile (const juce::String&, int, int, bool) override {}
    void auditionFile (const juce::String&, int, float, int, int) override {}
    void copyMapping (int, int) override {}
    void pasteMapping (int, int) override {}
};

struct QuietLoader : public IKivLoadFile
{
    void loadFile (const juce::File&) override {}
    void openFile (const juce::File&) override {}
    void restartPreview() override {}
};

/** A folder of 10,000 empty sample files (every fifth one upper-case) and 50 folders, made once. */
const juce::File& bigFolder()
{
    static const juce::File folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kiv-bench-browser-10000");
        if (f.getNumberOfChildFiles (juce::File::findFiles) != 10000)
        {
            f.deleteRecursively();
            f.createDirectory();
            for (int i = 0; i < 10000; ++i)
                f.getChildFile ((i % 5 == 0 ? "KICK " : "snare ") + juce::String (i) + (i % 5 == 0 ? ".WAV" : ".wav")).create();
            for (int i = 0; i < 50; ++i)
                f.getChildFile ("folder " + juce::String (i)).createDirectory();
        }
        return f;
    }();
    return folder;
}

void BrowserScan10000Files (benchmark::State& state)
{
    const auto& folder = bigFolder();
    const auto pattern = KivFileNavigation::patternFor (KivFileNavigation::samplesMode);
    for (auto _ : state)
    {
        auto files = KivFileNavigation::scanFolder (folder, pattern);
        benchmark::DoNotOptimize (files.size());
    }
}
BENCHMARK (BrowserScan10000Files)->Unit (benchmark::kMillisecond);

void BrowserRebuild10000Rows (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::LookAndFeel::setDefaultLookAndFeel (KivLookAndFeel::getInstance());
    QuietEditor editor;
    QuietLoader loader;
    KivFileNavigation navigation (editor, loader);
    navigation.setSize (312, 640);
    navigation.getSearchBox().setText (state.range (0) != 0 ? "kick" : "", false);
    const auto files = KivFileNavigation::scanFolder (bigFolder(), KivFileNavigation::patternFor (KivFileNavigation::samplesMode));
    for (auto _ : state)
    {
        {
            const juce::ScopedLock sl (navigation.getFileList().getLock());
            navigation.getFileList().scannedFiles = files;
        }
        navigation.handleAsyncUpdate();
        benchmark::DoNotOptimize (navigation.getFileList().getNumRows());
    }
    state.counters["rows"] = navigation.getFileList().getNumRows();
    navigation.getFileList().clearRows();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BrowserRebuild10000Rows)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
