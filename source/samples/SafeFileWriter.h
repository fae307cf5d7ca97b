#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

#include "samples/FileIdentity.h"

class FolderLock;

/** The one way this program writes a file. Every file it saves (presets,
    settings, favourites, preset banks, colour schemes, SFZ exports, ".kivwav"
    containers, slice MIDI files, SoundFont 2 sample exports, sample copies)
    goes through here, so that a full disk, a file-size limit, a read-only
    folder or a failing device never costs the user the file that was there.

    How a write goes:
    0. Where the target is a symbolic link, the file it names in the end (a
       link to a link is followed on; a relative link from the link's own
       folder) is the one replaced, and the link stays a link. A link naming
       a file that does not exist makes that file, when its folder exists.
       A target the user could not open for writing (a read-only file, one
       of another user's) is refused with "Permission denied", although a
       rename in a folder the user may write would replace it. A target
       that is there and is no regular file (a device, a FIFO, a socket,
       also at the end of a link) is refused with "not a regular file" and
       stays what it was. Temporaries
       of this target that earlier writes left behind (a crash, a killed
       process) and that are older than a day are removed, by every write
       of the target and every writeNew of its name, whether that finds the
       name free or taken; a folder is looked through for them at most
       every ten minutes, not once per file of an export of thousands.
    1. A new hidden file is made beside the target (same folder, so that the
       final rename is atomic), exclusively: an existing file of that name is
       never written into. On POSIX systems the folder is opened once and
       every later step (the rename included) goes through that opening, so
       a folder renamed in the middle of a write keeps the whole of it. Its name is "." + the target's name (a long one
       cut, with a hash of the whole) + "." + 24 hexadecimal digits + ".tmp".
    2. The content goes into it through a checked stream: every write is
       checked, a short write is a failure, and after the first failure
       nothing more is written.
    3. The temporary is flushed to the device (fsync), its size is checked
       against the bytes written, and it is closed (a failing close counts).
    4. Only then is it renamed over the target. On POSIX systems an existing
       target's permission bits carry over to the new file, and so do its
       owner and group where the user may set them (root may).
    On any failure the temporary is removed, the target is left exactly as it
    was (or absent, if it was absent), and the result says what went wrong.

    Use:
        const auto result = SafeFileWriter::writeText (file, text);
        if (result.failed())
            tellTheUser (result.getErrorMessage());

    or, for content made by a writer of its own:
        SafeFileWriter::write (file, [&] (juce::OutputStream& out) { return midi.writeTo (out, 1); });

    The stream handed to the callback belongs to the writer; a class that wants
    to own the stream it writes to (juce::AudioFormatWriter deletes its stream)
    is given a SafeFileWriter::BorrowedStream around it. The stream may be
    positioned backwards (a WAV writer rewrites its header at the end); the
    file's length is then the furthest byte written. Such a writer is deleted
    inside the callback, since it writes its last bytes when deleted:

        SafeFileWriter::write (file, [&] (juce::OutputStream& out) {
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new SafeFileWriter::BorrowedStream (out), rate, 1, 16, metadata, 0));
            const bool ok = writer != nullptr && writer->writeFromAudioSampleBuffer (buffer, 0, frames);
            writer.reset();
            return ok;
        });

    A file-size limit (RLIMIT_FSIZE) makes the kernel raise SIGXFSZ, which
    ends the process unless the signal is ignored: a process that wants the
    failure reported rather than to die ignores that signal itself.

    A hard link's other names keep the old content: the rename gives the
    target's name a new file.

    Threads: any thread, never the audio thread (a write waits for the
    disk). The functions keep no state but the last look through each folder
    for old temporaries, under a lock held only to read or replace it. Two writes to the same
    target at once each make their own temporary; the last rename wins and
    the file is always one whole version (with writeNew the first one wins
    and the others are told that the name is taken).
*/
namespace SafeFileWriter
{
/** Writes the content into the stream. Return false to abandon the write
    (for instance when the content's own source failed to read); failed
    stream writes are caught by the writer in any case. */
using Content = std::function<bool (juce::OutputStream&)>;

/** Replaces target with what content writes, as described above. */
juce::Result write (const juce::File& target, const Content& content);

/** write(), telling which file it wrote: written gets the new file's
    identity and version, read from the file itself before the rename that
    gave it the target's name. A write of the same target by another
    program a moment later (whose rename came between this one's and a
    look at the name) is not taken for this one's. */
juce::Result write (const juce::File& target, const Content& content, FileIdentity& written);

/** Asked by write, once the new file is written, flushed and checked and
    just before it is renamed over the target, whether it may be: a failure
    abandons the write (the target stays as it was) and is its result. */
using BeforeReplacing = std::function<juce::Result()>;

/** write(), asking beforeReplacing before the new file takes the target's
    name: for a writer whose right to replace the target may end while it
    writes (a turn whose lock file another program removed). */
juce::Result write (const juce::File& target, const Content& content, const BeforeReplacing& beforeReplacing);

/** Replaces target with the text, converted exactly as
    juce::File::replaceWithText converts it (same arguments, same defaults:
    UTF-8 without a byte-order mark, lone "\n" written as "\r\n"). An empty
    text gives an empty file. */
juce::Result writeText (const juce::File& target, const juce::String& text, bool asUnicode = false,
                        bool writeHeaderBytes = false, const char* lineFeed = "\r\n");

/** writeText with the defaults, telling which file it wrote (as write does). */
juce::Result writeText (const juce::File& target, const juce::String& text, FileIdentity& written);

/** Replaces target with the bytes (none gives an empty file; the target is
    never deleted for it, unlike juce::File::replaceWithData). */
juce::Result writeData (const juce::File& target, const void* data, size_t numBytes);

/** Replaces target with a copy of source, which must be a regular file; the
    copy must hold as many bytes as source had when it was opened. */
juce::Result copyFile (const juce::File& source, const juce::File& target);

/** Makes the folder and whichever folders above it are missing. A folder
    that another thread or process makes at the same moment counts as made:
    the framework's own createDirectory fails when a folder above appears
    between its look and its making, and leaves the folders below unmade. */
juce::Result makeFolder (const juce::File& folder);

/** What writeNew did with its name. */
struct NewFile
{
    enum class Status
    {
        written, ///< the file now holds the content under that name
        taken,   ///< something (a file, a link, a folder) had the name; nothing was changed
        failed   ///< the write failed; result says why
    };
    Status status = Status::failed;
    juce::Result result = juce::Result::ok(); ///< a failure for taken and failed ("Could not write <file>: <reason>")

    bool wasWritten() const { return status == Status::written; }
    bool wasTaken() const { return status == Status::taken; }
};

/** Writes the content into a file under a name that nothing has, and never
    replaces anything: the file is made beside its name as write() makes it
    (hidden temporary, checked, flushed) and then given the name only if the
    name is still free at that moment, atomically. Of writes that race for
    one name (threads, processes, other programs) exactly one gets it; the
    others are told it is taken and leave no file. A link at the name takes
    it, even one that leads nowhere; it is not followed.

    The name is claimed by a rename that does not replace (renameat2 with
    RENAME_NOREPLACE on Linux, MoveFileExW without MOVEFILE_REPLACE_EXISTING
    on Windows); where the file system has no such rename, by a hard link
    made only where no name is (link), the temporary's own name then
    removed; where it has no hard links either, by creating the name
    exclusively (an empty file for a moment) and renaming the finished file
    over that claim of its own. */
NewFile writeNew (const juce::File& target, const Content& content);

/** The numbers placeNew tries at most: "name", "name (2)" ... "name (1000)". */
constexpr int maxNumberedName = 1000;

/** Where placeNew put its content. */
struct Placement
{
    juce::Result result = juce::Result::ok(); ///< why nothing was placed ("Stopped" after a stop)
    juce::File file;                           ///< the name the content has (on failure the first name tried)
    bool written = false;                      ///< made by this call; false where the file was found holding the bytes
    FileIdentity identity;                     ///< the file under that name when it was placed or found
};

/** Places content in folder under the name nameFor (1), or the first of
    nameFor (2), nameFor (3) ... that is free or is a regular file already
    holding exactly these bytes, no more and no fewer (size: of them, or -1
    where that is not known beforehand). Each name is claimed with writeNew,
    so a file of that name with other contents, whether the user, an
    earlier run or another run this very moment put it there, is never
    replaced. Only a regular file is ever taken as holding the bytes: a
    link at a name (to whatever it leads) is a name taken, and so is a
    folder, a device or a FIFO; the name is opened without following a
    link and what was opened is asked what it is, with no moment between
    the look and the read in which the name could change. A name that is
    no plain file name (empty, ".", "..", one with a folder separator) is
    refused. Gives up, with "Stopped", once stop is raised.

    A file found holding the bytes is made another version of itself
    before it is taken (its time of writing moves on; where that cannot be
    done it is passed over as a name taken): a run that wrote it and may
    still remove it (removePlaced) then finds that it is not the file it
    wrote, and leaves it to the run that took it.

    A caller that may remove what it placed places and removes under the
    folder's turn (FolderLock), and passes it here: every other run into
    that folder does the same, so no run finds a file while another is
    still writing it. With the turn, the names are claimed in the folder
    the turn opened, even when that folder is renamed (and another takes
    its name) meanwhile; on Windows the turn keeps the folder from being
    renamed at all. */
Placement placeNew (const juce::File& folder, const std::function<juce::String (int n)>& nameFor, juce::int64 size,
                    const Content& content, const std::atomic<bool>& stop, const FolderLock* turn = nullptr);

/** Removes a file that placeNew wrote (placement.written) under the turn,
    through the folder the turn opened, and only while its name there still
    leads to the very file that was written (same identity): a file that
    has since been renamed away, replaced or removed is left to whoever has
    it, and so is whatever the folder that now bears the old folder's name
    holds. True when the file was removed. Call it on the thread that holds
    the turn, or on threads that thread waits for. */
bool removePlaced (const FolderLock& turn, const Placement& placement);

/** How writeNew claims its name on POSIX systems: as described there, or
    for tests always by one of the fallbacks of file systems that lack the
    one before. Windows has its one way. */
enum class ClaimMethod
{
    automatic,
    hardLink,
    exclusiveCreate
};
/** For tests; any thread, but meant to be set while no write runs. */
void setClaimMethod (ClaimMethod method);

/** An OutputStream that forwards to another without owning it. */
class BorrowedStream : public juce::OutputStream
{
public:
    explicit BorrowedStream (juce::OutputStream& s) : stream (s) {}

    void flush() override { stream.flush(); }
    bool setPosition (juce::int64 newPosition) override { return stream.setPosition (newPosition); }
    juce::int64 getPosition() override { return stream.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return stream.write (data, numBytes); }

private:
    juce::OutputStream& stream;
};
} // namespace SafeFileWriter
