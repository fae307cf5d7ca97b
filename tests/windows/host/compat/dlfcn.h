/*
 * Treats a loaded DLL's HMODULE as the opaque handle the POSIX calls pass around. A failed dlopen
 * leaves its message in a per-thread string, and dlerror reads it back on that same thread.
 */
#pragma once

// dlopen and friends over LoadLibrary, for the CLAP host shared with the Linux
// build. Paths are UTF-8.

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <string>

// dlopen ignores its flags argument; callers only need the names.
#define RTLD_NOW 2
#define RTLD_LOCAL 0

inline std::string& kivLastLoadError()
{
    static thread_local std::string text;
    return text;
}

inline void* dlopen (const char* path, int)
{
    // Length -1 counts the terminating null too: "a.clap" gives 7. A failed conversion gives 0.
    const int count = ::MultiByteToWideChar (CP_UTF8, 0, path, -1, nullptr, 0);
    std::wstring wide ((size_t) (count > 0 ? count : 1), L'\0');
    ::MultiByteToWideChar (CP_UTF8, 0, path, -1, wide.data(), count);
    auto* module = ::LoadLibraryW (wide.c_str());
    if (module == nullptr)
        kivLastLoadError() = "LoadLibrary error " + std::to_string (::GetLastError()) + " for " + path;
    return reinterpret_cast<void*> (module);
}

inline void* dlsym (void* handle, const char* name)
{
    return reinterpret_cast<void*> (::GetProcAddress (static_cast<HMODULE> (handle), name));
}

inline int dlclose (void* handle)
{
    return ::FreeLibrary (static_cast<HMODULE> (handle)) ? 0 : -1;
}

inline const char* dlerror()
{
    return kivLastLoadError().c_str();
}
