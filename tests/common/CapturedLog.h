#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace kivtest
{
/** What the program logs while it is alive (it is the current logger);
    any thread may log. */
struct CapturedLog : public juce::Logger
{
    CapturedLog() { juce::Logger::setCurrentLogger (this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        lines.add (message);
    }

    juce::StringArray taken()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return lines;
    }

    int countContaining (const juce::String& text)
    {
        int count = 0;
        for (const auto& line : taken())
            count += line.contains (text) ? 1 : 0;
        return count;
    }

    std::mutex lock;
    juce::StringArray lines;
};
} // namespace kivtest
