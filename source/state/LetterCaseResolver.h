#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>

/** Finds the file a sample path written on another machine names, one folder
    at a time and without regard to letter case, as the path would resolve on
    the Windows machine an SFZ file or a preset came from.

    Each folder is listed once per resolver: one resolver serves every region
    of an import, so a thousand regions in a folder of a thousand files cost
    one listing, not a thousand. Once a folder of the path is missing, nothing
    below it is looked for. A path longer than maxPathLength characters (no
    file system takes one) is not looked up at all: it is returned as written
    and ends as a missing file.

    Threads: any thread; one resolver is used by one thread at a time.
*/
class LetterCaseResolver
{
public:
    static constexpr int maxPathLength = 4096;

    /** The file the path names, relative paths starting at folder; "/" must
        already be the separator. A path that exists as written is returned
        unchanged; a part that matches no entry of its folder is kept as written. */
    juce::File resolve (const juce::File& folder, const juce::String& path);

    /** How many folders were listed so far. */
    int getNumListings() const { return (int) listings.size(); }

private:
    /** The entry of folder whose name equals name ignoring case, or none. */
    juce::File findIgnoringCase (const juce::File& folder, const juce::String& name);

    /** Folder path to its entries: lower-case name to name as on disk. */
    std::unordered_map<juce::String, std::unordered_map<juce::String, juce::String>> listings;
};
