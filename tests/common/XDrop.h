#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kivtest
{
/** Drops files or text on a window of the tests' X server the way another
    program (a file manager, a text editor) does: through the XDND protocol,
    from a source window of its own, on a display connection of its own.

    A drop runs on a thread of this object, which answers the target's
    requests for the dragged data; the program under test must keep running
    its message loop until isFinished(). The drop enters the window, moves to
    (x, y) of the window (window pixels) and drops there, so the component
    under that point sees a drag enter, a move and the drop, as from a person.

    Thread contract: start and read it on one thread (usually the main
    thread); one drop at a time. */
class XDrop
{
public:
    XDrop() = default;
    ~XDrop();

    XDrop (const XDrop&) = delete;
    XDrop& operator= (const XDrop&) = delete;

    /** Files as a "text/uri-list" (absolute paths). */
    void dropFiles (unsigned long window, int x, int y, const std::vector<std::string>& paths);

    /** Text as "UTF8_STRING". */
    void dropText (unsigned long window, int x, int y, const std::string& text);

    /** The drop is over: the target said it finished, or it never answered
        within the drop's own limit (seconds, not a measure of speed). */
    bool isFinished() const { return finished.load(); }

    /** The target finished the drop (it sent XdndFinished). */
    bool wasFinishedByTarget() const { return finishedByTarget.load(); }

private:
    void start (unsigned long window, int x, int y, const std::string& type, std::string data);
    void run (unsigned long window, int x, int y, std::string type, std::string data);

    std::thread thread;
    std::atomic<bool> finished { false }, finishedByTarget { false };
};
} // namespace kivtest
