#include "state/Sf2Bank.h"

#include "samples/RegularFileInputStream.h"
#include "samples/SampleRates.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace
{
// Generator operators the import reads.
enum Generator : uint16_t
{
    startAddrsOffset = 0,
    endAddrsOffset = 1,
    startloopAddrsOffset = 2,
    endloopAddrsOffset = 3,
    startAddrsCoarseOffset = 4,
    endAddrsCoarseOffset = 12,
    instrument = 41,
    keyRange = 43,
    velRange = 44,
    startloopAddrsCoarseOffset = 45,
    endloopAddrsCoarseOffset = 50,
    coarseTune = 51,
    fineTune = 52,
    sampleID = 53,
    sampleModes = 54,
    scaleTuning = 56,
    exclusiveClass = 57,
    overridingRootKey = 58,
    numGenerators = 61
};

constexpr size_t phdrSize = 38, bagSize = 4, genSize = 4, instSize = 22, shdrSize = 46, nameBytes = 20;
constexpr uint16_t romSampleBit = 0x8000;
// A bank has three lists at the top and a few chunks in each; a file of
// millions of empty chunks is no bank, and walking it would only cost time.
constexpr int maxChunksPerList = 1024;

uint16_t u16 (const uint8_t* p) { return (uint16_t) (p[0] | (p[1] << 8)); }
uint32_t u32 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }
bool isId (const uint8_t* p, const char* id) { return std::memcmp (p, id, 4) == 0; }

juce::String nameOf (const uint8_t* p)
{
    juce::String name;
    for (size_t i = 0; i < nameBytes && p[i] != 0; ++i)
        name += (juce::juce_wchar) p[i]; // names are ASCII; other bytes read as Latin-1
    return name;
}

/** A chunk's four-character id as a person reads it: other bytes as "?". */
juce::String idText (const uint8_t* p)
{
    juce::String text;
    for (int i = 0; i < 4; ++i)
        text += (juce::juce_wchar) (p[i] >= 32 && p[i] < 127 ? p[i] : '?');
    return text;
}

juce::String bytesText (uint64_t bytes)
{
    juce::String digits (bytes), grouped;
    for (int i = 0; i < digits.length(); ++i)
    {
        if (i > 0 && (digits.length() - i) % 3 == 0)
            grouped += ",";
        grouped += digits[i];
    }
    return grouped + (bytes == 1 ? " byte" : " bytes");
}

/** A file's size as a person names it: "148 MB", "70.4 kB", "11 bytes". */
juce::String sizeText (uint64_t bytes)
{
    const auto scaled = [bytes] (double unit, const char* name) {
        const double value = (double) bytes / unit;
        return (value < 10.0 ? juce::String (value, 1) : juce::String ((juce::int64) std::llround (value))) + " " + name;
    };
    if (bytes < 1000)
        return bytesText (bytes);
    if (bytes < 1000000)
        return scaled (1.0e3, "kB");
    if (bytes < 1000000000)
        return scaled (1.0e6, "MB");
    return scaled (1.0e9, "GB");
}

constexpr const char* tableIds[] = { "phdr", "pbag", "pgen", "inst", "ibag", "igen", "shdr" };

/** A record table: where it starts and how many records it holds. */
struct Table
{
    const uint8_t* data = nullptr;
    size_t count = 0;
    const uint8_t* record (size_t index, size_t size) const { return data + index * size; }
};

/** One zone's generators: set ones hold a value. */
struct ZoneGenerators
{
    std::array<std::optional<int>, numGenerators> values;

    int get (Generator g, int fallback) const { return values[g].value_or (fallback); }
    bool has (Generator g) const { return values[g].has_value(); }
};

struct Range
{
    int low = 0, high = 127;
};

Range rangeOf (const ZoneGenerators& zone, Generator g)
{
    if (! zone.has (g))
        return {};
    const auto amount = (uint16_t) *zone.values[g];
    return { amount & 0xff, amount >> 8 };
}

Range intersect (Range a, Range b) { return { std::max (a.low, b.low), std::min (a.high, b.high) }; }

/** Where the bytes of a bank come from while its structure is read. */
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    /** Exactly n bytes at offset, or false. */
    virtual bool readAt (uint64_t offset, void* destination, size_t n) = 0;
};

class MemorySource : public ByteSource
{
public:
    MemorySource (const uint8_t* d, size_t n) : data (d), length (n) {}
    uint64_t size() const override { return length; }
    bool readAt (uint64_t offset, void* destination, size_t n) override
    {
        if (offset > length || n > length - offset)
            return false;
        if (n > 0)
            std::memcpy (destination, data + offset, n);
        return true;
    }

private:
    const uint8_t* data;
    size_t length;
};

bool readFully (juce::InputStream& stream, uint64_t offset, void* destination, size_t n)
{
    if (! stream.setPosition ((juce::int64) offset) || stream.getPosition() != (juce::int64) offset)
        return false;
    auto* bytes = static_cast<char*> (destination);
    while (n > 0)
    {
        const int wanted = (int) std::min<size_t> (n, 1 << 30);
        const int got = stream.read (bytes, wanted);
        if (got <= 0)
            return false;
        bytes += got;
        n -= (size_t) got;
    }
    return true;
}

class FileSource : public ByteSource
{
public:
    explicit FileSource (std::shared_ptr<RegularFileInputStream> s) : stream (std::move (s)) {}
    uint64_t size() const override { return (uint64_t) stream->getTotalLength(); }
    bool readAt (uint64_t offset, void* destination, size_t n) override { return readFully (*stream, offset, destination, n); }

private:
    std::shared_ptr<RegularFileInputStream> stream;
};
} // namespace

//==============================================================================
/** The sample points: a copy in memory, or the open bank file. */
class Sf2Bank::PointSource
{
public:
    virtual ~PointSource() = default;
    /** Bytes of the point data from offset on (checked by the caller). */
    virtual bool read (uint64_t offset, void* destination, size_t n) = 0;
};

namespace
{
class CopiedPoints : public Sf2Bank::PointSource
{
public:
    explicit CopiedPoints (std::vector<uint8_t> b) : bytes (std::move (b)) {}
    bool read (uint64_t offset, void* destination, size_t n) override
    {
        if (offset > bytes.size() || n > bytes.size() - offset)
            return false;
        if (n > 0)
            std::memcpy (destination, bytes.data() + offset, n);
        return true;
    }

private:
    std::vector<uint8_t> bytes;
};

class FilePoints : public Sf2Bank::PointSource
{
public:
    FilePoints (std::shared_ptr<RegularFileInputStream> s, uint64_t start) : stream (std::move (s)), smplStart (start) {}
    bool read (uint64_t offset, void* destination, size_t n) override
    {
        // Copies of a bank share the file; each read is one seek and one read.
        const std::lock_guard<std::mutex> lock (mutex);
        return readFully (*stream, smplStart + offset, destination, n);
    }

private:
    std::mutex mutex;
    std::shared_ptr<RegularFileInputStream> stream;
    uint64_t smplStart;
};
} // namespace

//==============================================================================
/** What the regions are made from: every preset zone (its preset's global
    zone merged in) and every instrument zone (likewise), each reduced to the
    generators the import reads, the instrument zones already resolved
    against their sample record. */
struct Sf2Bank::Zones
{
    struct PresetZone
    {
        Range keys, velocities;
        int instrument = 0;
        int coarseTune = 0, fineTune = 0, scaleTuning = 0;
    };
    struct InstrumentZone
    {
        Range keys, velocities;
        bool playable = false; // a sample of a rate played, not ROM, its points inside the data
        int leftOut = -1;      // when it is not: the reason's place in leftOutReasons
        Region region;         // all but keys, velocities and the preset's tuning
    };
    /** Why the samples of unplayable zones are left out: the sample's
        record and a sentence saying why, once per sample and reason. */
    std::vector<Sf2Bank::LeftOut> leftOutReasons;

    /** The keys and velocities a pairing's ranges share, when they meet: a
        region, if its zone is playable. */
    static std::optional<std::pair<Range, Range>> overlap (const PresetZone& preset, const InstrumentZone& zone)
    {
        const Range keys = intersect (preset.keys, zone.keys);
        const Range velocities = intersect (preset.velocities, zone.velocities);
        if (keys.low > keys.high || velocities.low > velocities.high || keys.high > 127 || velocities.high > 127)
            return std::nullopt;
        return std::make_pair (keys, velocities);
    }
    std::vector<PresetZone> presetZones;
    std::vector<InstrumentZone> instrumentZones;
    std::vector<std::pair<int, int>> zonesOfInstrument; // first, count in instrumentZones

    /** The region of one pairing, when it is playable. */
    std::optional<Region> regionOf (const PresetZone& preset, const InstrumentZone& zone) const
    {
        if (! zone.playable)
            return std::nullopt;
        const auto shared = overlap (preset, zone);
        if (! shared)
            return std::nullopt;
        const auto& [keys, velocities] = *shared;
        Region region = zone.region;
        region.keyLow = keys.low;
        region.keyHigh = keys.high;
        region.velocityLow = velocities.low;
        region.velocityHigh = velocities.high;
        region.transpose += preset.coarseTune;
        region.tune += preset.fineTune;
        region.keyTracking += preset.scaleTuning;
        return region;
    }
};

//==============================================================================
/** The parsing work, kept out of the header. */
class Sf2Reader
{
public:
    Sf2Reader (ByteSource& s) : source (s) {}

    /** The points come from the bank file itself, or from a copy of them. */
    Sf2Bank run (std::shared_ptr<RegularFileInputStream> file)
    {
        Sf2Bank bank;
        bank.failure = parse (bank, std::move (file));
        if (bank.failure.isNotEmpty())
        {
            bank.subsounds.clear();
            bank.zones.reset();
            bank.points.reset();
            bank.numPoints = 0;
        }
        return bank;
    }

private:
    ByteSource& source;

    uint64_t smplOffset = 0, smplBytes = 0;
    bool sawSmpl = false, sawSdta = false, sawPdta = false;
    std::vector<uint8_t> pdta;
    Table phdr, pbag, pgen, inst, ibag, igen, shdr;
    bool sawTable[7] {};

    juce::String parse (Sf2Bank& bank, std::shared_ptr<RegularFileInputStream> file)
    {
        uint8_t header[12];
        if (source.size() == 0)
            return "the file is empty";
        if (source.size() < 12)
            return "the file is only " + sizeText (source.size()) + " long";
        if (! source.readAt (0, header, 12))
            return "the file cannot be read";
        if (! isId (header, "RIFF"))
            return "it is not a RIFF sfbk file";
        if (! isId (header + 8, "sfbk"))
            return "it is a RIFF file of form \"" + idText (header + 8) + "\", not sfbk";
        const uint64_t riffSize = u32 (header + 4);
        if (riffSize < 4)
            return "its RIFF header is damaged";
        if (riffSize + 8 > source.size())
        {
            // A download cut short keeps its header: what it declares against what is there.
            auto there = sizeText (source.size()), declared = sizeText (riffSize + 8);
            if (there == declared)
            {
                there = bytesText (source.size());
                declared = bytesText (riffSize + 8);
            }
            return "the file ends at " + there + " where the bank declares " + declared;
        }

        if (auto error = walkForm (12, riffSize - 4); error.isNotEmpty())
            return error;
        if (! sawSdta || ! sawSmpl)
            return "it holds no sample data";
        if (! sawPdta)
            return "it holds no preset data";
        for (size_t i = 0; i < std::size (sawTable); ++i)
            if (! sawTable[i])
                return juce::String ("its preset data lacks the table \"") + tableIds[i] + "\"";

        if (auto error = checkHydra(); error.isNotEmpty())
            return error;

        bank.numPoints = (int64_t) (smplBytes / 2);
        if (file != nullptr)
        {
            bank.points = std::make_shared<FilePoints> (std::move (file), smplOffset);
        }
        else
        {
            std::vector<uint8_t> copy ((size_t) bank.numPoints * 2);
            if (! copy.empty() && ! source.readAt (smplOffset, copy.data(), copy.size()))
                return "its sample data cannot be read";
            bank.points = std::make_shared<CopiedPoints> (std::move (copy));
        }

        bank.zones = std::make_unique<Sf2Bank::Zones>();
        summarise (*bank.zones, bank.numPoints);
        bank.leftOut = leftOutNote (*bank.zones);
        return buildSubsounds (bank);
    }

    //==========================================================================
    /** Steps through the chunks of a list's body: at most maxChunksPerList,
        each inside the body. readHeader (offset, header) reads the 8 header
        bytes of the chunk at that offset into the body; visit (header,
        offset, chunkSize) takes the chunk and gives an error or nothing. */
    template <typename ReadHeader, typename Visit>
    static juce::String walkChunks (uint64_t bodySize, ReadHeader&& readHeader, Visit&& visit)
    {
        uint64_t offset = 0;
        for (int count = 0; offset + 8 <= bodySize; ++count)
        {
            if (count >= maxChunksPerList)
                return "it holds more chunks than a bank has";
            uint8_t header[8];
            if (! readHeader (offset, header))
                return "the file cannot be read";
            const uint64_t chunkSize = u32 (header + 4);
            if (chunkSize > bodySize - offset - 8)
                return "the chunk \"" + idText (header) + "\" runs past the end of its list";
            if (auto error = visit (header, offset, chunkSize); error.isNotEmpty())
                return error;

            // Chunks are word aligned; a pad byte may be missing at the very end.
            offset += 8 + chunkSize + (chunkSize & 1);
        }
        return {};
    }

    /** Reads a chunk's header from the file, at an offset into a body that starts at bodyStart. */
    auto headerFromFile (uint64_t bodyStart)
    {
        return [this, bodyStart] (uint64_t offset, uint8_t* header) {
            return source.readAt (bodyStart + offset, header, 8);
        };
    }

    /** The chunks of the form: only the sdta and pdta lists matter. */
    juce::String walkForm (uint64_t bodyStart, uint64_t bodySize)
    {
        const auto takeList = [&] (const uint8_t* chunk, uint64_t offset, uint64_t chunkSize) -> juce::String {
            if (! isId (chunk, "LIST"))
                return {};
            const uint64_t dataStart = bodyStart + offset + 8;
            uint8_t listType[4];
            if (chunkSize < 4 || ! source.readAt (dataStart, listType, 4))
                return "a list chunk has no type";
            const bool sdta = isId (listType, "sdta"), pdtaList = isId (listType, "pdta");
            if ((sdta && sawSdta) || (pdtaList && sawPdta))
                return "it holds the list \"" + idText (listType) + "\" twice";
            if (sdta)
            {
                sawSdta = true;
                return walkSampleList (dataStart + 4, chunkSize - 4);
            }
            if (pdtaList)
            {
                sawPdta = true;
                if (chunkSize - 4 > (uint64_t) Sf2Bank::maxPresetDataBytes)
                    return "its preset data is larger than a bank's can be";
                pdta.resize ((size_t) (chunkSize - 4));
                if (! source.readAt (dataStart + 4, pdta.data(), pdta.size()))
                    return "the file cannot be read";
                return walkPresetList();
            }
            return {};
        };
        return walkChunks (bodySize, headerFromFile (bodyStart), takeList);
    }

    /** Finds "smpl" in the sdta list without reading the points. */
    juce::String walkSampleList (uint64_t bodyStart, uint64_t bodySize)
    {
        const auto findPoints = [&] (const uint8_t* chunk, uint64_t offset, uint64_t chunkSize) {
            if (isId (chunk, "smpl"))
            {
                sawSmpl = true;
                smplOffset = bodyStart + offset + 8;
                smplBytes = chunkSize & ~(uint64_t) 1;
            }
            return juce::String();
        };
        return walkChunks (bodySize, headerFromFile (bodyStart), findPoints);
    }

    juce::String walkPresetList()
    {
        const auto headerFromMemory = [this] (uint64_t offset, uint8_t* header) {
            std::memcpy (header, pdta.data() + offset, 8);
            return true;
        };
        const auto takeChunk = [this] (const uint8_t*, uint64_t offset, uint64_t chunkSize) {
            const uint8_t* chunk = pdta.data() + offset;
            return takeTable (chunk, chunk + 8, (size_t) chunkSize);
        };
        return walkChunks (pdta.size(), headerFromMemory, takeChunk);
    }

    juce::String takeTable (const uint8_t* chunk, const uint8_t* chunkData, size_t chunkSize)
    {
        // In the order of tableIds and sawTable.
        struct Entry
        {
            size_t recordSize;
            Table* table;
        };
        const Entry entries[] = { { phdrSize, &phdr }, { bagSize, &pbag }, { genSize, &pgen }, { instSize, &inst },
                                  { bagSize, &ibag },  { genSize, &igen }, { shdrSize, &shdr } };
        for (size_t i = 0; i < std::size (entries); ++i)
        {
            const char* const id = tableIds[i];
            if (! isId (chunk, id))
                continue;
            if (sawTable[i])
                return juce::String ("it holds the table \"") + id + "\" twice";
            if (chunkSize % entries[i].recordSize != 0)
                return juce::String ("the table \"") + id + "\" is damaged: it holds no whole number of records";
            if (chunkSize < entries[i].recordSize)
                return juce::String ("the table \"") + id + "\" has no terminal record";
            sawTable[i] = true;
            *entries[i].table = { chunkData, chunkSize / entries[i].recordSize };
        }
        return {}; // pmod, imod and anything unknown are skipped
    }

    /** Bag and generator indexes rise and stay inside their tables; every
        instrument and sample index names a record. */
    juce::String checkHydra() const
    {
        const auto rising = [] (const Table& headers, size_t recordSize, size_t indexOffset, const Table& target) {
            size_t previous = 0;
            for (size_t i = 0; i < headers.count; ++i)
            {
                const size_t index = u16 (headers.record (i, recordSize) + indexOffset);
                if (index < previous || index >= target.count)
                    return false;
                previous = index;
            }
            return true;
        };
        if (! rising (phdr, phdrSize, 24, pbag) || ! rising (pbag, bagSize, 0, pgen)
            || ! rising (inst, instSize, 20, ibag) || ! rising (ibag, bagSize, 0, igen))
            return "the zone table is damaged: its indexes are out of order or out of range";

        for (size_t i = 0; i + 1 < pgen.count; ++i)
            if (u16 (pgen.record (i, genSize)) == instrument && (size_t) u16 (pgen.record (i, genSize) + 2) + 1 >= inst.count)
                return "the zone table is damaged: a preset names an instrument the bank does not hold";
        for (size_t i = 0; i + 1 < igen.count; ++i)
            if (u16 (igen.record (i, genSize)) == sampleID && (size_t) u16 (igen.record (i, genSize) + 2) + 1 >= shdr.count)
                return "the zone table is damaged: an instrument names a sample the bank does not hold";
        return {};
    }

    //==========================================================================
    /** The generators of each zone of one header (preset or instrument):
        the global zone first when there is one (it is the first zone and
        lacks the terminal generator), then the zones that end in it. */
    std::vector<ZoneGenerators> zonesOf (const Table& headers, size_t recordSize, size_t bagOffset, size_t header,
                                         const Table& bags, const Table& gens, Generator terminal,
                                         ZoneGenerators& global) const
    {
        std::vector<ZoneGenerators> zones;
        global = {};
        const size_t firstBag = u16 (headers.record (header, recordSize) + bagOffset);
        const size_t endBag = u16 (headers.record (header + 1, recordSize) + bagOffset);
        for (size_t bag = firstBag; bag < endBag; ++bag)
        {
            ZoneGenerators zone;
            bool terminated = false;
            const size_t firstGen = u16 (bags.record (bag, bagSize));
            const size_t endGen = u16 (bags.record (bag + 1, bagSize));
            for (size_t g = firstGen; g < endGen && ! terminated; ++g)
            {
                const uint8_t* record = gens.record (g, genSize);
                const uint16_t oper = u16 (record);
                if (oper >= numGenerators)
                    continue;
                const uint16_t raw = u16 (record + 2);
                const bool unsignedAmount = oper == instrument || oper == sampleID || oper == keyRange || oper == velRange;
                zone.values[oper] = unsignedAmount ? (int) raw : (int) (int16_t) raw;
                terminated = oper == terminal; // generators after the terminal one do not count
            }
            if (terminated)
                zones.push_back (zone);
            else if (bag == firstBag)
                global = zone;
        }
        return zones;
    }

    static ZoneGenerators merged (const ZoneGenerators& global, const ZoneGenerators& zone)
    {
        ZoneGenerators result = global;
        for (size_t g = 0; g < numGenerators; ++g)
            if (zone.values[g].has_value())
                result.values[g] = zone.values[g];
        return result;
    }

    /** Every zone once, merged with its global zone and reduced to what a
        region needs: the work of opening grows with the zones, not with
        how often presets pair with them. */
    void summarise (Sf2Bank::Zones& summary, int64_t points) const
    {
        summary.zonesOfInstrument.assign (inst.count, { 0, 0 });
        for (size_t i = 0; i + 1 < inst.count; ++i)
        {
            ZoneGenerators global;
            const auto zones = zonesOf (inst, instSize, 20, i, ibag, igen, sampleID, global);
            summary.zonesOfInstrument[i] = { (int) summary.instrumentZones.size(), (int) zones.size() };
            for (const auto& zone : zones)
                summary.instrumentZones.push_back (instrumentZoneOf (merged (global, zone), points, summary.leftOutReasons));
        }
    }

    Sf2Bank::Zones::InstrumentZone instrumentZoneOf (const ZoneGenerators& zone, int64_t points,
                                                     std::vector<Sf2Bank::LeftOut>& summaryReasons) const
    {
        Sf2Bank::Zones::InstrumentZone summary;
        summary.keys = rangeOf (zone, keyRange);
        summary.velocities = rangeOf (zone, velRange);

        const size_t header = (size_t) zone.get (sampleID, 0);
        const uint8_t* record = shdr.record (header, shdrSize);
        const uint32_t rate = u32 (record + 36);
        const uint16_t type = u16 (record + 44);
        const auto offset = [&zone] (Generator fine, Generator coarse) {
            return (int64_t) zone.get (fine, 0) + (int64_t) zone.get (coarse, 0) * 32768;
        };

        auto& region = summary.region;
        region.sample = (int) header;
        region.sampleRate = (double) rate;
        region.sampleStart = (int64_t) u32 (record + 20);
        region.sampleEnd = (int64_t) u32 (record + 24);
        region.start = (int64_t) u32 (record + 20) + offset (startAddrsOffset, startAddrsCoarseOffset);
        region.end = (int64_t) u32 (record + 24) + offset (endAddrsOffset, endAddrsCoarseOffset);
        region.loopStart = (int64_t) u32 (record + 28) + offset (startloopAddrsOffset, startloopAddrsCoarseOffset);
        region.loopEnd = (int64_t) u32 (record + 32) + offset (endloopAddrsOffset, endloopAddrsCoarseOffset);
        // Why a zone's sample cannot be played, in the order a musician
        // would look: the sample itself, then where its points lie.
        juce::String why;
        if (! SampleRates::accepts ((double) rate))
            why = SampleRates::refusal (juce::String (rate));
        else if ((type & romSampleBit) != 0)
            why = "It is kept in a synthesiser's ROM, not in the bank";
        else if (region.start < 0)
            why = "Its points start before the bank's sample data";
        else if (region.end > points || region.start >= points)
            why = "Its points end at point " + juce::String (juce::jmax (region.start + 1, region.end)) + ", beyond the bank's "
                + juce::String (points) + " points of sample data";
        else if (region.start >= region.end)
            why = "It holds no points";
        summary.playable = why.isEmpty();
        if (! summary.playable)
            summary.leftOut = leftOutReason (summaryReasons, (int) header, nameOf (record), why);
        const int modes = zone.get (sampleModes, 0) & 3;
        region.looped = (modes == 1 || modes == 3) && region.loopStart >= region.start
                        && region.loopStart < region.loopEnd && region.loopEnd <= region.end;
        if (! region.looped)
            region.loopStart = region.loopEnd = 0;

        region.group = std::max (0, zone.get (exclusiveClass, 0));
        const int overriding = zone.get (overridingRootKey, -1);
        const int original = record[40];
        region.rootKey = overriding >= 0 && overriding <= 127 ? overriding : (original <= 127 ? original : 60);
        region.transpose = zone.get (coarseTune, 0);
        region.tune = zone.get (fineTune, 0) + (int) (int8_t) record[41];
        region.keyTracking = zone.get (scaleTuning, 100);
        return summary;
    }

    /** The place of a sample's reason in the list, added when new. */
    static int leftOutReason (std::vector<Sf2Bank::LeftOut>& reasons, int sample, const juce::String& name, const juce::String& why)
    {
        for (size_t i = 0; i < reasons.size(); ++i)
            if (reasons[i].sample == sample && reasons[i].reason == why)
                return (int) i;
        reasons.push_back ({ sample, name, why });
        return (int) reasons.size() - 1;
    }

    /** What the user is told of the samples that instruments play and that
        are left out: their number, the first and why. */
    static juce::String leftOutNote (const Sf2Bank::Zones& summary)
    {
        // A sample that another zone plays is not left out.
        std::set<int> played;
        for (const auto& zone : summary.instrumentZones)
            if (zone.playable)
                played.insert (zone.region.sample);
        std::vector<Sf2Bank::LeftOut> samples;
        for (const auto& zone : summary.instrumentZones)
            if (zone.leftOut >= 0 && played.count (summary.leftOutReasons[(size_t) zone.leftOut].sample) == 0)
                samples.push_back (summary.leftOutReasons[(size_t) zone.leftOut]);
        return Sf2Bank::describe (samples);
    }

    /** The sub-sounds and their preset zones; refuses a bank whose presets
        pair with more instrument zones than maxZonePairs, or one of whose
        sub-sounds holds more than maxRegions regions. */
    juce::String buildSubsounds (Sf2Bank& bank) const
    {
        auto& summary = *bank.zones;
        int64_t pairs = 0;
        for (size_t p = 0; p + 1 < phdr.count; ++p)
        {
            Sf2Bank::Subsound subsound;
            subsound.name = nameOf (phdr.record (p, phdrSize));
            subsound.firstZone = (int) summary.presetZones.size();

            ZoneGenerators presetGlobal;
            for (const auto& zone : zonesOf (phdr, phdrSize, 24, p, pbag, pgen, instrument, presetGlobal))
            {
                const auto preset = merged (presetGlobal, zone);
                Sf2Bank::Zones::PresetZone reduced;
                reduced.keys = rangeOf (preset, keyRange);
                reduced.velocities = rangeOf (preset, velRange);
                reduced.instrument = preset.get (instrument, 0);
                reduced.coarseTune = preset.get (coarseTune, 0);
                reduced.fineTune = preset.get (fineTune, 0);
                reduced.scaleTuning = preset.get (scaleTuning, 0);
                summary.presetZones.push_back (reduced);
                pairs += summary.zonesOfInstrument[(size_t) reduced.instrument].second;
            }
            subsound.numZones = (int) summary.presetZones.size() - subsound.firstZone;
            bank.subsounds.push_back (std::move (subsound));
        }

        if (pairs > Sf2Bank::maxZonePairs)
        {
            bank.beyondBounds = true;
            return "Refused: more than " + juce::String (Sf2Bank::maxZonePairs) + " regions in the bank";
        }
        for (auto& subsound : bank.subsounds)
        {
            int64_t regions = 0;
            for (int z = subsound.firstZone; z < subsound.firstZone + subsound.numZones; ++z)
            {
                const auto& preset = summary.presetZones[(size_t) z];
                const auto [first, count] = summary.zonesOfInstrument[(size_t) preset.instrument];
                for (int i = first; i < first + count; ++i)
                    if (summary.regionOf (preset, summary.instrumentZones[(size_t) i]))
                        ++regions;
            }
            if (regions > Sf2Bank::maxRegions)
            {
                bank.beyondBounds = true;
                return "Refused: \"" + subsound.name + "\" holds more than " + juce::String (Sf2Bank::maxRegions)
                     + " regions";
            }
            subsound.numRegions = (int) regions;
        }
        return {};
    }
};

//==============================================================================
Sf2Bank::Sf2Bank() = default;
Sf2Bank::~Sf2Bank() = default;
Sf2Bank::Sf2Bank (Sf2Bank&&) noexcept = default;
Sf2Bank& Sf2Bank::operator= (Sf2Bank&&) noexcept = default;

Sf2Bank Sf2Bank::read (const void* bytes, size_t numBytes)
{
    MemorySource source (static_cast<const uint8_t*> (bytes), bytes != nullptr ? numBytes : 0);
    return Sf2Reader (source).run (nullptr);
}

Sf2Bank Sf2Bank::readFile (const juce::File& file)
{
    auto stream = std::make_shared<RegularFileInputStream> (file);
    if (! stream->openedOk())
    {
        Sf2Bank refused;
        const auto status = stream->getStatus();
        refused.failure = status == RegularFileInputStream::Status::missing          ? "the file does not exist"
                        : status == RegularFileInputStream::Status::notRegularFile ? "it is not a regular file"
                                                                                   : "the file cannot be read";
        return refused;
    }
    FileSource source (stream);
    auto bank = Sf2Reader (source).run (stream);
    bank.file = file;
    return bank;
}

juce::String Sf2Bank::getSubsoundName (int index) const
{
    if (! juce::isPositiveAndBelow (index, (int) subsounds.size()))
        return {};
    // A name that leaves nothing to show or to name a file by: the number.
    const auto& name = subsounds[(size_t) index].name;
    if (juce::File::createLegalFileName (name).trim().isEmpty())
        return "Sub-sound " + juce::String (index + 1);
    return name;
}

std::vector<Sf2Bank::Region> Sf2Bank::getRegions (int index) const
{
    std::vector<Region> regions;
    if (! juce::isPositiveAndBelow (index, (int) subsounds.size()) || zones == nullptr)
        return regions;
    const auto& subsound = subsounds[(size_t) index];
    for (int z = subsound.firstZone; z < subsound.firstZone + subsound.numZones; ++z)
    {
        const auto& preset = zones->presetZones[(size_t) z];
        const auto [first, count] = zones->zonesOfInstrument[(size_t) preset.instrument];
        for (int i = first; i < first + count && (int) regions.size() < maxRegions; ++i)
            if (auto region = zones->regionOf (preset, zones->instrumentZones[(size_t) i]))
                regions.push_back (*region);
    }
    return regions;
}

std::vector<Sf2Bank::LeftOut> Sf2Bank::getLeftOut (int index) const
{
    std::vector<LeftOut> samples;
    if (! juce::isPositiveAndBelow (index, (int) subsounds.size()) || zones == nullptr)
        return samples;
    const auto& subsound = subsounds[(size_t) index];
    std::vector<bool> named (zones->leftOutReasons.size());
    std::set<int> played;
    for (int z = subsound.firstZone; z < subsound.firstZone + subsound.numZones; ++z)
    {
        const auto& preset = zones->presetZones[(size_t) z];
        const auto [first, count] = zones->zonesOfInstrument[(size_t) preset.instrument];
        for (int i = first; i < first + count; ++i)
        {
            const auto& zone = zones->instrumentZones[(size_t) i];
            if (! Zones::overlap (preset, zone))
                continue;
            if (zone.playable)
                played.insert (zone.region.sample);
            else if (! named[(size_t) zone.leftOut])
            {
                named[(size_t) zone.leftOut] = true;
                samples.push_back (zones->leftOutReasons[(size_t) zone.leftOut]);
            }
        }
    }
    // A sample that a region of the sub-sound plays is not left out.
    samples.erase (std::remove_if (samples.begin(), samples.end(), [&played] (const LeftOut& s) { return played.count (s.sample) != 0; }),
                   samples.end());
    return samples;
}

juce::String Sf2Bank::describe (std::vector<LeftOut> samples)
{
    if (samples.empty())
        return {};
    std::stable_sort (samples.begin(), samples.end(), [] (const LeftOut& a, const LeftOut& b) { return a.sample < b.sample; });
    std::set<int> distinct;
    for (const auto& sample : samples)
        distinct.insert (sample.sample);
    const auto& first = samples.front();
    const auto name = "\"" + first.name + "\"";
    return (distinct.size() == 1 ? name + " is left out. "
                                 : juce::String (distinct.size()) + " samples are left out, " + name + " first. ")
         + first.reason + ".";
}

int Sf2Bank::getNumRegions (int index) const
{
    return juce::isPositiveAndBelow (index, (int) subsounds.size()) ? subsounds[(size_t) index].numRegions : 0;
}

bool Sf2Bank::readPoints (int64_t first, int count, int16_t* destination) const
{
    if (points == nullptr || count < 0 || first < 0 || first > numPoints || count > numPoints - first)
        return false;
    if (count == 0)
        return true;
    if (! points->read ((uint64_t) first * 2, destination, (size_t) count * 2))
        return false;
#if JUCE_BIG_ENDIAN
    for (int i = 0; i < count; ++i)
        destination[i] = (int16_t) juce::ByteOrder::swap ((uint16_t) destination[i]);
#endif
    return true;
}
