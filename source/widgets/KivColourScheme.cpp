/*
 * Turns eight scheme colours into a full set of look-and-feel colours. apply writes the scheme
 * first, reads four of its colours back and mixes or copies them into the ids that framework
 * controls and the program's own widgets look up. applyToLockButtons then works from that table
 * and not from a scheme passed in, so it has to run after apply to pick up a new scheme.
 */
#include "widgets/KivColourScheme.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include "widgets/KivArrowButtonComponent.h"
#include "widgets/KivIconButtonComponent.h"
#include "widgets/KivTextButtonComponent.h"

#include <cmath>

namespace
{
/** Brightness in 255ths: compared as whole numbers, so equal distances are a true tie. */
int brightnessOf (juce::Colour c)
{
    // The strongest channel counts, not a perceived luminance: 0xffc03838 gives 0xc0, which is
    // 192.
    return (int) juce::jmax (c.getRed(), c.getGreen(), c.getBlue());
}
} // namespace

KivColourScheme::Colours KivColourScheme::getDefaultColours()
{
    return fromArgb (KivColourIds::defaultColours);
}

KivColourScheme::Colours KivColourScheme::fromArgb (const std::array<juce::uint32, KivColourIds::numSchemeColours>& argb)
{
    Colours colours;

    // Both arrays have numSchemeColours entries, so one index fits both and position alone ties a
    // value to its id.
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = juce::Colour (argb[i]);

    return colours;
}

juce::Colour KivColourScheme::contrastPick (juce::Colour text, juce::Colour background, juce::Colour border)
{
    // With the default scheme the brightnesses are text 218, background 25 and border 239. The
    // distances are 21 and 214, so the background is picked.
    const auto r = brightnessOf (border);
    return std::abs (brightnessOf (text) - r) > std::abs (brightnessOf (background) - r) ? text : background;
}

void KivColourScheme::apply (juce::LookAndFeel& laf, const Colours& colours)
{
    for (size_t i = 0; i < colours.size(); ++i)
        laf.setColour (KivColourIds::schemeOrder[i], colours[i]);

    const auto t = laf.findColour (KivColourIds::textColourId);
    const auto g = laf.findColour (KivColourIds::backgroundColourId);
    const auto r = laf.findColour (KivColourIds::borderColourId);
    const auto a = laf.findColour (KivColourIds::sliderArcColourId);
    const auto pick = contrastPick (t, g, r);
    // brighter closes part of the gap to white: a channel of 25 becomes 255 - 230 / 1.8, about
    // 127. The blend below moves a tenth of the way to the text, from 25 to about 44 when the text
    // is 218.
    const auto scrollBar = g.brighter (0.8f);
    const auto lighterBackground = g.interpolatedWith (t, 0.1f);

    // Entries given as plain ARGB numbers stay the same under every scheme; the others follow it.
    // Text editors, highlighted menu rows and highlighted file rows swap the pair, with text as
    // the ground and background as the writing. withAlpha replaces the alpha outright, so 0x66
    // gives 40 % whatever the scheme colour had.
    const std::pair<int, juce::Colour> derived[] = {
        { KivTextButtonComponent::textColourId, t },
        { KivTextButtonComponent::backgroundColourId, g },
        { juce::Label::textColourId, t },
        { juce::Slider::textBoxTextColourId, t.interpolatedWith (g, 0.1f) },
        { juce::ComboBox::backgroundColourId, juce::Colour (0x4cc8c8c8) },
        { juce::ComboBox::buttonColourId, juce::Colour (0xcc000000) },
        { juce::ComboBox::arrowColourId, t },
        { juce::TabbedButtonBar::tabOutlineColourId, juce::Colour (0xffc8c8c8) },
        { juce::TabbedButtonBar::tabTextColourId, pick.withAlpha ((juce::uint8) 0xcc) },
        { juce::TabbedButtonBar::frontOutlineColourId, juce::Colour (0xffffffff) },
        { juce::TabbedButtonBar::frontTextColourId, pick },
        { juce::TextEditor::highlightColourId, a.withAlpha ((juce::uint8) 0x66) },
        { juce::TextEditor::backgroundColourId, t },
        { juce::TextEditor::textColourId, g },
        { juce::CaretComponent::caretColourId, g },
        { juce::MidiKeyboardComponent::keyDownOverlayColourId, g.withAlpha ((juce::uint8) 0x4c) },
        { juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, g.withAlpha ((juce::uint8) 0x80) },
        { juce::MidiKeyboardComponent::whiteNoteColourId, g.brighter (4.0f) },
        { juce::TreeView::linesColourId, t },
        { juce::TreeView::backgroundColourId, lighterBackground },
        { juce::ListBox::textColourId, t },
        { juce::DirectoryContentsDisplayComponent::textColourId, t },
        { juce::DirectoryContentsDisplayComponent::highlightColourId, t },
        { juce::DirectoryContentsDisplayComponent::highlightedTextColourId, g },
        { juce::ListBox::outlineColourId, t },
        { juce::ListBox::backgroundColourId, lighterBackground },
        { juce::PopupMenu::backgroundColourId, lighterBackground },
        { juce::PopupMenu::textColourId, t },
        { juce::PopupMenu::highlightedBackgroundColourId, t },
        { juce::PopupMenu::highlightedTextColourId, g },
        { juce::ScrollBar::backgroundColourId, scrollBar },
        { juce::ScrollBar::trackColourId, scrollBar },
        { juce::ScrollBar::thumbColourId, scrollBar },
        { KivArrowButtonComponent::arrowColourId, t },
    };

    for (const auto& [id, colour] : derived)
        laf.setColour (id, colour);
}

void KivColourScheme::applyToLockButtons (const juce::LookAndFeel& laf, const juce::Array<KivIconButtonComponent*>& lockButtons)
{
    // Both ids are among those apply derives, so they hold the scheme's text and background. With
    // channels 25 and 218 the blend comes to about 83.
    const auto unlocked = laf.findColour (KivTextButtonComponent::backgroundColourId)
                              .interpolatedWith (laf.findColour (KivTextButtonComponent::textColourId), 0.3f);
    const auto locked = laf.findColour (KivColourIds::sliderArcColourId);

    // Null entries are skipped here and below, so the list may have gaps.
    for (auto* button : lockButtons)
        if (button != nullptr)
            button->setIconColour (unlocked);

    for (auto* button : lockButtons)
        if (button != nullptr)
            button->setOnIconColour (locked);
}
