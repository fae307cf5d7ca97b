#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "samples/MappedSample.h"
#include "samples/SampleDecoder.h"

class MappingLists;
class PooledSampleData;
class ZoneIndex;
class IKivSampleSearch;
class RegularFileInputStream;

/** The outer part of a zone store: the outer lock, the built-in waveform
    names, the default zone, the zone lookup the voices use at every note, the
    queries of the mapping editor, and decoding samples into zones.

    Lock order: this store's lock, then the processor's loading lock and
    callback lock (the loading gate), and this store's lock before the
    MappingLists lock.

    The zone a note plays comes from the zone index (ZoneIndex): a table per
    layer made off the audio thread whenever zones change, which the audio
    thread reads without a lock. Changes reach it as the loading gate closes
    (the loader tells the store: gateEntered, gateLeft), and through
    zonesChanged for keys and velocities edited outside the gate.

    Threads: findZoneForVoice on the audio thread, lock-free; decodeIntoZone
    on whichever thread loads (normally the loader's worker); the rest on the
    message thread or the worker. A zone's texts (url, statusText) and a
    decode's result are written under this store's lock, under which a save
    on another thread copies the zones.
*/
class MappingStore
{
public:
    static constexpr int channelsPerFrame = 2;
    static constexpr int numBuiltInWaveforms = 5;

    MappingStore (MappingLists& lists, IKivSampleSearch* search);
    ~MappingStore();

    /** The zone a voice's layer plays: the first zone of the layer whose key
        and velocity ranges hold key and velocity (0 to 127), that has data
        and is not loading, as the zone index last published it; defaultZone
        (no data) when none does. Never null. Reads one cell of the index and
        the zone's marks: takes no lock, never allocates. Audio thread, one
        thread at a time. */
    MappedSample* findZoneForVoice (int layer, int key, int velocity) noexcept;

    /** The same answer for the editor: from the index when it is current,
        otherwise walking the layer. Takes this store's lock (never with the
        MappingLists lock held). Any thread but the audio thread. */
    MappedSample* findZone (int layer, int key, int velocity);

    /** The loading gate as the loader opens and closes it for this store:
        the last close publishes every change to the zone index, before the
        audio goes on. zonesMayChange: the gate's user edits zones without
        telling which, so every layer is indexed anew. Under the store lock. */
    void gateEntered (bool zonesMayChange);
    void gateLeft();

    /** Keys or velocities of the layer's zones were edited outside the gate
        (or a zone's, which the index knows by its place): the index publishes
        them at once, or as the open gate closes. Any thread but the audio thread. */
    void zonesChanged (int layer);
    void zoneRangesChanged (const MappedSample& zone);

    /** A zone's loading mark or data changed (a load began or ended); the
        index takes it as the gate closes. Any thread but the audio thread. */
    void zoneStateChanged (const MappedSample& zone);

    /** What the audio thread's lookups read, and what indexing cost (for tests
        and benchmarks): ZoneIndex::getEntriesRead, getZonesVisited. */
    const ZoneIndex& getZoneIndex() const { return *index; }

    /** Position of the zone in the layer's list; 0 when it is not there.
        The places where zones were last found (here, or by rememberPlace)
        are looked at first: an editor asks again and again about the few
        zones it shows, and a walk of a list of tens of thousands for each
        question would hold it in proportion to the instrument. A pointer is
        only compared, never read. */
    int indexOfMapping (int layer, const MappedSample* zone);
    bool containsMapping (int layer, const MappedSample* zone);

    /** A zone was just reached by its place (index) in the layer: the next
        indexOfMapping or containsMapping of it finds it there without a
        walk. Caller holds the lock. */
    void rememberPlace (int layer, int place);

    /** Zones looked at by the walks of indexOfMapping and containsMapping
        so far (the remembered places that answered are not counted): for
        tests and diagnostics. Any thread. */
    juce::int64 getZonesWalked() const noexcept { return zonesWalked.load (std::memory_order_relaxed); }

    /** Appends the zone's slice group (the layer's slices on the same file,
        compared as the file system compares names: SamplePaths) to result
        and sorts it by startsample. */
    void getSliceGroup (int layer, const MappedSample* zone, juce::Array<MappedSample*>& result);

    /** Where a cut of a zone puts the new slice, and which slices make room
        for it. */
    struct SliceKeys
    {
        bool fits = false; // false: a slice would go past key 127, and nothing is to change
        int key = 0;       // the new slice's low, high and root key
        std::vector<std::pair<MappedSample*, int>> moves; // a slice of the group and how many keys it moves up
    };

    /** The keys for a new slice cut from zone: the key above the zone's keys
        (a zone that is no slice yet and reaches key 127 moves to key 60 first,
        as the mapping editor's duplicate moves it). Slices of the zone's group
        (getSliceGroup) that hold that key, or a key that a slice moved for it
        now takes, move up as far as they must, keys and root together, so
        that the group's keys keep their order and no two of its slices share
        a key; a gap between them takes up the move. Caller holds the lock. */
    SliceKeys keysForNewSlice (int layer, const MappedSample& zone);

    /** Puts the new slice on its key and moves the slices that make room.
        Caller holds the lock, inside the loading gate. */
    static void placeNewSlice (const SliceKeys& keys, MappedSample& newSlice);

    /** Highest highkey of the layer; 59 when empty or not above 0, so the next free key is 60. */
    int getHighestKey (int layer);

    /** Purges unused pool entries and sorts the layer by lowkey (after a state restore). */
    void sortLayer (int layer);

    /** Turns a path or built-in waveform name into playable data for the zone:
        resolves moved files against the current preset's folder (path may be
        replaced by the resolved one), shares an already decoded pool entry,
        otherwise decodes into a new one; sets frameCount, rate and ranges, or
        an empty zone with statusText "File not found", "Sample too big",
        "Invalid Format" or, for a rate outside SampleRates' range (decoded or
        stored with the data), SampleRates::refusal. A path that cannot be
        stored (see NativeFileNames) leaves the zone empty, its url too, with
        statusText "Name cannot be stored: rename the file". shouldAbort, when given,
        is polled while decoding; an aborted decode leaves the zone empty
        without a status. decoded, when
        given, is path's sample decoded ahead by decodeFile: used as this
        decode's result when the path is not pooled yet, otherwise dropped.
        Synchronous, on the calling thread; the caller keeps the zone marked
        loading. */
    void decodeIntoZone (juce::String& path, MappedSample* zone, bool isRom, bool isNewSample,
                         const std::function<bool()>& shouldAbort = {},
                         std::unique_ptr<PooledSampleData> decoded = {});

    /** Decodes the regular file at path (never a built-in waveform, never a
        file looked for elsewhere) into a detached entry, as decodeIntoZone
        would decode it: what decodeIntoZone takes as `decoded`, made on
        another thread. invalid when no regular file opens there. Any thread
        but the audio thread. */
    SampleDecoder::Result decodeFile (const juce::String& path, PooledSampleData& entry,
                                      const std::function<bool()>& shouldAbort);

    /** The byte stream of a sample: a built-in waveform in place, a deciphered
        .kivwav container, or the file itself; null when there is none (a missing
        file also sets the zone's status "File not found"). Any thread. */
    std::unique_ptr<juce::InputStream> createInputStream (const juce::String& path, MappedSample* zone, bool isRom);

    /** What a sample file's header stores beside its audio: the root key
        (-1 when none) and the lowest-numbered loop. */
    struct StoredMarkers
    {
        int rootKey = -1;
        bool looped = false;
        int loopStart = 0;
        int loopEnd = 0;
    };

    /** Reads only the header of the file at path (no audio is decoded), with
        the same readers and guards as a decode; nothing stored when the file
        is missing or no reader takes it. Any thread but the audio thread. */
    StoredMarkers readStoredMarkers (const juce::String& path);

    /** The cipher key for .kivwav containers (72 bytes, KivWavFile's built-in
        key until set). Set on the message thread; read by decoding. Any thread. */
    void setCipherKey (const juce::MemoryBlock& key);
    juce::MemoryBlock getCipherKey() const;

    juce::CriticalSection& getLock() { return lock; }
    MappingLists& getLists() { return lists; }

    MappingLists& lists;
    IKivSampleSearch* search = nullptr;
    juce::StringArray builtInWaveformNames;
    std::unique_ptr<MappedSample> defaultZone;

private:
    /** The file's stream with the guards its format needs, and that format;
        null stream when there is none. */
    std::unique_ptr<juce::InputStream> openForReading (const juce::String& path, bool isRom,
                                                      std::unique_ptr<juce::AudioFormat>& format,
                                                      std::unique_ptr<RegularFileInputStream> file = {});
    /** A regular file opened from path as a sample's byte stream (deciphered
        when it is a .kivwav container). */
    std::unique_ptr<juce::InputStream> streamOfOpenedFile (std::unique_ptr<RegularFileInputStream> file,
                                                          const juce::String& path);
    /** file, when given, is path already opened (a regular file). */
    SampleDecoder::Result decodeIntoEntry (const juce::String& path, PooledSampleData& entry, bool isRom,
                                           const std::function<bool()>& shouldAbort,
                                           std::unique_ptr<RegularFileInputStream> file = {});

    /** The place of the zone in the layer, or -1: the remembered places
        first, then a walk, whose result is remembered. Caller holds the lock. */
    int placeOf (int layer, const MappedSample* zone);

    juce::CriticalSection lock;
    std::unique_ptr<ZoneIndex> index;
    mutable juce::CriticalSection keyLock;
    // The places last found or reached per layer (under the lock), tried in turn before a walk.
    static constexpr int rememberedPlaces = 8;
    std::array<std::array<int, rememberedPlaces>, 4> remembered {};
    std::array<int, 4> nextRemembered {};
    std::atomic<juce::int64> zonesWalked { 0 };
    juce::MemoryBlock cipherKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MappingStore)
};
