#include "widgets/KivSliderAttachment.h"

#include <atomic>

#include "processor/ParameterTexts.h"
#include "widgets/KivDisplayParemterChangedCallback.h"
#include "widgets/KivSetOnDisplay.h"

/** Hears the switch a slider's text depends on. A change on the message
    thread refreshes the text at once; one on another thread (host automation
    on the audio thread) only raises a flag, which a timer shared by every
    watch takes up. */
class KivSliderAttachment::SwitchWatch : private juce::AudioProcessorParameter::Listener
{
public:
    SwitchWatch (KivSliderAttachment& a, juce::RangedAudioParameter& p) : attachment (a), parameter (p)
    {
        timer->watches.add (this);
        timer->startTimer (intervalMs);
        parameter.addListener (this);
    }

    ~SwitchWatch() override
    {
        parameter.removeListener (this);
        timer->watches.removeFirstMatchingValue (this);
        if (timer->watches.isEmpty())
            timer->stopTimer();
    }

private:
    static constexpr int intervalMs = 40;

    struct Timer : public juce::Timer
    {
        void timerCallback() override
        {
            // A refresh may repaint but never deletes a watch; a copy all the same.
            const auto snapshot = watches;
            for (auto* watch : snapshot)
                if (watch->pending.exchange (false))
                    watch->attachment.refreshText();
        }
        juce::Array<SwitchWatch*> watches;
    };

    void parameterValueChanged (int, float) override
    {
        if (juce::Thread::getCurrentThreadId() == messageThreadId)
        {
            pending = false;
            attachment.refreshText();
            return;
        }
        pending = true;
    }

    void parameterGestureChanged (int, bool) override {}

    KivSliderAttachment& attachment;
    juce::RangedAudioParameter& parameter;
    std::atomic<bool> pending { false };
    const juce::Thread::ThreadID messageThreadId = juce::Thread::getCurrentThreadId();
    juce::SharedResourcePointer<Timer> timer;
};

KivSliderAttachment::KivSliderAttachment (juce::AudioProcessorValueTreeState& treeState, const juce::String& id,
                                          juce::Slider& s, KivDisplayParemterChangedCallback* displayCallback)
    : binding (treeState, id, s), state (treeState), parameterID (id), display (displayCallback), slider (s)
{
    reporter = dynamic_cast<KivSetOnDisplay*> (&s);

    if (reporter != nullptr)
        reporter->setShowOnDisplayCallback (this);

    if (binding.getParameter() != nullptr)
        if (auto* textSwitch = state.getParameter (textSwitchOf (id)))
            switchWatch = std::make_unique<SwitchWatch> (*this, *textSwitch);
}

KivSliderAttachment::~KivSliderAttachment()
{
    switchWatch.reset();
    if (reporter != nullptr)
        reporter->setShowOnDisplayCallback (nullptr);
}

void KivSliderAttachment::refreshText()
{
    // The value has not moved, its meaning has: the slider's own text box and,
    // for the program's knobs, the value label (their valueChanged writes it).
    slider.updateText();
    slider.valueChanged();
    if (reporter != nullptr && slider.isMouseOverOrDragging())
        showOnDisplay (&slider);
}

void KivSliderAttachment::sliderValueChanged (juce::Slider*)
{
    showOnDisplay (&slider);
}

void KivSliderAttachment::showOnDisplay (juce::Slider*)
{
    auto* parameter = state.getParameter (parameterID);

    if (parameter == nullptr || display == nullptr)
        return;

    // The text rule takes the normalised value; for the 0-to-1 ranges of the
    // knobs that is the slider's value itself.
    const auto value = parameter->convertTo0to1 ((float) slider.getValue());
    display->displayParameterChanged (parameter->getName (50), parameter->getText (value, 20));
}
