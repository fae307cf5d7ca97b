#include "state/TuningFile.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "params/MicroTuning.h"
#include "params/NumberText.h"
#include "params/PitchRange.h"
#include "samples/BoundedFileReader.h"

namespace TuningFile
{
namespace
{
    struct Section
    {
        juce::String text;
        int firstLine = 1; // the number of the text's line the section starts on
    };

    Section sectionOf (const juce::String& text)
    {
        // "[Exact Tuning]" wins wherever it stands; the plain section is the fallback.
        for (const char* header : { "[Exact Tuning]", "[Tuning]" })
        {
            const int start = text.indexOf (header);
            if (start < 0)
                continue;
            const int from = start + (int) std::strlen (header);
            const int end = text.indexOfChar (from, '[');
            int line = 1;
            for (auto c = text.getCharPointer(), stop = c + from; c != stop; ++c)
                line += *c == '\n' ? 1 : 0;
            return { end < 0 ? text.substring (from) : text.substring (from, end), line };
        }
        return {};
    }

    /** Whether the text starts as a number does (white space, a sign, then
        a digit, or a point and a digit): the reader gives 0 for text
        without one, which is no tuning of 0 cents. */
    bool startsWithNumber (const juce::String& text)
    {
        auto c = text.getCharPointer();
        while (juce::CharacterFunctions::isWhitespace (*c))
            ++c;
        if (*c == '+' || *c == '-')
            ++c;
        if (*c == '.')
            ++c;
        return juce::CharacterFunctions::isDigit (*c);
    }
} // namespace

juce::int64 leadingInteger (const juce::String& text)
{
    return NumberText::readInt64 (text);
}

juce::Array<int> apply (const juce::String& text, MicroTuning& tuning)
{
    const auto section = sectionOf (text);
    juce::StringArray lines;
    lines.addTokens (section.text, "\n", {});

    juce::Array<int> skipped;
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (! line.startsWith ("note"))
            continue;

        juce::StringArray pieces;
        pieces.addTokens (line.replace ("note", ""), "=", {});
        const auto key = pieces.size() < 2 ? -1 : leadingInteger (pieces[0]);
        // Read as the file's own number type, then scaled: 6000.5 cents gives 60.005.
        // Text too large for a float reads as infinity and is skipped.
        const float cents = (float) NumberText::readDouble (pieces[1]);
        const float value = (float) ((double) cents * 0.01);
        if (key < 0 || key > 127 || ! startsWithNumber (pieces[1]) || ! std::isfinite (value) || ! (value >= 0.0f))
        {
            skipped.add (section.firstLine + i);
            continue;
        }
        tuning.tuningTable[(size_t) key] = PitchRange::pitch (value, (float) key);
    }
    return skipped;
}

void loadFile (const juce::File& file, MicroTuning& tuning)
{
    tuning.tuningLock = false;
    for (size_t key = 0; key < tuning.tuningTable.size(); ++key)
        tuning.tuningTable[key] = (float) key;
    tuning.tuningFileName = file.getFileName();
    tuning.setSkippedLines (file.getFileName(), apply (BoundedFileReader::readTextOrEmpty (file, maxFileBytes), tuning));
}
} // namespace TuningFile
