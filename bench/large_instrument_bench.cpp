// Instruments far larger than usual, on the calling thread as a host or the
// editor meets them. Each figure should grow about linearly with its argument:
//   StateSave/N              getStateInformation of an instance with N zones
//                            (built-in waveform zones spread over the layers);
//                            reports zones per second
//   SampleLoad/N             N distinct WAV files loaded as an SFZ import
//                            loads them: new zones, each load queued on the
//                            loader's worker, whose read-ahead threads decode
//                            the files ahead of it; wall time until the last
//                            has landed. Reports file bytes per second, to set
//                            beside SampleLoad/1 (one file as large as all N).
//                            Pinned to one core (taskset -c) it shows the
//                            loads without parallel decoding
//   InstanceSampleLoad/N     SampleLoad through a whole instance's loader, as
//                            an SFZ import runs: every load passes the
//                            instance's loading gate, which looks at the
//                            zones for stretched ones as it is left; /16000
//                            (files of 1,250 frames) shows the growth in files
//   SampleLoadNow/N          the same files loaded one after another on the
//                            calling thread, without decoding ahead
//   FileReadFloor/N          the same files only read, with the system calls
//                            the loader makes for each (open, fstat, pread
//                            per MB, close) into one reused buffer, and no
//                            decoding: what the system alone costs per file,
//                            the floor under SampleLoadNow
//   StateRestore/N           a host state of N zones on the same files
//                            restored into an instance: wall time until its
//                            job has loaded the last (the job loads in turn,
//                            the read-ahead threads decode ahead of it);
//                            call_ms is the part the host waits for in
//                            setStateInformation
//                            Run them with --benchmark_repetitions: the figures
//                            of a busy machine scatter
//   MissingPathLookup/C      one missing sample path of C components, looked
//                            up without regard to letter case
//   MissingSamplesInFolder/N N regions naming one missing file, next to N
//                            files in the same folder
//   NoteOnBlocks/Z           host blocks (44.1 kHz, 128 frames) that each start
//                            12 notes, through processBlock, with Z zones in
//                            each of the four layers (each layer's keys
//                            shared out in order, as a restore sorts them):
//                            mean and worst block in ms (goal: at 50,000 at
//                            most 1.5 x the blocks at 10)
//   AudioWaitDuringSave/Z    the audio thread played as a wrapper plays it
//   AudioWaitDuringReload/Z  (callback lock, nothing rendered while the gate
//                            holds the audio; 12 notes every 10 blocks) while
//                            another thread saves, or reloads, the state of
//                            4 x Z zones: the longest block on the clock
//                            during the operation against the longest in as
//                            long a time after it (goal: no added wait), and
//                            the blocks over 1 ms per thousand in each. The
//                            audio thread runs at a real-time priority when
//                            the system grants it (realtime_priority)
//   GatePass/Z               one pass through the loading gate with nothing
//                            changed, at 4 x Z zones: what indexing the zones
//                            costs every zone edit made inside the gate
// The SFZ texts are parsed without the loader: only the path lookups count.

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "state/SfzImporter.h"
#include "support/BenchEnvironment.h"

namespace
{
void stateSave (benchmark::State& state)
{
    kivbench::prepareEnvironment();
    const int zones = (int) state.range (0);
    KivCore core;
    auto& loader = *core.getAudioDataLoader();
    auto& lists = loader.getMappingLists();
    {
        const juce::ScopedLock sl (loader.getMappingStore().getLock());
        for (int i = 0; i < zones; ++i)
        {
            auto* zone = lists.addMappedSample (i % KivAudioDataLoader::numLayers);
            zone->url = "Saw";
            zone->isromsample = 1;
            zone->lowkey = zone->highkey = zone->rootkey = i % 128;
        }
    }

    size_t bytes = 0;
    for (auto _ : state)
    {
        juce::MemoryBlock block;
        core.getStateInformation (block);
        bytes = block.getSize();
        benchmark::DoNotOptimize (block.getData());
    }
    state.counters["zones/s"] = benchmark::Counter ((double) zones * (double) state.iterations(), benchmark::Counter::kIsRate);
    state.counters["state_MB"] = (double) bytes / 1.0e6;
}

/** A folder of WAV files written once per process and size, and deleted
    again at exit (the pair of folders holds some 160 MB). */
struct WavFolder
{
    WavFolder (int files, int framesEach)
    {
        folder = kivbench::prepareEnvironment().getChildFile ("load-" + juce::String (files) + "x" + juce::String (framesEach));
        if (! folder.isDirectory())
        {
            folder.createDirectory();
            juce::AudioBuffer<float> buffer (2, framesEach);
            for (int i = 0; i < framesEach; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, 0.25f * std::sin ((float) i * 0.01f * (float) (c + 1)));
            juce::WavAudioFormat wav;
            for (int n = 0; n < files; ++n)
            {
                auto stream = std::make_unique<juce::FileOutputStream> (folder.getChildFile ("s" + juce::String (n) + ".wav"));
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 2, 16, {}, 0));
                stream.release();
                writer->writeFromAudioSampleBuffer (buffer, 0, framesEach);
            }
        }
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.wav"))
        {
            files_.add (entry.getFile());
            bytes += entry.getFileSize();
        }
    }

    ~WavFolder() { folder.deleteRecursively(); }

    juce::File folder;
    juce::Array<juce::File> files_;
    juce::int64 bytes = 0;
};

/** The folder of N files of 20,000,000 / N frames: the same audio for every N. */
const WavFolder& wavFolder (int files)
{
    static std::map<int, std::unique_ptr<WavFolder>> folders;
    auto& folder = folders[files];
    if (folder == nullptr)
        folder = std::make_unique<WavFolder> (files, 20000000 / files);
    return *folder;
}

struct SignalJob : juce::ThreadPoolJob
{
    explicit SignalJob (juce::WaitableEvent& e) : juce::ThreadPoolJob ("Signal"), event (e) {}
    JobStatus runJob() override
    {
        event.signal();
        return jobHasFinished;
    }
    juce::WaitableEvent& event;
};

/** Queues a load of every file of the folder into new zones of a layer, as
    an SFZ import does, and returns once the worker has landed the last. */
void queueLoadsAndWait (KivAudioDataLoader& loader, const WavFolder& folder, int layer)
{
    for (const auto& file : folder.files_)
    {
        auto* zone = loader.addMappedSample (layer);
        loader.loadSampleOrRom (file.getFullPathName(), zone, true);
    }
    // The worker runs its jobs in turn: this one runs after the last load.
    juce::WaitableEvent loaded;
    loader.addJob (new SignalJob (loaded));
    loaded.wait();
    benchmark::DoNotOptimize (loader.getMappingLists().getPoolSize());
}

void sampleLoad (benchmark::State& state)
{
    const auto* folder = &wavFolder ((int) state.range (0));
    for (auto _ : state)
    {
        KivAudioDataLoader loader (nullptr, nullptr);
        queueLoadsAndWait (loader, *folder, 0);
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * folder->bytes);
}

void instanceSampleLoad (benchmark::State& state)
{
    const auto* folder = &wavFolder ((int) state.range (0));
    KivCore core;
    auto& loader = *core.getAudioDataLoader();
    for (auto _ : state)
    {
        state.PauseTiming();
        loader.setLoading (true, true);
        {
            const juce::ScopedLock sl (loader.getMappingStore().getLock());
            loader.getMappingLists().clearAllLayers();
        }
        loader.setLoading (false, false);
        state.ResumeTiming();

        queueLoadsAndWait (loader, *folder, 1);
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * folder->bytes);
}

/** The same files loaded one after another on the calling thread, as a
    preset's samples are restored. */
void sampleLoadNow (benchmark::State& state)
{
    const auto* folder = &wavFolder ((int) state.range (0));

    for (auto _ : state)
    {
        KivAudioDataLoader loader (nullptr, nullptr);
        for (const auto& file : folder->files_)
        {
            auto* zone = loader.addMappedSample (0);
            loader.loadSampleNow (file.getFullPathName(), zone, false, true);
        }
        benchmark::DoNotOptimize (loader.getMappingLists().getPoolSize());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * folder->bytes);
}

void fileReadFloor (benchmark::State& state)
{
    const auto* folder = &wavFolder ((int) state.range (0));
    std::vector<std::string> paths;
    for (const auto& file : folder->files_)
        paths.push_back (file.getFullPathName().toStdString());
    std::vector<char> buffer (1 << 20);
    int64_t read = 0;
    for (auto _ : state)
    {
        for (const auto& path : paths)
        {
            const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            struct stat info {};
            if (fd < 0 || ::fstat (fd, &info) != 0)
            {
                state.SkipWithError ("a file cannot be read");
                return;
            }
            // Through one reused buffer, as a decoder reads: the floor counts
            // no first touch of fresh memory.
            for (off_t offset = 0; offset < info.st_size;)
            {
                const auto got = ::pread (fd, buffer.data(), juce::jmin ((size_t) (info.st_size - offset), buffer.size()), offset);
                if (got <= 0)
                    break;
                offset += got;
                read += got;
            }
            ::close (fd);
        }
        benchmark::DoNotOptimize (buffer.data());
    }
    if (read != (int64_t) state.iterations() * folder->bytes)
        state.SkipWithError ("short reads");
    state.SetBytesProcessed ((int64_t) state.iterations() * folder->bytes);
}

void stateRestore (benchmark::State& state)
{
    const auto* folder = &wavFolder ((int) state.range (0));

    // The document names the files without loading them.
    juce::MemoryBlock document;
    {
        KivCore source;
        auto& loader = *source.getAudioDataLoader();
        {
            const juce::ScopedLock sl (loader.getMappingStore().getLock());
            for (int i = 0; i < folder->files_.size(); ++i)
            {
                auto* zone = loader.getMappingLists().addMappedSample (1 + i % 3);
                zone->url = folder->files_.getReference (i).getFullPathName();
                zone->lowkey = zone->highkey = zone->rootkey = 60;
            }
        }
        source.getStateInformation (document);
    }

    KivCore core;
    double hostWaits = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        core.setStateInformation (document.getData(), (int) document.getSize());
        hostWaits += juce::Time::getMillisecondCounterHiRes() - start;
        // The worker runs its jobs in turn: this one runs after the restore's.
        juce::WaitableEvent loaded;
        core.getAudioDataLoader()->addJob (new SignalJob (loaded));
        loaded.wait();
        benchmark::DoNotOptimize (core.getAudioDataLoader()->getMappingLists().getPoolSize());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * folder->bytes);
    state.counters["call_ms"] = hostWaits / (double) state.iterations();
}

void missingPathLookup (benchmark::State& state)
{
    const int components = (int) state.range (0);
    juce::String path;
    for (int i = 0; i < components; ++i)
        path << "Folder" << (i % 10) << "/";
    path << "Missing.wav";
    const auto text = "<region> sample=" + path + "\n";
    const auto folder = kivbench::prepareEnvironment();

    SfzImporter importer;
    for (auto _ : state)
        benchmark::DoNotOptimize (importer.parseText (text, folder, 0, true).regions.size());
    state.counters["components/s"] = benchmark::Counter ((double) components * (double) state.iterations(),
                                                         benchmark::Counter::kIsRate);
}

void missingSamplesInFolder (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto folder = kivbench::prepareEnvironment().getChildFile ("crowded-" + juce::String (count));
    if (! folder.isDirectory())
    {
        folder.createDirectory();
        for (int i = 0; i < count; ++i)
            folder.getChildFile ("take" + juce::String (i) + ".wav").create();
    }

    juce::MemoryOutputStream text;
    text << "<group>\n";
    for (int i = 0; i < count; ++i)
        text << "<region> sample=Missing.WAV key=" << (i % 128) << "\n";
    const auto sfz = text.toString();

    SfzImporter importer;
    for (auto _ : state)
        benchmark::DoNotOptimize (importer.parseText (sfz, folder, 0, true).regions.size());
    state.counters["regions/s"] = benchmark::Counter ((double) count * (double) state.iterations(), benchmark::Counter::kIsRate);
}
/** A core at 44.1 kHz in 128-frame blocks whose four layers hold Z zones of
    the built-in saw each, the keyboard shared out in order. */
struct LargeInstrument
{
    static constexpr int blockSize = 128;

    explicit LargeInstrument (int zonesPerLayer)
    {
        kivbench::prepareEnvironment();
        core = std::make_unique<KivCore>();
        core->prepareToPlay (44100.0, blockSize);
        auto& loader = *core->getAudioDataLoader();
        auto& lists = loader.getMappingLists();
        loader.setLoading (true, true);
        {
            const juce::ScopedLock sl (loader.getMappingStore().getLock());
            // The saw's decoded entry stays in the pool: only the zones go.
            const auto saw = *lists.getZone (0, 0);
            for (int layer = 0; layer < KivAudioDataLoader::numLayers; ++layer)
            {
                lists.clearLayer (layer);
                lists.reserveZones (layer, zonesPerLayer);
                for (int i = 0; i < zonesPerLayer; ++i)
                {
                    auto* zone = lists.addMappedSample (layer);
                    zone->url = saw.url;
                    zone->isromsample = 1;
                    zone->sampleData = saw.sampleData;
                    zone->sampleRate = saw.sampleRate;
                    zone->frameCount = saw.frameCount;
                    zone->endsample = zone->loopendsample = saw.frameCount - 1;
                    zone->loopenabled = 1;
                    zone->lowkey = 128 * i / zonesPerLayer;
                    zone->highkey = juce::jmax (zone->lowkey, 128 * (i + 1) / zonesPerLayer - 1);
                    zone->rootkey = zone->lowkey;
                }
            }
        }
        loader.setLoading (false, false);
        noteOns.ensureSize (4096);
        noteOffs.ensureSize (4096);
    }

    /** One block as a plug-in wrapper renders it: nothing while the gate holds the audio. */
    void block (juce::MidiBuffer& midi)
    {
        buffer.clear();
        const juce::ScopedLock callback (core->getCallbackLock());
        if (core->isSuspended())
            return;
        core->processBlock (buffer, midi);
    }

    /** The MIDI of block n: 12 notes start every `every` blocks and end half-way between. */
    juce::MidiBuffer& midiOf (int n, int every)
    {
        auto& midi = n % every == 0 ? noteOns : n % every == every / 2 ? noteOffs : none;
        midi.clear();
        for (int note = 0; note < 12 && &midi != &none; ++note)
            midi.addEvent (&midi == &noteOns ? juce::MidiMessage::noteOn (1, 36 + 5 * note, (juce::uint8) 100)
                                             : juce::MidiMessage::noteOff (1, 36 + 5 * note),
                           note);
        return midi;
    }

    std::unique_ptr<KivCore> core;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer noteOns, noteOffs, none;
};

double msSince (double start)
{
    return juce::Time::getMillisecondCounterHiRes() - start;
}

void noteOnBlocks (benchmark::State& state)
{
    LargeInstrument instrument ((int) state.range (0));
    double worst = 0.0, total = 0.0;
    int blocks = 0;
    auto& voices = instrument.core->getSynthEngine()->getVoiceController();
    for (auto _ : state)
    {
        // Every voice free, as the block begins: the twelve notes start at
        // once and each of their layers looks its zone up in this block.
        voices.requestResetAllVoices();
        auto& midi = instrument.midiOf (0, 1);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        instrument.block (midi);
        const double ms = msSince (start);
        state.SetIterationTime (ms / 1000.0);
        worst = std::max (worst, ms);
        total += ms;
        ++blocks;
    }
    state.counters["mean_block_ms"] = total / juce::jmax (1, blocks);
    state.counters["worst_block_ms"] = worst;
}

/** The audio thread's longest block while `operation` runs on this thread,
    and in as long a time without it after. The audio thread asks for a
    real-time priority, as a host's does, so that the figures show waits on
    locks rather than the scheduler handing its core to other work. */
void audioWaitDuring (benchmark::State& state, const std::function<void (LargeInstrument&)>& operation)
{
    LargeInstrument instrument ((int) state.range (0));
    enum Phase { settling, during, without, done };
    std::atomic<int> phase { settling };
    std::atomic<bool> realtime { false };
    double worstWithout = 0.0, worstDuring = 0.0, meanDuring = 0.0;
    int held = 0, duringBlocks = 0, withoutBlocks = 0, slowDuring = 0, slowWithout = 0;
    // A block ten times as long as usual: a wait, or the machine's own stall.
    constexpr double slowBlockMs = 1.0;
    std::thread audio ([&] {
        sched_param priority {};
        priority.sched_priority = sched_get_priority_min (SCHED_FIFO) + 10;
        realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) == 0;
        for (int n = 0;; ++n)
        {
            const int now = phase.load();
            if (now == done)
                break;
            auto& midi = instrument.midiOf (n, 10);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            instrument.block (midi);
            const double ms = msSince (start);
            if (now == without)
            {
                worstWithout = std::max (worstWithout, ms);
                ++withoutBlocks;
                slowWithout += ms > slowBlockMs ? 1 : 0;
            }
            else if (now == during)
            {
                worstDuring = std::max (worstDuring, ms);
                slowDuring += ms > slowBlockMs ? 1 : 0;
                meanDuring += ms;
                ++duringBlocks;
                held += instrument.core->isSuspended() ? 1 : 0;
            }
            // Blocks at the host's pace, about 2.9 ms apart.
            std::this_thread::sleep_for (std::chrono::microseconds (2900));
        }
    });

    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    phase = during;
    const auto began = juce::Time::getMillisecondCounterHiRes();
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        operation (instrument);
        state.SetIterationTime (msSince (start) / 1000.0);
    }
    phase = without;
    std::this_thread::sleep_for (std::chrono::milliseconds (juce::jmax (300, (int) msSince (began))));
    phase = done;
    audio.join();
    state.counters["without_worst_block_ms"] = worstWithout;
    state.counters["worst_block_ms"] = worstDuring;
    state.counters["added_wait_ms"] = std::max (0.0, worstDuring - worstWithout);
    state.counters["mean_block_ms"] = meanDuring / juce::jmax (1, duringBlocks);
    state.counters["blocks_held_by_gate"] = held;
    state.counters["slow_per_1000_blocks"] = 1000.0 * slowDuring / juce::jmax (1, duringBlocks);
    state.counters["without_slow_per_1000_blocks"] = 1000.0 * slowWithout / juce::jmax (1, withoutBlocks);
    state.counters["realtime_priority"] = realtime ? 1 : 0;
}

void audioWaitDuringSave (benchmark::State& state)
{
    audioWaitDuring (state, [] (LargeInstrument& instrument) {
        juce::MemoryBlock saved;
        instrument.core->getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getData());
    });
}

void audioWaitDuringReload (benchmark::State& state)
{
    juce::MemoryBlock saved;
    audioWaitDuring (state, [&] (LargeInstrument& instrument) {
        if (saved.isEmpty())
            instrument.core->getStateInformation (saved);
        instrument.core->setStateInformation (saved.getData(), (int) saved.getSize());
        // The restore's job loads the zones on the loader's worker.
        juce::WaitableEvent loaded;
        instrument.core->getAudioDataLoader()->addJob (new SignalJob (loaded));
        loaded.wait();
    });
}

void gatePass (benchmark::State& state)
{
    LargeInstrument instrument ((int) state.range (0));
    auto& loader = *instrument.core->getAudioDataLoader();
    for (auto _ : state)
    {
        loader.setLoading (true, false);
        loader.setLoading (false, false);
    }
}
} // namespace

BENCHMARK (stateSave)->Name ("StateSave")->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (sampleLoad)->Name ("SampleLoad")->Arg (1)->Arg (4000)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (instanceSampleLoad)->Name ("InstanceSampleLoad")->Arg (1)->Arg (4000)->Arg (16000)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (sampleLoadNow)->Name ("SampleLoadNow")->Arg (1)->Arg (4000)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (fileReadFloor)->Name ("FileReadFloor")->Arg (1)->Arg (4000)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (stateRestore)->Name ("StateRestore")->Arg (1)->Arg (4000)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (missingPathLookup)->Name ("MissingPathLookup")->Arg (250)->Arg (500)->Arg (12000)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (missingSamplesInFolder)->Name ("MissingSamplesInFolder")->Arg (300)->Arg (3000)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (noteOnBlocks)->Name ("NoteOnBlocks")->Arg (10)->Arg (5000)->Arg (50000)->Unit (benchmark::kMillisecond)->Iterations (60)->UseManualTime();
BENCHMARK (audioWaitDuringSave)->Name ("AudioWaitDuringSave")->Arg (5000)->Arg (50000)->Unit (benchmark::kMillisecond)->Iterations (3)->UseManualTime();
BENCHMARK (audioWaitDuringReload)->Name ("AudioWaitDuringReload")->Arg (5000)->Arg (50000)->Unit (benchmark::kMillisecond)->Iterations (3)->UseManualTime();
BENCHMARK (gatePass)->Name ("GatePass")->Arg (10)->Arg (5000)->Arg (50000)->Unit (benchmark::kMillisecond)->Iterations (5);
