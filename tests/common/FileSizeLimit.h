#pragma once

// A full disk, made small and private: the body runs in a child process
// whose files may not grow beyond a given size (RLIMIT_FSIZE), as a write to
// a nearly full disk fails part-way. The child ignores SIGXFSZ, so a write
// past the limit fails with EFBIG (or is cut short) instead of ending it.
// The same child runs a body as an ordinary user, for whom permission bits
// count (the suite may run as root, who passes them all).

#include <juce_core/juce_core.h>

#include <functional>

#if JUCE_LINUX
 #include <sys/fsuid.h>
#endif
#if ! JUCE_WINDOWS
 #include <csignal>
 #include <dirent.h>
 #include <grp.h>
 #include <sys/resource.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace kivtest
{
/** What the child reported: whether its body failed, and the text it gave. */
struct ChildOutcome
{
    bool ran = false;      ///< the child ended normally within its time
    bool failed = false;   ///< the body's result was a failure
    juce::String message;  ///< the body's failure message (or a note on how the child ended)
};

/** The user an ordinary user's body runs as when the suite runs as root. */
constexpr int unprivilegedId = 65534;

/** Runs body in a forked child, after prepare has set the child up (false:
    it could not, and the body does not run). The parent's objects are the
    child's copies; whatever the body writes lands on disk as usual. The
    child has 60 s before it is stopped. The fork copies this thread alone,
    with every lock as it stood: a body fits only if it does plain file work
    and takes no lock another thread may hold (the message queue, a timer, a
    loader's pool or its mappings, the X connection). Anything more runs in
    this process under ScopedFileSizeLimit or UnprivilegedFiles, or in a
    fresh copy of the program (ChildTestRun.h). */
inline ChildOutcome runInChild (const std::function<bool()>& prepare, const std::function<juce::Result()>& body)
{
    ChildOutcome outcome;
#if JUCE_WINDOWS
    juce::ignoreUnused (prepare, body);
    outcome.message = "no child processes of this kind on this system";
#else
    int channel[2];
    if (::pipe (channel) != 0)
    {
        outcome.message = "no pipe";
        return outcome;
    }

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (channel[0]);
        ::alarm (60);
        if (! prepare())
            ::_exit (3);

        const auto result = body();
        const auto text = result.getErrorMessage().toStdString();
        if (! text.empty())
            (void) ! ::write (channel[1], text.data(), text.size());
        ::close (channel[1]);
        ::_exit (result.failed() ? 1 : 0);
    }

    ::close (channel[1]);
    if (child < 0)
    {
        ::close (channel[0]);
        outcome.message = "fork failed";
        return outcome;
    }

    juce::MemoryOutputStream text;
    char chunk[512];
    for (ssize_t n; (n = ::read (channel[0], chunk, sizeof (chunk))) != 0;)
    {
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        text.write (chunk, (size_t) n);
    }
    ::close (channel[0]);

    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    outcome.message = text.toString();
    if (WIFEXITED (status) && WEXITSTATUS (status) <= 1)
    {
        outcome.ran = true;
        outcome.failed = WEXITSTATUS (status) == 1;
    }
    else if (WIFSIGNALED (status))
        outcome.message << " (the child died of signal " << WTERMSIG (status) << ")";
    else
        outcome.message << " (the child exited with " << WEXITSTATUS (status) << ")";
#endif
    return outcome;
}

/** Runs body in a forked child limited to files of at most limitBytes. */
inline ChildOutcome runWithFileSizeLimit (juce::int64 limitBytes, const std::function<juce::Result()>& body)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (limitBytes, body);
    ChildOutcome outcome;
    outcome.message = "no file-size limits on this system";
    return outcome;
#else
    return runInChild (
        [limitBytes] {
            ::signal (SIGXFSZ, SIG_IGN);
            const rlimit limit { (rlim_t) limitBytes, (rlim_t) limitBytes };
            return ::setrlimit (RLIMIT_FSIZE, &limit) == 0;
        },
        body);
#endif
}

/** Runs body in a forked child as an ordinary user: as unprivilegedId (user
    and group, no other groups) when the suite runs as root, else as the
    suite's own user. */
inline ChildOutcome runAsUnprivilegedUser (const std::function<juce::Result()>& body)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (body);
    ChildOutcome outcome;
    outcome.message = "no user ids on this system";
    return outcome;
#else
    return runInChild (
        [] {
            if (::geteuid() != 0)
                return true;
            return ::setgroups (0, nullptr) == 0 && ::setgid ((gid_t) unprivilegedId) == 0
                   && ::setuid ((uid_t) unprivilegedId) == 0 && ::geteuid() == (uid_t) unprivilegedId;
        },
        body);
#endif
}
/** A full disk for this whole process while the object lives: no file may
    grow beyond limitBytes (the soft RLIMIT_FSIZE is lowered, and SIGXFSZ is
    ignored meanwhile, so a write past the limit fails with EFBIG instead of
    ending the process). For tests whose window must stay in this process,
    where a forked child could not show it; keep the scope short, since every
    thread's writes meet the limit. isActive() is false where the system has
    no such limit. */
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (juce::int64 limitBytes)
    {
#if ! JUCE_WINDOWS
        if (::getrlimit (RLIMIT_FSIZE, &previous) != 0)
            return;
        previousHandler = ::signal (SIGXFSZ, SIG_IGN);
        rlimit lowered = previous;
        lowered.rlim_cur = (rlim_t) limitBytes;
        active = ::setrlimit (RLIMIT_FSIZE, &lowered) == 0;
        if (! active)
            ::signal (SIGXFSZ, previousHandler);
#else
        juce::ignoreUnused (limitBytes);
#endif
    }

    ~ScopedFileSizeLimit()
    {
#if ! JUCE_WINDOWS
        if (! active)
            return;
        ::setrlimit (RLIMIT_FSIZE, &previous);
        ::signal (SIGXFSZ, previousHandler);
#endif
    }

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

    bool isActive() const { return active; }

private:
    bool active = false;
#if ! JUCE_WINDOWS
    rlimit previous {};
    void (*previousHandler) (int) = SIG_DFL;
#endif
};

/** A process that may hold few files open while the object lives: the soft
    RLIMIT_NOFILE is lowered to limit (an open that would need a descriptor
    numbered limit or above fails with EMFILE) and put back afterwards. The
    descriptors already open stay open. isActive() is false where the
    system has no such limit. */
class ScopedOpenFileLimit
{
public:
    explicit ScopedOpenFileLimit (int limit)
    {
#if ! JUCE_WINDOWS
        if (::getrlimit (RLIMIT_NOFILE, &previous) != 0)
            return;
        rlimit lowered = previous;
        lowered.rlim_cur = (rlim_t) limit;
        active = ::setrlimit (RLIMIT_NOFILE, &lowered) == 0;
#else
        juce::ignoreUnused (limit);
#endif
    }

    ~ScopedOpenFileLimit()
    {
#if ! JUCE_WINDOWS
        if (active)
            ::setrlimit (RLIMIT_NOFILE, &previous);
#endif
    }

    ScopedOpenFileLimit (const ScopedOpenFileLimit&) = delete;
    ScopedOpenFileLimit& operator= (const ScopedOpenFileLimit&) = delete;

    bool isActive() const { return active; }

private:
    bool active = false;
#if ! JUCE_WINDOWS
    rlimit previous {};
#endif
};

#if JUCE_LINUX
/** The descriptors this process holds, read from /proc/self/fd (the
    listing's own not counted): how many, the highest of their numbers, and
    how many reach folder or what lies in it. False where the listing
    cannot be opened (no descriptor is free for it). */
inline bool openDescriptors (int& count, int& highest, int* within = nullptr, const juce::File& folder = {})
{
    DIR* const listing = ::opendir ("/proc/self/fd");
    if (listing == nullptr)
        return false;
    const int own = ::dirfd (listing);
    count = 0;
    highest = -1;
    if (within != nullptr)
        *within = 0;
    while (const auto* entry = ::readdir (listing))
    {
        const auto name = juce::String (entry->d_name);
        if (! name.containsOnly ("0123456789") || name.getIntValue() == own)
            continue;
        ++count;
        highest = juce::jmax (highest, name.getIntValue());
        char target[4096];
        const auto length = ::readlinkat (own, entry->d_name, target, sizeof (target) - 1);
        if (within != nullptr && length > 0)
        {
            const juce::File reached (juce::String::fromUTF8 (target, (int) length));
            if (reached == folder || reached.isAChildOf (folder))
                ++*within;
        }
    }
    ::closedir (listing);
    return true;
}
#endif

/** While it lives, the calling thread reaches files as an ordinary user:
    as unprivilegedId when the suite runs as root. Its file-system ids change
    (setfsuid and setfsgid act on one thread only), and with them the rights
    that let root pass permission bits, so a folder the user may not write
    refuses as it does for a person; the rest of the process, its other
    threads included, keeps its own rights. For tests whose window must stay
    in this process, where runAsUnprivilegedUser's child could not show it.
    isActive() is false where the ids did not change (the suite's own user,
    whom a folder made read-only for its owner refuses all the same, or
    another system). Made and destroyed on the same thread. */
class UnprivilegedFiles
{
public:
    UnprivilegedFiles()
    {
#if JUCE_LINUX
        if (::geteuid() != 0)
            return;
        previousGroup = ::setfsgid ((gid_t) unprivilegedId);
        previousUser = ::setfsuid ((uid_t) unprivilegedId);
        // Each call returns the id before it: asking again tells whether it changed.
        active = ::setfsuid ((uid_t) unprivilegedId) == unprivilegedId;
#endif
    }

    ~UnprivilegedFiles()
    {
#if JUCE_LINUX
        if (::geteuid() != 0)
            return;
        ::setfsuid ((uid_t) previousUser);
        ::setfsgid ((gid_t) previousGroup);
#endif
    }

    UnprivilegedFiles (const UnprivilegedFiles&) = delete;
    UnprivilegedFiles& operator= (const UnprivilegedFiles&) = delete;

    bool isActive() const { return active; }

private:
    bool active = false;
    int previousUser = 0, previousGroup = 0;
};
} // namespace kivtest
