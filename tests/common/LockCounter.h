#pragma once

// Counts one thread's pthread_mutex_lock calls, for the tests that show the
// audio thread takes no more locks with the editor open than without. Linking
// kiv_lock_counter puts a forwarding pthread_mutex_lock in the program, which
// plug-ins loaded into it bind to as well.
//
// Threads: begin() and end() on the thread to be counted.

namespace kivtest::locks
{
/** False when the real pthread_mutex_lock could not be found: tests then skip. */
bool available();

/** Starts counting the calling thread from zero. */
void begin();

/** Stops counting the calling thread and returns its lock calls since begin(). */
int end();

/** The return address of the index-th counted lock of the calling thread. */
void* caller (int index);

/** The mutex that the index-th counted lock of the calling thread took. */
const void* mutex (int index);
} // namespace kivtest::locks
