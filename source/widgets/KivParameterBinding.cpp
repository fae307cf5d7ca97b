/*
 * Keeps controls and host parameters in step. Control callbacks reach the host through
 * setParameter. Parameter changes reach the control through applyToControl, either directly on the
 * thread that built the binding or, from other threads, through an atomic value and flag that the
 * shared timer collects. ignoreCallbacks stops a value applied to the control from being written
 * back, and dragging tells whether a host gesture is already open.
 */
#include "widgets/KivParameterBinding.h"

/** The one timer that carries flagged parameter values to the controls of
    every binding in the process. */
class KivParameterBinding::UpdateTimer : private juce::Timer
{
public:
    UpdateTimer() = default;
    ~UpdateTimer() override { stopTimer(); }

    void add (KivParameterBinding* binding)
    {
        bindings.add (binding);

        // The timer runs only while at least one binding is registered.
        if (! isTimerRunning())
            startTimer (KivParameterBinding::updateIntervalMs);
    }

    void remove (KivParameterBinding* binding)
    {
        bindings.removeFirstMatchingValue (binding);

        if (bindings.isEmpty())
            stopTimer();
    }

    void applyAll()
    {
        // A control's callback may destroy bindings (a panel closing itself):
        // walk a copy and skip the ones that left meanwhile.
        const auto snapshot = bindings;

        for (auto* binding : snapshot)
            if (bindings.contains (binding))
                binding->applyPending();
    }

    void forEach (const std::function<void (const KivParameterBinding&)>& f) const
    {
        for (auto* binding : bindings)
            f (*binding);
    }

private:
    void timerCallback() override { applyAll(); }

    // Pointers not owned, in order of construction: a binding adds itself in attach and leaves in
    // its destructor.
    juce::Array<KivParameterBinding*> bindings;
};

// Plain integers are enough, as bindings are made and destroyed on the message thread only.
KivParameterBinding::LiveCounts KivParameterBinding::liveBindings;

KivParameterBinding::KivParameterBinding (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                                          juce::Slider& s)
    : parameter (state.getParameter (parameterID)), slider (&s)
{
    // An unknown id leaves the binding inert: not counted, registered nowhere, and skipped by the
    // destructor as well.
    if (parameter == nullptr)
        return;
    ++liveBindings.sliders;

    auto& param = *parameter;
    // These functions stay on the slider after the binding is gone and refer to the parameter,
    // which must therefore outlive their use.
    s.valueFromTextFunction = [&param] (const juce::String& text)
    { return (double) param.convertFrom0to1 (param.getValueForText (text)); };
    s.textFromValueFunction = [&param] (double value)
    { return param.getText (param.convertTo0to1 ((float) value), 0); };
    s.setDoubleClickReturnValue (true, param.convertFrom0to1 (param.getDefaultValue()));

    // The slider maps through the parameter's own range (skew and custom curves included).
    auto range = param.getNormalisableRange();

    // Each function owns a copy of the range and puts the slider's start and end into it, so the
    // parameter's curve follows the bounds the slider passes.
    auto from0To1 = [range] (double start, double end, double normalised) mutable
    {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.convertFrom0to1 ((float) normalised);
    };
    auto to0To1 = [range] (double start, double end, double value) mutable
    {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.convertTo0to1 ((float) value);
    };
    auto snap = [range] (double start, double end, double value) mutable
    {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.snapToLegalValue ((float) value);
    };

    juce::NormalisableRange<double> sliderRange { (double) range.start, (double) range.end, std::move (from0To1),
                                                  std::move (to0To1), std::move (snap) };
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    s.setNormalisableRange (sliderRange);

    attach();
    // setValue notifies only on a change; this runs the slider's own hook even when it already
    // stood at the parameter's value.
    s.valueChanged();
    s.addListener (this);
}

KivParameterBinding::KivParameterBinding (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                                          juce::Button& b)
    : parameter (state.getParameter (parameterID)), button (&b)
{
    if (parameter == nullptr)
        return;
    ++liveBindings.buttons;

    attach();
    b.addListener (this);
}

KivParameterBinding::KivParameterBinding (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                                          juce::ComboBox& c)
    : parameter (state.getParameter (parameterID)), comboBox (&c)
{
    if (parameter == nullptr)
        return;
    ++liveBindings.combos;

    attach();
    c.addListener (this);
}

KivParameterBinding::~KivParameterBinding()
{
    if (parameter == nullptr)
        return;

    --(slider != nullptr ? liveBindings.sliders : button != nullptr ? liveBindings.buttons : liveBindings.combos);

    // Leaving the parameter stops new flags; leaving the timer drops a value still waiting.
    parameter->removeListener (this);
    updateTimer->remove (this);

    // A control destroyed in mid-drag would otherwise leave the host with an open gesture.
    if (dragging)
        parameter->endChangeGesture();

    if (slider != nullptr)
        slider->removeListener (this);
    if (button != nullptr)
        button->removeListener (this);
    if (comboBox != nullptr)
        comboBox->removeListener (this);
}

void KivParameterBinding::attach()
{
    // Listening starts before the value is read, so a change arriving from another thread in
    // between is flagged for the timer and not lost.
    updateTimer->add (this);
    parameter->addListener (this);
    applyToControl (parameter->getValue());
}

void KivParameterBinding::applyPendingChanges()
{
    // Finds the timer the bindings share; with none alive, it makes an empty one for the length of
    // this call.
    juce::SharedResourcePointer<UpdateTimer> timer;
    timer->applyAll();
}

void KivParameterBinding::forEachLive (const std::function<void (const KivParameterBinding&)>& f)
{
    juce::SharedResourcePointer<UpdateTimer> timer;
    timer->forEach (f);
}

void KivParameterBinding::parameterValueChanged (int, float newValue)
{
    // The framework's own message-thread test takes a mutex; comparing with the
    // thread that built the binding (the message thread) takes none.
    if (juce::Thread::getCurrentThreadId() == messageThreadId)
    {
        // A value flagged earlier would otherwise be applied by the timer later and undo this
        // newer one.
        pending.store (false);
        applyToControl (newValue);
        return;
    }

    // Host automation on another thread: only an atomic store and a flag.
    pendingValue.store (newValue);
    // The flag goes up after the value is stored, and applyPending clears it before reading, so a
    // store that lands in between is picked up at the next tick.
    pending.store (true);
}

void KivParameterBinding::applyPending()
{
    if (pending.exchange (false))
        applyToControl (pendingValue.load());
}

void KivParameterBinding::applyToControl (float normalisedValue)
{
    // The notifications below are synchronous so that they arrive while this guard is up; later
    // ones would be written back to the parameter.
    const juce::ScopedValueSetter<bool> guard (ignoreCallbacks, true);

    if (slider != nullptr)
    {
        slider->setValue (parameter->convertFrom0to1 (normalisedValue), juce::sendNotificationSync);
    }
    else if (button != nullptr)
    {
        button->setToggleState (parameter->convertFrom0to1 (normalisedValue) >= 0.5f, juce::sendNotificationSync);
    }
    else if (comboBox != nullptr)
    {
        // With 5 items, 0.5 gives 0.5 * 4 = 2, the third item; comboBoxChanged goes back with 2 /
        // 4 = 0.5.
        const auto index = juce::roundToInt (normalisedValue * (float) (comboBox->getNumItems() - 1));

        if (index != comboBox->getSelectedItemIndex())
            comboBox->setSelectedItemIndex (index, juce::sendNotificationSync);
    }
}

void KivParameterBinding::setParameter (float denormalisedValue, bool completeGesture)
{
    const auto normalised = parameter->convertTo0to1 (denormalisedValue);

    // A value the parameter already holds opens no gesture and does not notify the host.
    if (parameter->getValue() == normalised)
        return;

    if (completeGesture)
        parameter->beginChangeGesture();

    parameter->setValueNotifyingHost (normalised);

    if (completeGesture)
        parameter->endChangeGesture();
}

void KivParameterBinding::sliderValueChanged (juce::Slider*)
{
    // Inside a drag the gesture is already open, so only the value is sent; a change outside one,
    // such as typed text, gets a gesture of its own.
    if (! ignoreCallbacks)
        setParameter ((float) slider->getValue(), ! dragging);
}

void KivParameterBinding::sliderDragStarted (juce::Slider*)
{
    // Begin and end must stay paired, so a repeated start is ignored here and an end without a
    // start in sliderDragEnded.
    if (dragging)
        return;

    dragging = true;
    parameter->beginChangeGesture();
}

void KivParameterBinding::sliderDragEnded (juce::Slider*)
{
    if (! dragging)
        return;

    dragging = false;
    parameter->endChangeGesture();
}

void KivParameterBinding::buttonClicked (juce::Button*)
{
    // setToggleState in applyToControl also arrives here as a click, which the flag filters out.
    if (! ignoreCallbacks)
        setParameter (button->getToggleState() ? 1.0f : 0.0f, true);
}

void KivParameterBinding::comboBoxChanged (juce::ComboBox*)
{
    if (ignoreCallbacks)
        return;

    const auto numItems = comboBox->getNumItems();
    const auto selected = (float) comboBox->getSelectedItemIndex();
    // With one item or none the divisor would be zero or negative, so 0 is used.
    const auto normalised = numItems > 1 ? selected / (float) (numItems - 1) : 0.0f;
    setParameter (parameter->convertFrom0to1 (normalised), true);
}
