#pragma once

class KivAudioDataLoader;

/** Whole-layer edits shared by the layer strips and the layer pages.

    A queued or running load writes into its zone, so a layer's zones are
    deleted only in an edit's turn on the loader (KivAudioDataLoader::
    queueEdit): behind the loads queued before it, with the loads queued
    into the zones since taken out of the queue. The editor never waits.

    Thread contract: message thread, never holding the zone store's lock.
*/
namespace LayerEdits
{
/** Deletes every zone of the layer in a loading section of its own (voices
    reset). Only from an edit's turn. */
void clearLayer (KivAudioDataLoader& loader, int layer);
} // namespace LayerEdits
