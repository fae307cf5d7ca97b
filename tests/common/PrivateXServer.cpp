#include "PrivateXServer.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivtest
{
namespace
{
/** Starts a private Xvfb before anything in the program connects to X, so the
    window tests run the same on a desktop, in a terminal and in CI. It runs
    during static initialisation because the framework keeps its first display
    connection for the life of the process. */
class PrivateXServer
{
public:
    PrivateXServer()
    {
        // Numbers well above the usual ones: a program that finds DISPLAY unset
        // connects to :0, and must not meet this server, which goes away when
        // the tests end. A number another server holds makes Xvfb exit at once.
        for (int attempt = 0; attempt < 20 && display.empty(); ++attempt)
        {
            const auto number = 100 + (int) ((getpid() + attempt * 37) % 800);

            if (access (("/tmp/.X" + std::to_string (number) + "-lock").c_str(), F_OK) == 0)
                continue;

            start (number);
        }

        if (display.empty())
            return;

        setenv ("DISPLAY", display.c_str(), 1);

        // Without a window manager the framework asks for atoms the server does
        // not know; Xlib's default handler would end the process on that error.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    }

    void start (int number)
    {
        int fds[2];

        if (pipe (fds) != 0)
            return;

        const auto name = ":" + std::to_string (number);
        pid = fork();

        if (pid == 0)
        {
            // A test program that crashes runs no destructor; the server must
            // still go, or it holds the test's output pipe open and the runner
            // waits for it until its timeout.
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            close (fds[0]);
            dup2 (fds[1], 3);
            execlp ("Xvfb", "Xvfb", name.c_str(), "-displayfd", "3", "-screen", "0", "3000x1800x24", "-nolisten",
                    "tcp", "-noreset", (char*) nullptr);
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

        display = ":" + written;
    }

    ~PrivateXServer() { stop(); }

    void stop()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

    std::string display;

private:
    pid_t pid = -1;
};

PrivateXServer& server()
{
    static PrivateXServer instance;
    return instance;
}

// Start the server before main.
const bool serverStarted = (server(), true);
} // namespace

std::string privateXDisplay()
{
    return server().display;
}
} // namespace kivtest
