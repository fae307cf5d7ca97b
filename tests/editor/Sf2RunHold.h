#pragma once

// Holds a SoundFont 2 dialog's run before one of its sub-sounds until the
// test lets it go: the run's thread waits there; the message loop runs on.

#include "browser/Sf2ImportDialog.h"
#include "common/TestHelpers.h"

namespace editortest
{
class Sf2RunHold
{
public:
    Sf2RunHold (Sf2ImportDialog& dialog, int subsound, int maxHoldMs = 20000)
    {
        dialog.beforeSubsound = [this, subsound, maxHoldMs] (int s) {
            if (s == subsound)
            {
                reached.signal();
                released.wait (maxHoldMs);
            }
        };
    }
    ~Sf2RunHold() { letGo(); }

    /** Runs the message loop until the run waits at the sub-sound. */
    bool waitUntilHeld (int timeoutMs = 20000)
    {
        return kivtest::runMessageLoopUntil ([this] { return reached.wait (0); }, timeoutMs);
    }
    void letGo() { released.signal(); }

private:
    juce::WaitableEvent reached, released;
};
} // namespace editortest
