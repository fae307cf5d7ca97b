#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "samples/MappedSample.h"
#include "samples/MappingLists.h"

/** The zone that each key and velocity of a layer plays, ready for the audio
    thread: per layer an immutable table of 128 keys by 128 velocities whose
    cell holds the first zone in list order that covers it and has data and
    no loading mark (null: none). The audio thread reads one cell and the
    zone's own loading mark and frame count: no walk, no lock, no heap.

    Tables are built off the audio thread under the zone store's lock and
    handed over through an atomic pointer; a table replaced while the audio
    thread may still read it is kept until it no longer does (one reader
    slot, as only one audio thread looks zones up), and freed by whoever
    publishes next, never by the reader. A table shares the keys' columns
    it did not change with the one before.

    What makes a new table, before the audio thread may see the change:
    - the end of the loading gate, as this store sees it (gateEntered and
      gateLeft, from the loader, nest): a gate whose zone changes are not
      told (zonesMayChange) rebuilds every layer from its list; the loader's
      own gates tell theirs and cost in proportion to what they changed:
      zones added at the end of a list, a zone's loading mark or data
      (zoneStateChanged), a list whose order changed (zones deleted, cleared,
      sorted: that layer is rebuilt);
    - zonesChanged, for keys or velocities edited outside the gate (the
      mapping editor), published at once unless a gate is open.
    A zone deleted inside the gate is therefore never in a table the audio
    thread reads after the gate. Loading marks are the zones' own atomics:
    a zone that was loading when its table was made becomes playable when
    its load ends and the loader tells it.

    Threads: find on the audio thread (one at a time), lock-free; every other
    call under the owning store's lock, never on the audio thread.
*/
class ZoneIndex
{
public:
    static constexpr int numKeys = 128;
    static constexpr int numVelocities = 128;

    explicit ZoneIndex (MappingLists& lists);
    ~ZoneIndex();

    /** The zone the layer plays for key and velocity (each 0 to 127), or
        null. Audio thread, one thread at a time; lock-free, never allocates. */
    MappedSample* find (int layer, int key, int velocity) const noexcept;

    /** With the store lock held: whether the layer's table answers as a walk
        of its list would, so that `zone` (the table's answer, null for none)
        may be used; false while a gate is open or a change waits to be
        published. */
    bool findCurrent (int layer, int key, int velocity, MappedSample*& zone) const;

    /** The loading gate as the loader opens it for this store. A gate opened
        with zonesMayChange rebuilds every layer as the last gate closes. */
    void gateEntered (bool zonesMayChange);
    void gateLeft();

    /** Keys or velocities of the layer's zones were edited: a new table now,
        or as the open gate closes. */
    void zonesChanged (int layer);

    /** The zone's loading mark or data changed (its load began or ended);
        applied as the gate closes. The zone is in a layer's list. */
    void zoneStateChanged (const MappedSample& zone);

    /** Publishes what waits, as when the last gate closes (construction, tests). */
    void publish();

    /** Cells and zones the audio thread's lookups have read since
        construction. Any thread. */
    uint64_t getEntriesRead() const noexcept { return entriesRead.load (std::memory_order_relaxed); }

    /** Zones read by table builds since construction, to show what edits
        and loads cost. Under the store lock. */
    uint64_t getZonesVisited() const { return zonesVisited; }

private:
    /** The tests' way in: defined by the tests alone (a reader's pin held
        across publications, the tables kept for it); the product has no
        such type, so the declaration costs nothing. */
    friend struct ZoneIndexTestAccess;

    struct Column;
    struct Table;
    struct Layer;
    /** A zone whose state changed, at the place the index last gave it. */
    struct Note
    {
        const MappedSample* zone;
        int layer, index;
    };

    const Table* pin (int layer) const noexcept;
    void releasePin() const noexcept;

    /** Builds the layer's table anew from its list. */
    void rebuild (int layer);
    /** The zone, at its place in the layer, takes the cells it now wins.
        False when it lost cells instead (its load began): the layer is
        rebuilt. */
    bool update (MappedSample& zone, int index);
    /** The key's column as the publication has made it so far. */
    const Column& columnAt (int key) const;
    /** The draft's column for the key, copied from the published one at the
        first change (the draft itself is made at the first change). */
    Column& writableColumn (int key);
    void startDraft (int layer, bool empty);
    void install (int layer);
    void freeRetired();

    MappingLists& lists;
    std::array<std::atomic<const Table*>, MappingLists::numLayers> current;
    mutable std::atomic<const Table*> reading { nullptr };
    mutable std::atomic<uint64_t> entriesRead { 0 };

    // Builder side, under the store lock.
    std::array<std::unique_ptr<Layer>, MappingLists::numLayers> layers;
    std::shared_ptr<const Column> emptyColumn;
    std::vector<std::shared_ptr<const Table>> retired;
    std::vector<Note> notes;
    int gateDepth = 0;
    bool rebuildAll = false;
    uint64_t zonesVisited = 0;
    // The layer one publication is changing, its new table (none until the
    // first change) and the columns it has copied.
    int draftLayer = 0;
    std::shared_ptr<Table> draft;
    std::array<std::shared_ptr<Column>, numKeys> draftColumns;
    std::vector<uint8_t> nextVelocity;
    std::vector<uint8_t> nextKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoneIndex)
};
