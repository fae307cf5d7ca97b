/*
 * Times one scenario in a second process of this program and brings the figures back through a
 * temporary text file. runIsolated puts the request into an environment variable and starts the
 * process; there the registered run parses it and calls measure, which renders, times and writes
 * the file; readResult then parses that file in the first process. The request text and the result
 * file are each written in one place and read in another, so both sides have to change together.
 */
#include "support/IsolatedRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/InstrumentScenarios.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "processor/KivCore.h"
#include "support/BenchEnvironment.h"
#include "support/FluidSynthRig.h"
#include "support/ProgramRun.h"
#include "support/ReferenceKernel.h"

namespace kivbench
{
namespace
{
// Set in the process started for one run: "<scenario> <phase> <min seconds> <min reps> <output file>".
constexpr const char* requestVariable = "KIV_ISOLATED_RUN";
// Bounds the run when reps are very cheap: 2 s of CPU time within 5000 reps needs 0.4 ms per rep,
// and anything faster stops here first. It also overrides a larger minReps.
constexpr int maxReps = 5000;

using kivscenario::sampleRate;
using kivscenario::repFrames;
using kivscenario::warmUpFrames;

double rmsOf (const std::vector<float>& x)
{
    // Summing in double keeps small squares from being lost over a long buffer; an empty one gives
    // 0 rather than a division by zero.
    double sum = 0.0;
    for (float v : x)
        sum += (double) v * v;
    return x.empty() ? 0.0 : std::sqrt (sum / (double) x.size());
}

/** In host blocks, each cleared first, as a plug-in's output would be. */
void renderReference (ReferenceKernel& kernel, std::vector<float>& left, std::vector<float>& right, int frames)
{
    // The last block is shortened when frames is not a multiple of the block size. Both vectors
    // must already hold at least frames samples, as nothing here resizes them.
    for (int done = 0; done < frames; done += kivscenario::blockSize)
    {
        const int n = std::min (kivscenario::blockSize, frames - done);
        std::fill_n (left.data() + done, n, 0.0f);
        std::fill_n (right.data() + done, n, 0.0f);
        kernel.render (left.data() + done, right.data() + done, n);
    }
}

/** With KIV_BENCH_AUDIO_DIR set, the fingerprinted second goes into that
    folder (kivscenario::audioFileName, kivscenario::writeAudio), so that two
    builds' outputs can be compared by level (scripts/bench_compare_audio.py),
    not only by hash. */
void keepAudio (const kivscenario::FingerprintRun& run, const std::vector<float>& left, const std::vector<float>& right)
{
    const char* folder = std::getenv ("KIV_BENCH_AUDIO_DIR");
    if (folder == nullptr || *folder == 0)
        return;
    // A relative folder is resolved against the working directory, while an absolute path is taken
    // as it is.
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (folder));
    kivscenario::writeAudio (dir.getChildFile (kivscenario::audioFileName (run.scenario(), run.phase())), left, right);
}

template <typename Work>
double cpuSecondsOf (Work&& work)
{
    // Only the calling thread's CPU time is counted, so time spent waiting, or work done on other
    // threads, does not show up.
    const double start = threadCpuSeconds();
    work();
    return threadCpuSeconds() - start;
}

/** The work of the fresh process; writes what it measured into the output file. */
void measure (const RunRequest& request, const std::string& outputPath)
{
    // Has to come before the run is built: it points HOME at the scratch folder and initialises
    // the framework, both of which a core needs.
    const auto& folder = prepareEnvironment();

    // The first engine this process builds: its random sources start where
    // they start in every run.
    kivscenario::FingerprintRun run (request.scenario, request.phase, folder);
    const auto& scenario = run.scenario();

    RunResult result;
    // Without held notes there is nothing to compare: both pointers below stay null and the
    // yardstick figures keep their zeros.
    result.yardsticks = request.phase == Phase::held && scenario.voiceLayers() > 0;
    std::unique_ptr<ReferenceKernel> reference;
    std::unique_ptr<FluidSynthRig> fluid;
    if (result.yardsticks)
    {
        const auto keys = kivscenario::keysOf (scenario);
        reference = std::make_unique<ReferenceKernel> (kivscenario::sample(), keys, scenario.enabledLayers(), sampleRate);
        fluid = std::make_unique<FluidSynthRig> (folder, keys, scenario.enabledLayers(), sampleRate);
        result.fluidReady = fluid->isReady();
        // Dropping a rig that is not ready lets the later null checks cover both cases, not wanted
        // and not started.
        if (! result.fluidReady)
            fluid.reset();
    }

    // The yardsticks' warm-up goes into the same buffers as their reps, so warmUpFrames must not
    // exceed repFrames.
    std::vector<float> left ((size_t) repFrames), right ((size_t) repFrames);
    std::vector<float> otherLeft ((size_t) repFrames), otherRight ((size_t) repFrames);

    // All three start their notes together and play them through the same warm-up.
    run.warmUp();
    if (reference != nullptr)
        renderReference (*reference, otherLeft, otherRight, warmUpFrames);
    if (fluid != nullptr)
    {
        fluid->startNotes();
        fluid->render (otherLeft.data(), otherRight.data(), warmUpFrames);
    }
    run.letGo();

    double instrumentSeconds = 0.0;
    for (int rep = 0; rep < maxReps; ++rep)
    {
        Rep r;
        double rms = 0.0;
        // Every rep copies its output out, so that the first one, which is
        // fingerprinted, does the same work as the others.
        r.instrument = cpuSecondsOf ([&] { rms = run.renderSecond (left, right); });
        if (rep == 0)
        {
            // Hashing and writing the audio stay outside the timed call, so the first rep's figure
            // is not inflated by them.
            result.rms = rms;
            result.hash = kivscenario::fingerprint (left, right);
            keepAudio (run, left, right);
        }

        if (reference != nullptr)
        {
            r.reference = cpuSecondsOf ([&] { renderReference (*reference, otherLeft, otherRight, repFrames); });
            if (rep == 0)
                result.referenceRms = rmsOf (otherLeft);
        }
        if (fluid != nullptr)
        {
            // Drops the counts of the warm-up and of earlier reps, so that the mean belongs to
            // this rep alone.
            fluid->resetVoiceCount();
            r.fluid = cpuSecondsOf ([&] { fluid->render (otherLeft.data(), otherRight.data(), repFrames); });
            r.fluidVoices = fluid->meanVoices();
            if (rep == 0)
                result.fluidRms = rmsOf (otherLeft);
        }

        result.reps.push_back (r);
        instrumentSeconds += r.instrument;
        // Both minimums must be met. With 5 reps and 2 s asked for, reps of 0.3 s stop after the
        // seventh, at 2.1 s, while reps of 0.5 s reach 2 s after four but still run a fifth.
        if (rep + 1 >= request.minReps && instrumentSeconds >= request.minSeconds)
            break;
    }
    result.soundingVoices = run.rig().core().getSynthEngine()->getVoiceController().soundingVoiceCount.load();

    std::ofstream out (outputPath);
    // 17 significant digits let a double survive the trip through text unchanged.
    out.precision (17);
    out << "fingerprint " << result.rms << ' ' << result.hash << '\n'
        << "voices " << result.soundingVoices << '\n'
        << "yardsticks " << (result.yardsticks ? 1 : 0) << ' ' << (result.fluidReady ? 1 : 0) << ' '
        << result.referenceRms << ' ' << result.fluidRms << '\n';
    for (const auto& r : result.reps)
        out << "rep " << r.instrument << ' ' << r.reference << ' ' << r.fluid << ' ' << r.fluidVoices << '\n';
    // Written last, so its absence tells readResult that the output was cut short.
    out << "end\n";
}

// Registered only in the process started for one run, which runs it alone.
const bool registered = serveProgramRun (requestVariable, "IsolatedRun", [] (const std::string& text) {
    std::istringstream in (text);
    int scenario = 0, phase = 0;
    RunRequest r;
    std::string output;
    in >> scenario >> phase >> r.minSeconds >> r.minReps;
    std::getline (in >> std::ws, output); // the rest: a path may hold spaces
    // The enums travel as plain integers, which is sound because both processes run the same
    // program and so number them alike.
    r.scenario = (ScenarioId) scenario;
    r.phase = (Phase) phase;
    measure (r, output);
});

RunResult readResult (const std::string& path)
{
    RunResult result;
    std::ifstream in (path);
    std::string word;
    bool ended = false;
    // Each line starts with a word that names its fields. A field that cannot be parsed puts the
    // stream in a failed state, which ends the loop before "end" is seen and so makes the result
    // invalid. A file that cannot be opened ends the same way.
    while (in >> word)
    {
        if (word == "fingerprint")
        {
            unsigned long long hash = 0;
            in >> result.rms >> hash;
            result.hash = hash;
        }
        else if (word == "voices")
            in >> result.soundingVoices;
        else if (word == "yardsticks")
        {
            int yardsticks = 0, fluidReady = 0;
            in >> yardsticks >> fluidReady >> result.referenceRms >> result.fluidRms;
            result.yardsticks = yardsticks != 0;
            result.fluidReady = fluidReady != 0;
        }
        else if (word == "rep")
        {
            Rep r;
            in >> r.instrument >> r.reference >> r.fluid >> r.fluidVoices;
            result.reps.push_back (r);
        }
        else if (word == "end")
            ended = true;
    }
    // Checks bad() and not fail(), because running into the end of the file sets the fail state
    // even after a complete read.
    result.valid = ended && ! result.reps.empty() && ! in.bad();
    if (! result.valid)
        result.error = "the measuring process wrote no complete result";
    return result;
}
} // namespace

RunResult runIsolated (const RunRequest& request)
{
    const auto output = juce::File::createTempFile (".isolated-run");
    std::ostringstream requestText;
    requestText.precision (17);
    // The path comes last because the reader takes the whole rest of the line for it.
    requestText << (int) request.scenario << ' ' << (int) request.phase << ' ' << request.minSeconds << ' '
                << request.minReps << ' ' << output.getFullPathName().toStdString();

    RunResult result;
    // The first two outcomes leave valid at false and only add the reason; readResult decides for
    // itself whether the file was complete.
    switch (runThisProgram (requestVariable, requestText.str(), "^IsolatedRun", true))
    {
        case ProgramRun::notStarted: result.error = "the measuring process did not start"; break;
        case ProgramRun::failed: result.error = "the measuring process failed"; break;
        case ProgramRun::succeeded: result = readResult (output.getFullPathName().toStdString()); break;
    }
    // Comes after the switch, since readResult needs the file, and runs for all three outcomes so
    // that no temporary file stays behind.
    output.deleteFile();
    return result;
}
} // namespace kivbench
