// The missing-sample search over a big folder: 60,000 empty sample files
// named "1.wav" to "60000.wav" beside 50 sub-folders of 20 files each, looked
// through for five names that thousands of files end with ("1.wav" to
// "5.wav") and one that none does; the walk, the ranking and the choice of
// each name's best file, without decoding (a probe that takes every file).

#include <benchmark/benchmark.h>

#include "state/SearchSamplesInDirectoryThread.h"
#include "support/BenchEnvironment.h"

namespace
{
/** Made once and kept in the temporary folder for later runs. */
const juce::File& searchFolder()
{
    static const juce::File folder = [] {
        constexpr int numFiles = 60000;
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kiv-bench-search-60000");
        if (f.getNumberOfChildFiles (juce::File::findFiles) != numFiles)
        {
            f.deleteRecursively();
            f.createDirectory();
            for (int i = 1; i <= numFiles; ++i)
                f.getChildFile (juce::String (i) + ".wav").create();
            for (int d = 0; d < 50; ++d)
                for (int i = 0; i < 20; ++i)
                    f.getChildFile ("folder " + juce::String (d)).getChildFile ("x" + juce::String (i) + ".wav").create();
        }
        return f;
    }();
    return folder;
}

void MissingSampleSearch (benchmark::State& state)
{
    kivbench::prepareEnvironment();
    const auto& folder = searchFolder();
    const juce::StringArray wanted { "1.wav", "2.wav", "3.wav", "4.wav", "5.wav", "gone.wav" };
    const auto takesAll = [] (const juce::File&, const std::function<bool()>&) { return true; };
    for (auto _ : state)
    {
        auto matches = SearchSamplesInDirectoryThread::search (folder, wanted, [] { return false; }, takesAll);
        benchmark::DoNotOptimize (matches.size());
    }
}
BENCHMARK (MissingSampleSearch)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
