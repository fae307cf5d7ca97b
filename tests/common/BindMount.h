#pragma once

// A folder reached by a second name that is no link: a bind mount. Root only,
// and inside a mount namespace of the test process's own, so that no other
// process on the machine sees the mount and it goes with the process,
// however the test ends. Linux; the thread that makes the namespace (the
// test's, which is the message thread) and the threads and processes it
// starts afterwards see the mounts, threads started before do not.

#include <cerrno>
#include <cstring>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kivtest
{
/** Gives the calling thread mounts of its own (nothing it mounts is seen
    outside, nor shared back); empty when done, else why not. */
inline std::string useMountsOfOwn()
{
    if (::geteuid() != 0)
        return "bind mounts need root";
    if (::unshare (CLONE_NEWNS) != 0)
        return std::string ("no mount namespace of its own: ") + std::strerror (errno);
    if (::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string ("the mounts cannot be made private: ") + std::strerror (errno);
    return {};
}

/** The folder mounted again at place (an existing folder) while this lives. */
class BindMount
{
public:
    BindMount (const std::string& folder, const std::string& place) : at (place)
    {
        if (::mount (folder.c_str(), place.c_str(), nullptr, MS_BIND, nullptr) == 0)
            mounted = true;
        else
            failure = std::string ("mount --bind ") + folder + " " + place + ": " + std::strerror (errno);
    }
    ~BindMount()
    {
        if (mounted)
            ::umount2 (at.c_str(), MNT_DETACH);
    }
    BindMount (const BindMount&) = delete;
    BindMount& operator= (const BindMount&) = delete;

    bool isMounted() const { return mounted; }
    const std::string& why() const { return failure; }

private:
    std::string at, failure;
    bool mounted = false;
};
} // namespace kivtest
