#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>

#include "state/Sf2Bank.h"

class IPresetSelectorInterface;

/** Turns the sub-sounds of a SoundFont 2 bank into zones of the instrument.

    importSubsound empties all four layers and gives every region of one
    sub-sound a zone in the first layer, from the region's group on, where no
    earlier zone holds the region's centre key and velocity (layer D takes
    whatever is left). Each sample object of the bank (all points of one
    rate) is written once per run as a 16-bit WAV into the export folder,
    point for point, and the zones play their part of it.

    Files are written to a temporary sibling and then moved over the target,
    so a failed write keeps what was there. File names pass through
    juce::File::createLegalFileName and never leave the export folder.

    Message thread; the audio thread is held off only inside the loader's
    loading gate.
*/
namespace Sf2Import
{
/** Sample object index to the WAV written for it during one run. */
using WrittenFiles = std::map<int, juce::String>;

/** With index 0 or more, imports that sub-sound ("Import"); with -1 imports
    each sub-sound in turn and saves it as "<program name>-<i>.kivsmpl" in the
    export folder ("Export All"). A bank without sub-sounds changes nothing. */
void importSubsounds (IPresetSelectorInterface& core, const Sf2Bank& bank, int subsoundIndex,
                      const juce::File& exportFolder, const juce::String& prefix);

/** Imports one sub-sound into the instrument. */
void importSubsound (IPresetSelectorInterface& core, const Sf2Bank& bank, int subsoundIndex, WrittenFiles& written,
                     const juce::File& exportFolder, const juce::String& prefix);

/** The WAV file name for a sample object first met by a region. */
juce::String wavFileName (const juce::String& prefix, int regionIndex, int rootKey, int middleCOctave);

/** Writes the points as a 16-bit WAV with the two loop keys ("Loop0Start",
    "Loop0End"), through a temporary sibling. False, leaving the target as it
    was, when it cannot be written. */
bool writeWav (const juce::File& target, const Sf2Bank::Sample& sample, int loopStart, int loopEnd);
} // namespace Sf2Import
