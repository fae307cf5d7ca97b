#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/KivSetOnDisplay.h"

class KivShowOnDisplayCallback;

/** A flat bar slider with a centred value text that reports hover, drag and
    wheel to its show-on-display callback.

    The text is the proportion of the range with two decimals unless the owner
    changes the display: bipolar draws the bar from the middle and shows the
    proportion mapped to -1 to 1; the display factor scales the shown value; the
    integer display rounds it to a whole number. All three are off by default.

    Thread contract: message thread.
*/
class SimpleSlider : public juce::Slider,
                     public KivSetOnDisplay
{
public:
    SimpleSlider();
    ~SimpleSlider() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    void setShowOnDisplayCallback (KivShowOnDisplayCallback* callback) override;

    /** The text shown for the current value. */
    juce::String getDisplayText() const;

    bool bipolar = false;
    double displayFactor = 1.0;
    bool integerDisplay = false;

private:
    double getProportion() const;

    KivShowOnDisplayCallback* showOnDisplayCallback = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleSlider)
};
