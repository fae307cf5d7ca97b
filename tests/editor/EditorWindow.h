#pragma once

#include <gtest/gtest.h>

#include "EditorSession.h"
#include "EditorTestSupport.h"
#include "common/TestHelpers.h"
#include "common/WindowImage.h"
#include "common/XCapture.h"
#include "common/XInput.h"

namespace editortest
{
/** An editor session whose editor shows in a top-level window on the test
    program's own Xvfb, with XTEST input aimed at that window and its pixels
    read back from the server. Message thread. */
struct EditorWindow : public EditorSession
{
    /** Whether this program has a display with XTEST; a fixture skips without one. */
    bool hasDisplay() { return startedDisplay().isNotEmpty() && input.isAvailable(); }

    /** Opens the editor (with the settings as they stand) in a window at the
        screen's top-left corner, focused as a click of the window manager
        focuses it, and waits until the server shows it. */
    void showWindow()
    {
        input.parkPointer();
        auto& e = open();
        e.setTopLeftPosition (0, 0);
        e.addToDesktop (0);
        e.setVisible (true);
        window = (unsigned long) (juce::pointer_sized_uint) e.getWindowHandle();
        ASSERT_NE (window, 0ul);
        input.focus (window);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] {
            const auto pixels = kivtest::grabWindowPixels (window);
            return pixels.isValid() && pixels.width == editor->getWidth();
        }, 3000)) << "the window never showed";
    }

    /** The window's pixels as the server has them, kept as PNG when named. */
    kivtest::WindowPixels grab (const juce::String& name = {})
    {
        auto pixels = kivtest::grabWindowPixels (window);
        if (name.isNotEmpty() && pixels.isValid())
            savePng (kivtest::toImage (pixels), name);
        return pixels;
    }

    /** The centre of a component of the editor, in window pixels. */
    juce::Point<int> centreOf (juce::Component& c)
    {
        return editor->getLocalArea (&c, c.getLocalBounds()).getCentre();
    }

    kivtest::XInput input;
    unsigned long window = 0;
};
} // namespace editortest
