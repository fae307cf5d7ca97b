/*
 * Starts the benchmark program again for one request and carries named figures back as text.
 * runThisProgram is the parent's side: it passes the request in an environment variable and blocks
 * until the child ends. serveProgramRun is the child's side, and has to register its benchmark
 * before Google Benchmark selects what to run. writeFigures and readFigures share a file format
 * whose last word tells a complete file from a truncated one.
 */
#include "support/ProgramRun.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

extern char** environ;

namespace kivbench
{
ProgramRun runThisProgram (const char* variable, const std::string& value, const std::string& benchmarkFilter,
                           bool dropErrors)
{
    const auto prefix = std::string (variable) + "=";
    // Inherited entries for the same variable are left out below, so the child's getenv cannot
    // find an older value. The prefix includes "=", so a longer name that starts alike is kept.
    std::vector<std::string> environment { prefix + value };
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind (prefix, 0) != 0)
            environment.emplace_back (*e);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    std::string program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string filter = "--benchmark_filter=" + benchmarkFilter;
    std::string format = "--benchmark_format=json";
    char* argv[] = { program.data(), filter.data(), format.data(), nullptr };

    // Its report is not ours to print.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    if (dropErrors)
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    auto outcome = ProgramRun::notStarted;
    pid_t pid = 0;
    if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0)
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        outcome = WIFEXITED (status) && WEXITSTATUS (status) == 0 ? ProgramRun::succeeded : ProgramRun::failed;
    }
    posix_spawn_file_actions_destroy (&actions);
    return outcome;
}

bool serveProgramRun (const char* variable, const char* benchmarkName,
                      const std::function<void (const std::string& request)>& serve)
{
    const char* request = std::getenv (variable);
    if (request == nullptr)
        return false;
    // The request and serve are captured by copy, because the benchmark runs after this function
    // has returned.
    benchmark::RegisterBenchmark (benchmarkName, [text = std::string (request), serve] (benchmark::State& state) {
        for (auto _ : state)
            serve (text);
    })->Iterations (1);
    return true;
}

// A name must hold no whitespace and not be "end", since readFigures splits at whitespace and
// stops at that word.
void writeFigures (const std::string& path, const Figures& figures)
{
    std::ofstream out (path);
    out.precision (17);
    for (const auto& [key, v] : figures)
        out << key << ' ' << v << '\n';
    out << "end\n";
}

Figures readFigures (const std::string& path)
{
    Figures figures;
    std::ifstream in (path);
    std::string key;
    double v = 0.0;
    // "a 1.5" then "end" gives one figure and leaves key at "end". A file cut off after "a 1.5"
    // and "b" leaves key at "b", so the figure already read is discarded.
    while (in >> key && key != "end" && in >> v)
        figures[key] = v;
    if (key != "end")
        figures.clear();
    return figures;
}
} // namespace kivbench
