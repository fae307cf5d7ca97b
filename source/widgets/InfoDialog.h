#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/KivTextButtonComponent.h"

class KivCore;

/** A message box over the whole editor content: a grey veil, a 450 x 300 box
    in the middle with the message and an "OK" button that takes it away.

    Thread contract: message thread.
*/
class InfoDialog : public juce::Component, public juce::Button::Listener
{
public:
    /** Built hidden and without a parent, covering the parent's current size. */
    InfoDialog (juce::Component* parent, KivCore* core);
    ~InfoDialog() override;

    /** Sets the message, raises the overlay-open flag and shows the dialog on
        top of the parent. */
    void show (const juce::String& text);

    /** Shows the text in the info dialog of the editor that holds component
        (the component itself or one of its parents); false when no editor
        holds it (a component not on screen, or none). */
    static bool showInEditorOf (juce::Component* component, const juce::String& text);

    /** Paints what every dialog over the editor stands on: the editor dimmed
        and the rounded box, in the dialog's own colours. */
    static void paintGround (const juce::Component& dialog, juce::Graphics& g, juce::Rectangle<int> box);

    /** Paints the rounded box alone, in the dialog's own colours: for a
        dialog that leaves the editor around it as it is. */
    static void paintBox (const juce::Component& dialog, juce::Graphics& g, juce::Rectangle<int> box);

    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;

    juce::String getText() const { return messageLabel.getText(); }
    KivTextButtonComponent& getOkButton() { return okButton; }

private:
    KivTextButtonComponent okButton { "OK", true };
    juce::Label messageLabel;
    juce::Component* parent = nullptr;
    KivCore* core = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoDialog)
};
