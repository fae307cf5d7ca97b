#pragma once

#include "widgets/KivTextButtonComponent.h"

/** An on/off switch drawn as a small LED square followed by left-aligned text.

    Thread contract: message thread.
*/
class KivLedTextButtonComponent : public KivTextButtonComponent
{
public:
    explicit KivLedTextButtonComponent (const juce::String& buttonText);

    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivLedTextButtonComponent)
};
