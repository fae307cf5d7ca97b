#pragma once

// Counts what one thread asks of the file system, for the tests that prove a
// thread (the message thread, as a rule) reads no file attribute per listed
// entry, or opens and lists nothing of a folder while an action goes on.
// Linking kiv_file_system_counter puts stand-ins for the C library's
// functions in the program (stat and its family, access, readlink; open,
// openat, fopen and their variants; opendir, fdopendir) that pass every call
// on; only a thread between begin() and end(), or between watch() and
// watched(), is counted.
//
// Threads: begin(), end(), watch() and watched() on the thread to be counted.

#include <string>
#include <vector>

namespace kivtest::filesystem
{
/** False when the C library's functions could not be found: tests then skip. */
bool available();

/** Starts counting the calling thread's questions about paths from zero. */
void begin();

/** Stops counting the calling thread and returns its stat, access and
    readlink calls since begin(). */
int end();

/** What a thread opened and listed inside a folder: the full paths, in order. */
struct Touched
{
    std::vector<std::string> opened; // files, whatever the mode (folders opened as such are not counted)
    std::vector<std::string> listed; // folders whose entries were read

    /** The opened files whose names end with the suffix (".wav"). */
    int openedEndingWith (const std::string& suffix) const;
    /** Every path opened and listed, for a failure's message. */
    std::string describe() const;
};

/** Starts recording the calling thread's opens and listings of paths at or
    below the folders (full paths); relative paths are followed from the
    working folder or the descriptor they are given with. */
void watch (const std::vector<std::string>& folders);

/** Stops recording the calling thread and returns what it opened and listed
    in the folders since watch(). */
Touched watched();
} // namespace kivtest::filesystem
