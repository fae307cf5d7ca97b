// The side browser on big folders (10,000 and 50,000 sample files): the
// worker's scan (list, stat, match ignoring case, natural sort), the message
// thread's rebuild of the rows for a search that shows every file, a fifth of
// them or nothing, scrolling the list a view at a time, and ten quick edits
// of the search box, timed until the last list shows.

#include <benchmark/benchmark.h>

#include "browser/KivBrowserInterfaces.h"
#include "browser/KivFileNavigation.h"
#include "browser/QuietBrowserHosts.h"
#include "support/BenchEnvironment.h"
#include "widgets/KivLookAndFeel.h"

#include <map>

namespace
{
/** A folder of empty sample files (every fifth one "KICK n.WAV", the others
    "snare n.wav") and 50 folders, made once per size and kept in the
    temporary folder for later runs. */
const juce::File& bigFolder (int numFiles)
{
    static std::map<int, juce::File> folders;
    auto& folder = folders[numFiles];
    if (folder == juce::File())
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kiv-bench-browser-" + juce::String (numFiles));
        if (folder.getNumberOfChildFiles (juce::File::findFiles) != numFiles)
        {
            folder.deleteRecursively();
            folder.createDirectory();
            for (int i = 0; i < numFiles; ++i)
                folder.getChildFile ((i % 5 == 0 ? "KICK " : "snare ") + juce::String (i) + (i % 5 == 0 ? ".WAV" : ".wav")).create();
            for (int i = 0; i < 50; ++i)
                folder.getChildFile ("folder " + juce::String (i)).createDirectory();
        }
    }
    return folder;
}

const char* const searches[] { "", "kick", "zzz" };

/** A navigation of the side browser's size, with the framework and the look set up. */
struct Browser
{
    Browser()
    {
        kivbench::prepareEnvironment();
        juce::LookAndFeel::setDefaultLookAndFeel (KivLookAndFeel::getInstance());
        navigation.setSize (312, 640);
    }

    ~Browser()
    {
        navigation.getFileList().clearRows();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** Runs the message loop until no scan is queued or running and no rebuild is pending. */
    void waitUntilIdle()
    {
        while (! navigation.isIdle())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    browsertest::QuietEditor editor;
    browsertest::QuietLoader loader;
    KivFileNavigation navigation { editor, loader };
};

void BrowserScan (benchmark::State& state)
{
    const auto& folder = bigFolder ((int) state.range (0));
    const auto pattern = KivFileNavigation::patternFor (KivFileNavigation::samplesMode);
    for (auto _ : state)
    {
        auto entries = KivFileNavigation::scanFolder (folder, pattern);
        benchmark::DoNotOptimize (entries.size());
    }
}
BENCHMARK (BrowserScan)->Arg (10000)->Arg (50000)->Unit (benchmark::kMillisecond);

/** The navigation's list holding a scan of the folder, as the scan thread leaves it. */
void storeScan (KivFileNavigation& navigation, int numFiles)
{
    auto entries = KivFileNavigation::scanFolder (bigFolder (numFiles), KivFileNavigation::patternFor (KivFileNavigation::samplesMode));
    const juce::ScopedLock sl (navigation.getFileList().getLock());
    navigation.getFileList().scannedFiles.swapWith (entries);
}

// One rebuild on the message thread, from a scan already made (the rebuild
// reads the stored scan and leaves it as it is; each one deletes the rows of
// the one before). Args: files, search (all, "kick", nothing).
void BrowserRebuild (benchmark::State& state)
{
    Browser browser;
    auto& navigation = browser.navigation;
    navigation.getSearchBox().setText (searches[state.range (1)], false);
    storeScan (navigation, (int) state.range (0));
    for (auto _ : state)
    {
        navigation.handleAsyncUpdate();
        benchmark::DoNotOptimize (navigation.getFileList().getNumRows());
    }
    state.counters["rows"] = navigation.getFileList().getNumRows();
}
BENCHMARK (BrowserRebuild)
    ->ArgsProduct ({ { 10000, 50000 }, { 0, 1, 2 } })
    ->ArgNames ({ "files", "search" })
    ->Unit (benchmark::kMillisecond);

// The list of every file scrolled down by one view's height per step, back
// to the top at the end: each step brings a whole view of rows into sight.
void BrowserScrollByViews (benchmark::State& state)
{
    Browser browser;
    auto& navigation = browser.navigation;
    storeScan (navigation, (int) state.range (0));
    navigation.handleAsyncUpdate();
    auto& viewport = navigation.getViewport();
    const int step = viewport.getViewHeight();
    const int last = navigation.getFileList().getHeight() - step;
    for (auto _ : state)
    {
        const int y = viewport.getViewPositionY();
        viewport.setViewPosition (0, y >= last ? 0 : y + step);
        benchmark::DoNotOptimize (viewport.getViewPositionY());
    }
    state.counters["rows"] = navigation.getFileList().getNumRows();
}
BENCHMARK (BrowserScrollByViews)->Arg (50000)->Unit (benchmark::kMicrosecond);

// Ten edits of the search box in quick succession (one every 5 ms, each a
// rescan, none of them matching a name), timed from the first until the last
// list shows; "message_ms" is the message thread's own CPU time in that span.
void BrowserTenQuickEdits (benchmark::State& state)
{
    Browser browser;
    auto& navigation = browser.navigation;
    navigation.changeDirectory (bigFolder ((int) state.range (0)), {});
    browser.waitUntilIdle();

    const juce::String typed = "xylophones"; // no prefix matches a name
    double messageSeconds = 0.0;
    for (auto _ : state)
    {
        navigation.getSearchBox().setText ({}, false);
        const auto cpuStart = kivbench::threadCpuSeconds();
        for (int length = 1; length <= typed.length(); ++length)
        {
            navigation.getSearchBox().setText (typed.substring (0, length), true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        browser.waitUntilIdle();
        messageSeconds += kivbench::threadCpuSeconds() - cpuStart;
        benchmark::DoNotOptimize (navigation.getFileList().getNumRows());
    }
    state.counters["rows"] = navigation.getFileList().getNumRows();
    state.counters["message_ms"] = benchmark::Counter (1000.0 * messageSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK (BrowserTenQuickEdits)->Arg (10000)->Arg (50000)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
