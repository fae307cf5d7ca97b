/*
 * Empties a layer by handing the loader a predicate that accepts each zone.
 */
#include "panels/LayerEdits.h"

#include "samples/KivAudioDataLoader.h"

namespace LayerEdits
{
void clearLayer (KivAudioDataLoader& loader, int layer)
{
    loader.deleteZones (layer, [] (const MappedSample&) { return true; });
}
} // namespace LayerEdits
