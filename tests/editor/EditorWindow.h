#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "EditorSession.h"
#include "browser/PresetChooser.h"
#include "browser/PresetComponent.h"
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
        focuses it, and waits until the server shows it painted. */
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
        // Mapped, the window is one flat colour until the editor has painted it.
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] {
            return kivtest::showsPaint (kivtest::grabWindowPixels (window), editor->getWidth());
        }, 60000)) << "the window never showed";
        kivtest::runMessageLoopFor (50);
    }

    /** The window's pixels as the server has them, kept as PNG when named. */
    kivtest::WindowPixels grab (const juce::String& name = {})
    {
        auto pixels = kivtest::grabWindowPixels (window);
        if (name.isNotEmpty() && pixels.isValid())
            savePng (kivtest::toImage (pixels), name);
        return pixels;
    }

    /** The window's pixels once they have stood still over periodMs (the
        longest timer period that repaints what the test looks at; an
        instrumented build paints far slower than any period), kept as PNG
        when named. */
    kivtest::WindowPixels grabWhenStill (const juce::String& name = {}, int periodMs = 120)
    {
        auto last = kivtest::grabWindowPixels (window);
        for (int looks = 0; looks < 50; ++looks)
        {
            kivtest::runMessageLoopFor (periodMs);
            auto pixels = kivtest::grabWindowPixels (window);
            if (pixels.argb == last.argb)
                break;
            last = std::move (pixels);
        }
        return grab (name);
    }

    /** The centre of a component of the editor, in window pixels. */
    juce::Point<int> centreOf (juce::Component& c)
    {
        return editor->getLocalArea (&c, c.getLocalBounds()).getCentre();
    }

    /** A press and release at p (window pixels), each waited for until the
        program has taken it, and given time for what it starts. */
    void clickAt (juce::Point<int> p)
    {
        pressAndWait (p);
        kivtest::runMessageLoopFor (40);
        releaseAndWait (p);
        kivtest::runMessageLoopFor (40);
    }

    /** The pointer moved to p first (so the target sees it enter), then a
        press and release as clickAt makes them. */
    void click (juce::Point<int> p)
    {
        input.moveTo (window, p.x, p.y);
        kivtest::runMessageLoopFor (40);
        pressAndWait (p);
        kivtest::runMessageLoopFor (40);
        releaseAndWait (p);
        kivtest::runMessageLoopFor (80);
    }

    /** A press at p, once the program has taken it: on a busy machine the
        server's event may reach the message loop long after any fixed pause,
        and a test that looks before then sees the press undone. */
    void pressAndWait (juce::Point<int> p)
    {
        auto& desktop = juce::Desktop::getInstance();
        const int pressesBefore = desktop.getMouseButtonClickCounter();
        input.press (window, p.x, p.y);
        kivtest::runMessageLoopUntil ([&] { return desktop.getMouseButtonClickCounter() != pressesBefore; }, 60000);
    }

    /** A release at p, once the program has taken it. */
    void releaseAndWait (juce::Point<int> p)
    {
        input.release (window, p.x, p.y);
        kivtest::runMessageLoopUntil ([] { return ! juce::Desktop::getInstance().getMainMouseSource().isDragging(); }, 60000);
    }

    /** The pointer moved to the button's centre, then a press, waited for
        until the button shows it held, and a release. */
    void pressButton (juce::Button& button)
    {
        const auto p = centreOf (button);
        input.moveTo (window, p.x, p.y);
        kivtest::runMessageLoopFor (40);
        pressAndWait (p);
        kivtest::runMessageLoopUntil ([&] { return button.getToggleState(); }, 1500);
        releaseAndWait (p);
        kivtest::runMessageLoopFor (60);
    }

    /** The preset field's menu window once a click on the field has shown it, or null. */
    juce::Component* openPresetMenu()
    {
        clickAt (centreOf (editor->getPresetBar().getChooser()));
        return shownMenu();
    }

    /** The pop-up menu window (a menu or a combo box's list) once it shows, or null. */
    static juce::Component* shownMenu()
    {
        juce::Component* menu = nullptr;
        kivtest::runMessageLoopUntil ([&] {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isShowing())
                    menu = c;
            return menu != nullptr;
        });
        return menu;
    }

    /** Picks the preset menu's entry with the result id as a hand does, until
        `taken` holds. The menu reads the pointer 20 times a second and takes
        no click in its first 250 ms: the pointer pauses over the entry, and a
        click that a busy machine let the menu miss is tried again. */
    void pickFromPresetMenu (int resultId, const std::function<bool()>& taken)
    {
        for (int attempt = 0; attempt < 3 && ! taken(); ++attempt)
        {
            auto* menu = openPresetMenu();
            ASSERT_NE (menu, nullptr) << "the preset field opened no menu";

            // The menu window holds one child per item, in the menu's order.
            const auto built = editor->getPresetBar().getChooser().buildMenu();
            int index = 0, wanted = -1;
            for (juce::PopupMenu::MenuItemIterator it (built); it.next(); ++index)
                if (it.getItem().itemID == resultId)
                    wanted = index;
            ASSERT_GE (wanted, 0) << "no entry " << resultId;
            ASSERT_GT (menu->getNumChildComponents(), wanted);
            const auto target = menu->getChildComponent (wanted)->getScreenBounds().getCentre() - editor->getScreenPosition();
            kivtest::runMessageLoopFor (300);
            input.moveTo (window, target.x, target.y);
            kivtest::runMessageLoopFor (150);
            input.press (window, target.x, target.y);
            kivtest::runMessageLoopFor (150);
            input.release (window, target.x, target.y);
            kivtest::runMessageLoopUntil (taken, 1000);
            juce::PopupMenu::dismissAllActiveMenus();
        }
    }

    kivtest::XInput input;
    unsigned long window = 0;
};
} // namespace editortest
