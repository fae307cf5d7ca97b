#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** A turn at a folder or at a lock file, which threads of this process and
    other processes (a second instance of the plug-in, another host) take one
    at a time.

    Two kinds of turn:
    - Target::folder: the turn of a run that places files into a folder and
      may remove what it placed (an import, an export, a sample copy). The
      folder itself is locked; nothing is made in it. Another run into the
      same folder, under whatever name it reaches it (a link, another path),
      waits for its turn.
    - Target::lockFile: a turn guarded by a file whose only use is the lock
      (the settings and favourites files keep one beside them). The file is
      made when absent and never removed; a link or anything but a regular
      file at its name is refused.

    The turn is held from construction until destruction. The constructor
    waits while another holder has it, looking again every few
    milliseconds, until it gets the turn or shouldStop answers true (then
    isHeld() is false and getResult() says "Stopped"). onWaiting is called
    once, on the waiting thread, when the turn is not free at the first try,
    so that a dialog can say why nothing moves.

    How: on POSIX systems flock() on a descriptor of the folder or file (a
    lock per open description, so two threads exclude each other as two
    processes do) and, for file systems whose flock is per process, a table
    of the turns this process holds, by device and inode; on Windows a named
    mutex per volume and file index. A process that dies gives its turns up.

    A folder renamed while its turn is held: on POSIX systems the turn keeps
    the folder as it was opened (getDescriptor), and whatever is placed or
    removed through that descriptor stays in it (SafeFileWriter::placeNew
    and removePlaced); on Windows the folder is held open without sharing
    deletion from the moment the turn is asked for, so it cannot be renamed
    or removed at all until the turn is given up.

    Threads: any thread but the audio thread. A turn is given up on the
    thread that took it (a Windows mutex belongs to its thread). */
class FolderLock
{
public:
    enum class Target
    {
        folder,
        lockFile
    };

    FolderLock (const juce::File& path, Target target, const std::function<bool()>& shouldStop = {},
                const std::function<void()>& onWaiting = {});
    ~FolderLock();

    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;

    bool isHeld() const noexcept { return held; }

    /** Why the turn is not held: "Stopped", or "Could not open <path>:
        <reason>" (a folder that is not there, a lock file that could not be
        made). ok while held. */
    const juce::Result& getResult() const noexcept { return result; }

    /** Whether the path leads (through links) to the very folder or file
        whose turn this is: false once it has been renamed away and
        something else, or nothing, bears that path. */
    bool isReachedBy (const juce::File& path) const;

#if ! JUCE_WINDOWS
    /** The descriptor of the folder (or lock file) as it was opened when
        the turn was taken, valid while the turn is held: files placed
        relative to it stay in that folder even when the folder is renamed. */
    int getDescriptor() const noexcept { return descriptor; }
#endif

private:
    struct Identity
    {
        juce::uint64 device = 0, file = 0;
    };

    bool takeHere (const std::function<bool()>& shouldStop, bool& waited, const std::function<void()>& onWaiting);
    void giveUpHere();

    juce::Result result = juce::Result::ok();
    Identity identity;
    bool held = false, heldHere = false;
#if JUCE_WINDOWS
    void* handle = nullptr;
    void* mutex = nullptr;
#else
    int descriptor = -1;
#endif
};
