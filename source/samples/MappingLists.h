#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "samples/MappedSample.h"
#include "samples/PooledSampleData.h"

/** The inner part of a zone store: the zones of layers A to D (indexes 0 to 3)
    and the pool of decoded sample data shared by zones that name the same
    file, each read and changed under the inner lock.

    Lock order: the MappingStore lock before this one; code that holds this lock
    never waits for the outer one and never enters the loading gate. The fill lock of
    the held entries (HeldEntry) comes last: taken alone or under this one. A
    decode waits for another's fill holding neither (it may hold the store
    lock: a fill takes no lock but the fill lock until it has ended).

    Deleting a zone or a pool entry that a voice may play is allowed only inside
    the loading gate with voice reset. Layer indexes are not range-checked.

    The audio thread never reads the lists: it looks zones up in the store's
    zone index, which takes changes of the lists as the gate closes (zones
    added at the end, deleted, reordered: getOrderChanges).

    Threads: any thread but the audio thread.
*/
class MappingLists
{
public:
    static constexpr int numLayers = 4;
    static constexpr int reservedSize = 752;

    MappingLists();
    ~MappingLists();

    /** A new zone with default settings at the end of the layer's list. Any thread. */
    MappedSample* addMappedSample (int layer);

    /** Deletes every zone of every layer, then empties the pool. Inside the gate. */
    void clearAllLayers();

    /** Deletes every zone of one layer; the pool is kept. Inside the gate. */
    void clearLayer (int layer);

    /** Deletes every pool entry (an entry still held elsewhere lives on until
        that holder lets go). Inside the gate. */
    void clearSampleDataPool();

    /** The entry pooled under exactly this name (isNew cleared), or a new empty
        one appended to the pool. Any thread. */
    PooledSampleData* getOrCreateSampleData (const juce::String& name);

    /** A pool entry that a decode holds from its look-up until a zone points
        at it: a purge keeps the entry meanwhile, and of the decodes that hold
        it at once only one fills it (fills() is true for that one), so that
        no decode writes into an entry that a purge on another thread has
        freed, or that another decode of the same file is writing. Loads on
        any thread, with or without the store lock, may therefore meet. */
    class HeldEntry
    {
    public:
        HeldEntry() = default;
        HeldEntry (HeldEntry&& other) noexcept;
        HeldEntry& operator= (HeldEntry&& other) noexcept;
        ~HeldEntry();

        PooledSampleData* get() const noexcept { return entry; }
        /** Whether this holder is to fill the entry: it held no data, and no
            other holder was filling it. */
        bool fills() const noexcept { return filling; }
        /** The fill is over, filled or failed: a decode waiting to fill the
            same entry goes on. Call it before taking the store lock. */
        void endFill();

    private:
        friend class MappingLists;
        HeldEntry (MappingLists& l, PooledSampleData& e, bool fill) : lists (&l), entry (&e), filling (fill) {}
        void release();

        MappingLists* lists = nullptr;
        PooledSampleData* entry = nullptr;
        bool filling = false;
    };

    /** getOrCreateSampleData, holding the entry. When another decode is
        filling it, waits until that fill is over and looks the name up
        again (the entry may have been purged meanwhile, when the fill
        failed). Never on the audio thread. */
    HeldEntry holdSampleData (const juce::String& name);

    /** As holdSampleData for the entry's name, except that when the name is
        not pooled yet the entry itself (decoded elsewhere) is pooled and
        taken from the caller, who then holds null, and nobody fills it.
        Never on the audio thread. */
    HeldEntry holdOrAdoptSampleData (std::unique_ptr<PooledSampleData>& entry);

    /** Decodes waiting in holdSampleData for another's fill (for tests and
        diagnostics). Any thread. */
    int getNumDecodesWaiting() const noexcept { return decodesWaiting.load(); }

    /** Makes room for count more zones in the layer, so that a run of zones
        added one by one does not move the list again and again. Any thread. */
    void reserveZones (int layer, int count);

    /** The entry pooled under exactly this name, or null; creates nothing. Any thread. */
    PooledSampleData* findSampleData (const juce::String& name) const;

    /** The entry pooled under `from` is looked up as `to` from now on (its
        name becomes `to`): for a file that now holds that entry's sample (a
        copy, a container of it). An entry that was pooled under `to` before
        loses its name: nothing finds it any more, and the next purge removes
        it once no zone plays it. False, changing nothing, when nothing is
        pooled under `from`. Under the store lock (zones' texts are copied
        under it), inside the gate. */
    bool renameSampleData (const juce::String& from, const juce::String& to);

    /** The entry pooled under the name loses it, as renameSampleData takes
        it from an entry pooled under `to`: a file of that name now holds
        another sample, which the next load decodes. Under the store lock,
        inside the gate. */
    void forgetSampleDataName (const juce::String& name);

    /** Removes every pool entry that no zone of layers A to D points at and
        no decode holds (HeldEntry). Inside the gate. */
    void purgeUnusedSampleData();

    /** Whether an entry may have lost its last zone since the last purge
        (noteEntryMayBeUnused, a zone deleted, a layer cleared). While it is
        false a purge would find nothing: a load that only adds samples need
        not walk every zone, which for an instrument of thousands of samples
        would make loading it quadratic. Any thread. */
    bool mayHoldUnusedEntries() const;

    /** Records that an entry may no longer be used by any zone: a zone now
        points at other data, or a decode made an entry that no zone took.
        Any thread. */
    void noteEntryMayBeUnused();

    /** Removes one zone from its layer and deletes it; false when it is not there.
        Inside the gate. */
    bool deleteMappedSample (int layer, MappedSample* zone);

    /** Number of zones of a layer, read under the inner lock. Any thread. */
    int getNumZones (int layer) const;

    /** Zone at an index of a layer, or null past the end; read under the inner lock. Any thread. */
    MappedSample* getZone (int layer, int index) const;

    /** Whether a zone of the layer not looked at before plays "CYCLIC" or
        "INTELL" stretching, which needs the layer's stretch buffers. Each zone
        is looked at once: zones added later are looked at by the next call,
        a zone whose mode changes in place must be reported through
        noteStretchModesChanged, a layer put in another order through
        noteLayerReordered (which does the same and more). Loads that
        leave the loading gate once per zone thus stay linear in the zones.
        Under getLock(), inside the gate. */
    bool takeNewStretchedZone (int layer);

    /** Makes takeNewStretchedZone look at every zone of the layer again, after
        a zone's stretch mode was changed in place. Any thread. */
    void noteStretchModesChanged (int layer);

    /** Counts the changes of the layer's list other than zones appended at
        its end: zones deleted, the layer cleared, its order changed (through
        noteLayerReordered). While it stands, every zone keeps its place and
        the zones past a count read before are the ones appended since: an
        editor that keeps the zones' places looks at those alone, and the zone
        index rebuilds a layer whose count moved. Any thread, lock-free. */
    uint32_t getReorderCount (int layer) const noexcept { return reorders[(size_t) layer].load (std::memory_order_acquire); }

    /** The layer's list itself, for walks that hold getLock() throughout.
        Whoever puts it in another order calls noteLayerReordered. */
    juce::OwnedArray<MappedSample>& getLayer (int layer) { return layers[(size_t) layer]; }

    /** The layer's zones were put in another order (through getLayer): moves
        the reorder count on and makes takeNewStretchedZone look at every
        zone again. Under getLock(). */
    void noteLayerReordered (int layer);

    int getPoolSize() const;
    /** Pool entry at an index, or null; read under the inner lock. Any thread. */
    PooledSampleData* getPoolEntry (int index) const;

    juce::CriticalSection& getLock() const { return lock; }

private:
    /** The entry pooled under the name (isNew cleared), or the one makeEntry
        gives, appended to the pool and looked up by that name from now on. */
    template <typename MakeEntry>
    PooledSampleData* getOrAddSampleData (const juce::String& name, MakeEntry&& makeEntry);

    /** holdSampleData's look-up and hold, done in one section under the
        inner lock: a purge never runs between them. */
    template <typename MakeEntry>
    HeldEntry holdSampleDataWith (const juce::String& name, MakeEntry&& makeEntry);

    mutable juce::CriticalSection lock;
    // The holds and fills of entries (HeldEntry): taken under the inner lock
    // or alone, never the other way round; a fill waits on it alone.
    std::mutex fillLock;
    std::condition_variable fillEnded;
    uint64_t fillsEnded = 0;
    std::atomic<int> decodesWaiting { 0 };
    juce::ReferenceCountedArray<PooledSampleData> pool;
    // The pool's entries by name (empty names are never looked up): loads look
    // a name up once or twice each, and instruments have thousands of samples.
    std::unordered_map<juce::String, PooledSampleData*> entriesByName;
    uint32_t purgeGeneration = 0;
    bool entriesMayBeUnused = false;
    std::array<juce::OwnedArray<MappedSample>, numLayers> layers;
    std::array<std::atomic<uint32_t>, numLayers> reorders {};
    // How many zones at the head of each list takeNewStretchedZone has looked at.
    std::array<int, numLayers> stretchModesSeen {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MappingLists)
};
