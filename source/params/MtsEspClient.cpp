#include "params/MtsEspClient.h"

#include <atomic>
#include <cmath>
#include <dlfcn.h>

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

constexpr const char* defaultLibraryPath = "/usr/local/lib/libMTS.so";

struct LibraryBinding
{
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
    ~LibraryBinding() { unbind(); }

    bool isBound() const { return handle != nullptr; }

    void bind (const char* path)
    {
        unbind();
        handle = ::dlopen (path, RTLD_NOW | RTLD_LOCAL);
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

    void unbind()
    {
        if (handle != nullptr)
            ::dlclose (handle);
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
        return reinterpret_cast<Fn> (::dlsym (handle, name));
    }
};

// Looked for once, when the plug-in library is loaded; released when it unloads.
LibraryBinding library { defaultLibraryPath };
std::atomic<int> clientCount { 0 };

double equalTemperament (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

bool validNote (int note)
{
    return note >= 0 && note < 128;
}
} // namespace

struct MTSClient
{
    bool registered = false;
};

namespace mts
{
MTSClient* MTS_RegisterClient()
{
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
    return client != nullptr && client->registered && library.isBound() && library.hasMaster();
}

bool MTS_ShouldFilterNote (const MTSClient* client, int midiNote, int midiChannel)
{
    if (! MTS_HasMaster (client) || ! validNote (midiNote))
        return false;

    if (midiChannel >= 0 && midiChannel < 16 && library.shouldFilterNoteMultiChannel != nullptr)
        return library.shouldFilterNoteMultiChannel ((char) midiNote, (char) midiChannel);

    return library.shouldFilterNote != nullptr && library.shouldFilterNote ((char) midiNote);
}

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
        if (table != nullptr && table[midiNote] > 0.0)
            return table[midiNote];
    }

    return equalTemperament (midiNote);
}

double MTS_RetuningInSemitones (const MTSClient* client, int midiNote, int midiChannel)
{
    if (! MTS_HasMaster (client) || ! validNote (midiNote))
        return 0.0;

    return 12.0 * std::log2 (MTS_NoteToFrequency (client, midiNote, midiChannel) / equalTemperament (midiNote));
}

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
    library.bind (path != nullptr ? path : defaultLibraryPath);
    return library.isBound();
}
} // namespace mts
