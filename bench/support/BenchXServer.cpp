#include "support/BenchXServer.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivbench
{
BenchXServer::BenchXServer()
{
    // Numbers away from the usual ones and from the test programs' range.
    for (int attempt = 0; attempt < 20 && display.empty(); ++attempt)
    {
        const int number = 1000 + (int) ((getpid() + attempt * 37) % 800);
        if (access (("/tmp/.X" + std::to_string (number) + "-lock").c_str(), F_OK) != 0)
            start (number);
    }
    if (display.empty())
        return;

    setenv ("DISPLAY", display.c_str(), 1);
    // With no window manager the framework asks for atoms the server does not
    // know; Xlib's default handler would end the process on that error.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

BenchXServer::~BenchXServer()
{
    stop();
}

bool BenchXServer::start (int number)
{
    int fds[2];
    if (pipe (fds) != 0)
        return false;

    const auto name = ":" + std::to_string (number);
    pid = fork();
    if (pid == 0)
    {
        // Goes with the benchmark process, however that ends.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        close (fds[0]);
        dup2 (fds[1], 3);
        execlp ("Xvfb", "Xvfb", name.c_str(), "-displayfd", "3", "-screen", "0", "3000x1800x24", "-nolisten", "tcp",
                "-noreset", (char*) nullptr);
        _exit (127);
    }
    close (fds[1]);
    if (pid < 0)
    {
        close (fds[0]);
        return false;
    }

    // Xvfb writes its display number once it accepts clients.
    std::string written;
    pollfd pfd { fds[0], POLLIN, 0 };
    while (poll (&pfd, 1, 10000) > 0)
    {
        char c = 0;
        if (read (fds[0], &c, 1) != 1 || c == '\n')
            break;
        written += c;
    }
    close (fds[0]);
    if (written.empty())
    {
        stop();
        return false;
    }
    display = ":" + written;
    return true;
}

void BenchXServer::stop()
{
    if (pid > 0)
    {
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
        pid = -1;
    }
}
} // namespace kivbench
