#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/** Writes small SoundFont 2 banks for tests, fuzz seeds and benchmarks: the
    presets, instruments and samples are described as plain records, and
    write() lays out "RIFF sfbk" with INFO, sdta/smpl and the nine pdta
    tables, terminal records included. Generators are written in the order
    given, so a test can also build malformed zones. */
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
