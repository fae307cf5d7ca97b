#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "samples/SafeFileWriter.h"
#include "state/Sf2Bank.h"

class IPresetSelectorInterface;
class PreparedState;

/** Turns the sub-sounds of a SoundFont 2 bank into zones of the instrument:
    "Import" puts one sub-sound into the instrument, "Export All" writes every
    sub-sound as a preset file into the export folder.

    A run goes in two steps. write() (any thread, usually a worker) writes
    everything the run needs and reads nothing of the instrument: the
    instrument's settings come with the request, taken on the message thread
    when the run was asked for. apply() (message thread) then puts a finished
    "Import" into the instrument, or loads the last preset of a finished
    "Export All" the way any preset is loaded. A run that fails or is
    cancelled leaves the instrument as it was.

    Each sub-sound's regions go to the first layer, from the region's group
    on, where no earlier zone holds the region's centre key and velocity
    (layer D takes whatever is left). The stretches of points that the
    regions of a run play are merged, rate by rate, into disjoint ranges of
    the bank's sample data; each range is written once per run as a 16-bit
    mono WAV into the export folder and each zone plays its stretch of that
    file: a run writes each point of the bank at most once per rate it is
    played at. A WAV has one rate, so points that sample headers give
    several rates are written once per rate: each point may be written once
    per rate that the sample headers of the run's regions give it, and once
    in any case, and a run that would write more than that, summed over the
    bank's points, is refused before it writes anything.

    A stored zone's end (or loop end) of 0 means "to the end of its file", so
    a region of one point, or with a loop of one point at its start, never
    begins its file: the range takes the point before it, the bank's own
    where another region plays it, else a point of the import's own that is
    never heard (silence; for the loop, a copy of the looped point, since
    the engine loops a single point together with the one before it).

    Each file is written under a name that nothing in the export folder has
    yet, and that name is claimed atomically (SafeFileWriter::writeNew): no
    run ever replaces a file, whether an earlier import, another run at the
    same moment or the user put it there. A name that is taken by a file
    with other contents is left to it and the file goes to "<name>
    (2).<ext>" and on; a file that holds exactly what would be written is
    used as it is. Names pass through juce::File::createLegalFileName and
    never leave the export folder; where the prefix or the sub-sound name
    makes a name too long, they are cut, never the part that tells the
    files apart. When a run fails or is cancelled, the files it made for the
    sub-sound it was working on are removed again, so every preset of the
    run plays files that were written whole and the run leaves no file that
    nothing plays.

    Runs into one folder take turns (FolderLock), across threads and
    processes: a run holds the folder's turn from before its first file to
    after its last removal, and one that finds the turn taken waits (saying
    so through Progress::waitingForFolder) until it is free or the run is
    stopped. So a file that a run finds holding its bytes and plays is never
    one that another run may still remove, and a run removes only files it
    wrote itself, through the folder as its turn opened it, and only where
    the name still leads to the very file it wrote. A folder renamed during
    a run keeps that run's files (on Windows it cannot be renamed then); the
    run then fails, undoing its unfinished sub-sound there, and never
    touches the folder that took the old name.

    Tuning is folded into what a zone holds (ZoneTuning), so that the
    instrument sounds the same after its preset is saved and read back.
*/
namespace Sf2Import
{
/** Bounds of one run: the zones of every sub-sound it writes together (what
    the presets of "Export All" hold, about 1.1 kB of preset each) and the
    presets of "Export All" (each some 25 kB with no zone). */
constexpr int maxZonesPerRun = Sf2Bank::maxRegions;
constexpr int maxPresetsPerRun = 4096;

/** What a run is asked to do, with everything it needs from the instrument. */
struct Request
{
    std::shared_ptr<const Sf2Bank> bank;
    int subsound = -1;          ///< 0 or more: "Import" of that sub-sound; -1: "Export All"
    juce::String folder;        ///< the export folder as the user gave it; must be named in full
    juce::String prefix;        ///< of the WAV files' names
    int middleCOctave = 3;      ///< the octave number of key 60 in note names
    juce::String presetsFolder; ///< the presets folder, for the zones' second path
    /** "Export All": the instrument's state document without zones, the
        base of every preset. */
    std::shared_ptr<const juce::XmlElement> settings;
    /** For tests: called on the run's thread before each sub-sound. */
    std::function<void (int subsound)> beforeSubsound;
    /** For tests: called on the run's thread by prepare(), before it reads
        the run's files back for the instrument. */
    std::function<void()> beforePrepare;
    /** For tests: called on the run's thread as a sub-sound's work goes on,
        with the step and how far the sub-sound has come in it. */
    enum class Step
    {
        points, ///< after each block of points written (done: the sub-sound's points so far)
        zones,  ///< after each zone put into the sub-sound's layers (done: zones so far)
        preset  ///< "Export All", after each 64 kB of the preset written (done: bytes so far)
    };
    std::function<void (Step step, juce::int64 done)> duringStep;

    bool isExportAll() const { return subsound < 0; }
};

/** A request for the instrument as it stands. Message thread. */
Request makeRequest (IPresetSelectorInterface& core, std::shared_ptr<const Sf2Bank> bank, int subsound,
                     const juce::String& folder, const juce::String& prefix);

/** Where a run stands, shared between its thread and whoever watches it. */
struct Progress
{
    std::atomic<float> fraction { 0.0f }; ///< 0 to 1
    std::atomic<int> subsoundsDone { 0 };
    std::atomic<int> subsoundsInRun { 0 };
    std::atomic<bool> stopRequested { false };
    /** True while the run waits for another run into the same folder to end. */
    std::atomic<bool> waitingForFolder { false };
};

/** What a run did. */
struct Outcome
{
    juce::Result result = juce::Result::ok(); ///< a failure says why ("Could not write <file>: <reason>")
    bool cancelled = false;
    int subsoundsDone = 0;                    ///< sub-sounds whose files are all written
    juce::File lastPreset;                    ///< "Export All": the preset of the last sub-sound
    juce::int64 bytesWritten = 0;             ///< by this run, files found as they were not counted
    FileIdentity folder;                      ///< the export folder the files went into
    juce::String leftOut;                     ///< the samples the run's sub-sounds name but leave out, and why (Sf2Bank::describe)

    // "Import": the sub-sound, ready to go into the instrument.
    juce::String programName;
    std::array<std::unique_ptr<juce::XmlElement>, 4> layers; ///< "samplelayer0" to "samplelayer3"
    std::array<bool, 4> layerUsed {};

    /** What apply() puts into the instrument, read beforehand by prepare():
        the Import's zones, or the last preset of Export All. */
    std::shared_ptr<PreparedState> prepared;
    juce::Result preparedResult = juce::Result::ok(); ///< why prepare() could not read the last preset back

    bool succeeded() const { return result.wasOk() && ! cancelled; }
};

/** Writes what the request asks for. Refuses, before writing anything, an
    export folder that is not an existing folder named in full, a bank
    without that sub-sound, a sub-sound whose samples are all left out
    (naming one and why), and a run beyond the bounds above. Returns
    within a fraction of a second of progress.stopRequested being raised,
    whatever it was doing, its unfinished sub-sound's files removed (the
    outcome then says cancelled). Any thread; reads only the request and
    the bank. */
Outcome write (const Request& request, Progress& progress);

/** Reads what apply() puts into the instrument, on any thread (the run's,
    after write()): the zones of "Import" (its layer elements then go, here),
    or the last preset of "Export All", read back from its file as the preset
    menu reads one. So apply() costs the message thread only what the
    instrument's settings cost, however many zones the sub-sound holds. Does
    nothing for a failed or cancelled outcome. */
void prepare (const Request& request, Outcome& outcome);

/** Puts a successful outcome into the instrument (prepared first, here,
    when prepare() has not been called): "Import" replaces the
    zones with the sub-sound's, names the program after it and makes the
    bank's file the current preset path (as an SFZ file is after an SFZ
    import, so that "Save" asks where to save); "Export All" loads the last
    preset written, as the preset menu would. Its samples load on the
    loader's worker. Does nothing for a failed or cancelled outcome. Fails,
    saying why ("Could not load <file>: <reason>"), when that preset cannot
    be loaded (gone or damaged since it was written), or when the export
    folder's path no longer leads to the folder the files went into (moved
    since the run ended): the instrument then stays as it was. Message
    thread. */
juce::Result apply (IPresetSelectorInterface& core, const Request& request, Outcome& outcome);

/** makeRequest, write and apply on the calling thread (message thread). */
juce::Result importSubsounds (IPresetSelectorInterface& core, const Sf2Bank& bank, int subsoundIndex,
                              const juce::String& folder, const juce::String& prefix);

/** The longest file name these functions give, in characters (the limit of
    juce::File::createLegalFileName); none is longer than 255 bytes in UTF-8
    either. */
constexpr int maxFileNameLength = 128;

/** The WAV file name for a range first met by a region: "<prefix>-<region
    index>-<note name>.wav" for "Import", "<prefix>-<sub-sound>-<region
    index>-<note name>.wav" for "Export All" (subsound 0 or more), made a
    legal file name; the prefix is cut where the name would be too long,
    and n above 1 makes it "<name> (n).wav". */
juce::String wavFileName (const juce::String& prefix, int subsound, int regionIndex, int rootKey, int middleCOctave,
                          int n = 1);

/** "<name>-<index>.kivsmpl", made a legal file name, the name cut where it
    would be too long; n above 1 makes it "<name>-<index> (n).kivsmpl". */
juce::String presetFileName (const juce::String& subsoundName, int index, int n = 1);

} // namespace Sf2Import
