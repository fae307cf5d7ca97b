#include "samples/SafeFileWriter.h"

#include "samples/NativeFileNames.h"
#include "samples/RegularFileInputStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstdio>
 #include <ctime>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace SafeFileWriter
{
namespace
{
constexpr size_t bufferBytes = 65536;
constexpr int nameAttempts = 16;

juce::Result failure (const juce::File& target, const juce::String& reason)
{
    return juce::Result::fail ("Could not write " + target.getFullPathName() + ": " + reason);
}

#if ! JUCE_WINDOWS
juce::String errnoText (int error)
{
    return juce::String (std::strerror (error));
}
#endif

/** A link to a link to ... is followed this many times at most (the
    system's own limit for a path). */
constexpr int maxLinks = 40;

/** A temporary that a write left (a crash, a killed process) is removed by a
    later write of the same target once it is this old: no write of this
    program takes that long, so no write still owns it. */
constexpr juce::int64 staleTemporarySeconds = 24 * 60 * 60;

constexpr int tagDigits = 24; // 16 random hex digits and 8 of a counter

/** The part of a temporary's name that names its target: the target's own
    name, or for a long name its first 40 characters and a hash of the rest,
    so that the temporary's name stays within the file system's limit however
    long the target's is, and still names one target only. */
juce::String stemOf (const juce::File& place)
{
    const auto name = place.getFileName();
    if (name.length() <= 40)
        return name;
    return name.substring (0, 40) + "~" + juce::String::toHexString ((juce::int64) name.hashCode64()).paddedLeft ('0', 16);
}

/** A hidden name beside the target that no other write picks at the same
    time: "." + stem + "." + 24 hexadecimal digits + ".tmp". */
juce::File temporaryBeside (const juce::File& place)
{
    static std::atomic<juce::uint32> counter { 0 };
    juce::Random random;
    const auto tag = juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16)
                     + juce::String::toHexString ((int) ++counter).paddedLeft ('0', 8);
    return place.getSiblingFile ("." + stemOf (place) + "." + tag + ".tmp");
}

/** Whether the name has the form temporaryBeside gives, for any target:
    "." + something + "." + exactly 24 lowercase hexadecimal digits + ".tmp".
    A shorter tag is not this writer's: a user's own ".notes.txt.cafe.tmp"
    is left alone. */
bool looksLikeTemporary (const std::string& name)
{
    const std::string suffix = ".tmp";
    const size_t tagged = 1 + tagDigits + suffix.size(); // "." + tag + ".tmp"
    if (name.size() < 2 + tagged || name[0] != '.' || name.compare (name.size() - suffix.size(), suffix.size(), suffix) != 0
        || name[name.size() - tagged] != '.')
        return false;
    for (size_t i = name.size() - tagged + 1; i < name.size() - suffix.size(); ++i)
        if (const char c = name[i]; ! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

/** Whether the name is one that temporaryBeside gives for a target of that
    stem: the tag's length fixes where the stem ends, so no other target's
    temporary matches. */
bool isTemporaryOf (const std::string& name, const std::string& stem)
{
    return name.size() == 1 + stem.size() + 1 + tagDigits + 4 && looksLikeTemporary (name) && name.compare (1, stem.size(), stem) == 0;
}

/** Whether the file, named as a temporary of this writer, is one that a
    write left and no write still owns: a regular file (not a link, a folder
    or anything else), older than a day, and on POSIX systems the user's own. */
bool isStaleTemporary (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.existsAsFile() && ! file.isSymbolicLink()
           && file.getLastModificationTime()
                  < juce::Time::getCurrentTime() - juce::RelativeTime::seconds ((double) staleTemporarySeconds);
#else
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid()
           && (juce::int64) info.st_mtime < (juce::int64) std::time (nullptr) - staleTemporarySeconds;
#endif
}

/** The names in the folder that have a temporary's form. A temporary this
    program made always has a name that is text: names that are not are
    passed over. */
std::vector<std::string> temporaryNamesIn (const juce::File& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : NativeFileNames::listFolder (folder, juce::File::findFiles))
        if (auto name = entry.name.text.toStdString(); entry.name.storable && looksLikeTemporary (name))
            names.push_back (std::move (name));
    return names;
}

/** A folder is looked through for temporaries at most this often: a write
    of many files into one folder (an export of thousands of samples) would
    otherwise read the whole folder once per file. What the look found is
    used by the writes that follow; a temporary is old for a day before it
    goes, so one that appears meanwhile waits a few minutes more. */
constexpr juce::int64 lookAgainMilliseconds = 10 * 60 * 1000;
constexpr size_t foldersRemembered = 256;

/** Removes the temporaries of the target that earlier writes left behind
    (see isStaleTemporary). A link, a folder or any other name is left alone. */
void removeStaleTemporaries (const juce::File& place)
{
    struct Look
    {
        juce::int64 time = 0;
        std::vector<std::string> names;
    };
    static std::mutex lock;
    static std::map<juce::String, Look> looks;

    const auto folder = place.getParentDirectory();
    const auto now = juce::Time::currentTimeMillis();
    std::vector<std::string> names;
    bool known = false;
    {
        const std::lock_guard<std::mutex> held (lock);
        if (const auto found = looks.find (folder.getFullPathName());
            found != looks.end() && now >= found->second.time && now - found->second.time < lookAgainMilliseconds)
        {
            names = found->second.names;
            known = true;
        }
    }
    if (! known)
    {
        names = temporaryNamesIn (folder);
        const std::lock_guard<std::mutex> held (lock);
        if (looks.size() >= foldersRemembered)
            looks.clear();
        looks[folder.getFullPathName()] = { now, names };
    }

    const auto stem = stemOf (place).toStdString();
    for (const auto& name : names)
    {
        if (! isTemporaryOf (name, stem))
            continue;
        const auto file = folder.getChildFile (juce::String::fromUTF8 (name.c_str()));
        if (isStaleTemporary (file))
            file.deleteFile();
    }
}

/** Where the content goes: the target itself, or the file a link at the
    target names in the end (a link to a link is followed on), so that the
    link stays a link and the file it names is the one replaced. A link that
    names a missing file makes that file, if its folder exists. */
juce::Result findPlace (const juce::File& target, juce::File& place)
{
    place = target;
#if JUCE_WINDOWS
    for (int hops = 0; place.isSymbolicLink(); ++hops)
    {
        const auto linked = place.getNativeLinkedTarget();
        if (linked.isEmpty())
            break; // another kind of reparse point: replaced where it is
        if (hops == maxLinks)
            return failure (target, "Too many levels of symbolic links");
        place = place.getParentDirectory().getChildFile (linked);
    }
    if (place != target && ! place.getParentDirectory().isDirectory())
        return failure (target, "it links to " + place.getFullPathName() + ", in a folder that cannot be used (it does not exist)");
    return juce::Result::ok();
#else
    // Followed as the system follows it, on the text of each link: a
    // relative one from the folder the link is in, whatever ".." it holds.
    std::string path = target.getFullPathName().toStdString();
    int hops = 0;
    for (;; ++hops)
    {
        struct stat info {};
        if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            break;
        if (hops == maxLinks)
            return failure (target, errnoText (ELOOP));

        std::string linked (256, '\0');
        for (;;)
        {
            const auto length = ::readlink (path.c_str(), linked.data(), linked.size());
            if (length < 0)
                return failure (target, errnoText (errno));
            if ((size_t) length < linked.size())
            {
                linked.resize ((size_t) length);
                break;
            }
            linked.resize (linked.size() * 2);
        }
        path = linked.front() == '/' ? linked : path.substr (0, path.rfind ('/') + 1) + linked;
    }
    if (hops == 0)
        return juce::Result::ok();

    // The path as a person reads it, for the message.
    const auto shown = juce::File (juce::String::fromUTF8 (path.c_str())).getFullPathName();
    const auto slash = path.rfind ('/');
    const std::string folder = slash == 0 ? std::string ("/") : path.substr (0, slash);
    const std::string name = path.substr (slash + 1);
    if (name.empty() || name == "." || name == "..")
        return failure (target, "a folder has that name (" + shown + ")");

    char* const real = ::realpath (folder.c_str(), nullptr);
    if (real == nullptr)
        return failure (target, "it links to " + shown + ", in a folder that cannot be used (" + errnoText (errno) + ")");
    place = juce::File (juce::String::fromUTF8 (real)).getChildFile (juce::String::fromUTF8 (name.c_str()));
    ::free (real);
    return juce::Result::ok();
#endif
}

/** Only a regular file is replaced, or a name that is free. A rename puts a
    regular file in the place of anything else as well: a preset path that
    links to /dev/null would turn the device into a file for every program,
    and a FIFO or a socket another program listens on would be gone. */
juce::Result checkKind (const juce::File& target, const juce::File& place)
{
#if JUCE_WINDOWS
    const auto attributes = ::GetFileAttributesW (place.getFullPathName().toWideCharPointer());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return juce::Result::ok();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return failure (target, "a folder has that name");
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return failure (target, "not a regular file");
#else
    // The place is no link (findPlace followed them all): lstat sees the
    // thing the rename would replace. Anything that cannot be looked at is
    // left to the steps that follow, which say why.
    struct stat info {};
    if (::lstat (place.getFullPathName().toRawUTF8(), &info) != 0)
        return juce::Result::ok();
    if (S_ISDIR (info.st_mode))
        return failure (target, "a folder has that name");
    if (! S_ISREG (info.st_mode))
        return failure (target, "not a regular file");
#endif
    return juce::Result::ok();
}

/** A file that the user could not open for writing is not replaced either:
    a rename into a folder the user may write would replace it all the same
    (and, on POSIX systems, make it the user's). */
juce::Result checkWritable (const juce::File& target, const juce::File& place)
{
#if JUCE_WINDOWS
    const auto path = place.getFullPathName();
    const auto attributes = ::GetFileAttributesW (path.toWideCharPointer());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return juce::Result::ok();
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return failure (target, "Permission denied (the file is read-only)");
    // Opened for writing as it is, nothing truncated or written.
    const auto handle = ::CreateFileW (path.toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
    {
        // A name that opens a device (a console, a printer port) is no file.
        const auto type = ::GetFileType (handle);
        ::CloseHandle (handle);
        if (type != FILE_TYPE_DISK)
            return failure (target, "not a regular file");
    }
    else if (::GetLastError() == ERROR_ACCESS_DENIED)
        return failure (target, "Permission denied");
#else
    // With the effective ids, as an open for writing is judged.
    if (::faccessat (AT_FDCWD, place.getFullPathName().toRawUTF8(), W_OK, AT_EACCESS) != 0
        && (errno == EACCES || errno == EPERM || errno == EROFS))
        return failure (target, errnoText (errno));
#endif
    return juce::Result::ok();
}

/** What writeNew tells of a name that something has. */
NewFile nameTaken (const juce::File& target)
{
    NewFile outcome;
    outcome.status = NewFile::Status::taken;
    outcome.result = failure (target, "the name is taken");
    return outcome;
}

/** The temporary file being written: created exclusively, written with every
    byte accounted for, made durable and renamed, or removed. */
class Temporary
{
public:
    /** target names the write in messages; place is where the file goes. */
    Temporary (const juce::File& t, const juce::File& p) : target (t), place (p) {}
    ~Temporary() { discard(); }

    juce::Result create()
    {
        for (int attempt = 0; attempt < nameAttempts; ++attempt)
        {
            file = temporaryBeside (place);
#if JUCE_WINDOWS
            if (file.exists())
                continue;
            stream = std::make_unique<juce::FileOutputStream> (file, 0);
            if (stream->openedOk())
                return juce::Result::ok();
            const auto status = stream->getStatus();
            stream.reset();
            return failure (target, status.getErrorMessage());
#else
            descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor >= 0)
            {
                // The new file takes the place of the old one: it keeps its
                // owner and group where the user may give them (root may;
                // anyone may give a group of their own) and its permissions.
                struct stat existing {};
                if (::stat (place.getFullPathName().toRawUTF8(), &existing) == 0 && S_ISREG (existing.st_mode))
                {
                    if (::fchown (descriptor, existing.st_uid, existing.st_gid) != 0)
                        (void) ::fchown (descriptor, (uid_t) -1, existing.st_gid);
                    (void) ::fchmod (descriptor, existing.st_mode & 07777);
                }
                return juce::Result::ok();
            }
            if (errno != EEXIST)
                return failure (target, errnoText (errno));
#endif
        }
        file = juce::File();
        return failure (target, "no free name for a temporary file beside it");
    }

    /** Writes all the bytes or fails: a write that takes only part is
        continued, one that takes nothing is a failure. */
    juce::Result writeAll (const char* data, size_t numBytes)
    {
        while (numBytes > 0)
        {
#if JUCE_WINDOWS
            const auto before = stream->getPosition();
            const bool complete = stream->write (data, numBytes);
            const auto done = (size_t) juce::jmax ((juce::int64) 0, stream->getPosition() - before);
            if (complete)
                return juce::Result::ok();
            if (done == 0 || done >= numBytes)
            {
                const auto status = stream->getStatus();
                return failure (target, status.failed() ? status.getErrorMessage() : juce::String ("the disk took only part of the data"));
            }
#else
            const auto done = ::write (descriptor, data, numBytes);
            if (done < 0)
            {
                if (errno == EINTR)
                    continue;
                return failure (target, errnoText (errno));
            }
            if (done == 0)
                return failure (target, "the disk took none of the data");
#endif
            data += done;
            numBytes -= (size_t) done;
        }
        return juce::Result::ok();
    }

    juce::Result seek (juce::int64 position)
    {
#if JUCE_WINDOWS
        if (stream->setPosition (position))
            return juce::Result::ok();
#else
        if (::lseek (descriptor, (off_t) position, SEEK_SET) == (off_t) position)
            return juce::Result::ok();
#endif
        return failure (target, "the file cannot be positioned");
    }

    /** Flushes to the device, checks the length and closes. */
    juce::Result finish (juce::int64 expectedSize)
    {
#if JUCE_WINDOWS
        stream->flush();
        const auto status = stream->getStatus();
        stream.reset();
        if (status.failed())
            return failure (target, status.getErrorMessage());
        const auto size = file.getSize();
#else
        if (::fsync (descriptor) != 0)
            return failure (target, errnoText (errno));
        struct stat written {};
        if (::fstat (descriptor, &written) != 0)
            return failure (target, errnoText (errno));
        const auto size = (juce::int64) written.st_size;
        const int closed = ::close (descriptor);
        descriptor = -1;
        if (closed != 0)
            return failure (target, errnoText (errno));
#endif
        if (size != expectedSize)
            return failure (target, "the file holds " + juce::String (size) + " bytes instead of " + juce::String (expectedSize));
        return juce::Result::ok();
    }

    /** Gives the finished file the target's name only where nothing has
        that name (see writeNew). */
    NewFile claim (ClaimMethod method)
    {
#if JUCE_WINDOWS
        juce::ignoreUnused (method);
        NewFile claimed;
        const auto from = file.getFullPathName(), to = place.getFullPathName();
        // A virus scanner or an indexer may hold the new file for a moment.
        for (int attempt = 0;; ++attempt)
        {
            if (::MoveFileExW (from.toWideCharPointer(), to.toWideCharPointer(), MOVEFILE_WRITE_THROUGH))
            {
                file = juce::File();
                claimed.status = NewFile::Status::written;
                return claimed;
            }
            const auto error = ::GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                return taken();
            if (attempt == 4 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION))
            {
                claimed.result = failure (target, "the new file cannot take its name (system error " + juce::String ((int) error) + ")");
                return claimed;
            }
            juce::Thread::sleep (100);
        }
#else
        const auto from = file.getFullPathName(), to = place.getFullPathName();
 #if JUCE_LINUX && defined(RENAME_NOREPLACE)
        if (method == ClaimMethod::automatic)
            if (auto outcome = afterAttempt (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0))
                return *outcome;
 #endif
        // A file system without a rename that keeps what is there: the
        // finished file gets the name as a second link, which only a free
        // name takes, and loses its own.
        if (method != ClaimMethod::exclusiveCreate)
        {
            const bool linked = ::link (from.toRawUTF8(), to.toRawUTF8()) == 0;
            if (linked)
                (void) ::unlink (from.toRawUTF8());
            if (auto outcome = afterAttempt (linked))
                return *outcome;
        }
        // Nor hard links (FAT): the name is claimed by creating it, empty,
        // and the finished file renamed over that claim of this write's own.
        const int marker = ::open (to.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (marker < 0)
            return errno == EEXIST ? taken() : failed (errno);
        ::close (marker);
        if (::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
        {
            const int error = errno;
            (void) ::unlink (to.toRawUTF8());
            return failed (error);
        }
        return placed();
#endif
    }

    /** Puts the finished file in the target's place. */
    juce::Result rename()
    {
#if JUCE_WINDOWS
        // A virus scanner or an indexer may hold the old file for a moment.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (file.replaceFileIn (place))
            {
                file = juce::File();
                return juce::Result::ok();
            }
            juce::Thread::sleep (100);
        }
        return failure (target, "the new content cannot take the old file's place");
#else
        if (::rename (file.getFullPathName().toRawUTF8(), place.getFullPathName().toRawUTF8()) != 0)
            return failure (target, errnoText (errno));
        file = juce::File();
        syncFolder();
        return juce::Result::ok();
#endif
    }

    /** Closes and removes what is left of the temporary. */
    void discard()
    {
#if JUCE_WINDOWS
        stream.reset();
#else
        if (descriptor >= 0)
            ::close (descriptor);
        descriptor = -1;
#endif
        if (file != juce::File())
            file.deleteFile();
        file = juce::File();
    }

private:
    NewFile taken() const { return nameTaken (target); }

#if ! JUCE_WINDOWS
    NewFile placed()
    {
        file = juce::File();
        syncFolder();
        NewFile claimed;
        claimed.status = NewFile::Status::written;
        return claimed;
    }

    NewFile failed (int error)
    {
        NewFile claimed;
        claimed.result = failure (target, errnoText (error));
        return claimed;
    }

    /** What an attempt to claim the name tells (errno when it failed): the
        name is this file's, or taken, or the attempt failed; nothing when
        the file system cannot do that kind of rename or link at all. */
    std::optional<NewFile> afterAttempt (bool done)
    {
        if (done)
            return placed();
        const int error = errno;
        if (error == EEXIST)
            return taken();
        if (error == EINVAL || error == ENOSYS || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP)
            return std::nullopt;
        return failed (error);
    }

    /** A rename or a new link becomes durable with the folder's entry. */
    void syncFolder()
    {
        const int folder = ::open (place.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (folder >= 0)
        {
            (void) ::fsync (folder);
            ::close (folder);
        }
    }
#endif

    juce::File target, place, file;
#if JUCE_WINDOWS
    std::unique_ptr<juce::FileOutputStream> stream;
#else
    int descriptor = -1;
#endif
};

/** The stream the content is written to: buffered, and failed for good at
    the first write the temporary does not take. */
class CheckedStream : public juce::OutputStream
{
public:
    explicit CheckedStream (Temporary& t) : temporary (t), buffer (bufferBytes) {}

    bool write (const void* data, size_t numBytes) override
    {
        if (result.failed())
            return false;
        if (numBytes == 0)
            return true;
        if (used + numBytes > bufferBytes && ! drain())
            return false;

        if (numBytes >= bufferBytes)
        {
            if (! check (temporary.writeAll (static_cast<const char*> (data), numBytes)))
                return false;
        }
        else
        {
            std::memcpy (buffer.get() + used, data, numBytes);
            used += numBytes;
        }
        position += (juce::int64) numBytes;
        end = juce::jmax (end, position);
        return true;
    }

    bool setPosition (juce::int64 newPosition) override
    {
        if (result.failed() || newPosition < 0)
            return false;
        if (newPosition == position)
            return true;
        if (! drain() || ! check (temporary.seek (newPosition)))
            return false;
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    void flush() override { drain(); }

    /** Writes out what is buffered; the first failure is kept. */
    bool drain()
    {
        if (result.failed())
            return false;
        const auto pending = used;
        used = 0;
        return check (temporary.writeAll (buffer.get(), pending));
    }

    bool check (const juce::Result& r)
    {
        if (r.failed() && result.wasOk())
            result = r;
        return result.wasOk();
    }

    const juce::Result& getResult() const { return result; }
    juce::int64 getLength() const { return end; }

private:
    Temporary& temporary;
    juce::HeapBlock<char> buffer;
    size_t used = 0;
    juce::int64 position = 0, end = 0;
    juce::Result result = juce::Result::ok();
};

/** Makes the temporary of a write and writes the content into it, checked,
    flushed and closed: ready to take its place. */
juce::Result writeTemporary (Temporary& temporary, const juce::File& target, const Content& content)
{
    if (auto created = temporary.create(); created.failed())
        return created;

    CheckedStream stream (temporary);
    const bool produced = content == nullptr || content (stream);
    stream.drain();
    if (stream.getResult().failed())
        return stream.getResult();
    if (! produced)
        return failure (target, "its content could not be made");

    return temporary.finish (stream.getLength());
}

std::atomic<ClaimMethod> claimMethod { ClaimMethod::automatic };

/** Whether anything has the name: a file, a folder, a link (even one that leads nowhere). */
bool nameIsTaken (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.exists() || file.isSymbolicLink();
#else
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
#endif
}
/** Compares what is written with a file's bytes, front to back; a
    difference fails the write at once. */
class ComparingStream : public juce::OutputStream
{
public:
    explicit ComparingStream (juce::InputStream& s) : file (s) {}

    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override
    {
        while (numBytes > 0)
        {
            const auto n = std::min (numBytes, sizeof (buffer));
            if (file.read (buffer, (int) n) != (int) n || std::memcmp (buffer, data, n) != 0)
                return false;
            data = static_cast<const char*> (data) + n;
            numBytes -= n;
            position += (juce::int64) n;
        }
        return true;
    }

private:
    juce::InputStream& file;
    juce::int64 position = 0;
    char buffer[65536];
};

bool holdsContent (const juce::File& file, juce::int64 size, const Content& content)
{
    RegularFileInputStream in (file);
    if (! in.openedOk())
        return false;
    const auto length = in.getTotalLength();
    if (size >= 0 && length != size)
        return false;
    auto compare = std::make_unique<ComparingStream> (in);
    return content (*compare) && compare->getPosition() == length;
}

} // namespace

juce::Result write (const juce::File& target, const Content& content)
{
    if (target == juce::File() || target.getFileName().isEmpty())
        return juce::Result::fail ("Could not write a file without a name");
    juce::File place;
    if (auto found = findPlace (target, place); found.failed())
        return found;
    if (auto kind = checkKind (target, place); kind.failed())
        return kind;
    if (auto writable = checkWritable (target, place); writable.failed())
        return writable;
    removeStaleTemporaries (place);

    Temporary temporary (target, place);
    if (auto written = writeTemporary (temporary, target, content); written.failed())
        return written;
    return temporary.rename();
}

NewFile writeNew (const juce::File& target, const Content& content)
{
    NewFile outcome;
    if (target == juce::File() || target.getFileName().isEmpty())
    {
        outcome.result = juce::Result::fail ("Could not write a file without a name");
        return outcome;
    }
    // Taken already: nothing to write. Whether it is still free when the
    // file is finished, the claim decides.
    if (nameIsTaken (target))
        return nameTaken (target);
    removeStaleTemporaries (target);

    Temporary temporary (target, target);
    if (auto written = writeTemporary (temporary, target, content); written.failed())
    {
        outcome.result = written;
        return outcome;
    }
    return temporary.claim (claimMethod.load());
}

void setClaimMethod (ClaimMethod method)
{
    claimMethod = method;
}

juce::Result writeText (const juce::File& target, const juce::String& text, bool asUnicode, bool writeHeaderBytes,
                        const char* lineFeed)
{
    return write (target, [&] (juce::OutputStream& out) {
        return text.isEmpty() || out.writeText (text, asUnicode, writeHeaderBytes, lineFeed);
    });
}

juce::Result writeData (const juce::File& target, const void* data, size_t numBytes)
{
    return write (target, [&] (juce::OutputStream& out) { return numBytes == 0 || out.write (data, numBytes); });
}

juce::Result copyFile (const juce::File& source, const juce::File& target)
{
    // A FIFO or a device named as the source would block or never end the copy.
    RegularFileInputStream in (source);
    if (! in.openedOk())
        return failure (target, "cannot read " + source.getFullPathName());
    const auto length = in.getTotalLength();

    juce::String readFailure;
    auto result = write (target, [&] (juce::OutputStream& out) {
        juce::HeapBlock<char> chunk (bufferBytes);
        juce::int64 copied = 0;
        while (copied < length)
        {
            const int n = in.read (chunk.get(), (int) juce::jmin ((juce::int64) bufferBytes, length - copied));
            if (n <= 0)
            {
                readFailure = "cannot read all of " + source.getFullPathName();
                return false;
            }
            if (! out.write (chunk.get(), (size_t) n))
                return false;
            copied += n;
        }
        return true;
    });
    if (result.failed() && readFailure.isNotEmpty())
        return failure (target, readFailure);
    return result;
}
Placement placeNew (const juce::File& folder, const std::function<juce::String (int n)>& nameFor, juce::int64 size,
                    const Content& content, const std::atomic<bool>& stop)
{
    for (int n = 1; n <= maxNumberedName && ! stop.load(); ++n)
    {
        const auto candidate = folder.getChildFile (nameFor (n));
        const auto placed = writeNew (candidate, content);
        if (placed.wasWritten())
            return { juce::Result::ok(), candidate, true };
        if (! placed.wasTaken())
            return { placed.result, candidate, false };
        // A link is a name taken too: what it leads to is no file of this caller's.
        if (! candidate.isSymbolicLink() && RegularFileInputStream::isRegularFile (candidate)
            && holdsContent (candidate, size, content))
            return { juce::Result::ok(), candidate, false };
    }
    const auto wanted = folder.getChildFile (nameFor (1));
    if (stop.load())
        return { juce::Result::fail ("Stopped"), wanted, false };
    return { juce::Result::fail ("Could not write " + wanted.getFullPathName() + ": the names up to \""
                                 + nameFor (maxNumberedName) + "\" are all taken"),
             wanted, false };
}
} // namespace SafeFileWriter
