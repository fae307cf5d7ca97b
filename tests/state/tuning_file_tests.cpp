// The ".tun" reader: which section counts, how note lines are read, what is skipped.

#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>

#include "params/MicroTuning.h"
#include "params/PitchRange.h"
#include "samples/SampleFixtures.h"
#include "state/TuningFile.h"

namespace
{
// One row of the table test. The text goes to the reader with a fresh tuning, after which the key
// must hold the expected pitch in semitones and the other 127 keys must still hold their own
// number. A row can therefore show one changed key at most.
struct TuningCase
{
    const char* name;
    const char* text;
    int key;
    float expected;
};

// Compares exactly, with no tolerance: 0 to 127 are whole numbers a float holds without error, so
// an untouched key matches bit for bit. Passing -1 exempts no key, which turns this into a check
// of the whole table.
bool isIdentityExcept (const MicroTuning& tuning, int key)
{
    for (int k = 0; k < 128; ++k)
        if (k != key && tuning.tuningTable[(size_t) k].load() != (float) k)
            return false;
    return true;
}
} // namespace

TEST (TuningFileText, SectionsAndNoteLines)
{
    // Note values are cents counted from key 0, a hundredth of a semitone each: 6950 gives 69.5
    // and .5e4 gives 50. Where key 60 is expected at 60.0, the line must have had no effect. The
    // out-of-range keys 130 and -1 are covered by the identity check, which would see a write that
    // landed on another key.
    const TuningCase cases[] {
        { "exact tuning", "[Tuning]\nnote 69=6900\n", 69, 69.0f },
        { "half a semitone up", "[Tuning]\nnote 69=6950\n", 69, 69.5f },
        { "fraction of a cent", "[Tuning]\nnote 60=6000.5\n", 60, 60.005f },
        { "exact section wins wherever it stands", "[Tuning]\nnote 60=7000\n[Exact Tuning]\nnote 60=6100\n", 60, 61.0f },
        { "exact section first", "[Exact Tuning]\nnote 60=6200\n[Tuning]\nnote 60=7000\n", 60, 62.0f },
        { "section ends at the next bracket", "[Tuning]\n[Other]\nnote 60=7000\n", 60, 60.0f },
        { "no section", "note 60=7000\n", 60, 60.0f },
        { "CR line ends", "[Tuning]\r\nnote 60=6100\r\n;x\r\n", 60, 61.0f },
        { "later line wins", "[Tuning]\nnote 60=6100\nnote 60=6300\n", 60, 63.0f },
        { "comment", "[Tuning]\n;note 60=6100\n", 60, 60.0f },
        { "negative cents skipped", "[Tuning]\nnote 60=-100\n", 60, 60.0f },
        { "key out of range", "[Tuning]\nnote 130=6100\nnote -1=100\n", 60, 60.0f },
        { "huge key", "[Tuning]\nnote 99999999999999999999999=6100\n", 60, 60.0f },
        { "inf skipped", "[Tuning]\nnote 60=inf\n", 60, 60.0f },
        { "nan skipped", "[Tuning]\nnote 60=nan\n", 60, 60.0f },
        { "beyond float skipped", "[Tuning]\nnote 60=1e39\n", 60, 60.0f },
        { "not a number keeps the key", "[Tuning]\nnote 60=abc\n", 60, 60.0f },
        { "binary junk keeps the key", "[Tuning]\nnote 60=\x01\x02\x7f\n", 60, 60.0f },
        { "a sign alone keeps the key", "[Tuning]\nnote 60= -\n", 60, 60.0f },
        { "a point number", "[Tuning]\nnote 60=.5e4\n", 60, 50.0f },
        { "1e7 cents plays at the highest pitch", "[Tuning]\nnote 60=10000000\n", 60, PitchRange::highestPitch },
        { "the largest float plays there too", "[Tuning]\nnote 60=3.4e38\n", 60, PitchRange::highestPitch },
        { "atol rules for the key", "[Tuning]\nnote  +61xyz=6200\n", 61, 62.0f },
        { "no equals sign", "[Tuning]\nnote 60 6100\n", 60, 60.0f },
        { "basefreq ignored", "[Tuning]\nbasefreq=440\nnote 60=6100\n", 60, 61.0f },
        { "capital Note is not a note line", "[Tuning]\nNote 60=6100\n", 60, 60.0f },
    };

    for (const auto& c : cases)
    {
        // A new tuning for each row, since a key left over from an earlier row would fail the
        // identity check.
        MicroTuning tuning;
        TuningFile::apply (c.text, tuning);
        // The tolerance allows for the division by 100: 60.005 has no exact float, but floats near
        // 60 lie about 0.000004 apart, far closer than 0.0001.
        EXPECT_NEAR (tuning.tuningTable[(size_t) c.key].load(), c.expected, 1.0e-4f) << c.name;
        EXPECT_TRUE (isIdentityExcept (tuning, c.key)) << c.name;
        for (int k = 0; k < 128; ++k)
            EXPECT_TRUE (std::isfinite (tuning.tuningTable[(size_t) k].load())) << c.name;
    }
}

TEST (TuningFileText, TheLinesSkippedAreNamedByTheirNumberInTheFile)
{
    // Line 1 is the comment, the section's header stands on line 2.
    const char* text = "; a scale\n"
                       "[Tuning]\n"
                       "note 60=6100\n"      // 3: read
                       "note 61=abc\n"       // 4: not a number
                       "note 62\n"           // 5: no value
                       "; note 63=x\n"       // 6: a comment, not a note line
                       "note 130=6100\n"     // 7: no such key
                       "note 64=-5\n"        // 8: negative
                       "note 65=1e7\n";      // 9: held, not skipped
    MicroTuning tuning;
    // The whole array is compared, so order and count matter as well: a line reported twice, or
    // out of ascending order, fails.
    EXPECT_EQ (TuningFile::apply (text, tuning), juce::Array<int> ({ 4, 5, 7, 8 }));
    // The line for key 61 was rejected, so the key stays at its own number rather than falling to
    // 0.
    EXPECT_EQ (tuning.tuningTable[61].load(), 61.0f);
    EXPECT_EQ (tuning.tuningTable[65].load(), PitchRange::highestPitch);

    // The same tuning is used again, so this also shows that the returned list belongs to one call
    // and does not carry over the four lines from above.
    EXPECT_TRUE (TuningFile::apply ("[Exact Tuning]\nnote 60=6000\n", tuning).isEmpty());
}

TEST (TuningFileText, LeadingIntegerFollowsAtol)
{
    // Blanks and one sign may come first, digits are read up to the first other character, and
    // text without leading digits gives 0.
    EXPECT_EQ (TuningFile::leadingInteger ("  42abc"), 42);
    EXPECT_EQ (TuningFile::leadingInteger ("-7"), -7);
    EXPECT_EQ (TuningFile::leadingInteger ("+3"), 3);
    EXPECT_EQ (TuningFile::leadingInteger ("x1"), 0);
    EXPECT_EQ (TuningFile::leadingInteger (""), 0);
    // An overlong number must stay above the last key, 127. If it wrapped round, it could land on
    // a valid key and retune that one.
    EXPECT_GT (TuningFile::leadingInteger ("123456789012345678901234567890"), 127);
}

TEST (TuningFileLoad, UnlocksResetsNamesAndReads)
{
    samplefixtures::TempFolder folder;
    const auto file = folder.file ("Werckmeister III.tun");
    ASSERT_TRUE (file.replaceWithText ("[Tuning]\nnote 64=6390\n"));

    MicroTuning tuning;
    // The lock and key 10 are disturbed first; on a default tuning the checks below could not tell
    // a reset from no action at all.
    tuning.tuningLock = true;
    tuning.tuningTable[10] = 99.0f;
    TuningFile::loadFile (file, tuning);
    EXPECT_FALSE (tuning.tuningLock.load());
    EXPECT_EQ (tuning.tuningTable[10].load(), 10.0f);
    EXPECT_NEAR (tuning.tuningTable[64].load(), 63.9f, 1.0e-4f);
    EXPECT_EQ (tuning.tuningFileName, "Werckmeister III.tun");
    EXPECT_EQ (tuning.getStatusText(), "Werckmeister III.tun");

    // The status text names the lines the reader skipped, as long as that
    // file is the one in force.
    const auto faulty = folder.file ("faulty.tun");
    ASSERT_TRUE (faulty.replaceWithText ("[Tuning]\nnote 60=abc\nnote 61=6100\nnote 62=\x01\n"));
    TuningFile::loadFile (faulty, tuning);
    EXPECT_EQ (tuning.getStatusText(), "faulty.tun (skipped lines 2, 4)");
    EXPECT_EQ (tuning.tuningTable[60].load(), 60.0f);
    // Only the name is set, with no load, and that alone must make the skipped lines disappear
    // from the status.
    tuning.tuningFileName = "restored.tun";
    EXPECT_EQ (tuning.getStatusText(), "restored.tun");

    juce::String many ("[Tuning]\n");
    // Nine bad lines, numbers 2 to 10, all for the same key: the status counts lines, not keys. It
    // lists the first six and then gives the total.
    for (int i = 0; i < 9; ++i)
        many << "note 60=x\n";
    ASSERT_TRUE (faulty.replaceWithText (many));
    TuningFile::loadFile (faulty, tuning);
    EXPECT_EQ (tuning.getStatusText(), "faulty.tun (skipped lines 2, 3, 4, 5, 6, 7, ... (9 in all))");

    // A file without a section still names itself, with equal temperament.
    const auto plain = folder.file ("plain.tun");
    ASSERT_TRUE (plain.replaceWithText ("; nothing here\n"));
    TuningFile::loadFile (plain, tuning);
    EXPECT_TRUE (isIdentityExcept (tuning, -1));
    EXPECT_EQ (tuning.getStatusText(), "plain.tun");

    // With MTS on and no master, the status says so whatever file is loaded.
    tuning.mtsEnabled = true;
    EXPECT_EQ (tuning.getStatusText(), "MTS server not connected!");
}

TEST (TuningFileLoad, SpecialAndOversizedFilesReadNothing)
{
    samplefixtures::TempFolder folder;
    const auto big = folder.file ("big.tun");
    {
        // A valid note line stands at the very front, so key 60 staying at 60.0 shows that the
        // file is refused as a whole and not read up to the limit.
        juce::String text ("[Tuning]\nnote 60=6100\n");
        text += juce::String::repeatedString (";", (int) TuningFile::maxFileBytes);
        ASSERT_TRUE (big.replaceWithText (text));
    }
    MicroTuning tuning;
    TuningFile::loadFile (big, tuning);
    EXPECT_EQ (tuning.tuningTable[60].load(), 60.0f);

    // A FIFO would block a plain read for ever.
    const auto fifo = folder.file ("fifo.tun");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // A reader that opened the FIFO and waited would hang the test here instead of failing an
    // expectation. The name is still taken over, although nothing is read.
    TuningFile::loadFile (fifo, tuning);
    EXPECT_EQ (tuning.tuningFileName, "fifo.tun");
    EXPECT_TRUE (isIdentityExcept (tuning, -1));

    // A directory and a missing file give nothing either.
    TuningFile::loadFile (folder.file ("missing.tun"), tuning);
    TuningFile::loadFile (folder.folder, tuning);
    EXPECT_TRUE (isIdentityExcept (tuning, -1));
}
