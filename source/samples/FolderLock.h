#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

#include "samples/FileIdentity.h"

/** A turn at a folder or at a lock file, which threads of this process and
    other processes (a second instance of the plug-in, another host) take one
    at a time, in the order they asked for it.

    Two kinds of turn:
    - Target::folder: the turn of a run that places files into a folder and
      may remove what it placed (an import, an export, a sample copy). The
      folder itself is locked; nothing is made in it. Another run into the
      same folder, under whatever name it reaches it (a link, a bind mount,
      a junction, a short name, another path), waits for its turn: the
      turn belongs to the folder's identity (FileIdentity), not to a path.
    - Target::lockFile: a turn guarded by a file whose only use is the lock
      (the settings and favourites files keep one beside them). The file is
      made when absent and never removed; it is only opened for reading, so
      a read-only one serves as well. A link or anything but a regular file
      at its name is refused.

    The turn is held from construction until destruction. The constructor
    queues for it and waits while others that asked before hold it or wait,
    looking again every few milliseconds, until it gets the turn or
    shouldStop answers true (then isHeld() is false and getResult() says
    "Stopped"). onWaiting is called once, on the waiting thread, when the
    turn is not free at the first look (by then this one has its place in
    the queue), so that a dialog can say why nothing moves.

    A turn is of what its path leads to once it is taken: where the path
    leads elsewhere by then (a lock file removed by another program, and
    made again by another process that took the new one's turn at once; a
    folder renamed while this one waited, and another at its name), the
    turn is let go and taken again on what the path leads to now, so that
    two never hold the turn of one name (a folder renamed away with nothing
    at its name keeps its turn: no other can take the turn of that name).
    A lock file removed while its
    turn is held is a turn that has ended: a holder that acts on what
    the name guards asks isReachedBy before it does (and after), and takes
    the turn again where it no longer is.

    A turn held costs a descriptor (a handle): a run over many folders
    takes one folder's turn at a time, and gives it up before it asks for
    the next. A run that does need several at once opens them first
    (open), then takes them (take) one after another in the order of their
    identities, each identity once, so that two runs never wait for each
    other in a circle and no run waits for a turn it holds itself under
    another name.

    A waiter that does not take a turn offered to it within a second (a
    process stopped or hung while it waited) is passed over by those that
    asked after it, and queues again at the end once it runs: a stopped
    waiter delays the others by that second at most.

    How: the queue is kept by the system, so that a process that dies
    leaves it at once. On Linux each waiter holds a lock on one byte of the
    folder or file (an open file description lock: threads with their own
    openings are apart as processes are), its ticket, one past the highest
    held; the turn is offered to the lowest ticket held, which takes it
    with a lock on another byte (set, then no other found). On
    Windows a counter shared by the processes gives the tickets, and each
    ticket is a named object that lives as long as its holder's handle;
    the shared section says to whom the turn lies offered and since when,
    under a named mutex held for a moment at each look.
    Where a file system keeps no such locks, flock() decides (no order is
    then kept between waiters). Beside the system's part, a table of the
    turns this process holds, by identity, keeps two threads of it apart
    where the system would let both in (a file system whose locks are per
    process).

    A folder renamed while its turn is held: on POSIX systems the turn keeps
    the folder as it was opened (getDescriptor), and whatever is placed or
    removed through that descriptor stays in it (SafeFileWriter::placeNew
    and removePlaced); on Windows the folder is held open without sharing
    deletion from the moment it is opened, so it cannot be renamed or
    removed at all until the turn is given up. A caller that names files by
    the folder's path asks isReachedBy before it does.

    Threads: any thread but the audio thread; one FolderLock is used by one
    thread at a time. */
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

    /** Opens the folder or lock file and reads its identity, without asking
        for the turn yet (take). A path that cannot be opened gives a
        FolderLock whose result says why and whose identity is unknown. */
    static std::unique_ptr<FolderLock> open (const juce::File& path, Target target);

    /** Asks for the turn of a FolderLock made by open, as the constructor
        does. Once only; nothing when it could not be opened. */
    void take (const std::function<bool()>& shouldStop = {}, const std::function<void()>& onWaiting = {});

    bool isHeld() const noexcept { return held; }

    /** Why the turn is not held: "Stopped", or "Could not open <path>:
        <reason>" (a folder that is not there, a lock file that could not be
        made). ok while held, and after open until take. */
    const juce::Result& getResult() const noexcept { return result; }

    /** What was opened (exists is false when nothing could be). */
    const FileIdentity& getIdentity() const noexcept { return identity; }

    /** Whether the path leads (through links) to the very folder or file
        whose turn this is, held: false once it has been renamed away and
        something else, or nothing, bears that path. */
    bool isReachedBy (const juce::File& path) const;

#if ! JUCE_WINDOWS
    /** The descriptor of the folder (or lock file) as it was opened when
        the turn was taken, valid while the turn is held: files placed
        relative to it stay in that folder even when the folder is renamed. */
    int getDescriptor() const noexcept { return descriptor; }
#endif

    /** How a turn is taken from the system (across processes): as described
        above, or, for tests, always granted at once, so that what this
        process's own table of turns does shows on its own. Set while no
        turn is being taken. */
    enum class SystemTurns
    {
        automatic,
        alwaysGranted
    };
    static void setSystemTurns (SystemTurns how);

    /** How many turns this process let go after taking them, because their
        path led elsewhere by then, and asked for again (for tests). */
    static int turnsTakenAgain() noexcept;

private:
    struct Queue;
    struct OpenOnly
    {
    };

    FolderLock (const juce::File& path, Target target, OpenOnly);
    void openPath (const juce::File& path, Target target);
    void fail (const juce::String& reason);
    /** Waits for the turn of what was opened (onWaiting once, where
        waited is still false). */
    void takeOpened (const std::function<bool()>& shouldStop, const std::function<void()>& onWaiting, bool& waited);
    /** Gives the turn and the opening up. */
    void letGo();

    enum class Look
    {
        held,
        notYet,
        failed
    };
    /** One look at the turn: taken, not yet, or failed (result says why). */
    Look lookOnce (const std::function<bool()>& shouldStop);
    bool takeHere();
    void giveUpHere();

    juce::File path;
    Target target = Target::folder;
    juce::Result result = juce::Result::ok();
    FileIdentity identity;
    bool opened = false, asked = false, held = false, heldHere = false;
    std::unique_ptr<Queue> queue; // this one's place in the system's queue
#if JUCE_WINDOWS
    void* handle = nullptr;
#else
    int descriptor = -1;
#endif
};
