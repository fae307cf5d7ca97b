/*
 * Forwards tuning queries to a shared library bound at run time and answers for it when it, or its
 * master, is absent. One process-wide binding holds the library handle and its entry points; the
 * clients share it and carry only a flag saying whether they were registered. A query passes the
 * master check first, then picks the per-channel or the general entry point, and falls back to
 * equal temperament, "not filtered" or an empty name. Registration has to come before the queries,
 * since an unregistered client is answered as if no master existed.
 */
#include "params/MtsEspClient.h"

#include <juce_core/system/juce_TargetPlatform.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
 #include <knownfolders.h>
 #include <shlobj.h>
#else
 #include <dlfcn.h>
#endif

// The tuning library's C entry points, bound by name. Only these nine are used.
namespace
{
using RegisterFn = void (*)();
using DeregisterFn = void (*)();
using HasMasterFn = bool (*)();
using ShouldFilterNoteFn = bool (*) (char);
using ShouldFilterNoteMultiChannelFn = bool (*) (char, char);
using GetTuningTableFn = const double* (*) ();
using GetMultiChannelTuningTableFn = const double* (*) (char);
using UseMultiChannelTuningFn = bool (*) (char);
using GetScaleNameFn = const char* (*) ();

#if JUCE_WINDOWS
// MTS-ESP installs LIBMTS.dll in "MTS-ESP" under the common program-files
// folder (C:\Program Files\Common Files on an English system); the folder is
// asked of the system rather than assumed.
std::string defaultLibraryPath()
{
    PWSTR folder = nullptr;
    std::string path;
    if (SUCCEEDED (::SHGetKnownFolderPath (FOLDERID_ProgramFilesCommon, 0, nullptr, &folder)))
    {
        const std::wstring wide = std::wstring (folder) + L"\\MTS-ESP\\LIBMTS.dll";
        const int bytes = ::WideCharToMultiByte (CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
        // The length includes the terminating null because -1 was passed as the source length, so
        // 0 means failure and 1 an empty text.
        if (bytes > 1)
        {
            // Sized without the null; the second conversion writes its null over the string's own
            // terminator.
            path.resize ((size_t) bytes - 1);
            ::WideCharToMultiByte (CP_UTF8, 0, wide.c_str(), -1, path.data(), bytes, nullptr, nullptr);
        }
    }
    ::CoTaskMemFree (folder);
    return path;
}

// UTF-8 in, so that folder names outside the ANSI code page still load.
void* openLibrary (const char* path)
{
    // Counts the terminator as well, so an empty path gives 1 and is refused like a failed
    // conversion.
    const int count = ::MultiByteToWideChar (CP_UTF8, 0, path, -1, nullptr, 0);
    if (count <= 1)
        return nullptr;
    std::wstring wide ((size_t) count - 1, L'\0');
    ::MultiByteToWideChar (CP_UTF8, 0, path, -1, wide.data(), count);
    return reinterpret_cast<void*> (::LoadLibraryW (wide.c_str()));
}

void closeLibrary (void* handle)
{
    ::FreeLibrary (reinterpret_cast<HMODULE> (handle));
}

void* findSymbol (void* handle, const char* name)
{
    return reinterpret_cast<void*> (::GetProcAddress (reinterpret_cast<HMODULE> (handle), name));
}
#else
std::string defaultLibraryPath()
{
    return "/usr/local/lib/libMTS.so";
}

void* openLibrary (const char* path)
{
    // RTLD_NOW resolves the library's undefined functions here, so an unresolved one fails the
    // load instead of a later call. RTLD_LOCAL keeps its symbols out of the lookup for libraries
    // loaded afterwards.
    return ::dlopen (path, RTLD_NOW | RTLD_LOCAL);
}

void closeLibrary (void* handle)
{
    ::dlclose (handle);
}

void* findSymbol (void* handle, const char* name)
{
    return ::dlsym (handle, name);
}
#endif

struct LibraryBinding
{
    // Once bind has returned, a non-null handle means the four core entry points (register,
    // deregister, has-master, tuning table) are non-null too. The other five may be null and are
    // tested before each call.
    void* handle = nullptr;
    RegisterFn registerClient = nullptr;
    DeregisterFn deregisterClient = nullptr;
    HasMasterFn hasMaster = nullptr;
    ShouldFilterNoteFn shouldFilterNote = nullptr;
    ShouldFilterNoteMultiChannelFn shouldFilterNoteMultiChannel = nullptr;
    GetTuningTableFn getTuningTable = nullptr;
    GetMultiChannelTuningTableFn getMultiChannelTuningTable = nullptr;
    UseMultiChannelTuningFn useMultiChannelTuning = nullptr;
    GetScaleNameFn getScaleName = nullptr;

    explicit LibraryBinding (const char* path) { bind (path); }
#if JUCE_WINDOWS
    // Static destruction runs inside DllMain, under the loader lock, where
    // FreeLibrary must not be called; the process drops the library itself.
    ~LibraryBinding() = default;
#else
    ~LibraryBinding() { unbind(); }
#endif

    bool isBound() const { return handle != nullptr; }

    // Closes the former library before opening the next. A null or empty path, a failed load or a
    // missing core entry point all leave the binding empty.
    void bind (const char* path)
    {
        unbind();
        handle = path != nullptr && *path != 0 ? openLibrary (path) : nullptr;
        if (handle == nullptr)
            return;

        registerClient = symbol<RegisterFn> ("MTS_RegisterClient");
        deregisterClient = symbol<DeregisterFn> ("MTS_DeregisterClient");
        hasMaster = symbol<HasMasterFn> ("MTS_HasMaster");
        shouldFilterNote = symbol<ShouldFilterNoteFn> ("MTS_ShouldFilterNote");
        shouldFilterNoteMultiChannel = symbol<ShouldFilterNoteMultiChannelFn> ("MTS_ShouldFilterNoteMultiChannel");
        getTuningTable = symbol<GetTuningTableFn> ("MTS_GetTuningTable");
        getMultiChannelTuningTable = symbol<GetMultiChannelTuningTableFn> ("MTS_GetMultiChannelTuningTable");
        useMultiChannelTuning = symbol<UseMultiChannelTuningFn> ("MTS_UseMultiChannelTuning");
        getScaleName = symbol<GetScaleNameFn> ("MTS_GetScaleName");

        // A library without the core entry points is not one we can talk to.
        if (registerClient == nullptr || deregisterClient == nullptr || hasMaster == nullptr
            || getTuningTable == nullptr)
            unbind();
    }

    // The pointers lead into the closed library's code, so they are cleared together with the
    // handle. Calling this on an empty binding changes nothing.
    void unbind()
    {
        if (handle != nullptr)
            closeLibrary (handle);
        handle = nullptr;
        registerClient = nullptr;
        deregisterClient = nullptr;
        hasMaster = nullptr;
        shouldFilterNote = nullptr;
        shouldFilterNoteMultiChannel = nullptr;
        getTuningTable = nullptr;
        getMultiChannelTuningTable = nullptr;
        useMultiChannelTuning = nullptr;
        getScaleName = nullptr;
    }

private:
    template <typename Fn>
    Fn symbol (const char* name)
    {
        return reinterpret_cast<Fn> (findSymbol (handle, name));
    }
};

#if JUCE_WINDOWS
// Static construction runs inside DllMain, where LoadLibrary and the shell's
// folder lookup may deadlock: the library is looked for once, when the first
// client registers (on the message thread, before any query can pass).
LibraryBinding library { nullptr };
// Makes the default lookup happen once per process, even when it finds no library: later clients
// do not search again.
std::once_flag libraryLookup;

void bindOnFirstUse()
{
    std::call_once (libraryLookup, [] { library.bind (defaultLibraryPath().c_str()); });
}
#else
// Looked for once, when the plug-in library is loaded; released when it unloads.
LibraryBinding library { defaultLibraryPath().c_str() };

// Nothing to do here: the static binding above has already looked for the library.
void bindOnFirstUse() {}
#endif
std::atomic<int> clientCount { 0 };

// MIDI note 69 is 440 Hz and 12 notes double the frequency: note 81 gives 440 * 2^(12 / 12) = 880.
// Dividing by 12.0 keeps the fraction that an integer division would drop.
double equalTemperament (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

// Guards both the index into the 128-entry tables and the narrowing to char in the library calls.
bool validNote (int note)
{
    return note >= 0 && note < 128;
}
} // namespace

struct MTSClient
{
    // Set only when the library was bound at creation. It pairs each deregistration with a
    // registration and gates the queries through MTS_HasMaster.
    bool registered = false;
};

namespace mts
{
// Returns a client even without a library, so the caller needs no special case. The caller owns it
// and hands it back through MTS_DeregisterClient.
MTSClient* MTS_RegisterClient()
{
    bindOnFirstUse();
    auto* client = new MTSClient();
    if (library.isBound())
    {
        library.registerClient();
        client->registered = true;
        ++clientCount;
    }
    return client;
}

void MTS_DeregisterClient (MTSClient* client)
{
    if (client == nullptr)
        return;

    if (client->registered && library.isBound())
    {
        library.deregisterClient();
        --clientCount;
    }
    delete client;
}

bool MTS_HasMaster (const MTSClient* client)
{
    // The order matters: the entry point is called last, once isBound has shown that its pointer
    // is set.
    return client != nullptr && client->registered && library.isBound() && library.hasMaster();
}

bool MTS_ShouldFilterNote (const MTSClient* client, int midiNote, int midiChannel)
{
    if (! MTS_HasMaster (client) || ! validNote (midiNote))
        return false;

    // Channels 0 to 15 go to the per-channel query if the library has one; others, such as -1, use
    // the general query. Without either, no note is filtered.
    if (midiChannel >= 0 && midiChannel < 16 && library.shouldFilterNoteMultiChannel != nullptr)
        return library.shouldFilterNoteMultiChannel ((char) midiNote, (char) midiChannel);

    return library.shouldFilterNote != nullptr && library.shouldFilterNote ((char) midiNote);
}

// Tries the channel's own table when the master uses one for that channel, then the general table,
// then equal temperament. A note outside 0 to 127 gives 0 Hz.
double MTS_NoteToFrequency (const MTSClient* client, int midiNote, int midiChannel)
{
    if (! validNote (midiNote))
        return 0.0;

    if (MTS_HasMaster (client))
    {
        const double* table = nullptr;
        if (midiChannel >= 0 && midiChannel < 16 && library.useMultiChannelTuning != nullptr
            && library.getMultiChannelTuningTable != nullptr && library.useMultiChannelTuning ((char) midiChannel))
            table = library.getMultiChannelTuningTable ((char) midiChannel);
        if (table == nullptr)
            table = library.getTuningTable();
        // A zero, negative or NaN entry counts as missing, which also keeps it out of the
        // logarithm in MTS_RetuningInSemitones.
        if (table != nullptr && table[midiNote] > 0.0)
            return table[midiNote];
    }

    return equalTemperament (midiNote);
}

double MTS_RetuningInSemitones (const MTSClient* client, int midiNote, int midiChannel)
{
    if (! MTS_HasMaster (client) || ! validNote (midiNote))
        return 0.0;

    // With a table entry of 880 Hz for note 69 this is 12 * log2(880 / 440) = 12. An unusable
    // entry falls back to equal temperament, so the ratio is 1 and the retuning 0.
    return 12.0 * std::log2 (MTS_NoteToFrequency (client, midiNote, midiChannel) / equalTemperament (midiNote));
}

// Never returns null. The name is the library's own pointer, handed on without a copy.
const char* MTS_GetScaleName (const MTSClient* client)
{
    if (MTS_HasMaster (client) && library.getScaleName != nullptr)
        if (const char* name = library.getScaleName())
            return name;
    return "";
}

bool isLibraryLoaded()
{
    return library.isBound();
}

int registeredClientCount()
{
    return clientCount.load();
}

bool bindLibraryForTesting (const char* path)
{
    // Uses up the one-time lookup first; otherwise a later first registration could replace the
    // library bound here with the installed one. A null path binds the installed library again.
    bindOnFirstUse();
    library.bind (path != nullptr ? path : defaultLibraryPath().c_str());
    return library.isBound();
}
} // namespace mts
