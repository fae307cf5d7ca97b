/*
 * Tries the path as written first and walks it part by part only when nothing is there, asking the
 * folder index for another spelling of a part that does not exist. The index of a folder is built
 * at its first failed part and kept as long as the resolver, so entries created later are not
 * matched by it.
 */
#include "state/LetterCaseResolver.h"

#include "samples/NativeFileNames.h"

juce::File LetterCaseResolver::resolve (const juce::File& start, const juce::String& path)
{
    const auto folderOfPath = path.startsWithChar ('/') ? juce::File ("/") : start;
    if (path.length() > maxPathLength)
        return folderOfPath.getChildFile (path);

    const auto direct = folderOfPath.getChildFile (path);
    if (direct.exists())
        return direct;

    juce::StringArray parts;
    parts.addTokens (path, "/", {});

    auto current = folderOfPath;
    bool missing = false;
    for (const auto& part : parts)
    {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
        {
            // Going up can leave the missing stretch: in "/kits/none/../Kick.wav" the part "none"
            // sets missing, ".." leads back to "/kits", which is a folder, and "Kick.wav" is
            // looked up again.
            current = current.getParentDirectory();
            missing = missing && ! current.isDirectory();
            continue;
        }

        auto next = current.getChildFile (part);
        if (! missing && ! next.exists())
        {
            if (auto match = findIgnoringCase (current, part); match != juce::File())
                next = match;
            else
                missing = true; // nothing below a missing folder can be found
        }
        current = next;
    }
    return current;
}

juce::File LetterCaseResolver::findIgnoringCase (const juce::File& folder, const juce::String& name)
{
    const auto key = folder.getFullPathName();
    auto found = listings.find (key);
    if (found == listings.end())
    {
        // Stored before the folder is tested, so a path that is no folder gets an empty index and
        // is not tested again.
        found = listings.emplace (key, std::unordered_map<juce::String, juce::String>()).first;
        if (folder.isDirectory())
            for (const auto& entry : NativeFileNames::listFolder (folder, juce::File::findFilesAndDirectories))
                if (entry.name.storable) // no path is made from a name that is not text
                    found->second.emplace (entry.name.text.toLowerCase(), entry.name.text); // the first of equal names wins
    }

    const auto match = found->second.find (name.toLowerCase());
    return match != found->second.end() ? folder.getChildFile (match->second) : juce::File();
}
