#pragma once

// The window a host makes for the plug-in's editor on its own X display
// connection, and the host's steps of opening and closing the editor in it.
// Main thread.

#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace kivclaphost
{
class HostX11Window
{
public:
    /** Opens the display DISPLAY names and maps a window of the size on it;
        isOpen() says whether the display opened. */
    HostX11Window (unsigned int width, unsigned int height) : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        const auto screen = DefaultScreen (display);
        window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, width, height, 0,
                                      BlackPixel (display, screen), BlackPixel (display, screen));
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~HostX11Window()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    bool isOpen() const { return display != nullptr; }

    /** How many windows the host's window holds, as the server has them now. */
    unsigned int childWindowCount() const
    {
        XSync (display, False);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        return count;
    }

    Display* const display;
    Window window = 0;

private:
    HostX11Window (const HostX11Window&) = delete;
    HostX11Window& operator= (const HostX11Window&) = delete;
};

/** Creates the editor, reads its size, gives it the host's window and shows
    it, then serves the main loop while it opens; fails at the first step the
    plug-in refuses. */
inline ::testing::AssertionResult openEditorIn (PluginInstance& instance, TestHost& host, const HostX11Window& parent,
                                                uint32_t& width, uint32_t& height)
{
    if (! instance.gui->create (instance.plugin, "x11", false))
        return ::testing::AssertionFailure() << "gui.create refused";
    if (! instance.gui->get_size (instance.plugin, &width, &height))
        return ::testing::AssertionFailure() << "gui.get_size refused";
    clap_window window {};
    window.api = "x11";
    window.x11 = parent.window;
    if (! instance.gui->set_parent (instance.plugin, &window))
        return ::testing::AssertionFailure() << "gui.set_parent refused";
    if (! instance.gui->show (instance.plugin))
        return ::testing::AssertionFailure() << "gui.show refused";
    host.runMainLoop (300);
    return ::testing::AssertionSuccess();
}

/** Hides and destroys the editor, then serves the main loop while it closes;
    whether the plug-in took the hide. */
inline bool closeEditor (PluginInstance& instance, TestHost& host)
{
    const bool hidden = instance.gui->hide (instance.plugin);
    instance.gui->destroy (instance.plugin);
    host.runMainLoop (100);
    return hidden;
}
} // namespace kivclaphost
