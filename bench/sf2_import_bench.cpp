// Reading and importing a generated SoundFont 2 bank of about 100 MB: the
// reader alone (MB/s), and one sub-sound imported into an instrument, its
// sample data written out as WAV and decoded back (the whole "Import").
// Memory is the growth of the process's peak resident size over the run.
// Each row's fingerprint is taken from what the timed work produced.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include "common/Sf2BankWriter.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "state/Sf2Import.h"

namespace
{
// Two bytes a point make the 100 MB. The count fits an int, but products of it do not.
constexpr int bankPoints = 50 * 1000 * 1000; // 100 MB of 16-bit points

// Linux gives ru_maxrss in KiB, hence the division. It is the whole process's high-water mark and
// never falls, so the difference of two readings shows only what rose above the earlier peak.
double peakResidentMiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

const juce::File& bankFile()
{
    // Built on the first call and reused by both benchmarks, which call this ahead of their timed
    // loops so that generating the bank is not timed.
    static const juce::File file = [] {
        sf2writer::Bank bank;
        bank.points.resize ((size_t) bankPoints);
        // Widened to 64 bits because i * 7919 passes the int range long before the last point. The
        // remainder less 30000 stays within -30000 to 29999, so it fits int16_t: point 1 is 7919 -
        // 30000 = -22081.
        for (int i = 0; i < bankPoints; ++i)
            bank.points[(size_t) i] = (int16_t) ((int64_t) i * 7919 % 60000 - 30000);
        // Each sample ends 46 points before its half does, the gap SoundFont 2 asks for between
        // samples: "low" covers 0 to 24,999,954 and "high" starts at 25,000,000.
        const uint32_t half = bankPoints / 2;
        bank.samples = { { "low", 0, half - 46, 1000, half - 1000, 44100, 48, 0, 1 },
                         { "high", half, bankPoints - 46, half + 1000, bankPoints - 1000, 48000, 72, 0, 1 } };
        // SoundFont generators: 43 is the key range, 54 the loop mode (1 loops continuously), 53
        // the sample index, which must close its zone. Key 59 plays "low", key 60 "high".
        bank.instruments = { { "split", { { sf2writer::range (43, 0, 59), sf2writer::value (54, 1), sf2writer::value (53, 0) },
                                          { sf2writer::range (43, 60, 127), sf2writer::value (54, 1), sf2writer::value (53, 1) } } } };
        bank.presets = { { "Split", { { sf2writer::value (41, 0) } } } };
        const auto bytes = sf2writer::write (bank);
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kiv-bench-100mb.sf2");
        f.replaceWithData (bytes.data(), bytes.size());
        return f;
    }();
    return file;
}

void sf2ReadBank (benchmark::State& state)
{
    const auto& file = bankFile();
    const double before = peakResidentMiB();
    int64_t checksum = 0;
    for (auto _ : state)
    {
        const auto bank = Sf2Bank::readFile (file);
        const auto& points = *bank.getSamples().front().points;
        // Assigned, not summed, so the fingerprint does not depend on the number of iterations.
        checksum = (int64_t) points.size() + points[12345] + (int64_t) bank.getRegions (0).size();
        benchmark::DoNotOptimize (checksum);
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * file.getSize());
    state.counters["peak MiB growth"] = peakResidentMiB() - before;
    state.counters["fingerprint"] = (double) checksum;
}

void sf2ImportSubsound (benchmark::State& state)
{
    const auto& file = bankFile();
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kiv-bench-sf2-export");
    folder.createDirectory();
    KivCore core;
    const double before = peakResidentMiB();
    double frames = 0;
    for (auto _ : state)
    {
        // The read is timed along with the import.
        const auto bank = Sf2Bank::readFile (file);
        Sf2Import::importSubsounds (core, bank, 0, folder, "bench");
        auto& lists = core.getAudioDataLoader()->getMappingLists();
        // The two zones come from the two key ranges of "split".
        frames = (double) lists.getZone (0, 0)->frameCount.load() + lists.getZone (0, 1)->frameCount.load();
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * file.getSize());
    state.counters["peak MiB growth"] = peakResidentMiB() - before;
    state.counters["fingerprint"] = frames;
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (sf2ReadBank)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (sf2ImportSubsound)->Unit (benchmark::kMillisecond)->Iterations (2);
