#pragma once

// The CLAP host polls the descriptors a Linux plug-in registers through
// posix-fd-support. A Windows plug-in registers none, so the host never gets
// here with work; the declarations only let the shared source compile.

#include <winsock2.h>

#include <chrono>
#include <thread>

typedef unsigned long nfds_t;

inline int poll (pollfd*, nfds_t, int timeoutMilliseconds)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (timeoutMilliseconds > 0 ? timeoutMilliseconds : 0));
    return 0;
}
