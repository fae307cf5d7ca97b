// Writes the SoundFont 2 fuzz target's seed banks into the folder given: the
// shapes a bank takes (one preset, two rates, a stereo pair, global zones, a
// ROM sample, no sample data, zones that pair into a million regions) and the
// ways a file breaks (truncated, oversize chunk sizes, wild indexes, no
// terminal records). Made by the suite before the replay,
// so no third-party bank is ever needed.

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/Sf2BankWriter.h"

using namespace sf2writer;

namespace
{
void save (const std::string& folder, const char* name, const std::vector<uint8_t>& bytes)
{
    const auto path = folder + "/" + name + ".sf2";
    if (auto* f = std::fopen (path.c_str(), "wb"))
    {
        std::fwrite (bytes.data(), 1, bytes.size(), f);
        std::fclose (f);
    }
}

size_t find (const std::vector<uint8_t>& bytes, const char* id)
{
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::equal (id, id + 4, bytes.begin() + (long) i))
            return i;
    return 0;
}

std::vector<uint8_t> withU32 (std::vector<uint8_t> bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4 && at + (size_t) i < bytes.size(); ++i)
        bytes[at + (size_t) i] = (uint8_t) (v >> (8 * i));
    return bytes;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return 1;
    const std::string folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories (folder, error);

    const auto minimalBank = write (minimal());
    save (folder, "minimal", minimalBank);

    auto twoRates = minimal();
    twoRates.samples.push_back ({ "low", 200, 600, 250, 550, 22050, 48, 5, 1 });
    twoRates.instruments.front().zones = { { range (43, 0, 59), value (54, 1), value (53, 0) },
                                           { range (43, 60, 127), value (54, 3), value (53, 1) } };
    save (folder, "two-rates", write (twoRates));

    auto stereo = minimal();
    stereo.samples = { { "left", 0, 500, 0, 0, 44100, 60, 0, 4 }, { "right", 500, 1000, 0, 0, 44100, 60, 0, 2 } };
    stereo.instruments.front().zones = { { value (53, 0) }, { value (53, 1) } };
    save (folder, "stereo-pair", write (stereo));

    auto globals = minimal();
    globals.instruments.front().zones = { { range (43, 20, 100), value (57, 2), value (51, -3) },
                                          { range (44, 0, 63), value (53, 0) },
                                          { range (44, 64, 127), value (58, 72), value (53, 0) } };
    globals.presets.front().zones = { { value (52, 25) }, { range (43, 30, 90), value (41, 0) } };
    globals.presets.push_back ({ "Second: Bright", { { value (41, 0) } } });
    save (folder, "global-zones", write (globals));

    auto rom = minimal();
    rom.samples.push_back ({ "rom", 0, 1000, 0, 0, 44100, 60, 0, 0x8001 });
    rom.instruments.front().zones.push_back ({ value (53, 1) });
    save (folder, "rom-sample", write (rom));

    auto emptyData = minimal();
    emptyData.points.clear();
    save (folder, "empty-smpl", write (emptyData));

    // Zones that pair up into a million regions: refused by the bound.
    auto pairings = minimal();
    pairings.instruments.front().zones.assign (1024, Zone { value (53, 0) });
    pairings.presets.front().zones.assign (1024, Zone { value (41, 0) });
    save (folder, "million-regions", write (pairings));

    save (folder, "truncated", std::vector<uint8_t> (minimalBank.begin(), minimalBank.begin() + (long) minimalBank.size() / 3));
    save (folder, "oversize-riff", withU32 (minimalBank, 4, 0xfffffff0u));
    save (folder, "oversize-smpl", withU32 (minimalBank, find (minimalBank, "smpl") + 4, 0x7ffffff0u));
    save (folder, "wild-bag-index", withU32 (minimalBank, find (minimalBank, "phdr") + 8 + 24, 0xffffu));
    save (folder, "wild-sample-index", withU32 (minimalBank, find (minimalBank, "igen") + 8 + 8 + 2, 0xfffe));
    save (folder, "no-terminals", withU32 (minimalBank, find (minimalBank, "shdr") + 4, 0));
    return 0;
}
