#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class MappingLists;

/** The "sampledata" section: the decoded samples of the pool, each a
    "sample" element whose text is the Base64 form of its frames (32-bit
    little-endian floats, left and right interleaved, without the wrap values).

    The writer takes counted references to the entries under the pool's lock
    and encodes them after letting it go: a note-on's zone lookup waits on the
    same lock. Only entries that a zone plays are written: an entry that no
    settled zone points at may still be filling on a loader's thread.

    The reader fills pool entries in order; a stored value that is not finite
    reads as 0.

    Any thread; the reader runs inside the loading gate (voices reset).
*/
namespace EmbeddedSampleData
{
/** The "sampledata" element for every entry of the pool that a zone uses. */
std::unique_ptr<juce::XmlElement> create (MappingLists& lists);

/** Fills the pool from a "sampledata" element. shouldStop is asked between
    entries; returns false when it stopped early. */
bool read (const juce::XmlElement& sampleData, MappingLists& lists, const std::function<bool()>& shouldStop = {});
} // namespace EmbeddedSampleData
