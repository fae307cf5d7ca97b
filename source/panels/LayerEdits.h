#pragma once

class KivAudioDataLoader;

/** Whole-layer edits shared by the layer strips and the layer pages.

    A queued or running load writes into its zone, so a layer's zones are
    deleted only once the loader has no job left that could hold one: the
    caller waits (bounded) and changes nothing when the loader stays busy.

    Thread contract: message thread, never holding the zone store's lock.
*/
namespace LayerEdits
{
/** How long a whole-layer edit waits for the loader's queue to run empty. */
constexpr int loaderIdleWaitMs = 500;

/** Waits until the loader has no queued or running job; false after the time-out. */
bool waitForIdleLoader (KivAudioDataLoader& loader, int timeoutMs = loaderIdleWaitMs);

/** Deletes every zone of the layer in a loading section of its own (voices
    reset). The caller has made sure no job holds one of them. */
void clearLayer (KivAudioDataLoader& loader, int layer);
} // namespace LayerEdits
