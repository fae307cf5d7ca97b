// The mapping editor of a large instrument in the plug-in's real window, as a
// person uses it: the editor on an Xvfb of its own, in a fresh process of
// this program per row, input sent through XTEST, and the message thread's
// holds measured as the window tests do (a thread posts a message every 5 ms
// and the longest wait for an answer counts; the time the message thread and
// the X server waited for a processor is left out). Goal for every figure:
// at most 50 ms.
//   MappingPageHolds/<zones per layer>/<width>
//       four layers of that many zones (every key, twelve velocity bands, the
//       same short samples), twelve voices playing layer B all along; layer
//       B's mapping editor at 1330x720 or 2516x1362. Each action is done ten
//       times; its figure is the median and the longest of the ten holds:
//         select_ms  a click on a zone of the key grid
//         arrow_ms   the next or previous arrow (the zone's sample steps)
//         drag_ms    a zone dragged over four keys and released
//         scroll_ms  the zoomed-in wave dragged sideways
//         zoom_ms    the wave zoomed in by the mouse wheel
//   EditorOpen       the editor opened again in a process that opened it
//                    once: creating, showing and painting it (open_ms, the
//                    median and longest of five; open_cpu_ms, the message
//                    thread's processor time for it, and that time for each
//                    phase: open_build_cpu_ms building the editor,
//                    open_window_cpu_ms giving it a window, open_paint_cpu_ms
//                    its first paint, the window's image made and filled)
//   Sf2ApplyAndClose a sub-sound of 50,000 zones over 5,000 samples imported
//                    with the editor open at layer B's mapping page:
//                    apply_ms, the longest hold from the end of the run
//                    until its zones have landed; then a second run closed
//                    with the editor after some 5,000 of its files are
//                    written: close_ms, how long deleting the editor took.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "common/PlayingHost.h"
#include "browser/PresetBrowser.h"
#include "browser/PresetChooser.h"
#include "browser/Sf2ImportDialog.h"
#include "common/Sf2BankWriter.h"
#include "common/XInput.h"
#include "common/XvfbServer.h"
#include "editor/KivComponent.h"
#include "support/TurnWatch.h"
#include "mapping/KivWaveAreaComponent.h"
#include "mapping/MappingDialog.h"
#include "mapping/MappingDialogKeyComponent.h"
#include "mapping/MappingDialogWaveComponent.h"
#include "browser/PresetComponent.h"
#include "panels/KivSampleLayerComponent.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappingLists.h"
#include "support/BenchEnvironment.h"
#include "support/ProgramRun.h"

namespace
{
constexpr const char* runVariable = "KIV_MAPPING_WINDOW_RUN";
constexpr int layerB = 1;
using kivbench::Figures;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

void turnFor (double ms)
{
    const double end = nowMs() + ms;
    while (nowMs() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}

template <typename Done>
bool turnUntil (Done&& done, double timeoutMs)
{
    const double end = nowMs() + timeoutMs;
    while (! done() && nowMs() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    return done();
}

juce::File writeWave (const juce::File& file, int frames, double cycles)
{
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 0.3f * (float) std::sin ((double) i * cycles * (c + 1)));
    file.deleteFile();
    juce::WavAudioFormat wav;
    if (auto stream = std::unique_ptr<juce::OutputStream> (file.createOutputStream()))
        if (auto writer = std::unique_ptr<juce::AudioFormatWriter> (wav.createWriterFor (stream.get(), 44100.0, 2, 16, {}, 0)))
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        }
    return file;
}

/** zones per layer on every key and twelve velocity bands, all playing the
    first of three short samples in one folder (the arrows step through them). */
void buildInstrument (KivCore& core, const juce::File& folder, int zonesPerLayer)
{
    const auto first = writeWave (folder.getChildFile ("a.wav"), 44100, 0.02);
    writeWave (folder.getChildFile ("b.wav"), 44100, 0.03);
    writeWave (folder.getChildFile ("c.wav"), 44100, 0.05);
    auto& loader = *core.getAudioDataLoader();
    auto& lists = loader.getMappingLists();
    for (int layer = 0; layer < KivAudioDataLoader::numLayers; ++layer)
    {
        lists.reserveZones (layer, zonesPerLayer);
        for (int i = 0; i < zonesPerLayer; ++i)
        {
            auto* zone = loader.addMappedSample (layer);
            loader.loadSampleNow (first.getFullPathName(), zone, false, false);
            const juce::ScopedLock lock (loader.getMappingStore().getLock());
            zone->lowkey = zone->highkey = zone->rootkey = i % 128;
            const int band = (i / 128) % 12;
            zone->velocitystart = band * 10;
            zone->velocityend = juce::jmin (127, band * 10 + 10);
        }
    }
    for (const auto* id : { "sampleenableda", "sampleenabledb", "sampleenabledc", "sampleenabledd" })
        core.getParams()->getParameter (id)->setValueNotifyingHost (1.0f);
    core.getParams()->getParameter ("numvoices")->setValueNotifyingHost (1.0f); // all twelve
}

struct Window
{
    Window (KivCore& c, int width, int height) : core (c)
    {
        editor.reset (core.createEditor());
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        window = (unsigned long) (juce::pointer_sized_uint) editor->getWindowHandle();
        input.focus (window);
        editor->setSize (width, height);
        turnFor (1500);
    }
    ~Window() { close(); }

    void close()
    {
        if (editor == nullptr)
            return;
        core.editorBeingDeleted (editor.get());
        editor.reset();
    }

    KivComponent& shell() { return dynamic_cast<KivComponent&> (*editor); }
    MappingDialog& dialog() { return shell().getLayerPage (layerB).getWaveArea().getMappingDialog(); }
    juce::Point<int> at (juce::Component& c, juce::Point<int> p) { return editor->getLocalPoint (&c, p); }
    juce::Point<int> centreOf (juce::Component& c) { return at (c, c.getLocalBounds().getCentre()); }

    void openMappingEditor()
    {
        core.getAudioDataLoader()->sendActionMessage ("B");
        turnUntil ([&] { return dialog().isShowing(); }, 10000);
        turnFor (500);
    }

    void click (juce::Point<int> p)
    {
        input.moveTo (window, p.x, p.y);
        turnFor (30);
        input.press (window, p.x, p.y);
        turnFor (40);
        input.release (window, p.x, p.y);
    }

    KivCore& core;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    kivtest::XInput input;
    unsigned long window = 0;
};

/** The longest hold of the message loop while action runs and for settleMs after it. */
template <typename Action>
double holdOf (Action&& action, double settleMs = 400)
{
    kivbench::TurnWatch watch;
    watch.start();
    turnFor (20);
    action();
    turnFor (settleMs);
    watch.stop();
    return watch.longestMs();
}

void addFigure (Figures& figures, const std::string& name, std::vector<double> holds)
{
    figures[name + "_first"] = holds.front();
    std::sort (holds.begin(), holds.end());
    figures[name] = holds[holds.size() / 2];
    figures[name + "_max"] = holds.back();
}

Figures measureHolds (int zonesPerLayer, int width)
{
    const int height = width * 720 / 1330;
    const auto& scratch = kivbench::prepareEnvironment();
    const auto folder = scratch.getChildFile ("mapping-window-" + juce::String (zonesPerLayer));
    folder.createDirectory();

    KivCore core;
    buildInstrument (core, folder, zonesPerLayer);
    Window w (core, width, height);
    w.openMappingEditor();
    kivtest::PlayingHost host (core);
    turnUntil ([&] { return host.blocks() > 12 * 40; }, 30000);

    auto& view = w.dialog().getView();
    auto& grid = view.getKeyGrid();
    auto& wave = view.getWaveEditor();
    constexpr int times = 10;
    Figures figures;
    const auto zonePoint = [&] (int key, int band) {
        const auto r = grid.zoneBounds (key, key, band * 10, band * 10 + 10);
        return w.at (grid, r.getCentre().toInt());
    };

    std::vector<double> holds;
    for (int i = 0; i < times; ++i)
        holds.push_back (holdOf ([&] { w.click (zonePoint (30 + 7 * i, i % 12)); }));
    addFigure (figures, "select_ms", holds);

    holds.clear();
    for (int i = 0; i < times; ++i)
        holds.push_back (holdOf ([&] { w.click (w.centreOf (i % 2 == 0 ? w.dialog().getNextButton() : w.dialog().getPreviousButton())); }));
    addFigure (figures, "arrow_ms", holds);

    holds.clear();
    for (int i = 0; i < times; ++i)
        holds.push_back (holdOf ([&] {
            const auto from = zonePoint (20 + 8 * i, 3);
            w.input.moveTo (w.window, from.x, from.y);
            turnFor (30);
            w.input.press (w.window, from.x, from.y);
            for (int step = 1; step <= 8; ++step)
            {
                turnFor (25);
                const auto p = from + juce::Point<int> (juce::roundToInt (grid.keyWidth() * 0.5f * (float) step), 0);
                w.input.moveTo (w.window, p.x, p.y);
            }
            turnFor (25);
            const auto to = from + juce::Point<int> (juce::roundToInt (grid.keyWidth() * 4.0f), 0);
            w.input.release (w.window, to.x, to.y);
        }));
    addFigure (figures, "drag_ms", holds);

    // The wave zoomed in far enough to scroll.
    const auto middle = w.centreOf (wave);
    w.input.moveTo (w.window, middle.x, middle.y);
    holds.clear();
    for (int i = 0; i < times; ++i)
        holds.push_back (holdOf ([&] {
            w.input.press (w.window, middle.x, middle.y, 4);
            w.input.release (w.window, middle.x, middle.y, 4);
        }));
    addFigure (figures, "zoom_ms", holds);

    holds.clear();
    for (int i = 0; i < times; ++i)
        holds.push_back (holdOf ([&] {
            const int direction = i % 2 == 0 ? 1 : -1;
            const auto from = middle + juce::Point<int> (-direction * 100, 40);
            w.input.moveTo (w.window, from.x, from.y);
            turnFor (30);
            w.input.press (w.window, from.x, from.y);
            for (int step = 1; step <= 8; ++step)
            {
                turnFor (25);
                w.input.moveTo (w.window, from.x + direction * 25 * step, from.y);
            }
            turnFor (25);
            w.input.release (w.window, from.x + direction * 200, from.y);
        }));
    addFigure (figures, "scroll_ms", holds);

    figures["zones"] = (double) zonesPerLayer * 4;
    w.close();
    folder.deleteRecursively();
    return figures;
}

Figures measureOpen()
{
    kivbench::prepareEnvironment();
    KivCore core;
    Figures figures;
    // The whole open, then its phases: building the editor, giving it a
    // window, and the first paint (the window's image made and filled).
    std::vector<double> opens, cpu, buildCpu, windowCpu, paintCpu;
    for (int pass = 0; pass < 6; ++pass)
    {
        const double start = nowMs();
        const double cpuStart = kivbench::threadCpuSeconds();
        std::unique_ptr<juce::AudioProcessorEditor> editor (core.createEditor());
        const double built = nowMs() - start;
        const double cpuBuilt = kivbench::threadCpuSeconds();
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        const double cpuWindow = kivbench::threadCpuSeconds();
        editor->getPeer()->performAnyPendingRepaintsNow();
        const double opened = nowMs() - start;
        const double cpuPainted = kivbench::threadCpuSeconds();
        if (pass == 0)
            figures["first_open_ms"] = opened;
        else
        {
            opens.push_back (opened);
            cpu.push_back ((cpuPainted - cpuStart) * 1000.0);
            buildCpu.push_back ((cpuBuilt - cpuStart) * 1000.0);
            windowCpu.push_back ((cpuWindow - cpuBuilt) * 1000.0);
            paintCpu.push_back ((cpuPainted - cpuWindow) * 1000.0);
            figures["open_built_ms"] = juce::jmax (figures["open_built_ms"], built);
        }
        turnFor (500);
        core.editorBeingDeleted (editor.get());
        editor.reset();
        turnFor (200);
    }
    addFigure (figures, "open_ms", opens);
    // The message thread's own processor time: what a busy machine leaves out.
    addFigure (figures, "open_cpu_ms", cpu);
    addFigure (figures, "open_build_cpu_ms", buildCpu);
    addFigure (figures, "open_window_cpu_ms", windowCpu);
    addFigure (figures, "open_paint_cpu_ms", paintCpu);
    return figures;
}

/** One sub-sound of 50,000 zones: ten preset zones (velocity bands) over an
    instrument of 5,000 zones, each on a sample of its own (5,000 files). */
sf2writer::Bank manySamplesBank()
{
    using namespace sf2writer;
    constexpr int samples = 5000, pointsEach = 400;
    Bank bank;
    bank.points.resize ((size_t) samples * (pointsEach + 46));
    for (size_t i = 0; i < bank.points.size(); ++i)
        bank.points[i] = (int16_t) ((i * 7919) % 60000 - 30000);
    Instrument many { "many", {} };
    for (int s = 0; s < samples; ++s)
    {
        const uint32_t start = (uint32_t) s * (pointsEach + 46);
        bank.samples.push_back ({ "s" + std::to_string (s), start, start + pointsEach, start + 10, start + pointsEach - 10,
                                  44100, 60, 0, 1 });
        many.zones.push_back ({ range (43, s % 128, s % 128), value (54, 1), value (53, s) });
    }
    bank.instruments = { many };
    Preset preset { "Fifty thousand", {} };
    for (int band = 0; band < 10; ++band)
        preset.zones.push_back ({ range (44, band * 12, band * 12 + 11), value (41, 0) });
    bank.presets = { preset };
    return bank;
}

Figures measureSf2()
{
    const auto& scratch = kivbench::prepareEnvironment();
    const auto folder = scratch.getChildFile ("sf2-window");
    folder.deleteRecursively();
    folder.createDirectory();
    const auto bankFile = folder.getChildFile ("many.sf2");
    const auto bytes = sf2writer::write (manySamplesBank());
    bankFile.replaceWithData (bytes.data(), bytes.size());

    KivCore core;
    Figures figures;
    // "Import" of the bank's sub-sound into a folder of its own, through the dialog of w's editor.
    const auto startImport = [&] (Window& w, const juce::File& exports) -> Sf2ImportDialog& {
        w.openMappingEditor();
        auto& dialog = w.shell().getPresetBar().getChooser().getPresetBrowser().getSf2ImportDialog();
        exports.createDirectory();
        dialog.openBank (bankFile);
        turnUntil ([&] { return ! dialog.isOpening(); }, 60000);
        dialog.getExportPathEditor().setText (exports.getFullPathName(), true);
        turnFor (200);
        dialog.getImportButton().setToggleState (true, juce::sendNotificationSync);
        dialog.getImportButton().setToggleState (false, juce::sendNotificationSync);
        if (! dialog.isRunning())
            std::cerr << "the import did not start: " << dialog.getMessageLabel().getText() << "\n";
        return dialog;
    };
    {
        Window w (core, 1330, 720);
        std::atomic<bool> written { false };
        w.shell().getPresetBar().getChooser().getPresetBrowser().getSf2ImportDialog().beforeApply = [&] { written = true; };
        auto& dialog = startImport (w, folder.getChildFile ("first"));
        turnUntil ([&] { return written.load(); }, 120000);
        kivbench::TurnWatch watch;
        watch.start();
        turnUntil ([&] { return ! dialog.isRunning(); }, 120000);
        turnUntil ([&] {
            return core.getAudioDataLoader()->getThreadPool().getNumJobs() == 0
                   && ! core.getAudioDataLoader()->hasUndeliveredMessages();
        }, 120000);
        turnFor (1000);
        watch.stop();
        figures["apply_ms"] = watch.longestMs();
        figures["zones"] = (double) core.getAudioDataLoader()->getMappingLists().getNumZones (0);
    }
    {
        Window w (core, 1330, 720);
        const auto exports = folder.getChildFile ("second");
        auto& dialog = startImport (w, exports);
        turnUntil ([&] { return exports.getNumberOfChildFiles (juce::File::findFiles) >= 4000 || ! dialog.isRunning(); }, 120000);
        figures["files_at_close"] = exports.getNumberOfChildFiles (juce::File::findFiles);
        const double start = nowMs();
        w.close();
        figures["close_ms"] = nowMs() - start;
        // The run's files go whether the closing waited for them or not.
        turnUntil ([&] { return exports.getNumberOfChildFiles (juce::File::findFiles) == 0; }, 60000);
        figures["files_left"] = exports.getNumberOfChildFiles (juce::File::findFiles);
    }
    folder.deleteRecursively();
    return figures;
}

const bool registered = kivbench::serveProgramRun (runVariable, "MappingWindowRun", [] (const std::string& text) {
    std::istringstream in (text);
    std::string task, output;
    int zones = 0, width = 0;
    in >> task >> zones >> width;
    std::getline (in >> std::ws, output);
    // Numbers away from the other benchmarks' and the test programs'.
    const kivtest::XvfbServer x (1900);
    if (x.display().empty())
        return;
    Figures figures;
    if (task == "holds")
        figures = measureHolds (zones, width);
    else if (task == "open")
        figures = measureOpen();
    else
        figures = measureSf2();
    kivbench::writeFigures (output, figures);
});

Figures runMeasuring (const std::string& task, int zones, int width)
{
    const auto output = juce::File::createTempFile (".mapping-window");
    const auto request = task + " " + std::to_string (zones) + " " + std::to_string (width) + " "
                         + output.getFullPathName().toStdString();
    Figures figures;
    if (kivbench::runThisProgram (runVariable, request, "^MappingWindowRun", true) == kivbench::ProgramRun::succeeded)
        figures = kivbench::readFigures (output.getFullPathName().toStdString());
    output.deleteFile();
    return figures;
}

void report (benchmark::State& state, const std::string& task, int zones, int width)
{
    Figures figures;
    for (auto _ : state)
        figures = runMeasuring (task, zones, width);
    if (figures.empty())
    {
        state.SkipWithError ("the measuring process failed (no Xvfb?)");
        return;
    }
    for (const auto& [key, v] : figures)
        state.counters[key] = v;
}

void MappingPageHolds (benchmark::State& state)
{
    report (state, "holds", (int) state.range (0), (int) state.range (1));
}

void EditorOpen (benchmark::State& state)
{
    report (state, "open", 0, 0);
}

void Sf2ApplyAndClose (benchmark::State& state)
{
    report (state, "sf2", 0, 0);
}
} // namespace

BENCHMARK (MappingPageHolds)
    ->ArgNames ({ "zones", "width" })
    ->ArgsProduct ({ { 5000, 50000 }, { 1330, 2516 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (EditorOpen)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (Sf2ApplyAndClose)->Iterations (1)->Unit (benchmark::kMillisecond);
