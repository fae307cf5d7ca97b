#pragma once

#include <juce_core/juce_core.h>

class KivAudioDataLoader;

/** Writes one layer as an SFZ file that the importer reads back: a single
    "<group>" line, then one "<region>" line per zone with sample,
    pitch_keycenter, tune, lokey, hikey, lovel, hivel, volume, offset, end and,
    for looped zones, loop_start and loop_end. CRLF line ends, UTF-8 without
    byte-order mark. Sample paths are relative to the SFZ file's folder with
    "/" between the parts, or full where no relative path exists.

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

/** The sample path as the file names it from sfzFolder. */
juce::String relativeSamplePath (const juce::String& samplePath, const juce::File& sfzFolder);

/** One region line without its line end. */
juce::String regionLine (const Region& region, const juce::File& sfzFolder);

/** The whole file text for a layer (0-3). The zone count is read once; a zone
    gone meanwhile is left out. */
juce::String layerText (KivAudioDataLoader& loader, int layer, const juce::File& sfzFile);

/** The target as the export writes it: ".sfz" appended unless the name ends
    in it already (any letter case). */
juce::File withSfzExtension (const juce::File& chosen);

/** Writes the layer to the file (through SafeFileWriter: on failure the old
    file stays and the result says why). */
juce::Result writeLayer (KivAudioDataLoader& loader, int layer, const juce::File& sfzFile);
} // namespace SfzExporter
