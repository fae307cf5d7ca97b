// A region list dropped as text on a layer, at growing sizes: the call the
// editor waits for (parse, zones created, one load queued per region), the
// samples then loading on the loader's worker. Every region names the same
// short WAV file, so that after the first decode the loads share it and the
// figure is the list's own work. Time per region should stay flat from one
// size to the next; a list beyond the SFZ reader's region limit is refused
// before a zone is made (DroppedRegionListRefused).
//
// ZonesLandInOpenEditor follows such a drop on to its end in an instance
// whose editor shows on a screen (an Xvfb of its own, in a fresh process of
// this program), beside an SFZ program and a state restore of as many zones:
// from the call until the last zone has landed and every listener of the
// loader has had its messages, with the message loop turned by hand
// meanwhile. It reports the longest single turn of the loop and the longest
// wait of a call posted from another thread every few milliseconds (how long
// a click or a timer would have waited) while the zones land, beside the
// longest turn of the same editor standing idle.

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <juce_audio_formats/juce_audio_formats.h>

#include "common/XvfbServer.h"
#include "editor/KivComponent.h"
#include "mapping/DroppedRegions.h"
#include "mapping/KivWaveAreaComponent.h"
#include "mapping/MappingDialog.h"
#include "panels/KivSampleLayerComponent.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "state/ProgramFileList.h"
#include "support/BenchEnvironment.h"
#include "support/ProgramRun.h"

namespace
{
juce::File writeShortWave (const juce::File& file)
{
    juce::AudioBuffer<float> buffer (1, 64);
    buffer.clear();
    juce::WavAudioFormat wav;
    file.deleteFile();
    if (auto stream = std::unique_ptr<juce::OutputStream> (file.createOutputStream()))
        if (auto writer = std::unique_ptr<juce::AudioFormatWriter> (wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0)))
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }
    return file;
}

// Built as std::string: appending to a juce::String grows it by the piece
// appended, which would make building a large text quadratic.
juce::String regionList (const juce::String& path, int regions)
{
    const std::string region = "<region><filename>" + path.toStdString() + "</filename></region>\n";
    std::string text ("<regions>\n");
    text.reserve (text.size() + region.size() * (size_t) regions + 16);
    for (int i = 0; i < regions; ++i)
        text += region;
    text += "</regions>\n";
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

void dropOnEmptyLayer (benchmark::State& state, int regions)
{
    const auto& folder = kivbench::prepareEnvironment();
    const auto text = regionList (writeShortWave (folder.getChildFile ("drop.wav")).getFullPathName(), regions);
    int zones = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto core = std::make_unique<KivCore>();
        auto& loader = *core->getAudioDataLoader();
        state.ResumeTiming();

        addMappingsFromDroppedText (loader, 1, text, 0, nullptr);

        state.PauseTiming();
        zones = loader.getMappingLists().getNumZones (1);
        core.reset(); // its queued loads are removed unrun
        state.ResumeTiming();
    }
    state.counters["zones"] = zones;
    state.SetItemsProcessed ((int64_t) state.iterations() * regions);
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void droppedRegionList (benchmark::State& state)
{
    dropOnEmptyLayer (state, (int) state.range (0));
}

void droppedRegionListRefused (benchmark::State& state)
{
    dropOnEmptyLayer (state, (int) state.range (0));
}
} // namespace

//==============================================================================
// Set in the process started for one editor row: "<regions> <source> <output file>".
constexpr const char* landingVariable = "KIV_EDITOR_LANDING_RUN";

/** How the zones come: a list dropped on layer B (the editor on its first
    page, or on layer B's mapping editor, as a drop on its key grid), an SFZ
    file opened as the program, or a state restored (as a host does when it
    opens a project). */
enum class Source
{
    drop,
    dropOnMappingEditor,
    sfz,
    restore
};

struct LandingFigures
{
    double startMs = 0, landedMs = 0, caughtUpMs = 0;
    double longestTurnMs = 0, longestAnswerMs = 0, idleLongestTurnMs = 0;
    int zones = 0, answers = 0;
};

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** Posts a call to the message thread every few milliseconds, one at a time,
    and keeps the longest time one waited to be answered. */
class AnswerProbe
{
public:
    AnswerProbe()
        : thread ([this] {
              while (! stopping.load())
              {
                  auto answered = std::make_shared<juce::WaitableEvent>();
                  const double posted = nowMs();
                  auto alive = state;
                  auto* self = this;
                  juce::MessageManager::callAsync ([self, alive, answered, posted] {
                      if (alive->load())
                          self->note (nowMs() - posted);
                      answered->signal();
                  });
                  while (! stopping.load() && ! answered->wait (50))
                  {
                  }
                  juce::Thread::sleep (2);
              }
          })
    {
    }

    ~AnswerProbe() { stop(); }

    /** Message thread: no call is answered after it. */
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        state->store (false);
    }

    double longestMs() const { return longest; }
    int count() const { return answers; }

private:
    void note (double waitedMs) // message thread
    {
        longest = std::max (longest, waitedMs);
        ++answers;
    }

    std::shared_ptr<std::atomic<bool>> state = std::make_shared<std::atomic<bool>> (true);
    std::atomic<bool> stopping { false };
    double longest = 0;
    int answers = 0;
    std::thread thread;
};

juce::String sfzProgram (const juce::String& path, int regions)
{
    const std::string sample = "sample=" + path.toStdString() + "\n";
    std::string text;
    text.reserve ((size_t) regions * (sample.size() + 40));
    for (int i = 0; i < regions; ++i)
    {
        const auto key = std::to_string (i % 128);
        text += "<region> lokey=" + key + " hikey=" + key + " pitch_keycenter=" + key + " " + sample;
    }
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

int zonesOf (KivCore& core)
{
    int zones = 0;
    for (int layer = 0; layer < KivAudioDataLoader::numLayers; ++layer)
        zones += core.getAudioDataLoader()->getMappingLists().getNumZones (layer);
    return zones;
}

LandingFigures measureLanding (int regions, Source source)
{
    LandingFigures figures;
    const auto& folder = kivbench::prepareEnvironment();
    const auto wave = writeShortWave (folder.getChildFile ("drop.wav")).getFullPathName();
    const auto text = regionList (wave, regions);
    constexpr int layerB = 1;

    auto* mm = juce::MessageManager::getInstance();
    double longestTurn = 0;
    const auto turn = [&] {
        const double start = nowMs();
        mm->runDispatchLoopUntil (0);
        longestTurn = std::max (longestTurn, nowMs() - start);
    };
    const auto turnUntil = [&] (auto&& done, double timeoutMs) {
        const double end = nowMs() + timeoutMs;
        while (! done() && nowMs() < end)
            turn();
        return done();
    };

    juce::MemoryBlock state;
    const auto sfzFile = folder.getChildFile ("program.sfz");
    if (source == Source::restore)
    {
        // The state of an instance that holds the zones, saved without an editor.
        KivCore saved;
        addMappingsFromDroppedText (*saved.getAudioDataLoader(), layerB, text, 0, nullptr);
        turnUntil ([&] { return saved.getAudioDataLoader()->getThreadPool().getNumJobs() == 0; }, 600000);
        saved.getStateInformation (state);
    }
    else if (source == Source::sfz)
        sfzFile.replaceWithText (sfzProgram (wave, regions));

    KivCore core;
    auto& loader = *core.getAudioDataLoader();
    std::unique_ptr<juce::AudioProcessorEditor> editor (core.createEditor());
    auto& shell = dynamic_cast<KivComponent&> (*editor);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    if (source == Source::dropOnMappingEditor)
    {
        loader.sendActionMessage ("B");
        auto& dialog = shell.getLayerPage (layerB).getWaveArea().getMappingDialog();
        turnUntil ([&] { return dialog.isShowing(); }, 10000);
    }
    // Settled: painted, and the settings written.
    turnUntil ([] { return false; }, 1500);
    longestTurn = 0;
    turnUntil ([] { return false; }, 1000);
    figures.idleLongestTurnMs = longestTurn;

    // The call that starts it all runs on the message thread, as a drop, an
    // import or a restore does; the figures that follow are of what it left
    // to the worker and to the message loop.
    const double start = nowMs();
    if (source == Source::restore)
        core.setStateInformation (state.getData(), (int) state.getSize());
    else if (source == Source::sfz)
        importSfzProgram (core, sfzFile.getFullPathName());
    else
        addMappingsFromDroppedText (loader, layerB, text, 0, nullptr);
    figures.startMs = nowMs() - start;

    longestTurn = 0;
    AnswerProbe probe;
    const auto landed = [&] { return loader.getThreadPool().getNumJobs() == 0; };
    turnUntil (landed, 600000);
    figures.landedMs = nowMs() - start;

    // Caught up: every load announced to every listener. The loads are
    // announced by the time the worker is done, so a call posted now runs
    // behind whatever the framework's queue holds of them; the loader says
    // whether it still holds messages of its own.
    for (;;)
    {
        bool ran = false;
        juce::MessageManager::callAsync ([&ran] { ran = true; });
        turnUntil ([&] { return ran; }, 600000);
        if (! loader.hasUndeliveredMessages())
            break;
    }
    figures.caughtUpMs = nowMs() - start;
    probe.stop();
    figures.longestTurnMs = longestTurn;
    figures.longestAnswerMs = probe.longestMs();
    figures.answers = probe.count();
    figures.zones = zonesOf (core);

    core.editorBeingDeleted (editor.get());
    editor.reset();
    return figures;
}

// The started process's side of one editor row.
const bool landingRegistered = kivbench::serveProgramRun (landingVariable, "EditorLandingRun", [] (const std::string& text) {
    std::istringstream in (text);
    int regions = 0, source = 0;
    std::string output;
    in >> regions >> source;
    std::getline (in >> std::ws, output);
    // Numbers away from the usual ones and from the test programs' range.
    const kivtest::XvfbServer x (1000);
    if (x.display().empty())
        return; // writes nothing: the row reports the failure
    const auto f = measureLanding (regions, (Source) source);
    std::ofstream out (output);
    out.precision (10);
    out << f.startMs << ' ' << f.landedMs << ' ' << f.caughtUpMs << ' ' << f.longestTurnMs << ' ' << f.longestAnswerMs
        << ' ' << f.idleLongestTurnMs << ' ' << f.zones << ' ' << f.answers << " end\n";
});

bool runLandingInFreshProcess (int regions, Source source, LandingFigures& figures)
{
    const auto output = juce::File::createTempFile (".landing");
    const std::string request = std::to_string (regions) + " " + std::to_string ((int) source) + " "
                                + output.getFullPathName().toStdString();
    bool ok = false;
    if (kivbench::runThisProgram (landingVariable, request, "^EditorLandingRun", true) == kivbench::ProgramRun::succeeded)
    {
        std::ifstream in (output.getFullPathName().toStdString());
        std::string end;
        in >> figures.startMs >> figures.landedMs >> figures.caughtUpMs >> figures.longestTurnMs
            >> figures.longestAnswerMs >> figures.idleLongestTurnMs >> figures.zones >> figures.answers >> end;
        ok = end == "end";
    }
    output.deleteFile();
    return ok;
}

void ZonesLandInOpenEditor (benchmark::State& state)
{
    const int regions = (int) state.range (0);
    const auto source = (Source) state.range (1);
    LandingFigures f;
    for (auto _ : state)
    {
        if (! runLandingInFreshProcess (regions, source, f))
        {
            state.SkipWithError ("the measuring process failed (no Xvfb?)");
            return;
        }
        state.SetIterationTime (f.caughtUpMs / 1000.0);
    }
    state.counters["zones"] = f.zones;
    state.counters["call_ms"] = f.startMs;
    state.counters["landed_ms"] = f.landedMs;
    state.counters["longest_turn_ms"] = f.longestTurnMs;
    state.counters["idle_turn_ms"] = f.idleLongestTurnMs;
    state.counters["longest_answer_ms"] = f.longestAnswerMs;
    state.SetItemsProcessed ((int64_t) state.iterations() * regions);
}

BENCHMARK (droppedRegionList)->Arg (1000)->Arg (10000)->Arg (50000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (droppedRegionListRefused)->Arg (200000)->Arg (1000000)->Unit (benchmark::kMillisecond)->Iterations (1);
// source: 0 a drop on the first page, 1 a drop on the open mapping editor, 2 an SFZ program, 3 a restore.
BENCHMARK (ZonesLandInOpenEditor)
    ->ArgNames ({ "regions", "source" })
    ->ArgsProduct ({ { 5000, 20000 }, { 0, 1, 2, 3 } })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);
