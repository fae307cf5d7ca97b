#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "samples/BatchedActionBroadcaster.h"
#include "samples/IKivLoading.h"
#include "samples/MappedSample.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "samples/PatientThreadPool.h"
#include "samples/PooledSampleData.h"
#include "samples/SampleReadAhead.h"

class IKivAudioProcessor;
class IKivSampleSearch;

/** Puts samples into zones. Owns one zone store (four layers and the decoded
    sample pool) and one worker thread ("Pool") on which queued loads run one
    at a time, in the order queued. Announces every load through its action
    broadcaster: "SAMPLE LOADING" before decoding, "SAMPLE LOADED" after. The
    editor's parts send their own messages through it too ("DisablePreview",
    the layer letters, "Tab Changed"), so that every listener hears them in
    the order sent among the loads' messages. The broadcaster carries them in
    batches (BatchedActionBroadcaster): a drop or a restore of thousands of
    zones costs the message thread work in proportion, in short turns.

    Every load, from any thread, goes: gate in (voices reset), zone marked
    loading, gate out, "SAMPLE LOADING", decode with audio going, gate in,
    purge when a new sample replaced the old, mark cleared, gate out,
    "SAMPLE LOADED". The audio thread therefore sees a zone only when its data
    is complete.

    Jobs own copies of their path and flags; the zone pointer must stay valid
    until the job runs (zones are deleted only inside the gate, after the
    pending jobs have been removed, or in an edit's turn, after the loads
    queued into them have been: see queueEdit). A job checks the pool's stop request
    before it starts and while it decodes; the destructor waits for the running
    job to return.

    Queued loads of files have their files decoded ahead on a few more
    threads (SampleReadAhead) while earlier jobs run; each job still puts its
    sample into the store itself, in turn, so queued loads land as they would
    one by one on the worker. Loads on the calling thread (loadSampleNow)
    decode there, unless a run of them (a restore's zones) asked for their
    files ahead with decodeAhead.

    Threads: construction and destruction on the message thread; loads and zone
    edits from the message thread, the worker, the missing-sample search or
    (offline program change) the audio thread, never while holding a
    MappingLists lock.
*/
class KivAudioDataLoader : public BatchedActionBroadcaster, public IKivLoading
{
public:
    static constexpr int numLayers = MappingLists::numLayers;

    /** cipherKey opens ".kivwav" containers; empty for the built-in key. The
        owner reads it from wherever the user keeps it and hands it in. */
    KivAudioDataLoader (IKivAudioProcessor* owner, IKivSampleSearch* search, const juce::MemoryBlock& cipherKey = {});
    ~KivAudioDataLoader() override;

    /** A new default zone at the end of a layer, added inside the gate. */
    MappedSample* addMappedSample (int layer);

    /** The processor's loading gate, reached under the store's outer lock.
        Zones may be changed in any way inside it: as the last gate of this
        store closes, the zone index is built anew from the lists before the
        audio goes on. */
    void setLoading (bool begin, bool resetVoices) override;

    /** Queues a load of a file path or built-in name; the job takes the zone's
        isromsample flag at the moment it runs. Returns at once. */
    void loadSampleOrRom (juce::String path, MappedSample* zone, bool isNewSample);

    /** Queues a load of a file. Returns at once. */
    void loadSample (juce::File file, MappedSample* zone, bool isNewSample);

    /** Loads at once on the calling thread, through the gate. A null zone does
        nothing. shouldAbort, when given, is polled while decoding (a job that
        is asked to stop). readAheadTicket, when given, is what decodeAhead
        returned for this path: its sample is taken from the read-ahead (or,
        when that has not started on it, decoded here as without one).
        The store lock is not needed: the pool entry a load fills is held
        until its zone points at it (MappingLists::HeldEntry), so loads here
        and on the worker may meet, of one file or another, each purging
        what no zone uses. The zone must stay in its layer for the call. */
    void loadSampleNow (juce::String path, MappedSample* zone, bool isRom, bool isNewSample,
                        const std::function<bool()>& shouldAbort = {},
                        const SampleReadAhead::TicketPtr& readAheadTicket = {});

    /** For a run of loads on one thread (a restore's zones): starts decoding
        the file of a load that this thread will make soon on the read-ahead
        threads, so that the files of many small samples are read side by
        side. The ticket goes to loadSampleNow with the same path, or back
        through cancelDecodeAhead; one that is simply dropped keeps a place in
        the read-ahead until the loader goes. Null when nothing is decoded
        ahead (a built-in waveform, a .kivwav container, a sample already
        pooled or already asked for). Never on the audio thread: the first
        request starts the read-ahead threads. */
    SampleReadAhead::TicketPtr decodeAhead (const juce::String& path, bool isRom);

    /** A zone that addAndLoadZones adds: its settings (the url names what it
        loads; no data), and what decodeAhead gave for that url. */
    struct ZoneToAdd
    {
        const MappedSample* record = nullptr;
        SampleReadAhead::TicketPtr ticket;
    };

    /** Appends a copy of each record to the end of the layer, in order, and
        loads each as loadSampleNow (url, zone, isromsample, false,
        shouldAbort, ticket) would, one after another on the calling thread.
        The gate is entered twice for the whole run, not several times per
        zone: once to add the zones, marked loading, and once, when their
        samples have been decoded with audio going, to clear the marks. So
        what lands, in what order and with what failures is what loading them
        one by one gives. When shouldAbort stops it, the zones whose loads had
        not started are taken out again and false is returned. Every ticket of
        the run is used or given up. Not on the audio thread. */
    bool addAndLoadZones (int layer, std::vector<ZoneToAdd>& run, const std::function<bool()>& shouldAbort = {});

    /** The load of a ticket from decodeAhead will not be made: its decode
        stops or never starts. Null tickets are ignored. Any thread but the
        audio thread. */
    void cancelDecodeAhead (const SampleReadAhead::TicketPtr& ticket) noexcept;

    /** Replaces the zone's sample by the next (+1) or previous (-1) built-in
        waveform or sibling file of its folder, wrapping at both ends. */
    void stepMappingSample (MappedSample* zone, int direction);

    /** Drops every decoded sample and queues a reload of every zone from its
        url, keeping the zones' ranges. Does nothing (returns false) when a
        running job does not finish within 500 ms. */
    bool reloadAllSamples();

    /** Removes queued jobs and asks a running one to stop; true when the pool
        was idle within the time-out. */
    bool removePendingJobs (int timeoutMs);

    /** Adds a job of another part (the preset mapping job) to this loader's worker. */
    void addJob (juce::ThreadPoolJob* jobToOwn);

    /** An edit that deletes zones (the mapping editor's DELETE, a file
        dropped on a layer, a pasted layer) takes its turn behind the loads
        queued before it, as a load does, so that no load it would disturb is
        running and the user's edits and loads land in the order made. The
        turn is a place in the worker's queue: when the worker reaches it, it
        holds while the edit runs on the message thread, then goes on. The
        caller never waits for the loader.

        When the queue is emptied before the edit has run (a preset load, a
        restore, an import, reloading every sample), the edit queues again
        behind what came since, and runs with turnWasLost set: zones it knew
        by pointer may have been replaced meanwhile. It is never dropped while
        the loader lives. An edit deletes zones through deleteZones. Message
        thread. */
    void queueEdit (std::function<void (bool turnWasLost)> edit);

    /** Zones an edit will delete, known by pointer until its turn. */
    using ZoneSet = std::unordered_set<const MappedSample*>;

    /** Keeps the set up to date until the edit's turn: a zone that an earlier
        edit deletes meanwhile leaves it, so that a new zone made later at the
        same address is never taken for it. Message thread. */
    std::shared_ptr<ZoneSet> holdZones (ZoneSet zones);

    /** From an edit's turn (queueEdit): deletes the zones of the layer for
        which goes is true (asked under the store lock), inside the gate with
        the voices reset, after taking the loads queued into them out of the
        queue, so that no job is left holding a deleted zone. Returns how many
        went. Message thread. */
    int deleteZones (int layer, const std::function<bool (const MappedSample&)>& goes);

    /** Edits queued and not yet carried out. Message thread. */
    int getNumQueuedEdits() const { return queuedEdits; }

    /** Threads decoding ahead for this loader: 0 until a load first asked for one. Any thread. */
    int getNumReadAheadThreads() const { return readAhead->getNumThreads(); }

    MappingStore& getMappingStore() { return *store; }
    MappingLists& getMappingLists() { return *lists; }
    juce::ThreadPool& getThreadPool() { return pool; }

    /** After every load, not only one that replaced a zone's sample, delete
        the decoded samples no zone uses any more (without a voice reset).
        For a loader whose zones change sample at every use, as previews do.
        Message thread, before the first load. */
    void setPurgeAfterEveryLoad (bool shouldPurge) { purgeAfterEveryLoad = shouldPurge; }

    /** Tests only: run on the loading thread once a zone is marked loading
        and the audio goes on, before its file is decoded, so that a test can
        render while a load stands there. Set it while no load runs. */
    std::function<void (const MappedSample& zone)> whileMarkedLoading;

    /** Replaces the ".kivwav" cipher key (empty for the built-in key). Message thread. */
    void setCipherKey (const juce::MemoryBlock& cipherKey);

    /** Loads started and not yet returned, over every loader of the process:
        a job that was killed instead of returning stays counted. Any thread. */
    static int getNumRunningJobs() noexcept { return runningJobs.load(); }

    const juce::String loadedText { "SAMPLE LOADED" };
    const juce::String loadingText { "SAMPLE LOADING" };
    const juce::String previewText { "DisablePreview" };

private:
    class LoadJob;
    class EditTurn;
    struct PendingEdit;

    void queueTurn (std::shared_ptr<PendingEdit> pending);
    /** Message thread: runs the edit while its turn holds the worker, or queues it again when the turn was lost. */
    static void takeTurn (std::shared_ptr<PendingEdit> pending);

    void decode (juce::String path, MappedSample* zone, bool isRom, bool isNewSample,
                 const std::function<bool()>& shouldAbort, const SampleReadAhead::TicketPtr& readAheadTicket = {});
    /** decodeIntoZone with the read-ahead's result for the ticket, or decoded
        here when there is none. */
    void decodeWithTicket (juce::String path, MappedSample* zone, bool isRom, bool isNewSample,
                           const std::function<bool()>& shouldAbort, const SampleReadAhead::TicketPtr& ticket);
    void queueLoad (juce::String path, MappedSample* zone, bool useZoneRomFlag, bool isNewSample);
    static void resetRangeAfterStep (MappingStore& store, MappedSample& zone);
    /** The gate, with the zone index told whether this gate's changes are
        told to it one by one (zones added at the end of a list, deleted,
        loading marks) or may be anything (every layer indexed anew). */
    void passGate (bool begin, bool resetVoices, bool changesTold);

    std::unique_ptr<MappingLists> lists;
    std::unique_ptr<MappingStore> store;
    IKivAudioProcessor* owner = nullptr;
    // This loader's small samples share slabs with each other only.
    PooledSampleData::Arena arena;
    PatientThreadPool pool;
    std::atomic<bool> purgeAfterEveryLoad { false };
    // Turns posted to the message thread look through this whether the loader still lives.
    std::shared_ptr<KivAudioDataLoader*> lifetime { std::make_shared<KivAudioDataLoader*> (this) };
    int queuedEdits = 0;
    std::vector<std::weak_ptr<ZoneSet>> heldZones;
    // Last, so that it goes first: its threads decode with the store and arena above.
    std::unique_ptr<SampleReadAhead> readAhead;

    static std::atomic<int> runningJobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivAudioDataLoader)
};
