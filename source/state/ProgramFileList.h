#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>

class IPresetSelectorInterface;

/** The file patterns every part uses, as ";"-separated wildcards:
    0 sample files, 1 SFZ files, 2 the preset extension without dot,
    3 program files (presets and SFZ files). Any thread, lock-free. */
extern const std::array<juce::String, 4> filePatterns;

/** The program files (".kivsmpl" and ".sfz", any letter case) directly in the
    folder, in natural order; empty when the folder is gone or shouldStop
    answers true (it is asked once per entry). A folder of 20,000 presets
    takes about a tenth of a second: the message thread keeps a list
    (ProgramFiles) rather than calling this. Any thread. */
juce::Array<juce::File> listProgramFiles (const juce::File& folder, const std::function<bool()>& shouldStop = {});

/** The folder whose program files the program steps through: the folder of
    the current preset's path; none for an empty or relative path. Any thread. */
juce::File programFolderOf (const juce::String& currentPresetPath);

/** The program files of the current preset's folder (listProgramFiles);
    empty without a current preset. Program change n opens element n. Any
    thread that may ask the preset selector for its path. */
juce::Array<juce::File> collectPresetFiles (IPresetSelectorInterface& presetSelector);

/** Opens a program file: an extension ending in "sfz" (any case) is imported
    as the whole program, anything else is loaded as a preset. The result is
    the import's or the load's, for the caller to show (missing samples of a
    loaded preset are told by the missing-sample dialog). Message thread (or
    the rendering thread for an offline program change). */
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

/** The index of the program file after (+1) or before (-1) the current preset
    in files, without wrapping; -1 when there is none. A current preset that
    is not in the list steps from before the first entry. */
int steppedProgramIndex (const juce::Array<juce::File>& files, const juce::String& currentPath, int direction);
