#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <ostream>

#include "BuildKind.h"
#include "TempFolder.h"

namespace juce
{
/** How GoogleTest shows a list of texts in a failure: the texts, not the object's bytes. */
inline void PrintTo (const StringArray& texts, std::ostream* out)
{
    *out << "{ \"" << texts.joinIntoString ("\", \"") << "\" }";
}
} // namespace juce

namespace kivtest
{
/** Points HOME at a fresh temporary folder for the whole test process. */
void useTemporaryHome();
void removeTemporaryHome();
juce::File temporaryHome();

/** Removes everything under the temporary HOME (settings, the default presets
    folder, banks, favourites), so that the next test starts as a new user and
    depends on nothing an earlier test left there; first it waits for the
    settings of instances that went to be written. TestMain calls it after
    every test. */
void emptyTemporaryHome();

/** Runs the message loop until the predicate holds or the timeout passes. */
bool runMessageLoopUntil (std::function<bool()> predicate, int timeoutMs = 2000);

/** Runs the message loop for the given time. */
void runMessageLoopFor (int milliseconds);

/** Waits, at most a minute and without running the message loop, until
    another thread has brought the condition about: what that thread hands
    to the message thread meanwhile waits there, as on a machine too busy
    to take it yet. */
bool untilOffTheMessageLoop (const std::function<bool()>& condition);

/** Every name in the folder, hidden ones included (a temporary left
    behind shows here), sorted. Inline: the Windows writer tests use it
    without the rest of these helpers. */
inline juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

/** A file's bytes (none when it cannot be read). Inline, as namesIn. */
inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

/** Whether two blocks hold the same bytes. Inline, as namesIn. Two empty
    juce::MemoryBlocks compared with == hand memcmp their null data, which
    the sanitizer build reports. */
inline bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || a == b);
}

/** True once something has the name (another thread's or process's step
    done); false after a minute, a hang. Inline, as namesIn. */
inline bool waitForFile (const juce::File& file)
{
    for (int waited = 0; waited < 60000; ++waited)
    {
        if (file.exists())
            return true;
        juce::Thread::sleep (1);
    }
    return false;
}

/** Whether the message thread runs what is posted to it within the time:
    the editor is not stuck in a wait. Message thread. */
bool messageThreadAnswers (int timeoutMs = 10000);
} // namespace kivtest
