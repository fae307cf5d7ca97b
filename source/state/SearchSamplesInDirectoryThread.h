#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** Looks for sample files by name below a folder, sub-folders included.

    A found sample file (any of the sample extensions, in any letter case)
    satisfies every wanted name that its own name ends with, without regard to
    case ("Kick.WAV" and "snare_kick.wav" both satisfy "kick.wav"); the last
    match in walking order wins. Symbolic links are followed, but a folder
    already walked is never walked again, so a link cycle ends. The walk stops
    as soon as the thread is asked to exit.

    The thread only reads the file system; what is done with the matches is up
    to the owner, on its own thread, after onFinished. Threads: construction,
    start and destruction on the owner's thread; run on the search thread;
    getMatches once it has finished.
*/
class SearchSamplesInDirectoryThread : public juce::Thread
{
public:
    struct Match
    {
        juce::String wantedName;
        juce::File found;
    };

    /** onFinished is called on the search thread when the walk ends, also
        when it was cancelled. Owner's thread. */
    SearchSamplesInDirectoryThread (juce::File searchFolder, juce::StringArray wantedNames,
                                    std::function<void()> onFinished = {});
    ~SearchSamplesInDirectoryThread() override;

    /** The search thread. */
    void run() override;

    /** The walk itself, on the calling thread (any); shouldStop is polled between entries. */
    static std::vector<Match> search (const juce::File& folder, const juce::StringArray& wantedNames,
                                      const std::function<bool()>& shouldStop);

    /** The matches of a finished walk, one per wanted name that was found. Any thread. */
    std::vector<Match> getMatches() const;

    const juce::File searchFolder;

private:
    const juce::StringArray wantedNames;
    std::function<void()> onFinished;
    mutable juce::CriticalSection matchLock;
    std::vector<Match> matches;

    JUCE_DECLARE_NON_COPYABLE (SearchSamplesInDirectoryThread)
};
