#include "XInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kivtest
{
XInput::XInput()
{
    display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    xtest = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != 0;
}

XInput::~XInput()
{
    if (display != nullptr)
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

    XTestFakeKeyEvent (display, keycode, True, CurrentTime);
    XTestFakeKeyEvent (display, keycode, False, CurrentTime);
    flush();
}

void XInput::focus (unsigned long window)
{
    if (display == nullptr || window == 0)
        return;

    XSetInputFocus (display, (Window) window, RevertToParent, CurrentTime);
    flush();
}

void XInput::parkPointer()
{
    if (! isAvailable())
        return;

    moveToScreen (DisplayWidth (display, DefaultScreen (display)) - 1, DisplayHeight (display, DefaultScreen (display)) - 1);
}

void XInput::flush()
{
    // Round trip: the server has handled the fake events before we return.
    XSync (display, False);
}
} // namespace kivtest
