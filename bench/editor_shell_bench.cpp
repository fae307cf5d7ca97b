// The editor's open and close time, and a 200-step drag resize with the
// settings writes it causes (every resize stores "scale" and saves the file
// when it changed).

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "editor/KivComponent.h"
#include "processor/KivCore.h"
#include "state/KivPropertiesBase.h"

namespace
{
// The benchmarks write settings: never into the real home folder.
const bool temporaryHome = []
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("kiv-bench-home-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    return true;
}();

void EditorOpenAndClose (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    KivCore core;
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (core.createEditor());
        benchmark::DoNotOptimize (editor.get());
        core.editorBeingDeleted (editor.get());
    }
}
BENCHMARK (EditorOpenAndClose)->Unit (benchmark::kMillisecond);

void EditorDragResize200Steps (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    KivCore core;
    core.getProperties()->setValue ("hidebrowser", "");
    std::unique_ptr<juce::AudioProcessorEditor> editor (core.createEditor());
    for (auto _ : state)
    {
        for (int step = 0; step < 200; ++step)
        {
            const int height = 360 + step * 3;
            editor->setSize (height * 1330 / 720, height);
        }
    }
    // Each step stores a new "scale" and saves the file: 200 writes a drag;
    // the last stored value is the final size's.
    const double stored = core.getProperties()->getValue ("scale").getDoubleValue();
    state.counters["final_scale"] = stored;
    state.counters["resizes"] = benchmark::Counter ((double) state.iterations() * 200.0);
    core.editorBeingDeleted (editor.get());
}
BENCHMARK (EditorDragResize200Steps)->Unit (benchmark::kMillisecond);
} // namespace
