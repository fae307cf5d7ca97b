#pragma once

// A folder on a disk that hangs: a small FUSE file system of the test's own,
// served by a thread of this process, that passes every call through to a
// backing folder, except that a write into a file whose name begins with a
// given text waits until the test lets it go. So a program's write can be
// made to hang in the kernel, as on a network share or a disk that stopped
// answering, while everything else in the folder works. A write is held,
// and not the making or opening of a file: the kernel holds those under the
// folder's lock, so that every listing of the folder would hang too.
//
// A write held when the process dies (a crash) is never answered, and the
// kernel waits for its answer without end: the process cannot finish dying
// (it stays a zombie) until the connection is aborted
// (/sys/fs/fuse/connections/<n>/abort). So a test lets go before it does
// anything that may crash.
//
// Root and /dev/fuse are needed; the mount is made in the calling thread's
// mount namespace (see BindMount.h: useMountsOfOwn first, so that nothing
// outside the test process sees it and it goes with the process). Linux,
// libfuse3; plain C++, no JUCE, so that the CLAP host uses it too.
//
// Threads: the test's thread constructs, holds, lets go and destroys it (the
// destructor lets the held calls go and unmounts); the FUSE threads serve
// the calls; the counts may be read from any thread.

#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kivtest
{
class HangingFolder
{
public:
    /** Serves backing (an existing folder) at mountPoint (an existing, empty
        folder); isMounted() says whether it could. */
    HangingFolder (const std::string& backingFolder, const std::string& mountPoint) : backing (backingFolder), at (mountPoint)
    {
        if (::geteuid() != 0)
        {
            failure = "mounting a FUSE file system needs root";
            return;
        }
        const int device = ::open ("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device < 0)
        {
            failure = std::string ("/dev/fuse cannot be opened: ") + std::strerror (errno);
            return;
        }
        ::close (device);

        const fuse_operations operations = makeOperations();
        char name[] = "kiv-hanging-folder";
        char* argv[] = { name, nullptr };
        fuse_args args = FUSE_ARGS_INIT (1, argv);
        fs = fuse_new (&args, &operations, sizeof operations, this);
        fuse_opt_free_args (&args);
        if (fs == nullptr)
        {
            failure = "fuse_new failed";
            return;
        }
        if (fuse_mount (fs, at.c_str()) != 0)
        {
            failure = "the FUSE file system could not be mounted at " + at + " (see the messages above)";
            fuse_destroy (fs);
            fs = nullptr;
            return;
        }
        server = std::thread ([this] {
            // Several threads: a held call must not hold the others.
            fuse_loop_config config {};
            config.clone_fd = 0;
            config.max_idle_threads = 10;
            fuse_loop_mt (fs, &config);
            const std::lock_guard<std::mutex> guard (lock);
            served = true;
            changed.notify_all();
        });

        // A process that dies closes its files, and the kernel asks the file
        // system to flush each one on the mount first, waiting for the answer
        // without end: from a server that died with the process. Told once
        // that flushes are not served (there is no flush call here), the
        // kernel sends none again, and a test that crashes ends.
        const auto probe = at + "/.kiv-hanging-folder-probe";
        if (const int file = ::open (probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600); file >= 0)
        {
            ::close (file);
            ::unlink (probe.c_str());
        }
    }

    ~HangingFolder()
    {
        if (fs == nullptr)
            return;
        letGo();
        // The loop ends when the kernel ends the connection: when the mount
        // goes. A plain unmount first (nothing should be open any more),
        // then a lazy one, which ends the connection as the last user goes.
        fuse_exit (fs);
        if (::umount2 (at.c_str(), 0) != 0)
            ::umount2 (at.c_str(), MNT_DETACH);
        std::unique_lock<std::mutex> guard (lock);
        if (! changed.wait_for (guard, std::chrono::minutes (1), [this] { return served; }))
        {
            // Never seen; leaving the server and its connection to the
            // process is all that is left to do.
            guard.unlock();
            server.detach();
            return;
        }
        guard.unlock();
        server.join();
        fuse_unmount (fs);
        fuse_destroy (fs);
    }

    HangingFolder (const HangingFolder&) = delete;
    HangingFolder& operator= (const HangingFolder&) = delete;

    bool isMounted() const { return fs != nullptr; }
    /** Why it is not mounted. */
    const std::string& why() const { return failure; }

    /** From now on, every write into a file whose name (no folder part)
        begins with namePrefix waits until letGo(). */
    void holdWritesInto (const std::string& namePrefix)
    {
        const std::lock_guard<std::mutex> guard (lock);
        heldPrefix = namePrefix;
        holding = true;
    }

    /** Lets every held call go on, and no more are held. */
    void letGo()
    {
        const std::lock_guard<std::mutex> guard (lock);
        holding = false;
        changed.notify_all();
    }

    /** Waits until a call is being held, at most timeout; true when one is. */
    bool waitUntilHeld (std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, timeout, [this] { return heldNow > 0; });
    }

    /** Calls held at this moment, and calls held so far. Any thread. */
    int callsHeldNow()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return heldNow;
    }
    int callsHeld()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return heldEver;
    }

private:
    static HangingFolder& self() { return *static_cast<HangingFolder*> (fuse_get_context()->private_data); }

    /** The backing path of a path in the file system. */
    std::string pass (const char* path) const { return backing + path; }

    /** Waits while writes into the file are held. */
    void gateWrite (const char* path)
    {
        const char* slash = std::strrchr (path, '/');
        const std::string name (slash != nullptr ? slash + 1 : path);
        std::unique_lock<std::mutex> guard (lock);
        if (holding && name.compare (0, heldPrefix.size(), heldPrefix) == 0)
        {
            ++heldNow;
            ++heldEver;
            changed.notify_all();
            changed.wait (guard, [this] { return ! holding; });
            --heldNow;
            changed.notify_all();
        }
    }

    static int result (int value) { return value < 0 ? -errno : 0; }

    static fuse_operations makeOperations()
    {
        fuse_operations o {};
        o.init = [] (fuse_conn_info* connection, fuse_config* config) -> void* {
            // Lookups and listings of one folder need not wait for each other.
            connection->want |= connection->capable & FUSE_CAP_PARALLEL_DIROPS;
            // No caches: every call reaches the file system, and the backing folder says what is there.
            config->entry_timeout = 0;
            config->attr_timeout = 0;
            config->negative_timeout = 0;
            config->use_ino = 1;
            return fuse_get_context()->private_data;
        };
        o.getattr = [] (const char* path, struct stat* status, fuse_file_info* info) {
            if (info != nullptr)
                return result (::fstat ((int) info->fh, status));
            return result (::lstat (self().pass (path).c_str(), status));
        };
        o.readlink = [] (const char* path, char* buffer, size_t size) {
            const auto length = ::readlink (self().pass (path).c_str(), buffer, size - 1);
            if (length < 0)
                return -errno;
            buffer[length] = 0;
            return 0;
        };
        o.mkdir = [] (const char* path, mode_t mode) { return result (::mkdir (self().pass (path).c_str(), mode)); };
        o.unlink = [] (const char* path) { return result (::unlink (self().pass (path).c_str())); };
        o.rmdir = [] (const char* path) { return result (::rmdir (self().pass (path).c_str())); };
        o.symlink = [] (const char* target, const char* path) { return result (::symlink (target, self().pass (path).c_str())); };
        o.rename = [] (const char* from, const char* to, unsigned int flags) {
            auto& folder = self();
            return result ((int) ::syscall (SYS_renameat2, AT_FDCWD, folder.pass (from).c_str(), AT_FDCWD, folder.pass (to).c_str(), flags));
        };
        o.link = [] (const char* from, const char* to) {
            auto& folder = self();
            return result (::link (folder.pass (from).c_str(), folder.pass (to).c_str()));
        };
        o.chmod = [] (const char* path, mode_t mode, fuse_file_info*) { return result (::chmod (self().pass (path).c_str(), mode)); };
        o.chown = [] (const char* path, uid_t user, gid_t group, fuse_file_info*) {
            return result (::lchown (self().pass (path).c_str(), user, group));
        };
        o.truncate = [] (const char* path, off_t size, fuse_file_info* info) {
            if (info != nullptr)
                return result (::ftruncate ((int) info->fh, size));
            return result (::truncate (self().pass (path).c_str(), size));
        };
        o.utimens = [] (const char* path, const timespec times[2], fuse_file_info* info) {
            if (info != nullptr)
                return result (::futimens ((int) info->fh, times));
            return result (::utimensat (AT_FDCWD, self().pass (path).c_str(), times, AT_SYMLINK_NOFOLLOW));
        };
        o.open = [] (const char* path, fuse_file_info* info) {
            const int descriptor = ::open (self().pass (path).c_str(), info->flags & ~O_NOFOLLOW);
            if (descriptor < 0)
                return -errno;
            info->fh = (uint64_t) descriptor;
            return 0;
        };
        o.create = [] (const char* path, mode_t mode, fuse_file_info* info) {
            const int descriptor = ::open (self().pass (path).c_str(), info->flags & ~O_NOFOLLOW, mode);
            if (descriptor < 0)
                return -errno;
            info->fh = (uint64_t) descriptor;
            return 0;
        };
        o.read = [] (const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
            const auto got = ::pread ((int) info->fh, buffer, size, offset);
            return got < 0 ? -errno : (int) got;
        };
        o.write = [] (const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* info) {
            self().gateWrite (path);
            const auto put = ::pwrite ((int) info->fh, buffer, size, offset);
            return put < 0 ? -errno : (int) put;
        };
        o.statfs = [] (const char* path, struct statvfs* status) { return result (::statvfs (self().pass (path).c_str(), status)); };
        o.release = [] (const char*, fuse_file_info* info) { return result (::close ((int) info->fh)); };
        o.fsync = [] (const char*, int dataOnly, fuse_file_info* info) {
            return result (dataOnly != 0 ? ::fdatasync ((int) info->fh) : ::fsync ((int) info->fh));
        };
        o.opendir = [] (const char* path, fuse_file_info* info) {
            DIR* folder = ::opendir (self().pass (path).c_str());
            if (folder == nullptr)
                return -errno;
            info->fh = (uint64_t) (uintptr_t) folder;
            return 0;
        };
        o.readdir = [] (const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* info, fuse_readdir_flags) {
            DIR* folder = reinterpret_cast<DIR*> ((uintptr_t) info->fh);
            ::rewinddir (folder);
            while (const dirent* entry = ::readdir (folder))
            {
                struct stat status {};
                status.st_ino = entry->d_ino;
                status.st_mode = (mode_t) (DTTOIF (entry->d_type));
                if (fill (buffer, entry->d_name, &status, 0, (fuse_fill_dir_flags) 0) != 0)
                    break;
            }
            return 0;
        };
        o.releasedir = [] (const char*, fuse_file_info* info) {
            return result (::closedir (reinterpret_cast<DIR*> ((uintptr_t) info->fh)));
        };
        o.fsyncdir = [] (const char*, int, fuse_file_info* info) {
            return result (::fsync (::dirfd (reinterpret_cast<DIR*> ((uintptr_t) info->fh))));
        };
        return o;
    }

    const std::string backing, at;
    std::string failure;
    fuse* fs = nullptr;
    std::thread server;

    std::mutex lock;
    std::condition_variable changed;
    std::string heldPrefix;
    bool holding = false;
    bool served = false;
    int heldNow = 0, heldEver = 0;
};
} // namespace kivtest
