/*
 * Turns pool entries into XML elements and back. On the way out, create gathers the played entries
 * and their names while it holds the lists' lock, then encodes frames from its own references once
 * the lock is released. On the way in, read takes one element at a time, sets rate, loop and view
 * values on the pool entry, then decodes the text and hands the floats to setFrames. Both
 * directions fix the byte order, so the text means the same on either kind of host.
 */
#include "state/EmbeddedSampleData.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "samples/MappingLists.h"
#include "samples/PooledSampleData.h"
#include "samples/SampleRates.h"
#include "state/XmlValues.h"

namespace EmbeddedSampleData
{
namespace
{
using namespace XmlValues;

juce::String encodeFrames (const PooledSampleData& entry)
{
    // The subtraction is signed so that a wrapCount above the array size gives 0 rather than a
    // huge unsigned count. With 10 values and a wrapCount of 4, the first 6 are encoded, 24 bytes.
    const auto values = (size_t) juce::jmax ((int64_t) 0, (int64_t) entry.samples.size() - (int64_t) entry.wrapCount);
    if (values == 0)
        return {};

   #if JUCE_LITTLE_ENDIAN
    return juce::Base64::toBase64 (entry.samples.data(), values * sizeof (float));
   #else
    juce::MemoryBlock bytes (values * sizeof (float));
    auto* out = static_cast<juce::uint32*> (bytes.getData());
    for (size_t i = 0; i < values; ++i)
    {
        // The float's bits pass through an integer, since swapped bytes held as a float might not
        // survive a copy unchanged.
        juce::uint32 word;
        std::memcpy (&word, &entry.samples[i], sizeof (word));
        out[i] = juce::ByteOrder::swapIfBigEndian (word);
    }
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
   #endif
}

bool isPlayedByAZone (MappingLists& lists, const PooledSampleData* entry)
{
    for (int layer = 0; layer < MappingLists::numLayers; ++layer)
        for (auto* zone : lists.getLayer (layer))
            if (zone->sampleData == entry && ! zone->loading)
                return true;
    return false;
}
} // namespace

std::unique_ptr<juce::XmlElement> create (MappingLists& lists)
{
    // The names are read under the lock too: an entry is renamed under it
    // when its sample is saved under another file's name.
    juce::ReferenceCountedArray<PooledSampleData> entries;
    // Runs parallel to entries: both grow together under one hold of the lock, so names[i] belongs
    // to entries[i] below.
    juce::StringArray names;
    {
        const juce::ScopedLock sl (lists.getLock());
        for (int i = 0; i < lists.getPoolSize(); ++i)
            if (auto* entry = lists.getPoolEntry (i); entry != nullptr && isPlayedByAZone (lists, entry))
            {
                entries.add (entry);
                names.add (entry->name);
            }
    }

    auto sampleData = std::make_unique<juce::XmlElement> ("sampledata");
    for (int i = 0; i < entries.size(); ++i)
    {
        const auto* entry = entries.getUnchecked (i).get();
        auto* sample = sampleData->createNewChildElement ("sample");
        sample->setAttribute ("url", names[i]);
        writeReal (*sample, "samplerate", entry->sampleRate);
        sample->setAttribute ("loopenabled", entry->loopEnabled != 0 ? 1 : 0);
        sample->setAttribute ("loopstart", entry->loopStart);
        sample->setAttribute ("loopend", entry->loopEnd);
        writeReal (*sample, "viewscalefactor", entry->viewScaleFactor);
        sample->addTextElement (encodeFrames (*entry));
    }
    return sampleData;
}

bool read (const juce::XmlElement& sampleData, MappingLists& lists, const std::function<bool()>& shouldStop)
{
    for (auto* sample = sampleData.getFirstChildElement(); sample != nullptr; sample = sample->getNextElement())
    {
        // Entries filled before the stop keep their new contents; nothing is rolled back here.
        if (shouldStop && shouldStop())
            return false;
        if (sample->isTextElement())
            continue;

        auto* entry = lists.getOrCreateSampleData (sample->getStringAttribute ("url"));
        // The stored number itself decides and is named when refused: as a
        // float, 10^12 would read 999999995904.
        const auto rate = juce::jmax (0.0, readDouble (*sample, "samplerate", 0.0));
        entry->sampleRate = (float) rate;
        // A missing, negative or zero rate arrives here as 0 and leaves no refusal text. Assigning
        // in both cases also clears a text left from an earlier read.
        entry->refusedRate = rate == 0.0 || SampleRates::accepts (rate) ? juce::String() : SampleRates::toText (rate);
        entry->loopEnabled = readBool (*sample, "loopenabled", false) ? 1 : 0;
        entry->loopStart = truncate (readDouble (*sample, "loopstart", 0.0));
        entry->loopEnd = truncate (readDouble (*sample, "loopend", 0.0));
        entry->viewScaleFactor = readReal (*sample, "viewscalefactor", 0.0f);

        // What the decoder produced before a character outside the alphabet is used.
        juce::MemoryOutputStream bytes;
        juce::Base64::convertFromBase64 (bytes, sample->getAllSubText());

        // Integer division drops an incomplete last float: 10 decoded bytes give 2 values.
        const auto count = bytes.getDataSize() / sizeof (float);
        try
        {
            std::vector<float> values (count);
            const auto* raw = static_cast<const char*> (bytes.getData());
            for (size_t i = 0; i < count; ++i)
            {
                float value;
                const auto word = juce::ByteOrder::littleEndianInt (raw + i * sizeof (float));
                std::memcpy (&value, &word, sizeof (value));
                values[i] = std::isfinite (value) ? value : 0.0f;
            }
            entry->setFrames (values.data(), values.size());
        }
        catch (const std::bad_alloc&)
        {
            // When memory runs out the entry ends up without frames but keeps the values set
            // above, and the loop goes on to the next element.
            entry->samples = {};
        }
    }
    return true;
}
} // namespace EmbeddedSampleData
