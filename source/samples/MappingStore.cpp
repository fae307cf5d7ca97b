#include "samples/MappingStore.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "samples/IKivSampleSearch.h"
#include "samples/BoundedAiffStream.h"
#include "samples/KivWavFile.h"
#include "samples/MappingLists.h"
#include "samples/Mpg123AudioFormat.h"
#include "samples/RomSamples.h"
#include "samples/SequentialFlacAudioFormat.h"

namespace
{
const char* const fileNotFoundText = "File not found";
const char* const tooBigText = "Sample too big";
const char* const invalidFormatText = "Invalid Format";

// Frames are counted in an int and a zone's data is addressed with int frame
// indexes, so a sample must stay below 2^31 - 1 frames.
constexpr juce::int64 maxFrames = 2147483647;

// No sample has more channels than this (only the first two are played).
constexpr unsigned int maxChannels = 64;

// Frames converted per read; also how often a running decode looks for a stop request.
constexpr int framesPerChunk = 65536;

// The most frames a byte of a compressed stream can decode to. FLAC's extreme
// is a constant subframe: about ten bytes for a block of 65535 frames; Vorbis
// and MP3 stay far below. A header claiming more than this cannot be true.
constexpr juce::int64 compressedFramesPerByte = 8192;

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

bool fileExists (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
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

// The largest length the stream can really hold: uncompressed frames take
// their bytes; compressed ones are bounded by the codec's best ratio.
bool lengthFitsStream (const juce::AudioFormatReader& reader, juce::AudioFormat& format, juce::int64 streamBytes)
{
    if (streamBytes < 0)
        return true; // unknown length: trust the reader

    const auto frames = reader.lengthInSamples;
    if (format.isCompressed())
        return frames / compressedFramesPerByte <= streamBytes;

    const auto bytesPerFrame = (juce::int64) juce::jmax (1, (int) reader.numChannels)
                             * juce::jmax (1, (int) reader.bitsPerSample / 8);
    return frames <= streamBytes / bytesPerFrame;
}

// Notes when a compressed reader asks for bytes that are not there: the sign
// of a stream that ends before the length its header promised (a FLAC
// header's total is trusted by the reader, which then pads with silence).
class EndWatchingStream : public juce::InputStream
{
public:
    explicit EndWatchingStream (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override
    {
        // Some decoders ask before they read.
        const bool exhausted = source->isExhausted();
        ranDry = ranDry || exhausted;
        return exhausted;
    }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const int got = source->read (destBuffer, maxBytesToRead);
        if (got <= 0 && maxBytesToRead > 0)
            ranDry = true;
        return got;
    }

    bool ranDry = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

// Readers decode a little ahead of what is asked; running dry this many frames
// before the promised end is truncation, not read-ahead.
constexpr juce::int64 truncationSlackFrames = 16384;
constexpr int compressedFramesPerChunk = 4096;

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

int leadingInteger (const juce::String& text)
{
    return text.trimStart().initialSectionContainingOnly ("-0123456789").getIntValue();
}
} // namespace

MappingStore::MappingStore (MappingLists& l, IKivSampleSearch* s)
    : lists (l),
      search (s),
      builtInWaveformNames (RomSamples::getNames()),
      defaultZone (std::make_unique<MappedSample>()),
      cipherKey (KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex()))
{
}

MappingStore::~MappingStore() = default;

//==============================================================================
MappedSample* MappingStore::findZone (int layer, int key, int velocity)
{
    auto& inner = lists.getLock();
    auto& list = lists.getLayer (layer);

    for (int i = 0;; ++i)
    {
        MappedSample* zone = nullptr;
        {
            const juce::ScopedLock sl (inner);
            if (i >= list.size())
                return defaultZone.get();
            zone = list.getUnchecked (i);
        }

        // The loading flag first: a zone being decoded has its other fields in flux.
        if (zone->loading)
            continue;
        if (zone->lowkey <= key && key <= zone->highkey && zone->velocitystart <= velocity
            && velocity <= zone->velocityend && zone->frameCount > 0)
            return zone;
    }
}

int MappingStore::indexOfMapping (int layer, const MappedSample* zone)
{
    const juce::ScopedLock outer (lock);
    for (int i = 0;; ++i)
    {
        auto* candidate = lists.getZone (layer, i);
        if (candidate == nullptr)
            return 0;
        if (candidate == zone)
            return i;
    }
}

bool MappingStore::containsMapping (int layer, const MappedSample* zone)
{
    const juce::ScopedLock outer (lock);
    for (int i = 0;; ++i)
    {
        auto* candidate = lists.getZone (layer, i);
        if (candidate == nullptr)
            return false;
        if (candidate == zone)
            return true;
    }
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
        if (candidate->slice != 0 && candidate->url.equalsIgnoreCase (zone->url))
            result.add (candidate);
    }

    if (result.size() > 1)
        std::stable_sort (result.begin(), result.end(),
                          [] (const MappedSample* a, const MappedSample* b) { return a->startsample < b->startsample; });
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

    if (path.isEmpty() || ! fileExists (path))
    {
        if (zone != nullptr)
            zone->statusText = fileNotFoundText;
        return nullptr;
    }

    const juce::File file (path);
    if (extensionOf (path) != ".kivwav")
    {
        auto stream = std::make_unique<juce::FileInputStream> (file);
        if (stream->failedToOpen())
            return nullptr;
        return stream;
    }

    juce::MemoryBlock bytes;
    try
    {
        if (! file.loadFileAsData (bytes))
            bytes.reset();
    }
    catch (const std::bad_alloc&)
    {
        bytes.reset();
    }

    KivWavFile::decipher (bytes.getData(), bytes.getSize(), getCipherKey());
    return std::make_unique<juce::MemoryInputStream> (std::move (bytes));
}

//==============================================================================
void MappingStore::decodeIntoZone (juce::String& path, MappedSample* zone, bool isRom, bool isNewSample,
                                   const std::function<bool()>& shouldAbort)
{
    if (zone == nullptr)
        return;

    zone->statusText = {};
    zone->frameCount = 0;
    if (path.isEmpty())
        return;

    const auto markFailed = [&] (const char* status, bool takePath) {
        if (takePath)
            zone->url = path;
        zone->statusText = status;
        zone->frameCount = 0;
        if (search != nullptr)
            search->sampleNotFound();
    };

    // Files that moved together with their preset are found beside it.
    if (! isRom && lists.findSampleData (path) == nullptr)
    {
        juce::StringArray candidates;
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
            markFailed (fileNotFoundText, false);
            return;
        }
        path = *found;
    }

    zone->isromsample = isRom ? 1 : 0;
    auto* entry = lists.getOrCreateSampleData (path);

    if (entry->isNew != 0 || entry->samples.empty())
    {
        const auto failure = decodeIntoEntry (path, *entry, isRom, shouldAbort);
        if (failure == DecodeResult::aborted)
        {
            zone->frameCount = 0;
            return;
        }
        if (failure != DecodeResult::ok)
        {
            markFailed (failure == DecodeResult::tooBig ? tooBigText : invalidFormatText, true);
            return;
        }
    }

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
        zone->startsample = 0;
        zone->endsample = frames;
        zone->loopstartsample = entry->loopStart;
        zone->loopendsample = entry->loopEnd;
        zone->loopenabled = entry->loopEnabled;
    }

    zone->validateRanges();
}

MappingStore::DecodeResult MappingStore::decodeIntoEntry (const juce::String& path, PooledSampleData& entry,
                                                          bool isRom, const std::function<bool()>& shouldAbort)
{
    auto format = formatForExtension (extensionOf (path), isRom);
    if (format == nullptr)
        return DecodeResult::invalid;

    auto opened = createInputStream (path, nullptr, isRom);
    if (opened == nullptr)
        return DecodeResult::invalid;
    if (dynamic_cast<Mpg123AudioFormat*> (format.get()) != nullptr && isOtherContainer (*opened))
        return DecodeResult::invalid;
    if (dynamic_cast<juce::WavAudioFormat*> (format.get()) != nullptr && ! wavChunksFitStream (*opened))
        return DecodeResult::invalid;
    if (dynamic_cast<juce::AiffAudioFormat*> (format.get()) != nullptr)
        opened = std::make_unique<BoundedAiffStream> (std::move (opened));

    const auto streamBytes = opened->getTotalLength();
    const bool compressed = format->isCompressed();
    auto stream = std::make_unique<EndWatchingStream> (std::move (opened));
    auto* watcher = stream.get();

    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.get(), false));
    if (reader == nullptr)
        return DecodeResult::invalid;
    stream.release(); // the reader owns it now
    // Opening may look at the end of the stream (Ogg finds its length there).
    watcher->ranDry = false;

    const auto length = reader->lengthInSamples;
    if (length <= 0 || reader->numChannels == 0 || reader->numChannels > maxChannels)
        return DecodeResult::invalid;
    // The framework's PCM readers convert a few kilobytes at a time, in whole
    // frames: a frame wider than that, or narrower than a byte, never advances
    // (or divides by zero). A damaged header can claim either.
    if (! compressed && (reader->bitsPerSample < 8 || reader->bitsPerSample > 64))
        return DecodeResult::invalid;
    if (length >= maxFrames)
        return DecodeResult::tooBig;
    // A header that claims more than the file holds is damaged, not a long sample.
    if (! lengthFitsStream (*reader, *format, streamBytes))
        return DecodeResult::invalid;

    const int n = (int) length;
    entry.samples.clear();

    try
    {
        entry.samples.reserve (2 * (size_t) n + 2 * (size_t) PooledSampleData::defaultWrapCount);

        juce::HeapBlock<int> left ((size_t) framesPerChunk, true), right ((size_t) framesPerChunk, true);
        int* channels[2] = { left.get(), right.get() };
        const bool isFloat = reader->usesFloatingPointData;
        float peak = 0.0f;

        const int chunk = compressed ? compressedFramesPerChunk : framesPerChunk;
        for (int start = 0; start < n; start += chunk)
        {
            if (shouldAbort && shouldAbort())
            {
                entry.samples = {};
                return DecodeResult::aborted;
            }

            const int count = juce::jmin (chunk, n - start);
            // A failed read gives silence rather than stale data of the previous
            // chunk; a codec that fails has met damaged data, and the file is refused.
            if (! reader->read (channels, 2, start, count, true))
            {
                if (compressed)
                {
                    entry.samples = {};
                    return DecodeResult::invalid;
                }
                juce::zeromem (left.get(), sizeof (int) * (size_t) count);
                juce::zeromem (right.get(), sizeof (int) * (size_t) count);
            }

            if (compressed && watcher->ranDry && (juce::int64) n - (start + count) > truncationSlackFrames)
            {
                entry.samples = {};
                return DecodeResult::invalid;
            }

            // Interleave in place; the storage was reserved for the whole sample.
            const auto offset = entry.samples.size();
            entry.samples.resize (offset + 2 * (size_t) count);
            float* out = entry.samples.data() + offset;
            if (isFloat)
            {
                // Float readers deliver their floats' bits in the int buffers.
                for (int i = 0; i < count; ++i)
                {
                    float l, r;
                    memcpy (&l, left.get() + i, sizeof (float));
                    memcpy (&r, right.get() + i, sizeof (float));
                    // A damaged float file may hold NaN or infinity; neither may reach a voice.
                    out[2 * i] = std::isfinite (l) ? l : 0.0f;
                    out[2 * i + 1] = std::isfinite (r) ? r : 0.0f;
                }
            }
            else
            {
                constexpr float scale = 1.0f / 2147483648.0f;
                for (int i = 0; i < count; ++i)
                {
                    out[2 * i] = (float) left[i] * scale;
                    out[2 * i + 1] = (float) right[i] * scale;
                }
            }
            for (int i = 0; i < 2 * count; ++i)
                peak = juce::jmax (peak, std::abs (out[i]));
        }

        entry.viewScaleFactor = peak > 0.0f ? 1.0f / peak : 1.0f;
        entry.sampleRate = (float) reader->sampleRate;
        entry.loopStart = 0;
        entry.loopEnd = n >= 2 ? n - 1 : 0;
        entry.loopEnabled = 0;

        // The lowest-numbered loop in the metadata wins.
        for (int k = 20; k >= 0; --k)
        {
            const auto startKey = "Loop" + juce::String (k) + "Start";
            const auto endKey = "Loop" + juce::String (k) + "End";
            if (reader->metadataValues.containsKey (startKey) && reader->metadataValues.containsKey (endKey))
            {
                entry.loopStart = leadingInteger (reader->metadataValues[startKey]);
                entry.loopEnd = leadingInteger (reader->metadataValues[endKey]);
                entry.loopEnabled = 1;
            }
        }

        entry.appendWrapValues();
    }
    catch (const std::bad_alloc&)
    {
        entry.samples = {};
        return DecodeResult::tooBig;
    }

    return DecodeResult::ok;
}
