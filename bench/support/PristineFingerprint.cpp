/*
 * Renders one scenario in a child process and brings its level and hash back through a temporary
 * file. Both sides live here: pristineFingerprint starts the running executable again with the
 * file's path in KIV_FINGERPRINT_OUTPUT and a filter for one scenario, then waits. In the child,
 * the variable's presence makes the static initialiser register the benchmarks, and the selected
 * one runs makeFingerprint, which writes one line to that path. The parent parses the line after
 * the child has ended.
 */
#include "support/PristineFingerprint.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/InstrumentScenarios.h"
#include "support/BenchEnvironment.h"

extern char** environ;

namespace kivbench
{
namespace
{
constexpr int warmUpFrames = (int) kivscenario::sampleRate / 2;
constexpr int fingerprintFrames = (int) kivscenario::sampleRate;
constexpr const char* outputVariable = "KIV_FINGERPRINT_OUTPUT";

// An id outside the enum falls through the switch and yields idle.
kivscenario::Scenario scenarioOf (int id)
{
    switch ((ScenarioId) id)
    {
        case ScenarioId::idle: return kivscenario::idle();
        case ScenarioId::oneVoice: return kivscenario::oneVoice();
        case ScenarioId::typical: return kivscenario::typical();
        case ScenarioId::heavy: return kivscenario::heavy();
        case ScenarioId::grainCeiling: return kivscenario::grainCeiling();
    }
    return kivscenario::idle();
}

/** In the fresh process: build, render, write "rms hash" into the file. */
void makeFingerprint (benchmark::State& state, int id)
{
    for (auto _ : state)
    {
        const auto& folder = prepareEnvironment();
        kivscenario::InstrumentRig rig (scenarioOf (id), folder);
        auto notes = rig.notesOn();
        rig.render (warmUpFrames, notes);

        std::vector<float> left ((size_t) fingerprintFrames), right ((size_t) fingerprintFrames);
        // No events in the second render, so the notes begun during the warm-up are still held
        // while the samples are taken.
        juce::MidiBuffer none;
        const double rms = rig.render (fingerprintFrames, none, &left, &right);
        std::ofstream out (std::getenv (outputVariable));
        // 17 significant digits bring a double back from text unchanged.
        out.precision (17);
        out << rms << ' ' << kivscenario::fingerprint (left, right) << '\n';
    }
}

// Registered only in the process started for a fingerprint, which runs one of them.
const bool registered = [] {
    if (std::getenv (outputVariable) != nullptr)
        for (int id = 0; id < numScenarioIds; ++id)
            benchmark::RegisterBenchmark (("Fingerprint/" + std::to_string (id)).c_str(),
                                          [id] (benchmark::State& state) { makeFingerprint (state, id); })
                ->Iterations (1);
    return true;
}();
} // namespace

Fingerprint pristineFingerprint (ScenarioId scenario)
{
    const auto output = juce::File::createTempFile (".fingerprint");
    const std::string variable = std::string (outputVariable) + "=" + output.getFullPathName().toStdString();
    // Iterations (1) adds "/iterations:1" to the registered name, so the closing slash matches,
    // and it would keep an id 1 from also selecting an id 10.
    const std::string filter = "--benchmark_filter=^Fingerprint/" + std::to_string ((int) scenario) + "/";

    std::vector<std::string> environment { variable };
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind (outputVariable, 0) != 0)
            environment.emplace_back (*e);
    // These pointers refer into environment's strings, so nothing may be added to it from here on:
    // growth could move them.
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    std::string program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string quiet = "--benchmark_format=json";
    char* argv[] = { program.data(), const_cast<char*> (filter.c_str()), quiet.data(), nullptr };

    // Its report is not ours to print.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    Fingerprint result;
    pid_t pid = 0;
    if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0)
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        std::ifstream in (output.getFullPathName().toStdString());
        unsigned long long hash = 0;
        // An untouched file fails the extraction, so valid needs both a clean exit and two
        // readable numbers. rms may be altered even when valid stays false.
        if (WIFEXITED (status) && WEXITSTATUS (status) == 0 && (in >> result.rms >> hash))
        {
            result.hash = hash;
            result.valid = true;
        }
    }
    posix_spawn_file_actions_destroy (&actions);
    output.deleteFile();
    return result;
}
} // namespace kivbench
