#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <vector>

class IPresetSelectorInterface;

/** Turns an SFZ file into zones: the headers "<global>", "<control>",
    "<group>" and "<region>", line and block comments, "#define" variables
    and the opcodes sample, default_path, key, pitch_keycenter, lokey, hikey,
    tune, volume, loop_mode, loop_start, loop_end, offset, end, lovel and
    hivel. Everything else is skipped. Successive groups fill successive
    layers. Within a section the last valid occurrence of an opcode counts;
    keys may be numbers or note names in the format's own octaves (c4 is 60).

    The file is read and parsed completely before anything changes, so a file
    that cannot be read changes nothing. The import then clears its target
    (the whole program, or one layer), creates the zones through the main
    loader and queues their samples on its worker. Sample paths are only ever
    read: Windows separators and letter case that differs from the disk are
    resolved against the SFZ file's folder.

    Parsing takes time in proportion to the text; a text beyond what any
    instrument holds (more regions than maxRegions, #define values that
    expand beyond maxExpandedBytes) is refused as a whole.

    Threads: importFile on the message thread, or the rendering thread for an
    offline program change; the parsing helpers on any thread.
*/
class SfzImporter
{
public:
    /** One region, with every field already in the zone's terms. */
    struct Region
    {
        int layer = 0;
        int rootkey = 60;
        int lowkey = 60;
        int highkey = 60;
        bool hasTune = false; // "tune" or "transpose": detune and transpose are the zone's
        float detune = 0.5f;
        float transpose = 0.5f;
        float volume = 1.0f;
        juce::String samplePath;
        // The loop the zone gets: the region's own, or the file's when the
        // region keeps the file's loop but sets its own start or end.
        bool looped = false;
        int loopStart = 0;
        int loopEnd = 0;
        // Nothing of range or loop is set: the decoder takes the whole file
        // and the loop stored in it, as for any new sample.
        bool rangeAndLoopFromFile = true;
        bool hasOffset = false;
        int offset = 0;
        bool hasEnd = false;
        int end = 0;
        int velocityStart = 0;
        int velocityEnd = 127;
    };

    /** What one file holds for one target. */
    struct Program
    {
        std::vector<Region> regions;
        std::array<bool, 4> enabledLayers {};
        // Why the text was refused as a whole (no regions then); empty when it was not.
        juce::String refusal;
    };

    /** Root key (-1 for none) and loop stored in a sample file, for
        pitch_keycenter=sample and for regions that keep the file's loop. */
    struct StoredMarkers
    {
        int rootKey = -1;
        bool looped = false;
        int loopStart = 0;
        int loopEnd = 0;
    };
    using MarkerReader = std::function<StoredMarkers (const juce::String& samplePath)>;

    SfzImporter();
    ~SfzImporter();

    /** Imports into layer 0 to 3, or as the whole program with layer -1
        (every parameter reset, every layer cleared). Fails, changing nothing,
        when the file cannot be read, is not text, holds no region or more
        than maxRegions, or the loader stays busy. Message thread (rendering thread offline). */
    juce::Result importFile (const juce::String& path, IPresetSelectorInterface& presetSelector, int layer);

    /** The first half of importFile: reads and parses the file for the
        target, changing nothing (sample files are opened only for their
        markers, through the loader's store). Fails as importFile does for a
        file it cannot take. Any thread but the audio thread. */
    juce::Result readFile (const juce::String& path, IPresetSelectorInterface& presetSelector, int layer,
                           Program& program);

    /** The second half of importFile: imports what readFile read from the
        file at path. Fails, changing nothing, when the loader stays busy.
        Same threads as importFile. */
    juce::Result importRead (const juce::String& path, IPresetSelectorInterface& presetSelector, int layer,
                             const Program& program);

    /** Clears the target and creates the program's zones; false, changing
        nothing, when the loader's worker did not become free. Same threads as importFile. */
    bool parseFile (IPresetSelectorInterface& presetSelector, const Program& program, int layer);

    /** parseFile for a caller that has made sure that no load is queued or
        running that holds a zone of the target (an edit's turn on the
        loader): the jobs queued for other zones stay. Message thread. */
    void createZones (IPresetSelectorInterface& presetSelector, const Program& program, int layer);

    /** What a successful import makes of the file: the program's name and
        the current preset path. Same threads as importFile. */
    static void adoptAsProgram (IPresetSelectorInterface& presetSelector, const juce::String& path);

    /** Parses SFZ text for a target layer (-1 whole program). Relative sample
        paths start at sfzFolder; with resolveLetterCase, a path that does not
        exist as written is looked up without regard to letter case. Sample
        files are opened only through readMarkers (once per path); without it
        no file holds markers. Any thread. */
    Program parseText (const juce::String& text, const juce::File& sfzFolder, int layer, bool resolveLetterCase,
                       const MarkerReader& readMarkers = {}) const;

    /** The value of an opcode in a section's text (its last occurrence with a
        value); empty when absent. Any thread. */
    static juce::String getOpcodeValue (const juce::String& text, const juce::String& name);

    /** A note name as SFZ writes it to a MIDI key: "c4" is 60, "c#4" and "db4"
        61, "C-1" 0, "g9" 127; -1 for a name outside 0 to 127 and for anything
        that is no name. Any thread. */
    static int noteNameToKey (const juce::String& name);

    /** Windows separators become the platform's. Any thread. */
    static juce::String fixPathSeparators (const juce::String& path);

    // Drops "//" and the rest of its line, and a block comment from its
    // opening slash-star to the next star-slash (to the end of the text when
    // there is none); line breaks stay. Any thread.
    static juce::String removeComments (const juce::String& text);

    /** Takes out "#" directives and replaces each "$NAME" that a "#define"
        before it named by its value (whole names only; a definition may use
        earlier ones). A definition's value runs to the end of its line or to
        the next header. Empty when the expansion would grow beyond reason. Any thread. */
    static juce::String expandDefines (const juce::String& text);

    /** The file a relative or absolute sample path names (see parseText). Any thread. */
    static juce::File resolveSamplePath (const juce::File& sfzFolder, const juce::String& path, bool resolveLetterCase);

    /** The largest SFZ file read. */
    static constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;
    /** The most text that #define expansion may make of a file, and the most
        that one definition's value may hold. */
    static constexpr size_t maxExpandedBytes = 4 * (size_t) maxFileBytes;
    static constexpr size_t maxDefinitionBytes = 64 * 1024;
    /** The most regions a file may hold. */
    static constexpr int maxRegions = 100000;
    /** The largest zone volume (about +36 dB), as a stored program keeps it. */
    static constexpr float maxZoneVolume = 64.0f;

    const juce::String globalHeader { "<global>" };
    const juce::String controlHeader { "<control>" };
    const juce::String groupHeader { "<group>" };
    const juce::String regionHeader { "<region>" };
    juce::StringArray headerNames;

private:
    JUCE_DECLARE_NON_COPYABLE (SfzImporter)
};
