/*
 * Builds the parts of an increment/decrement slider: its arrow buttons and its text box, each
 * handed over as a new object for the slider to own. Both take their text colour from the shared
 * look-and-feel at the moment they are made, so nothing here recolours existing parts when the
 * scheme changes later.
 */
#include "widgets/KivLookAndFeelSpecial.h"

#include "widgets/KivArrowButtonComponent.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivLookAndFeel.h"

namespace
{
juce::Colour sharedTextColour()
{
    auto* laf = KivLookAndFeel::getInstance();
    // getInstance gives null while the shared object is still under construction; opaque black is
    // used then.
    return laf != nullptr ? laf->findColour (KivColourIds::textColourId) : juce::Colour (0xff000000);
}
} // namespace

KivLookAndFeelSpecial::KivLookAndFeelSpecial() = default;
KivLookAndFeelSpecial::~KivLookAndFeelSpecial() = default;

juce::Button* KivLookAndFeelSpecial::createSliderButton (juce::Slider&, bool isIncrement)
{
    auto* button = new KivArrowButtonComponent ("no name");
    button->setup (isIncrement);
    button->vertical = true;

    // The slider steps on every click; the arrow's release pulse must not step again.
    button->clickOncePerPress = true;
    button->setColour (KivArrowButtonComponent::arrowColourId, sharedTextColour());
    return button;
}

juce::Label* KivLookAndFeelSpecial::createSliderTextBox (juce::Slider&)
{
    auto* label = new juce::Label();
    label->setFont (KivGraphicHelper::getFont (13.0f, juce::Font::bold, KivGraphicHelper::defaultTypefaceName));
    label->setColour (juce::Label::textColourId, sharedTextColour());
    label->setColour (juce::Label::outlineColourId, juce::Colour (0x00000000));
    label->setJustificationType (juce::Justification::centred);
    return label;
}
