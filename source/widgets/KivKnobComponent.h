#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/KivSetOnDisplay.h"

class ParamHelper;
class KivShowOnDisplayCallback;

/** The rotary parameter knob: a 270-degree track with a value arc, by default
    a round body with a pointer, the name below (or beside) that swaps to the
    value text on hover, and a typed value through the value label.

    With the processor's ParamHelper it takes part in the modulation matrix: a
    single click while a slot is learning makes this knob's parameter the
    slot's target, knobs that are targets draw highlighted, and shift-dragging
    a slot's amount knob snaps the effective amount to whole units.

    Thread contract: message thread.
*/
class KivKnobComponent : public juce::Slider,
                         public KivSetOnDisplay
{
public:
    KivKnobComponent();
    KivKnobComponent (ParamHelper* paramHelper, const juce::String& name, int parameterIndex);
    ~KivKnobComponent() override;

    void setup (const juce::String& name, int parameterIndex);

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void valueChanged() override;
    void setShowOnDisplayCallback (KivShowOnDisplayCallback* callback) override;

    /** Takes a typed value text: a text the parameter's rule cannot read leaves the value alone. */
    void enterValueText (const juce::String& text);

    juce::Label& getNameLabel() { return *nameLabel; }
    juce::Label& getValueLabel() { return *valueLabel; }
    KivShowOnDisplayCallback* getShowOnDisplayCallback() const { return showOnDisplayCallback; }

    bool bipolar = false;
    bool drawBody = false;
    bool hideValueOnHover = false;
    bool labelsBeside = false;
    /** Moves both labels down (or up, when negative) from their usual place; panels set it per knob. */
    int labelOffsetY = 0;

private:
    bool isHighlighted() const;
    void snapMatrixAmount();

    int parameterIndex = 0;
    bool mouseIsOver = false;
    ParamHelper* paramHelper = nullptr;
    bool learnEnabled = false;
    KivShowOnDisplayCallback* showOnDisplayCallback = nullptr;
    std::unique_ptr<juce::Label> nameLabel;
    std::unique_ptr<juce::Label> valueLabel;
    double lastValue = -100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivKnobComponent)
};
