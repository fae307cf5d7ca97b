// The editor inside a host's X11 window. Needs a display: without one (the
// usual case for the test suite) the test is skipped; `xvfb-run -a` gives it one.

#include "ClapTestHost.h"
#include "HostX11Window.h"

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

TEST (ClapHostWindow, EmbedsTheEditorInTheHostsWindow)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";

    XErrorHandler previousHandler = nullptr;
    {
        HostX11Window hostWindow (1200, 800);
        if (! hostWindow.isOpen())
            GTEST_SKIP() << "the display does not open";
        previousHandler = XSetErrorHandler (ignoreXErrors);

        ClapLibrary library (pluginPath());
        ASSERT_TRUE (library.isLoaded()) << library.getError();
        TestHost host (LoopSupport::fileDescriptors);
        PluginInstance instance (library, host);
        ASSERT_TRUE (instance.isValid());
        const auto descriptorsBefore = host.descriptors.size();

        uint32_t width = 0, height = 0;
        ASSERT_TRUE (openEditorIn (instance, host, hostWindow, width, height));

        EXPECT_GE (hostWindow.childWindowCount(), 1u) << "the editor is a child of the host's window";
        EXPECT_GT (host.descriptors.size(), descriptorsBefore) << "JUCE's display connection is watched too";
        EXPECT_TRUE (host.wrongThreadCalls.empty());

        EXPECT_TRUE (closeEditor (instance, host));
        EXPECT_EQ (hostWindow.childWindowCount(), 0u) << "closing the editor leaves the host's window empty";
    }
    XSetErrorHandler (previousHandler);
}
} // namespace
} // namespace kivclaphost
