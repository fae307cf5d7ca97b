#pragma once

#include <cstdint>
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

    /** For a program whose state a test cannot read (a plug-in with a copy
        of the framework of its own): takes the keyboard focus from every
        window, then asks the program that owns the deepest window under
        (x, y) of the window to take it, as a window manager asks
        (WM_TAKE_FOCUS). The server hands a program its events in the order
        they came, so once hasFocus (the result) holds, the program has taken
        every event sent to it before, the input sent here included. Both
        carry the server's time of the call, so that an earlier ask the
        program takes late cannot give it the focus. The program must have
        started after an XInput was made (see the constructor). The window
        asked, or 0. */
    unsigned long askToTakeFocus (unsigned long window, int x, int y);

    /** Whether the window has the keyboard focus. */
    bool hasFocus (unsigned long window);

    /** Paints the area (the window's own pixels) over in markArgb, which no
        program here paints, and tells the deepest window under its centre
        that the area was exposed, as the server tells a program when a
        window above its own goes away. The program paints the area again
        once it has taken that event; until then the area shows markArgb
        (showsColour in XCapture.h). */
    bool markForRepaint (unsigned long window, int x, int y, int width, int height);

    static constexpr std::uint32_t markArgb = 0xffff00feu;

private:
    /** The server's time now: a change of a property of a window of our own,
        which the server stamps. */
    unsigned long serverTime();
    /** The deepest window under (x, y) of the window; x and y become its own coordinates. */
    unsigned long deepestWindowAt (unsigned long window, int& x, int& y);
    void moveToScreen (int x, int y);
    void flush();

    ::_XDisplay* display = nullptr;
    bool xtest = false;
    unsigned long clock = 0; // an unmapped window of our own, for serverTime
};
} // namespace kivtest
