/*
 * Reads a file only if it is a regular one, and records in a status why it could not be opened.
 * Windows goes through the framework's file stream; other systems use a descriptor directly. Both
 * take the length once, at opening, and keep their own position within 0 to that length, so bytes
 * appended later are not read.
 */
#include "samples/RegularFileInputStream.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#if JUCE_WINDOWS

RegularFileInputStream::RegularFileInputStream (const juce::File& file)
{
    if (! file.existsAsFile())
    {
        status = file.exists() ? Status::notRegularFile : Status::missing;
        return;
    }

    stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
    {
        stream.reset();
        return;
    }

    length = juce::jmax ((juce::int64) 0, stream->getTotalLength());
    status = Status::ok;
}

RegularFileInputStream::~RegularFileInputStream() = default;

bool RegularFileInputStream::isRegularFile (const juce::File& file)
{
    return file.existsAsFile();
}

bool RegularFileInputStream::setPosition (juce::int64 newPosition)
{
    if (stream == nullptr)
        return false;
    // A target outside the file is clamped, not refused: -5 becomes 0, and one past the end
    // becomes length.
    position = juce::jlimit ((juce::int64) 0, length, newPosition);
    return stream->setPosition (position);
}

int RegularFileInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (stream == nullptr || maxBytesToRead <= 0)
        return 0;

    // With a length of 100 and position 90, a request for 64 bytes is cut to 10.
    const auto wanted = (int) juce::jmin ((juce::int64) maxBytesToRead, length - position);
    if (wanted <= 0)
        return 0;

    // A negative result counts as nothing read, so the position cannot move backwards.
    const int got = juce::jmax (0, stream->read (destBuffer, wanted));
    position += got;
    return got;
}

#else

RegularFileInputStream::RegularFileInputStream (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
    {
        status = Status::missing;
        return;
    }

    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
    {
        // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist
        // either.
        status = (errno == ENOENT || errno == ENOTDIR) ? Status::missing : Status::unreadable;
        return;
    }

    struct stat info {};
    // Asks the open descriptor rather than the path, so the file checked is the one that will be
    // read even if the path is replaced meanwhile.
    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        status = S_ISDIR (info.st_mode) ? Status::missing : Status::notRegularFile;
        ::close (descriptor);
        descriptor = -1;
        return;
    }

    // O_NONBLOCK stays set: it has no effect on a regular file's reads, and
    // clearing it would cost two more system calls for every sample of an
    // instrument of thousands.

    length = (juce::int64) info.st_size;
    status = Status::ok;
}

RegularFileInputStream::~RegularFileInputStream()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

bool RegularFileInputStream::isRegularFile (const juce::File& file)
{
    struct stat info {};
    const auto path = file.getFullPathName();
    // Looks the file up without opening it, so a FIFO cannot block here; a symbolic link is judged
    // by its target.
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool RegularFileInputStream::setPosition (juce::int64 newPosition)
{
    if (descriptor < 0)
        return false;
    // No system call is needed, as each read passes its own offset.
    position = juce::jlimit ((juce::int64) 0, length, newPosition);
    return true;
}

int RegularFileInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (descriptor < 0 || maxBytesToRead <= 0)
        return 0;

    auto* out = static_cast<char*> (destBuffer);
    int done = 0;
    // One call may deliver less than asked, so the loop goes on until the request is filled or the
    // recorded length is reached.
    while (done < maxBytesToRead && position < length)
    {
        const auto wanted = (size_t) juce::jmin ((juce::int64) (maxBytesToRead - done), length - position);
        const auto got = ::pread (descriptor, out + done, wanted, (off_t) position);
        // A signal interrupted the call before any byte arrived; the same range is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // an error, or the file shrank since it was opened
        done += (int) got;
        position += got;
    }
    return done;
}

#endif
