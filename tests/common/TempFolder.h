#pragma once

// Folders of a test's own under the system's temporary folder. Header only:
// the plug-in host programs use it without the rest of the test helpers.
// Any thread.

#include <juce_core/juce_core.h>

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

namespace kivtest
{
/** A folder of this test's own under the system's temporary folder (not yet
    made): stem, this process's id and a random number, so that no test of
    another program running at the same time (another worktree's suite on a
    shared machine) takes the same name and deletes it under this one. */
inline juce::File uniqueTemporaryFolder (const juce::String& stem)
{
#if JUCE_WINDOWS
    const int processId = 0; // the random part alone keeps the names apart
#else
    const int processId = (int) ::getpid();
#endif
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (;;)
    {
        const auto folder = base.getChildFile (stem + "-" + juce::String (processId) + "-"
                                               + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        if (! folder.exists())
            return folder;
    }
}

/** Such a folder, made at once and removed with all it holds when this goes,
    however the test leaves. */
struct TempFolder
{
    explicit TempFolder (const juce::String& stem = "kiv-samples") : folder (uniqueTemporaryFolder (stem))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;
};
} // namespace kivtest
