#include "XvfbServer.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivtest
{
XvfbServer::XvfbServer (int firstNumber)
{
    // A number another server holds makes Xvfb exit at once: try the next.
    for (int attempt = 0; attempt < 20 && name.empty(); ++attempt)
    {
        const auto number = firstNumber + (int) ((getpid() + attempt * 37) % 800);

        if (access (("/tmp/.X" + std::to_string (number) + "-lock").c_str(), F_OK) != 0)
            start (number);
    }

    if (name.empty())
        return;

    setenv ("DISPLAY", name.c_str(), 1);
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

XvfbServer::~XvfbServer()
{
    stop();
}

void XvfbServer::start (int number)
{
    int fds[2];

    if (pipe (fds) != 0)
        return;

    const auto display = ":" + std::to_string (number);
    pid = fork();

    if (pid == 0)
    {
        // A program that crashes runs no destructor; the server must still go,
        // or it holds the program's output pipe open and whoever reads it waits
        // until its timeout.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        close (fds[0]);
        dup2 (fds[1], 3);
        execlp ("Xvfb", "Xvfb", display.c_str(), "-displayfd", "3", "-screen", "0", "3000x1800x24", "-nolisten", "tcp",
                "-noreset", (char*) nullptr);
        _exit (127);
    }

    close (fds[1]);

    if (pid < 0)
    {
        close (fds[0]);
        return;
    }

    // Xvfb writes the display number once it accepts clients.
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
        return;
    }

    name = ":" + written;
}

void XvfbServer::stop()
{
    if (pid > 0)
    {
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
        pid = -1;
    }
}
} // namespace kivtest
