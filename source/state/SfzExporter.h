#pragma once

#include <juce_core/juce_core.h>

class KivAudioDataLoader;

/** Writes one layer as an SFZ file that the importer reads back: a single
    "<group>" line, then one "<region>" line per zone with sample,
    pitch_keycenter, tune, lokey, hikey, lovel, hivel, volume, offset, end and,
    for looped zones, loop_start and loop_end. CRLF line ends, UTF-8 without
    byte-order mark.

    The format has no quoting: a sample's path runs to the next opcode, and
    "=", "<", comment openings, tabs, line breaks and backslashes in it are
    read as syntax or separators. Each path is written in the first form that the
    importer reads back as the very file: relative to the SFZ file's folder
    with "/" between the parts, the same behind "./" (a name that begins with
    a blank), or in full. A file no form names (a "=" in its name) refuses
    the export, which then writes nothing and names every such zone. The
    whole text is read back once more before it is written. A zone that
    plays a built-in waveform, which no SFZ file can name, is left out with
    a note; a zone without a sample is left out.

    The volume is written in decibels, 20 log10 (gain), the inverse of the
    importer's 10^(v / 20); a silent zone gets volumeFloor.

    Threads: message thread (the zones are read under the store's lock, one at a time).
*/
namespace SfzExporter
{
/** The level written for a zone whose gain is 0 (or below what decibels can say). */
constexpr double volumeFloor = -144.0;

/** What a region line says of one zone. */
struct Region
{
    juce::String samplePath; // as the zone stores it; a built-in waveform's name
    bool builtIn = false;
    int rootkey = 60;
    float detune = 0.5f; // 0 to 1, 0.5 in tune
    float transpose = 0.5f; // 0 to 1, 0.5 none; whole semitones -24 to +24
    int lowkey = 0;
    int highkey = 127;
    int velocityStart = 0;
    int velocityEnd = 127;
    float volume = 1.0f; // linear gain
    int start = 0;
    int end = 0;
    bool looped = false;
    int loopStart = 0;
    int loopEnd = 0;
};

/** The "tune" value: fine tune x 200 - 100 in cents, truncated toward zero. */
int tuneCents (float detune);

/** The "transpose" value: the zone's whole semitones as the engine takes
    them, floor (48 x transpose - 23.5), -24 to +24. Written only when not 0,
    so that a zone shifted by more than a fine tune holds (as an SFZ tune
    past 100 cents imports) plays the same in the file. */
int transposeSemitones (float transpose);

/** The "volume" value as text: decibels to four decimals, no trailing zeros
    ("0", "-6.0206"); volumeFloor for a gain of 0 or less; 0 for a gain that is
    not a number. */
juce::String volumeText (float gain);

/** The sample path relative to sfzFolder, "/" between the parts (the full
    path where there is none, as on another drive). */
juce::String relativeSamplePath (const juce::String& samplePath, const juce::File& sfzFolder);

/** The text a region's sample opcode names the file with, which the
    importer reads back as that very file from sfzFolder (see the comment
    above); empty when no form does, and then why in refusal. */
juce::String samplePathText (const juce::String& samplePath, const juce::File& sfzFolder, juce::String& refusal);

/** One region line without its line end; its sample as samplePathText gives it. */
juce::String regionLine (const Region& region, const juce::File& sfzFolder);

/** What an export of a layer makes. */
struct LayerExport
{
    juce::String text;          ///< the whole file
    int regions = 0;            ///< region lines in it
    juce::StringArray refused;  ///< "Layer A, zone 2 (a=b.wav): <why>": zones whose file no text names
    juce::StringArray notes;    ///< zones left out, and why (built-in waveforms)
};

/** The export of a layer (0-3). The zone count is read once; a zone gone
    meanwhile is left out. */
LayerExport exportLayer (KivAudioDataLoader& loader, int layer, const juce::File& sfzFile);

/** The target as the export writes it: ".sfz" appended unless the name ends
    in it already (any letter case). */
juce::File withSfzExtension (const juce::File& chosen);

/** Writes the layer to the file (through SafeFileWriter: on failure the old
    file stays and the result says why). Refuses, writing nothing, when a
    zone's file cannot be named ("Could not export <file>: ..." and a line
    per zone). The zones left out are added to notes, when given. */
juce::Result writeLayer (KivAudioDataLoader& loader, int layer, const juce::File& sfzFile, juce::StringArray* notes = nullptr);
} // namespace SfzExporter
