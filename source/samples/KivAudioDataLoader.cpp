#include "samples/KivAudioDataLoader.h"

#include "samples/IKivAudioProcessor.h"
#include "samples/KivWavFile.h"
#include "samples/NativeFileNames.h"

#include <algorithm>

std::atomic<int> KivAudioDataLoader::runningJobs { 0 };

namespace
{
// The browser's sample-file patterns; stepping walks the same set.
const char* const sampleFilePatterns = "*.wav;*.aiff;*.aif;*.mp3;*.ogg;*.flac;*.m4a;*.kivwav;*.caf";
} // namespace

//==============================================================================
class KivAudioDataLoader::LoadJob : public juce::ThreadPoolJob
{
public:
    LoadJob (KivAudioDataLoader& l, juce::String p, MappedSample* z, bool useZoneRomFlag, bool rom, bool newSample,
             SampleReadAhead::TicketPtr t)
        : juce::ThreadPoolJob ("Sample load"),
          loader (l),
          path (std::move (p)),
          zone (z),
          takeRomFlagFromZone (useZoneRomFlag),
          isRom (rom),
          isNewSample (newSample),
          ticket (std::move (t))
    {
    }

    ~LoadJob() override
    {
        // Only a job that never ran still holds its ticket; it is deleted by
        // whoever removed it, while the loader lives.
        if (ticket != nullptr)
            loader.readAhead->cancel (ticket);
    }

    JobStatus runJob() override
    {
        // A job removed while queued never starts; one that is running stops
        // decoding at the next chunk, so deleting the loader never has to kill
        // the thread. The ticket is given up here, on the worker, for the
        // worker deletes a job that ran after the loader may have stopped
        // waiting for it.
        const auto readAheadTicket = std::move (ticket);
        ticket = nullptr;
        if (shouldExit())
        {
            loader.readAhead->cancel (readAheadTicket);
            return jobHasFinished;
        }

        ++runningJobs;
        const bool rom = takeRomFlagFromZone ? (zone != nullptr && zone->isromsample != 0) : isRom;
        loader.decode (path, zone, rom, isNewSample, [this] { return shouldExit(); }, readAheadTicket);
        --runningJobs;
        return jobHasFinished;
    }

    MappedSample* getZone() const { return zone; }

private:
    KivAudioDataLoader& loader;
    const juce::String path;
    MappedSample* const zone;
    const bool takeRomFlagFromZone, isRom, isNewSample;
    SampleReadAhead::TicketPtr ticket;
};

//==============================================================================
/** An edit waiting for, holding or done with its turn. The worker and the
    message thread hand it over through state: waiting (queued, or queued
    again), granted (the worker holds, the edit is posted), running, done. */
struct KivAudioDataLoader::PendingEdit
{
    enum State
    {
        waiting,
        granted,
        running,
        done
    };

    std::function<void (bool)> edit;
    std::weak_ptr<KivAudioDataLoader*> loader;
    std::atomic<int> state { waiting };
    bool turnWasLost = false; // message thread
    // Wakes the turn holding the worker: the edit is done, or the pool asks the turn to stop.
    juce::WaitableEvent wake;
};

/** The edit's place in the worker's queue. Reached, it posts the edit to the
    message thread and holds the worker until the edit is done. Asked to stop
    first (the queue is being emptied), it gives the turn back and the edit
    queues again; removed before it ran, it does the same from its destructor. */
class KivAudioDataLoader::EditTurn : public juce::ThreadPoolJob, private juce::Thread::Listener
{
public:
    explicit EditTurn (std::shared_ptr<PendingEdit> p) : juce::ThreadPoolJob ("Edit turn"), pending (std::move (p)) {}

    ~EditTurn() override
    {
        if (! posted)
            post();
    }

    JobStatus runJob() override
    {
        if (shouldExit())
            return jobHasFinished; // the destructor queues the edit again

        addListener (this);
        pending->state = PendingEdit::granted;
        post();
        // A stop request is looked at before each wait: one raised before the
        // listener was added woke nobody.
        for (;; pending->wake.wait (-1))
        {
            if (pending->state.load() == PendingEdit::done)
                break;
            if (shouldExit())
            {
                // Whoever empties the queue needs the worker now. An edit
                // already running finishes on the message thread meanwhile;
                // one not yet started finds its turn gone and queues again.
                auto expected = (int) PendingEdit::granted;
                pending->state.compare_exchange_strong (expected, (int) PendingEdit::waiting);
                break;
            }
        }
        removeListener (this);
        return jobHasFinished;
    }

private:
    void exitSignalSent() override { pending->wake.signal(); }

    void post()
    {
        posted = true;
        auto p = pending;
        juce::MessageManager::callAsync ([p] { takeTurn (p); });
    }

    std::shared_ptr<PendingEdit> pending;
    bool posted = false;
};

//==============================================================================
KivAudioDataLoader::KivAudioDataLoader (IKivAudioProcessor* o, IKivSampleSearch* search, const juce::MemoryBlock& cipherKey)
    : lists (std::make_unique<MappingLists>()),
      store (std::make_unique<MappingStore> (*lists, search)),
      owner (o)
{
    setCipherKey (cipherKey);

    readAhead = std::make_unique<SampleReadAhead> (
        [this] (const juce::String& path, PooledSampleData& entry, const std::function<bool()>& shouldAbort) {
            const PooledSampleData::Arena::Use use (arena);
            return store->decodeFile (path, entry, shouldAbort);
        },
        SampleReadAhead::defaultNumThreads());

    MappedSample* zone = nullptr;
    {
        const juce::ScopedLock sl (store->getLock());
        zone = lists->addMappedSample (0);
    }

    // Decoded straight away, outside the gate and without messages: nothing
    // plays and nobody listens yet.
    juce::String saw ("Saw");
    {
        const PooledSampleData::Arena::Use use (arena);
        store->decodeIntoZone (saw, zone, true, false);
    }

    if (zone->frameCount > 0)
    {
        zone->startsample = 0;
        zone->slice = 0;
        zone->endsample = zone->frameCount - 1;
        if (zone->loopendsample == 0)
            zone->loopendsample = zone->frameCount - 1;
        zone->validateRanges();
    }
    zone->viewStart = 0;
    zone->viewEnd = 100;
    zone->loopenabled = 1;
    store->zonesChanged (0);
}

KivAudioDataLoader::~KivAudioDataLoader()
{
    // Jobs poll the stop request while they decode, so waiting without a
    // time-out ends quickly and never leaves a thread to be killed.
    pool.removeAllJobs (true, -1);
    // Stops the decodes ahead and joins their threads before the store goes.
    readAhead.reset();
}

void KivAudioDataLoader::setCipherKey (const juce::MemoryBlock& cipherKey)
{
    store->setCipherKey (cipherKey.getSize() == (size_t) KivWavFile::keySize
                             ? cipherKey
                             : KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex()));
}

//==============================================================================
void KivAudioDataLoader::setLoading (bool begin, bool resetVoices)
{
    passGate (begin, resetVoices, false);
}

void KivAudioDataLoader::passGate (bool begin, bool resetVoices, bool changesTold)
{
    const juce::ScopedLock sl (store->getLock());
    if (begin)
    {
        if (owner != nullptr)
            owner->setLoading (true, resetVoices);
        store->gateEntered (! changesTold);
    }
    else
    {
        // The zone index takes the changes while the audio is still held.
        store->gateLeft();
        if (owner != nullptr)
            owner->setLoading (false, resetVoices);
    }
}

MappedSample* KivAudioDataLoader::addMappedSample (int layer)
{
    passGate (true, true, true);
    MappedSample* zone = nullptr;
    {
        const juce::ScopedLock sl (store->getLock());
        zone = lists->addMappedSample (layer);
    }
    passGate (false, false, true);
    return zone;
}

void KivAudioDataLoader::loadSampleOrRom (juce::String path, MappedSample* zone, bool isNewSample)
{
    queueLoad (std::move (path), zone, true, isNewSample);
}

void KivAudioDataLoader::loadSample (juce::File file, MappedSample* zone, bool isNewSample)
{
    queueLoad (file.getFullPathName(), zone, false, isNewSample);
}

void KivAudioDataLoader::queueLoad (juce::String path, MappedSample* zone, bool useZoneRomFlag, bool isNewSample)
{
    auto ticket = zone != nullptr ? decodeAhead (path, false) : nullptr;
    pool.addJob (new LoadJob (*this, std::move (path), zone, useZoneRomFlag, false, isNewSample, std::move (ticket)), true);
}

SampleReadAhead::TicketPtr KivAudioDataLoader::decodeAhead (const juce::String& path, bool isRom)
{
    // Built-in waveforms (no absolute path) are decoded in place; a sample
    // already pooled is shared; .kivwav containers are deciphered with the
    // key of the moment the load runs.
    if (isRom || ! juce::File::isAbsolutePath (path) || path.endsWithIgnoreCase (".kivwav")
        || lists->findSampleData (path) != nullptr)
        return nullptr;
    return readAhead->request (path);
}

void KivAudioDataLoader::cancelDecodeAhead (const SampleReadAhead::TicketPtr& ticket) noexcept
{
    readAhead->cancel (ticket);
}

void KivAudioDataLoader::addJob (juce::ThreadPoolJob* jobToOwn)
{
    pool.addJob (jobToOwn, true);
}

void KivAudioDataLoader::queueEdit (std::function<void (bool)> edit)
{
    auto pending = std::make_shared<PendingEdit>();
    pending->edit = std::move (edit);
    pending->loader = lifetime;
    ++queuedEdits;
    queueTurn (std::move (pending));
}

void KivAudioDataLoader::queueTurn (std::shared_ptr<PendingEdit> pending)
{
    pending->state = PendingEdit::waiting;
    pending->wake.reset();
    pool.addJob (new EditTurn (std::move (pending)), true);
}

void KivAudioDataLoader::takeTurn (std::shared_ptr<PendingEdit> pending)
{
    // The loader is deleted on this thread: alive now, it stays so for the call.
    const auto owner = pending->loader.lock();
    if (owner == nullptr)
        return;
    auto& loader = **owner;

    auto expected = (int) PendingEdit::granted;
    if (! pending->state.compare_exchange_strong (expected, (int) PendingEdit::running))
    {
        // The queue was emptied before the turn came or while it waited here.
        pending->turnWasLost = true;
        loader.queueTurn (std::move (pending));
        return;
    }
    --loader.queuedEdits;
    pending->edit (pending->turnWasLost);
    pending->state = PendingEdit::done;
    pending->wake.signal();
}

std::shared_ptr<KivAudioDataLoader::ZoneSet> KivAudioDataLoader::holdZones (ZoneSet zones)
{
    auto held = std::make_shared<ZoneSet> (std::move (zones));
    heldZones.erase (std::remove_if (heldZones.begin(), heldZones.end(), [] (const auto& w) { return w.expired(); }),
                     heldZones.end());
    heldZones.push_back (held);
    return held;
}

int KivAudioDataLoader::deleteZones (int layer, const std::function<bool (const MappedSample&)>& goes)
{
    if (layer < 0 || layer >= numLayers)
        return 0;

    // The index rebuilds the layer whose list lost zones.
    passGate (true, true, true);
    std::unordered_set<const MappedSample*> doomed;
    {
        const juce::ScopedLock sl (store->getLock());
        for (int i = 0;; ++i)
        {
            auto* zone = lists->getZone (layer, i);
            if (zone == nullptr)
                break;
            if (goes (*zone))
                doomed.insert (zone);
        }

        // Queued loads into these zones would write into deleted memory; a
        // running one cannot be among them while an edit holds the worker.
        struct IntoDoomed : juce::ThreadPool::JobSelector
        {
            explicit IntoDoomed (const std::unordered_set<const MappedSample*>& d) : zones (d) {}
            bool isJobSuitable (juce::ThreadPoolJob* job) override
            {
                auto* load = dynamic_cast<LoadJob*> (job);
                return load != nullptr && zones.count (load->getZone()) != 0;
            }
            const std::unordered_set<const MappedSample*>& zones;
        };
        if (! doomed.empty())
        {
            IntoDoomed selector (doomed);
            pool.removeAllJobs (false, 0, &selector);
        }

        if (! doomed.empty() && (int) doomed.size() == lists->getNumZones (layer))
            lists->clearLayer (layer);
        else
            for (auto* zone : doomed)
                lists->deleteMappedSample (layer, const_cast<MappedSample*> (zone));
    }
    for (const auto& w : heldZones)
        if (const auto held = w.lock())
            for (auto* zone : doomed)
                held->erase (zone);
    passGate (false, false, true);
    return (int) doomed.size();
}

void KivAudioDataLoader::loadSampleNow (juce::String path, MappedSample* zone, bool isRom, bool isNewSample,
                                        const std::function<bool()>& shouldAbort,
                                        const SampleReadAhead::TicketPtr& readAheadTicket)
{
    // A ticket of another file would hand this zone the wrong sample.
    if (readAheadTicket != nullptr && (isRom || SampleReadAhead::pathOf (readAheadTicket) != path))
    {
        readAhead->cancel (readAheadTicket);
        decode (std::move (path), zone, isRom, isNewSample, shouldAbort);
        return;
    }
    decode (std::move (path), zone, isRom, isNewSample, shouldAbort, readAheadTicket);
}

void KivAudioDataLoader::decode (juce::String path, MappedSample* zone, bool isRom, bool isNewSample,
                                 const std::function<bool()>& shouldAbort,
                                 const SampleReadAhead::TicketPtr& readAheadTicket)
{
    if (zone == nullptr)
    {
        readAhead->cancel (readAheadTicket);
        return;
    }

    // The flag changes only while audio is suspended, so the lookup never sees
    // a zone whose data is half written; the zone index hears of each change
    // before the gate lets the audio go on.
    passGate (true, true, true);
    zone->loading = true;
    store->zoneStateChanged (*zone);
    passGate (false, false, true);
    sendActionMessage (loadingText);
    if (whileMarkedLoading != nullptr)
        whileMarkedLoading (*zone);

    decodeWithTicket (std::move (path), zone, isRom, isNewSample, shouldAbort, readAheadTicket);

    passGate (true, false, true);
    if (isNewSample)
    {
        // Only a load that may have left data to no zone walks the zones: an
        // instrument of thousands of new samples would otherwise walk them all
        // after each one.
        if (lists->mayHoldUnusedEntries())
        {
            passGate (true, true, true);
            {
                const juce::ScopedLock sl (store->getLock());
                lists->purgeUnusedSampleData();
            }
            passGate (false, false, true);
        }
    }
    else if (purgeAfterEveryLoad.load())
    {
        // Processing is held by the gate above; the zone now points at its new
        // entry, so what it played before goes unless another zone uses it.
        const juce::ScopedLock sl (store->getLock());
        lists->purgeUnusedSampleData();
    }
    zone->loading = false;
    store->zoneStateChanged (*zone);
    passGate (false, false, true);
    sendActionMessage (loadedText);
}

void KivAudioDataLoader::decodeWithTicket (juce::String path, MappedSample* zone, bool isRom, bool isNewSample,
                                           const std::function<bool()>& shouldAbort,
                                           const SampleReadAhead::TicketPtr& ticket)
{
    auto decoded = readAhead->take (ticket, shouldAbort);
    const PooledSampleData::Arena::Use use (arena);
    store->decodeIntoZone (path, zone, isRom, isNewSample, shouldAbort, std::move (decoded));
}

bool KivAudioDataLoader::addAndLoadZones (int layer, std::vector<ZoneToAdd>& run, const std::function<bool()>& shouldAbort)
{
    if (run.empty())
        return true;

    // One entry adds the whole run, each zone marked loading from the start:
    // the lookup skips them until their data is complete.
    std::vector<MappedSample*> zones;
    zones.reserve (run.size());
    passGate (true, true, true);
    {
        // Under the store's lock, as a save on another thread copies zones.
        const juce::ScopedLock sl (store->getLock());
        for (const auto& item : run)
        {
            auto* zone = lists->addMappedSample (layer);
            *zone = *item.record;
            zone->loading = true;
            zones.push_back (zone);
        }
    }
    passGate (false, false, true);

    size_t started = 0;
    bool stopped = false;
    for (; started < run.size(); ++started)
    {
        if (shouldAbort && shouldAbort())
        {
            stopped = true;
            break;
        }
        auto* zone = zones[started];
        const auto ticket = std::move (run[started].ticket);
        run[started].ticket = nullptr;
        const bool isRom = zone->isromsample != 0;
        sendActionMessage (loadingText);
        // A ticket of another file would hand this zone the wrong sample.
        if (ticket != nullptr && (isRom || SampleReadAhead::pathOf (ticket) != zone->url))
        {
            readAhead->cancel (ticket);
            decodeWithTicket (zone->url, zone, isRom, false, shouldAbort, nullptr);
        }
        else
        {
            decodeWithTicket (zone->url, zone, isRom, false, shouldAbort, ticket);
        }
    }
    for (size_t i = started; i < run.size(); ++i)
    {
        readAhead->cancel (run[i].ticket);
        run[i].ticket = nullptr;
    }

    // One more entry clears the marks (and takes out the zones never loaded,
    // which needs the voices reset).
    passGate (true, stopped, true);
    {
        const juce::ScopedLock sl (store->getLock());
        if (purgeAfterEveryLoad.load())
            lists->purgeUnusedSampleData();
        for (size_t i = 0; i < started; ++i)
        {
            zones[i]->loading = false;
            store->zoneStateChanged (*zones[i]);
        }
        for (size_t i = zones.size(); i-- > started;)
            lists->deleteMappedSample (layer, zones[i]);
    }
    passGate (false, false, true);
    for (size_t i = 0; i < started; ++i)
        sendActionMessage (loadedText);
    return ! stopped;
}

//==============================================================================
// The range is reset from the sample being replaced, before its successor is
// queued: once queued, the worker may already be writing the same zone.
void KivAudioDataLoader::resetRangeAfterStep (MappingStore& store, MappedSample& zone)
{
    const int frames = zone.frameCount;
    if (frames != 0)
    {
        zone.startsample = 0;
        zone.slice = 0;
        zone.endsample = frames - 1;
        if (zone.loopendsample == 0)
            zone.loopendsample = frames - 1;
        const int low = zone.lowkey, high = zone.highkey;
        zone.validateRanges();
        if (zone.lowkey != low || zone.highkey != high)
            store.zoneRangesChanged (zone);
    }
    zone.viewStart = 0;
    zone.viewEnd = 100;
}

void KivAudioDataLoader::stepMappingSample (MappedSample* zone, int direction)
{
    if (zone == nullptr)
        return;

    if (zone->isromsample != 0)
    {
        const auto& names = store->builtInWaveformNames;
        const int index = names.indexOf (zone->url);
        if (index < 0)
            return;

        int next = (index + direction) % names.size();
        if (next < 0)
            next += names.size();
        {
            const juce::ScopedLock sl (store->getLock());
            zone->url = names[next];
        }
        resetRangeAfterStep (*store, *zone);
        loadSampleOrRom (names[next], zone, false);
        return;
    }

    if (zone->url.isEmpty() || ! juce::File::isAbsolutePath (zone->url))
        return;
    const juce::File current (zone->url);
    if (! current.existsAsFile())
        return;

    auto files = NativeFileNames::findStorableChildFiles (current.getParentDirectory(), juce::File::findFiles, false, sampleFilePatterns);
    if (files.isEmpty())
        return;
    if (files.size() > 1)
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
            return a.getFileName().compareNatural (b.getFileName()) < 0;
        });

    int position = -1;
    for (int i = 0; i < files.size(); ++i)
        if (files.getReference (i).getFullPathName().equalsIgnoreCase (current.getFullPathName()))
            position = i;

    int next = position + direction;
    if (next >= files.size())
        next = 0;
    if (next < 0)
        next = files.size() - 1;

    resetRangeAfterStep (*store, *zone);
    loadSampleOrRom (files.getReference (next).getFullPathName(), zone, true);
}

bool KivAudioDataLoader::removePendingJobs (int timeoutMs)
{
    return pool.removeAllJobs (true, timeoutMs);
}

bool KivAudioDataLoader::reloadAllSamples()
{
    if (! removePendingJobs (500))
        return false;

    setLoading (true, true);
    {
        const juce::ScopedLock outer (store->getLock());
        const juce::ScopedLock inner (lists->getLock());
        lists->clearSampleDataPool();
        for (int layer = 0; layer < numLayers; ++layer)
            for (auto* zone : lists->getLayer (layer))
            {
                zone->sampleData = nullptr;
                zone->frameCount = 0;
            }
    }

    for (int layer = 0; layer < numLayers; ++layer)
        for (int i = 0;; ++i)
        {
            auto* zone = lists->getZone (layer, i);
            if (zone == nullptr)
                break;
            loadSampleOrRom (zone->url, zone, false);
        }

    setLoading (false, false);
    return true;
}
