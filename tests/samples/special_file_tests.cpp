// FIFOs, endless devices and sparse files where the program expects a text
// file or a sample: each is refused at once, with a clear status, and never
// holds the thread that met it.

#include <gtest/gtest.h>

#include "SampleFixtures.h"
#include "common/SpecialFiles.h"
#include "samples/BoundedFileReader.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "samples/RegularFileInputStream.h"

using namespace samplefixtures;
using kivtest::millisecondsSince;
using kivtest::Watchdog;
using Status = BoundedFileReader::Status;

// Each row of the table is one call of readText on a name in the temp folder, checked for its
// status, the text it leaves in the output string and the bytes this thread read for it.
TEST (SpecialFiles, TheBoundedReaderReadsOnlyRegularFilesWithinTheirLimit)
{
    TempFolder temp;
    const auto text = temp.file ("text.txt");
    // The explicit line ending keeps the file at seven bytes (3 + 1 + 3), which the rows with
    // limits 7 and 6 rely on; JUCE's default ending would add a carriage return and make it eight.
    ASSERT_TRUE (text.replaceWithText ("one\ntwo", false, false, "\n"));
    const auto empty = temp.file ("empty.txt");
    ASSERT_TRUE (empty.create());
    ASSERT_TRUE (kivtest::makeFifo (temp.file ("fifo.txt")));
    ASSERT_TRUE (kivtest::linkToDevZero (temp.file ("zero.txt")));
    // The cast comes before the shift: 4 << 30 is 4 GiB and does not fit a 32-bit int. The row
    // that reads it allows 1 GiB.
    ASSERT_TRUE (kivtest::makeSparseFile (temp.file ("sparse.txt"), (juce::int64) 4 << 30));
    const auto linkToText = temp.file ("link.txt");
    ASSERT_TRUE (text.createSymbolicLink (linkToText, true));

    const struct
    {
        const char* name;
        juce::int64 limit;
        Status status;
        // What the output string must hold after the call; empty in every row that is not ok.
        const char* content;
    } cases[] = {
        { "text.txt", 1024, Status::ok, "one\ntwo" },
        { "link.txt", 1024, Status::ok, "one\ntwo" }, // a link to a regular file is that file
        { "text.txt", 7, Status::ok, "one\ntwo" },    // the limit itself is allowed
        { "text.txt", 6, Status::tooLarge, "" },
        { "empty.txt", 1024, Status::ok, "" },
        { "fifo.txt", 1024, Status::notRegularFile, "" },
        { "zero.txt", 1024, Status::notRegularFile, "" },
        { "sparse.txt", (juce::int64) 1 << 30, Status::tooLarge, "" },
        { "absent.txt", 1024, Status::missing, "" },
        { "", 1024, Status::missing, "" }, // the folder itself
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Watchdog watchdog (c.name, 60);
        const auto bytesBefore = kivtest::bytesReadByThisThread();
        // Starting from a non-empty string shows that a refusal clears the output instead of
        // leaving the caller its old text.
        juce::String read = "stale";
        EXPECT_EQ (BoundedFileReader::readText (temp.file (c.name), c.limit, read), c.status);
        EXPECT_EQ (read, c.content);
        // A negative count means there is no figure to compare, so the check is left out.
        if (bytesBefore >= 0)
        {
            EXPECT_LT (kivtest::bytesReadByThisThread() - bytesBefore, kivtest::mostBytesReadByARefusal);
        }
        // A description is empty for ok and for no other status in the table.
        EXPECT_EQ (BoundedFileReader::describe (c.status).isEmpty(), c.status == Status::ok);
    }

    EXPECT_EQ (BoundedFileReader::describe (Status::notRegularFile), "is not a regular file");
}

TEST (SpecialFiles, AStreamReadsNoFurtherThanTheSizeItOpenedWith)
{
    TempFolder temp;
    const auto file = temp.file ("growing.bin");
    ASSERT_TRUE (file.replaceWithText ("0123456789"));

    RegularFileInputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    ASSERT_EQ (stream.getTotalLength(), 10);

    // Written to while open: the bytes added later are not this stream's.
    {
        // JUCE opens an existing file for output at its end, so this appends after the ten digits
        // and overwrites none of them.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.writeString ("abcdefghij");
    }

    char buffer[64] {};
    EXPECT_EQ (stream.read (buffer, 64), 10);
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_EQ (stream.read (buffer, 64), 0);
    // Seeking back works after the end was reached: position 4 holds the digit 4, so three bytes
    // give 456.
    EXPECT_TRUE (stream.setPosition (4));
    EXPECT_EQ (stream.read (buffer, 3), 3);
    EXPECT_EQ (juce::String (buffer, 3), "456");

    // Truncated while open: the read ends where the file now ends.
    ASSERT_TRUE (file.replaceWithText ("xy"));
    // Opened on the two bytes of "xy"; the append makes the file three bytes long, yet a read of
    // 64 still gives two.
    RegularFileInputStream shrinking (file);
    ASSERT_TRUE (file.appendText ("z"));
    EXPECT_EQ (shrinking.read (buffer, 64), 2);

    EXPECT_FALSE (RegularFileInputStream::isRegularFile (temp.folder));
}

TEST (SpecialFiles, SamplesThatAreNoRegularFilesEndEmptyWithInvalidFormatAtOnce)
{
    TempFolder temp;
    ASSERT_TRUE (kivtest::makeFifo (temp.file ("fifo.wav")));
    ASSERT_TRUE (kivtest::makeFifo (temp.file ("fifo.kivwav")));
    ASSERT_TRUE (kivtest::linkToDevZero (temp.file ("zero.flac")));
    ASSERT_TRUE (kivtest::linkToDevZero (temp.file ("zero.mp3")));
    // Regular, but gigabytes of nothing: every reader stops at its first bytes.
    ASSERT_TRUE (kivtest::makeSparseFile (temp.file ("sparse.flac"), (juce::int64) 3 << 30));
    ASSERT_TRUE (kivtest::makeSparseFile (temp.file ("sparse.wav"), (juce::int64) 3 << 30));
    ASSERT_TRUE (kivtest::makeSparseFile (temp.file ("sparse.aiff"), (juce::int64) 3 << 30));
    ASSERT_TRUE (kivtest::makeSparseFile (temp.file ("sparse.ogg"), (juce::int64) 3 << 30));

    MappingLists lists;
    MappingStore store (lists, nullptr);

    for (const auto* name : { "fifo.wav", "fifo.kivwav", "zero.flac", "zero.mp3", "sparse.flac", "sparse.wav",
                              "sparse.aiff", "sparse.ogg" })
    {
        SCOPED_TRACE (name);
        Watchdog watchdog (name, 60);
        auto* zone = lists.addMappedSample (0);
        juce::String path = temp.file (name).getFullPathName();
        const auto bytesBefore = kivtest::bytesReadByThisThread();
        // Decoding runs on this thread, so the zone can be checked straight afterwards and the
        // per-thread byte count covers the reads. Handed to another thread, the count would miss
        // them.
        store.decodeIntoZone (path, zone, false, true);

        EXPECT_EQ (zone->frameCount, 0);
        EXPECT_EQ (zone->statusText, "Invalid Format");
        // A refused zone still keeps the path it was asked to load.
        EXPECT_EQ (zone->url, path);
        if (bytesBefore >= 0)
        {
            EXPECT_LT (kivtest::bytesReadByThisThread() - bytesBefore, kivtest::mostBytesReadByARefusal) << "refused at once";
        }
    }
}

TEST (SpecialFiles, ALoaderHoldingAFifoJobIsDeletedAndTheNextLoadRuns)
{
    TempFolder temp;
    ASSERT_TRUE (kivtest::makeFifo (temp.file ("fifo.wav")));
    const auto sound = temp.file ("sound.wav");
    ASSERT_TRUE (writeWav (sound, rampBuffer (1, 100), 44100.0, 16));

    const auto start = std::chrono::steady_clock::now();
    {
        // Declared before the loader and so destroyed after it: the watchdog also covers the
        // loader's destructor, which runs with a job queued.
        Watchdog watchdog ("a loader with a FIFO queued", 60);
        KivAudioDataLoader loader (nullptr, nullptr);
        auto* first = loader.addMappedSample (0);
        auto* second = loader.addMappedSample (0);
        // The FIFO goes in first, so the sound behind it shows that a refused file does not block
        // later loads.
        loader.loadSample (temp.file ("fifo.wav"), first, true);
        loader.loadSample (sound, second, true);
        // Gives up after 25,000 sleeps of 2 ms, so a job that never ends fails the next check
        // instead of looping here forever.
        for (int waited = 0; loader.getThreadPool().getNumJobs() > 0 && waited < 50000; waited += 2)
            juce::Thread::sleep (2);
        EXPECT_EQ (loader.getThreadPool().getNumJobs(), 0);
        EXPECT_EQ (first->statusText, "Invalid Format");
        EXPECT_EQ (second->frameCount, 100);

        // Queued behind it again, then deleted with the job pending.
        loader.loadSample (temp.file ("fifo.wav"), first, true);
    }
    // The time is only printed, with no limit checked against it.
    std::printf ("[ measured ] loader with a FIFO job made, used and deleted in %.2f ms\n", millisecondsSince (start));
}
