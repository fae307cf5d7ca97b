#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** A byte stream that shows a reader its source's bytes unchanged, but for a
    few fields that a scan of the source chose to show with other values: the
    bounded readers' streams (BoundedWavStream, BoundedAiffStream) lower a
    length or a count there before a reader of the framework believes it.
    Positions and lengths are the source's.

    Threads: any thread; one stream is used by one thread at a time.
*/
class PatchedInputStream : public juce::InputStream
{
public:
    ~PatchedInputStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destBuffer, int maxBytesToRead) override;

protected:
    explicit PatchedInputStream (std::unique_ptr<juce::InputStream> source);

    /** Shows value in the numBytes bytes (at most 8) from position, in the byte order given. */
    void patchField (juce::int64 position, juce::uint64 value, int numBytes, bool bigEndian);

    /** How many fields show other values. */
    int getNumPatchedFields() const { return (int) fields.size(); }

    std::unique_ptr<juce::InputStream> source;

private:
    struct Field
    {
        juce::int64 position; // of the field's first byte
        juce::uint64 value;   // what the reader sees there
        int numBytes;
        bool bigEndian;
    };

    std::vector<Field> fields;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatchedInputStream)
};
