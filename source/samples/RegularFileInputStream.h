#pragma once

#include <juce_core/juce_core.h>

/** A file opened for reading only when it is a regular file, and read only as
    far as the size it had when it was opened.

    The framework's file stream opens whatever the name leads to: a FIFO blocks
    the opening thread until a writer comes (for ever, when none does), and a
    device such as /dev/zero reports a size of 0 yet never ends. Here the name
    is opened without waiting for a writer, the opened object is asked what it
    is, and anything but a regular file is closed at once; the length is fixed
    at that moment, so a file that grows while it is read (or a size that lies)
    never makes a read run past it.

    Threads: any thread; one stream is used by one thread at a time.
*/
class RegularFileInputStream : public juce::InputStream
{
public:
    enum class Status
    {
        ok,
        missing,        ///< nothing of that name, or a folder
        notRegularFile, ///< a FIFO, socket or device (after following links)
        unreadable      ///< no permission, or the open failed otherwise
    };

    explicit RegularFileInputStream (const juce::File& file);
    ~RegularFileInputStream() override;

    /** True when the name leads (through links) to a regular file; asks
        without opening it. */
    static bool isRegularFile (const juce::File& file);

    Status getStatus() const noexcept { return status; }
    bool openedOk() const noexcept { return status == Status::ok; }

    /** The size the file had when it was opened; 0 when it did not open. */
    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destBuffer, int maxBytesToRead) override;

private:
    Status status = Status::unreadable;
    juce::int64 length = 0, position = 0;
#if JUCE_WINDOWS
    std::unique_ptr<juce::FileInputStream> stream;
#else
    int descriptor = -1;
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RegularFileInputStream)
};
