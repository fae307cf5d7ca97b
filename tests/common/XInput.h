#pragma once

#include <string>

struct _XDisplay;

namespace kivtest
{
/** Pointer and keyboard input for a window on the tests' X server, sent
    through the XTEST extension, so that the server delivers it to whatever
    window lies under the pointer exactly as it does for a person's mouse.

    The input goes through a display connection of its own: after each call the
    events have reached the server, and the program under test sees them the
    next time its message loop reads X events. Positions are in the window's
    own pixels; the window is found on screen through the server.

    Thread contract: the thread that made the object (usually the main thread). */
class XInput
{
public:
    XInput();
    ~XInput();

    XInput (const XInput&) = delete;
    XInput& operator= (const XInput&) = delete;

    /** Whether the display opened and the server speaks XTEST. */
    bool isAvailable() const;

    /** Moves the pointer to (x, y) of the window (an X Window id). */
    void moveTo (unsigned long window, int x, int y);

    /** Moves there, then presses (and holds) or releases a mouse button (1 left). */
    void press (unsigned long window, int x, int y, unsigned int button = 1);
    void release (unsigned long window, int x, int y, unsigned int button = 1);

    /** Presses and releases a key given by its keysym name ("Return", "Down", "a"). */
    void tapKey (const std::string& keysymName);

    /** Gives the window the keyboard focus, as a window manager does when the
        user clicks a window: the program then counts as the active one, which
        its pop-up menus need in order to stay open. */
    void focus (unsigned long window);

    /** Moves the pointer to the far corner of the screen, away from every window. */
    void parkPointer();

    /** The window's top-left corner in screen coordinates. */
    bool windowOrigin (unsigned long window, int& x, int& y);

private:
    void moveToScreen (int x, int y);
    void flush();

    ::_XDisplay* display = nullptr;
    bool xtest = false;
};
} // namespace kivtest
