/*
 * Paints the look of a closed combo box from its public colour and text, borrowing the arrow from
 * KivComboBox. Assigning either field does not repaint.
 */
#include "widgets/KivComboBoxLabel.h"

#include "widgets/KivColourIds.h"
#include "widgets/KivComboBox.h"
#include "widgets/KivGraphicHelper.h"

KivComboBoxLabel::KivComboBoxLabel()
{
    // The label itself lets clicks through; child components could still receive them.
    setInterceptsMouseClicks (false, true);
    setWantsKeyboardFocus (true);
}

KivComboBoxLabel::~KivComboBoxLabel() = default;

void KivComboBoxLabel::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.setColour (colour);
    g.fillRect (0, 0, w, h);

    g.setColour (findColour (KivColourIds::borderColourId));
    g.setFont (KivGraphicHelper::getFont (13.0f, juce::Font::bold, KivGraphicHelper::defaultTypefaceName));
    g.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h), juce::Justification::centred, false);

    // drawArrow fills in the current colour, so this must come before it.
    g.setColour (findColour (KivColourIds::textColourId));
    KivComboBox::drawArrow (g, w, h);
}
