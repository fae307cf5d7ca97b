#pragma once

#include <string>

namespace kivtest
{
/** The X display (":N") of the Xvfb this test program started for itself
    before main, with a screen large enough for the editor at full size, or
    empty when Xvfb could not start. DISPLAY points at it. */
std::string privateXDisplay();
} // namespace kivtest
