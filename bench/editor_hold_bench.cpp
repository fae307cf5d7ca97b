// How long the editor's message loop is held by the actions whose tests count
// what the message thread does (it reads no bank and no sample, lists no
// folder): each beside the goal of 50 ms, and how long a stop takes beside
// its goal of half a second. Each row runs in a fresh process of this program
// with an Xvfb of its own, the editor shown at scale 1; the hold is the
// longest wait of a call posted every 5 ms (TurnWatch, the machine's own
// queue waits left out).
//
// Rows (EditorHold/<action>):
//   0  "Import SF2..." of a bank at the reader's bounds (100 sub-sounds of
//      100,000 regions): call_ms (the chooser's answer, which opens it) and
//      held_ms until the bank is in the dialog
//   1  "Import" of a sub-sound of 50,000 zones until the instrument has
//      loaded it: held_ms
//   2  "Export All" of two sub-sounds of 50,000 zones, until loaded: held_ms
//   3  Cancel while "Import" makes its zones (at 25,000): stop_ms from the
//      press until the run's outcome is shown, held_ms meanwhile
//   4  the editor closed while "Import" makes its zones: stop_ms, the close
//   5  the plug-in removed while "Import" makes its zones: stop_ms, the
//      close and the instance's deletion
//   6  preset steps (eight, by the arrows' parameters) and four program
//      changes (from a host's audio thread) in a folder of 20,000 presets:
//      step_ms (the longest from a step or change until the preset is
//      current), held_ms
//   7, 8  the mapping page at 1330 x 720 and 2516 x 1362 with twelve voices
//      playing its zone (a real-time host thread), for six seconds: held_ms
//   9  folder changes in the side browser (into two folders and one below
//      each, back up, then into the 20,000 presets) over a settings file of
//      4,000 values, each until its list shows: held_ms
//   10 "Copy Samples to Preset directory" then "Convert wav Samples to
//      kivwav" of a preset playing a sample of 120 MB: held_ms

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

#include "browser/PresetBrowser.h"
#include "browser/PresetChooser.h"
#include "browser/PresetComponent.h"
#include "browser/Sf2ImportDialog.h"
#include "browser/KivFileNavigation.h"
#include "browser/KivSampleBrowserComponent.h"
#include "common/AudioThread.h"
#include "common/LargeWav.h"
#include "common/PlayingHost.h"
#include "common/Sf2BankWriter.h"
#include "common/XvfbServer.h"
#include "editor/KivComponent.h"
#include "mapping/KivWaveAreaComponent.h"
#include "mapping/MappingDialog.h"
#include "panels/KivSampleLayerComponent.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "processor/ProgramFiles.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappedSample.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "state/KivPropertiesBase.h"
#include "support/BenchEnvironment.h"
#include "support/ProgramRun.h"
#include "support/TurnWatch.h"

namespace
{
constexpr const char* holdVariable = "KIV_EDITOR_HOLD_RUN";

struct HoldFigures
{
    double heldMs = 0, callMs = 0, stopMs = 0, stepMs = 0;
    int answers = 0;
};

using kivbench::nowMs;
using kivbench::turnUntil;

/** Runs the action with the message loop watched: the figures it gives,
    with the longest hold and the answers meanwhile. */
HoldFigures watchWhile (const std::function<void (HoldFigures&)>& action)
{
    HoldFigures f;
    kivbench::TurnWatch watch;
    watch.start();
    action (f);
    watch.stop();
    f.heldMs = watch.longestMs();
    f.answers = watch.answers();
    return f;
}

/** "Many" and "More": 50 preset zones each over one instrument of 1,000
    zones, 50,000 regions per sub-sound over one sample (as the window tests
    write them). */
sf2writer::Bank fiftyThousandZones()
{
    using namespace sf2writer;
    auto bank = minimal (200000);
    Instrument many { "many", {} };
    for (int z = 0; z < 1000; ++z)
        many.zones.push_back ({ range (43, z % 128, z % 128), value (0, z * 30), value (53, 0) });
    bank.instruments = { many };
    bank.presets = { { "Many", std::vector<Zone> (50, Zone { value (41, 0) }) },
                     { "More", std::vector<Zone> (50, Zone { value (41, 0) }) } };
    return bank;
}

/** 100 sub-sounds of 100 preset zones over one instrument of 1,000 zones. */
sf2writer::Bank bankAtTheBounds()
{
    using namespace sf2writer;
    auto bank = fiftyThousandZones();
    bank.presets.clear();
    for (int p = 0; p < 100; ++p)
        bank.presets.push_back ({ "Most " + std::to_string (p), std::vector<Zone> (100, Zone { value (41, 0) }) });
    return bank;
}

/** An instance with its editor shown on the Xvfb; before runs on the
    instance before the editor is made. */
struct ShownEditor
{
    explicit ShownEditor (const std::function<void (KivCore&)>& before = {})
    {
        core = std::make_unique<KivCore>();
        core->getProperties()->setValue ("hidebrowser", "");
        core->getProperties()->setValue ("scale", "1");
        if (before)
            before (*core);
        open();
    }

    ~ShownEditor()
    {
        close();
        core.reset();
    }

    void open()
    {
        editor.reset (core->createEditor());
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        // Settled: painted, and the settings written.
        turnUntil ([] { return false; }, 1500);
    }

    void close()
    {
        if (editor == nullptr)
            return;
        core->editorBeingDeleted (editor.get());
        editor.reset();
    }

    KivComponent& shell() { return dynamic_cast<KivComponent&> (*editor); }
    PresetBrowser& browser() { return shell().getPresetBar().getChooser().getPresetBrowser(); }
    Sf2ImportDialog& dialog() { return browser().getSf2ImportDialog(); }

    bool settled() const { return core->getAudioDataLoader()->getThreadPool().getNumJobs() == 0 && ! core->isLoading(); }

    /** A new zone of the layer on the keys, the file loaded into it. */
    MappedSample* addZone (const juce::File& file, int layer, int low, int high, int root)
    {
        auto& loader = *core->getAudioDataLoader();
        auto* zone = loader.addMappedSample (layer);
        loader.loadSample (file, zone, true);
        turnUntil ([&] { return settled() && zone->frameCount > 0; }, 60000);
        const juce::ScopedLock lock (loader.getMappingStore().getLock());
        zone->lowkey = low;
        zone->highkey = high;
        zone->rootkey = root;
        return zone;
    }

    std::unique_ptr<KivCore> core;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** Opens the bank in the dialog through the preset menu's path; the time of the chooser's answer. */
double openBank (ShownEditor& shown, const juce::File& bank)
{
    double callMs = 0.0;
    shown.browser().getFileChooser().setScript ([&] (const FileChooserSeam::Request&, FileChooserSeam::Answer done) {
        const double start = nowMs();
        done (bank);
        callMs = nowMs() - start;
    });
    shown.browser().sf2Import();
    turnUntil ([&] { return shown.dialog().isShowing() && ! shown.dialog().isOpening(); }, 120000);
    return callMs;
}

juce::File writeBank (const juce::File& folder, const sf2writer::Bank& bank)
{
    const auto file = folder.getChildFile ("Keys.sf2");
    const auto bytes = sf2writer::write (bank);
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

HoldFigures sf2Hold (int action, const juce::File& folder)
{
    ShownEditor shown;
    if (action == 0)
    {
        const auto bank = writeBank (folder, bankAtTheBounds());
        return watchWhile ([&] (HoldFigures& f) {
            f.callMs = openBank (shown, bank);
            turnUntil ([] { return false; }, 100);
        });
    }
    openBank (shown, writeBank (folder, fiftyThousandZones()));
    if (action <= 2)
        return watchWhile ([&] (HoldFigures&) {
            (action == 1 ? shown.dialog().getImportButton() : shown.dialog().getExportAllButton()).triggerClick();
            turnUntil ([&] { return shown.dialog().isRunning(); }, 10000);
            turnUntil ([&] { return ! shown.dialog().isRunning(); }, 600000);
            turnUntil ([&] { return shown.settled(); }, 600000);
            turnUntil ([] { return false; }, 200);
        });

    // The run holds at its 25,000th zone until the stop is asked.
    std::atomic<const Sf2Import::Progress*> progress { nullptr };
    std::atomic<bool> reached { false };
    shown.dialog().duringStep = [&] (Sf2Import::Request::Step step, juce::int64 done) {
        if (reached.load() || step != Sf2Import::Request::Step::zones || done < 25000)
            return;
        reached = true;
        for (int waited = 0; waited < 60000; ++waited)
        {
            const auto* p = progress.load();
            if (p != nullptr && p->stopRequested.load())
                break;
            juce::Thread::sleep (1);
        }
    };
    shown.dialog().getImportButton().triggerClick();
    turnUntil ([&] { return shown.dialog().isRunning(); }, 10000);
    progress = shown.dialog().getRunProgress();
    turnUntil ([&] { return reached.load(); }, 120000);
    return watchWhile ([&] (HoldFigures& f) {
        const double start = nowMs();
        if (action == 3)
        {
            shown.dialog().getCancelButton().triggerClick();
            turnUntil ([&] { return ! shown.dialog().isRunning(); }, 60000);
        }
        else
        {
            shown.close();
            if (action == 5)
                shown.core.reset();
        }
        f.stopMs = nowMs() - start;
    });
}

juce::String presetName (int i)
{
    return "Preset " + juce::String (i).paddedLeft ('0', 5) + ".kivsmpl";
}

/** A folder of 20,000 presets: one as an instance writes it, copied. */
juce::File writePresets (const juce::File& folder)
{
    const auto presets = folder.getChildFile ("Presets");
    presets.createDirectory();
    {
        KivCore writer;
        auto first = presets.getChildFile (presetName (0));
        writer.savePreset (first);
    }
    juce::MemoryBlock bytes;
    presets.getChildFile (presetName (0)).loadFileAsData (bytes);
    for (int i = 1; i < 20000; ++i)
        presets.getChildFile (presetName (i)).replaceWithData (bytes.getData(), bytes.getSize());
    return presets;
}

HoldFigures presetSteps (const juce::File& folder)
{
    const auto presets = writePresets (folder);
    ShownEditor shown;
    auto& core = *shown.core;
    core.loadPreset (presets.getChildFile (presetName (10000)), true);
    turnUntil ([&] { return ! core.getProgramFiles()->isListing(); }, 60000);

    // A step or program change is asked for, and timed until its preset is current.
    const auto stepTo = [&] (HoldFigures& f, int preset, const std::function<void()>& ask) {
        const double start = nowMs();
        ask();
        turnUntil ([&] { return juce::File (core.getCurrentPresetPath()).getFileName() == presetName (preset); }, 60000);
        f.stepMs = std::max (f.stepMs, nowMs() - start);
    };
    return watchWhile ([&] (HoldFigures& f) {
        int expected = 10000;
        for (int step = 0; step < 8; ++step)
        {
            const bool forward = step < 6;
            expected += forward ? 1 : -1;
            auto* parameter = core.getParams()->getParameter (forward ? "presetup" : "presetdown");
            stepTo (f, expected, [parameter] { parameter->setValueNotifyingHost (1.0f); });
            parameter->setValueNotifyingHost (0.0f);
            turnUntil ([] { return false; }, 40);
        }

        // A host's program changes (the MIDI program change switch on), from its audio thread.
        core.getProperties()->setMidiProgramChangeEnabled (true);
        core.prepareToPlay (44100.0, 256);
        kivtest::AudioThread audio;
        for (const int program : { 5, 127, 0, 64 })
            stepTo (f, program, [&] {
                audio.run ([&] {
                    juce::AudioBuffer<float> block (2, 256);
                    block.clear();
                    juce::MidiBuffer midi;
                    midi.addEvent (juce::MidiMessage::programChange (1, program), 0);
                    core.processBlock (block, midi);
                });
            });
        core.getProperties()->setMidiProgramChangeEnabled (false);
        core.releaseResources();
    });
}

HoldFigures mappingPagePlaying (int width, int height, const juce::File& folder)
{
    // A ten-second looped sample on keys 36-96 of layer B.
    const auto file = folder.getChildFile ("long.wav");
    {
        juce::AudioBuffer<float> buffer (1, 441000);
        for (int i = 0; i < 441000; ++i)
            buffer.setSample (0, i, 0.5f * (float) std::sin (i * 0.031) * (float) std::sin (i * 0.00021));
        juce::WavAudioFormat wav;
        if (auto stream = std::unique_ptr<juce::OutputStream> (file.createOutputStream()))
            if (auto writer = std::unique_ptr<juce::AudioFormatWriter> (wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0)))
            {
                stream.release();
                writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
            }
    }
    ShownEditor shown;
    auto& core = *shown.core;
    auto& loader = *core.getAudioDataLoader();
    auto* zone = shown.addZone (file, 1, 36, 96, 60);
    {
        const juce::ScopedLock lock (loader.getMappingStore().getLock());
        zone->loopenabled = 1;
        zone->loopstartsample = 0;
        zone->loopendsample = 440999;
    }
    core.getParams()->getParameter ("sampleenabledb")->setValueNotifyingHost (1.0f);
    core.getParams()->getParameter ("numvoices")->setValueNotifyingHost (1.0f);
    loader.sendActionMessage ("B");
    auto& dialog = shown.shell().getLayerPage (1).getWaveArea().getMappingDialog();
    turnUntil ([&] { return dialog.isShowing(); }, 10000);
    shown.editor->setSize (width, height);
    turnUntil ([] { return false; }, 1500);

    kivtest::PlayingHost host (core);
    turnUntil ([&] { return host.blocks() > 12 * 40; }, 60000);
    return watchWhile ([] (HoldFigures&) { turnUntil ([] { return false; }, 6000); });
}

HoldFigures folderChanges (const juce::File& folder)
{
    // The instance opens over a settings file of 4,000 values, 1 MB.
    {
        juce::XmlElement document ("PROPERTIES");
        for (int i = 0; i < 4000; ++i)
        {
            auto* value = document.createNewChildElement ("VALUE");
            value->setAttribute ("name", "kept value " + juce::String (i));
            value->setAttribute ("val", juce::String::repeatedString ("x", 206) + juce::String (i));
        }
        const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("QuorSonic/Kiv-Sampler.xml");
        file.getParentDirectory().createDirectory();
        document.writeTo (file);
    }
    const auto presets = writePresets (folder);
    for (auto name : { "Drums", "Keys" })
        folder.getChildFile (name).getChildFile ("inside").createDirectory();

    ShownEditor shown ([&] (KivCore& core) {
        core.getProperties()->setValue ("currentkitspath", folder.getFullPathName());
        core.browserPageFlag = true;
    });
    auto& navigation = shown.shell().getBrowser().getNavigation();
    turnUntil ([&] { return navigation.isIdle(); }, 60000);

    const auto change = [&] (const std::function<void()>& go, const juce::File& to) {
        go();
        turnUntil ([&] { return navigation.getCurrentFolder() == to.getFullPathName() && navigation.isIdle(); }, 60000);
        turnUntil ([] { return false; }, 40);
    };
    return watchWhile ([&] (HoldFigures&) {
        for (auto name : { "Drums", "Keys" })
        {
            const auto inside = folder.getChildFile (name).getChildFile ("inside");
            change ([&] { navigation.selectDirectory (inside.getParentDirectory()); }, inside.getParentDirectory());
            change ([&] { navigation.selectDirectory (inside); }, inside);
            change ([&] { navigation.goToParentDirectory(); }, inside.getParentDirectory());
            change ([&] { navigation.goToParentDirectory(); }, folder);
        }
        change ([&] { navigation.selectDirectory (presets); }, presets);
    });
}

HoldFigures sampleRun (const juce::File& folder)
{
    const auto sample = folder.getChildFile ("samples/Big.wav");
    sample.getParentDirectory().createDirectory();
    kivtest::writeLargeWav (sample, (juce::int64) 120 * 1024 * 1024);
    auto preset = folder.getChildFile ("kit/Big.kivsmpl");
    preset.getParentDirectory().createDirectory();

    ShownEditor shown;
    shown.addZone (sample, 0, 36, 47, 41);
    shown.core->savePreset (preset);
    turnUntil ([&] { return shown.settled(); }, 60000);
    auto& chooser = shown.shell().getPresetBar().getChooser();

    return watchWhile ([&] (HoldFigures&) {
        for (const int entry : { PresetChooser::copySamplesResult, PresetChooser::convertSamplesResult })
        {
            chooser.handleMenuResult (entry);
            turnUntil ([&] { return shown.browser().isSampleRunGoing(); }, 10000);
            turnUntil ([&] { return ! shown.browser().isSampleRunGoing() && shown.browser().getLastSampleReport().finished; }, 600000);
        }
        turnUntil ([&] { return shown.settled(); }, 600000);
        turnUntil ([] { return false; }, 200);
    });
}

// The started process's side of one row.
const bool holdRegistered = kivbench::serveProgramRun (holdVariable, "EditorHoldRun", [] (const std::string& text) {
    std::istringstream in (text);
    int action = 0;
    std::string output;
    in >> action;
    std::getline (in >> std::ws, output);
    const kivtest::XvfbServer x (1200);
    if (x.display().empty())
        return; // writes nothing: the row reports the failure
    const auto& home = kivbench::prepareEnvironment();
    const auto folder = home.getChildFile ("editor-hold");
    folder.deleteRecursively();
    folder.createDirectory();
    HoldFigures f;
    if (action <= 5)
        f = sf2Hold (action, folder);
    else if (action == 6)
        f = presetSteps (folder);
    else if (action <= 8)
        f = action == 7 ? mappingPagePlaying (1330, 720, folder) : mappingPagePlaying (2516, 1362, folder);
    else
        f = action == 9 ? folderChanges (folder) : sampleRun (folder);
    folder.deleteRecursively();
    std::ofstream out (output);
    out.precision (10);
    out << f.heldMs << ' ' << f.callMs << ' ' << f.stopMs << ' ' << f.stepMs << ' ' << f.answers << " end\n";
});

// What each row does, as the summary prints it beside the row.
const char* const holdRows[] = { "opening a bank at the reader's bounds",
                                 "Import of 50,000 zones until loaded",
                                 "Export All of 2 x 50,000 zones until loaded",
                                 "Cancel while Import makes its zones",
                                 "editor closed while Import makes its zones",
                                 "plug-in removed while Import makes its zones",
                                 "preset steps and program changes among 20,000",
                                 "mapping page at 1330 x 720, 12 voices playing",
                                 "mapping page at 2516 x 1362, 12 voices playing",
                                 "side browser folder changes, 1 MB of settings",
                                 "Copy Samples and Convert of a 120 MB sample" };

void EditorHold (benchmark::State& state)
{
    state.SetLabel (holdRows[state.range (0)]);
    HoldFigures f;
    for (auto _ : state)
    {
        const auto output = juce::File::createTempFile (".hold");
        bool ok = false;
        if (kivbench::runThisProgram (holdVariable, std::to_string (state.range (0)) + " " + output.getFullPathName().toStdString(),
                                      "^EditorHoldRun", true)
            == kivbench::ProgramRun::succeeded)
        {
            std::ifstream in (output.getFullPathName().toStdString());
            std::string end;
            in >> f.heldMs >> f.callMs >> f.stopMs >> f.stepMs >> f.answers >> end;
            ok = end == "end";
        }
        output.deleteFile();
        if (! ok)
        {
            state.SkipWithError ("the measuring process failed (no Xvfb?)");
            return;
        }
        state.SetIterationTime (std::max ({ f.heldMs, f.stopMs, f.stepMs }) / 1000.0);
    }
    // Closing and removal hold the message thread for the whole stop: no answer comes meanwhile.
    if (f.answers > 0)
        state.counters["held_ms"] = f.heldMs;
    state.counters["answers"] = f.answers;
    if (f.callMs > 0.0)
        state.counters["call_ms"] = f.callMs;
    if (f.stopMs > 0.0)
        state.counters["stop_ms"] = f.stopMs;
    if (f.stepMs > 0.0)
        state.counters["step_ms"] = f.stepMs;
}
} // namespace

BENCHMARK (EditorHold)->DenseRange (0, 10)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
