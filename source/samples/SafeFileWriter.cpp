#include "samples/SafeFileWriter.h"

#include "samples/FolderLock.h"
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
 #include <dirent.h>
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

/** The folder a write works in: its path (for messages, and on Windows
    for every step) and on POSIX systems a descriptor of it, opened once,
    through which every name in it is reached (openat and its kin): a write
    begun in a folder ends in that folder, even when it is renamed meanwhile
    and another takes its name. */
class Folder
{
public:
    /** Opens the folder; see isOpen. */
    explicit Folder (const juce::File& f) : path (f)
    {
#if ! JUCE_WINDOWS
        descriptor = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        error = descriptor < 0 ? errno : 0;
        owned = true;
#endif
    }
#if ! JUCE_WINDOWS
    /** The folder as a descriptor that another owns (a FolderLock's) opened it. */
    Folder (const juce::File& f, int borrowed) : path (f), descriptor (borrowed) {}
#endif
    ~Folder()
    {
#if ! JUCE_WINDOWS
        if (owned && descriptor >= 0)
            ::close (descriptor);
#endif
    }
    Folder (const Folder&) = delete;
    Folder& operator= (const Folder&) = delete;

    const juce::File& getPath() const { return path; }
    juce::File child (const std::string& name) const { return path.getChildFile (juce::String::fromUTF8 (name.c_str())); }
#if JUCE_WINDOWS
    bool isOpen() const { return true; }
#else
    bool isOpen() const { return descriptor >= 0; }
    /** Why it could not be opened. */
    int getError() const { return error; }
    int get() const { return descriptor; }
#endif

private:
    juce::File path;
#if ! JUCE_WINDOWS
    int descriptor = -1, error = 0;
    bool owned = false;
#endif
};

std::string nameIn (const juce::File& file)
{
    return file.getFileName().toStdString();
}

/** Whether the name, that of a temporary of this writer, is a file that a
    write left and no write still owns: a regular file (not a link, a folder
    or anything else), older than a day, and on POSIX systems the user's own. */
bool isStaleTemporary (const Folder& folder, const std::string& name)
{
#if JUCE_WINDOWS
    const auto file = folder.child (name);
    return file.existsAsFile() && ! file.isSymbolicLink()
           && file.getLastModificationTime()
                  < juce::Time::getCurrentTime() - juce::RelativeTime::seconds ((double) staleTemporarySeconds);
#else
    struct stat info {};
    return ::fstatat (folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode)
           && info.st_uid == ::geteuid() && (juce::int64) info.st_mtime < (juce::int64) std::time (nullptr) - staleTemporarySeconds;
#endif
}

/** The names in the folder that have a temporary's form. A temporary this
    program made always has a name that is text: on Windows names that are
    not are passed over; elsewhere a name is its bytes and is used as such. */
std::vector<std::string> temporaryNamesIn (const Folder& folder)
{
    std::vector<std::string> names;
#if JUCE_WINDOWS
    for (const auto& entry : NativeFileNames::listFolder (folder.getPath(), juce::File::findFiles))
        if (auto name = entry.name.text.toStdString(); entry.name.storable && looksLikeTemporary (name))
            names.push_back (std::move (name));
#else
    // A listing of its own: the folder's descriptor may be a turn's, whose
    // position in the folder others must not share.
    const int listed = ::openat (folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return names;
    if (DIR* const listing = ::fdopendir (listed))
    {
        while (const auto* entry = ::readdir (listing))
            if (std::string name (entry->d_name); looksLikeTemporary (name))
                names.push_back (std::move (name));
        ::closedir (listing);
    }
    else
    {
        ::close (listed);
    }
#endif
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
void removeStaleTemporaries (const Folder& folder, const juce::File& place)
{
    struct Look
    {
        juce::int64 time = 0;
        std::vector<std::string> names;
    };
    static std::mutex lock;
    static std::map<juce::String, Look> looks;

    const auto key = folder.getPath().getFullPathName();
    const auto now = juce::Time::currentTimeMillis();
    std::vector<std::string> names;
    bool known = false;
    {
        const std::lock_guard<std::mutex> held (lock);
        if (const auto found = looks.find (key);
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
        looks[key] = { now, names };
    }

    const auto stem = stemOf (place).toStdString();
    for (const auto& name : names)
    {
        if (! isTemporaryOf (name, stem) || ! isStaleTemporary (folder, name))
            continue;
#if JUCE_WINDOWS
        folder.child (name).deleteFile();
#else
        (void) ::unlinkat (folder.get(), name.c_str(), 0);
#endif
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
    /** target names the write in messages; place is where the file goes,
        in folder. */
    Temporary (const juce::File& t, const Folder& f, const juce::File& p)
        : target (t), folder (f), place (p), placeName (nameIn (p))
    {
    }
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
            name = nameIn (file);
            descriptor = ::openat (folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (descriptor >= 0)
            {
                // The new file takes the place of the old one: it keeps its
                // owner and group where the user may give them (root may;
                // anyone may give a group of their own) and its permissions.
                struct stat existing {};
                if (::fstatat (folder.get(), placeName.c_str(), &existing, 0) == 0 && S_ISREG (existing.st_mode))
                {
                    if (::fchown (descriptor, existing.st_uid, existing.st_gid) != 0)
                        (void) ::fchown (descriptor, (uid_t) -1, existing.st_gid);
                    (void) ::fchmod (descriptor, existing.st_mode & 07777);
                }
                return juce::Result::ok();
            }
            name.clear();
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
        // The file keeps its index through the rename that names it.
        const auto handle = ::CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
        {
            identity = FileIdentity::ofOpen (handle);
            ::CloseHandle (handle);
        }
#else
        if (::fsync (descriptor) != 0)
            return failure (target, errnoText (errno));
        // Read from the file itself: it keeps this through the rename or
        // link that names it, whoever renames another file over the name
        // a moment later.
        identity = FileIdentity::ofOpen (descriptor);
        if (! identity.exists)
            return failure (target, errnoText (errno));
        const auto size = identity.size;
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
        const int at = folder.get();
        const auto* from = name.c_str();
        const auto* to = placeName.c_str();
 #if JUCE_LINUX && defined(RENAME_NOREPLACE)
        if (method == ClaimMethod::automatic)
            if (auto outcome = afterAttempt (::renameat2 (at, from, at, to, RENAME_NOREPLACE) == 0))
                return *outcome;
 #endif
        // A file system without a rename that keeps what is there: the
        // finished file gets the name as a second link, which only a free
        // name takes, and loses its own.
        if (method != ClaimMethod::exclusiveCreate)
        {
            const bool linked = ::linkat (at, from, at, to, 0) == 0;
            if (linked)
                (void) ::unlinkat (at, from, 0);
            if (auto outcome = afterAttempt (linked))
                return *outcome;
        }
        // Nor hard links (FAT): the name is claimed by creating it, empty,
        // and the finished file renamed over that claim of this write's own.
        const int marker = ::openat (at, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (marker < 0)
            return errno == EEXIST ? taken() : failed (errno);
        ::close (marker);
        if (::renameat (at, from, at, to) != 0)
        {
            const int error = errno;
            (void) ::unlinkat (at, to, 0);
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
        if (::renameat (folder.get(), name.c_str(), folder.get(), placeName.c_str()) != 0)
            return failure (target, errnoText (errno));
        name.clear();
        file = juce::File();
        (void) ::fsync (folder.get());
        return juce::Result::ok();
#endif
    }

    /** Closes and removes what is left of the temporary. */
    void discard()
    {
#if JUCE_WINDOWS
        stream.reset();
        if (file != juce::File())
            file.deleteFile();
#else
        if (descriptor >= 0)
            ::close (descriptor);
        descriptor = -1;
        if (! name.empty())
            (void) ::unlinkat (folder.get(), name.c_str(), 0);
        name.clear();
#endif
        file = juce::File();
    }

    /** The file written, once finished. */
    const FileIdentity& getIdentity() const { return identity; }

private:
    NewFile taken() const { return nameTaken (target); }

#if ! JUCE_WINDOWS
    NewFile placed()
    {
        name.clear();
        file = juce::File();
        // A rename or a new link becomes durable with the folder's entry.
        (void) ::fsync (folder.get());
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
#endif

    juce::File target;
    const Folder& folder;
    juce::File place, file;
    std::string placeName;
    FileIdentity identity;
#if JUCE_WINDOWS
    std::unique_ptr<juce::FileOutputStream> stream;
#else
    std::string name; // the temporary's, while it is there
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

/** Whether anything has the name in the folder: a file, a folder, a link
    (even one that leads nowhere). */
bool nameIsTaken (const Folder& folder, const juce::File& file)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (folder);
    return file.exists() || file.isSymbolicLink();
#else
    struct stat info {};
    return ::fstatat (folder.get(), nameIn (file).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
#endif
}

/** A name in a folder opened for reading only when it is a regular file
    itself: a link is not followed (its name is no file of the folder's),
    and what the open reached is asked what it is, so that nothing can take
    the name between the look and the read. Read as far as the size it had
    when it was opened. */
class RegularFileAt : public juce::InputStream
{
public:
    RegularFileAt (const Folder& folder, const juce::File& file)
    {
#if JUCE_WINDOWS
        juce::ignoreUnused (folder);
        path = file;
        handle = ::CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return;
        identity = FileIdentity::ofOpen (handle);
        if (! identity.regular || ::GetFileType (handle) != FILE_TYPE_DISK)
            return;
        length = identity.size;
#else
        // No waiting for a FIFO's writer, no controlling terminal from a device.
        descriptor = ::openat (folder.get(), nameIn (file).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        identity = FileIdentity::ofOpen (descriptor);
        if (! identity.regular)
            return;
        length = identity.size;
#endif
        regular = true;
    }

    ~RegularFileAt() override
    {
#if JUCE_WINDOWS
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle (handle);
#else
        if (descriptor >= 0)
            ::close (descriptor);
#endif
    }

    bool isRegular() const { return regular; }
    const FileIdentity& getIdentity() const { return identity; }

    /** Makes the file another version of itself, its bytes untouched: its
        time of writing moves past the one it had (to now, or a moment
        later where the clock has not moved on), and the identity is read
        again. A run that wrote the file and may still remove it then finds
        that it is no longer the very file it wrote, and leaves it to
        whoever took it. False where the time cannot be set or does not
        change (a file system that keeps coarse times). */
    bool renew()
    {
        if (! regular)
            return false;
        const auto before = identity.modified;
#if JUCE_WINDOWS
        // The reading handle may not set times: another to the very same file.
        const auto writer = ::CreateFileW (path.getFullPathName().toWideCharPointer(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (writer == INVALID_HANDLE_VALUE)
            return false;
        bool set = false;
        if (const auto same = FileIdentity::ofOpen (writer); same.regular && same.isSameFileAs (identity))
        {
            FILETIME now {};
            ::GetSystemTimeAsFileTime (&now);
            const auto current = (juce::int64) (((juce::uint64) now.dwHighDateTime << 32) | now.dwLowDateTime);
            // 100 ns steps; two seconds where the volume keeps no finer times.
            for (const auto at : { juce::jmax (current, before + 1), before + 20000000 })
            {
                FILETIME written {};
                written.dwLowDateTime = (DWORD) ((juce::uint64) at & 0xffffffffu);
                written.dwHighDateTime = (DWORD) ((juce::uint64) at >> 32);
                if (::SetFileTime (writer, nullptr, nullptr, &written) && FileIdentity::ofOpen (writer).modified != before)
                {
                    set = true;
                    break;
                }
            }
        }
        ::CloseHandle (writer);
        identity = FileIdentity::ofOpen (handle);
        return set && identity.regular && identity.modified != before;
#else
        // Now, both times: a file one may write but does not own takes
        // only that (the time of writing alone, even set to now, is its
        // owner's to set). Where the clock has not moved on since it was
        // written, a nanosecond later, or two seconds where the file
        // system keeps no finer times.
        for (const juce::int64 later : { (juce::int64) -1, (juce::int64) 1, (juce::int64) 2000000000 })
        {
            struct timespec times[2] {};
            times[0].tv_nsec = UTIME_OMIT;
            if (later < 0)
                times[0].tv_nsec = times[1].tv_nsec = UTIME_NOW;
            else
            {
                times[1].tv_sec = (time_t) ((before + later) / 1000000000);
                times[1].tv_nsec = (long) ((before + later) % 1000000000);
            }
            if (::futimens (descriptor, times) != 0 && later > 0)
                return false;
            identity = FileIdentity::ofOpen (descriptor);
            if (identity.regular && identity.modified != before)
                return true;
        }
        return false;
#endif
    }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64) override { return false; }
    int read (void* destination, int maxBytes) override
    {
        if (! regular || maxBytes <= 0)
            return 0;
        const auto wanted = (size_t) juce::jmin ((juce::int64) maxBytes, length - position);
        size_t done = 0;
        while (done < wanted)
        {
#if JUCE_WINDOWS
            DWORD got = 0;
            if (! ::ReadFile (handle, static_cast<char*> (destination) + done, (DWORD) (wanted - done), &got, nullptr) || got == 0)
                break;
            done += (size_t) got;
#else
            const auto got = ::read (descriptor, static_cast<char*> (destination) + done, wanted - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += (size_t) got;
#endif
        }
        position += (juce::int64) done;
        return (int) done;
    }

private:
#if JUCE_WINDOWS
    juce::File path;
    HANDLE handle = INVALID_HANDLE_VALUE;
#else
    int descriptor = -1;
#endif
    bool regular = false;
    FileIdentity identity;
    juce::int64 length = 0, position = 0;
};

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

/** Whether the name in the folder is a regular file that holds exactly the
    bytes content writes: as many, and the same. Its identity when it does. */
std::optional<FileIdentity> holdsContent (const Folder& folder, const juce::File& file, juce::int64 size, const Content& content)
{
    RegularFileAt in (folder, file);
    if (! in.isRegular())
        return std::nullopt;
    const auto length = in.getTotalLength();
    if (size >= 0 && length != size)
        return std::nullopt;
    auto compare = std::make_unique<ComparingStream> (in);
    // The file's bytes end where the content's do: a file holding the same
    // bytes and more after them is another file.
    if (! content (*compare) || compare->getPosition() != length)
        return std::nullopt;
    // Taken from here on: the run that wrote it, still going, leaves it be.
    if (! in.renew())
        return std::nullopt;
    return in.getIdentity();
}

/** writeNew in a folder opened already; the identity of the file written. */
NewFile writeNewIn (const Folder& folder, const juce::File& target, const Content& content, FileIdentity* identity)
{
    // The temporaries that killed writes left beside the name go whatever
    // becomes of the name: a name that is taken or reused is met again and
    // again, and its temporaries would otherwise stay for good.
    removeStaleTemporaries (folder, target);
    // Taken already: nothing to write. Whether it is still free when the
    // file is finished, the claim decides.
    if (nameIsTaken (folder, target))
        return nameTaken (target);

    NewFile outcome;
    Temporary temporary (target, folder, target);
    if (auto written = writeTemporary (temporary, target, content); written.failed())
    {
        outcome.result = written;
        return outcome;
    }
    outcome = temporary.claim (claimMethod.load());
    if (outcome.wasWritten() && identity != nullptr)
        *identity = temporary.getIdentity();
    return outcome;
}

juce::Result folderFailure (const juce::File& target, const Folder& folder)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (folder);
    return failure (target, "its folder cannot be opened");
#else
    return failure (target, errnoText (folder.getError()));
#endif
}

/** A name that stays in its folder: no separator, not "." or "..". */
bool isPlainName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}
} // namespace

namespace
{
juce::Result writeTarget (const juce::File& target, const Content& content, FileIdentity* written,
                          const BeforeReplacing& beforeReplacing = {})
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
    const Folder folder (place.getParentDirectory());
    if (! folder.isOpen())
        return folderFailure (target, folder);
    removeStaleTemporaries (folder, place);

    Temporary temporary (target, folder, place);
    if (auto made = writeTemporary (temporary, target, content); made.failed())
        return made;
    if (beforeReplacing)
        if (auto may = beforeReplacing(); may.failed())
            return may;
    auto renamed = temporary.rename();
    if (renamed.wasOk() && written != nullptr)
        *written = temporary.getIdentity();
    return renamed;
}
} // namespace

juce::Result write (const juce::File& target, const Content& content)
{
    return writeTarget (target, content, nullptr);
}

juce::Result write (const juce::File& target, const Content& content, FileIdentity& written)
{
    return writeTarget (target, content, &written);
}

juce::Result write (const juce::File& target, const Content& content, const BeforeReplacing& beforeReplacing)
{
    return writeTarget (target, content, nullptr, beforeReplacing);
}

juce::Result makeFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return juce::Result::ok();
    const auto parent = folder.getParentDirectory();
    if (parent == folder)
        return juce::Result::fail ("Could not make the folder " + folder.getFullPathName());
    if (auto madeAbove = makeFolder (parent); madeAbove.failed())
        return madeAbove;
    // Only this folder is left to make; another maker may get there first.
    const auto made = folder.createDirectory();
    return made.failed() && folder.isDirectory() ? juce::Result::ok() : made;
}

NewFile writeNew (const juce::File& target, const Content& content)
{
    NewFile outcome;
    if (target == juce::File() || target.getFileName().isEmpty())
    {
        outcome.result = juce::Result::fail ("Could not write a file without a name");
        return outcome;
    }
    const Folder folder (target.getParentDirectory());
    if (! folder.isOpen())
    {
        outcome.result = folderFailure (target, folder);
        return outcome;
    }
    return writeNewIn (folder, target, content, nullptr);
}

void setClaimMethod (ClaimMethod method)
{
    claimMethod = method;
}

namespace
{
/** The text as juce::File::replaceWithText writes it. */
Content textContent (const juce::String& text, bool asUnicode, bool writeHeaderBytes, const char* lineFeed)
{
    return [&text, asUnicode, writeHeaderBytes, lineFeed] (juce::OutputStream& out) {
        return text.isEmpty() || out.writeText (text, asUnicode, writeHeaderBytes, lineFeed);
    };
}
} // namespace

juce::Result writeText (const juce::File& target, const juce::String& text, bool asUnicode, bool writeHeaderBytes,
                        const char* lineFeed)
{
    return write (target, textContent (text, asUnicode, writeHeaderBytes, lineFeed));
}

juce::Result writeText (const juce::File& target, const juce::String& text, FileIdentity& written)
{
    return write (target, textContent (text, false, false, "\r\n"), written);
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

namespace
{
Placement placeIn (const Folder& in, const juce::File& folder, const std::function<juce::String (int n)>& nameFor,
                   juce::int64 size, const Content& content, const std::atomic<bool>& stop)
{
    const auto wanted = folder.getChildFile (nameFor (1));
    if (! in.isOpen())
        return { folderFailure (wanted, in), wanted, false, {} };
    for (int n = 1; n <= maxNumberedName && ! stop.load(); ++n)
    {
        const auto name = nameFor (n);
        if (! isPlainName (name))
            return { failure (folder.getChildFile (name), "\"" + name + "\" is no plain file name"), wanted, false, {} };
        const auto candidate = folder.getChildFile (name);
        FileIdentity identity;
        const auto placed = writeNewIn (in, candidate, content, &identity);
        if (placed.wasWritten())
            return { juce::Result::ok(), candidate, true, identity };
        if (! placed.wasTaken())
            return { placed.result, candidate, false, {} };
        if (const auto found = holdsContent (in, candidate, size, content))
            return { juce::Result::ok(), candidate, false, *found };
    }
    if (stop.load())
        return { juce::Result::fail ("Stopped"), wanted, false, {} };
    return { juce::Result::fail ("Could not write " + wanted.getFullPathName() + ": the names up to \""
                                 + nameFor (maxNumberedName) + "\" are all taken"),
             wanted, false, {} };
}
} // namespace

Placement placeNew (const juce::File& folder, const std::function<juce::String (int n)>& nameFor, juce::int64 size,
                    const Content& content, const std::atomic<bool>& stop, const FolderLock* turn)
{
#if JUCE_WINDOWS
    // The turn keeps the folder from being renamed: its path stays its own.
    juce::ignoreUnused (turn);
#else
    if (turn != nullptr && turn->isHeld())
        return placeIn (Folder (folder, turn->getDescriptor()), folder, nameFor, size, content, stop);
#endif
    return placeIn (Folder (folder), folder, nameFor, size, content, stop);
}

bool removePlaced (const FolderLock& turn, const Placement& placement)
{
    if (! turn.isHeld() || ! placement.written || ! placement.identity.exists)
        return false;
#if JUCE_WINDOWS
    // The file is opened as it is (a link at the name is not followed), its
    // identity read from the open file and that very file marked for removal.
    const auto handle = ::CreateFileW (placement.file.getFullPathName().toWideCharPointer(), DELETE | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Only a regular file: a folder made at the name may have been given
    // the file's number when the file went, and a folder has no time of
    // writing to tell them apart.
    const auto found = FileIdentity::ofOpen (handle);
    bool removed = false;
    if (found.regular && found == placement.identity)
    {
        FILE_DISPOSITION_INFO disposition {};
        disposition.DeleteFile = TRUE;
        removed = ::SetFileInformationByHandle (handle, FileDispositionInfo, &disposition, sizeof (disposition)) != 0;
    }
    ::CloseHandle (handle);
    return removed;
#else
    const auto name = nameIn (placement.file);
    if (const auto found = FileIdentity::ofNameIn (turn.getDescriptor(), name.c_str()); ! found.regular || found != placement.identity)
        return false;
    return ::unlinkat (turn.getDescriptor(), name.c_str(), 0) == 0;
#endif
}
} // namespace SafeFileWriter
