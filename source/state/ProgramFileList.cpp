/*
 * Lists the program files of a folder, opens one of them, and finds the neighbour to step to.
 * Opening has two halves joined by a PreparedProgram: prepareProgramFile reads the file into
 * either its preset or its sfz member, and openPreparedProgram hands whichever is set to the
 * preset selector; loadProgramFile runs both in a row. Positions in the list serve as program
 * numbers, so listing and stepping must keep to one order, that of FolderScan.
 */
#include "state/ProgramFileList.h"

#include <algorithm>

#include "state/IPresetSelectorInterface.h"
#include "state/SfzImporter.h"

const std::array<juce::String, 4> filePatterns { {
    "*.wav;*.aiff;*.aif;*.mp3;*.ogg;*.flac;*.m4a;*.kivwav;*.caf",
    "*.sfz",
    "kivsmpl",
    "*.kivsmpl;*.sfz",
} };

juce::Array<KivScannedEntry> listProgramFiles (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    // The browser's own scan and rule: program n is the n-th preset it shows.
    auto programs = FolderScan::scan (folder, filePatterns[3], shouldStop);
    // Folders and entries the browser does not show are taken out here, as one left in would shift
    // the number of each program after it.
    programs.removeIf ([] (const KivScannedEntry& entry) { return entry.isFolder || ! FolderScan::isShown (entry); });
    return programs;
}

juce::File programFolderOf (const juce::String& currentPresetPath)
{
    // juce::File would resolve a relative path against the working directory, so such a path
    // counts as no folder.
    if (currentPresetPath.isEmpty() || ! juce::File::isAbsolutePath (currentPresetPath))
        return {};
    return juce::File (currentPresetPath).getParentDirectory();
}

juce::Array<juce::File> collectPresetFiles (IPresetSelectorInterface& presetSelector)
{
    const auto folder = programFolderOf (presetSelector.getCurrentPresetPath());
    juce::Array<juce::File> files;
    if (folder != juce::File())
        for (const auto& entry : listProgramFiles (folder))
            files.add (entry.file);
    return files;
}

namespace
{
bool isSfzFile (const juce::File& file)
{
    return file.getFileExtension().endsWithIgnoreCase ("sfz");
}
} // namespace

juce::Result prepareProgramFile (IPresetSelectorInterface& presetSelector, const juce::File& file,
                                 const juce::String& presetsFolder, PreparedProgram& prepared)
{
    prepared.file = file;
    prepared.stamp = FileIdentity::of (file);
    // Both results are cleared because openPreparedProgram looks at sfz first: one left from an
    // earlier file would be opened in place of a newly read preset.
    prepared.preset.reset();
    prepared.sfz.reset();
    if (isSfzFile (file))
    {
        auto program = std::make_unique<SfzImporter::Program>();
        SfzImporter importer;
        const auto read = importer.readFile (file.getFullPathName(), presetSelector, -1, *program);
        // A failed read leaves both members null, which openPreparedProgram answers with a
        // failure.
        if (read.wasOk())
            prepared.sfz = std::move (program);
        return read;
    }
    return PreparedState::readPreset (file, file.getParentDirectory().getFullPathName(), presetsFolder, prepared.preset);
}

juce::Result openPreparedProgram (IPresetSelectorInterface& presetSelector, PreparedProgram& prepared)
{
    if (prepared.sfz != nullptr)
    {
        SfzImporter importer;
        return importer.importRead (prepared.file.getFullPathName(), presetSelector, -1, *prepared.sfz);
    }
    if (prepared.preset == nullptr)
        return juce::Result::fail ("Could not load " + prepared.file.getFullPathName() + ": it was not read");
    presetSelector.loadPreparedPreset (prepared.file, true, *prepared.preset);
    return juce::Result::ok();
}

juce::Result loadProgramFile (IPresetSelectorInterface& presetSelector, const juce::String& path)
{
    PreparedProgram prepared;
    const auto read = prepareProgramFile (presetSelector, juce::File (path), presetSelector.getPresetDirectory().getFullPathName(),
                                          prepared);
    return read.failed() ? read : openPreparedProgram (presetSelector, prepared);
}

juce::Result importSfzProgram (IPresetSelectorInterface& presetSelector, const juce::String& path)
{
    SfzImporter importer;
    return importer.importFile (path, presetSelector, -1);
}

bool compareFilesForSort (bool directoriesFirst, const juce::File& a, const juce::File& b)
{
    // Only a mixed pair is decided here; two folders or two files fall through to the path order.
    // A path that no longer exists counts as a file.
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

int firstStepIndex (const juce::Array<KivScannedEntry>& programs, int currentIndex, const juce::String& currentPath,
                    int direction)
{
    // No bounds are checked: from index 0 a step of -1 gives -1, which the caller must test for.
    if (currentIndex >= 0)
        return currentIndex + direction;

    // The first program whose name does not go before the current one's. A
    // halving search stays inside the list even should the natural order of
    // odd names fail to be a strict weak order.
    const auto name = juce::File::createFileWithoutCheckingPath (currentPath).getFileName();
    int first = 0, end = programs.size();
    // With A, C, E listed and D current, middle 1 (C) moves first to 2, then middle 2 (E) moves
    // end to 2. A step of +1 gives 2 (E), a step of -1 gives 1 (C). An empty list gives 0 or -1,
    // both out of range.
    while (first < end)
    {
        const int middle = first + (end - first) / 2;
        if (FolderScan::compareNames (programs.getReference (middle).name, name) < 0)
            first = middle + 1;
        else
            end = middle;
    }
    return direction > 0 ? first : first - 1;
}
