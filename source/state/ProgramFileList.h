#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>

#include "samples/FileIdentity.h"
#include "samples/FolderScan.h"
#include "state/PreparedState.h"
#include "state/SfzImporter.h"

class IPresetSelectorInterface;

/** The file patterns every part uses, as ";"-separated wildcards:
    0 sample files, 1 SFZ files, 2 the preset extension without dot,
    3 program files (presets and SFZ files). Any thread, lock-free. */
extern const std::array<juce::String, 4> filePatterns;

/** The programs directly in the folder: its ".kivsmpl" and ".sfz" files (any
    letter case) as the side browser shows them (FolderScan: regular files
    only, no hidden file, names that are not text included, marked so), in
    the browser's order. Empty when the folder is gone or shouldStop answers
    true (it is asked once per entry). A folder of 20,000 presets takes
    about a tenth of a second: the message thread keeps a list
    (ProgramFiles) rather than calling this. Any thread. */
juce::Array<KivScannedEntry> listProgramFiles (const juce::File& folder, const std::function<bool()>& shouldStop = {});

/** The folder whose program files the program steps through: the folder of
    the current preset's path; none for an empty or relative path. Any thread. */
juce::File programFolderOf (const juce::String& currentPresetPath);

/** The program files of the current preset's folder (listProgramFiles);
    empty without a current preset. Program change n opens element n; an
    entry whose name cannot be stored is an empty file at its place (it
    takes its number, as the browser shows it, and opens nothing). Any
    thread that may ask the preset selector for its path. */
juce::Array<juce::File> collectPresetFiles (IPresetSelectorInterface& presetSelector);

/** A program file read and parsed, and nothing changed yet: the first half
    of opening it, which may run on another thread than the second. */
struct PreparedProgram
{
    juce::File file;
    /** The file as it stood before it was read. */
    FileIdentity stamp;
    /** A preset file, with its urls relative to its folder. */
    std::unique_ptr<PreparedState> preset;
    /** An SFZ file, imported as the whole program. */
    std::unique_ptr<SfzImporter::Program> sfz;
};

/** Reads and parses a program file as loadProgramFile opens it: an
    extension ending in "sfz" (any case) as an SFZ file, anything else as a
    preset, with zone urls relative to presetsFolder where the preset holds
    them so. Changes nothing; a file that cannot be opened gives the reason
    ("Could not load <file>: <reason>" for a preset). Any thread but the
    audio thread. */
juce::Result prepareProgramFile (IPresetSelectorInterface& presetSelector, const juce::File& file,
                                 const juce::String& presetsFolder, PreparedProgram& prepared);

/** Opens a program file prepared beforehand: loads the preset, or imports
    the SFZ file as the whole program (which fails, changing nothing, when
    the loader's pool does not become free). Message thread (or the
    rendering thread for an offline program change). */
juce::Result openPreparedProgram (IPresetSelectorInterface& presetSelector, PreparedProgram& prepared);

/** Opens a program file: prepareProgramFile, then openPreparedProgram. The
    result is the failure of either, for the caller to show (missing samples
    of a loaded preset are told by the missing-sample dialog). Message
    thread (or the rendering thread for an offline program change). */
juce::Result loadProgramFile (IPresetSelectorInterface& presetSelector, const juce::String& path);

/** Imports an SFZ file as the whole program. A file that cannot be read or
    holds no region changes nothing; the result says why. Same threads as
    loadProgramFile. */
juce::Result importSfzProgram (IPresetSelectorInterface& presetSelector, const juce::String& path);

/** Sorts files in place in natural order of their full paths, ignoring case
    (Kit 2 before Kit 10); with directoriesFirst, existing folders first.
    Equal names keep no defined order. Any thread. */
void sortFiles (juce::File* first, juce::File* end, int count, bool directoriesFirst);

/** True when a goes before b in the order of sortFiles. Any thread. */
bool compareFilesForSort (bool directoriesFirst, const juce::File& a, const juce::File& b);

/** Where a step in direction (+1 or -1) from the current preset begins in
    a folder's programs: the index after or before the current preset's
    (currentIndex, -1 when it is not listed), or, for a current preset not
    in the list (removed or renamed since, or a hidden file), the neighbour
    of the place where its name would stand in the list's order. Out of
    the list's range when there is none. Any thread. */
int firstStepIndex (const juce::Array<KivScannedEntry>& programs, int currentIndex, const juce::String& currentPath,
                    int direction);
