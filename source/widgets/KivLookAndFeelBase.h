#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/IKivLookAndFeel.h"

/** The drawing decisions every look-and-feel of the program shares: twelve
    framework colours for scroll bars, popup menus, list boxes and table
    headers, no drawn button background or text-editor outline, a light caret,
    a flat popup-menu background and combo-box popups one column wide.

    Thread contract: message thread (the framework calls these while drawing);
    construction also from any thread, as the shared instance may be made there.
*/
class KivLookAndFeelBase : public juce::LookAndFeel_V4,
                           public IKivLookAndFeel
{
public:
    KivLookAndFeelBase();
    ~KivLookAndFeelBase() override;

    juce::Colour getDefaultTextColour() override { return juce::Colour (0xffaaaaaa); }
    juce::Colour getDefaultBackgroundColour() override { return juce::Colour (0xff424141); }

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
    void drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&) override {}
    juce::CaretComponent* createCaretComponent (juce::Component* keyFocusOwner) override;
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label) override;

    /** A plain font naming no typeface whose em is the given point size. */
    static juce::Font plainFontWithPointHeight (float points);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivLookAndFeelBase)
};
