#include "state/Sf2Bank.h"

#include "samples/BoundedFileReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>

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
} // namespace

/** The parsing work, kept out of the header. */
class Sf2Reader
{
public:
    Sf2Reader (const uint8_t* d, size_t n) : data (d), size (n) {}

    Sf2Bank run()
    {
        Sf2Bank bank;
        bank.failure = parse (bank);
        if (bank.failure.isNotEmpty())
        {
            bank.subsounds.clear();
            bank.samples.clear();
        }
        return bank;
    }

private:
    const uint8_t* data;
    size_t size;

    const uint8_t* smpl = nullptr;
    size_t smplBytes = 0;
    bool sawSdta = false, sawPdta = false;
    Table phdr, pbag, pgen, inst, ibag, igen, shdr;
    bool sawTable[7] {};

    juce::String parse (Sf2Bank& bank)
    {
        if (size < 12 || ! isId (data, "RIFF") || ! isId (data + 8, "sfbk"))
            return "Not a SoundFont 2 file";
        const uint64_t riffSize = u32 (data + 4);
        if (riffSize < 4 || riffSize + 8 > size)
            return "The bank's chunk runs past the end of the file";

        if (auto error = walkChunks (data + 12, (size_t) riffSize - 4, 0); error.isNotEmpty())
            return error;
        if (! sawSdta || smpl == nullptr)
            return "The bank holds no sample data";
        if (! sawPdta)
            return "The bank holds no preset data";
        for (bool seen : sawTable)
            if (! seen)
                return "The bank's preset data misses a table";

        if (auto error = checkHydra(); error.isNotEmpty())
            return error;

        auto points = std::make_shared<std::vector<int16_t>> (smplBytes / 2);
#if JUCE_LITTLE_ENDIAN
        std::memcpy (points->data(), smpl, points->size() * 2);
#else
        for (size_t i = 0; i < points->size(); ++i)
            (*points)[i] = (int16_t) u16 (smpl + 2 * i);
#endif

        buildSamples (bank, points);
        buildSubsounds (bank);
        return {};
    }

    /** Walks the chunks of a body; depth 0 is the form, 1 a LIST inside it. */
    juce::String walkChunks (const uint8_t* body, size_t bodySize, int depth)
    {
        size_t offset = 0;
        while (offset + 8 <= bodySize)
        {
            const uint8_t* chunk = body + offset;
            const uint64_t chunkSize = u32 (chunk + 4);
            if (chunkSize > bodySize - offset - 8)
                return "A chunk runs past the end of its parent";
            const uint8_t* chunkData = chunk + 8;

            if (depth == 0 && isId (chunk, "LIST"))
            {
                if (chunkSize < 4)
                    return "A list chunk has no type";
                const bool sdta = isId (chunkData, "sdta"), pdta = isId (chunkData, "pdta");
                if (sdta || pdta)
                {
                    if ((sdta && sawSdta) || (pdta && sawPdta))
                        return "The bank holds a list twice";
                    (sdta ? sawSdta : sawPdta) = true;
                    currentList = sdta ? List::sdta : List::pdta;
                    if (auto error = walkChunks (chunkData + 4, (size_t) chunkSize - 4, 1); error.isNotEmpty())
                        return error;
                    currentList = List::none;
                }
            }
            else if (depth == 1)
            {
                if (auto error = takeSubchunk (chunk, chunkData, (size_t) chunkSize); error.isNotEmpty())
                    return error;
            }

            // Chunks are word aligned; a pad byte may be missing at the very end.
            offset += 8 + (size_t) chunkSize + (size_t) (chunkSize & 1);
        }
        return {};
    }

    enum class List { none, sdta, pdta };
    List currentList = List::none;

    juce::String takeSubchunk (const uint8_t* chunk, const uint8_t* chunkData, size_t chunkSize)
    {
        if (currentList == List::sdta)
        {
            if (isId (chunk, "smpl"))
            {
                smpl = chunkData;
                smplBytes = chunkSize & ~(size_t) 1;
            }
            return {};
        }

        struct Entry
        {
            const char* id;
            size_t recordSize;
            Table* table;
        };
        const Entry entries[] = { { "phdr", phdrSize, &phdr }, { "pbag", bagSize, &pbag }, { "pgen", genSize, &pgen },
                                  { "inst", instSize, &inst }, { "ibag", bagSize, &ibag }, { "igen", genSize, &igen },
                                  { "shdr", shdrSize, &shdr } };
        for (size_t i = 0; i < std::size (entries); ++i)
        {
            if (! isId (chunk, entries[i].id))
                continue;
            if (sawTable[i])
                return juce::String ("The bank holds the table ") + entries[i].id + " twice";
            if (chunkSize % entries[i].recordSize != 0 || chunkSize < entries[i].recordSize)
                return juce::String ("The table ") + entries[i].id + " has no terminal record";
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
            return "The bank's zone indexes are out of order or out of range";

        for (size_t i = 0; i + 1 < pgen.count; ++i)
            if (u16 (pgen.record (i, genSize)) == instrument && (size_t) u16 (pgen.record (i, genSize) + 2) + 1 >= inst.count)
                return "A preset names an instrument the bank does not hold";
        for (size_t i = 0; i + 1 < igen.count; ++i)
            if (u16 (igen.record (i, genSize)) == sampleID && (size_t) u16 (igen.record (i, genSize) + 2) + 1 >= shdr.count)
                return "An instrument names a sample the bank does not hold";
        return {};
    }

    std::vector<int> sampleObjectOfHeader; // per shdr record; -1 when unplayable

    void buildSamples (Sf2Bank& bank, const std::shared_ptr<const std::vector<int16_t>>& points)
    {
        std::map<uint32_t, int> objectOfRate;
        sampleObjectOfHeader.assign (shdr.count, -1);
        for (size_t i = 0; i + 1 < shdr.count; ++i)
        {
            const uint8_t* record = shdr.record (i, shdrSize);
            const uint32_t rate = u32 (record + 36);
            const uint16_t type = u16 (record + 44);
            if (rate == 0 || (type & romSampleBit) != 0)
                continue;
            auto [it, inserted] = objectOfRate.emplace (rate, (int) bank.samples.size());
            if (inserted)
                bank.samples.push_back ({ (double) rate, points });
            sampleObjectOfHeader[i] = it->second;
        }
    }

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

    void buildSubsounds (Sf2Bank& bank) const
    {
        const auto points = bank.samples.empty() ? (int64_t) 0 : bank.samples.front().getNumFrames();
        for (size_t p = 0; p + 1 < phdr.count; ++p)
        {
            Sf2Bank::Subsound subsound;
            subsound.name = nameOf (phdr.record (p, phdrSize));

            ZoneGenerators presetGlobal;
            for (const auto& presetZone : zonesOf (phdr, phdrSize, 24, p, pbag, pgen, instrument, presetGlobal))
            {
                const auto preset = merged (presetGlobal, presetZone);
                const size_t instrumentIndex = (size_t) preset.get (instrument, 0);

                ZoneGenerators instrumentGlobal;
                for (const auto& instrumentZone : zonesOf (inst, instSize, 20, instrumentIndex, ibag, igen, sampleID, instrumentGlobal))
                {
                    const auto zone = merged (instrumentGlobal, instrumentZone);
                    if (auto region = regionOf (preset, zone, points))
                        subsound.regions.push_back (*region);
                }
            }
            bank.subsounds.push_back (std::move (subsound));
        }
    }

    std::optional<Sf2Bank::Region> regionOf (const ZoneGenerators& preset, const ZoneGenerators& zone, int64_t points) const
    {
        const size_t header = (size_t) zone.get (sampleID, 0);
        if (sampleObjectOfHeader[header] < 0)
            return std::nullopt;

        const Range keys = intersect (rangeOf (preset, keyRange), rangeOf (zone, keyRange));
        const Range velocities = intersect (rangeOf (preset, velRange), rangeOf (zone, velRange));
        if (keys.low > keys.high || velocities.low > velocities.high || keys.high > 127 || velocities.high > 127)
            return std::nullopt;

        const uint8_t* record = shdr.record (header, shdrSize);
        const auto offset = [&zone] (Generator fine, Generator coarse) {
            return (int64_t) zone.get (fine, 0) + (int64_t) zone.get (coarse, 0) * 32768;
        };

        Sf2Bank::Region region;
        region.sampleIndex = sampleObjectOfHeader[header];
        region.keyLow = keys.low;
        region.keyHigh = keys.high;
        region.velocityLow = velocities.low;
        region.velocityHigh = velocities.high;
        region.start = (int64_t) u32 (record + 20) + offset (startAddrsOffset, startAddrsCoarseOffset);
        region.end = (int64_t) u32 (record + 24) + offset (endAddrsOffset, endAddrsCoarseOffset);
        region.loopStart = (int64_t) u32 (record + 28) + offset (startloopAddrsOffset, startloopAddrsCoarseOffset);
        region.loopEnd = (int64_t) u32 (record + 32) + offset (endloopAddrsOffset, endloopAddrsCoarseOffset);
        if (region.start < 0 || region.start > region.end || region.end > points)
            return std::nullopt;

        const int modes = zone.get (sampleModes, 0) & 3;
        region.looped = (modes == 1 || modes == 3) && region.loopStart >= region.start
                        && region.loopStart < region.loopEnd && region.loopEnd <= region.end;
        if (! region.looped)
            region.loopStart = region.loopEnd = 0;

        region.group = std::max (0, zone.get (exclusiveClass, 0));
        const int overriding = zone.get (overridingRootKey, -1);
        const int original = record[40];
        region.rootKey = overriding >= 0 && overriding <= 127 ? overriding : (original <= 127 ? original : 60);
        region.transpose = zone.get (coarseTune, 0) + preset.get (coarseTune, 0);
        region.tune = zone.get (fineTune, 0) + (int) (int8_t) record[41] + preset.get (fineTune, 0);
        region.keyTracking = zone.get (scaleTuning, 100) + preset.get (scaleTuning, 0);
        return region;
    }
};

Sf2Bank Sf2Bank::read (const void* bytes, size_t numBytes)
{
    return Sf2Reader (static_cast<const uint8_t*> (bytes), numBytes).run();
}

Sf2Bank Sf2Bank::readFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    const auto status = BoundedFileReader::readBytes (file, maxFileBytes, bytes);
    if (status != BoundedFileReader::Status::ok)
    {
        Sf2Bank refused;
        refused.failure = "The file " + BoundedFileReader::describe (status);
        return refused;
    }
    return read (bytes.getData(), bytes.getSize());
}

juce::String Sf2Bank::getSubsoundName (int index) const
{
    return juce::isPositiveAndBelow (index, (int) subsounds.size()) ? subsounds[(size_t) index].name : juce::String();
}

const std::vector<Sf2Bank::Region>& Sf2Bank::getRegions (int index) const
{
    static const std::vector<Region> none;
    return juce::isPositiveAndBelow (index, (int) subsounds.size()) ? subsounds[(size_t) index].regions : none;
}
