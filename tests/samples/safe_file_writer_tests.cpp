// The program's one file writer: what it writes, and what it leaves when the
// disk fills, the target cannot be replaced or the content fails.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>

#include "SampleFixtures.h"
#include "../common/FileSizeLimit.h"
#include "../common/TestHelpers.h"
#include "samples/FolderLock.h"
#include "samples/SafeFileWriter.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <csignal>
 #include <sys/socket.h>
 #include <sys/stat.h>
 #include <sys/sysmacros.h>
 #include <sys/un.h>
 #include <unistd.h>
#endif

using samplefixtures::TempFolder;

namespace
{
using kivtest::bytesOf;
using kivtest::sameBytes;

juce::MemoryBlock pattern (size_t size, int seed)
{
    juce::MemoryBlock bytes (size);
    juce::Random random (seed);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) random.nextInt (256);
    return bytes;
}

using kivtest::namesIn;

/** The names left in a folder that look like a temporary: none after a write. */
juce::StringArray temporariesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& name : namesIn (folder))
        if (name.endsWith (".tmp"))
            names.add (name);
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
            const auto written = bytesOf (target);
            EXPECT_TRUE (sameBytes (written, c.expected))
                << c.name << (existing ? " over an old file" : "") << ": " << written.getSize() << " bytes";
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

#if ! JUCE_WINDOWS
namespace
{
juce::String linkText (const juce::File& link)
{
    char text[4096];
    const auto length = ::readlink (link.getFullPathName().toRawUTF8(), text, sizeof (text));
    return length < 0 ? juce::String() : juce::String::fromUTF8 (text, (int) length);
}

bool isLink (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

void makeLink (const juce::File& link, const char* text)
{
    ASSERT_EQ (::symlink (text, link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
}
} // namespace

TEST (SafeFileWriter, SavingOntoALinkUpdatesTheFileItNamesAndKeepsTheLink)
{
    // Presets kept in a synced folder and linked into the presets folder: a
    // save through the link must reach the synced file, or the next sync
    // brings the old version back.
    TempFolder folder;
    const auto presets = folder.file ("presets");
    const auto dotfiles = folder.file ("dotfiles");
    ASSERT_TRUE (presets.createDirectory() && dotfiles.createDirectory());
    const auto real = dotfiles.getChildFile ("real.kivsmpl");

    // A folder reached through a link: ".." in a link inside it is the real
    // folder's parent, not the parent of the path that was followed.
    ASSERT_TRUE (folder.file ("store/presets").createDirectory() && folder.file ("store/dotfiles").createDirectory());
    makeLink (folder.file ("view"), "store/presets");
    const auto storeReal = folder.file ("store/dotfiles/real.kivsmpl");
    ASSERT_TRUE (real.replaceWithText ("old version") && storeReal.replaceWithText ("old version"));

    struct Case
    {
        const char* name;
        juce::File link;                   // the file saved onto
        std::vector<std::pair<juce::File, juce::String>> links; // made before the save: where, what text
        juce::File named;                  // the file that must get the content
    };
    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };
    const std::vector<Case> cases {
        { "a relative link", presets.getChildFile ("link.kivsmpl"),
          { { presets.getChildFile ("link.kivsmpl"), "../dotfiles/real.kivsmpl" } }, real },
        { "an absolute link", presets.getChildFile ("abs.kivsmpl"), { { presets.getChildFile ("abs.kivsmpl"), path (real) } }, real },
        { "a chain: relative, then absolute", presets.getChildFile ("first.kivsmpl"),
          { { presets.getChildFile ("first.kivsmpl"), "second.kivsmpl" }, { presets.getChildFile ("second.kivsmpl"), path (real) } },
          real },
        { "a relative link in a folder reached through a link", folder.file ("view/link.kivsmpl"),
          { { folder.file ("store/presets/link.kivsmpl"), "../dotfiles/real.kivsmpl" } }, storeReal },
        { "a dangling link whose folder exists", presets.getChildFile ("dangling.kivsmpl"),
          { { presets.getChildFile ("dangling.kivsmpl"), "../dotfiles/new.kivsmpl" } }, dotfiles.getChildFile ("new.kivsmpl") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& [where, text] : c.links)
            makeLink (where, text.toRawUTF8());
        // The other file keeps what it held (a path read as text would lead
        // from "view" to the first one).
        const auto other = c.named == real ? storeReal : real;
        const auto otherContent = other.loadFileAsString();

        const juce::String content = juce::String ("saved through ") + c.name;
        const auto result = SafeFileWriter::writeText (c.link, content);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        for (const auto& [where, text] : c.links)
        {
            EXPECT_TRUE (isLink (where)) << where.getFullPathName() << " is no link any more";
            EXPECT_EQ (linkText (where), text);
        }
        EXPECT_EQ (c.named.loadFileAsString(), content);
        EXPECT_EQ (c.link.loadFileAsString(), content) << "read through the link";
        EXPECT_EQ (other.loadFileAsString(), otherContent) << other.getFullPathName();
        for (const auto& f : { presets, dotfiles, folder.file ("store/presets"), folder.file ("store/dotfiles") })
            EXPECT_TRUE (temporariesIn (f).isEmpty()) << temporariesIn (f).joinIntoString (" ");

        for (const auto& [where, text] : c.links)
            ASSERT_TRUE (where.deleteFile());
    }

    // Refused, with the reason, and nothing made: a link into a missing
    // folder, a loop of links, a link to a folder.
    makeLink (presets.getChildFile ("nowhere.kivsmpl"), "../missing/real.kivsmpl");
    makeLink (presets.getChildFile ("loop-a.kivsmpl"), "loop-b.kivsmpl");
    makeLink (presets.getChildFile ("loop-b.kivsmpl"), "loop-a.kivsmpl");
    makeLink (presets.getChildFile ("folder.kivsmpl"), "../dotfiles");
    const std::vector<std::pair<juce::File, juce::String>> refused {
        { presets.getChildFile ("nowhere.kivsmpl"), "it links to " + folder.file ("presets/../missing/real.kivsmpl").getFullPathName() },
        { presets.getChildFile ("loop-a.kivsmpl"), "Too many levels of symbolic links" },
        { presets.getChildFile ("folder.kivsmpl"), "a folder has that name" },
    };
    const auto before = namesIn (presets);
    for (const auto& [link, reason] : refused)
    {
        const auto text = linkText (link);
        const auto result = SafeFileWriter::writeText (link, "new");
        EXPECT_TRUE (result.failed()) << link.getFullPathName();
        EXPECT_TRUE (result.getErrorMessage().startsWith ("Could not write " + link.getFullPathName() + ": " + reason))
            << result.getErrorMessage();
        EXPECT_TRUE (isLink (link));
        EXPECT_EQ (linkText (link), text);
    }
    EXPECT_EQ (namesIn (presets), before);
    EXPECT_FALSE (folder.file ("missing").exists());
}

TEST (SafeFileWriter, ADeviceAFifoOrASocketIsRefusedAndStaysWhatItWas)
{
    // A settings path linked to /dev/null: renaming a new file over the
    // link's end would make the device a regular file for every program.
    // The things are made here, in the test's own folder: a FIFO, a socket,
    // and the null device's twin (1:3) where the system lets the suite make
    // devices (root).
    TempFolder folder;
    std::vector<juce::File> specials;
    const auto fifo = folder.file ("pipe");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    specials.push_back (fifo);

    const auto device = folder.file ("null");
    if (::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0)
        specials.push_back (device);
    else
        std::printf ("no device row: mknod refused (%s)\n", std::strerror (errno));

    const auto socketFile = folder.file ("socket");
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto socketPath = socketFile.getFullPathName().toStdString();
    const int listener = ::socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (listener, 0);
    if (socketPath.size() < sizeof (address.sun_path))
    {
        std::memcpy (address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        ASSERT_EQ (::bind (listener, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
        specials.push_back (socketFile);
    }
    else
        std::printf ("no socket row: the path is too long for a socket (%s)\n", socketPath.c_str());
    ::close (listener);

    for (const auto& special : specials)
    {
        // Saved onto the thing itself, through a link, and through a chain
        // of a link to that link.
        const auto name = special.getFileName();
        makeLink (folder.file (name + "-link"), name.toRawUTF8());
        makeLink (folder.file (name + "-chain"), (name + "-link").toRawUTF8());
        struct stat before {};
        ASSERT_EQ (::lstat (special.getFullPathName().toRawUTF8(), &before), 0);
        const auto names = namesIn (folder.folder);

        for (const auto& saved : { special, folder.file (name + "-link"), folder.file (name + "-chain") })
        {
            SCOPED_TRACE (saved.getFileName());
            const auto result = SafeFileWriter::writeText (saved, "settings");
            EXPECT_EQ (result.getErrorMessage(), "Could not write " + saved.getFullPathName() + ": not a regular file");

            struct stat after {};
            ASSERT_EQ (::lstat (special.getFullPathName().toRawUTF8(), &after), 0);
            EXPECT_EQ (after.st_mode, before.st_mode);
            EXPECT_EQ (after.st_ino, before.st_ino);
            EXPECT_EQ (after.st_rdev, before.st_rdev);
            EXPECT_EQ (linkText (folder.file (name + "-link")), name);
            EXPECT_EQ (linkText (folder.file (name + "-chain")), name + "-link");
            EXPECT_EQ (namesIn (folder.folder), names) << "nothing made, nothing left";
        }
    }
}
#endif

TEST (SafeFileWriter, AFileTheUserMayNotOpenForWritingIsRefusedAndLeftAsItWas)
{
    // A rename in a folder the user may write replaces any file in it; a
    // direct write would have been refused, and so is the save.
    TempFolder folder;
    const auto shared = folder.file ("shared");
    ASSERT_TRUE (shared.createDirectory());
#if JUCE_WINDOWS
    const auto readOnly = shared.getChildFile ("readonly.kivsmpl");
    ASSERT_TRUE (readOnly.replaceWithText ("kept") && readOnly.setReadOnly (true));
    const auto result = SafeFileWriter::writeText (readOnly, "new");
    EXPECT_TRUE (result.getErrorMessage().startsWith ("Could not write " + readOnly.getFullPathName() + ": Permission denied"))
        << result.getErrorMessage();
    EXPECT_EQ (readOnly.loadFileAsString(), "kept");
    EXPECT_EQ (namesIn (shared), juce::StringArray ("readonly.kivsmpl"));
    readOnly.setReadOnly (false);
#else
    // The folder and the user's files belong to the user the child runs as;
    // the other user's file is made only where the suite may give it away.
    const bool root = ::geteuid() == 0;
    const auto user = root ? (uid_t) kivtest::unprivilegedId : ::geteuid();
    const auto group = root ? (gid_t) kivtest::unprivilegedId : ::getegid();
    const auto prepare = [&] (const juce::File& f, const char* text, mode_t mode, uid_t owner, gid_t ownerGroup) {
        ASSERT_TRUE (f.replaceWithText (text));
        ASSERT_EQ (::chown (f.getFullPathName().toRawUTF8(), owner, ownerGroup), 0);
        ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), mode), 0);
    };
    ASSERT_EQ (::chown (shared.getFullPathName().toRawUTF8(), user, group), 0);
    ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 0755), 0);

    struct Case
    {
        const char* name;
        juce::File file;   // saved onto
        juce::File holds;  // the file that keeps its content
        bool refused;
    };
    std::vector<Case> cases;
    prepare (shared.getChildFile ("readonly.kivsmpl"), "read-only", 0444, user, group);
    cases.push_back ({ "a read-only file of the user's", shared.getChildFile ("readonly.kivsmpl"),
                       shared.getChildFile ("readonly.kivsmpl"), true });
    makeLink (shared.getChildFile ("link.kivsmpl"), "readonly.kivsmpl");
    cases.push_back ({ "a link to it", shared.getChildFile ("link.kivsmpl"), shared.getChildFile ("readonly.kivsmpl"), true });
    if (root)
    {
        prepare (shared.getChildFile ("others.kivsmpl"), "another user's", 0644, user - 1, group - 1);
        cases.push_back ({ "a file of another user", shared.getChildFile ("others.kivsmpl"), shared.getChildFile ("others.kivsmpl"),
                           true });
    }
    prepare (shared.getChildFile ("mine.kivsmpl"), "the user's", 0640, user, group);
    cases.push_back ({ "a file the user may write", shared.getChildFile ("mine.kivsmpl"), shared.getChildFile ("mine.kivsmpl"), false });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        struct stat before {};
        ASSERT_EQ (::stat (c.holds.getFullPathName().toRawUTF8(), &before), 0);
        const auto content = c.holds.loadFileAsString();
        const auto names = namesIn (shared);

        const auto outcome = kivtest::runAsUnprivilegedUser ([&] { return SafeFileWriter::writeText (c.file, "new"); });
        ASSERT_TRUE (outcome.ran) << outcome.message;

        struct stat after {};
        ASSERT_EQ (::stat (c.holds.getFullPathName().toRawUTF8(), &after), 0);
        EXPECT_EQ (after.st_uid, before.st_uid);
        EXPECT_EQ (after.st_mode, before.st_mode);
        EXPECT_EQ (namesIn (shared), names);
        if (c.refused)
        {
            EXPECT_TRUE (outcome.failed);
            EXPECT_EQ (outcome.message, "Could not write " + c.file.getFullPathName() + ": Permission denied");
            EXPECT_EQ (c.holds.loadFileAsString(), content);
            EXPECT_EQ (after.st_ino, before.st_ino) << "the same file, not a copy";
        }
        else
        {
            EXPECT_FALSE (outcome.failed) << outcome.message;
            EXPECT_EQ (c.holds.loadFileAsString(), "new");
        }
    }
#endif
}

#if ! JUCE_WINDOWS
TEST (SafeFileWriter, AReplacedFileKeepsItsOwnerWhereTheUserMayGiveIt)
{
    // Root saving over a user's preset left a file the user could no longer write.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    TempFolder folder;
    const auto file = folder.file ("users.kivsmpl");
    ASSERT_TRUE (file.replaceWithText ("old"));
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 65533, 65532), 0);
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);

    ASSERT_TRUE (SafeFileWriter::writeText (file, "new").wasOk());
    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (file.loadFileAsString(), "new");
    EXPECT_EQ (info.st_uid, 65533u);
    EXPECT_EQ (info.st_gid, 65532u);
    EXPECT_EQ (info.st_mode & 07777, 0640u);
}
#endif

TEST (SafeFileWriter, TemporariesThatKilledWritesLeftAreRemovedByTheTargetsNextWrite)
{
    TempFolder folder;
    const auto target = folder.file ("Kit.kivsmpl");
    const auto longTarget = folder.file (juce::String::repeatedString ("Grand Piano ", 6) + "soft.wav"); // 80 characters
    const auto twoDaysAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (2);
    const auto anHourAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);

    // Temporaries that writes left: of Kit.kivsmpl, and of the long name.
    std::vector<juce::File> ofKit;
    juce::File ofLong;
#if JUCE_WINDOWS
    // Named as the writer names them; on other systems a real write is killed half-way.
    ofKit.push_back (folder.file (".Kit.kivsmpl.0123456789abcdef00000001.tmp"));
    ASSERT_TRUE (ofKit.back().replaceWithText ("half a preset"));
    ASSERT_TRUE (ofKit.back().setLastModificationTime (twoDaysAgo));
#else
    for (const auto& t : { target, longTarget })
    {
        const auto before = namesIn (folder.folder);
        const auto killed = kivtest::runInChild ([] { return true; }, [&t] {
            return SafeFileWriter::write (t, [] (juce::OutputStream& out) {
                out.writeRepeatedByte ('h', 200000);
                out.flush();
                ::raise (SIGKILL);
                return true;
            });
        });
        ASSERT_FALSE (killed.ran) << killed.message;
        auto names = namesIn (folder.folder);
        for (const auto& name : before)
            names.removeString (name);
        ASSERT_EQ (names.size(), 1) << names.joinIntoString (" ");
        (t == target ? ofKit.emplace_back() : ofLong) = folder.file (names[0]);
        ASSERT_TRUE (folder.file (names[0]).setLastModificationTime (twoDaysAgo));
    }
    EXPECT_TRUE (ofLong.getFileName().length() < 255) << ofLong.getFileName();
#endif
    // What a write of Kit.kivsmpl must leave: a temporary of the last hour
    // (its write may still run), another target's, a name of another form
    // (a user's own file with a short hexadecimal word where the tag goes
    // among them), a folder of such a name.
    struct Kept
    {
        juce::String name;
        juce::Time modified;
    };
    const std::vector<Kept> kept {
        { ".Kit.kivsmpl.0123456789abcdef00000002.tmp", anHourAgo },
        { ".Kit2.kivsmpl.0123456789abcdef00000003.tmp", twoDaysAgo },
        { ".Other.kivsmpl.0123456789abcdef00000004.tmp", twoDaysAgo },
        { ".Kit.kivsmpl.notes.tmp", twoDaysAgo },
        { ".Kit.kivsmpl.0123456789abcdef00000005.tmp.bak", twoDaysAgo },
        { "Kit.kivsmpl.0123456789abcdef00000006.tmp", twoDaysAgo },
        { ".Kit.kivsmpl.0123456789ABCDEF00000007.tmp", twoDaysAgo },
        { ".Kit.kivsmpl.0123456789abcdef000000008.tmp", twoDaysAgo }, // 25 digits
        { ".Kit.kivsmpl.0123456789abcdef0000008.tmp", twoDaysAgo },   // 23
        { ".Kit.kivsmpl.5e1f0a2b3c4d9.tmp", twoDaysAgo },
        { ".Kit.kivsmpl.cafe.tmp", twoDaysAgo },
        { ".Kit.kivsmpl..tmp", twoDaysAgo },
        { ".kit.kivsmpl.0123456789abcdef00000009.tmp", twoDaysAgo },
    };
    for (const auto& k : kept)
    {
        ASSERT_TRUE (folder.file (k.name).replaceWithText ("someone's"));
        ASSERT_TRUE (folder.file (k.name).setLastModificationTime (k.modified));
    }
    const auto aFolder = folder.file (".Kit.kivsmpl.0123456789abcdef0000000a.tmp");
    ASSERT_TRUE (aFolder.createDirectory() && aFolder.getChildFile ("inside").replaceWithText ("x"));
    aFolder.setLastModificationTime (twoDaysAgo);
#if ! JUCE_WINDOWS
    // A link of such a name, and a file of another user's.
    const auto aLink = folder.file (".Kit.kivsmpl.0123456789abcdef0000000b.tmp");
    makeLink (aLink, ".Other.kivsmpl.0123456789abcdef00000004.tmp");
    if (::geteuid() == 0)
    {
        const auto foreign = folder.file (".Kit.kivsmpl.0123456789abcdef0000000c.tmp");
        ASSERT_TRUE (foreign.replaceWithText ("another user's"));
        ASSERT_EQ (::chown (foreign.getFullPathName().toRawUTF8(), 65533, 65533), 0);
        ASSERT_TRUE (foreign.setLastModificationTime (twoDaysAgo));
    }
#endif

    auto expected = namesIn (folder.folder);
    for (const auto& f : ofKit)
        expected.removeString (f.getFileName());
    expected.add (target.getFileName());
    expected.sort (false);

    ASSERT_TRUE (SafeFileWriter::writeText (target, "whole").wasOk());
    EXPECT_EQ (namesIn (folder.folder).joinIntoString ("\n"), expected.joinIntoString ("\n"));
    EXPECT_EQ (target.loadFileAsString(), "whole");
    for (const auto& k : kept)
        EXPECT_EQ (folder.file (k.name).loadFileAsString(), "someone's") << k.name;
    EXPECT_TRUE (aFolder.getChildFile ("inside").existsAsFile());

#if ! JUCE_WINDOWS
    // The long name's temporary belongs to its own target only.
    EXPECT_TRUE (ofLong.existsAsFile()) << ofLong.getFileName();
    ASSERT_TRUE (SafeFileWriter::writeText (longTarget, "whole").wasOk());
    EXPECT_FALSE (ofLong.exists()) << ofLong.getFileName();
    EXPECT_EQ (longTarget.loadFileAsString(), "whole");
#endif
}

TEST (SafeFileWriter, AWriteUnderANewNameTakesOnlyAFreeNameAndChangesNothingElse)
{
    TempFolder folder;
    const auto old = pattern (3000, 3);
    ASSERT_TRUE (folder.file ("kit.wav").replaceWithData (old.getData(), old.getSize()));
    ASSERT_TRUE (folder.file ("sub").createDirectory());
#if ! JUCE_WINDOWS
    makeLink (folder.file ("nowhere.wav"), "missing/file.wav");
    makeLink (folder.file ("linked.wav"), "kit.wav");
#endif
    const auto before = namesIn (folder.folder);
    const auto content = [] (juce::OutputStream& out) { return out.write ("new", 3); };

    // Whatever has the name keeps it, a link that leads nowhere too: nothing is written through it.
    juce::StringArray taken { "kit.wav", "sub" };
#if ! JUCE_WINDOWS
    taken.addArray ({ "nowhere.wav", "linked.wav" });
#endif
    for (const auto& name : taken)
    {
        const auto placed = SafeFileWriter::writeNew (folder.file (name), content);
        EXPECT_TRUE (placed.wasTaken()) << name;
        EXPECT_EQ (placed.result.getErrorMessage(), "Could not write " + folder.file (name).getFullPathName() + ": the name is taken");
    }
    EXPECT_EQ (namesIn (folder.folder), before);
    EXPECT_EQ (bytesOf (folder.file ("kit.wav")), old);
    EXPECT_FALSE (folder.file ("missing").exists());

    const auto placed = SafeFileWriter::writeNew (folder.file ("new.wav"), content);
    EXPECT_TRUE (placed.wasWritten());
    EXPECT_TRUE (placed.result.wasOk());
    EXPECT_EQ (folder.file ("new.wav").loadFileAsString(), "new");

    // A failure is no "taken": the name is free, the write could not be done.
    const auto failed = SafeFileWriter::writeNew (folder.file ("missing/kit.wav"), content);
    EXPECT_FALSE (failed.wasTaken());
    EXPECT_FALSE (failed.wasWritten());
    EXPECT_TRUE (failed.result.getErrorMessage().startsWith ("Could not write " + folder.file ("missing/kit.wav").getFullPathName()));
    const auto abandoned = SafeFileWriter::writeNew (folder.file ("half.wav"), [] (juce::OutputStream& out) {
        out.writeRepeatedByte ('h', 100000);
        return false;
    });
    EXPECT_EQ (abandoned.status, SafeFileWriter::NewFile::Status::failed);
    EXPECT_FALSE (folder.file ("half.wav").exists());
    EXPECT_TRUE (temporariesIn (folder.folder).isEmpty());
}

TEST (SafeFileWriter, WritesRacingForOneNewNameLeaveExactlyOneWholeWinner)
{
    // Threads that write different contents under one new name at the same
    // moment: one gets the name, the others are told it is taken, and the
    // file holds the winner's content whole. Each way of claiming the name
    // (the file systems without a no-replace rename, or without hard links,
    // use the later ones).
    constexpr int writers = 6, rounds = 40;
    std::vector<juce::MemoryBlock> contents;
    for (int w = 0; w < writers; ++w)
        contents.push_back (pattern (20000 + (size_t) w * 7000, 10 + w));

#if JUCE_WINDOWS
    const SafeFileWriter::ClaimMethod methods[] = { SafeFileWriter::ClaimMethod::automatic }; // its one way
#else
    const SafeFileWriter::ClaimMethod methods[] = { SafeFileWriter::ClaimMethod::automatic, SafeFileWriter::ClaimMethod::hardLink,
                                                    SafeFileWriter::ClaimMethod::exclusiveCreate };
#endif
    for (const auto method : methods)
    {
        SafeFileWriter::setClaimMethod (method);
        TempFolder folder;
        int failures = 0;
        for (int round = 0; round < rounds && failures < 3; ++round)
        {
            const auto target = folder.file ("kit-" + juce::String (round) + ".wav");
            std::mutex lock;
            std::condition_variable changed;
            int waiting = 0;
            bool go = false;
            std::vector<SafeFileWriter::NewFile> placed ((size_t) writers);
            std::vector<std::thread> threads;
            for (int w = 0; w < writers; ++w)
                threads.emplace_back ([&, w] {
                    {
                        std::unique_lock<std::mutex> held (lock);
                        ++waiting;
                        changed.notify_all();
                        changed.wait (held, [&go] { return go; });
                    }
                    // A path of its own, as another writer has: on Windows the
                    // framework converts a shared text in place, not thread-safely.
                    const juce::File own (juce::String (target.getFullPathName().toRawUTF8()));
                    const auto& bytes = contents[(size_t) w];
                    placed[(size_t) w] = SafeFileWriter::writeNew (own, [&bytes] (juce::OutputStream& out) {
                        return out.write (bytes.getData(), bytes.getSize());
                    });
                });
            {
                std::unique_lock<std::mutex> held (lock);
                changed.wait (held, [&waiting] { return waiting == writers; });
                go = true;
                changed.notify_all();
            }
            for (auto& thread : threads)
                thread.join();

            int winners = 0, winner = -1;
            for (int w = 0; w < writers; ++w)
            {
                if (placed[(size_t) w].wasWritten())
                {
                    ++winners;
                    winner = w;
                }
                else
                {
                    EXPECT_TRUE (placed[(size_t) w].wasTaken()) << placed[(size_t) w].result.getErrorMessage();
                }
            }
            const bool right = winners == 1 && bytesOf (target) == contents[(size_t) winner];
            EXPECT_TRUE (right) << "method " << (int) method << ", round " << round << ": " << winners << " writers were told they wrote it";
            failures += right ? 0 : 1;
        }
        EXPECT_TRUE (temporariesIn (folder.folder).isEmpty()) << "method " << (int) method;
        EXPECT_EQ (namesIn (folder.folder).size(), rounds) << "method " << (int) method;
    }
    SafeFileWriter::setClaimMethod (SafeFileWriter::ClaimMethod::automatic);
}

TEST (SafeFileWriter, MakersOfFoldersUnderOneNewFolderAllSucceed)
{
    // Threads that each make their own folder under missing folders they
    // share, at one moment (a settings writer making the settings folder as
    // the instance makes its presets folder inside it): whoever makes a
    // shared folder first, every maker gets its own folder and is told so.
    constexpr int makers = 6, rounds = 40;
    TempFolder folder;
    int failures = 0;
    for (int round = 0; round < rounds && failures < 3; ++round)
    {
        const auto shared = folder.folder.getChildFile ("round " + juce::String (round)).getChildFile ("a").getChildFile ("b");
        std::mutex lock;
        std::condition_variable changed;
        int waiting = 0;
        bool go = false;
        std::vector<juce::Result> made ((size_t) makers, juce::Result::ok());
        std::vector<std::thread> threads;
        for (int m = 0; m < makers; ++m)
            threads.emplace_back ([&, m] {
                // A path of its own, built before the start (see above).
                const juce::File own (juce::String (shared.getChildFile ("maker " + juce::String (m)).getFullPathName().toRawUTF8()));
                {
                    std::unique_lock<std::mutex> held (lock);
                    ++waiting;
                    changed.notify_all();
                    changed.wait (held, [&go] { return go; });
                }
                made[(size_t) m] = SafeFileWriter::makeFolder (own);
            });
        {
            std::unique_lock<std::mutex> held (lock);
            changed.wait (held, [&waiting] { return waiting == makers; });
            go = true;
            changed.notify_all();
        }
        for (auto& thread : threads)
            thread.join();

        bool right = true;
        for (int m = 0; m < makers; ++m)
        {
            const bool ok = made[(size_t) m].wasOk() && shared.getChildFile ("maker " + juce::String (m)).isDirectory();
            EXPECT_TRUE (ok) << "round " << round << ", maker " << m << ": " << made[(size_t) m].getErrorMessage();
            right = right && ok;
        }
        failures += right ? 0 : 1;
    }

    // Nothing else is made, and a file in the way is no folder.
    const auto file = folder.file ("a file");
    ASSERT_TRUE (file.replaceWithText ("x"));
    EXPECT_TRUE (SafeFileWriter::makeFolder (file).failed());
    EXPECT_TRUE (SafeFileWriter::makeFolder (file.getChildFile ("below")).failed());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (SafeFileWriter::makeFolder (folder.folder).wasOk()) << "an existing folder is made already";
}

namespace
{
/** The content callback of a block of bytes. */
SafeFileWriter::Content contentOf (const juce::MemoryBlock& bytes)
{
    return [&bytes] (juce::OutputStream& out) { return out.write (bytes.getData(), bytes.getSize()); };
}

juce::String numbered (const juce::String& stem, int n)
{
    return stem + (n > 1 ? " (" + juce::String (n) + ")" : juce::String()) + ".wav";
}

juce::MemoryBlock joined (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    juce::MemoryBlock bytes (a);
    bytes.append (b.getData(), b.getSize());
    return bytes;
}
} // namespace

TEST (SafeFileWriter, PlacingReusesOnlyARegularFileHoldingExactlyTheBytes)
{
    // What stands at "kit.wav" when the content is placed, and where the
    // content must go: a file of the same bytes is used as it is; anything
    // else keeps the name and the content goes to "kit (2).wav". The size
    // is given, or not known beforehand (-1), as for a preset.
    const auto bytes = pattern (50000, 7);
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& folder)> make; // puts something at kit.wav
        bool reused;
    };
    const auto putBytes = [] (const juce::MemoryBlock& b) {
        return [b] (const juce::File& folder) { ASSERT_TRUE (folder.getChildFile ("kit.wav").replaceWithData (b.getData(), b.getSize())); };
    };
    std::vector<Case> cases {
        { "the same bytes", putBytes (bytes), true },
        { "the same bytes and one more", putBytes (joined (bytes, pattern (1, 8))), false },
        { "the same bytes and a second copy", putBytes (joined (bytes, bytes)), false },
        { "all but the last byte", putBytes (juce::MemoryBlock (bytes.getData(), bytes.getSize() - 1)), false },
        { "other bytes of that size", putBytes (pattern (50000, 9)), false },
        { "a folder", [] (const juce::File& folder) { ASSERT_TRUE (folder.getChildFile ("kit.wav").createDirectory()); }, false },
    };
#if ! JUCE_WINDOWS
    // A link is never a file of the folder's: what it leads to may lie anywhere.
    cases.push_back ({ "a link to a file of the same bytes",
                       [bytes] (const juce::File& folder) {
                           ASSERT_TRUE (folder.getChildFile ("elsewhere.bin").replaceWithData (bytes.getData(), bytes.getSize()));
                           makeLink (folder.getChildFile ("kit.wav"), "elsewhere.bin");
                       },
                       false });
    cases.push_back ({ "a FIFO", [] (const juce::File& folder) {
                           ASSERT_EQ (::mkfifo (folder.getChildFile ("kit.wav").getFullPathName().toRawUTF8(), 0644), 0);
                       },
                       false });
#endif
    for (const auto& c : cases)
        for (const juce::int64 size : { (juce::int64) bytes.getSize(), (juce::int64) -1 })
        {
            SCOPED_TRACE (juce::String (c.what) + (size < 0 ? ", size not known" : ", size known"));
            TempFolder folder;
            c.make (folder.folder);
            const auto before = namesIn (folder.folder);
            std::atomic<bool> stop { false };
            const auto placed = SafeFileWriter::placeNew (folder.folder, [] (int n) { return numbered ("kit", n); }, size,
                                                          contentOf (bytes), stop);
            ASSERT_TRUE (placed.result.wasOk()) << placed.result.getErrorMessage();
            EXPECT_TRUE (placed.identity.exists);
            if (c.reused)
            {
                EXPECT_EQ (placed.file, folder.file ("kit.wav"));
                EXPECT_FALSE (placed.written);
                EXPECT_EQ (placed.identity, FileIdentity::of (folder.file ("kit.wav")));
                EXPECT_EQ (namesIn (folder.folder), before);
            }
            else
            {
                EXPECT_EQ (placed.file, folder.file ("kit (2).wav"));
                EXPECT_TRUE (placed.written);
                EXPECT_TRUE (sameBytes (bytesOf (placed.file), bytes));
                EXPECT_EQ (placed.identity, FileIdentity::of (placed.file));
            }
        }
}

#if ! JUCE_WINDOWS
TEST (SafeFileWriter, AFileFoundHoldingTheBytesIsTakenByAUserWhoMayWriteItWithoutOwningIt)
{
    // Taking a file found holding the bytes renews its time of writing. A
    // user who may write a file but does not own it (another user's file
    // in a shared folder) may set that time to now, and to nothing else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may make a file of another user that this one may write";
    TempFolder folder;
    const auto shared = folder.file ("shared");
    ASSERT_TRUE (shared.createDirectory());
    ASSERT_EQ (::chown (shared.getFullPathName().toRawUTF8(), (uid_t) kivtest::unprivilegedId, (gid_t) kivtest::unprivilegedId), 0);
    const auto bytes = pattern (20000, 13);
    const auto kit = shared.getChildFile ("kit.wav");
    ASSERT_TRUE (kit.replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_EQ (::chmod (kit.getFullPathName().toRawUTF8(), 0666), 0);
    // Written an hour ago, by root: now is later than its time, whatever the clock's grain.
    ASSERT_TRUE (kit.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    const auto before = FileIdentity::of (kit);

    const auto outcome = kivtest::runAsUnprivilegedUser ([&] {
        std::atomic<bool> stop { false };
        const auto placed = SafeFileWriter::placeNew (shared, [] (int n) { return numbered ("kit", n); }, (juce::int64) bytes.getSize(),
                                                      contentOf (bytes), stop);
        if (placed.result.failed())
            return placed.result;
        if (placed.written || placed.file != kit)
            return juce::Result::fail ("wrote " + placed.file.getFileName() + " instead of taking kit.wav");
        return juce::Result::ok();
    });
    ASSERT_TRUE (outcome.ran) << outcome.message;
    EXPECT_FALSE (outcome.failed) << outcome.message;
    EXPECT_EQ (namesIn (shared), juce::StringArray ("kit.wav"));
    const auto after = FileIdentity::of (kit);
    EXPECT_TRUE (after.isSameFileAs (before));
    EXPECT_GT (after.modified, before.modified) << "taken, it is another version of itself";
    EXPECT_TRUE (sameBytes (bytesOf (kit), bytes));
}
#endif

TEST (SafeFileWriter, AHostileNameNeverLeavesTheFolder)
{
    TempFolder folder;
    const auto inside = folder.file ("inside");
    ASSERT_TRUE (inside.createDirectory());
    std::atomic<bool> stop { false };
    for (const juce::String name : { "../out.wav", "sub/x.wav", "..", ".", "", "a\\b.wav" })
    {
        const auto placed = SafeFileWriter::placeNew (inside, [&name] (int) { return name; }, 3,
                                                      [] (juce::OutputStream& out) { return out.write ("abc", 3); }, stop);
        EXPECT_TRUE (placed.result.failed()) << name;
        EXPECT_FALSE (placed.written) << name;
    }
    EXPECT_EQ (namesIn (folder.folder), juce::StringArray ({ "inside" }));
    EXPECT_TRUE (namesIn (inside).isEmpty());
}

TEST (SafeFileWriter, ARunRemovesOnlyTheVeryFileItPlaced)
{
    // Under the folder's turn a run removes what it placed, and nothing
    // else: not a file it found and reused, not a file that took the name
    // after its own was renamed away or replaced.
    const auto bytes = pattern (20000, 11);
    std::atomic<bool> stop { false };
    const auto nameFor = [] (int n) { return numbered ("kit", n); };
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& placed)> meanwhile;
        bool removed;
    };
    const Case cases[] = {
        { "left as placed", {}, true },
        { "renamed away", [] (const juce::File& placed) { ASSERT_TRUE (placed.moveFileTo (placed.getSiblingFile ("kept.wav"))); },
          false },
        { "replaced by a file of the same bytes",
          [&bytes] (const juce::File& placed) {
              ASSERT_TRUE (placed.deleteFile());
              ASSERT_TRUE (placed.replaceWithData (bytes.getData(), bytes.getSize()));
          },
          false },
        { "replaced by a folder",
          [] (const juce::File& placed) {
              ASSERT_TRUE (placed.deleteFile());
              ASSERT_TRUE (placed.createDirectory());
          },
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder folder;
        const FolderLock turn (folder.folder, FolderLock::Target::folder);
        ASSERT_TRUE (turn.isHeld());
        const auto placed = SafeFileWriter::placeNew (folder.folder, nameFor, (juce::int64) bytes.getSize(), contentOf (bytes), stop, &turn);
        ASSERT_TRUE (placed.written);
        if (c.meanwhile)
            c.meanwhile (placed.file);
        const auto before = namesIn (folder.folder);
        EXPECT_EQ (SafeFileWriter::removePlaced (turn, placed), c.removed);
        auto expected = before;
        if (c.removed)
            expected.removeString ("kit.wav");
        EXPECT_EQ (namesIn (folder.folder), expected);
    }

    // A file found holding the bytes was not this run's to remove.
    TempFolder folder;
    ASSERT_TRUE (folder.file ("kit.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    const FolderLock turn (folder.folder, FolderLock::Target::folder);
    const auto found = SafeFileWriter::placeNew (folder.folder, nameFor, (juce::int64) bytes.getSize(), contentOf (bytes), stop, &turn);
    ASSERT_TRUE (found.result.wasOk());
    EXPECT_FALSE (found.written);
    EXPECT_FALSE (SafeFileWriter::removePlaced (turn, found));
    EXPECT_TRUE (folder.file ("kit.wav").existsAsFile());
}

TEST (SafeFileWriter, AFolderRenamedUnderATurnKeepsItsFilesAndCostsTheNewOneNothing)
{
    // The export folder is renamed while a run holds its turn, and the user
    // makes a new folder under the old name, holding files of the same
    // names. What the run places and removes stays in the folder it began
    // in; the new folder keeps every file. On Windows the rename itself is
    // refused while the turn lasts.
    const auto bytes = pattern (30000, 12);
    std::atomic<bool> stop { false };
    const auto nameFor = [] (int n) { return numbered ("kit", n); };
    TempFolder temp;
    const auto exports = temp.file ("exports");
    const auto moved = temp.file ("exports, moved");
    ASSERT_TRUE (exports.createDirectory());
    const FolderLock turn (exports, FolderLock::Target::folder);
    ASSERT_TRUE (turn.isHeld());
    const auto first = SafeFileWriter::placeNew (exports, nameFor, (juce::int64) bytes.getSize(), contentOf (bytes), stop, &turn);
    ASSERT_TRUE (first.written);
    EXPECT_TRUE (turn.isReachedBy (exports));

#if JUCE_WINDOWS
    EXPECT_FALSE (exports.moveFileTo (moved)) << "a folder whose turn is held was renamed";
    EXPECT_TRUE (turn.isReachedBy (exports));
    EXPECT_TRUE (SafeFileWriter::removePlaced (turn, first));
#else
    ASSERT_TRUE (exports.moveFileTo (moved));
    ASSERT_TRUE (exports.createDirectory());
    const auto users = pattern (30000, 13);
    for (const auto& name : { "kit.wav", "kit (2).wav", "kit (3).wav" })
        ASSERT_TRUE (exports.getChildFile (name).replaceWithData (users.getData(), users.getSize()));
    EXPECT_FALSE (turn.isReachedBy (exports));

    // Placed after the rename: into the moved folder, next to the first.
    const auto second = SafeFileWriter::placeNew (exports, [] (int n) { return numbered ("other", n); },
                                                  (juce::int64) bytes.getSize(), contentOf (bytes), stop, &turn);
    ASSERT_TRUE (second.result.wasOk()) << second.result.getErrorMessage();
    EXPECT_TRUE (moved.getChildFile ("other.wav").existsAsFile());
    EXPECT_FALSE (exports.getChildFile ("other.wav").exists());

    // Removed: from the moved folder; the new one keeps all of its own.
    EXPECT_TRUE (SafeFileWriter::removePlaced (turn, first));
    EXPECT_TRUE (SafeFileWriter::removePlaced (turn, second));
    EXPECT_TRUE (namesIn (moved).isEmpty()) << namesIn (moved).joinIntoString (", ");
    EXPECT_EQ (namesIn (exports), juce::StringArray ({ "kit (2).wav", "kit (3).wav", "kit.wav" }));
    for (const auto& name : namesIn (exports))
        EXPECT_TRUE (sameBytes (bytesOf (exports.getChildFile (name)), users)) << name;
#endif
}

TEST (SafeFileWriter, TemporariesBesideATakenOrReusedNameGoToo)
{
    // A killed run left a temporary beside "kit.wav"; the name was taken by
    // then (a file of other bytes, or of the same bytes, which a run reuses).
    // Meeting the name again removes an old temporary of it, as a free name would.
    const auto bytes = pattern (4000, 14);
    std::atomic<bool> stop { false };
    for (const bool sameContent : { false, true })
    {
        SCOPED_TRACE (sameContent ? "the name reused" : "the name taken");
        TempFolder folder;
        const auto there = sameContent ? bytes : pattern (4000, 15);
        ASSERT_TRUE (folder.file ("kit.wav").replaceWithData (there.getData(), there.getSize()));
        const auto old = folder.file (".kit.wav.0123456789abcdef00000001.tmp");
        const auto recent = folder.file (".kit.wav.0123456789abcdef00000002.tmp");
        for (const auto& t : { old, recent })
            ASSERT_TRUE (t.replaceWithText ("half a sample"));
        ASSERT_TRUE (old.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (3)));

        const auto placed = SafeFileWriter::placeNew (folder.folder, [] (int n) { return numbered ("kit", n); },
                                                      (juce::int64) bytes.getSize(), contentOf (bytes), stop);
        ASSERT_TRUE (placed.result.wasOk());
        EXPECT_EQ (placed.file.getFileName(), sameContent ? "kit.wav" : "kit (2).wav");
        EXPECT_FALSE (old.exists()) << "a temporary of three days beside a taken name stayed";
        EXPECT_TRUE (recent.exists()) << "a write of the last day may still own its temporary";
    }
}
