#pragma once

// What a test leaves on the screen of the program's X server: a box, a menu
// or a window left open there outlives its test and takes the clicks meant
// for the next test's window, which then fails far from the fault.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <typeinfo>

#include "common/TestHelpers.h"

namespace kivtest
{
/** Every window of this program that is open: each component on the
    desktop (a window, a box, a menu, a tooltip, a drag's image), shown or
    not, and each modal component, by class, name and place. Message thread. */
inline juce::StringArray openWindows()
{
    const auto describe = [] (juce::Component& c) {
        return juce::String (typeid (c).name()) + " \"" + c.getName() + "\" at " + c.getScreenBounds().toString()
               + (c.isVisible() ? " visible" : " hidden") + (c.isCurrentlyModal (false) ? " modal" : "");
    };
    juce::StringArray open;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i))
            open.add (describe (*c));
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* c = modal.getModalComponent (i); c != nullptr && ! c->isOnDesktop())
            open.add (describe (*c));
    return open;
}

/** Closes whatever openWindows names: menus dismissed, modal boxes closed
    unanswered (as a user closes one: the answer 0), and any other window
    taken off the screen (its owner still deletes it). Message thread. */
inline void closeOpenWindows()
{
    juce::PopupMenu::dismissAllActiveMenus();
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    // The boxes the modal manager owns are deleted by a message it posts.
    messageThreadAnswers (60000);
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i))
            c->removeFromDesktop();
}

/** Whether a test leaves nothing open, called at its end once its own
    windows are closed and its instances have settled (no load queued, no
    missing-samples check still waiting to decide): first the message
    thread runs all that was posted before the call (a box about to be
    shown, a window whose deletion is queued), then it runs until no window
    is open, which a window on its way out reaches after a few messages; a
    minute only a window that stays takes. What stays is named in the
    failure, then closed, so that the next test starts without it, and the
    failure shows in the test that left it. Message thread. */
inline ::testing::AssertionResult nothingLeftOpen()
{
    const bool answered = messageThreadAnswers (60000);
    if (answered && runMessageLoopUntil ([] { return openWindows().isEmpty(); }, 60000))
        return ::testing::AssertionSuccess();
    const auto open = openWindows();
    closeOpenWindows();
    if (! answered)
        return ::testing::AssertionFailure() << "the message thread did not answer at the test's end";
    return ::testing::AssertionFailure() << "left open at the test's end: " << open.joinIntoString ("; ");
}
} // namespace kivtest
