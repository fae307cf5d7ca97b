#pragma once

// How many threads of this process carry a name (Linux: /proc/self/task),
// for tests that check that a program's threads have ended. Plain C++, so
// that the hosts that link no program code use it too. Any thread.

#include <filesystem>
#include <fstream>
#include <string>

namespace kivtest
{
inline int threadsNamed (const std::string& name)
{
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        std::ifstream comm (task.path() / "comm");
        std::string line;
        count += std::getline (comm, line) && line == name ? 1 : 0;
    }
    return count;
}
} // namespace kivtest
