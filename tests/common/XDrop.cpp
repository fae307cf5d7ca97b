#include "XDrop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>

#include <sys/select.h>

namespace kivtest
{
namespace
{
// The XDND version spoken: the framework's window says 3 in its XdndAware
// property, and takes no other.
constexpr long xdndVersion = 3;
// How long the source waits for each answer of the target before it gives
// up on the drop (the drop then counts as finished, unanswered).
constexpr auto answerLimit = std::chrono::seconds (20);

std::string uriList (const std::vector<std::string>& paths)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string list;
    for (const auto& path : paths)
    {
        list += "file://";
        for (const unsigned char c : path)
        {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                               || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
            if (plain)
                list += (char) c;
            else
            {
                list += '%';
                list += hex[c >> 4];
                list += hex[c & 15];
            }
        }
        list += "\r\n";
    }
    return list;
}

struct Source
{
    Display* display = nullptr;
    Window window = 0, target = 0;
    Atom enter, position, status, leave, drop, finished, selection, actionCopy, type;

    void send (Atom message, long l1, long l2, long l3, long l4)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = target;
        event.xclient.message_type = message;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) window;
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent (display, target, False, NoEventMask, &event);
        XFlush (display);
    }

    /** Answers every request for the data until a client message of the
        wanted kind has arrived and at least minAnswers requests have been
        answered in all; false when that did not happen in time. */
    bool answerUntil (Atom wanted, const std::string& data, int minAnswers = 0)
    {
        const auto giveUpAt = std::chrono::steady_clock::now() + answerLimit;
        bool arrived = false;
        for (;;)
        {
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
                if (event.type == SelectionRequest)
                    answer (event.xselectionrequest, data);
                else if (event.type == ClientMessage && event.xclient.message_type == wanted)
                    arrived = true;
            }
            if (arrived && answered >= minAnswers)
                return true;
            const auto left = giveUpAt - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return false;
            const int fd = ConnectionNumber (display);
            fd_set readable;
            FD_ZERO (&readable);
            FD_SET (fd, &readable);
            timeval wait { 0, 20000 };
            select (fd + 1, &readable, nullptr, nullptr, &wait);
        }
    }

    void answer (const XSelectionRequestEvent& request, const std::string& data)
    {
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.selection == selection && request.target == type && request.property != None)
        {
            XChangeProperty (display, request.requestor, request.property, type, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (data.data()), (int) data.size());
            reply.xselection.property = request.property;
        }
        XSendEvent (display, request.requestor, False, NoEventMask, &reply);
        XFlush (display);
        ++answered;
    }

    int answered = 0;
};
} // namespace

XDrop::~XDrop()
{
    if (thread.joinable())
        thread.join();
}

void XDrop::dropFiles (unsigned long window, int x, int y, const std::vector<std::string>& paths)
{
    start (window, x, y, "text/uri-list", uriList (paths));
}

void XDrop::dropText (unsigned long window, int x, int y, const std::string& text)
{
    start (window, x, y, "UTF8_STRING", text);
}

void XDrop::start (unsigned long window, int x, int y, const std::string& type, std::string data)
{
    if (thread.joinable())
        thread.join();
    finished = false;
    finishedByTarget = false;
    thread = std::thread ([this, window, x, y, type, d = std::move (data)]() mutable { run (window, x, y, type, std::move (d)); });
}

void XDrop::run (unsigned long window, int x, int y, std::string typeName, std::string data)
{
    Source s;
    s.display = XOpenDisplay (nullptr);
    if (s.display == nullptr)
    {
        finished = true;
        return;
    }
    const auto atom = [&s] (const char* name) { return XInternAtom (s.display, name, False); };
    s.enter = atom ("XdndEnter");
    s.position = atom ("XdndPosition");
    s.status = atom ("XdndStatus");
    s.leave = atom ("XdndLeave");
    s.drop = atom ("XdndDrop");
    s.finished = atom ("XdndFinished");
    s.selection = atom ("XdndSelection");
    s.actionCopy = atom ("XdndActionCopy");
    s.type = atom (typeName.c_str());
    s.target = (Window) window;

    const auto root = DefaultRootWindow (s.display);
    s.window = XCreateSimpleWindow (s.display, root, 0, 0, 1, 1, 0, 0, 0);
    // Owned from the earliest time there is: the framework asks for the data
    // with the time stamp of the message that made it ask (for the enter
    // message, whatever lies in that field), and the server refuses a request
    // dated before the owner took the selection.
    XSetSelectionOwner (s.display, s.selection, s.window, 1);

    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates (s.display, s.target, root, x, y, &rootX, &rootY, &child);

    // Enter (the target then asks for the data), a move to the point once the
    // data has been handed over, the drop, and the target's word that it is done.
    // The data is handed over before the move, so that the target knows what
    // is dragged when the pointer reaches the point.
    s.send (s.enter, xdndVersion << 24, (long) s.type, None, None);
    bool ok = s.answerUntil (s.status, data, 1);
    if (ok)
    {
        s.send (s.position, 0, (long) ((rootX << 16) | (rootY & 0xffff)), CurrentTime, (long) s.actionCopy);
        ok = s.answerUntil (s.status, data);
    }
    if (ok)
    {
        s.send (s.drop, 0, CurrentTime, 0, 0);
        ok = s.answerUntil (s.finished, data);
    }
    else
    {
        s.send (s.leave, 0, 0, 0, 0);
    }
    finishedByTarget = ok;

    XDestroyWindow (s.display, s.window);
    XCloseDisplay (s.display);
    finished = true;
}
} // namespace kivtest
