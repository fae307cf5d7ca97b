/*
 * Checks how Sf2Bank turns SoundFont bytes into subsounds, regions and sample points, and how it
 * refuses damaged or oversized input. A test starts from minimal() or a bank derived from it,
 * alters zones, samples or presets, serialises it with write() and parses the bytes back, either
 * from memory through readBank or from a temporary folder through readFile. The damage tests patch
 * single bytes of a valid bank, and the size test runs the reader in a child process with capped
 * memory. Expected numbers, such as the 1046 points in the messages, rest on what minimal()
 * builds, so a change there shifts them.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "common/AddressSpaceLimit.h"
#include "common/Sf2BankWriter.h"
#include "state/Sf2Bank.h"

using namespace sf2writer;

namespace
{
// The byte vector is gone when this returns, while the tests go on to ask the result for names,
// regions and points. The bank must therefore hold its own data: a reader that kept the pointer
// would be read after the bytes were freed.
Sf2Bank readBank (const Bank& bank)
{
    const auto bytes = write (bank);
    return Sf2Bank::read (bytes.data(), bytes.size());
}

/** One preset of presetZones zones, each naming the one instrument, which
    has instrumentZones zones on one sample: every pairing is a region. */
Bank pairings (int presetZones, int instrumentZones)
{
    // assign replaces the zones that minimal() brought, so no other zone adds to the count and the
    // bank asks for exactly presetZones x instrumentZones regions, for instance 316 x 316 =
    // 99,856.
    auto bank = minimal();
    bank.instruments.front().zones.assign ((size_t) instrumentZones, Zone { value (53, 0) });
    bank.presets.front().zones.assign ((size_t) presetZones, Zone { value (41, 0) });
    return bank;
}

/** A bank of one preset over one instrument whose zones are given, all over
    one sample "tone" (frames 0-1000, loop 100-900, pitch 60). */
Bank withInstrumentZones (std::vector<Zone> instrumentZones, std::vector<Zone> presetZones = { { value (41, 0) } })
{
    // Both zone lists replace the ones from minimal(). By default a single preset zone names the
    // instrument, so each instrument zone that plays gives one region. A first zone that names no
    // sample, or on the preset side no instrument, serves as the global zone.
    auto bank = minimal();
    bank.instruments.front().zones = std::move (instrumentZones);
    bank.presets.front().zones = std::move (presetZones);
    return bank;
}
} // namespace

// Sets the baseline for the other tests: with no offsets or ranges in play, the region must show
// the sample header's own values and the full key range.
TEST (Sf2Bank, MinimalBankGivesOneSubsoundWithItsRegion)
{
    const auto bank = readBank (minimal());
    ASSERT_TRUE (bank.isValid()) << bank.getFailureReason();
    ASSERT_EQ (bank.getNumSubsounds(), 1);
    EXPECT_EQ (bank.getSubsoundName (0), "Piano");

    const auto& regions = bank.getRegions (0);
    ASSERT_EQ (regions.size(), 1u);
    const auto& r = regions.front();
    EXPECT_EQ (r.keyLow, 0);
    EXPECT_EQ (r.keyHigh, 127);
    EXPECT_EQ (r.start, 0);
    EXPECT_EQ (r.end, 1000);
    EXPECT_TRUE (r.looped);
    EXPECT_EQ (r.loopStart, 100);
    EXPECT_EQ (r.loopEnd, 900);
    EXPECT_EQ (r.rootKey, 60);
    EXPECT_EQ (r.keyTracking, 100);

    EXPECT_EQ (r.sample, 0);
    EXPECT_EQ (r.sampleRate, 44100.0);

    // The points come through bit for bit, from any place.
    const auto source = minimal().points;
    // ASSERT rather than EXPECT, because the buffer below is sized from source, and the bounds
    // checks at the end mean something only if both counts agree.
    ASSERT_EQ (bank.getNumPoints(), (int64_t) source.size());
    std::vector<int16_t> points (source.size());
    ASSERT_TRUE (bank.readPoints (0, (int) points.size(), points.data()));
    EXPECT_EQ (points, source);
    // A read from the middle: points 997, 998 and 999 must land at the front of the buffer. The
    // buffer still holds the whole bank from the read before, so only its first three entries are
    // compared.
    ASSERT_TRUE (bank.readPoints (997, 3, points.data()));
    EXPECT_EQ (std::vector<int16_t> (points.begin(), points.begin() + 3),
               std::vector<int16_t> (source.begin() + 997, source.begin() + 1000));
    // 1000 + 47 = 1047 is one point more than the 1046 there are, so the whole read must fail
    // rather than deliver a shortened run. A negative start must fail as well.
    EXPECT_FALSE (bank.readPoints (1000, 47, points.data())) << "past the data";
    EXPECT_FALSE (bank.readPoints (-1, 2, points.data()));
}

TEST (Sf2Bank, SubsoundsAreThePresetsInFileOrderWithNamesEndingAtNul)
{
    auto bank = minimal();
    bank.presets.push_back ({ "Pad", { { value (41, 0) } } });
    // The explicit length 8 keeps the NUL and the letters after it. Without it the string would
    // end at "Str" before it was written, and the reader's own stop at the NUL would go untested.
    bank.presets.push_back ({ std::string ("Str\0ings", 8), { { value (41, 0) } } });
    // Longer than the 20 bytes of a preset name field. All 20 are then letters with no NUL among
    // them, so the reader must stop at the field's width and give "A name of twenty-fiv".
    bank.presets.push_back ({ "A name of twenty-five chars", { { value (41, 0) } } });
    const auto read = readBank (bank);
    ASSERT_TRUE (read.isValid()) << read.getFailureReason();
    ASSERT_EQ (read.getNumSubsounds(), 4);
    EXPECT_EQ (read.getSubsoundName (0), "Piano");
    EXPECT_EQ (read.getSubsoundName (1), "Pad");
    EXPECT_EQ (read.getSubsoundName (2), "Str");
    EXPECT_EQ (read.getSubsoundName (3), "A name of twenty-fiv");
    // Valid indexes are 0 to 3 here. One past the last and a negative one must both give an empty
    // list, so that a caller may ask without checking first.
    EXPECT_TRUE (read.getRegions (4).empty());
    EXPECT_TRUE (read.getRegions (-1).empty());
}

// Table-driven: each case gives the zones of one instrument and one preset and the complete region
// they should yield. The loop below compares only the first region, which comes from the first
// pairing of zones that are not global.
TEST (Sf2Bank, RegionFieldsFollowTheGenerators)
{
    struct Case
    {
        const char* what;
        std::vector<Zone> instrumentZones;
        std::vector<Zone> presetZones;
        Sf2Bank::Region expected;
    };
    // What the sample gives when no generator alters it. Fields not set here, such as the key
    // range, root key and tuning, are expected at the defaults of Region itself, so changing those
    // defaults changes what the cases demand.
    Sf2Bank::Region base;
    base.start = 0;
    base.end = 1000;
    base.looped = true;
    base.loopStart = 100;
    base.loopEnd = 900;
    // Takes a fresh copy of base on each call, so a case states only its differences and cannot
    // disturb the next one.
    const auto with = [base] (auto change) {
        auto r = base;
        change (r);
        return r;
    };

    // Ranges intersect: keys 36-72 and 48-96 leave 48-72. Address offsets add to the sample's
    // frames: end 1000 - 20 = 980, loop start 100 + 5 = 105. A loop end of 900 + 200 = 1100 lies
    // past frame 1000, so the loop is dropped and its points become 0, while the region still
    // plays. Tuning sums both levels: -12 + 2 = -10 semitones, and key tracking 50 + 25 = 75. In
    // the last case the first region inherits group 1 from the instrument's global zone and
    // velocities 5-6 from the preset's.
    const Case cases[] = {
        { "ranges intersect with the preset's",
          { { range (43, 36, 72), range (44, 10, 100), value (54, 1), value (53, 0) } },
          { { range (43, 48, 96), range (44, 64, 127), value (41, 0) } },
          with ([] (auto& r) { r.keyLow = 48; r.keyHigh = 72; r.velocityLow = 64; r.velocityHigh = 100; }) },
        { "fine and coarse address offsets move start, end and loop",
          { { value (0, 10), value (1, -20), value (2, 5), value (3, -5), value (54, 1), value (53, 0) } },
          { { value (41, 0) } },
          with ([] (auto& r) { r.start = 10; r.end = 980; r.loopStart = 105; r.loopEnd = 895; }) },
        { "sample modes 0 and 2 do not loop",
          { { value (54, 2), value (53, 0) } },
          { { value (41, 0) } },
          with ([] (auto& r) { r.looped = false; r.loopStart = r.loopEnd = 0; }) },
        { "sample mode 3 loops",
          { { value (54, 3), value (53, 0) } },
          { { value (41, 0) } },
          base },
        { "a loop beyond the end is off",
          { { value (3, 200), value (54, 1), value (53, 0) } },
          { { value (41, 0) } },
          with ([] (auto& r) { r.looped = false; r.loopStart = r.loopEnd = 0; }) },
        { "exclusive class is the group; overriding root key wins",
          { { value (57, 2), value (58, 72), value (54, 1), value (53, 0) } },
          { { value (41, 0) } },
          with ([] (auto& r) { r.group = 2; r.rootKey = 72; }) },
        { "tuning: instrument plus preset, fine tune plus pitch correction",
          { { value (51, -12), value (52, 30), value (56, 50), value (54, 1), value (53, 0) } },
          { { value (51, 2), value (52, 10), value (56, 25), value (41, 0) } },
          with ([] (auto& r) { r.transpose = -10; r.tune = 30 + 10 - 7; r.keyTracking = 75; }) },
        { "global zones give defaults that a zone overrides",
          { { range (43, 10, 20), value (57, 1), value (54, 1) }, { value (53, 0) }, { value (57, 3), value (53, 0) } },
          { { range (44, 5, 6) }, { value (41, 0) } },
          with ([] (auto& r) { r.keyLow = 10; r.keyHigh = 20; r.velocityLow = 5; r.velocityHigh = 6; r.group = 1; }) },
    };

    for (const auto& c : cases)
    {
        auto bank = withInstrumentZones (c.instrumentZones, c.presetZones);
        // rfind with position 0 tests whether the title starts with "tuning". Only that case gets
        // a pitch correction of -7, which its expected tune of 33 includes. Under another title
        // the correction would be 0 and the tune 40.
        bank.samples.front().correction = std::string (c.what).rfind ("tuning", 0) == 0 ? -7 : 0;
        const auto read = readBank (bank);
        ASSERT_TRUE (read.isValid()) << c.what << ": " << read.getFailureReason();
        const auto& regions = read.getRegions (0);
        // Must stop the test here, since front() on an empty list is undefined.
        ASSERT_FALSE (regions.empty()) << c.what;
        const auto& r = regions.front();
        const auto& e = c.expected;
        EXPECT_EQ (r.keyLow, e.keyLow) << c.what;
        EXPECT_EQ (r.keyHigh, e.keyHigh) << c.what;
        EXPECT_EQ (r.velocityLow, e.velocityLow) << c.what;
        EXPECT_EQ (r.velocityHigh, e.velocityHigh) << c.what;
        EXPECT_EQ (r.start, e.start) << c.what;
        EXPECT_EQ (r.end, e.end) << c.what;
        EXPECT_EQ (r.looped, e.looped) << c.what;
        EXPECT_EQ (r.loopStart, e.loopStart) << c.what;
        EXPECT_EQ (r.loopEnd, e.loopEnd) << c.what;
        EXPECT_EQ (r.group, e.group) << c.what;
        EXPECT_EQ (r.rootKey, e.rootKey) << c.what;
        EXPECT_EQ (r.transpose, e.transpose) << c.what;
        EXPECT_EQ (r.tune, e.tune) << c.what;
        EXPECT_EQ (r.keyTracking, e.keyTracking) << c.what;
    }
}

TEST (Sf2Bank, RootKeyFallsBackToTheOriginalPitchThenMiddleC)
{
    // Each tuple is the sample's pitch, the zone's override and the expected root key. Overrides
    // of -1 and 200 are no MIDI keys, so the sample's pitch counts, and a pitch of 255 is none
    // either, which leaves 60. An override of 0 is a real key and must not be taken for "not set".
    for (const auto& [pitch, overriding, expected] : { std::tuple { 64, -1, 64 }, std::tuple { 255, -1, 60 },
                                                       std::tuple { 64, 200, 64 }, std::tuple { 64, 0, 0 } })
    {
        auto bank = withInstrumentZones ({ { value (58, overriding), value (53, 0) } });
        bank.samples.front().originalPitch = (uint8_t) pitch;
        const auto read = readBank (bank);
        ASSERT_EQ (read.getRegions (0).size(), 1u);
        EXPECT_EQ (read.getRegions (0).front().rootKey, expected) << pitch << " " << overriding;
    }
}

TEST (Sf2Bank, RegionsNameTheirSampleRecordAndRate)
{
    auto bank = minimal();
    bank.samples.push_back ({ "second", 200, 400, 0, 0, 44100, 60, 0, 1 });
    bank.samples.push_back ({ "other rate", 400, 800, 0, 0, 22050, 60, 0, 1 });
    // Disjoint key ranges, one sample each. The regions are expected in zone order, so index 0, 1
    // and 2 below match samples 0, 1 and 2.
    bank.instruments.front().zones = { { range (43, 0, 40), value (53, 0) }, { range (43, 41, 80), value (53, 1) },
                                       { range (43, 81, 127), value (53, 2) } };
    const auto read = readBank (bank);
    ASSERT_TRUE (read.isValid()) << read.getFailureReason();

    const auto regions = read.getRegions (0);
    ASSERT_EQ (regions.size(), 3u);
    EXPECT_EQ (regions[0].sample, 0);
    EXPECT_EQ (regions[1].sample, 1);
    // Start and end count from the beginning of the bank's shared sample data, not from the start
    // of this sample.
    EXPECT_EQ (regions[1].start, 200);
    EXPECT_EQ (regions[1].end, 400);
    EXPECT_EQ (regions[1].sampleRate, 44100.0);
    EXPECT_EQ (regions[2].sample, 2);
    EXPECT_EQ (regions[2].start, 400);
    EXPECT_EQ (regions[2].sampleRate, 22050.0);
}

// A bank with unusable samples is still valid: only the affected regions go, and the samples that
// no region plays are reported with a reason.
TEST (Sf2Bank, UnplayableRegionsAreLeftOut)
{
    auto bank = minimal();
    bank.samples.push_back ({ "rom", 0, 500, 0, 0, 44100, 60, 0, 0x8001 });
    bank.samples.push_back ({ "rate zero", 0, 500, 0, 0, 0, 60, 0, 1 });
    bank.samples.push_back ({ "past the data", 0, 5000, 0, 0, 44100, 60, 0, 1 });
    bank.samples.push_back ({ "start after end", 600, 500, 0, 0, 44100, 60, 0, 1 });
    // Rates no recording uses (2 GHz stalled the audio thread), refused as the loader refuses them.
    bank.samples.push_back ({ "rate 2 GHz", 0, 500, 0, 0, 2000000000u, 60, 0, 1 });
    // The largest 32-bit rate. Its message must print 4294967295; a rate that passed through a
    // signed 32-bit integer would come out as -1.
    bank.samples.push_back ({ "rate 2^32 - 1", 0, 500, 0, 0, 0xffffffffu, 60, 0, 1 });
    bank.samples.push_back ({ "rate 999 Hz", 0, 500, 0, 0, 999, 60, 0, 1 });
    // Starting at the data's end or past it, ending inside it: the start is what lies beyond.
    bank.samples.push_back ({ "start at the end", 1046, 1000, 0, 0, 44100, 60, 0, 1 });
    bank.samples.push_back ({ "start past the end", 1500, 1000, 0, 0, 44100, 60, 0, 1 });
    // Zones for samples 1 to 9 fail because of the sample. The next two use the good sample 0 but
    // fail on their own: keys 50 to 40 hold nothing, and an offset of -5 puts the start before the
    // data. Only the last zone is playable, and its top key 10 identifies it below.
    bank.instruments.front().zones = { { value (53, 1) }, { value (53, 2) }, { value (53, 3) }, { value (53, 4) },
                                       { value (53, 5) }, { value (53, 6) }, { value (53, 7) }, { value (53, 8) }, { value (53, 9) },
                                       { range (43, 50, 40), value (53, 0) }, { value (0, -5), value (53, 0) },
                                       { range (43, 0, 10), value (53, 0) } };
    const auto read = readBank (bank);
    ASSERT_TRUE (read.isValid()) << read.getFailureReason();
    const auto& regions = read.getRegions (0);
    ASSERT_EQ (regions.size(), 1u);
    EXPECT_EQ (regions.front().keyHigh, 10);

    // The user is told of the samples that no zone plays, and why: "tone"
    // plays, although one of its zones starts before the sample data.
    EXPECT_EQ (read.getLeftOutNote(), "9 samples are left out, \"rom\" first. It is kept in a synthesiser's ROM, not in the bank.");
    struct Why
    {
        const char* sample;
        const char* reason;
    };
    // In the order of the sample records. A sample whose start lies in the data but after its end,
    // 600 to 500, holds no points. Where the start itself is at or past the end of the data, the
    // message counts from the start: 1046 gives point 1047 and 1500 gives 1501, although both
    // samples claim to end at 1000.
    const Why reasons[] = {
        { "rom", "It is kept in a synthesiser's ROM, not in the bank" },
        { "rate zero", "Sample rate 0 Hz is outside 1000 to 768000 Hz" },
        { "past the data", "Its points end at point 5000, beyond the bank's 1046 points of sample data" },
        { "start after end", "It holds no points" },
        { "rate 2 GHz", "Sample rate 2000000000 Hz is outside 1000 to 768000 Hz" },
        { "rate 2^32 - 1", "Sample rate 4294967295 Hz is outside 1000 to 768000 Hz" },
        { "rate 999 Hz", "Sample rate 999 Hz is outside 1000 to 768000 Hz" },
        { "start at the end", "Its points end at point 1047, beyond the bank's 1046 points of sample data" },
        { "start past the end", "Its points end at point 1501, beyond the bank's 1046 points of sample data" },
    };
    const auto leftOut = read.getLeftOut (0);
    ASSERT_EQ (leftOut.size(), std::size (reasons));
    for (size_t i = 0; i < leftOut.size(); ++i)
    {
        EXPECT_EQ (leftOut[i].name, reasons[i].sample);
        EXPECT_EQ (leftOut[i].reason, reasons[i].reason) << reasons[i].sample;
    }
    EXPECT_EQ (readBank (minimal()).getLeftOutNote(), "");
    // With a single sample left out the note names it directly and gives no count.
    auto one = minimal();
    one.samples.push_back ({ "Snare", 0, 500, 0, 0, 2000000000u, 60, 0, 1 });
    one.instruments.front().zones.push_back ({ value (53, 1) });
    EXPECT_EQ (readBank (one).getLeftOutNote(),
               "\"Snare\" is left out. Sample rate 2000000000 Hz is outside 1000 to 768000 Hz.");
}

TEST (Sf2Bank, AnEmptySampleChunkGivesSubsoundsWithoutRegions)
{
    // No points to copy: the reader must not hand a null pointer to memcpy
    // (undefined behaviour, caught by the sanitizer builds).
    auto bank = minimal();
    // The sample header still claims frames 0 to 1000, so the bank stays well formed and keeps its
    // subsound, but no region fits into zero points.
    bank.points.clear();
    const auto read = readBank (bank);
    ASSERT_TRUE (read.isValid()) << read.getFailureReason();
    EXPECT_EQ (read.getNumPoints(), 0);
    EXPECT_EQ (read.getNumSubsounds(), 1);
    EXPECT_TRUE (read.getRegions (0).empty()) << "every region lies outside the data";
    int16_t none = 0;
    // Reading no points at position 0 succeeds even here, as it stays within the bounds. Asking
    // for one point is already too many.
    EXPECT_TRUE (read.readPoints (0, 0, &none));
    EXPECT_FALSE (read.readPoints (0, 1, &none));
}

// Unlike an unplayable sample, a fault in the file's structure voids the whole bank: no subsounds
// and no points may remain, and the reason must fit the kind of damage.
TEST (Sf2Bank, StructuralFaultsGiveNoSubsoundsAndAReason)
{
    const auto valid = write (minimal());
    // Works on a copy, so each case carries exactly one fault and valid stays intact for the
    // others.
    const auto patched = [&valid] (auto change) {
        auto bytes = valid;
        change (bytes);
        return bytes;
    };
    // Gives the position of a chunk's four-letter id. The size field follows at +4 and the data at
    // +8, which the patches below build on. When the id is absent the result is the size of the
    // vector, which is no position to write to, so a patch may only name chunks that minimal()
    // produces.
    const auto find = [] (const std::vector<uint8_t>& bytes, const char* id) {
        for (size_t i = 0; i + 4 <= bytes.size(); ++i)
            if (std::equal (id, id + 4, bytes.begin() + (long) i))
                return i;
        return bytes.size();
    };
    // RIFF numbers are little-endian, so the low byte goes first whatever the byte order of the
    // machine running the test.
    const auto setU16 = [] (std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = (uint8_t) v;
        b[at + 1] = (uint8_t) (v >> 8);
    };
    const auto setU32 = [] (std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + (size_t) i] = (uint8_t) (v >> (8 * i));
    };

    // Each says why in words that tell a cut-off download from a file of
    // another kind or a damaged bank.
    const juce::String zoneTable = "the zone table is damaged: ";
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        juce::String reason; // the start of it, for the sizes
    };
    // Patches add a record offset to the chunk's +8. Generator records take 4 bytes with the
    // amount at +2, so igen + 8 + 8 + 2 is the third generator's amount, here the sample link. The
    // bag index sits 24 bytes into a phdr record. inst records take 22 bytes, so 23 is no whole
    // number. The RIFF size leaves out its own 8-byte header, so declaring the full file size
    // overshoots by 8. That case expects the size's first digit and a comma, which fits sizes from
    // 1,000 to 9,999 bytes.
    const Case cases[] = {
        { "empty", {}, "the file is empty" },
        { "a text", { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', '!' }, "it is not a RIFF sfbk file" },
        { "short", { 'R', 'I', 'F', 'F' }, "the file is only 4 bytes long" },
        { "not sfbk", patched ([] (auto& b) { b[8] = 'W'; b[9] = 'A'; b[10] = 'V'; b[11] = 'E'; }),
          "it is a RIFF file of form \"WAVE\", not sfbk" },
        { "truncated", std::vector<uint8_t> (valid.begin(), valid.begin() + (long) valid.size() / 2), "the file ends at " },
        { "form size past the file", patched ([&] (auto& b) { setU32 (b, 4, (uint32_t) b.size()); }),
          "the file ends at " + juce::String (valid.size()).substring (0, 1) + "," },
        { "chunk size past its parent", patched ([&] (auto& b) { setU32 (b, find (b, "pbag") + 4, 0x7fffffff); }),
          "the chunk \"pbag\" runs past the end of its list" },
        { "table without its terminal record", patched ([&] (auto& b) { setU32 (b, find (b, "shdr") + 4, 0); }),
          "the table \"shdr\" has no terminal record" },
        { "table size not whole records", patched ([&] (auto& b) { setU32 (b, find (b, "inst") + 4, 23); }),
          "the table \"inst\" is damaged: it holds no whole number of records" },
        { "no sample data", patched ([&] (auto& b) { b[find (b, "smpl")] = 'x'; }), "it holds no sample data" },
        { "no preset table", patched ([&] (auto& b) { b[find (b, "phdr")] = 'x'; }), "its preset data lacks the table \"phdr\"" },
        { "instrument index out of range", patched ([&] (auto& b) { setU16 (b, find (b, "pgen") + 8 + 2, 7); }),
          zoneTable + "a preset names an instrument the bank does not hold" },
        { "sample index out of range", patched ([&] (auto& b) { setU16 (b, find (b, "igen") + 8 + 8 + 2, 9); }),
          zoneTable + "an instrument names a sample the bank does not hold" },
        { "bag index out of range", patched ([&] (auto& b) { setU16 (b, find (b, "phdr") + 8 + 24, 500); }),
          zoneTable + "its indexes are out of order or out of range" },
        { "generator index out of range", patched ([&] (auto& b) { setU16 (b, find (b, "ibag") + 8 + 4, 0xffff); }),
          zoneTable + "its indexes are out of order or out of range" },
    };

    for (const auto& c : cases)
    {
        const auto read = Sf2Bank::read (c.bytes.data(), c.bytes.size());
        EXPECT_FALSE (read.isValid()) << c.what;
        // Compares only the beginning, since some messages go on with byte counts that depend on
        // the size of the bank.
        EXPECT_TRUE (read.getFailureReason().startsWith (c.reason)) << c.what << ": " << read.getFailureReason();
        EXPECT_EQ (read.getNumSubsounds(), 0) << c.what;
        EXPECT_EQ (read.getNumPoints(), 0) << c.what;
    }
}

TEST (Sf2Bank, ABankCutShortSaysHowMuchOfItIsThere)
{
    // A General MIDI bank of 148 MB whose download stopped at 70 MB: the
    // header declares the whole, the file holds less (sparse: nothing is
    // written but the head).
    const auto valid = write (minimal());
    auto head = valid;
    const uint32_t declared = 148000000;
    // Writes the declared size into bytes 4 to 7, low byte first. The field does not count the 8
    // bytes of id and size before it, hence declared - 8 for a file of 148,000,000 bytes in all.
    for (int i = 0; i < 4; ++i)
        head[4 + (size_t) i] = (uint8_t) ((declared - 8) >> (8 * i));
    const auto folder = juce::File::createTempFile ("sf2-cut");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("GM.sf2");
    {
        // The inner scope closes the stream before the file is resized and read.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.write (head.data(), head.size());
        out.flush();
    }
    // Here truncate lengthens the file, and the added part reads as zeros. The shortfall must be
    // reported rather than the damage those zeros would look like. Sizes are shown in millions of
    // bytes, so 70,400,000 becomes 70 MB.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 70400000), 0);
    EXPECT_EQ (Sf2Bank::readFile (file).getFailureReason(), "the file ends at 70 MB where the bank declares 148 MB");
    folder.deleteRecursively();
}

// A reader that simply opened and read would hang here instead of failing, so the kind of file has
// to be settled before any content is read.
TEST (Sf2Bank, FilesThatAreNotRegularAreRefusedWithoutBlocking)
{
    const auto folder = juce::File::createTempFile ("sf2-files");
    folder.createDirectory();

    const auto good = folder.getChildFile ("bank.sf2");
    const auto bytes = write (minimal());
    ASSERT_TRUE (good.replaceWithData (bytes.data(), bytes.size()));
    // Shows that a regular file in the same folder is accepted, so the refusals below come from
    // the kind of file and not from the place.
    EXPECT_TRUE (Sf2Bank::readFile (good).isValid());

    const auto fifo = folder.getChildFile ("fifo.sf2");
    // Nobody ever writes to this pipe. A plain blocking open for reading would wait for a writer
    // for good.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (Sf2Bank::readFile (fifo).isValid());

    const auto zero = folder.getChildFile ("zero.sf2");
    // A link with an ordinary bank name whose target is a device that never ends. Neither the name
    // nor the link itself gives this away; the target has to be looked at.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zero, true));
    EXPECT_FALSE (Sf2Bank::readFile (zero).isValid());

    EXPECT_FALSE (Sf2Bank::readFile (folder).isValid());
    EXPECT_FALSE (Sf2Bank::readFile (folder.getChildFile ("missing.sf2")).isValid());
    folder.deleteRecursively();
}

// Regions multiply while the file only adds: a small file can ask for hundreds of millions. The
// reader has to work out the number before it builds any region.
TEST (Sf2Bank, BanksAskingForMoreRegionsThanTheBoundAreRefusedQuicklyInBoundedMemory)
{
    struct Case
    {
        int presetZones, instrumentZones;
        bool accepted;
    };
    // 16384 x 16384 is a file of 262 KB; 316 x 316 = 99,856 regions is just inside the bound.
    const Case cases[] = { { 16384, 16384, false }, { 4096, 4096, false }, { 1024, 1024, false }, { 316, 316, true } };

    const auto folder = juce::File::createTempFile ("sf2-bounds");
    folder.createDirectory();
    for (const auto& c : cases)
    {
        // Named after the preset zone count, which must differ between cases: two of the files are
        // opened again by name after the loop.
        const auto file = folder.getChildFile (juce::String (c.presetZones) + ".sf2");
        const auto bytes = write (pairings (c.presetZones, c.instrumentZones));
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

        // Gives its verdict as a bool because it may run in a child process, where a failed EXPECT
        // would not be counted in the parent. A refusal must also set exceedsBounds, which sets it
        // apart from a damaged file, and leave no subsounds.
        const auto right = [&file, &c] {
            const auto bank = Sf2Bank::readFile (file);
            if (c.accepted)
                return bank.isValid() && (int64_t) bank.getRegions (0).size() == (int64_t) c.presetZones * c.instrumentZones;
            return ! bank.isValid() && bank.exceedsBounds() && bank.getFailureReason().startsWith ("Refused")
                && bank.getNumSubsounds() == 0;
        };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Sanitizers reserve terabytes of address space themselves: no bound here.
        EXPECT_TRUE (right()) << c.presetZones << " x " << c.instrumentZones;
#else
        // Read in a child whose address space may grow by 256 MB at most, with a
        // generous watchdog: a reader that multiplies the zones out runs for many
        // seconds and allocates until it fails.
        const auto started = std::chrono::steady_clock::now();
        const auto child = kivtest::runWithAddressSpaceGrowth ((rlim_t) 256 << 20, 60, right);
        ASSERT_TRUE (child.forked);
        ASSERT_TRUE (child.waited);
        const int status = child.status;
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        // Tells a crash or a kill from a wrong answer: a child ended by a signal has no exit
        // status, so the next check uses -1 for it. The elapsed time serves only this message.
        EXPECT_TRUE (WIFEXITED (status)) << c.presetZones << " x " << c.instrumentZones << ": died of signal "
                                         << (WIFSIGNALED (status) ? WTERMSIG (status) : 0) << " after " << seconds << " s";
        EXPECT_EQ (WIFEXITED (status) ? WEXITSTATUS (status) : -1, 0) << c.presetZones << " x " << c.instrumentZones;
#endif
    }

    // The two limits have messages of their own. 1024 breaks only the one for a single subsound,
    // so it names "Piano"; 16384 breaks the one for the whole bank, which is reported without a
    // name.
    const auto refused = Sf2Bank::readFile (folder.getChildFile ("1024.sf2"));
    EXPECT_EQ (refused.getFailureReason(), "Refused: \"Piano\" holds more than 100000 regions");
    EXPECT_EQ (Sf2Bank::readFile (folder.getChildFile ("16384.sf2")).getFailureReason(),
               "Refused: more than 10000000 regions in the bank");
    folder.deleteRecursively();
}
