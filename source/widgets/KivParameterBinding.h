#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

/** Ties one control (a slider, a button or a combo box) to one host parameter
    in both directions; the editor's knob, button and combo bindings all are
    one of these.

    Control to parameter: a slider drag is one host gesture (begin on press, end
    on release); any other slider change, a button click or a combo selection
    is one complete gesture. The slider takes the parameter's range, value
    texts, typed-text rule and default (double-click); a button writes 1 when
    its toggle state goes on and 0 when it goes off; a combo box maps its item
    index to the parameter's step of the same number.

    Parameter to control: the binding is the parameter's own listener. On the
    message thread the control follows at once. On any other thread (host
    automation on the audio thread) the listener only stores the value in an
    atomic and raises a flag, so the audio thread never allocates, posts a
    message or takes a lock for the editor; a timer shared by every binding
    applies the flagged values on the message thread at least every 40 ms.

    A parameter id the tree does not hold binds nothing: the control keeps
    working on its own and reports nothing.

    Thread contract: construction, destruction and every control callback on
    the message thread; parameterValueChanged on any thread, lock-free.
*/
class KivParameterBinding : private juce::AudioProcessorParameter::Listener,
                            private juce::Slider::Listener,
                            private juce::Button::Listener,
                            private juce::ComboBox::Listener
{
public:
    KivParameterBinding (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Slider& slider);
    KivParameterBinding (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Button& button);
    KivParameterBinding (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::ComboBox& comboBox);
    ~KivParameterBinding() override;

    /** The bound parameter, or null when the id was unknown. */
    juce::RangedAudioParameter* getParameter() const { return parameter; }

    /** Applies every flagged value now, as the shared timer does. Message thread. */
    static void applyPendingChanges();

    /** Bindings alive now that found their parameter, by kind. Message thread. */
    struct LiveCounts
    {
        int sliders = 0, buttons = 0, combos = 0;
    };
    static LiveCounts getLiveCounts() { return liveBindings; }

    /** Calls f for every live binding that found its parameter, oldest first. Message thread. */
    static void forEachLive (const std::function<void (const KivParameterBinding&)>& f);

    /** The bound control: exactly one of these is non-null. */
    juce::Slider* getSlider() const { return slider; }
    juce::Button* getButton() const { return button; }
    juce::ComboBox* getComboBox() const { return comboBox; }

    /** The shared timer's period in milliseconds. */
    static constexpr int updateIntervalMs = 40;

private:
    class UpdateTimer;

    void attach();
    void applyToControl (float normalisedValue);
    void applyPending();
    void setParameter (float denormalisedValue, bool completeGesture);

    // juce::AudioProcessorParameter::Listener
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    // Control listeners
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override {}
    void comboBoxChanged (juce::ComboBox*) override;

    juce::RangedAudioParameter* parameter = nullptr;
    juce::Slider* slider = nullptr;
    juce::Button* button = nullptr;
    juce::ComboBox* comboBox = nullptr;

    std::atomic<float> pendingValue { 0.0f };
    std::atomic<bool> pending { false };
    bool ignoreCallbacks = false;
    bool dragging = false;

    const juce::Thread::ThreadID messageThreadId = juce::Thread::getCurrentThreadId();
    juce::SharedResourcePointer<UpdateTimer> updateTimer;
    static LiveCounts liveBindings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivParameterBinding)
};
