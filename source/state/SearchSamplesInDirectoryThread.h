#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

class MappingStore;

/** Looks for sample files by name below a folder, sub-folders included.

    A found sample file (any of the sample extensions, in any letter case) is
    a candidate for every wanted name that its own name ends with, without
    regard to case, so that a file renamed with a prefix is still found
    ("snare_kick.wav" for "kick.wav"). Candidates rank: the exact name first,
    then the same name in another letter case, then a name that only ends with
    the wanted one; among equals the one nearest the searched folder, then the
    first in a walk that takes each folder's sub-folders in natural order,
    letter case ignored (and byte order where that ties), and names alike.
    So in a folder of "1.wav" to "40.wav", "1.wav" is "1.wav", never "11.wav".
    A candidate is taken only when it loads as a sample (the probe, normally
    a full decode with the loader's own readers): a 5-byte file that merely
    has the name is passed over for the next one.

    A candidate whose path is not text (see NativeFileNames) is never taken,
    since the preset could not store the path: the match names it instead, so
    that the user can be told to rename it.

    The walk goes folder by folder, nearest first. Symbolic links are
    followed, but a folder already walked (by its real path) is never walked
    again, so a link cycle ends; pipes, sockets and devices are never
    candidates. The walk and the probes stop as soon as the thread is asked
    to exit.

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
        juce::File found;          // the best candidate that loads; none when no candidate does
        juce::String unstorable;   // the best candidate ranked before found whose path cannot be stored, as shown
    };

    /** Whether the file loads as a sample; shouldStop may cut it short (then false). Search thread. */
    using Probe = std::function<bool (const juce::File& file, const std::function<bool()>& shouldStop)>;

    /** onFinished is called on the search thread when the walk ends, also
        when it was cancelled. Owner's thread. */
    SearchSamplesInDirectoryThread (juce::File searchFolder, juce::StringArray wantedNames, Probe probe,
                                    std::function<void()> onFinished = {});
    ~SearchSamplesInDirectoryThread() override;

    /** The search thread. */
    void run() override;

    /** The walk itself, on the calling thread (any); shouldStop is polled
        between entries and inside probes. Without a probe every candidate loads.
        One match per wanted name that has a candidate, in the order of wantedNames. */
    static std::vector<Match> search (const juce::File& folder, const juce::StringArray& wantedNames,
                                      const std::function<bool()>& shouldStop, const Probe& probe = {});

    /** The probe that decodes the file as the store would decode it into a zone. Any thread but the audio thread. */
    static Probe decodesIn (MappingStore& store);

    /** The matches of a finished walk. Any thread. */
    std::vector<Match> getMatches() const;

    const juce::File searchFolder;

private:
    const juce::StringArray wantedNames;
    const Probe probe;
    std::function<void()> onFinished;
    mutable juce::CriticalSection matchLock;
    std::vector<Match> matches;

    JUCE_DECLARE_NON_COPYABLE (SearchSamplesInDirectoryThread)
};
