#pragma once

// Runs one test of this same program in a child process: for the tests whose
// failure ends the process (under Xlib's default error handler the first X
// error prints its request and calls exit(1)), and for those that change what
// a process cannot change back (its root folder). The child is the test
// program again, started with only that test selected and the environment
// variable below set; the test itself skips when it is not the child. A fresh
// program, not a fork: a fork of a program whose other threads may hold a
// lock (the framework's message queue) leaves the child that lock for ever.
// No JUCE, so the CLAP host can use it too. Main thread.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivtest
{
constexpr const char* childRunVariable = "KIV_CHILD_TEST_RUN";

/** True in the child that runChildTest started. */
inline bool isChildTestRun()
{
    return std::getenv (childRunVariable) != nullptr;
}

struct ChildTestResult
{
    bool started = false;
    bool exited = false; // false: ended by a signal
    int exitCode = -1;
    std::string output;  // its standard output and error, interleaved

    bool passed() const { return started && exited && exitCode == 0 && output.find ("[  PASSED  ] 1 test") != std::string::npos; }
    bool skipped() const { return output.find ("[  SKIPPED ]") != std::string::npos; }
};

/** Runs "Suite.Name" of this program in a child process and waits for it;
    extraEnvironment holds "NAME=value" texts for the child, in place of this
    process's values of those names. */
inline ChildTestResult runChildTest (const std::string& testName, const std::vector<std::string>& extraArguments = {},
                                     std::vector<std::string> extraEnvironment = {})
{
    ChildTestResult result;
    int fds[2];
    if (pipe (fds) != 0)
        return result;

    std::vector<std::string> arguments { "/proc/self/exe", "--gtest_filter=" + testName };
    arguments.insert (arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    std::string marker = std::string (childRunVariable) + "=1";
    std::vector<char*> envp;
    const auto replaced = [&extraEnvironment] (const char* variable) {
        for (const auto& extra : extraEnvironment)
            if (const auto equals = extra.find ('='); equals != std::string::npos && std::strncmp (variable, extra.c_str(), equals + 1) == 0)
                return true;
        return false;
    };
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (! replaced (*variable))
            envp.push_back (*variable);
    envp.push_back (marker.data());
    for (auto& variable : extraEnvironment)
        envp.push_back (variable.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);
    posix_spawn_file_actions_addclose (&actions, fds[0]);
    posix_spawn_file_actions_addclose (&actions, fds[1]);

    pid_t pid = -1;
    result.started = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy (&actions);
    close (fds[1]);

    if (result.started)
    {
        char buffer[4096];
        for (ssize_t got; (got = read (fds[0], buffer, sizeof buffer)) != 0;)
            if (got > 0)
                result.output.append (buffer, (size_t) got);
            else if (errno != EINTR)
                break;

        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        result.exited = WIFEXITED (status);
        result.exitCode = result.exited ? WEXITSTATUS (status) : -1;
        if (WIFSIGNALED (status))
            result.output += "\n(the child ended on signal " + std::to_string (WTERMSIG (status)) + ")\n";
    }
    close (fds[0]);
    return result;
}
} // namespace kivtest
