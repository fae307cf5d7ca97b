#include "state/SafeXml.h"

#include "samples/BoundedFileReader.h"

#include <cstring>

namespace SafeXml
{
namespace
{
using Pointer = juce::String::CharPointerType;

bool isIdentifierChar (juce::juce_wchar c) noexcept
{
    // The parser's own definition of name characters. Below 128 every locale
    // agrees with this table, and a state of thousands of zones is nearly all
    // ASCII names: the library's wide-character test is asked only beyond it.
    if (c < 128)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == ':' || c == '.';
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

bool startsWith (Pointer p, const char* ascii) noexcept
{
    return juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (ascii), (int) strlen (ascii)) == 0;
}

/** Walks the text as the framework's XmlDocument reads it, keeping a depth
    count where the parser would recurse. Every branch mirrors one of the
    parser's: where they could differ, the walk counts an element more, never
    one less. */
class DepthWalker
{
public:
    explicit DepthWalker (Pointer text) : input (text) {}

    int run()
    {
        skipWhiteSpace();
        if (startsWith (input, "<?xml"))
        {
            const auto end = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));
            if (end.isEmpty())
                return 0; // the parser refuses the header
            input = end + 2;
            skipWhiteSpace();
        }
        if (startsWith (input, "<!DOCTYPE"))
            return -1;

        // readNextElement (true) of the document element, then the children
        // of every element it opens, as a loop over an explicit depth.
        const auto root = readElementStart();
        if (root != Opened::withChildren)
            return refused ? -1 : (root == Opened::closed ? 1 : 0);
        int depth = deepest = 1;

        while (depth > 0 && ! refused)
        {
            const auto step = readChildStep();
            if (step == ChildStep::parentEnds)
            {
                --depth;
                continue;
            }
            if (step == ChildStep::childClosed)
                deepest = juce::jmax (deepest, depth + 1);
            if (step == ChildStep::childOpened)
            {
                ++depth;
                deepest = juce::jmax (deepest, depth);
            }
        }
        return refused ? -1 : deepest;
    }

private:
    enum class Opened
    {
        none,          // no element: the caller's element ends
        closed,        // an element without children
        withChildren   // an element whose children follow
    };

    enum class ChildStep
    {
        parentEnds,
        sibling,       // text or CDATA
        childClosed,   // an element without children
        childOpened
    };

    juce::juce_wchar readNextChar() noexcept
    {
        const auto c = input.getAndAdvance();
        if (c == 0)
        {
            outOfData = true;
            --input;
        }
        return c;
    }

    void skipWhiteSpace()
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();
            if (input.isEmpty())
            {
                outOfData = true;
                return;
            }
            if (*input == '<')
            {
                if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    input += 4;
                    const auto close = input.indexOf (juce::CharPointer_ASCII ("-->"));
                    if (close < 0)
                    {
                        outOfData = true;
                        return;
                    }
                    input += close + 3;
                    continue;
                }
                if (input[1] == '?')
                {
                    input += 2;
                    const auto close = input.indexOf (juce::CharPointer_ASCII ("?>"));
                    if (close < 0)
                    {
                        outOfData = true;
                        return;
                    }
                    input += close + 2;
                    continue;
                }
            }
            return;
        }
    }

    /** The parser's entity reader. In element content, an unknown entity
        whose name starts with '<' is parsed by the framework as markup, nested
        inside the current element: such text is refused. */
    void readEntity (bool inContent)
    {
        ++input; // the ampersand
        if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("amp;"), 4) == 0)
            input += 4;
        else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("quot;"), 5) == 0
                 || input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("apos;"), 5) == 0)
            input += 5;
        else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("lt;"), 3) == 0
                 || input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("gt;"), 3) == 0)
            input += 3;
        else if (*input == '#')
        {
            ++input;
            if (*input == 'x' || *input == 'X')
            {
                ++input;
                for (int numChars = 0; input[0] != ';'; ++input)
                    if (juce::CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++numChars > 8)
                        break;
                // The framework steps over the next character even when it is
                // the end of the text, and reads on beyond it.
                if (input[0] == 0)
                {
                    refused = true;
                    outOfData = true;
                    return;
                }
                ++input;
            }
            else if (input[0] >= '0' && input[0] <= '9')
            {
                for (int numChars = 0;; ++input)
                {
                    const auto c = input[0];
                    if (c == 0)
                        return;
                    if (c == ';' || ++numChars > 12)
                        break;
                }
                ++input;
            }
        }
        else
        {
            const auto semicolon = input.indexOf ((juce::juce_wchar) ';');
            if (semicolon < 0)
                outOfData = true;
            else
            {
                if (inContent && *input == '<')
                    refused = true;
                input += semicolon + 1;
            }
        }
    }

    void readQuotedString()
    {
        const auto quote = readNextChar();
        while (! outOfData)
        {
            const auto c = readNextChar();
            if (c == quote)
                return;
            --input;
            if (c == '&')
            {
                readEntity (false);
                continue;
            }
            for (;;)
            {
                const auto character = *input;
                if (character == quote)
                {
                    ++input;
                    return;
                }
                if (character == '&')
                    break;
                if (character == 0)
                {
                    outOfData = true;
                    break;
                }
                ++input;
            }
        }
    }

    /** readNextElement's start: the tag and its attributes. */
    Opened readElementStart()
    {
        skipWhiteSpace();
        if (outOfData || *input != '<')
            return Opened::none;

        ++input;
        auto end = input;
        while (isIdentifierChar (*end))
            ++end;
        if (end == input)
        {
            skipWhiteSpace();
            end = input;
            while (isIdentifierChar (*end))
                ++end;
            if (end == input)
                return Opened::none;
        }
        input = end;

        for (;;)
        {
            skipWhiteSpace();
            const auto c = *input;
            if (c == '/' && input[1] == '>')
            {
                input += 2;
                return Opened::closed;
            }
            if (c == '>')
            {
                ++input;
                return Opened::withChildren;
            }
            if (! isIdentifierChar (c))
                return Opened::closed;

            while (isIdentifierChar (*input))
                ++input;
            skipWhiteSpace();
            if (readNextChar() != '=')
                return Opened::closed;
            skipWhiteSpace();
            if (*input != '"' && *input != '\'')
                return Opened::closed;
            readQuotedString();
        }
    }

    /** One pass of readChildElements' loop for the innermost open element. */
    ChildStep readChildStep()
    {
        const auto preWhiteSpace = input;
        skipWhiteSpace();
        if (outOfData)
            return ChildStep::parentEnds;

        if (*input == '<')
        {
            if (input[1] == '/')
            {
                const auto close = input.indexOf ((juce::juce_wchar) '>');
                if (close >= 0)
                    input += close + 1;
                return ChildStep::parentEnds;
            }
            if (input[1] == '!' && startsWith (input + 2, "[CDATA["))
            {
                input += 9;
                for (;;)
                {
                    const auto c = *input;
                    if (c == 0)
                    {
                        outOfData = true;
                        break;
                    }
                    if (c == ']' && input[1] == ']' && input[2] == '>')
                    {
                        input += 3;
                        break;
                    }
                    ++input;
                }
                return ChildStep::sibling;
            }

            switch (readElementStart())
            {
                case Opened::none: return ChildStep::parentEnds;
                case Opened::closed: return ChildStep::childClosed;
                case Opened::withChildren: return ChildStep::childOpened;
            }
        }

        // A character block, up to the next element.
        input = preWhiteSpace;
        for (;;)
        {
            const auto c = *input;
            if (c == '<')
            {
                if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    input += 4;
                    const auto close = input.indexOf (juce::CharPointer_ASCII ("-->"));
                    if (close < 0)
                    {
                        outOfData = true;
                        return ChildStep::parentEnds;
                    }
                    input += close + 3;
                    continue;
                }
                // A processing instruction right after the element's text
                // start: the parser skips it, comes back to the text, stops
                // at it again, and loops for ever.
                if (input == preWhiteSpace)
                {
                    refused = true;
                    return ChildStep::parentEnds;
                }
                return ChildStep::sibling;
            }
            if (c == 0)
            {
                outOfData = true;
                return ChildStep::parentEnds;
            }
            if (c == '&')
            {
                readEntity (true);
                if (refused)
                    return ChildStep::parentEnds;
                continue;
            }
            ++input;
        }
    }

    Pointer input;
    bool outOfData = false;
    bool refused = false;
    int deepest = 0;
};
} // namespace

int nestingDepth (const juce::String& text)
{
    if (text.isEmpty())
        return 0;
    // The parser (and this walk) step through text a character at a time;
    // on a byte that claims more continuation bytes than the text has, that
    // step runs past the end.
    const auto* bytes = text.toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) std::strlen (bytes)))
        return -1;
    return DepthWalker (text.getCharPointer()).run();
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    const int depth = nestingDepth (text);
    if (depth < 0 || depth > maxDepth)
        return nullptr;
    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> parse (const juce::File& file, juce::int64 maxBytes)
{
    juce::String text;
    if (BoundedFileReader::readText (file, maxBytes, text) != BoundedFileReader::Status::ok)
        return nullptr;
    return parse (text);
}

std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    // The framework's block: a magic number, the text's length, the text.
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return nullptr;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return nullptr;

    return parse (juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, length)));
}
} // namespace SafeXml
