// The editor inside a host's X11 window. Needs a display: without one (the
// usual case for the test suite) the test is skipped; `xvfb-run -a` gives it one.

#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

namespace kivclaphost
{
namespace
{
// A plug-in leaves X error handling to its host, and hosts install a handler
// that does not end the process (Xlib's default one does). Without a window
// manager, as under Xvfb, JUCE asks for properties the server does not know.
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}

unsigned int childWindowCount (Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        XFree (children);
    return count;
}

TEST (ClapHostWindow, EmbedsTheEditorInTheHostsWindow)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "the display does not open";
    const auto previousHandler = XSetErrorHandler (ignoreXErrors);

    const auto screen = DefaultScreen (display);
    const auto hostWindow = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 1200, 800, 0,
                                                 BlackPixel (display, screen), BlackPixel (display, screen));
    XMapWindow (display, hostWindow);
    XSync (display, False);

    {
        ClapLibrary library (pluginPath());
        ASSERT_TRUE (library.isLoaded()) << library.getError();
        TestHost host (LoopSupport::fileDescriptors);
        PluginInstance instance (library, host);
        ASSERT_TRUE (instance.isValid());
        const auto descriptorsBefore = host.descriptors.size();

        ASSERT_TRUE (instance.gui->create (instance.plugin, "x11", false));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (instance.gui->get_size (instance.plugin, &width, &height));

        clap_window window {};
        window.api = "x11";
        window.x11 = hostWindow;
        ASSERT_TRUE (instance.gui->set_parent (instance.plugin, &window));
        EXPECT_TRUE (instance.gui->show (instance.plugin));
        host.runMainLoop (300);
        XSync (display, False);

        EXPECT_GE (childWindowCount (display, hostWindow), 1u) << "the editor is a child of the host's window";
        EXPECT_GT (host.descriptors.size(), descriptorsBefore) << "JUCE's display connection is watched too";
        EXPECT_TRUE (host.wrongThreadCalls.empty());

        EXPECT_TRUE (instance.gui->hide (instance.plugin));
        instance.gui->destroy (instance.plugin);
        host.runMainLoop (100);
        XSync (display, False);
        EXPECT_EQ (childWindowCount (display, hostWindow), 0u) << "closing the editor leaves the host's window empty";
    }

    XDestroyWindow (display, hostWindow);
    XCloseDisplay (display);
    XSetErrorHandler (previousHandler);
}
} // namespace
} // namespace kivclaphost
