#pragma once

// A reader that believes what a file claims and allocates it, run where the
// allocation fails instead of swamping the machine: the check runs in a
// forked child whose address space may grow by a given number of bytes
// beyond what it holds at the fork (RLIMIT_AS). Sanitizers reserve terabytes
// of address space themselves: their builds cannot use it. POSIX only.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace kivtest
{
/** How the child went: forked, waited for, and its status for WIFEXITED and the like. */
struct BoundedChild
{
    bool forked = false;
    bool waited = false;
    int status = 0;
};

/** Runs check in a forked child whose address space may grow by growthBytes
    at most, and waits for it. The child ends with 0 when check holds and 1
    when it does not; alarmSeconds above 0 stops it by SIGALRM after that
    time. The parent's objects are the child's copies. */
inline BoundedChild runWithAddressSpaceGrowth (rlim_t growthBytes, unsigned int alarmSeconds,
                                               const std::function<bool()>& check)
{
    BoundedChild run;
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (alarmSeconds > 0)
            ::alarm (alarmSeconds);
        long pages = 0;
        if (FILE* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose (statm);
        }
        const rlim_t limit = (rlim_t) pages * (rlim_t) ::sysconf (_SC_PAGESIZE) + growthBytes;
        const rlimit bound { limit, limit };
        ::setrlimit (RLIMIT_AS, &bound);
        ::_exit (check() ? 0 : 1);
    }
    run.forked = child > 0;
    if (run.forked)
        run.waited = ::waitpid (child, &run.status, 0) == child;
    return run;
}
} // namespace kivtest
