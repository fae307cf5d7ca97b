#pragma once

// How many threads of this process carry a name (Linux: /proc/self/task),
// for tests that check that a program's threads have ended. Any thread.

#include <juce_core/juce_core.h>

namespace kivtest
{
inline int threadsNamed (const juce::String& name)
{
    int count = 0;
    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        count += task.getFile().getChildFile ("comm").loadFileAsString().trimEnd() == name ? 1 : 0;
    return count;
}
} // namespace kivtest
