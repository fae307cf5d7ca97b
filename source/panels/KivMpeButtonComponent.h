#pragma once

#include "widgets/KivButton.h"

/** A button of the MPE panel: a flat light box that darkens when on, with its
    caption (one or two lines). It toggles on each click; in momentary mode it
    is on exactly while held.

    Thread contract: message thread.
*/
class KivMpeButtonComponent : public KivButton
{
public:
    KivMpeButtonComponent (const juce::String& caption, bool momentary);
    ~KivMpeButtonComponent() override;

    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMpeButtonComponent)
};
