#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "samples/MappedSample.h"

/** The layers a restore has handed to its mapping job and that the job has
    not finished building yet.

    From the moment a restore queues its job until the job ends (or is removed
    unrun), the zone lists are empty or half built; a host that saves its
    project then must still get the restored instrument. The restore reads its
    layer elements into zone records here (nothing loaded), and the state
    writer writes these instead of the live zones while they are set.

    Any thread: set and cleared by the restore and the job, read by the writer.
*/
class PendingLayers
{
public:
    struct Snapshot
    {
        std::array<std::vector<MappedSample>, 4> layers;
        std::unique_ptr<juce::XmlElement> sampleData; // the restored "sampledata", when it had one
    };

    void set (std::shared_ptr<const Snapshot> snapshot);

    /** The snapshot of the job in flight, or null. */
    std::shared_ptr<const Snapshot> get() const;

    /** Clears the snapshot only when it is still this one (a later restore may have replaced it). */
    void clear (const Snapshot* snapshot);

private:
    mutable std::mutex mutex;
    std::shared_ptr<const Snapshot> current;
};
