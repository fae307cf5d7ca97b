// The built VST3's editor in a real top-level X11 window on the private Xvfb
// this program starts, captured from the X server as a person would see it.

#include "PluginWindow.h"
#include "common/PrivateXServer.h"

#include <gtest/gtest.h>

namespace kivhost
{
namespace
{
/** The pixels of a new editor, opened with the settings as they stand and
    kept as PNG; none unless it opened at the size. */
kivtest::WindowPixels openedAt (const juce::String& name, int width, int height)
{
    PluginWindow window;
    EXPECT_TRUE (window.isOpen());
    auto pixels = window.grab (name);
    EXPECT_EQ (pixels.width, width);
    EXPECT_EQ (pixels.height, height);
    return pixels.width == width && pixels.height == height ? pixels : kivtest::WindowPixels {};
}
} // namespace

TEST (EditorWindow, Vst3EditorOpensAtItsSizeAndShowsTheFrames)
{
    if (kivtest::privateXDisplay().empty())
        GTEST_SKIP() << "Xvfb could not start";

    const auto fresh = openedAt ("vst3_editor_fresh", 1330, 720);
    ASSERT_TRUE (fresh.isValid());
    EXPECT_EQ (fresh.at (1000, 1), 0xff2d2c2cu) << "top strip";
    EXPECT_EQ (fresh.at (724, 100), 0xff3a3a3au) << "editor background";
    EXPECT_EQ (fresh.at (3, 400), 0xff191919u) << "browser frame";

    // The next editors read what is stored once the last one's writer is done.
    ASSERT_TRUE (storeSettings ({ { "hidebrowser", "true" } }));
    const auto narrow = openedAt ("vst3_editor_no_browser", 1010, 720);
    ASSERT_TRUE (narrow.isValid());
    EXPECT_EQ (narrow.at (3, 400), 0xff3a3a3au) << "no browser frame";

    ASSERT_TRUE (storeSettings ({ { "hidebrowser", "" }, { "scale", "0.5" } }));
    EXPECT_TRUE (openedAt ("vst3_editor_half", 665, 360).isValid());
    EXPECT_TRUE (storeSettings ({ { "scale", "1" } }));
}
} // namespace kivhost
