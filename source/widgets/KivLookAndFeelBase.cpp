/*
 * Fills a look-and-feel's colour table at construction and answers a few drawing and factory calls
 * of the framework. The popup background is read back through findColour when it is drawn, so a
 * derived class can change it with setColour and needs no drawing code of its own. Menu fonts go
 * through one static helper, which derived classes can call with another point size.
 */
#include "widgets/KivLookAndFeelBase.h"

#include "widgets/KivGraphicHelper.h"

KivLookAndFeelBase::KivLookAndFeelBase()
{
    setColour (juce::ScrollBar::backgroundColourId, juce::Colour (0xff434343));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff242424));
    setColour (juce::ScrollBar::trackColourId, juce::Colour (0xff121212));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffd5dada));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff454545));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff465e6d));
    // Alpha 00 makes this fully transparent whatever its other digits say; the two outline colours
    // below work the same way.
    setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00ff1212));
    setColour (juce::ListBox::outlineColourId, juce::Colour (0x00aaaaaa));
    setColour (juce::ListBox::textColourId, juce::Colour (0xffaaaaaa));
    setColour (juce::TableHeaderComponent::textColourId, juce::Colour (0xffaaaaaa));
    setColour (juce::TableHeaderComponent::outlineColourId, juce::Colour (0x00aaaaaa));
    setColour (juce::TableHeaderComponent::highlightColourId, juce::Colour (0xff262323));
}

KivLookAndFeelBase::~KivLookAndFeelBase() = default;

juce::CaretComponent* KivLookAndFeelBase::createCaretComponent (juce::Component* keyFocusOwner)
{
    // The colour is set on the caret itself, so it wins over the look-and-feel's table. The caller
    // owns the caret.
    auto* caret = new juce::CaretComponent (keyFocusOwner);
    caret->setColour (juce::CaretComponent::caretColourId, juce::Colour (0xffaaaaaa));
    return caret;
}

void KivLookAndFeelBase::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (findColour (juce::PopupMenu::backgroundColourId));
    g.fillRect (0, 0, width, height);
}

juce::Font KivLookAndFeelBase::getPopupMenuFont()
{
    return plainFontWithPointHeight (15.0f);
}

juce::PopupMenu::Options KivLookAndFeelBase::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // The popup is at least as wide as the box and its rows are as tall as the label.
    return juce::PopupMenu::Options()
        .withTargetComponent (&box)
        .withInitiallySelectedItem (box.getSelectedId())
        .withMinimumWidth (box.getWidth())
        .withMaximumNumColumns (1)
        .withStandardItemHeight (label.getHeight());
}

juce::Font KivLookAndFeelBase::plainFontWithPointHeight (float points)
{
    return KivGraphicHelper::getFont (points, juce::Font::plain, {});
}
