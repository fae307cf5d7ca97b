#pragma once

/** Client of the MTS-ESP tuning library.

    The library (libMTS.so, installed by MTS-ESP under /usr/local/lib; on
    Windows LIBMTS.dll in "MTS-ESP" under the common program-files folder) is
    looked for once and bound by name: on Linux when the plug-in library is
    loaded, on Windows when the first client registers (a DLL must not load
    others while it is being loaded). When it is absent every query answers as
    "no master": no retuning, no filtered notes, no scale name, and nothing is
    registered with it.

    Thread contract: register/deregister on the message thread (processor
    construction and destruction); the queries are lock-free and may be called
    from the audio thread.
*/
struct MTSClient;

namespace mts
{
/** Creates this instance's client; registers it with the library when it was found. */
MTSClient* MTS_RegisterClient();

/** Gives the client back; deregisters it when it was registered. Null is ignored. */
void MTS_DeregisterClient (MTSClient* client);

/** True when a tuning master is connected. */
bool MTS_HasMaster (const MTSClient* client);

/** True when the master asks for the note to be ignored. Channel -1 means any. */
bool MTS_ShouldFilterNote (const MTSClient* client, int midiNote, int midiChannel);

/** The master's frequency for a note, or equal temperament (A4 = 440 Hz) without a master. */
double MTS_NoteToFrequency (const MTSClient* client, int midiNote, int midiChannel);

/** The master's retuning of a note in semitones, 12 log2(f_master / f_12TET); 0 without a master. */
double MTS_RetuningInSemitones (const MTSClient* client, int midiNote, int midiChannel);

/** The master's scale name, or an empty string. */
const char* MTS_GetScaleName (const MTSClient* client);

/** True when the tuning library was found and bound when the plug-in was loaded. */
bool isLibraryLoaded();

/** Number of clients currently registered with the library (for diagnostics and tests). */
int registeredClientCount();
} // namespace mts

namespace mts
{
/** Binds another tuning library in place of the installed one (tests only; no client may exist). */
bool bindLibraryForTesting (const char* path);
} // namespace mts
