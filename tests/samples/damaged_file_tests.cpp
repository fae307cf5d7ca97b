// Files that once hung or swamped a reader: the two damaged files exactly as
// they were met (tests/fixtures/damaged), and hand-made AIFF chunks around them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SampleFixtures.h"
#include "common/AddressSpaceLimit.h"
#include "common/SpecialFiles.h"
#include "common/TestHelpers.h"
#include "processor/KivCore.h"
#include "samples/BoundedAiffStream.h"
#include "samples/BoundedWavStream.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

using namespace samplefixtures;
using kivtest::millisecondsSince;
using kivtest::Watchdog;

namespace
{
juce::File damagedFixture (const char* name)
{
    return juce::File (KIV_DAMAGED_FIXTURES).getChildFile (name);
}

/** A file decoded into a new zone of lists of its own, as a load decodes it. */
struct DecodedZone
{
    // Decodes at construction, so frame count and status can be read as soon as the object exists.
    // The zone lives in the object's own lists and must not be used after it.
    explicit DecodedZone (const juce::File& file)
    {
        juce::String path = file.getFullPathName();
        store.decodeIntoZone (path, zone, false, true);
    }

    // The order matters: the store is built on the lists and the zone is added to them, and
    // members are initialised from top to bottom before the constructor's body decodes.
    MappingLists lists;
    MappingStore store { lists, nullptr };
    MappedSample* zone = lists.addMappedSample (0);
};

//==============================================================================
// Hand-made AIFF files: 16 mono 16-bit frames and the chunks a case adds.
void putBigEndian16 (juce::MemoryOutputStream& out, int value)
{
    // The cast keeps the low 16 bits, so a claimed 65535 is written as ff ff.
    out.writeShortBigEndian ((short) value);
}

// One AIFF chunk: tag, big-endian length, body. With claimedLength left at -1 the length is the
// body's true size; any value from 0 up is written instead, whatever the body holds.
juce::MemoryBlock chunk (const char* type, const juce::MemoryBlock& body, juce::int64 claimedLength = -1)
{
    juce::MemoryOutputStream out;
    out.write (type, 4);
    out.writeIntBigEndian ((int) (claimedLength >= 0 ? claimedLength : (juce::int64) body.getSize()));
    out << body;
    // Chunks are padded to an even size and the padding is not counted in the length: a 9-byte
    // body says 9 and takes 8 + 9 + 1 = 18 bytes.
    if ((body.getSize() & 1) != 0)
        out.writeByte (0);
    return out.getMemoryBlock();
}

// A MARK body: the claimed count, which may be a lie, then one entry per name with its id,
// position and text. The names must be ASCII, because length() counts characters while the bytes
// written are UTF-8.
juce::MemoryBlock markers (int claimed, const juce::StringArray& names)
{
    juce::MemoryOutputStream out;
    putBigEndian16 (out, claimed);
    for (int i = 0; i < names.size(); ++i)
    {
        putBigEndian16 (out, i + 1);
        // Positions 0, 4 and 8 for three names, all inside the 16 frames.
        out.writeIntBigEndian (i * 4);
        const auto& name = names[i];
        out.writeByte ((char) name.length());
        out.write (name.toRawUTF8(), (size_t) name.length());
        // The one-byte length is part of the padded string, so an even text needs the filler:
        // "loop" takes 1 + 4 + 1 = 6 bytes.
        if ((name.length() & 1) == 0)
            out.writeByte (0);
    }
    return out.getMemoryBlock();
}

// A COMT body: the claimed count, then for each text a 4-byte time stamp, a marker id and a 2-byte
// length before the characters.
juce::MemoryBlock comments (int claimed, const juce::StringArray& texts)
{
    juce::MemoryOutputStream out;
    putBigEndian16 (out, claimed);
    for (const auto& text : texts)
    {
        out.writeIntBigEndian (1000);
        putBigEndian16 (out, 1);
        putBigEndian16 (out, text.length());
        out.write (text.toRawUTF8(), (size_t) text.length());
        // Here the length takes two bytes, so it is the odd text that gets the filler, the reverse
        // of the marker names.
        if ((text.length() & 1) != 0)
            out.writeByte (0);
    }
    return out.getMemoryBlock();
}

// A sound AIFF with the given chunks appended after the audio. Being last in the file, an extra
// chunk that claims too much runs into the file's end and not into another chunk.
juce::MemoryBlock aiffWith (const juce::Array<juce::MemoryBlock>& extraChunks)
{
    juce::MemoryOutputStream comm;
    putBigEndian16 (comm, 1);
    comm.writeIntBigEndian (16);
    putBigEndian16 (comm, 16);
    // 0x400e - 16383 = 15, and the mantissa's leading 16 bits 0xac44 are 44100.
    const unsigned char rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    comm.write (rate44100, 10);

    juce::MemoryOutputStream ssnd;
    // The sound chunk's offset and block size, both zero: the frames follow at once.
    ssnd.writeIntBigEndian (0);
    ssnd.writeIntBigEndian (0);
    for (int i = 0; i < 16; ++i)
        putBigEndian16 (ssnd, 1000 * i);

    juce::MemoryOutputStream body;
    body.write ("AIFF", 4);
    body << chunk ("COMM", comm.getMemoryBlock()) << chunk ("SSND", ssnd.getMemoryBlock());
    for (const auto& extra : extraChunks)
        body << extra;

    juce::MemoryOutputStream file;
    file.write ("FORM", 4);
    // FORM's length leaves out its own tag and length field but includes the four characters
    // "AIFF".
    file.writeIntBigEndian ((int) body.getDataSize());
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

// Shortens just the length the FORM declares; the bytes behind it stay in the file. The 8 taken
// off are the tag and length field, which FORM does not count.
juce::MemoryBlock formEndingEarly (juce::MemoryBlock bytes, int bytesShort)
{
    const auto size = (juce::uint32) (bytes.getSize() - 8 - (size_t) bytesShort);
    for (int i = 0; i < 4; ++i)
        bytes[4 + (size_t) i] = (char) ((size >> (8 * (3 - i))) & 0xff);
    return bytes;
}

std::unique_ptr<juce::AudioFormatReader> boundedAiffReader (const juce::MemoryBlock& bytes, int* lowered = nullptr)
{
    // The inner stream keeps its own copy of the bytes, so the reader can outlive the caller's
    // block.
    auto stream = std::make_unique<BoundedAiffStream> (std::make_unique<juce::MemoryInputStream> (bytes, true));
    // Asked before a reader exists: the counts are already lowered when the stream has been built.
    if (lowered != nullptr)
        *lowered = stream->getNumCountsLowered();
    juce::AiffAudioFormat aiff;
    std::unique_ptr<juce::AudioFormatReader> reader (aiff.createReaderFor (stream.get(), true));
    if (reader != nullptr)
        stream.release();
    return reader;
}
} // namespace

TEST (DamagedFiles, TheFlacThatHungSeekingEndsEmptyWithInvalidFormat)
{
    const auto fixture = damagedFixture ("flac-seek-hang-87.flac");
    // Makes sure the fixture is the very file meant; a changed copy could fail for another reason
    // and still pass the checks below.
    ASSERT_EQ (fixture.getSize(), 87);

    MappingLists lists;
    MappingStore store (lists, nullptr);
    auto* zone = lists.addMappedSample (0);
    juce::String path = fixture.getFullPathName();

    const auto start = std::chrono::steady_clock::now();
    {
        // The inner block ends the watchdog together with the decode, so the checks that follow
        // are not timed.
        Watchdog watchdog ("decoding flac-seek-hang-87.flac", 60);
        store.decodeIntoZone (path, zone, false, true);
    }
    std::printf ("[ measured ] flac-seek-hang-87.flac decoded in %.2f ms\n", millisecondsSince (start));

    EXPECT_EQ (zone->frameCount, 0);
    EXPECT_EQ (zone->statusText, "Invalid Format");
    // Either outcome is fine: no pool entry, or one that holds no audio.
    EXPECT_TRUE (zone->sampleData == nullptr || zone->sampleData->samples.empty());
}

TEST (DamagedFiles, AProcessorLoadingTheDamagedFlacIsDeletedAtOnce)
{
    TempFolder temp;
    const auto file = temp.file ("damaged.flac");
    ASSERT_TRUE (damagedFixture ("flac-seek-hang-87.flac").copyFileTo (file));

    // Deleted while the job is queued, and while it runs (or has just run).
    for (const bool waitForTheJob : { false, true })
    {
        SCOPED_TRACE (waitForTheJob ? "job started" : "job queued");
        auto core = std::make_unique<KivCore>();
        auto& loader = *core->getAudioDataLoader();
        auto* zone = loader.addMappedSample (1);
        // Returns with the decode left to the thread pool, so the first round deletes the
        // processor right after queueing it.
        loader.loadSample (file, zone, true);
        // The decode can be over before the loop sees the loading flag, so an empty pool ends the
        // wait too. The result is not checked, as both states are worth deleting in.
        if (waitForTheJob)
            kivtest::runMessageLoopUntil ([&] { return zone->loading.load() || loader.getThreadPool().getNumJobs() == 0; },
                                          2000);

        const auto start = std::chrono::steady_clock::now();
        {
            Watchdog watchdog ("deleting a processor that loads flac-seek-hang-87.flac", 60);
            // The deletion itself is what is timed and watched.
            core.reset();
        }
        std::printf ("[ measured ] processor deleted in %.2f ms\n", millisecondsSince (start));
        // The count is static, so it can be read after the loader is gone; a job still counted
        // would be outliving its loader.
        EXPECT_EQ (KivAudioDataLoader::getNumRunningJobs(), 0);
    }
}

TEST (DamagedFiles, TheAiffClaiming65535MarkersLoadsItsFramesWithoutThem)
{
    const auto fixture = damagedFixture ("aiff-mark-65535.aiff");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (fixture.loadFileAsData (bytes));
    ASSERT_EQ (bytes.getSize(), 96u);

    int lowered = -1;
    const auto start = std::chrono::steady_clock::now();
    // Read through the bounded stream directly for the count and metadata, then below through the
    // store, as a load does it.
    auto reader = boundedAiffReader (bytes, &lowered);
    std::printf ("[ measured ] aiff-mark-65535.aiff opened in %.3f ms\n", millisecondsSince (start));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (lowered, 1);
    EXPECT_EQ (reader->metadataValues["NumCuePoints"], "0");
    // Each marker the reader believes in adds entries of its own, so trusting the claimed 65535
    // would give many thousands.
    EXPECT_LT (reader->metadataValues.size(), 10) << "no marker entries are made up";

    const DecodedZone decoded (fixture);
    EXPECT_EQ (decoded.zone->frameCount, 16);
    EXPECT_EQ (decoded.zone->statusText, "");
    EXPECT_EQ (decoded.zone->sampleRate, 44100.0f);
}

TEST (DamagedFiles, MarkerAndCommentCountsAreBoundedByWhatTheirChunkHolds)
{
    // The note texts have 6 and 3 characters, so comments are read with and without their filler
    // byte.
    const juce::StringArray names { "attack", "loop", "tail" };
    const juce::StringArray notes { "take 3", "odd" };

    // lowered is how many counts the stream should have corrected, not by how much: with 3 claimed
    // for 2 comments and 4 for 3 markers it is 2. A null markerCount or noteCount skips the check
    // of that kind.
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
        int lowered;
        const char* markerCount;
        const char* noteCount;
    } cases[] = {
        { "sound markers and comments", aiffWith ({ chunk ("MARK", markers (3, names)), chunk ("COMT", comments (2, notes)) }),
          0, "3", "2" },
        { "markers claiming 65535", aiffWith ({ chunk ("MARK", markers (65535, names)) }), 1, "3", nullptr },
        { "comments claiming 65535", aiffWith ({ chunk ("COMT", comments (65535, notes)) }), 1, nullptr, "2" },
        { "both claiming more than they hold", aiffWith ({ chunk ("COMT", comments (3, notes)), chunk ("MARK", markers (4, names)) }),
          2, "3", "2" },
        // The chunk's length promises more than the file has: the file's end bounds it.
        { "a marker chunk longer than the file", aiffWith ({ chunk ("MARK", markers (65535, names), 0x7ffffff0) }), 1, "3", nullptr },
        { "an empty marker chunk", aiffWith ({ chunk ("MARK", {}) }), 0, nullptr, nullptr },
        // The FORM ends inside the marker chunk; the reader reads the chunk all the same.
        { "a marker chunk past the end of the FORM", formEndingEarly (aiffWith ({ chunk ("MARK", markers (65535, names)) }), 12),
          1, "3", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int lowered = -1;
        auto reader = boundedAiffReader (c.bytes, &lowered);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (lowered, c.lowered);
        EXPECT_EQ (reader->lengthInSamples, 16);

        const auto& values = reader->metadataValues;
        if (c.markerCount != nullptr)
        {
            EXPECT_EQ (values["NumCuePoints"], c.markerCount);
            // The texts show that correcting the count did not shift or lose the entries that are
            // really there.
            for (int i = 0; i < names.size(); ++i)
                EXPECT_EQ (values["CueLabel" + juce::String (i) + "Text"], names[i]);
        }
        if (c.noteCount != nullptr)
        {
            EXPECT_EQ (values["NumCueNotes"], c.noteCount);
            for (int i = 0; i < notes.size(); ++i)
                EXPECT_EQ (values["CueNote" + juce::String (i) + "Text"], notes[i]);
        }

        // The audio passes through untouched.
        juce::AudioBuffer<float> frames (1, 16);
        ASSERT_TRUE (reader->read (&frames, 0, 16, 0, true, false));
        // The last frame holds 1000 * 15, scaled by 2^15 for 16-bit audio, about 0.458.
        EXPECT_NEAR (frames.getSample (0, 15), 15000.0f / 32768.0f, 1e-6f);
    }

    // Not AIFF: nothing is scanned or changed.
    const juce::MemoryBlock other ("RIFF\x10\0\0\0WAVEdata\x04\0\0\0\xff\xff\xff\xff", 24);
    // The stream reads the block in place (false), so the block must live as long as the stream
    // does.
    BoundedAiffStream stream (std::make_unique<juce::MemoryInputStream> (other, false));
    juce::MemoryBlock seen;
    stream.readIntoMemoryBlock (seen);
    EXPECT_EQ (stream.getNumCountsLowered(), 0);
    EXPECT_EQ (seen, other);
}

TEST (DamagedFiles, TheAiffWhoseSecondInstChunkClaims3GBAllocatesOnlyWhatItHolds)
{
    const auto fixture = damagedFixture ("aiff-inst-3gb.aiff");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (fixture.loadFileAsData (bytes));
    ASSERT_EQ (bytes.getSize(), 131u);

    int lowered = -1;
    auto reader = boundedAiffReader (bytes, &lowered);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (lowered, 1) << "the second INST chunk's length is cut to the 9 bytes the file has left";
    EXPECT_EQ (reader->lengthInSamples, 16);
    EXPECT_EQ (reader->metadataValues["MidiUnityNote"], "60") << "the sound first INST chunk is read as before";
    EXPECT_EQ (reader->metadataValues["HighVelocity"], "127");

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    // The load runs in a child whose address space cannot grow by 3 GB: the
    // unbounded reader's allocation fails there, and it then reads through a
    // null pointer. (Sanitizers reserve terabytes of address space themselves.)
    const auto child = kivtest::runWithAddressSpaceGrowth ((rlim_t) 1 << 30, 0, [&fixture] {
        // Assertions made in the child would not reach this process, so the outcome goes back as a
        // bool that becomes the exit status.
        const DecodedZone decoded (fixture);
        return decoded.zone->frameCount == 16 && decoded.zone->statusText.isEmpty();
    });
    ASSERT_TRUE (child.forked);
    ASSERT_TRUE (child.waited);
    const int status = child.status;
    // Tells a crash from a wrong result: a signal fails here with its number, a load with other
    // frames or a status text fails in the next check.
    EXPECT_TRUE (WIFEXITED (status)) << "the load died of signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    EXPECT_EQ (WIFEXITED (status) ? WEXITSTATUS (status) : -1, 0);
#endif
}

//==============================================================================
namespace
{
/** An RF64 file of 1000 mono 16-bit frames (frame i holds 20 * i) whose ds64
    chunk claims the given data length; the data chunk's own length is
    0xffffffff, as RF64 writers leave it. */
juce::MemoryBlock rf64File (juce::int64 claimedDataBytes)
{
    // The format chunk, little-endian: PCM, one channel, the rate, 88200 bytes per second, 2 bytes
    // per frame, 16 bits.
    juce::MemoryOutputStream fmt;
    fmt.writeShort (1);
    fmt.writeShort (1);
    fmt.writeInt (44100);
    fmt.writeInt (44100 * 2);
    fmt.writeShort (2);
    fmt.writeShort (16);

    juce::MemoryOutputStream file;
    file.write ("RF64", 4);
    // -1 is written as 0xffffffff, which in RF64 sends the reader to the ds64 chunk for the real
    // length.
    file.writeInt (-1);
    file.write ("WAVE", 4);
    file.write ("ds64", 4);
    // 28 = three 8-byte numbers and the 4-byte table length that follow.
    file.writeInt (28);
    file.writeInt64 (0x7fffffffffffff00); // the RIFF size: unsigned in the reader
    file.writeInt64 (claimedDataBytes);
    file.writeInt64 (1000);               // the sample count, which the reader leaves aside
    file.writeInt (0);                    // no table
    file.write ("fmt ", 4);
    file.writeInt ((int) fmt.getDataSize());
    file << fmt.getMemoryBlock();
    file.write ("data", 4);
    file.writeInt (-1);
    // The largest value is 20 * 999 = 19980, within 16 bits, so each frame's value is its own.
    for (int i = 0; i < 1000; ++i)
        file.writeShort ((short) (20 * i));
    return file.getMemoryBlock();
}
} // namespace

TEST (DamagedFiles, AnRf64LengthBeyondTheFileIsBoundedBeforeTheReaderSeesIt)
{
    // The framework's reader adds the ds64 length to its position as a signed
    // number: near 2^63 that overflowed, and a negative length gave a negative
    // frame count. The file holds 1000 frames whatever its ds64 says.
    TempFolder temp;
    struct Case
    {
        const char* name;
        juce::int64 claimed;
    };
    // 1000 frames of 2 bytes make 2000 the one true claim; the others are too large or, as signed
    // numbers, negative.
    const Case cases[] {
        { "true", 2000 },
        { "near 2^63", 0x7ffffffffffffff0 },
        { "2^63 - 1", 0x7fffffffffffffff },
        { "negative", (juce::int64) 0x8000000000000000ull },
        { "minus one", -1 },
        { "a little past the end", 2000 + 64 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = rf64File (c.claimed);
        const auto file = temp.file (juce::String ("rf64-") + c.name + ".wav");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        const DecodedZone decoded (file);
        const auto* zone = decoded.zone;
        EXPECT_EQ (zone->frameCount, 1000);
        // EXPECT does not end the test, so the data is touched just when the frames were loaded.
        if (zone->frameCount == 1000)
        {
            // Zones hold left and right interleaved even for a mono file, so the last frame's left
            // value is at 2 * 999.
            const auto* data = zone->sampleData->data();
            EXPECT_FLOAT_EQ (data[2 * 999], 20.0f * 999.0f / 32768.0f);
        }

        // The same bytes again without the store, to ask the stream itself whether it had to step
        // in.
        BoundedWavStream stream (std::make_unique<juce::MemoryInputStream> (bytes, false));
        EXPECT_EQ (stream.isLengthBounded(), c.claimed != 2000) << "a true length passes untouched";
    }
}
