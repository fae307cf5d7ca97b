#pragma once

// Holds a SoundFont 2 dialog's run before one of its sub-sounds until the
// test lets it go, or the run is asked to stop: the run's thread waits
// there; the message loop runs on.

#include <atomic>

#include "browser/Sf2ImportDialog.h"
#include "common/TestHelpers.h"

namespace editortest
{
class Sf2RunHold
{
public:
    /** Where the run is held: before the sub-sound of this index, or, with
        afterWriting, once all its files are written (before they are read
        back to go into the instrument). */
    static constexpr int afterWriting = -1;

    Sf2RunHold (Sf2ImportDialog& d, int subsound, int maxHoldMs = 20000) : dialog (d)
    {
        if (subsound == afterWriting)
        {
            dialog.beforeApply = [this, maxHoldMs] { hold (maxHoldMs); };
            return;
        }
        dialog.beforeSubsound = [this, subsound, maxHoldMs] (int s) {
            if (s == subsound)
                hold (maxHoldMs);
        };
    }
    ~Sf2RunHold() { letGo(); }

    /** Runs the message loop until the run waits at its place. */
    bool waitUntilHeld (int timeoutMs = 20000)
    {
        if (! kivtest::runMessageLoopUntil ([this] { return reached.wait (0); }, timeoutMs))
            return false;
        if (const auto* progress = dialog.getRunProgress())
            stopRequested = &progress->stopRequested;
        return true;
    }
    void letGo() { released.signal(); }

private:
    /** The run's thread. */
    void hold (int maxHoldMs)
    {
        reached.signal();
        // A stop (Cancel, another bank opened) lets the run go at once, so
        // that it stops where it was held: let go before the stop, it might
        // finish the sub-sound first on a busy machine.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) maxHoldMs;
        while (! released.wait (2) && juce::Time::getMillisecondCounter() < end)
            if (const auto* stop = stopRequested.load(); stop != nullptr && stop->load())
                break;
    }

    Sf2ImportDialog& dialog;
    juce::WaitableEvent reached, released;
    /** The held run's stop flag, known once the message thread has seen it held. */
    std::atomic<const std::atomic<bool>*> stopRequested { nullptr };
};
} // namespace editortest
