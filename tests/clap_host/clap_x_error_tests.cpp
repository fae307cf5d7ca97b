// The editor under a bare X server (no window manager) in a host that keeps
// Xlib's default error handler, which ends the process at the first X error.
// The host's part runs in a child process of this program with its own Xvfb.

#include "ClapTestHost.h"
#include "HostX11Window.h"
#include "common/ChildTestRun.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

namespace kivclaphost
{
namespace
{
constexpr const char* childTest = "ClapXDefaultHandler.ChildOpensResizesAndClosesTheEditor";
} // namespace

TEST (ClapXDefaultHandler, ChildOpensResizesAndClosesTheEditor)
{
    if (! kivtest::isChildTestRun())
        GTEST_SKIP() << "runs in a child process of EditorRaisesNoXErrors";
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";

    // The test program ignores X errors; this host keeps Xlib's own handler.
    XSetErrorHandler (nullptr);
    const auto xlibDefault = XSetErrorHandler (nullptr);

    {
        HostX11Window hostWindow (1800, 1100);
        if (! hostWindow.isOpen())
            GTEST_SKIP() << "the display does not open";

        ClapLibrary library (pluginPath());
        ASSERT_TRUE (library.isLoaded()) << library.getError();
        TestHost host (LoopSupport::fileDescriptors);
        PluginInstance instance (library, host);
        ASSERT_TRUE (instance.isValid());

        // Twice: the second editor meets the framework's window code set up already.
        for (int session = 0; session < 2; ++session)
        {
            SCOPED_TRACE ("session " + std::to_string (session));
            uint32_t width = 0, height = 0;
            ASSERT_TRUE (openEditorIn (instance, host, hostWindow, width, height));
            ASSERT_GE (hostWindow.childWindowCount(), 1u) << "the editor opened";

            ASSERT_TRUE (instance.gui->can_resize (instance.plugin));
            for (const auto percent : { 125u, 80u, 100u })
            {
                uint32_t w = width * percent / 100, h = height * percent / 100;
                ASSERT_TRUE (instance.gui->adjust_size (instance.plugin, &w, &h));
                XResizeWindow (hostWindow.display, hostWindow.window, w, h);
                ASSERT_TRUE (instance.gui->set_size (instance.plugin, w, h));
                host.runMainLoop (150);
                uint32_t nowWidth = 0, nowHeight = 0;
                ASSERT_TRUE (instance.gui->get_size (instance.plugin, &nowWidth, &nowHeight));
                EXPECT_EQ (nowHeight, h) << percent << "%";
            }

            // Closing destroys the framework's window, which waits for the X
            // server to have handled every request before it: an error of the
            // session reaches Xlib's handler by then.
            EXPECT_TRUE (closeEditor (instance, host));
            EXPECT_EQ (hostWindow.childWindowCount(), 0u) << "the editor closed";
        }
    }

    EXPECT_EQ (XSetErrorHandler (nullptr), xlibDefault) << "nothing replaced the host's error handler";
}

TEST (ClapXDefaultHandler, EditorRaisesNoXErrors)
{
    const auto child = kivtest::runChildTest (childTest);
    ASSERT_TRUE (child.started);
    if (child.skipped())
        GTEST_SKIP() << child.output;
    EXPECT_TRUE (child.passed()) << "exit code " << child.exitCode << "\n" << child.output;
}
} // namespace kivclaphost
