// What "Copy Samples to Preset directory" and "Convert wav Samples to
// kivwav" cost per file, in memory and time, on a 120 MB WAV file written by
// this program at run time (16-bit stereo, in the benchmarks' scratch folder,
// removed when the program ends). Each row places the file into a fresh
// folder as a sample run's thread does (SampleFileContent through
// SafeFileWriter::placeNew: read, ciphered where asked, written a piece at a
// time, flushed to the device) in a fresh process of this program, so that
// its peak is the work's alone:
//   SampleFilePlace/0   the copy
//   SampleFilePlace/1   the container
// Figures: peak_MB, the growth of the peak resident size over the resident
// size before the work (/proc/self/status, the peak reset just before);
// MB_per_s, the file's bytes per second on the clock; fingerprint, the
// placed file's size.

#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>

#include "common/LargeWav.h"
#include "samples/KivWavFile.h"
#include "samples/SafeFileWriter.h"
#include "samples/SampleFileContent.h"
#include "support/BenchEnvironment.h"
#include "support/ProcessMemory.h"
#include "support/ProgramRun.h"

namespace
{
constexpr const char* runVariable = "KIV_SAMPLE_FILE_BENCH_RUN";
constexpr juce::int64 sampleBytes = 120 * 1024 * 1024;

/** The 120 MB WAV, written once per program. */
const juce::File& largeWav()
{
    static const juce::File file = [] {
        const auto wav = kivbench::prepareEnvironment().getChildFile ("sample-files/Big.wav");
        wav.getParentDirectory().createDirectory();
        kivtest::writeLargeWav (wav, sampleBytes);
        return wav;
    }();
    return file;
}

using kivbench::Figures;

/** The measuring process's work: the file placed into a fresh folder. */
Figures measure (int mode, const juce::File& sample, const juce::File& folder)
{
    kivbench::prepareEnvironment();
    folder.deleteRecursively();
    folder.createDirectory();
    const auto key = KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex());
    const bool container = mode == 1;
    const auto content = SampleFileContent::ofFile (sample, container ? SampleFileContent::Cipher::encipher : SampleFileContent::Cipher::none,
                                                    key);
    const std::atomic<bool> stop { false };

    Figures figures;
    const double before = kivbench::residentMiB();
    kivbench::resetPeak();
    const auto start = std::chrono::steady_clock::now();
    const auto placed = SafeFileWriter::placeNew (
        folder, [&] (int n) { return container ? KivWavFile::containerName (sample, n) : sample.getFileName(); }, content.size,
        content.write, stop);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    figures["peak_MB"] = kivbench::peakMiB() - before;
    figures["MB_per_s"] = (double) sampleBytes / (1024.0 * 1024.0) / seconds;
    figures["ms"] = seconds * 1000.0;
    figures["fingerprint"] = placed.result.wasOk() ? (double) placed.file.getSize() : -1.0;
    folder.deleteRecursively();
    return figures;
}

const bool registered = kivbench::serveProgramRun (runVariable, "SampleFileMeasuringRun", [] (const std::string& text) {
    std::istringstream in (text);
    std::string mode, sample, folder, output;
    std::getline (in, mode, '\t');
    std::getline (in, sample, '\t');
    std::getline (in, folder, '\t');
    std::getline (in, output, '\t');
    const auto figures = measure (std::stoi (mode), juce::File (sample), juce::File (folder));
    kivbench::writeFigures (output, figures);
});

void SampleFilePlace (benchmark::State& state)
{
    const auto& sample = largeWav();
    const auto folder = kivbench::prepareEnvironment().getChildFile ("sample-files/placed");
    const auto output = juce::File::createTempFile (".sample-file-run");
    Figures figures;
    for (auto _ : state)
    {
        const auto request = std::to_string (state.range (0)) + "\t" + sample.getFullPathName().toStdString() + "\t"
                           + folder.getFullPathName().toStdString() + "\t" + output.getFullPathName().toStdString();
        figures.clear();
        if (kivbench::runThisProgram (runVariable, request, "^SampleFileMeasuringRun", false) == kivbench::ProgramRun::succeeded)
            figures = kivbench::readFigures (output.getFullPathName().toStdString());
    }
    output.deleteFile();
    if (figures.empty() || figures["fingerprint"] != (double) sample.getSize())
    {
        state.SkipWithError ("the measuring process failed");
        return;
    }
    for (const auto& [name, v] : figures)
        state.counters[name] = v;
}
} // namespace

BENCHMARK (SampleFilePlace)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);
