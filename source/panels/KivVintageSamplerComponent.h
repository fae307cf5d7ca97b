#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

#include "widgets/KivComboBox.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivLedTextButtonComponent.h"

class KivCore;
class ParamHelper;
class MappedSample;
class MappingStore;

/** The sampler panel of a layer page: the current zone's start, end and loop
    points, loop switch, zone filter, time-stretch and grain settings.

    It keeps no copy of the zone: a zone refresh (mappingSelected of the page)
    loads the controls from the zone, and every change is written straight
    into the zone, or into every zone of the layer while edit-all is on. No
    control is attached to a host parameter; the four position knobs follow
    "samplestartui", "sampleendui", "sampleloopstartui" and "sampleloopendui"
    while the panel shows, which makes the points automatable.

    Those four parameters may change on any thread (host automation and MIDI
    learn on the audio thread): their listener only stores the value in an
    atomic and raises a flag, and a message-thread timer moves the knob (and
    so writes the zone) within one tick. A change that arrives while the panel
    is hidden is dropped.

    Thread contract: message thread, except parameterChanged (any thread,
    lock-free, no allocation).
*/
class KivVintageSamplerComponent : public juce::Component,
                                   public juce::Button::Listener,
                                   public juce::ComboBox::Listener,
                                   public juce::Slider::Listener,
                                   public juce::AudioProcessorValueTreeState::Listener,
                                   private juce::Timer
{
public:
    enum Knob
    {
        start, end, loopStart, loopEnd,
        lowPass, highPass, cutoff, resonance, keyFollow,
        stretch, size, randomPosition, randomPitch, density, stereo, window, direction, octave,
        numKnobs
    };

    /** The period at which automated position values reach their knobs. */
    static constexpr int parameterPollMs = 20;

    KivVintageSamplerComponent (ParamHelper& paramHelper, KivCore& core, juce::Component& parent, int layer);
    ~KivVintageSamplerComponent() override;

    /** Makes index the current zone and loads the controls from it; an index
        past the layer's zones leaves the controls as they are. */
    void refreshFromZone (int index);

    void resized() override;
    void sliderValueChanged (juce::Slider* slider) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    void setEditAll (bool on) { editAll = on; }
    bool isEditAll() const { return editAll; }
    int getCurrentZoneIndex() const { return currentZoneIndex; }

    KivKnobComponent& getKnob (Knob k) { return *knobs[(size_t) k]; }
    KivComboBox& getFilterModeBox() { return *filterModeBox; }
    KivComboBox& getStretchModeBox() { return *stretchModeBox; }
    KivLedTextButtonComponent& getLoopLed() { return *loopLed; }

    /** The knob's value text for the zone filter's frequency knobs (single precision throughout). */
    static juce::String frequencyText (double value);

    /** Applies the automated position values waiting for the message thread now, as the timer does. */
    void applyPendingPositions();

private:
    void timerCallback() override;
    /** Runs f on every zone the panel writes to (the current one, or the layer's); caller holds the store lock. */
    template <typename Function>
    void forEachTargetZone (MappingStore& store, Function&& f);
    void applyControlToZone (Knob k, MappedSample& zone) const;
    void setLoopAlpha (bool on);

    static constexpr int numPositions = 4;

    std::unique_ptr<KivComboBox> stretchModeBox;
    std::array<std::unique_ptr<KivKnobComponent>, numKnobs> knobs;
    std::unique_ptr<KivLedTextButtonComponent> loopLed;
    std::unique_ptr<KivComboBox> filterModeBox;
    KivCore& core;
    ParamHelper& paramHelper;
    juce::Component* parent = nullptr;
    int layer = 0;
    int currentZoneIndex = 0;
    bool editAll = false;

    // Automated position values: written by parameterChanged on any thread, taken by the timer.
    std::array<std::atomic<float>, numPositions> pendingPosition {};
    std::array<std::atomic<bool>, numPositions> positionPending {};
    const juce::Thread::ThreadID messageThreadId = juce::Thread::getCurrentThreadId();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivVintageSamplerComponent)
};
