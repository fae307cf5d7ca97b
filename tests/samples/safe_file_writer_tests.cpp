// The program's one file writer: what it writes, and what it leaves when the
// disk fills, the target cannot be replaced or the content fails.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "SampleFixtures.h"
#include "../common/FileSizeLimit.h"
#include "samples/SafeFileWriter.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
 #include <unistd.h>
#endif

using samplefixtures::TempFolder;

namespace
{
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

juce::MemoryBlock pattern (size_t size, int seed)
{
    juce::MemoryBlock bytes (size);
    juce::Random random (seed);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) random.nextInt (256);
    return bytes;
}

/** Every name in the folder, hidden ones included: a temporary left behind shows here. */
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (SafeFileWriter, WritesExactlyTheContentOverAnOldFileOrANewOne)
{
    TempFolder folder;
    const auto big = pattern (300000, 1); // larger than the writer's buffer: written past it

    struct Case
    {
        const char* name;
        std::function<juce::Result (const juce::File&)> write;
        juce::MemoryBlock expected;
    };
    const std::vector<Case> cases {
        { "text, lone LF made CR LF as replaceWithText does",
          [] (const juce::File& f) { return SafeFileWriter::writeText (f, "a\nb\r\nc"); },
          juce::MemoryBlock ("a\r\nb\r\nc", 7) },
        { "text with no line-end conversion", [] (const juce::File& f) { return SafeFileWriter::writeText (f, "a\nb", false, false, nullptr); },
          juce::MemoryBlock ("a\nb", 3) },
        { "empty text: an empty file, not a deleted one", [] (const juce::File& f) { return SafeFileWriter::writeText (f, {}); },
          juce::MemoryBlock() },
        { "empty data", [] (const juce::File& f) { return SafeFileWriter::writeData (f, nullptr, 0); }, juce::MemoryBlock() },
        { "data past the buffer", [&big] (const juce::File& f) { return SafeFileWriter::writeData (f, big.getData(), big.getSize()); }, big },
        { "many small writes",
          [] (const juce::File& f) {
              return SafeFileWriter::write (f, [] (juce::OutputStream& out) {
                  for (int i = 0; i < 100000; ++i)
                      if (! out.writeByte ((char) (i % 251)))
                          return false;
                  return true;
              });
          },
          [] {
              juce::MemoryBlock m (100000);
              for (int i = 0; i < 100000; ++i)
                  m[(size_t) i] = (char) (i % 251);
              return m;
          }() },
        { "a header patched at the end, as a WAV writer does",
          [] (const juce::File& f) {
              return SafeFileWriter::write (f, [] (juce::OutputStream& out) {
                  out.writeRepeatedByte ('x', 70000);
                  return out.setPosition (2) && out.write ("HD", 2) && out.getPosition() == 4;
              });
          },
          [] {
              juce::MemoryBlock m (70000);
              m.fillWith ('x');
              m[2] = 'H';
              m[3] = 'D';
              return m;
          }() },
    };

    for (const auto& c : cases)
    {
        for (const bool existing : { false, true })
        {
            const auto target = folder.file ("target.bin");
            target.deleteFile();
            if (existing)
            {
                ASSERT_TRUE (target.replaceWithText ("an older and longer content than some of the new ones"));
            }

            const auto result = c.write (target);
            EXPECT_TRUE (result.wasOk()) << c.name << ": " << result.getErrorMessage();
            ASSERT_TRUE (target.existsAsFile()) << c.name;
            EXPECT_EQ (bytesOf (target), c.expected) << c.name << (existing ? " over an old file" : "");
            EXPECT_EQ (namesIn (folder.folder), juce::StringArray ("target.bin")) << c.name;
        }
    }
}

TEST (SafeFileWriter, AFailureLeavesTheOldFileAndNoTemporaryAndSaysWhy)
{
    TempFolder folder;
    const auto target = folder.file ("Kit.kivsmpl");
    const auto old = pattern (5000, 2);
    ASSERT_TRUE (target.replaceWithData (old.getData(), old.getSize()));
    const auto notAFolder = folder.file ("notes.txt");
    ASSERT_TRUE (notAFolder.replaceWithText ("keep"));
    ASSERT_TRUE (folder.file ("sub").createDirectory());

    struct Case
    {
        const char* name;
        juce::File file;
        SafeFileWriter::Content content;
        const char* reason;
    };
#if JUCE_WINDOWS
    const char* const notADirectory = "";
    const char* const noSuchFile = "";
#else
    const char* const notADirectory = "Not a directory";
    const char* const noSuchFile = "No such file or directory";
#endif
    const std::vector<Case> cases {
        { "the content gives up half-way", target,
          [] (juce::OutputStream& out) { out.writeRepeatedByte ('n', 100000); return false; }, "its content could not be made" },
        { "a folder has the target's name", folder.file ("sub"), nullptr, "a folder has that name" },
        { "the target's folder is a file", notAFolder.getChildFile ("Kit.kivsmpl"), nullptr, notADirectory },
        { "the target's folder is missing", folder.file ("missing/Kit.kivsmpl"), nullptr, noSuchFile },
    };
    for (const auto& c : cases)
    {
        const auto result = SafeFileWriter::write (c.file, c.content ? c.content : [] (juce::OutputStream& out) { return out.write ("new", 3); });
        EXPECT_TRUE (result.failed()) << c.name;
        EXPECT_TRUE (result.getErrorMessage().startsWith ("Could not write " + c.file.getFullPathName() + ": ")) << result.getErrorMessage();
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << c.name << ": " << result.getErrorMessage();
        EXPECT_EQ (bytesOf (target), old) << c.name;
        EXPECT_EQ (namesIn (folder.folder), juce::StringArray ("Kit.kivsmpl", "notes.txt", "sub")) << c.name;
    }
    EXPECT_TRUE (SafeFileWriter::writeText (juce::File(), "x").failed());
}

TEST (SafeFileWriter, AFullDiskLeavesTheOldFileByteForByte)
{
#if JUCE_WINDOWS
    GTEST_SKIP() << "no file-size limits on this system";
#else
    // Limits that cut the content inside the buffer, at a buffer's end, and
    // inside one large write; the old file is larger than the limit itself.
    struct Case
    {
        juce::int64 limit;
        size_t newSize;
        std::function<juce::Result (const juce::File&, const juce::MemoryBlock&)> write;
    };
    const auto asData = [] (const juce::File& f, const juce::MemoryBlock& m) { return SafeFileWriter::writeData (f, m.getData(), m.getSize()); };
    const auto asSmallWrites = [] (const juce::File& f, const juce::MemoryBlock& m) {
        return SafeFileWriter::write (f, [&m] (juce::OutputStream& out) {
            for (size_t i = 0; i < m.getSize(); i += 100)
                out.write (m.begin() + i, juce::jmin ((size_t) 100, m.getSize() - i));
            return true; // the writer notices on its own
        });
    };
    const std::vector<Case> cases {
        { 4096, 10000, asData },          { 65536, 65537, asSmallWrites }, { 65536, 131072, asSmallWrites },
        { 100000, 300000, asData },       { 1, 2, asData },
    };

    for (const auto& c : cases)
    {
        TempFolder folder;
        const auto target = folder.file ("preset.kivsmpl");
        const auto old = pattern (200000, 3);
        ASSERT_TRUE (target.replaceWithData (old.getData(), old.getSize()));
        const auto fresh = pattern (c.newSize, 4);

        const auto outcome = kivtest::runWithFileSizeLimit (c.limit, [&] { return c.write (target, fresh); });
        ASSERT_TRUE (outcome.ran) << outcome.message;
        EXPECT_TRUE (outcome.failed) << "limit " << c.limit << ", " << c.newSize << " bytes";
        EXPECT_TRUE (outcome.message.contains ("File too large")) << outcome.message;
        EXPECT_EQ (bytesOf (target), old) << "limit " << c.limit;
        EXPECT_EQ (namesIn (folder.folder), juce::StringArray ("preset.kivsmpl")) << "limit " << c.limit;

        // Within the limit the same write succeeds.
        const auto roomy = kivtest::runWithFileSizeLimit ((juce::int64) c.newSize, [&] { return c.write (target, fresh); });
        EXPECT_TRUE (roomy.ran && ! roomy.failed) << roomy.message;
        EXPECT_EQ (bytesOf (target), fresh);
    }
#endif
}

TEST (SafeFileWriter, CopiesRegularFilesOnlyAndKeepsTheTargetsPermissions)
{
    TempFolder folder;
    const auto source = folder.file ("tone.wav");
    const auto data = pattern (150000, 5);
    ASSERT_TRUE (source.replaceWithData (data.getData(), data.getSize()));
    const auto target = folder.file ("copy.wav");
    ASSERT_TRUE (target.replaceWithText ("old"));

#if ! JUCE_WINDOWS
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);
#endif
    ASSERT_TRUE (SafeFileWriter::copyFile (source, target).wasOk());
    EXPECT_EQ (bytesOf (target), data);
#if ! JUCE_WINDOWS
    struct stat info {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0640u);

    // A FIFO named as the source would block the copy: it is refused unopened.
    const auto fifo = folder.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto refused = SafeFileWriter::copyFile (fifo, target);
    EXPECT_TRUE (refused.failed());
    EXPECT_TRUE (refused.getErrorMessage().contains ("cannot read " + fifo.getFullPathName())) << refused.getErrorMessage();
    EXPECT_EQ (bytesOf (target), data);
#endif
    EXPECT_TRUE (SafeFileWriter::copyFile (folder.file ("missing.wav"), target).failed());
    EXPECT_EQ (bytesOf (target), data);
}

TEST (SafeFileWriter, AnAudioFormatWriterWritesThroughABorrowedStream)
{
    // The framework's WAV writer owns its stream and rewrites the header when
    // it is deleted: the borrowed stream lets it write into the checked one.
    TempFolder folder;
    const auto target = folder.file ("sample.wav");
    const auto signal = samplefixtures::sineBuffer (2, 30000, 44100.0, 440.0);
    const auto result = SafeFileWriter::write (target, [&signal] (juce::OutputStream& out) {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new SafeFileWriter::BorrowedStream (out), 44100.0, 2, 16, {}, 0));
        return writer != nullptr && writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    });
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    // The same bytes as the framework's writer gives straight into a file.
    const auto reference = folder.file ("reference.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (reference), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples()));
    }
    EXPECT_EQ (bytesOf (target), bytesOf (reference));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (target), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 30000);
}
