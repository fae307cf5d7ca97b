#include "FileSystemCallCounter.h"
#include "ThreadCallCount.h"

#include <dlfcn.h>

#include <cstdarg>
#include <initializer_list>

// No <sys/stat.h>, <unistd.h>, <fcntl.h> or <dirent.h> here: their
// declarations of the functions below differ from these in details
// (exception specifications, struct types, fortified inline versions) that
// do not matter to a stand-in which only passes the call on.

namespace
{
thread_local kivtest::ThreadCallCount questions;

// Only the watched thread touches the recording (whose members have
// destructors): every other call checks the flag alone.
thread_local bool watching = false;
struct Recording
{
    std::vector<std::string> folders;
    kivtest::filesystem::Touched touched;
};
thread_local Recording recording;

template <typename Function>
Function real (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

void note()
{
    questions.note();
}

using PathStat = int (*) (const char*, void*);
using AtStat = int (*) (int, const char*, void*, int);
using Statx = int (*) (int, const char*, int, unsigned int, void*);
using Access = int (*) (const char*, int);
using AtAccess = int (*) (int, const char*, int, int);
using ReadLink = long (*) (const char*, char*, unsigned long);
using Open = int (*) (const char*, int, ...);
using AtOpen = int (*) (int, const char*, int, ...);
using FortifiedOpen = int (*) (const char*, int);
using FortifiedAtOpen = int (*) (int, const char*, int);
using OpenFolder = void* (*) (const char*);
using OpenFolderAt = void* (*) (int);

// The x86-64 and AArch64 Linux values (the flags' own header stays out, see above).
constexpr int createFlag = 0100, folderFlag = 0200000, temporaryFlag = 020000000 | folderFlag;
constexpr int currentFolder = -100; // AT_FDCWD

// Each looked up on its first call: static initialisers may already call them.
#define KIV_REAL(type, name)                        \
    static const type function = real<type> (name); \
    note()
#define KIV_REAL_UNCOUNTED(type, name) static const type function = real<type> (name)

/** What a descriptor leads to, through /proc (empty when unknown). */
std::string pathOf (const char* link)
{
    static const auto readLink = real<ReadLink> ("readlink");
    char buffer[4096];
    const long length = readLink != nullptr ? readLink (link, buffer, sizeof (buffer)) : -1;
    return length > 0 ? std::string (buffer, (size_t) length) : std::string();
}

/** The full path of path, given relative to the folder descriptor (or the working folder). */
std::string fullPath (int folder, const char* path)
{
    if (path == nullptr)
        return {};
    if (path[0] == '/')
        return path;
    const auto base = folder == currentFolder ? pathOf ("/proc/self/cwd") : pathOf (("/proc/self/fd/" + std::to_string (folder)).c_str());
    return path[0] == '\0' ? base : base + "/" + path;
}

bool inWatchedFolder (const std::string& path)
{
    for (const auto& folder : recording.folders)
        if (path.compare (0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/'))
            return true;
    return false;
}

/** Puts the path down in the list when the watched thread reaches into a watched folder. */
void record (std::vector<std::string>& list, int folder, const char* path)
{
    if (! watching)
        return;
    watching = false; // the look-ups below call the real functions only, but never count twice
    auto full = fullPath (folder, path);
    if (inWatchedFolder (full))
        list.push_back (std::move (full));
    watching = true;
}

void noteOpen (int folder, const char* path, int flags)
{
    if (watching && (flags & folderFlag) == 0)
        record (recording.touched.opened, folder, path);
}

void noteListing (int folder, const char* path)
{
    if (watching)
        record (recording.touched.listed, folder, path);
}

int modeOf (int flags, std::va_list& arguments)
{
    return (flags & createFlag) != 0 || (flags & temporaryFlag) == temporaryFlag ? va_arg (arguments, int) : 0;
}
} // namespace

extern "C"
{
int stat (const char* path, void* info) { KIV_REAL (PathStat, "stat"); return function (path, info); }
int stat64 (const char* path, void* info) { KIV_REAL (PathStat, "stat64"); return function (path, info); }
int lstat (const char* path, void* info) { KIV_REAL (PathStat, "lstat"); return function (path, info); }
int lstat64 (const char* path, void* info) { KIV_REAL (PathStat, "lstat64"); return function (path, info); }
int fstatat (int folder, const char* path, void* info, int flags) { KIV_REAL (AtStat, "fstatat"); return function (folder, path, info, flags); }
int fstatat64 (int folder, const char* path, void* info, int flags) { KIV_REAL (AtStat, "fstatat64"); return function (folder, path, info, flags); }
int statx (int folder, const char* path, int flags, unsigned int mask, void* info) { KIV_REAL (Statx, "statx"); return function (folder, path, flags, mask, info); }
int access (const char* path, int mode) { KIV_REAL (Access, "access"); return function (path, mode); }
int faccessat (int folder, const char* path, int mode, int flags) { KIV_REAL (AtAccess, "faccessat"); return function (folder, path, mode, flags); }
long readlink (const char* path, char* buffer, unsigned long size) { KIV_REAL (ReadLink, "readlink"); return function (path, buffer, size); }

// The mode, which the caller passes only when the flags create a file.
#define KIV_MODE(flags)                               \
    std::va_list arguments;                           \
    va_start (arguments, flags);                      \
    const int mode = modeOf (flags, arguments);       \
    va_end (arguments)

int open (const char* path, int flags, ...) { KIV_REAL_UNCOUNTED (Open, "open"); KIV_MODE (flags); noteOpen (currentFolder, path, flags); return function (path, flags, mode); }
int open64 (const char* path, int flags, ...) { KIV_REAL_UNCOUNTED (Open, "open64"); KIV_MODE (flags); noteOpen (currentFolder, path, flags); return function (path, flags, mode); }
int openat (int folder, const char* path, int flags, ...) { KIV_REAL_UNCOUNTED (AtOpen, "openat"); KIV_MODE (flags); noteOpen (folder, path, flags); return function (folder, path, flags, mode); }
int openat64 (int folder, const char* path, int flags, ...) { KIV_REAL_UNCOUNTED (AtOpen, "openat64"); KIV_MODE (flags); noteOpen (folder, path, flags); return function (folder, path, flags, mode); }
// What a build with _FORTIFY_SOURCE calls where the flags are not known when compiled.
int __open_2 (const char* path, int flags) { KIV_REAL_UNCOUNTED (FortifiedOpen, "__open_2"); noteOpen (currentFolder, path, flags); return function (path, flags); }
int __open64_2 (const char* path, int flags) { KIV_REAL_UNCOUNTED (FortifiedOpen, "__open64_2"); noteOpen (currentFolder, path, flags); return function (path, flags); }
int __openat_2 (int folder, const char* path, int flags) { KIV_REAL_UNCOUNTED (FortifiedAtOpen, "__openat_2"); noteOpen (folder, path, flags); return function (folder, path, flags); }
int __openat64_2 (int folder, const char* path, int flags) { KIV_REAL_UNCOUNTED (FortifiedAtOpen, "__openat64_2"); noteOpen (folder, path, flags); return function (folder, path, flags); }

void* opendir (const char* path)
{
    KIV_REAL_UNCOUNTED (OpenFolder, "opendir");
    noteListing (currentFolder, path);
    return function (path);
}
void* fdopendir (int descriptor)
{
    KIV_REAL_UNCOUNTED (OpenFolderAt, "fdopendir");
    noteListing (descriptor, "");
    return function (descriptor);
}
}

namespace kivtest::filesystem
{
bool available()
{
    for (const auto* name : { "stat", "stat64", "lstat", "lstat64", "fstatat", "fstatat64", "statx", "access", "faccessat", "readlink",
                              "open", "open64", "openat", "openat64", "opendir", "fdopendir" })
        if (dlsym (RTLD_NEXT, name) == nullptr)
            return false;
    return true;
}

void begin()
{
    questions.begin();
}

int end()
{
    return questions.end();
}

int Touched::openedEndingWith (const std::string& suffix) const
{
    int n = 0;
    for (const auto& path : opened)
        n += path.size() >= suffix.size() && path.compare (path.size() - suffix.size(), suffix.size(), suffix) == 0 ? 1 : 0;
    return n;
}

std::string Touched::describe() const
{
    std::string text;
    for (const auto& path : opened)
        text += "opened " + path + "\n";
    for (const auto& path : listed)
        text += "listed " + path + "\n";
    return text.empty() ? "nothing" : text;
}

void watch (const std::vector<std::string>& folders)
{
    recording.folders = folders;
    for (auto& folder : recording.folders)
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
    recording.touched = {};
    watching = true;
}

Touched watched()
{
    watching = false;
    return std::move (recording.touched);
}
} // namespace kivtest::filesystem
