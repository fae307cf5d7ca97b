#pragma once

#include <juce_core/juce_core.h>

/** What tells one version of a file from another without reading it: the
    file's identity (device and inode, or volume and file index), its size
    and the time it was last written, to the nanosecond where the system
    keeps it. A file written through SafeFileWriter is a new file each time,
    so even two saves within one tick of the clock differ.

    Threads: any thread but the audio thread (it asks the file system).
*/
struct FileStamp
{
    bool exists = false;
    juce::uint64 device = 0, file = 0;
    juce::int64 size = 0, modified = 0;
    /** What the path leads to is a folder (not compared: the identity
        already tells one thing from another). */
    bool folder = false;

    /** The stamp of what the path names (links followed); exists is false
        when nothing is there. */
    static FileStamp of (const juce::File& path);

    bool operator== (const FileStamp& other) const noexcept
    {
        return exists == other.exists && device == other.device && file == other.file && size == other.size
            && modified == other.modified;
    }
    bool operator!= (const FileStamp& other) const noexcept { return ! operator== (other); }
};
