#pragma once

#include <juce_core/juce_core.h>

/** How stored sample paths are compared: as this system's file names
    compare, so that two paths name one file exactly when the file system
    takes them for one. Letter case counts on Linux ("loop.wav" and
    "Loop.wav" are two files there) and not on Windows or macOS. A built-in
    waveform's name is compared the same way.

    Threads: any thread (pure functions).
*/
namespace SamplePaths
{
/** Whether both paths name the same file. */
inline bool nameSameFile (const juce::String& a, const juce::String& b)
{
    return juce::File::areFileNamesCaseSensitive() ? a == b : a.equalsIgnoreCase (b);
}

/** A text that is equal for two paths exactly when nameSameFile holds: a
    key for maps of files. */
inline juce::String keyOf (const juce::String& path)
{
    return juce::File::areFileNamesCaseSensitive() ? path : path.toLowerCase();
}
} // namespace SamplePaths
