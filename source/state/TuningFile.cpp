#include "state/TuningFile.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "params/MicroTuning.h"
#include "params/NumberText.h"
#include "samples/BoundedFileReader.h"

namespace TuningFile
{
namespace
{
    juce::String sectionOf (const juce::String& text)
    {
        // "[Exact Tuning]" wins wherever it stands; the plain section is the fallback.
        for (const char* header : { "[Exact Tuning]", "[Tuning]" })
        {
            const int start = text.indexOf (header);
            if (start < 0)
                continue;
            const int from = start + (int) std::strlen (header);
            const int end = text.indexOfChar (from, '[');
            return end < 0 ? text.substring (from) : text.substring (from, end);
        }
        return {};
    }
} // namespace

juce::int64 leadingInteger (const juce::String& text)
{
    return NumberText::readInt64 (text);
}

void apply (const juce::String& text, MicroTuning& tuning)
{
    juce::StringArray lines;
    lines.addTokens (sectionOf (text), "\n", {});

    for (const auto& line : lines)
    {
        if (! line.startsWith ("note"))
            continue;

        juce::StringArray pieces;
        pieces.addTokens (line.replace ("note", ""), "=", {});
        if (pieces.size() < 2)
            continue;

        const auto key = leadingInteger (pieces[0]);
        // Read as the file's own number type, then scaled: 6000.5 cents gives 60.005.
        // Text too large for a float reads as infinity and is skipped.
        const float cents = (float) NumberText::readDouble (pieces[1]);
        const float value = (float) ((double) cents * 0.01);
        if (key < 0 || key > 127 || ! std::isfinite (value) || ! (value >= 0.0f))
            continue;
        tuning.tuningTable[(size_t) key] = value;
    }
}

void loadFile (const juce::File& file, MicroTuning& tuning)
{
    tuning.tuningLock = false;
    for (size_t key = 0; key < tuning.tuningTable.size(); ++key)
        tuning.tuningTable[key] = (float) key;
    tuning.tuningFileName = file.getFileName();
    apply (BoundedFileReader::readTextOrEmpty (file, maxFileBytes), tuning);
}
} // namespace TuningFile
