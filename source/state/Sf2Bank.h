#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

/** A SoundFont 2 bank ("RIFF" form "sfbk"): its structure read and checked
    before anything of it is used, its sample points read only when asked for.

    The reader keeps what the import turns into zones: where the 16-bit sample
    points of "smpl" lie ("sm24" is ignored), the presets ("sub-sounds", the
    phdr records but the terminal one, in file order) and, for each, its
    regions: every instrument zone that names a sample, under every preset
    zone that names an instrument, with the global zones of both giving the
    defaults. Modulators are skipped.

    Every chunk must lie inside its parent and the file, every record table
    must hold its terminal record, bag and generator indexes must rise and
    stay inside their tables, and instrument and sample indexes must name a
    record. A bank that breaks any of this has no sub-sounds and a reason
    that tells a damaged or cut-off bank from a file of another kind ("the
    file ends at 70.4 MB where the bank declares 148 MB", "it is not a RIFF
    sfbk file", "the zone table is damaged: ..."), written to follow "Not a
    readable SoundFont 2 file: ". A region whose points fall outside the
    sample data, a ROM sample or a sample of a rate SampleRates refuses is
    left out, and the bank says which and why (getLeftOutNote,
    getLeftOut); a loop outside its region is off.

    Bounds on what a bank may ask for: no sub-sound may hold more than
    maxRegions regions, and the preset zones of all sub-sounds together may
    not pair with more than maxZonePairs instrument zones (the work of finding
    the regions); a bank beyond either is refused with a reason, after work
    that grows only with its zone counts, never with their product.

    Memory: a bank read from a file holds its preset data (the "pdta" list,
    a few MB at most), a summary of its zones and the open file; the points
    stay in the file until readPoints asks for them. A bank read from memory
    keeps a copy of its points.

    Any thread; one bank is used by one thread at a time.
*/
class Sf2Bank
{
public:
    /** One playable region of a sub-sound, in the zone's terms. Frame
        positions are positions in the bank's points (readPoints). */
    struct Region
    {
        int keyLow = 0, keyHigh = 127;
        int velocityLow = 0, velocityHigh = 127;
        int group = 0;
        int64_t start = 0, end = 0; // end: the point after the last one played
        bool looped = false;
        int64_t loopStart = 0, loopEnd = 0; // loopEnd: the point after the loop's last
        int transpose = 0; // semitones
        int tune = 0;      // cents
        int rootKey = 60;
        int keyTracking = 100;
        int sample = 0;    // the bank's sample record the points belong to
        double sampleRate = 0.0;
        int64_t sampleStart = 0, sampleEnd = 0; // the sample record's own points, before the zone's offsets
    };

    /** As many as an SFZ file may hold: far beyond any real instrument, far
        below what would make the instrument's saves take seconds. */
    static constexpr int maxRegions = 100000;
    /** Preset zones times the zones of their instruments, over the whole
        bank: some thousands in real banks; bounds the time of opening one. */
    static constexpr int64_t maxZonePairs = 10000000;
    /** The preset data of a bank at the format's own limits (16-bit record
        indexes) is a few MB. */
    static constexpr int64_t maxPresetDataBytes = 64 * 1024 * 1024;

    Sf2Bank();
    ~Sf2Bank();
    Sf2Bank (Sf2Bank&&) noexcept;
    Sf2Bank& operator= (Sf2Bank&&) noexcept;

    /** Reads a bank held in memory; the bank keeps its own copy of what it needs. */
    static Sf2Bank read (const void* data, size_t numBytes);

    /** Reads a regular file's structure and keeps it open for readPoints;
        anything but a regular file is refused with a reason without being
        read. */
    static Sf2Bank readFile (const juce::File& file);

    bool isValid() const { return failure.isEmpty(); }
    /** Why the bank has no sub-sounds; empty for a readable bank. */
    const juce::String& getFailureReason() const { return failure; }
    /** True when the bank was readable but asks for more than the bounds
        above: its reason is then meant for the user. */
    bool exceedsBounds() const { return beyondBounds; }

    /** A sample that zones name but that cannot be played, and why. */
    struct LeftOut
    {
        int sample = 0;      ///< its sample record
        juce::String name;   ///< the record's name
        juce::String reason; ///< a sentence without its full stop ("Sample rate 0 Hz is outside 1000 to 768000 Hz")
    };

    /** Of a readable bank: the samples its instruments play that are left
        out, and why: for a rate no recording uses, kept in a ROM, or points
        that lie outside the bank's sample data (a damaged header) ("\"Snare\"
        is left out. Sample rate 2000000000 Hz is outside 1000 to 768000
        Hz."); empty when none is. */
    const juce::String& getLeftOutNote() const { return leftOut; }

    /** The samples that the sub-sound's zones name but that are left out
        (and so give it no region), each once, in the order met. */
    std::vector<LeftOut> getLeftOut (int index) const;

    /** "\"Snare\" is left out. <reason>." for one sample, "3 samples are left
        out, \"Snare\" first. <reason>." for more (the first by record);
        empty for none. */
    static juce::String describe (std::vector<LeftOut> samples);

    int getNumSubsounds() const { return (int) subsounds.size(); }
    /** The sub-sound's name, or "Sub-sound <index + 1>" for one whose name
        is empty or leaves nothing once made a legal file name. */
    juce::String getSubsoundName (int index) const;

    /** The regions of a sub-sound in file order (preset zones, then their
        instrument's zones), at most maxRegions; empty for an index out of
        range. Made from the bank's structure at each call. */
    std::vector<Region> getRegions (int index) const;

    /** How many regions getRegions gives for the sub-sound, counted when the
        bank was read: a run over many sub-sounds knows its size at once. */
    int getNumRegions (int index) const;

    /** The file the bank was read from; none for a bank read from memory. */
    const juce::File& getFile() const { return file; }

    /** The number of 16-bit points in the sample data. */
    int64_t getNumPoints() const { return numPoints; }

    /** Copies count points from first on into destination. False, with
        destination unspecified, when they lie outside the sample data or
        cannot be read (the file failed or shrank since it was opened). */
    bool readPoints (int64_t first, int count, int16_t* destination) const;

    struct Zones;
    class PointSource;

private:
    juce::String failure { "it was not read" };
    bool beyondBounds = false;
    juce::String leftOut;
    struct Subsound
    {
        juce::String name;
        int firstZone = 0, numZones = 0; // its preset zones in the summary
        int numRegions = 0;
    };
    std::vector<Subsound> subsounds;
    std::unique_ptr<Zones> zones;
    std::shared_ptr<PointSource> points;
    int64_t numPoints = 0;
    juce::File file;

    friend class Sf2Reader;
};
