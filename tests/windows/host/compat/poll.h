#pragma once

// The CLAP host polls the descriptors a Linux plug-in registers through
// posix-fd-support. A Windows plug-in registers none, so the host never gets
// here with work; the declarations only let the shared source compile.

#include <chrono>
#include <thread>

struct pollfd
{
    int fd;
    short events;
    short revents;
};

typedef unsigned long nfds_t;

#define POLLIN 0x001
#define POLLOUT 0x004
#define POLLERR 0x008
#define POLLHUP 0x010

inline int poll (pollfd*, nfds_t, int timeoutMilliseconds)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (timeoutMilliseconds > 0 ? timeoutMilliseconds : 0));
    return 0;
}
