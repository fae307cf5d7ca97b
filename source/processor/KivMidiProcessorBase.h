#pragma once

#include <juce_events/juce_events.h>

class Params;
class IProgramSelector;

/** Carries changes from the audio thread to the message thread (interim): the
    20 ms timer runs and the program target is kept, but the change and program
    queues are not here yet; pushed changes are dropped.

    Thread contract: push on the audio thread; the timer on the message thread.
*/
class KivMidiProcessorBase : private juce::Timer
{
public:
    explicit KivMidiProcessorBase (Params* params);
    ~KivMidiProcessorBase() override;

    /** Starts the 20 ms timer that applies queued changes. */
    void start();

    void pushParameterChange (const juce::String& identifier, float value);
    void pushProgramChange (int program);

    IProgramSelector* programTarget = nullptr;

private:
    void timerCallback() override;

    Params* params = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMidiProcessorBase)
};
