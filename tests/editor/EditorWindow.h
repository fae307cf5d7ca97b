#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "EditorSession.h"
#include "browser/PresetChooser.h"
#include "browser/PresetComponent.h"
#include "EditorTestSupport.h"
#include "common/OpenWindows.h"
#include "common/TestHelpers.h"
#include "common/WindowImage.h"
#include "common/XCapture.h"
#include "common/XInput.h"

namespace editortest
{
/** Every pointer event a component of this program took, as a global mouse
    listener sees it: how many presses reached a component, where the last
    event was, and which component the last press reached. What the server
    sent and the program never took, or took without any component under
    the pointer, shows here as a count that did not move. Message thread. */
class TakenPointer : private juce::MouseListener
{
public:
    TakenPointer() { juce::Desktop::getInstance().addGlobalMouseListener (this); }
    ~TakenPointer() override { juce::Desktop::getInstance().removeGlobalMouseListener (this); }

    TakenPointer (const TakenPointer&) = delete;
    TakenPointer& operator= (const TakenPointer&) = delete;

    /** Whether the last event the program took lay at p of the component's pixels. */
    bool lastAt (juce::Component& c, juce::Point<int> p) const
    {
        return seen && c.getLocalPoint (nullptr, lastScreen).roundToInt() == p;
    }

    int presses() const { return pressCount; }
    int wheelMoves() const { return wheelCount; }

    /** Whether the last press reached the component or one inside it. */
    bool lastPressWasOn (juce::Component& target) const
    {
        return pressed != nullptr && (pressed == &target || target.isParentOf (pressed));
    }

    /** The component the last press reached, as a person would name it. */
    juce::String lastPressed() const { return pressedName; }

    /** The program's windows, for a message that says where a press went. */
    static juce::String windows()
    {
        juce::StringArray lines;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i))
                lines.add (describe (*c) + " at " + c->getScreenBounds().toString() + (c->isVisible() ? " visible" : " hidden")
                           + (c->isCurrentlyModal (false) ? " modal" : ""));
        return lines.joinIntoString ("; ");
    }

private:
    static juce::String describe (juce::Component& c)
    {
        return juce::String (typeid (c).name()) + " \"" + c.getName() + "\"";
    }

    void took (const juce::MouseEvent& e)
    {
        seen = true;
        // From the event's own position: getScreenPosition() rounds it in the
        // component first, and inside a scaled panel that lands a pixel short.
        lastScreen = e.eventComponent->localPointToGlobal (e.position);
    }

    // A pointer that comes back to where the program last saw it (over a new
    // window, say) brings an enter and no move.
    void mouseEnter (const juce::MouseEvent& e) override { took (e); }
    void mouseMove (const juce::MouseEvent& e) override { took (e); }
    void mouseDrag (const juce::MouseEvent& e) override { took (e); }
    void mouseUp (const juce::MouseEvent& e) override { took (e); }
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails&) override
    {
        took (e);
        ++wheelCount;
    }
    void mouseDown (const juce::MouseEvent& e) override
    {
        took (e);
        ++pressCount;
        pressed = e.eventComponent;
        pressedName = describe (*e.eventComponent)
                      + (e.eventComponent->isCurrentlyBlockedByAnotherModalComponent() ? ", blocked by a modal window" : "");
    }

    bool seen = false;
    juce::Point<float> lastScreen;
    int pressCount = 0, wheelCount = 0;
    juce::Component::SafePointer<juce::Component> pressed;
    juce::String pressedName;
};

/** An editor session whose editor shows in a top-level window on the test
    program's own Xvfb, with XTEST input aimed at that window and its pixels
    read back from the server. Every pointer helper returns once the program
    has taken what it sent (a move, a press, a release), however slowly a
    busy or instrumented build reads its events; a test then waits for the
    outcome it checks. At the test's end, once the fixture above has gone and
    the editor's window is closed, the test fails when its instance has not
    settled or a window of the program is still open (kivtest::nothingLeftOpen).
    Message thread. */
struct EditorWindow : public EditorSession
{
    ~EditorWindow() override
    {
        close();
        // What the instance still has in flight (a load, a missing-samples
        // check waiting for it) may yet show something: settled first, so
        // that what is open is looked at when nothing more can come.
        if (core != nullptr)
        {
            EXPECT_TRUE (waitFor ([this] { return settled (*core); })) << "the instance's loads or missing-samples check never ended";
        }
        EXPECT_TRUE (kivtest::nothingLeftOpen());
    }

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
        // The program may still take the pointer to stand where it last saw
        // it (over a control of a window of an earlier test, where this one
        // now stands) and paint that control's hover look: the pointer
        // crosses the window's far corner and leaves, so the program sees it go.
        moveAndWait ({ e.getWidth() - 1, e.getHeight() - 1 });
        parkPointerAndWait();
        kivtest::runMessageLoopFor (50);
    }

    /** Runs the message loop until the condition holds; false after a
        minute, which only a hang takes. */
    static bool waitFor (const std::function<bool()>& condition) { return kivtest::runMessageLoopUntil (condition, 60000); }

    /** The window's pixels as the server has them, kept as PNG when named. */
    kivtest::WindowPixels grab (const juce::String& name = {})
    {
        auto pixels = kivtest::grabWindowPixels (window);
        if (name.isNotEmpty() && pixels.isValid())
            savePng (kivtest::toImage (pixels), name);
        return pixels;
    }

    /** The window's pixels once they show what `shows` looks for (a minute
        at most: a slow or instrumented build paints long after any pause),
        kept as PNG when named; the test then checks them. */
    kivtest::WindowPixels grabShowing (const std::function<bool (const kivtest::WindowPixels&)>& shows,
                                       const juce::String& name = {})
    {
        waitFor ([&] {
            const auto pixels = kivtest::grabWindowPixels (window);
            return pixels.isValid() && shows (pixels);
        });
        return grab (name);
    }

    /** The pointer moved off every window, once the program has taken its
        leaving: no control shows a hover look after it. */
    void parkPointerAndWait()
    {
        input.parkPointer();
        EXPECT_TRUE (waitFor ([] { return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse() == nullptr; }))
            << "the program never took the pointer's leaving";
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
        press and release of the button (1 left, 3 right) as clickAt makes them. */
    void click (juce::Point<int> p, unsigned int button = 1)
    {
        moveAndWait (p);
        pressAndWait (p, button);
        kivtest::runMessageLoopFor (40);
        releaseAndWait (p, button);
        kivtest::runMessageLoopFor (80);
    }

    /** A click at the component's centre that must reach that component (or
        one inside it): the message names what took the press otherwise. */
    void clickOn (juce::Component& target)
    {
        const auto p = centreOf (target);
        moveAndWait (p);
        pressAndWait (p);
        EXPECT_TRUE (pointer.lastPressWasOn (target)) << "the press on " << target.getName() << " reached " << pointer.lastPressed();
        releaseAndWait (p);
    }

    /** The pointer moved to p (window pixels), once the program has taken the
        move: a component under p has seen the pointer there. */
    void moveAndWait (juce::Point<int> p)
    {
        if (pointer.lastAt (*editor, p))
            return;
        input.moveTo (window, p.x, p.y);
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return pointer.lastAt (*editor, p); }, 60000))
            << "the pointer's move to " << p.toString() << " never reached the editor; windows: " << TakenPointer::windows();
    }

    /** A press at p, once the program has taken it: on a busy machine the
        server's event may reach the message loop long after any fixed pause,
        and a test that looks before then sees the press undone. A press the
        program took that reached no component (another window of the
        program over p, a modal window) fails here, naming the windows. */
    void pressAndWait (juce::Point<int> p, unsigned int button = 1)
    {
        auto& desktop = juce::Desktop::getInstance();
        const int clicksBefore = desktop.getMouseButtonClickCounter();
        const int pressesBefore = pointer.presses();
        input.press (window, p.x, p.y, button);
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return desktop.getMouseButtonClickCounter() != clicksBefore; }, 60000))
            << "the press at " << p.toString() << " was never taken; " << pointerState();
        EXPECT_NE (pointer.presses(), pressesBefore)
            << "the press at " << p.toString() << " reached no component; windows: " << TakenPointer::windows();
    }

    /** What the program holds of the pointer, for a message that says why a press was not taken. */
    static juce::String pointerState()
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto* under = source.getComponentUnderMouse();
        return juce::String ("the program holds a button down: ") + (source.isDragging() ? "yes" : "no")
               + ", the server: " + (juce::ComponentPeer::getCurrentModifiersRealtime().isAnyMouseButtonDown() ? "yes" : "no")
               + ", under the pointer: " + (under != nullptr ? juce::String (typeid (*under).name()) + " \"" + under->getName() + "\"" : "nothing");
    }

    /** A release at p, once the program has taken it. */
    void releaseAndWait (juce::Point<int> p, unsigned int button = 1)
    {
        input.release (window, p.x, p.y, button);
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([] { return ! juce::Desktop::getInstance().getMainMouseSource().isDragging(); }, 60000))
            << "the release at " << p.toString() << " was never taken";
    }

    /** A press at start, then the pointer moved to end in steps, as a hand
        drags; each step waited for until the program has taken it, then
        `afterEachStep`. The button stays down: releaseAndWait ends the drag. */
    void pressAndDrag (juce::Point<int> start, juce::Point<int> end, int steps = 10,
                       const std::function<void()>& afterEachStep = {})
    {
        moveAndWait (start);
        pressAndWait (start);
        for (int step = 1; step <= steps; ++step)
        {
            moveAndWait (start + (end - start) * step / steps);
            if (afterEachStep)
                afterEachStep();
        }
    }

    /** A turn of the wheel at p (button 4 up, 5 down, as X sends it), once a component has taken it. */
    void wheelAt (juce::Point<int> p, unsigned int button)
    {
        moveAndWait (p);
        const int before = pointer.wheelMoves();
        input.press (window, p.x, p.y, button);
        input.release (window, p.x, p.y, button);
        EXPECT_TRUE (waitFor ([&] { return pointer.wheelMoves() != before; })) << "the wheel at " << p.toString() << " was never taken";
    }

    /** A drag from start to end in steps, released there. */
    void drag (juce::Point<int> start, juce::Point<int> end, int steps = 4)
    {
        pressAndDrag (start, end, steps);
        releaseAndWait (end);
    }

    /** The pointer moved to the button's centre, then a press, waited for
        until the button shows it held, and a release. */
    void pressButton (juce::Button& button)
    {
        const auto p = centreOf (button);
        moveAndWait (p);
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
        click whose result a busy machine let come late is tried again. */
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
            // Each step waited for until the program has taken it: a menu
            // dismissed between a press it took and its release drops the
            // release with the menu's window, and the program then holds the
            // button down and passes over the next press as a second button.
            moveAndWait (target);
            kivtest::runMessageLoopFor (150);
            pressAndWait (target);
            kivtest::runMessageLoopFor (150);
            releaseAndWait (target);
            kivtest::runMessageLoopUntil (taken, 1000);
            juce::PopupMenu::dismissAllActiveMenus();
        }
    }

    kivtest::XInput input;
    TakenPointer pointer;
    unsigned long window = 0;
};
} // namespace editortest
