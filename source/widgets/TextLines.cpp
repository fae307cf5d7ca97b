#include "widgets/TextLines.h"

namespace TextLines
{
namespace
{
/** Where the first absolute path in the text starts ("/", "\\" or a drive
    letter with its separator, at the text's start or after a space or a
    quote); -1 when there is none. */
int pathStart (const juce::String& text)
{
    for (int i = 0; i < text.length(); ++i)
    {
        if (i > 0 && text[i - 1] != ' ' && text[i - 1] != '"')
            continue;
        const auto c = text[i];
        if (c == '/' || c == '\\'
            || (juce::CharacterFunctions::isLetter (c) && text[i + 1] == ':' && (text[i + 2] == '\\' || text[i + 2] == '/')))
            return i;
    }
    return -1;
}

/** The text with the stretch from start to end kept to its first and last
    characters, kept in all, around "...": a third of them from the start,
    the rest (the file's name) from the end. */
juce::String shortened (const juce::String& text, int start, int end, int kept)
{
    const int head = kept / 3;
    return text.substring (0, start + head) + "..." + text.substring (end - (kept - head));
}

/** The first maxLines lines, the last one cut to the width with "...". */
juce::StringArray cutAt (juce::StringArray lines, const juce::Font& font, float width, int maxLines)
{
    lines.removeRange (maxLines, lines.size());
    auto last = lines[maxLines - 1];
    while (last.isNotEmpty() && font.getStringWidthFloat (last + "...") > width)
        last = last.dropLastCharacters (1);
    lines.set (maxLines - 1, last + "...");
    return lines;
}
} // namespace

juce::StringArray wrap (const juce::String& text, const juce::Font& font, float width)
{
    juce::StringArray lines;
    auto fits = [&] (const juce::String& s) { return font.getStringWidthFloat (s) <= width; };

    for (const auto& paragraph : juce::StringArray::fromLines (text))
    {
        juce::String line;
        for (auto word : juce::StringArray::fromTokens (paragraph, " ", {}))
        {
            const auto joined = line.isEmpty() ? word : line + " " + word;
            if (fits (joined))
            {
                line = joined;
                continue;
            }
            if (line.isNotEmpty())
                lines.add (line);
            while (word.length() > 1 && ! fits (word))
            {
                int end = word.length() - 1;
                while (end > 1 && ! fits (word.substring (0, end)))
                    --end;
                const auto separator = juce::jmax (word.substring (0, end).lastIndexOfChar ('/'),
                                                   word.substring (0, end).lastIndexOfChar ('\\'));
                if (separator > 0)
                    end = separator + 1;
                lines.add (word.substring (0, end));
                word = word.substring (end);
            }
            line = word;
        }
        lines.add (line);
    }
    return lines;
}

juce::StringArray fit (const juce::String& text, const juce::Font& font, float width, int maxLines)
{
    maxLines = juce::jmax (1, maxLines);
    auto lines = wrap (text, font, width);
    if (lines.size() <= maxLines)
        return lines;

    const auto fitsWith = [&] (const juce::String& candidate) { return wrap (candidate, font, width).size() <= maxLines; };
    if (const int start = pathStart (text); start >= 0)
    {
        // The path may itself hold ": " (a folder so named): each end is
        // tried in turn, the text's end last.
        for (int from = start;;)
        {
            const int separator = text.indexOf (from, ": ");
            const int end = separator < 0 ? text.length() : separator;
            from = end + 1;
            const int length = end - start;
            if (! fitsWith (shortened (text, start, end, 0)))
            {
                if (separator < 0)
                    break;
                continue;
            }
            // The most characters of the path that still fit.
            int fitting = 0, tooMany = length;
            while (tooMany - fitting > 1)
            {
                const int middle = (fitting + tooMany) / 2;
                (fitsWith (shortened (text, start, end, middle)) ? fitting : tooMany) = middle;
            }
            return wrap (shortened (text, start, end, fitting), font, width);
        }
    }
    return cutAt (lines, font, width, maxLines);
}
} // namespace TextLines
