#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <tuple>

#include "state/Sf2Bank.h"

class IPresetSelectorInterface;

/** Turns the sub-sounds of a SoundFont 2 bank into zones of the instrument.

    importSubsound empties all four layers and gives every region of one
    sub-sound a zone in the first layer, from the region's group on, where no
    earlier zone holds the region's centre key and velocity (layer D takes
    whatever is left). Each stretch of points that a region plays is written
    once per run as a 16-bit mono WAV into the export folder, point for point,
    and the zone plays that file from its first frame to its last, its loop
    moved with it: an import costs what its regions' samples cost, not the
    bank's whole sample data.

    A file name that is already taken in the export folder by a file with
    other contents is left to that file (a preset saved after an earlier
    import may play it): the stretch goes to "<name> (2).wav" and on. A file
    that holds exactly what would be written is used as it is. Files are
    written beside their target and renamed into place, so a failed write
    leaves nothing behind; names pass through juce::File::createLegalFileName
    and never leave the export folder.

    Tuning is folded into what a zone holds (ZoneTuning), so that the
    instrument sounds the same after its preset is saved and read back.

    Message thread; the audio thread is held off only inside the loader's
    loading gate.
*/
namespace Sf2Import
{
/** The files one run has written or found: a stretch of points (first,
    end) at a rate, to its file. */
struct WrittenFiles
{
    std::map<std::tuple<int64_t, int64_t, double>, juce::String> files;
};

/** With index 0 or more, imports that sub-sound ("Import"); the bank's file
    then becomes the current preset path, as an SFZ import's file does, so
    that "Save" asks where to save. With -1 imports each sub-sound in turn
    and saves it as "<program name>-<i>.kivsmpl" in the export folder ("Export
    All"), holding one sub-sound's samples at a time; the WAV files of
    sub-sound i are named "<prefix>-<i>-<region>-<note>.wav". A bank without
    sub-sounds, or an export folder that does not exist, changes nothing. */
void importSubsounds (IPresetSelectorInterface& core, const Sf2Bank& bank, int subsoundIndex,
                      const juce::File& exportFolder, const juce::String& prefix);

/** Imports one sub-sound into the instrument, its WAV files named from prefix. */
void importSubsound (IPresetSelectorInterface& core, const Sf2Bank& bank, int subsoundIndex, WrittenFiles& written,
                     const juce::File& exportFolder, const juce::String& prefix);

/** The WAV file name for a stretch first met by a region: "<prefix>-<region
    index>-<note name>.wav", made a legal file name. */
juce::String wavFileName (const juce::String& prefix, int regionIndex, int rootKey, int middleCOctave);

} // namespace Sf2Import
