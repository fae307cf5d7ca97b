#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

#include "widgets/KivKnobComponent.h"
#include "widgets/KivLcdLabelComponent.h"
#include "widgets/KivShowOnDisplayCallback.h"
#include "widgets/KivTextButtonComponent.h"

class KivCore;
struct VoiceTuning;

/** One voice's row of the tuning dialog: the voice number and five trims
    ("CUTOFF", "PITCH", "ATTACK", "DECAY", "RELEASE") that write the voice's
    VoiceTuning directly, with the last touched trim's effect in the small LCD.

    Thread contract: message thread.
*/
class ServiceControlEntry : public juce::Component,
                            public juce::Slider::Listener,
                            public KivShowOnDisplayCallback
{
public:
    enum Trim { cutoff, pitch, attack, decay, release, numTrims };

    ServiceControlEntry();
    ~ServiceControlEntry() override;

    /** Makes the knobs and the display and ties the row to its voice (number 1-12). */
    void setup (VoiceTuning* tuning, int number);
    /** Moves the knobs to the voice's trims without notification. */
    void showTuning();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged (juce::Slider* slider) override;
    void showOnDisplay (juce::Slider* slider) override;

    /** The display text of a trim at value v: offsets with 4 decimals, factors in per cent. */
    static juce::String valueText (Trim trim, float v);

    KivKnobComponent& getKnob (Trim t) { return knobs[(size_t) t]; }
    KivLcdLabelComponent& getValueDisplay() { return valueDisplay; }

private:
    int number = 0;
    std::array<KivKnobComponent, numTrims> knobs;
    KivLcdLabelComponent valueDisplay;
    VoiceTuning* tuning = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ServiceControlEntry)
};

/** The "Service Control / Voice Tuning" overlay: one row per voice, a
    "RANDOM" button that scatters every voice's trims around neutral within
    the "INTENSITY" range, and "OK". A 200 ms timer keeps the knobs in step
    with the tunings while it shows (preset loads change them too). The editor
    builds it hidden and its "SC" button shows and hides it.

    Thread contract: message thread.
*/
class ServiceControlDialog : public juce::Component,
                             public juce::Button::Listener,
                             public juce::Slider::Listener,
                             private juce::Timer
{
public:
    static constexpr int numRows = 12;

    ServiceControlDialog (KivCore* core, juce::Component* parent);
    ~ServiceControlDialog() override;

    /** Moves every row's knobs to its voice's trims and repaints the rows. */
    void updateEntries();
    int getUpdateCount() const { return updateCount; }

    /** Gives every voice new trims spread evenly over 0.5 +- intensity / 2. */
    void randomise();

    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider*) override {}

    ServiceControlEntry& getRow (int i) { return rows[(size_t) i]; }
    KivKnobComponent& getIntensityKnob() { return intensityKnob; }
    KivTextButtonComponent& getRandomButton() { return randomButton; }
    KivTextButtonComponent& getOkButton() { return okButton; }

    /** One draw of the C library's generator as a raw trim: 15 bits spread over 0.5 +- a / 2. */
    static float randomTrim (int r, float intensity);

private:
    void timerCallback() override;

    std::array<ServiceControlEntry, numRows> rows;
    KivKnobComponent intensityKnob;
    KivTextButtonComponent randomButton { "RANDOM", true };
    KivTextButtonComponent okButton { "OK", true };
    juce::Component* overlayParent = nullptr;
    KivCore* core = nullptr;
    const int margin = 10;
    int updateCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ServiceControlDialog)
};
