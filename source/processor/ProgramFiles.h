#pragma once

#include <juce_events/juce_events.h>

#include "params/RelaxedAtomic.h"
#include "processor/IProgramSelector.h"

class IPresetSelectorInterface;

/** The program files of the current preset's folder: ".kivsmpl" and ".sfz"
    files directly in the folder of the preset opened last, in natural order. Selects one by its
    position (a MIDI program change through the change queue) or steps to the
    next or previous one that opens ("presetup", "presetdown"), passing over
    files that cannot be opened.

    A step asked for from any thread is carried out 20 ms later on the message
    thread, so that a host that sets the step parameter from its audio thread
    never waits for a preset load. ".sfz" programs are imported.

    Thread contract: requestStep from any thread (starting the timer takes the
    framework's timer-list lock for a moment); selectProgram and the step
    itself on the message thread.
*/
class ProgramFiles : public IProgramSelector, private juce::Timer
{
public:
    explicit ProgramFiles (IPresetSelectorInterface& presetSelector);
    ~ProgramFiles() override;

    /** Opens the index-th program file; others do nothing. Message thread. */
    void selectProgram (int index) override;

    /** Steps to the next (+1) or previous (-1) program file shortly. Any thread (see above). */
    void requestStep (int direction);

    /** The direction of the pending or last step: +1, -1, or 0 before the first. Any thread. */
    int getStepDirection() const { return stepDirection.load(); }

    /** Whether a step asked for has not been carried out yet. Message thread. */
    bool isStepPending() const { return isTimerRunning(); }

private:
    void timerCallback() override;
    juce::Array<juce::File> collect() const;
    juce::Result open (const juce::File& file);

    IPresetSelectorInterface& presetSelector;
    RelaxedAtomic<int> stepDirection { 0 };

    JUCE_DECLARE_NON_COPYABLE (ProgramFiles)
};
