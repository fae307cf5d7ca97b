#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "panels/KivMpeButtonComponent.h"
#include "panels/KivMpeSliderComponent.h"
#include "panels/KivSkewKnobComponent.h"

class KivPropertiesBase;
class KivMpeProcessor;

/** The "MPE SETTINGS" panel, floating over the editor's content at 0.7 scale:
    MPE on or off, the two pressure/timbre mixes, rise and fall speeds,
    bipolar timbre, the pressure skew and the settings lock. It writes the MPE
    processor's settings directly (they are not host parameters) and reloads
    its controls, the lock included, when it is shown and whenever the
    processor announces a restored state.

    Clicks on the panel's empty area pass through to what lies beneath.

    Thread contract: message thread.
*/
class KivMpeSettingsComponent : public juce::Component,
                                public juce::ActionListener
{
public:
    static constexpr int panelWidth = 590;
    static constexpr int panelHeight = 400;
    static constexpr float panelScale = 0.7f;

    /** The two integers are not used: the panel is always 590 x 400. */
    KivMpeSettingsComponent (KivPropertiesBase& properties, KivMpeProcessor& mpeProcessor, juce::Component& parent, int, int);
    ~KivMpeSettingsComponent() override;

    /** Reloads the controls from the processor (what its messages do). */
    void refresh() { actionListenerCallback ({}); }
    void actionListenerCallback (const juce::String& message) override;

    juce::Button& getCloseButton() { return *closeButton; }
    juce::Component* getParentForShowing() const { return parentComponent; }

    KivMpeButtonComponent& getOnButton() { return *onButton; }
    KivMpeButtonComponent& getBipolarButton() { return *bipolarButton; }
    KivMpeButtonComponent& getLockButton() { return *lockButton; }
    KivMpeSliderComponent& getMpe1Knob() { return *mpe1Knob; }
    KivMpeSliderComponent& getMpe2Knob() { return *mpe2Knob; }
    KivMpeSliderComponent& getRiseKnob() { return *riseKnob; }
    KivMpeSliderComponent& getFallKnob() { return *fallKnob; }
    KivSkewKnobComponent& getSkewKnob() { return *skewKnob; }

    /** A scale factor as the panel places itself by it: finite and within 0.1 to 6, else 1. */
    static float usableScale (float scale);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void switchMpe();

    KivPropertiesBase* properties = nullptr;
    KivMpeProcessor* mpeProcessor = nullptr;
    juce::Component* parentComponent = nullptr;
    std::unique_ptr<KivMpeButtonComponent> onButton;
    std::unique_ptr<KivMpeSliderComponent> mpe1Knob, mpe2Knob, riseKnob, fallKnob;
    std::unique_ptr<KivMpeButtonComponent> bipolarButton;
    std::unique_ptr<KivSkewKnobComponent> skewKnob;
    std::unique_ptr<KivMpeButtonComponent> closeButton, lockButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMpeSettingsComponent)
};
