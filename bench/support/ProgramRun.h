#pragma once

// A benchmark measured in a fresh process of the benchmark program: the
// program starts itself again with a request in an environment variable and
// only the benchmark that serves it selected, and reads back what that
// process wrote. The request's format and the results' file are the caller's.
//
// Threads: the benchmark's own thread.

#include <functional>
#include <map>
#include <string>

namespace kivbench
{
enum class ProgramRun
{
    notStarted,
    failed, // it ended with a signal or an exit code other than 0
    succeeded
};

/** Runs this program again with variable=value in its environment (in place
    of any value it had there) and --benchmark_filter=benchmarkFilter, and
    waits for it to end. Its report on standard output is dropped; its
    errors too, when dropErrors. */
ProgramRun runThisProgram (const char* variable, const std::string& value, const std::string& benchmarkFilter,
                           bool dropErrors);

/** The started process's side, for a static initialiser: where the variable
    is set, registers a benchmark of the name that runs once and hands serve
    the variable's value; elsewhere registers nothing. Whether it registered. */
bool serveProgramRun (const char* variable, const char* benchmarkName,
                      const std::function<void (const std::string& request)>& serve);

/** Figures by name, as a started process hands them back through a file. */
using Figures = std::map<std::string, double>;

/** Writes the figures to path, one "name value" a line, then "end". */
void writeFigures (const std::string& path, const Figures& figures);

/** The figures writeFigures wrote to path; none when the file does not end
    with "end" (the process stopped before it was done). */
Figures readFigures (const std::string& path);
} // namespace kivbench
