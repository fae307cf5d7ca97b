#include "samples/SafeFileWriter.h"

#include "samples/RegularFileInputStream.h"

#include <atomic>
#include <cstring>

#if ! JUCE_WINDOWS
 #include <cerrno>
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

/** A hidden name beside the target that no other write picks at the same
    time. The target's own name is cut short so that the temporary's name
    stays within the file system's limit however long the target's is. */
juce::File temporaryBeside (const juce::File& target)
{
    static std::atomic<juce::uint32> counter { 0 };
    juce::Random random;
    const auto stem = target.getFileName().substring (0, 40);
    const auto tag = juce::String::toHexString (random.nextInt64()) + juce::String::toHexString ((int) ++counter);
    return target.getSiblingFile ("." + stem + "." + tag + ".tmp");
}

/** The temporary file being written: created exclusively, written with every
    byte accounted for, made durable and renamed, or removed. */
class Temporary
{
public:
    explicit Temporary (const juce::File& t) : target (t) {}
    ~Temporary() { discard(); }

    juce::Result create()
    {
        for (int attempt = 0; attempt < nameAttempts; ++attempt)
        {
            file = temporaryBeside (target);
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
                // The new file takes the place of the old one: it keeps its permissions.
                struct stat existing {};
                if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0 && S_ISREG (existing.st_mode))
                    (void) ::fchmod (descriptor, existing.st_mode & 07777);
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

    /** Puts the finished file in the target's place. */
    juce::Result rename()
    {
#if JUCE_WINDOWS
        // A virus scanner or an indexer may hold the old file for a moment.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (file.replaceFileIn (target))
            {
                file = juce::File();
                return juce::Result::ok();
            }
            juce::Thread::sleep (100);
        }
        return failure (target, "the new content cannot take the old file's place");
#else
        if (::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return failure (target, errnoText (errno));
        file = juce::File();

        // The rename itself becomes durable with the folder's entry.
        const int folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (folder >= 0)
        {
            (void) ::fsync (folder);
            ::close (folder);
        }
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
    juce::File target, file;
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
} // namespace

juce::Result write (const juce::File& target, const Content& content)
{
    if (target == juce::File() || target.getFileName().isEmpty())
        return juce::Result::fail ("Could not write a file without a name");
    if (target.isDirectory())
        return failure (target, "a folder has that name");

    Temporary temporary (target);
    if (auto created = temporary.create(); created.failed())
        return created;

    CheckedStream stream (temporary);
    const bool produced = content == nullptr || content (stream);
    stream.drain();
    if (stream.getResult().failed())
        return stream.getResult();
    if (! produced)
        return failure (target, "its content could not be made");

    if (auto finished = temporary.finish (stream.getLength()); finished.failed())
        return finished;
    return temporary.rename();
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
} // namespace SafeFileWriter
