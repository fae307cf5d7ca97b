#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/KivDisplayParemterChangedCallback.h"

class KivCore;

/** The editor's LCD: the program name, the touched parameter's name and value
    text (as the display of every slider attachment), and a two-column output
    level indicator fed by the engine's peaks. It repaints on its own 200 ms
    timer; a new parameter text waits for the next tick.

    Thread contract: message thread. The peaks are single words the audio
    thread publishes; they are read without a lock.
*/
class KivLcdInfoLabelComponent : public KivDisplayParemterChangedCallback,
                                 public juce::Component,
                                 private juce::Timer
{
public:
    explicit KivLcdInfoLabelComponent (KivCore* core);
    ~KivLcdInfoLabelComponent() override;

    void displayParameterChanged (juce::String name, juce::String valueText) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    const juce::String& getParameterName() const { return parameterName; }
    const juce::String& getParameterValue() const { return parameterValue; }

    /** How many of a column's ten segments (top first) a peak lights, for a component of that height. */
    static int countLitSegments (float peak, int height);

    /** The face and height of the LCD texts. */
    static juce::Font getLcdFont();

private:
    void timerCallback() override;

    juce::String parameterName;
    juce::String parameterValue;
    KivCore* core = nullptr;
    std::unique_ptr<juce::Image> shadowImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivLcdInfoLabelComponent)
};
