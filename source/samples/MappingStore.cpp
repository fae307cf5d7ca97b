#include "samples/MappingStore.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

#include "samples/IKivSampleSearch.h"
#include "samples/BoundedAiffStream.h"
#include "samples/BoundedWavStream.h"
#include "samples/KivWavFile.h"
#include "samples/KivWavStream.h"
#include "samples/MappingLists.h"
#include "samples/Mpg123AudioFormat.h"
#include "samples/NativeFileNames.h"
#include "samples/ReadAheadStream.h"
#include "samples/RegularFileInputStream.h"
#include "samples/RomSamples.h"
#include "samples/SampleDecoder.h"
#include "samples/SamplePaths.h"
#include "samples/SampleRates.h"
#include "samples/SequentialFlacAudioFormat.h"
#include "samples/ZoneIndex.h"

namespace
{
const char* const fileNotFoundText = "File not found";
const char* const tooBigText = "Sample too big";
const char* const invalidFormatText = "Invalid Format";
const char* const unstorableNameText = "Name cannot be stored: rename the file";

juce::String fileNameOf (const juce::String& path)
{
    // Stored paths may come from another platform: take either separator.
    const int slash = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return path.substring (slash + 1);
}

juce::String folderOf (const juce::String& path)
{
    const int slash = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return slash >= 0 ? path.substring (0, slash) : juce::String();
}

juce::String extensionOf (const juce::String& path)
{
    const auto name = fileNameOf (path);
    const int dot = name.lastIndexOfChar ('.');
    return dot >= 0 ? name.substring (dot).toLowerCase() : juce::String();
}

// Only a regular file is a sample: a FIFO would hold the loader in open() and
// a device such as /dev/zero never ends.
bool fileExists (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && RegularFileInputStream::isRegularFile (juce::File (path));
}

// Something that is there but is no regular file: refused as unreadable rather
// than sent to the missing-sample search.
bool isSpecialFile (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return false;
    const juce::File file (path);
    return file.exists() && ! file.isDirectory() && ! RegularFileInputStream::isRegularFile (file);
}

std::unique_ptr<juce::AudioFormat> formatForExtension (const juce::String& extension, bool isRom)
{
    if (isRom || extension == ".wav" || extension == ".kivwav")
        return std::make_unique<juce::WavAudioFormat>();
    if (extension == ".aif" || extension == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();
    if (extension == ".flac")
        return std::make_unique<SequentialFlacAudioFormat>();
    if (extension == ".ogg")
        return std::make_unique<juce::OggVorbisAudioFormat>();
    if (extension == ".mp3")
        return std::make_unique<Mpg123AudioFormat>();
    // Windows Media (.wma, .m4a, .caf ...) has no reader on this platform.
    return nullptr;
}

// An .mp3 that is really another container: the MP3 reader would hunt through
// it for frame syncs and play noise.
bool isOtherContainer (juce::InputStream& stream)
{
    char head[4] {};
    const auto start = stream.getPosition();
    const int got = stream.read (head, 4);
    stream.setPosition (start);
    if (got < 4)
        return false;
    const juce::String tag (head, 4);
    return tag == "RIFF" || tag == "RF64" || tag == "FORM" || tag == "fLaC" || tag == "OggS";
}

// The WAV reader allocates metadata chunks (smpl, cue, LIST ...) at the size
// their headers claim before reading them, so a damaged header could ask for
// gigabytes. Every chunk but the audio data must fit in what is left of the stream.
bool wavChunksFitStream (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    const auto total = stream.getTotalLength();
    if (total < 0)
        return true;

    const auto fits = [&] {
        char header[12] {};
        if (stream.read (header, 12) < 12)
            return true; // too short for a RIFF file: the reader refuses it anyway
        const juce::String riff (header, 4);
        if (riff != "RIFF" && riff != "RF64")
            return true;

        for (int chunks = 0; chunks < 100000; ++chunks)
        {
            const auto position = stream.getPosition();
            char tag[4] {};
            if (total - position < 8 || stream.read (tag, 4) < 4)
                return true;
            const auto size = (juce::int64) (juce::uint32) stream.readInt();
            const auto remaining = total - stream.getPosition();
            if (memcmp (tag, "data", 4) != 0 && size > remaining)
                return false;
            if (! stream.setPosition (stream.getPosition() + size + (size & 1)))
                return true;
        }
        return true;
    }();

    stream.setPosition (start);
    return fits;
}

} // namespace

MappingStore::MappingStore (MappingLists& l, IKivSampleSearch* s)
    : lists (l),
      search (s),
      builtInWaveformNames (RomSamples::getNames()),
      defaultZone (std::make_unique<MappedSample>()),
      index (std::make_unique<ZoneIndex> (l)),
      cipherKey (KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex()))
{
}

MappingStore::~MappingStore() = default;

//==============================================================================
MappedSample* MappingStore::findZoneForVoice (int layer, int key, int velocity) noexcept
{
    auto* zone = index->find (layer, key, velocity);
    return zone != nullptr ? zone : defaultZone.get();
}

MappedSample* MappingStore::findZone (int layer, int key, int velocity)
{
    const juce::ScopedLock outer (lock);
    const juce::ScopedLock inner (lists.getLock());

    const auto plays = [&] (const MappedSample& zone) {
        // The loading flag first: a zone being decoded has its other fields in flux.
        return ! zone.loading && zone.lowkey <= key && key <= zone.highkey && zone.velocitystart <= velocity
            && velocity <= zone.velocityend && zone.frameCount > 0;
    };

    MappedSample* indexed = nullptr;
    if (index->findCurrent (layer, key, velocity, indexed) && (indexed == nullptr || plays (*indexed)))
        return indexed != nullptr ? indexed : defaultZone.get();

    for (auto* zone : lists.getLayer (layer))
        if (plays (*zone))
            return zone;
    return defaultZone.get();
}

void MappingStore::gateEntered (bool zonesMayChange)
{
    const juce::ScopedLock sl (lock);
    index->gateEntered (zonesMayChange);
}

void MappingStore::gateLeft()
{
    const juce::ScopedLock sl (lock);
    index->gateLeft();
}

void MappingStore::zonesChanged (int layer)
{
    const juce::ScopedLock sl (lock);
    index->zonesChanged (layer);
}

void MappingStore::zoneRangesChanged (const MappedSample& zone)
{
    const juce::ScopedLock sl (lock);
    index->zonesChanged (zone.indexPlace.layer);
}

void MappingStore::zoneStateChanged (const MappedSample& zone)
{
    const juce::ScopedLock sl (lock);
    index->zoneStateChanged (zone);
}

int MappingStore::indexOfMapping (int layer, const MappedSample* zone)
{
    const juce::ScopedLock outer (lock);
    return juce::jmax (0, placeOf (layer, zone));
}

bool MappingStore::containsMapping (int layer, const MappedSample* zone)
{
    const juce::ScopedLock outer (lock);
    return zone != nullptr && placeOf (layer, zone) >= 0;
}

void MappingStore::rememberPlace (int layer, int place)
{
    if (layer < 0 || layer >= (int) remembered.size() || place < 0)
        return;
    auto& places = remembered[(size_t) layer];
    if (std::find (places.begin(), places.end(), place) != places.end())
        return;
    auto& next = nextRemembered[(size_t) layer];
    places[(size_t) next] = place;
    next = (next + 1) % rememberedPlaces;
}

int MappingStore::placeOf (int layer, const MappedSample* zone)
{
    if (zone == nullptr || layer < 0 || layer >= (int) remembered.size())
        return -1;
    const juce::ScopedLock inner (lists.getLock());
    const auto& list = lists.getLayer (layer);
    for (const int place : remembered[(size_t) layer])
        if (place < list.size() && list.getUnchecked (place) == zone)
            return place;
    const int place = list.indexOf (zone);
    zonesWalked.fetch_add (place >= 0 ? place + 1 : list.size(), std::memory_order_relaxed);
    if (place >= 0)
        rememberPlace (layer, place);
    return place;
}

void MappingStore::getSliceGroup (int layer, const MappedSample* zone, juce::Array<MappedSample*>& result)
{
    if (zone == nullptr)
        return;

    const juce::ScopedLock outer (lock);
    for (int i = 0;; ++i)
    {
        auto* candidate = lists.getZone (layer, i);
        if (candidate == nullptr)
            break;
        if (candidate->slice != 0 && SamplePaths::nameSameFile (candidate->url, zone->url))
            result.add (candidate);
    }

    if (result.size() > 1)
        std::stable_sort (result.begin(), result.end(),
                          [] (const MappedSample* a, const MappedSample* b) { return a->startsample < b->startsample; });
}

MappingStore::SliceKeys MappingStore::keysForNewSlice (int layer, const MappedSample& zone)
{
    SliceKeys keys;
    const juce::ScopedLock outer (lock);
    const auto lowOf = [] (const MappedSample& z) { return juce::jmin (z.lowkey, z.highkey); };
    const auto highOf = [] (const MappedSample& z) { return juce::jmax (z.lowkey, z.highkey); };

    const bool movesTo60 = zone.slice == 0 && zone.highkey > 126;
    const int key = (movesTo60 ? 60 : highOf (zone)) + 1;
    if (key > 127)
        return keys;

    // The slices above the cut one, lowest first: each that the chain of
    // taken keys reaches moves just past it; a gap ends the chain.
    juce::Array<MappedSample*> group;
    getSliceGroup (layer, &zone, group);
    std::vector<MappedSample*> above;
    for (auto* slice : group)
        if (slice != &zone && highOf (*slice) >= key)
            above.push_back (slice);
    std::stable_sort (above.begin(), above.end(),
                      [&] (const MappedSample* a, const MappedSample* b) { return lowOf (*a) < lowOf (*b); });

    int taken = key;
    for (auto* slice : above)
    {
        if (lowOf (*slice) > taken)
            break;
        const int shift = taken + 1 - lowOf (*slice);
        if (juce::jmax (highOf (*slice), slice->rootkey) + shift > 127)
            return keys;
        keys.moves.emplace_back (slice, shift);
        taken = highOf (*slice) + shift;
    }
    keys.fits = true;
    keys.key = key;
    return keys;
}

void MappingStore::placeNewSlice (const SliceKeys& keys, MappedSample& newSlice)
{
    newSlice.lowkey = newSlice.highkey = newSlice.rootkey = keys.key;
    for (const auto& [slice, shift] : keys.moves)
    {
        slice->lowkey += shift;
        slice->highkey += shift;
        slice->rootkey += shift;
    }
}

int MappingStore::getHighestKey (int layer)
{
    const juce::ScopedLock outer (lock);
    int highest = 0;
    for (int i = 0;; ++i)
    {
        auto* zone = lists.getZone (layer, i);
        if (zone == nullptr)
            break;
        highest = juce::jmax (highest, zone->highkey);
    }
    return highest > 0 ? highest : 59;
}

void MappingStore::sortLayer (int layer)
{
    const juce::ScopedLock outer (lock);
    const juce::ScopedLock inner (lists.getLock());
    lists.purgeUnusedSampleData();
    auto& list = lists.getLayer (layer);
    std::stable_sort (list.begin(), list.end(),
                      [] (const MappedSample* a, const MappedSample* b) { return a->lowkey < b->lowkey; });
    lists.noteLayerReordered (layer);
}

//==============================================================================
void MappingStore::setCipherKey (const juce::MemoryBlock& key)
{
    const juce::ScopedLock sl (keyLock);
    cipherKey = key;
}

juce::MemoryBlock MappingStore::getCipherKey() const
{
    const juce::ScopedLock sl (keyLock);
    return cipherKey;
}

std::unique_ptr<juce::InputStream> MappingStore::createInputStream (const juce::String& path, MappedSample* zone,
                                                                     bool isRom)
{
    if (isRom)
    {
        if (auto* block = RomSamples::getBlock (path))
            return std::make_unique<juce::MemoryInputStream> (*block, false);
        return nullptr;
    }

    const auto notFound = [&] {
        if (zone != nullptr)
        {
            const juce::ScopedLock sl (lock);
            zone->statusText = fileNotFoundText;
        }
    };

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
    {
        notFound();
        return nullptr;
    }

    // The opening itself says whether a regular file is there (no separate
    // look first: one system call less for each of thousands of samples).
    auto file = std::make_unique<RegularFileInputStream> (juce::File (path));
    const auto status = file->getStatus();
    if (status == RegularFileInputStream::Status::missing || status == RegularFileInputStream::Status::notRegularFile)
    {
        notFound();
        return nullptr;
    }
    return streamOfOpenedFile (std::move (file), path);
}

std::unique_ptr<juce::InputStream> MappingStore::streamOfOpenedFile (std::unique_ptr<RegularFileInputStream> file,
                                                                     const juce::String& path)
{
    if (extensionOf (path) != ".kivwav")
    {
        if (! file->openedOk())
            return nullptr;
        return file;
    }

    // Deciphered block by block as it is read, so that the container never
    // sits in memory beside the sample decoded from it.
    if (! file->openedOk())
        return std::make_unique<juce::MemoryInputStream> (juce::MemoryBlock(), true); // no bytes: no reader takes it
    return std::make_unique<KivWavStream> (std::make_unique<ReadAheadStream> (std::move (file)), getCipherKey());
}

//==============================================================================
void MappingStore::decodeIntoZone (juce::String& path, MappedSample* zone, bool isRom, bool isNewSample,
                                   const std::function<bool()>& shouldAbort, std::unique_ptr<PooledSampleData> decoded)
{
    if (zone == nullptr)
        return;

    // The zone's texts are written under this store's lock, under which a
    // save on another thread copies the zones.
    {
        const juce::ScopedLock sl (lock);
        zone->statusText = {};
        zone->frameCount = 0;
    }
    if (path.isEmpty())
        return;

    // A path the framework read from a name that is not text (a file chooser,
    // a drop, an imported region) would be stored as another path: the zone
    // is left empty, and says why, rather than keep a path leading elsewhere.
    if (! NativeFileNames::isStorable (path))
    {
        const juce::ScopedLock sl (lock);
        zone->url = {};
        zone->statusText = unstorableNameText;
        return;
    }

    const auto markFailed = [&] (const juce::String& status, bool takePath) {
        {
            const juce::ScopedLock sl (lock);
            if (takePath)
                zone->url = path;
            zone->statusText = status;
            zone->frameCount = 0;
        }
        if (search != nullptr)
            search->sampleNotFound();
    };

    // The path itself is tried by opening it: the opening says whether a
    // regular file is there, and the file opened is the one decoded, so an
    // instrument of thousands of samples spends no separate look at each name.
    std::unique_ptr<RegularFileInputStream> opened;
    bool pathIsMissing = false;
    const bool pooled = isRom || lists.findSampleData (path) != nullptr;
    if (pooled)
        decoded.reset();
    if (! pooled && decoded == nullptr && juce::File::isAbsolutePath (path))
    {
        auto file = std::make_unique<RegularFileInputStream> (juce::File (path));
        if (file->getStatus() == RegularFileInputStream::Status::ok)
            opened = std::move (file);
        else
            pathIsMissing = file->getStatus() == RegularFileInputStream::Status::missing;
    }

    // Files that moved together with their preset are found beside it.
    if (! pooled && opened == nullptr && decoded == nullptr)
    {
        juce::StringArray candidates;
        if (! pathIsMissing)
            candidates.add (path);

        const auto presetFolder = search != nullptr ? folderOf (search->getPresetPath()) : juce::String();
        if (presetFolder.isNotEmpty() && juce::File::isAbsolutePath (presetFolder)
            && juce::File (presetFolder).isDirectory())
        {
            const auto name = fileNameOf (path);
            const juce::File folder (presetFolder);
            if (name.isNotEmpty())
            {
                candidates.add (folder.getChildFile (name).getFullPathName());
                candidates.add (folder.getChildFile ("samples").getChildFile (name).getFullPathName());
                candidates.add (folder.getParentDirectory().getChildFile ("samples").getChildFile (name).getFullPathName());
            }
        }

        const auto found = std::find_if (candidates.begin(), candidates.end(), fileExists);
        if (found == candidates.end())
        {
            if (isSpecialFile (path))
                markFailed (invalidFormatText, true);
            else
                markFailed (fileNotFoundText, false);
            return;
        }
        path = *found;
    }

    {
        const juce::ScopedLock sl (lock);
        zone->isromsample = isRom ? 1 : 0;
    }
    // A sample decoded ahead becomes the pool's entry itself. The entry is
    // held until the zone points at it: a purge on another thread keeps it,
    // and another load of the same file waits for this one's fill. An
    // adopted entry came decoded: nobody fills it.
    MappingLists::HeldEntry held;
    if (decoded != nullptr && decoded->name == path)
        held = lists.holdOrAdoptSampleData (decoded);
    else
        held = lists.holdSampleData (path);
    auto* const entry = held.get();

    if (held.fills())
    {
        auto failure = SampleDecoder::Result::ok;
        if (decoded != nullptr)
            entry->takeDecoded (*decoded);
        else
            failure = decodeIntoEntry (path, *entry, isRom, shouldAbort, std::move (opened));
        // Before the store lock: a load waiting for this fill may hold it.
        held.endFill();
        if (failure != SampleDecoder::Result::ok)
        {
            // The zone keeps what it had; the entry made for it may be left
            // to no one, for the next purge.
            lists.noteEntryMayBeUnused();
            if (failure == SampleDecoder::Result::aborted)
                zone->frameCount = 0;
            else if (failure == SampleDecoder::Result::rateRefused)
                markFailed (SampleRates::refusal (entry->refusedRate), true);
            else
                markFailed (failure == SampleDecoder::Result::tooBig ? tooBigText : invalidFormatText, true);
            return;
        }
    }

    // Data that came without a decode (stored in a preset or a host's state)
    // carries its own rate; none stored (0) plays at 44.1 kHz, as it always did.
    if (entry->refusedRate.isNotEmpty() || (entry->sampleRate != 0.0f && ! SampleRates::accepts (entry->sampleRate)))
    {
        lists.noteEntryMayBeUnused();
        markFailed (SampleRates::refusal (entry->refusedRate.isNotEmpty() ? entry->refusedRate
                                                                          : SampleRates::toText (entry->sampleRate)),
                    true);
        return;
    }

    // One commit under the lock: a save copying the zone sees it before or after.
    const juce::ScopedLock sl (lock);
    if (zone->sampleData != nullptr && zone->sampleData != entry)
        lists.noteEntryMayBeUnused();
    zone->sampleData = entry;
    zone->url = entry->name;
    zone->viewScaleFactor = entry->viewScaleFactor;
    zone->sampleRate = entry->sampleRate;

    const int frames = entry->getNumFrames();
    zone->frameCount = frames;

    if (zone->viewStart < 0 || zone->viewStart > frames - 1)
        zone->viewStart = 0;
    if (zone->viewEnd <= zone->viewStart || zone->viewEnd >= frames - 1)
        zone->viewEnd = frames - 1;

    if (isNewSample)
    {
        // The range and the view of the sample it replaces mean nothing for
        // this one: the editor shows a new sample whole, however long the
        // old one was.
        zone->viewStart = 0;
        zone->viewEnd = juce::jmax (0, frames - 1);
        zone->startsample = 0;
        zone->endsample = frames;
        zone->loopstartsample = entry->loopStart;
        zone->loopendsample = entry->loopEnd;
        zone->loopenabled = entry->loopEnabled;
    }

    zone->validateRanges();
}

std::unique_ptr<juce::InputStream> MappingStore::openForReading (const juce::String& path, bool isRom,
                                                                std::unique_ptr<juce::AudioFormat>& format,
                                                                std::unique_ptr<RegularFileInputStream> file)
{
    format = formatForExtension (extensionOf (path), isRom);
    if (format == nullptr)
        return nullptr;

    auto opened = file != nullptr && ! isRom ? streamOfOpenedFile (std::move (file), path)
                                             : createInputStream (path, nullptr, isRom);
    if (opened == nullptr)
        return nullptr;
    // A file read unbuffered costs a system call for every chunk header and
    // every few kilobytes a codec asks for.
    if (dynamic_cast<RegularFileInputStream*> (opened.get()) != nullptr)
        opened = std::make_unique<ReadAheadStream> (std::move (opened));
    if (dynamic_cast<Mpg123AudioFormat*> (format.get()) != nullptr && isOtherContainer (*opened))
        return nullptr;
    if (dynamic_cast<juce::WavAudioFormat*> (format.get()) != nullptr)
    {
        if (! wavChunksFitStream (*opened))
            return nullptr;
        opened = std::make_unique<BoundedWavStream> (std::move (opened));
    }
    if (dynamic_cast<juce::AiffAudioFormat*> (format.get()) != nullptr)
        opened = std::make_unique<BoundedAiffStream> (std::move (opened));
    return opened;
}

SampleDecoder::Result MappingStore::decodeIntoEntry (const juce::String& path, PooledSampleData& entry, bool isRom,
                                                    const std::function<bool()>& shouldAbort,
                                                    std::unique_ptr<RegularFileInputStream> file)
{
    std::unique_ptr<juce::AudioFormat> format;
    auto opened = openForReading (path, isRom, format, std::move (file));
    if (opened == nullptr)
        return SampleDecoder::Result::invalid;
    return SampleDecoder::decode (*format, std::move (opened), entry, shouldAbort);
}

SampleDecoder::Result MappingStore::decodeFile (const juce::String& path, PooledSampleData& entry,
                                                const std::function<bool()>& shouldAbort)
{
    if (! juce::File::isAbsolutePath (path))
        return SampleDecoder::Result::invalid;
    auto file = std::make_unique<RegularFileInputStream> (juce::File (path));
    if (file->getStatus() != RegularFileInputStream::Status::ok)
        return SampleDecoder::Result::invalid;
    return decodeIntoEntry (path, entry, false, shouldAbort, std::move (file));
}

MappingStore::StoredMarkers MappingStore::readStoredMarkers (const juce::String& path)
{
    StoredMarkers markers;
    if (! fileExists (path))
        return markers;

    std::unique_ptr<juce::AudioFormat> format;
    auto opened = openForReading (path, false, format);
    if (opened == nullptr)
        return markers;
    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (opened.release(), true));
    if (reader == nullptr)
        return markers;

    const auto& metadata = reader->metadataValues;
    if (metadata.containsKey ("MidiUnityNote"))
    {
        const auto note = metadata["MidiUnityNote"].trim();
        if (note.isNotEmpty() && note.containsOnly ("0123456789") && note.length() <= 3)
            markers.rootKey = note.getIntValue() <= 127 ? note.getIntValue() : -1;
    }
    markers.looped = SampleDecoder::readStoredLoop (metadata, markers.loopStart, markers.loopEnd);
    return markers;
}
