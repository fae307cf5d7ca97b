#pragma once

#include <juce_core/juce_core.h>

/** What a file or folder is, whatever name reaches it: its device and file
    number (POSIX) or its volume serial and file index (Windows), and which
    version of it this is: its size and the time it was last written, to
    the nanosecond where the system keeps it.

    Every name of one thing gives one identity: a link, a bind mount, a
    junction, an 8.3 short name, a mapped drive and its UNC path. A file or
    folder keeps it through a rename; a name removed and made again gives
    another. So the program orders, compares and remembers folders and
    files by this, never by their paths: the turns of a run are taken in
    the order of their folders' identities and each once (FolderLock), a
    file is removed only while its name still leads to the very file that
    was written (SafeFileWriter::removePlaced), and a preset's save knows
    whether the file on disk is still the version it wrote (the stamp read
    from the file it wrote, before the rename that named it). A file
    written through SafeFileWriter is a new file each time, so even two
    saves within one tick of the clock differ.

    Read here and nowhere else: by path, from an open file, or from a name
    in an open folder.

    Threads: any thread but the audio thread (it asks the file system).
*/
struct FileIdentity
{
    bool exists = false;
    /** What it is: a folder, a regular file or neither (a link read as
        itself, a device ...). Not compared: the device and file number
        tell one thing from another already. */
    bool folder = false, regular = false;
    juce::uint64 device = 0, file = 0;
    juce::int64 size = 0;
    /** Nanoseconds (POSIX) or 100 ns (Windows) since the system's epoch. */
    juce::int64 modified = 0;
    /** When anything about it last changed, its entries, its name or its
        times (the POSIX change time; on Windows the change time the file
        system keeps, 0 where it keeps none), in the same units. No program
        can set it back: a copy or sync tool, or touch -r, that puts the
        modification time back as it was moves this to now. Not part of a
        version (operator==): a rename moves it too, and a written file's
        version is read before the rename that names it. */
    juce::int64 changed = 0;

    /** What the path leads to (links followed); exists is false when
        nothing is there. */
    static FileIdentity of (const juce::File& path);

#if JUCE_WINDOWS
    /** What an open handle reaches. */
    static FileIdentity ofOpen (void* handle);
#else
    /** What an open descriptor reaches. */
    static FileIdentity ofOpen (int descriptor);
    /** What the name leads to in a folder opened as folderDescriptor, a
        link at the name taken as itself (not followed). */
    static FileIdentity ofNameIn (int folderDescriptor, const char* name);
#endif

    /** Both exist and are one file or folder, whichever version of it. */
    bool isSameFileAs (const FileIdentity& other) const noexcept
    {
        return exists && other.exists && device == other.device && file == other.file;
    }

    /** One version of one file (or both absent). */
    bool operator== (const FileIdentity& other) const noexcept
    {
        return exists == other.exists && device == other.device && file == other.file && size == other.size
            && modified == other.modified;
    }
    bool operator!= (const FileIdentity& other) const noexcept { return ! operator== (other); }

    /** The version read earlier, unchanged since by anything, a change
        whose modification time was put back included: what a folder's
        kept listing asks of the folder. */
    bool isUnchangedSince (const FileIdentity& earlier) const noexcept { return *this == earlier && changed == earlier.changed; }

    /** The order in which turns are taken: by device, then file number,
        the same in every process. */
    bool operator< (const FileIdentity& other) const noexcept
    {
        return device != other.device ? device < other.device : file < other.file;
    }
};
