#pragma once

#include <string>

#include <sys/types.h>

namespace kivtest
{
/** A private Xvfb, with a screen large enough for the editor at full size.
    The framework keeps the first display connection of a process for good, so
    a program starts this before anything in it touches X.

    Threads: the thread that owns it; it sets the process's DISPLAY. */
class XvfbServer
{
public:
    /** Starts Xvfb on a free display numbered from firstNumber (a range of 800
        numbers picked by the process id) and points DISPLAY at it. Without a
        window manager the framework asks for atoms the server does not know,
        so Xlib's error handler is made one that ignores errors. */
    explicit XvfbServer (int firstNumber);
    ~XvfbServer();

    XvfbServer (const XvfbServer&) = delete;
    XvfbServer& operator= (const XvfbServer&) = delete;

    /** ":N", or empty when Xvfb could not start. */
    const std::string& display() const { return name; }

private:
    void start (int number);
    void stop();

    std::string name;
    pid_t pid = -1;
};
} // namespace kivtest
