/*
 * Guards one shared pointer with a mutex; a reader's copy keeps its snapshot alive after it is
 * replaced or cleared.
 */
#include "state/PendingLayers.h"

void PendingLayers::set (std::shared_ptr<const Snapshot> snapshot)
{
    const std::lock_guard<std::mutex> lock (mutex);
    current = std::move (snapshot);
}

std::shared_ptr<const PendingLayers::Snapshot> PendingLayers::get() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return current;
}

void PendingLayers::clear (const Snapshot* snapshot)
{
    // Declared outside the locked block, so the zones are destroyed after the mutex is free.
    std::shared_ptr<const Snapshot> released;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (current.get() == snapshot)
            released = std::move (current);
    }
}
