#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

/** Writes SoundFont 2 banks for tests, fuzz seeds and benchmarks: the
    presets, instruments and samples are described as plain records, and
    write() lays out "RIFF sfbk" with INFO, sdta/smpl and the nine pdta
    tables, terminal records included. Generators are written in the order
    given, so a test can also build malformed zones. writeFile() writes a
    bank of hundreds of MB to a file without holding its points. */
namespace sf2writer
{
struct Gen
{
    uint16_t oper;
    uint16_t amount;
};

inline Gen range (uint16_t oper, int low, int high) { return { oper, (uint16_t) ((low & 0xff) | ((high & 0xff) << 8)) }; }
inline Gen value (uint16_t oper, int amount) { return { oper, (uint16_t) (int16_t) amount }; }

using Zone = std::vector<Gen>;

struct Preset
{
    std::string name;
    std::vector<Zone> zones; // a zone without generator 41 first = global zone
};

struct Instrument
{
    std::string name;
    std::vector<Zone> zones; // a zone without generator 53 first = global zone
};

struct SampleHeader
{
    std::string name;
    uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0, rate = 44100;
    uint8_t originalPitch = 60;
    int8_t correction = 0;
    uint16_t type = 1;
};

struct Bank
{
    std::vector<int16_t> points;
    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<SampleHeader> samples;
};

class Bytes
{
public:
    std::vector<uint8_t> data;

    void id (const char* four) { data.insert (data.end(), four, four + 4); }
    void u8 (uint8_t v) { data.push_back (v); }
    void u16 (uint16_t v) { u8 ((uint8_t) v); u8 ((uint8_t) (v >> 8)); }
    void u32 (uint32_t v) { u16 ((uint16_t) v); u16 ((uint16_t) (v >> 16)); }
    void name (const std::string& s)
    {
        for (size_t i = 0; i < 20; ++i)
            u8 (i < s.size() ? (uint8_t) s[i] : 0);
    }
    void chunk (const char* four, const Bytes& body)
    {
        id (four);
        u32 ((uint32_t) body.data.size());
        data.insert (data.end(), body.data.begin(), body.data.end());
        if (body.data.size() % 2 != 0)
            u8 (0);
    }
    void list (const char* type, const Bytes& body)
    {
        Bytes inner;
        inner.id (type);
        inner.data.insert (inner.data.end(), body.data.begin(), body.data.end());
        chunk ("LIST", inner);
    }
};

inline std::vector<uint8_t> write (const Bank& bank)
{
    Bytes info, sdta, pdta;
    Bytes ifil;
    ifil.u16 (2);
    ifil.u16 (1);
    info.chunk ("ifil", ifil);

    Bytes smpl;
    for (auto p : bank.points)
        smpl.u16 ((uint16_t) p);
    sdta.chunk ("smpl", smpl);

    Bytes phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
    uint16_t bagIndex = 0, genIndex = 0;
    for (size_t i = 0; i < bank.presets.size(); ++i)
    {
        phdr.name (bank.presets[i].name);
        phdr.u16 ((uint16_t) i);
        phdr.u16 (0);
        phdr.u16 (bagIndex);
        phdr.u32 (0);
        phdr.u32 (0);
        phdr.u32 (0);
        for (const auto& zone : bank.presets[i].zones)
        {
            pbag.u16 (genIndex);
            pbag.u16 (0);
            for (const auto& g : zone)
            {
                pgen.u16 (g.oper);
                pgen.u16 (g.amount);
                ++genIndex;
            }
            ++bagIndex;
        }
    }
    phdr.name ("EOP");
    phdr.u16 (0);
    phdr.u16 (0);
    phdr.u16 (bagIndex);
    phdr.u32 (0);
    phdr.u32 (0);
    phdr.u32 (0);
    pbag.u16 (genIndex);
    pbag.u16 (0);
    pgen.u32 (0);
    for (int i = 0; i < 10; ++i)
        pmod.u8 (0);

    bagIndex = 0;
    genIndex = 0;
    for (const auto& instrument : bank.instruments)
    {
        inst.name (instrument.name);
        inst.u16 (bagIndex);
        for (const auto& zone : instrument.zones)
        {
            ibag.u16 (genIndex);
            ibag.u16 (0);
            for (const auto& g : zone)
            {
                igen.u16 (g.oper);
                igen.u16 (g.amount);
                ++genIndex;
            }
            ++bagIndex;
        }
    }
    inst.name ("EOI");
    inst.u16 (bagIndex);
    ibag.u16 (genIndex);
    ibag.u16 (0);
    igen.u32 (0);
    for (int i = 0; i < 10; ++i)
        imod.u8 (0);

    for (const auto& s : bank.samples)
    {
        shdr.name (s.name);
        shdr.u32 (s.start);
        shdr.u32 (s.end);
        shdr.u32 (s.loopStart);
        shdr.u32 (s.loopEnd);
        shdr.u32 (s.rate);
        shdr.u8 (s.originalPitch);
        shdr.u8 ((uint8_t) s.correction);
        shdr.u16 (0);
        shdr.u16 (s.type);
    }
    shdr.name ("EOS");
    for (int i = 0; i < 26; ++i)
        shdr.u8 (0);

    pdta.chunk ("phdr", phdr);
    pdta.chunk ("pbag", pbag);
    pdta.chunk ("pmod", pmod);
    pdta.chunk ("pgen", pgen);
    pdta.chunk ("inst", inst);
    pdta.chunk ("ibag", ibag);
    pdta.chunk ("imod", imod);
    pdta.chunk ("igen", igen);
    pdta.chunk ("shdr", shdr);

    Bytes form;
    form.id ("sfbk");
    form.list ("INFO", info);
    form.list ("sdta", sdta);
    form.list ("pdta", pdta);

    Bytes file;
    file.chunk ("RIFF", form);
    return std::move (file.data);
}

/** Writes a bank whose sample chunk holds `points` points made by pointAt,
    without holding them in memory: the bank is laid out with a one-point
    chunk (whatever bank.points holds is ignored) and the points are put in
    its place as they are made. False when the file could not be written. */
inline bool writeFile (Bank bank, int64_t points, const std::function<int16_t (int64_t)>& pointAt, const std::string& path)
{
    bank.points = { 0 };
    const auto layout = write (bank);
    // The layout: RIFF header, INFO list, then "LIST" size "sdta" "smpl" size, one point, pdta.
    size_t smpl = 0;
    for (size_t i = 0; i + 4 <= layout.size(); ++i)
        if (std::equal (layout.begin() + (long) i, layout.begin() + (long) i + 4, "smpl"))
        {
            smpl = i;
            break;
        }
    const auto put32 = [] (std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b[at + (size_t) k] = (uint8_t) (v >> (8 * k));
    };
    const auto grow = (uint32_t) (points * 2 - 2);
    auto head = std::vector<uint8_t> (layout.begin(), layout.begin() + (long) smpl + 8);
    const auto tail = std::vector<uint8_t> (layout.begin() + (long) smpl + 10, layout.end());
    put32 (head, 4, (uint32_t) (layout.size() - 8 + grow));
    put32 (head, smpl - 8, 4 + 8 + 2 + grow); // the sdta list: its type, the smpl header, the points
    put32 (head, smpl + 4, (uint32_t) (points * 2));

    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (head.data()), (std::streamsize) head.size());
    std::vector<int16_t> block (1 << 20);
    for (int64_t done = 0; done < points && out;)
    {
        const auto n = (size_t) std::min<int64_t> ((int64_t) block.size(), points - done);
        for (size_t i = 0; i < n; ++i)
            block[i] = pointAt (done + (int64_t) i);
        out.write (reinterpret_cast<const char*> (block.data()), (std::streamsize) (n * 2));
        done += (int64_t) n;
    }
    out.write (reinterpret_cast<const char*> (tail.data()), (std::streamsize) tail.size());
    out.close();
    return ! out.fail();
}

/** The structure of a bank shaped like a General MIDI bank, for a sample
    chunk of `points` points: 1,400 looped samples of three rates filling
    the chunk, 128 instruments of 10 zones on their own samples, 8 drum kits
    of 60 zones over 120 drum samples, and 190 sub-sounds: the 128
    instruments, the 8 kits and 54 variations that play instruments again,
    retuned. Its points are left to writeFile. */
inline Bank generalMidiShaped (int64_t points)
{
    constexpr int melodic = 128, zonesPerInstrument = 10, kits = 8, drumSamples = 120, zonesPerKit = 60, variations = 54;
    constexpr int samples = melodic * zonesPerInstrument + drumSamples;
    constexpr uint32_t rates[] = { 44100, 32000, 22050 };
    Bank bank;
    // Lengths from a third to 1.7 times the mean, in a fixed pattern, filling the chunk.
    std::vector<int64_t> weights;
    int64_t sum = 0;
    for (int s = 0; s < samples; ++s)
    {
        weights.push_back (2 + (s * 37) % 41);
        sum += weights.back();
    }
    int64_t start = 0;
    const int64_t spare = points - (int64_t) samples * 46;
    for (int s = 0; s < samples; ++s)
    {
        const auto length = s + 1 < samples ? weights[(size_t) s] * spare / sum : points - start - 46;
        const auto begin = (uint32_t) start, end = (uint32_t) (start + length);
        bank.samples.push_back ({ "s" + std::to_string (s), begin, end, begin + (uint32_t) (length / 2), end - 100,
                                  rates[s % 3], (uint8_t) (24 + s % 80), 0, 1 });
        start += length + 46;
    }
    for (int i = 0; i < melodic; ++i)
    {
        Instrument instrument { "melodic " + std::to_string (i), {} };
        for (int z = 0; z < zonesPerInstrument; ++z)
            instrument.zones.push_back ({ range (43, z * 128 / zonesPerInstrument, (z + 1) * 128 / zonesPerInstrument - 1),
                                          value (54, 1), value (53, i * zonesPerInstrument + z) });
        bank.instruments.push_back (instrument);
        bank.presets.push_back ({ "Program " + std::to_string (i), { { value (41, i) } } });
    }
    for (int k = 0; k < kits; ++k)
    {
        Instrument kit { "kit " + std::to_string (k), {} };
        for (int z = 0; z < zonesPerKit; ++z)
            kit.zones.push_back ({ range (43, 30 + z, 30 + z), value (57, z % 3),
                                   value (53, melodic * zonesPerInstrument + (k * 17 + z) % drumSamples) });
        bank.instruments.push_back (kit);
        bank.presets.push_back ({ "Kit " + std::to_string (k), { { value (41, melodic + k) } } });
    }
    for (int v = 0; v < variations; ++v)
        bank.presets.push_back ({ "Variation " + std::to_string (v), { { value (51, v % 5 - 2), value (41, (v * 7) % melodic) } } });
    return bank;
}

/** One sub-sound of 50,000 zones: 500 preset zones over an instrument of
    100 zones, each playing 35,000 points of its own (100 files, 7 MB). */
inline Bank fiftyThousandZones()
{
    Bank bank;
    bank.points.resize (100 * 40000 + 46);
    for (size_t i = 0; i < bank.points.size() - 46; ++i)
        bank.points[i] = (int16_t) ((i * 7919) % 60000 - 30000);
    bank.samples.push_back ({ "all", 0, 35000, 100, 34900, 44100, 60, 0, 1 });
    Instrument many { "many", {} };
    for (int z = 0; z < 100; ++z)
    {
        const int offset = z * 40000;
        many.zones.push_back ({ range (43, z % 128, z % 128), value (4, offset / 32768), value (0, offset % 32768),
                                value (12, offset / 32768), value (1, offset % 32768), value (45, offset / 32768),
                                value (2, offset % 32768), value (50, offset / 32768), value (3, offset % 32768), value (54, 1),
                                value (53, 0) });
    }
    bank.instruments = { many };
    Preset preset { "Fifty thousand", {} };
    for (int p = 0; p < 500; ++p)
        preset.zones.push_back ({ range (44, p % 128, p % 128), value (41, 0) });
    bank.presets = { preset };
    return bank;
}

/** One preset over one instrument over one sample: the smallest playable bank. */
inline Bank minimal (int frames = 1000, uint32_t rate = 44100)
{
    Bank bank;
    for (int i = 0; i < frames; ++i)
        bank.points.push_back ((int16_t) ((i * 97) % 20000 - 10000));
    for (int i = 0; i < 46; ++i)
        bank.points.push_back (0);
    bank.samples.push_back ({ "tone", 0, (uint32_t) frames, 100, 900, rate, 60, 0, 1 });
    bank.instruments.push_back ({ "inst", { { range (43, 0, 127), value (54, 1), value (53, 0) } } });
    bank.presets.push_back ({ "Piano", { { value (41, 0) } } });
    return bank;
}
/** A sine of 441 Hz at 44.1 kHz, 100 points a cycle at amplitude 16000, for
    4410 points (and the format's 46 zero points): sample "sine" on A4 (69)
    with one cycle looped (1000-1100), instrument "sine" playing it looped,
    preset "Sine". */
inline Bank loopedSine()
{
    Bank bank;
    for (int i = 0; i < 4410; ++i)
        bank.points.push_back ((int16_t) std::lround (16000.0 * std::sin (2.0 * 3.14159265358979323846 * i / 100.0)));
    for (int i = 0; i < 46; ++i)
        bank.points.push_back (0);
    bank.samples.push_back ({ "sine", 0, 4410, 1000, 1100, 44100, 69, 0, 1 });
    bank.instruments.push_back ({ "sine", { { value (54, 1), value (53, 0) } } });
    bank.presets.push_back ({ "Sine", { { value (41, 0) } } });
    return bank;
}
} // namespace sf2writer
