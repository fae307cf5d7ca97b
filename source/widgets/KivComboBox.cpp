/*
 * Paints the closed box itself and leaves the selection and the popup to the framework's combo
 * box. paint takes its colours from the shared look-and-feel, fills the box, writes the selected
 * item's text and ends with drawArrow, which is static so that other components can draw the same
 * arrow.
 */
#include "widgets/KivComboBox.h"

#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivLookAndFeel.h"

KivComboBox::KivComboBox() : juce::ComboBox (juce::String())
{
    setEditableText (false);

    // The framework's own label inside the box draws neither text nor outline.
    setColour (juce::ComboBox::textColourId, juce::Colour (0x00000000));
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
    setWantsKeyboardFocus (false);
}

KivComboBox::~KivComboBox() = default;

void KivComboBox::paint (juce::Graphics& g)
{
    auto* laf = KivLookAndFeel::getInstance();
    // Without a shared look-and-feel both colours fall back to opaque black.
    const auto bg = laf != nullptr ? laf->findColour (KivColourIds::backgroundColourId) : juce::Colour (0xff000000);
    const auto fg = laf != nullptr ? laf->findColour (KivColourIds::textColourId) : juce::Colour (0xff000000);
    const auto alpha = isEnabled() ? 1.0f : 0.5f;
    const auto w = getWidth();
    const auto h = getHeight();

    g.setColour (bg.interpolatedWith (fg, 0.1f).withAlpha (alpha));
    g.fillRect (0, 0, w, h);

    g.setColour (fg.interpolatedWith (bg, 0.1f).withAlpha (alpha));
    g.setFont (KivGraphicHelper::getFont (13.0f, juce::Font::bold, KivGraphicHelper::defaultTypefaceName));

    // A negative index means that no item is selected, and the box then shows no text.
    const auto index = getSelectedItemIndex();
    const auto text = index >= 0 ? getItemText (index) : juce::String();
    // In a box of 100 x 24 the text area runs from x = 4 to 88, just where the arrow begins.
    g.drawText (text, juce::Rectangle<float> (4.0f, 0.0f, (float) (w - (int) ((float) h * 0.6666667f)), (float) h),
                juce::Justification::centred, false);

    drawArrow (g, w, h);
}

void KivComboBox::drawArrow (juce::Graphics& g, int width, int height)
{
    const auto w = (float) width;
    const auto h = (float) height;
    juce::Path arrow;
    // Sized from the height alone and set against the right edge: at 100 x 24 the corners are (88,
    // 8), (96, 8) and the tip (92, 16).
    arrow.addTriangle (w - h / 2.0f, h / 3.0f, w - h / 6.0f, h / 3.0f, w - h / 3.0f, 2.0f * h / 3.0f);

    if (! g.getClipBounds().isEmpty() && ! arrow.isEmpty())
        g.fillPath (arrow);
}
