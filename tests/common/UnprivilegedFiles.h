#pragma once

// An ordinary user's rights to files, for the calling thread only, in a test
// program that runs as root (root passes every permission bit).

#include <juce_core/juce_core.h>

#if JUCE_LINUX
 #include <sys/fsuid.h>
 #include <unistd.h>
#endif

namespace kivtest
{
/** While it lives, the calling thread reaches files as the unprivileged user
    nobody (uid and gid 65534) would: its file-system ids change (setfsuid and
    setfsgid act on one thread only), and with them the rights that let root
    pass permission bits, so a folder the user may not write refuses as it
    does for a person. The rest of the process, its other threads included,
    keeps its own rights. For a test whose window must stay in this process,
    where a forked child could not show it.

    Where the ids cannot change (a test run as an ordinary user, or another
    system), the thread keeps its own: isActive() is then false, and a folder
    made read-only for its owner refuses that user all the same.

    Thread contract: made and destroyed on the same thread. */
class UnprivilegedFiles
{
public:
    static constexpr unsigned int nobody = 65534;

    UnprivilegedFiles()
    {
#if JUCE_LINUX
        if (::geteuid() != 0)
            return;
        previousGroup = (unsigned int) ::setfsgid (nobody);
        previousUser = (unsigned int) ::setfsuid (nobody);
        // Each call returns the id before it: asking again tells whether it changed.
        active = (unsigned int) ::setfsuid (nobody) == nobody;
#endif
    }

    ~UnprivilegedFiles()
    {
#if JUCE_LINUX
        if (::geteuid() != 0)
            return;
        ::setfsuid (previousUser);
        ::setfsgid (previousGroup);
#endif
    }

    UnprivilegedFiles (const UnprivilegedFiles&) = delete;
    UnprivilegedFiles& operator= (const UnprivilegedFiles&) = delete;

    bool isActive() const { return active; }

private:
    bool active = false;
    unsigned int previousUser = 0, previousGroup = 0;
};
} // namespace kivtest
