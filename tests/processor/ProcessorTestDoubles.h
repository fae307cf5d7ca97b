#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <thread>
#include <vector>

#include "processor/IProgramSelector.h"

namespace kivtest
{
/** Records every normalised value handed to a parameter, as the host would see it. */
class ValueRecorder : public juce::AudioProcessorParameter::Listener
{
public:
    explicit ValueRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ValueRecorder() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float newValue) override
    {
        values.push_back (newValue);
        threads.push_back (std::this_thread::get_id());
        if (onChange)
            onChange();
    }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    std::vector<float> values;
    std::vector<std::thread::id> threads;
    std::function<void()> onChange;
};

/** Records the program numbers it is asked to load. */
class ProgramRecorder : public IProgramSelector
{
public:
    void selectProgram (int index) override
    {
        programs.push_back (index);
        if (onSelect)
            onSelect (index);
    }

    std::vector<int> programs;
    std::function<void (int)> onSelect;
};
} // namespace kivtest
