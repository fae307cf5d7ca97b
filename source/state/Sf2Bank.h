#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

/** A SoundFont 2 bank ("RIFF" form "sfbk"), read whole and checked before
    anything of it is used.

    The reader keeps what the import turns into zones: the 16-bit sample
    points of "smpl" ("sm24" is ignored), the presets ("sub-sounds", the
    phdr records but the terminal one, in file order) and, for each, its
    regions: every instrument zone that names a sample, under every preset
    zone that names an instrument, with the global zones of both giving the
    defaults. Modulators are skipped.

    Every chunk must lie inside its parent and the file, every record table
    must hold its terminal record, bag and generator indexes must rise and
    stay inside their tables, and instrument and sample indexes must name a
    record. A bank that breaks any of this has no sub-sounds and a reason.
    A region whose points fall outside the sample data, a ROM sample or a
    sample of rate 0 is left out; a loop outside its region is off.

    Memory stays bounded by the file: the points are kept once, as 16-bit
    integers, and every sample object of one rate shares them.

    Any thread; one bank is used by one thread at a time.
*/
class Sf2Bank
{
public:
    /** All samples of one rate: the bank's whole sample data at that rate. */
    struct Sample
    {
        double sampleRate = 0.0;
        /** The bank's points, shared by every sample object. */
        std::shared_ptr<const std::vector<int16_t>> points;

        int64_t getNumFrames() const { return points != nullptr ? (int64_t) points->size() : 0; }
    };

    /** One playable region of a sub-sound, in the zone's terms. Frame
        positions are positions in the sample object's points. */
    struct Region
    {
        int keyLow = 0, keyHigh = 127;
        int velocityLow = 0, velocityHigh = 127;
        int group = 0;
        int64_t start = 0, end = 0;
        bool looped = false;
        int64_t loopStart = 0, loopEnd = 0;
        int transpose = 0;   // semitones
        int tune = 0;        // cents
        int rootKey = 60;
        int keyTracking = 100;
        int sampleIndex = 0; // into getSamples()
    };

    /** Far above any bank a musician keeps, far below what would exhaust
        memory once the points are held. */
    static constexpr int64_t maxFileBytes = 0x7fffffff;

    Sf2Bank() = default;

    /** Reads a bank held in memory. */
    static Sf2Bank read (const void* data, size_t numBytes);

    /** Reads a regular file of at most maxFileBytes; anything else is refused
        with a reason, without being opened for reading. */
    static Sf2Bank readFile (const juce::File& file);

    bool isValid() const { return failure.isEmpty(); }
    /** Why the bank has no sub-sounds; empty for a readable bank. */
    const juce::String& getFailureReason() const { return failure; }

    int getNumSubsounds() const { return (int) subsounds.size(); }
    juce::String getSubsoundName (int index) const;
    /** The regions of a sub-sound in file order (preset zones, then their
        instrument's zones); empty for an index out of range. */
    const std::vector<Region>& getRegions (int index) const;
    const std::vector<Sample>& getSamples() const { return samples; }

private:
    struct Subsound
    {
        juce::String name;
        std::vector<Region> regions;
    };

    juce::String failure { "Not read" };
    std::vector<Subsound> subsounds;
    std::vector<Sample> samples;

    friend class Sf2Reader;
};
