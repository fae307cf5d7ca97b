/*
 * Defines functions with the names of the C library's path queries and counts the calls one thread
 * makes to them between begin() and end(). Each finds the real function through real(), keeps the
 * pointer in a local static, lets note() count the call and hands arguments and result through
 * unchanged. available() tells beforehand whether all those lookups succeed.
 */
#include "FileSystemCallCounter.h"

#include <dlfcn.h>

#include <initializer_list>

// No <sys/stat.h> or <unistd.h> here: their declarations of the functions
// below differ from these in details (exception specifications, struct
// types) that do not matter to a stand-in which only passes the call on.

namespace
{
// One flag and one count per thread: calls on other threads never add to the result, and no lock
// or atomic is needed.
thread_local bool counting = false;
thread_local int count = 0;

template <typename Function>
Function real (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

void note()
{
    // Counted before the call is passed on, so a query for a path that does not exist counts too.
    if (counting)
        ++count;
}

using PathStat = int (*) (const char*, void*);
using AtStat = int (*) (int, const char*, void*, int);
using Statx = int (*) (int, const char*, int, unsigned int, void*);
using Access = int (*) (const char*, int);
using AtAccess = int (*) (int, const char*, int, int);
using ReadLink = long (*) (const char*, char*, unsigned long);

// Each looked up on its first call: static initialisers may already call them.
#define KIV_REAL(type, name)                        \
    static const type function = real<type> (name); \
    note()
} // namespace

// C linkage keeps the names unmangled, without which calls to the C library's names would not bind
// to these.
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
}

namespace kivtest::filesystem
{
bool available()
{
    // A C library need not export every one of these as a function; one missing name is enough for
    // false.
    for (const auto* name : { "stat", "stat64", "lstat", "lstat64", "fstatat", "fstatat64", "statx", "access", "faccessat", "readlink" })
        if (dlsym (RTLD_NEXT, name) == nullptr)
            return false;
    return true;
}

void begin()
{
    // Set to zero on each begin(), so successive measurements do not add up.
    count = 0;
    counting = true;
}

int end()
{
    counting = false;
    return count;
}
} // namespace kivtest::filesystem
