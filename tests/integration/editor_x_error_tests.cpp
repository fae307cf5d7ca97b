// The VST3 and VST2 editors under a bare X server (no window manager) in a
// host that keeps Xlib's default error handler, which ends the process at the
// first X error. The host's part runs in a child process of this program with
// its own Xvfb.

#include "common/ChildTestRun.h"
#include "PluginHost.h"
#include "common/PrivateXServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace kivhost
{
namespace
{
/** The size of the deepest window under a window: the plug-in's own, inside
    whatever the framework's host puts around it. */
juce::Point<int> deepestWindowSize (Display* display, Window window, int& depth, int level = 0)
{
    juce::Point<int> size;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, window, &attributes) != 0 && level >= depth)
    {
        depth = level;
        size = { attributes.width, attributes.height };
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return size;
    for (unsigned int i = 0; i < count; ++i)
    {
        int childDepth = depth;
        const auto childSize = deepestWindowSize (display, children[i], childDepth, level + 1);
        if (childDepth > depth)
        {
            depth = childDepth;
            size = childSize;
        }
    }
    if (children != nullptr)
        XFree (children);
    return size;
}
/** Has the X server handle every request the framework's host has sent on its
    connection: a round trip (the pointer query) flushes the host's buffer and
    waits for the answer. The host and the plug-in speak to the server on
    connections of their own, and the server keeps no order between two
    connections: without this, the plug-in may read its window's geometry
    before the server has applied the host's last resize (and answer the host
    with the size before), or destroy its window while a paint of the host's
    (XClearArea) still waits in the host's buffer. */
void letServerHandleHostRequests()
{
    juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
}

class XDefaultHandler : public ::testing::TestWithParam<PluginFormat>
{
};

TEST_P (XDefaultHandler, ChildOpensResizesAndClosesTheEditor)
{
    if (! kivtest::isChildTestRun())
        GTEST_SKIP() << "runs in a child process of EditorRaisesNoXErrors";
    if (kivtest::privateXDisplay().empty())
        GTEST_SKIP() << "Xvfb could not start";

    // The test program ignores X errors; this host keeps Xlib's own handler.
    XSetErrorHandler (nullptr);
    const auto xlibDefault = XSetErrorHandler (nullptr);

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    juce::String error;
    auto instance = createPluginInstance (GetParam(), error);
    ASSERT_NE (instance, nullptr) << error;

    // Twice: the second editor meets the framework's window code set up already.
    for (int session = 0; session < 2; ++session)
    {
        SCOPED_TRACE ("session " + std::to_string (session));

        // The host's window, holding the editor as a host's plug-in window does.
        juce::Component window;
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        const auto width = editor->getWidth(), height = editor->getHeight();
        ASSERT_GT (height, 100);
        window.setBounds (0, 0, width, height);
        window.addAndMakeVisible (*editor);
        window.addToDesktop (0);
        window.setVisible (true);
        runMessageLoopFor (400);

        for (const auto percent : { 125, 80, 100 })
        {
            window.setSize (width * percent / 100, height * percent / 100);
            editor->setSize (window.getWidth(), window.getHeight());
            letServerHandleHostRequests();

            // The plug-in follows when the host next lets it handle its
            // events; the watchdog only ends a plug-in that never does.
            const juce::Point<int> wanted (window.getWidth(), window.getHeight());
            const auto hostWindow = (Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
            int depth = 0;
            juce::Point<int> shown;
            runMessageLoopUntil ([&] {
                depth = 0;
                shown = deepestWindowSize (display, hostWindow, depth);
                return shown == wanted;
            }, 20);
            EXPECT_GE (depth, 1) << "the plug-in's window is inside the host's";
            EXPECT_EQ (shown, wanted) << percent << "%";
        }

        letServerHandleHostRequests();

        // Closing as a host does: the editor goes, then the window. Destroying
        // a window waits for the X server to have handled every request before
        // it, so an error of the session reaches Xlib's handler by then.
        instance->editorBeingDeleted (editor.get());
        editor.reset();
        runMessageLoopFor (100);
        window.removeFromDesktop();
        runMessageLoopFor (100);
    }

    instance.reset();
    runMessageLoopFor (50);
    XCloseDisplay (display);
    EXPECT_EQ (XSetErrorHandler (nullptr), xlibDefault) << "nothing replaced the host's error handler";
}

TEST_P (XDefaultHandler, EditorRaisesNoXErrors)
{
    const auto name = formatName (GetParam()).toStdString();
    const auto child = kivtest::runChildTest ("Formats/XDefaultHandler.ChildOpensResizesAndClosesTheEditor/" + name,
                                              { "--vst3=" + pluginLocation (PluginFormat::vst3).toStdString(),
                                                "--vst2=" + pluginLocation (PluginFormat::vst2).toStdString() });
    ASSERT_TRUE (child.started);
    if (child.skipped())
        GTEST_SKIP() << child.output;
    EXPECT_TRUE (child.passed()) << "exit code " << child.exitCode << "\n" << child.output;
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          XDefaultHandler,
                          ::testing::Values (PluginFormat::vst3, PluginFormat::vst2),
                          FormatCaseName());
} // namespace
} // namespace kivhost
