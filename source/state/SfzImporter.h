#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

class IPresetSelectorInterface;

/** Turns an SFZ file into zones: the headers "<global>", "<control>",
    "<group>" and "<region>", "//" comments, "#define" variables and the
    opcodes sample, default_path, key, pitch_keycenter, lokey, hikey, tune,
    volume, loop_mode, loop_start, loop_end, offset, end, lovel and hivel.
    Everything else is skipped. Successive groups fill successive layers.

    The file is read and parsed completely before anything changes, so a file
    that cannot be read changes nothing. The import then clears its target
    (the whole program, or one layer), creates the zones through the main
    loader and queues their samples on its worker. Sample paths are only ever
    read: Windows separators and letter case that differs from the disk are
    resolved against the SFZ file's folder.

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
        bool hasTune = false;
        float detune = 0.5f;
        float volume = 1.0f;
        juce::String samplePath;
        bool looped = false;
        int loopStart = 0;
        int loopEnd = 0;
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
    };

    SfzImporter();
    ~SfzImporter();

    /** Imports into layer 0 to 3, or as the whole program with layer -1
        (every parameter reset, every layer cleared). Fails, changing nothing,
        when the file cannot be read, is not text, holds no region or the
        loader stays busy. Message thread (rendering thread offline). */
    juce::Result importFile (const juce::String& path, IPresetSelectorInterface& presetSelector, int layer);

    /** Clears the target and creates the program's zones; false, changing
        nothing, when the loader's worker did not become free. Same threads as importFile. */
    bool parseFile (IPresetSelectorInterface& presetSelector, const Program& program, int layer);

    /** Parses SFZ text for a target layer (-1 whole program). Relative sample
        paths start at sfzFolder; with resolveLetterCase, a path that does not
        exist as written is looked up without regard to letter case. Any thread. */
    Program parseText (const juce::String& text, const juce::File& sfzFolder, int layer, bool resolveLetterCase) const;

    /** The value of an opcode in a section's text; empty when absent. Any thread. */
    static juce::String getOpcodeValue (const juce::String& text, const juce::String& name);

    /** "C3" or "c#3" (middle C is C3) to a MIDI key; -1 for anything else. Any thread. */
    static int noteNameToKey (const juce::String& name);

    /** Windows separators become the platform's. Any thread. */
    static juce::String fixPathSeparators (const juce::String& path);

    /** Drops "//" and the rest of its line; line breaks stay. Any thread. */
    static juce::String removeComments (const juce::String& text);

    /** Takes out "#" directive lines and replaces every "#define" variable
        by its value; empty when the expansion would grow beyond reason. Any thread. */
    static juce::String expandDefines (const juce::String& text);

    /** The file a relative or absolute sample path names (see parseText). Any thread. */
    static juce::File resolveSamplePath (const juce::File& sfzFolder, const juce::String& path, bool resolveLetterCase);

    /** The largest SFZ file read. */
    static constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;

    const juce::String globalHeader { "<global>" };
    const juce::String controlHeader { "<control>" };
    const juce::String groupHeader { "<group>" };
    const juce::String regionHeader { "<region>" };
    juce::StringArray headerNames;

private:
    JUCE_DECLARE_NON_COPYABLE (SfzImporter)
};
