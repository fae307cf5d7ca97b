#pragma once

// POSIX calls made by the host sources shared with the Linux build, mapped to
// their Windows equivalents. Forced into every source of the Windows host.

#include <cstdlib>

inline int setenv (const char* name, const char* value, int /*overwrite*/)
{
    return ::_putenv_s (name, value);
}
