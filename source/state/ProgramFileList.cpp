#include "state/ProgramFileList.h"

#include <algorithm>

#include "samples/NativeFileNames.h"
#include "state/IPresetSelectorInterface.h"
#include "state/SfzImporter.h"

const std::array<juce::String, 4> filePatterns { {
    "*.wav;*.aiff;*.aif;*.mp3;*.ogg;*.flac;*.m4a;*.kivwav;*.caf",
    "*.sfz",
    "kivsmpl",
    "*.kivsmpl;*.sfz",
} };

namespace
{
/** Wildcard matching on Linux is case-sensitive; files copied from Windows
    often carry upper-case extensions, so the pattern's extensions are
    compared without regard to case. */
bool matchesPattern (const juce::File& file, const juce::String& pattern)
{
    juce::StringArray wildcards;
    wildcards.addTokens (pattern, ";", {});
    const auto name = file.getFileName();
    for (const auto& wildcard : wildcards)
        if (name.matchesWildcard (wildcard.trim(), true))
            return true;
    return false;
}
} // namespace

juce::Array<juce::File> listProgramFiles (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    juce::Array<juce::File> result;
    if (! folder.isDirectory())
        return result;

    for (const auto& file : NativeFileNames::findStorableChildFiles (folder, juce::File::findFiles))
    {
        if (shouldStop && shouldStop())
            return {};
        if (matchesPattern (file, filePatterns[3]))
            result.add (file);
    }

    if (result.size() > 1)
        sortFiles (result.begin(), result.end(), result.size(), false);
    return result;
}

juce::File programFolderOf (const juce::String& currentPresetPath)
{
    if (currentPresetPath.isEmpty() || ! juce::File::isAbsolutePath (currentPresetPath))
        return {};
    return juce::File (currentPresetPath).getParentDirectory();
}

juce::Array<juce::File> collectPresetFiles (IPresetSelectorInterface& presetSelector)
{
    const auto folder = programFolderOf (presetSelector.getCurrentPresetPath());
    return folder == juce::File() ? juce::Array<juce::File>() : listProgramFiles (folder);
}

juce::Result loadProgramFile (IPresetSelectorInterface& presetSelector, const juce::String& path)
{
    const juce::File file (path);
    if (file.getFileExtension().endsWithIgnoreCase ("sfz"))
        return importSfzProgram (presetSelector, path);
    return presetSelector.loadPreset (file, true);
}

juce::Result importSfzProgram (IPresetSelectorInterface& presetSelector, const juce::String& path)
{
    SfzImporter importer;
    return importer.importFile (path, presetSelector, -1);
}

bool compareFilesForSort (bool directoriesFirst, const juce::File& a, const juce::File& b)
{
    if (directoriesFirst)
    {
        const bool aIsFolder = a.isDirectory();
        const bool bIsFolder = b.isDirectory();
        if (aIsFolder != bIsFolder)
            return aIsFolder;
    }
    return a.getFullPathName().compareNatural (b.getFullPathName(), false) < 0;
}

void sortFiles (juce::File* first, juce::File* end, int count, bool directoriesFirst)
{
    if (first == nullptr || count < 2)
        return;
    // A merge sort never reads outside the range, even should the natural
    // order of odd names fail to be a strict weak order.
    std::stable_sort (first, end, [directoriesFirst] (const juce::File& a, const juce::File& b) {
        return compareFilesForSort (directoriesFirst, a, b);
    });
}

int steppedProgramIndex (const juce::Array<juce::File>& files, const juce::String& currentPath, int direction)
{
    int current = -1;
    for (int i = 0; i < files.size(); ++i)
        if (files.getReference (i).getFullPathName() == currentPath)
        {
            current = i;
            break;
        }

    const int next = current + direction;
    return next >= 0 && next < files.size() ? next : -1;
}
