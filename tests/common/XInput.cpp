/*
 * Plays the person at mouse and keyboard over an X connection of its own. Pointer, button and key
 * events go through the XTest extension, while focus changes and repaint requests are ordinary X
 * requests that work without it. Window positions are translated to the screen before the pointer
 * moves. Acting methods end in flush(), which waits for the server but not for the program under
 * test, so a test must still let that program handle its events.
 */
#include "XInput.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

namespace kivtest
{
XInput::XInput()
{
    display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    xtest = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != 0;

    // A program looks the protocol's names up once, as it starts, and only
    // those the server knows by then (a window manager has made them on any
    // desktop): a program started after this knows them for askToTakeFocus.
    XInternAtom (display, "WM_PROTOCOLS", False);
    XInternAtom (display, "WM_TAKE_FOCUS", False);
}

XInput::~XInput()
{
    if (display == nullptr)
        return;

    if (clock != 0)
        XDestroyWindow (display, (Window) clock);
    XCloseDisplay (display);
}

bool XInput::isAvailable() const
{
    return display != nullptr && xtest;
}

bool XInput::windowOrigin (unsigned long window, int& x, int& y)
{
    if (display == nullptr || window == 0)
        return false;

    Window child = 0;
    return XTranslateCoordinates (display, (Window) window, DefaultRootWindow (display), 0, 0, &x, &y, &child) != 0;
}

void XInput::moveToScreen (int x, int y)
{
    // Neither the display nor XTest is checked here: callers do that first.
    XTestFakeMotionEvent (display, DefaultScreen (display), x, y, CurrentTime);
    flush();
}

void XInput::moveTo (unsigned long window, int x, int y)
{
    if (! isAvailable())
        return;

    int left = 0, top = 0;

    if (windowOrigin (window, left, top))
        moveToScreen (left + x, top + y);
}

void XInput::press (unsigned long window, int x, int y, unsigned int button)
{
    if (! isAvailable())
        return;

    // A fake button event carries no position and lands wherever the pointer is, so the pointer
    // goes first.
    moveTo (window, x, y);
    XTestFakeButtonEvent (display, button, True, CurrentTime);
    flush();
}

void XInput::release (unsigned long window, int x, int y, unsigned int button)
{
    if (! isAvailable())
        return;

    moveTo (window, x, y);
    XTestFakeButtonEvent (display, button, False, CurrentTime);
    flush();
}

void XInput::tapKey (const std::string& keysymName)
{
    if (! isAvailable())
        return;

    const auto keysym = XStringToKeysym (keysymName.c_str());

    if (keysym == NoSymbol)
        return;

    const auto keycode = XKeysymToKeycode (display, keysym);

    if (keycode == 0)
        return;

    // Only the key itself goes down and up; no modifier is held, even for a name that needs one.
    XTestFakeKeyEvent (display, keycode, True, CurrentTime);
    XTestFakeKeyEvent (display, keycode, False, CurrentTime);
    flush();
}

void XInput::focus (unsigned long window)
{
    if (display == nullptr || window == 0)
        return;

    // The window must be viewable by now, or the server answers with an error.
    XSetInputFocus (display, (Window) window, RevertToParent, CurrentTime);
    flush();
}

// Follows the child windows under the point down to the innermost one. x and y are rewritten on
// the way: (50, 40) over a borderless child at (10, 20) comes back as (40, 20).
unsigned long XInput::deepestWindowAt (unsigned long window, int& x, int& y)
{
    auto target = (Window) window;
    for (;;)
    {
        int childX = 0, childY = 0;
        Window child = 0;
        // Translating from a window to itself leaves the point alone; the call is made for the
        // child it reports.
        if (XTranslateCoordinates (display, target, target, x, y, &childX, &childY, &child) == 0 || child == 0)
            return target;
        Window inside = 0;
        XTranslateCoordinates (display, target, child, x, y, &x, &y, &inside);
        target = child;
    }
}

unsigned long XInput::serverTime()
{
    if (clock == 0)
    {
        XSetWindowAttributes attributes {};
        attributes.event_mask = PropertyChangeMask;
        clock = XCreateWindow (display, DefaultRootWindow (display), -1, -1, 1, 1, 0, 0, InputOnly, nullptr,
                               CWEventMask, &attributes);
    }
    const auto atom = XInternAtom (display, "KIV_TEST_CLOCK", False);
    // Writing even an empty value makes the server send a PropertyNotify stamped with its own
    // time, which the blocking wait below picks up.
    XChangeProperty (display, (Window) clock, atom, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event {};
    XWindowEvent (display, (Window) clock, PropertyChangeMask, &event);
    return event.xproperty.time;
}

unsigned long XInput::askToTakeFocus (unsigned long window, int x, int y)
{
    if (display == nullptr || window == 0)
        return 0;

    const auto target = (Window) deepestWindowAt (window, x, y);
    const auto now = (Time) serverTime();
    // With the focus taken from every window first, finding it on the target later shows that the
    // target took it. The real time matters: the server ignores focus requests dated before the
    // last change, and the target can reuse this same stamp.
    XSetInputFocus (display, None, RevertToNone, now);

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_TAKE_FOCUS", False);
    event.xclient.data.l[1] = (long) now;
    XSendEvent (display, target, False, NoEventMask, &event);
    flush();
    return target;
}

bool XInput::hasFocus (unsigned long window)
{
    if (display == nullptr || window == 0)
        return false;

    Window focused = 0;
    int revert = 0;
    XGetInputFocus (display, &focused, &revert);
    // An exact match: focus on a child of the window does not count.
    return focused == (Window) window;
}

bool XInput::markForRepaint (unsigned long window, int x, int y, int width, int height)
{
    if (display == nullptr || window == 0 || width <= 0 || height <= 0)
        return false;

    // The area's centre picks the window, then the same halves are subtracted again, so odd sizes
    // lose nothing: x 10 and width 21 give centre 20, and left is 10 again if no child is entered.
    int centreX = x + width / 2, centreY = y + height / 2;
    const auto target = (Window) deepestWindowAt (window, centreX, centreY);
    const int left = centreX - width / 2, top = centreY - height / 2;

    auto* gc = XCreateGC (display, target, 0, nullptr);
    // The mark is painted before the expose is sent on the same connection, so the program's
    // repaint comes after it and covers it instead of being covered.
    XSetForeground (display, gc, markArgb & 0xffffffu);
    XFillRectangle (display, target, gc, left, top, (unsigned) width, (unsigned) height);
    XFreeGC (display, gc);

    XEvent event {};
    event.xexpose.type = Expose;
    event.xexpose.window = target;
    event.xexpose.x = left;
    event.xexpose.y = top;
    event.xexpose.width = width;
    event.xexpose.height = height;
    XSendEvent (display, target, False, ExposureMask, &event);
    flush();
    return true;
}

void XInput::parkPointer()
{
    if (! isAvailable())
        return;

    // The last pixel of the screen: (1919, 1079) on one of 1920 x 1080.
    moveToScreen (DisplayWidth (display, DefaultScreen (display)) - 1, DisplayHeight (display, DefaultScreen (display)) - 1);
}

void XInput::flush()
{
    // Round trip: the server has handled the fake events before we return.
    XSync (display, False);
}
} // namespace kivtest
