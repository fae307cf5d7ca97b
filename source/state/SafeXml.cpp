#include "state/SafeXml.h"

#include "samples/BoundedFileReader.h"
#include "state/XmlValues.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <vector>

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

bool isValidUtf8 (const juce::String& text) noexcept
{
    const auto* bytes = text.toRawUTF8();
    const auto length = std::strlen (bytes);

    // A byte below 128 is a whole character whatever follows: the check
    // starts at the first other one, found eight bytes at a time.
    size_t start = 0;
    for (uint64_t word; start + sizeof (word) <= length; start += sizeof (word))
    {
        std::memcpy (&word, bytes + start, sizeof (word));
        if ((word & 0x8080808080808080ull) != 0)
            break;
    }
    return juce::CharPointer_UTF8::isValidString (bytes + start, (int) (length - start));
}

/** The framework's incrementToEndOfWhitespace. The four spaces of every
    document, and printable ASCII, read the same in every locale; any other
    character is asked of the library, as the parser asks it. */
void skipSpaces (Pointer& p) noexcept
{
    for (;;)
    {
        const auto c = (uint8_t) *p.getAddress();
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
        {
            p = Pointer (p.getAddress() + 1);
            continue;
        }
        if ((c > ' ' && c < 0x7f) || ! p.isWhitespace())
            return;
        ++p;
    }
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
            skipSpaces (input);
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
            // A byte below 128 is a whole character; any other is read as
            // the parser reads it.
            const auto* bytes = input.getAddress();
            for (;;)
            {
                const auto b = (uint8_t) *bytes;
                if (b >= 0x80)
                {
                    input = Pointer (bytes);
                    const auto character = *input;
                    if (character == quote || character == '&' || character == 0)
                        break;
                    ++input;
                    bytes = input.getAddress();
                    continue;
                }
                if (b == (uint8_t) quote || b == '&' || b == 0)
                {
                    input = Pointer (bytes);
                    break;
                }
                ++bytes;
            }
            const auto character = *input;
            if (character == quote)
            {
                ++input;
                return;
            }
            if (character == 0)
                outOfData = true;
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

/** The hash of a text, one character at a time from emptyHash. */
constexpr uint32_t emptyHash = 2166136261u;

inline uint32_t hashStep (uint32_t hash, uint8_t c) noexcept
{
    return (hash ^ c) * 16777619u;
}

/** Texts met in one document, each made once. Names: the framework's parser
    asks its pool (a lock and a binary search with a comparison of letters
    at each step) for every name of every element, while a document of
    thousands of zones repeats a few hundred names (the program's
    parameters, the zone's fields). Values: most of a zone's values are a
    handful of short texts ("0", "0.5", "127"), and a shared string is one
    allocation fewer per attribute; strings share their text until one is
    changed, so a shared value behaves as a copy of its own. */
template <typename Text>
class TextCache
{
public:
    explicit TextCache (size_t limit) : entries (64), maxTexts (limit) {}

    const Text& get (const char* start, size_t length, uint32_t hash)
    {
        const auto mask = entries.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask)
        {
            auto& entry = entries[i];
            if (entry.length == 0)
                break;
            if (entry.hash == hash && entry.length == length
                && std::memcmp (entry.text.getCharPointer().getAddress(), start, length) == 0)
                return entry.text;
        }

        // Beyond a bound (a document far from what the program writes),
        // each text is made on its own.
        if (used >= maxTexts)
        {
            spare = make (start, length);
            return spare;
        }
        if (2 * (used + 1) > entries.size())
            grow();
        ++used;
        auto& entry = place (hash);
        entry.hash = hash;
        entry.length = length;
        entry.text = make (start, length);
        return entry.text;
    }

private:
    struct Entry
    {
        uint32_t hash = 0;
        size_t length = 0;
        Text text;
    };

    /** As the framework's parser makes it: a name from the pool, a value by
        appending its characters to an empty string. */
    static Text make (const char* start, size_t length)
    {
        if constexpr (std::is_same_v<Text, juce::Identifier>)
        {
            return juce::Identifier (Pointer (start), Pointer (start + length));
        }
        else
        {
            juce::String text;
            text.appendCharPointer (Pointer (start), Pointer (start + length));
            return text;
        }
    }

    /** The empty entry where a text of this hash goes. */
    Entry& place (uint32_t hash)
    {
        const auto mask = entries.size() - 1;
        auto i = hash & mask;
        while (entries[i].length != 0)
            i = (i + 1) & mask;
        return entries[i];
    }

    void grow()
    {
        auto old = std::move (entries);
        entries = std::vector<Entry> (old.size() * 2);
        for (auto& entry : old)
            if (entry.length != 0)
                place (entry.hash) = std::move (entry);
    }

    std::vector<Entry> entries;
    size_t used = 0;
    const size_t maxTexts;
    Text spare;
};

/** The parser's name characters below 128. */
constexpr auto nameCharacters = [] {
    std::array<bool, 256> table {};
    for (int c = 0; c < 128; ++c)
        table[(size_t) c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                         || c == '-' || c == ':' || c == '.';
    return table;
}();

/** The framework's parser, step for step, on the form of text the program
    writes: ASCII names, attribute values with the framework's five named
    entities and numeric character references, whitespace between elements,
    a header. On anything else (text content, comments, CDATA, other
    entities, a name or a space that is not ASCII, the end of the text
    before the document element closes, whatever the framework calls an
    error) it gives up, and the caller asks the framework. Where it does not
    give up it builds the tree the framework builds: the same tags, the
    attributes in stored order with repeated names kept, the same bytes in
    every value, the same children in order.

    Where it wins: names come from a cache instead of the pool, and values
    are made in one piece. */
class CommonFormParser
{
public:
    explicit CommonFormParser (const juce::String& text) : p (text.toRawUTF8()) {}

    /** The tree, or null when it gave up. */
    std::unique_ptr<juce::XmlElement> run()
    {
        skipWhiteSpace (true);
        if (failed)
            return {};
        auto root = readElement (1);
        return failed ? nullptr : std::move (root);
    }

private:
    static bool isNameChar (uint8_t c) noexcept { return nameCharacters[c]; }

    void giveUp() noexcept { failed = true; }

    /** The framework's whitespace skip where only ASCII spaces are met; at
        the document's start also one processing instruction of ASCII
        characters (the header), which that skip steps over. */
    void skipWhiteSpace (bool atStart = false) noexcept
    {
        for (;;)
        {
            const auto c = (uint8_t) *p;
            if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            {
                ++p;
                continue;
            }
            if (c == '<' && p[1] == '?' && atStart)
            {
                atStart = false;
                const char* q = p + 2;
                for (; *q != 0 && ! (q[0] == '?' && q[1] == '>'); ++q)
                    if ((uint8_t) *q >= 0x80)
                        return giveUp();
                if (*q == 0)
                    return giveUp();
                p = q + 2;
                continue;
            }
            // The end of the text, another space or a character beyond
            // ASCII (the framework asks the locale), a comment or a
            // processing instruction.
            if (c == 0 || c < ' ' || c >= 0x80 || (c == '<' && (p[1] == '!' || p[1] == '?')))
                return giveUp();
            return;
        }
    }

    const juce::Identifier* readName() noexcept
    {
        const char* start = p;
        auto hash = emptyHash;
        for (; isNameChar ((uint8_t) *p); ++p)
            hash = hashStep (hash, (uint8_t) *p);
        // A letter beyond ASCII may go on the name.
        if (p == start || (uint8_t) *p >= 0x80)
        {
            giveUp();
            return nullptr;
        }
        return &names.get (start, (size_t) (p - start), hash);
    }

    /** readNextElement (true). */
    std::unique_ptr<juce::XmlElement> readElement (int depth)
    {
        if (depth > maxDepth)
            return giveUp(), nullptr;
        skipWhiteSpace();
        if (failed || *p != '<')
            return giveUp(), nullptr;
        ++p;
        const auto* tag = readName();
        if (tag == nullptr)
            return {};

        auto element = std::make_unique<juce::XmlElement> (*tag);
        XmlValues::AttributeAppender attributes (*element);
        for (;;)
        {
            skipWhiteSpace();
            if (failed)
                return {};
            const auto c = *p;
            if (c == '/' && p[1] == '>')
            {
                p += 2;
                return element;
            }
            if (c == '>')
            {
                ++p;
                readChildren (*element, depth);
                return failed ? nullptr : std::move (element);
            }

            const auto* name = readName();
            if (name == nullptr)
                return {};
            skipWhiteSpace();
            if (failed || *p != '=')
                return giveUp(), nullptr;
            ++p;
            skipWhiteSpace();
            const auto quote = *p;
            if (failed || (quote != '"' && quote != '\''))
                return giveUp(), nullptr;
            ++p;
            juce::String value;
            readQuotedValue (value, quote);
            if (failed)
                return {};
            attributes.append (*name, value);
        }
    }

    /** readQuotedString after the opening quote: runs of characters are
        appended as the framework appends them, raw. */
    void readQuotedValue (juce::String& value, char quote)
    {
        for (;;)
        {
            const auto c = *p;
            if (c == quote)
            {
                ++p;
                return;
            }
            if (c == '&')
            {
                readEntity (value);
                if (failed)
                    return;
                continue;
            }

            const char* start = p;
            auto hash = emptyHash;
            for (;;)
            {
                const auto b = (uint8_t) *p;
                if (b == (uint8_t) quote || b == '&' || b == 0)
                    break;
                hash = hashStep (hash, b);
                if (b >= 0x80)
                {
                    // The framework reads a character here: one that reads
                    // as ASCII (an overlong form) is left to it.
                    Pointer character (p);
                    if (*character < 0x80)
                        return giveUp();
                    ++character;
                    p = character.getAddress();
                    continue;
                }
                ++p;
            }
            if (*p == 0)
                return giveUp();
            // A short value of one run is shared with its equals.
            const auto length = (size_t) (p - start);
            if (value.isEmpty() && *p == quote && length <= 24)
                value = values.get (start, length, hash);
            else
                value.appendCharPointer (Pointer (start), Pointer (p));
        }
    }

    static bool startsWithIgnoringCase (const char* p, const char* lowerCase) noexcept
    {
        for (; *lowerCase != 0; ++p, ++lowerCase)
        {
            const auto c = *p;
            if (c != *lowerCase && ! (c >= 'A' && c <= 'Z' && c - 'A' + 'a' == *lowerCase))
                return false;
        }
        return true;
    }

    /** readEntity on its paths without an error. */
    void readEntity (juce::String& value)
    {
        ++p;
        const struct
        {
            const char* name;
            char character;
        } named[] = { { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }, { "lt;", '<' }, { "gt;", '>' } };
        for (const auto& entity : named)
            if (startsWithIgnoringCase (p, entity.name))
            {
                p += std::strlen (entity.name);
                value += entity.character;
                return;
            }

        if (*p != '#')
            return giveUp();
        ++p;
        int64_t charCode = 0;
        if (*p == 'x' || *p == 'X')
        {
            ++p;
            for (int digits = 0; *p != ';'; ++p)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (uint8_t) *p);
                if (digit < 0 || ++digits > 8)
                    return giveUp();
                charCode = (charCode << 4) | digit;
            }
        }
        else
        {
            int digits = 0;
            for (; *p != ';'; ++p)
            {
                if (*p < '0' || *p > '9' || ++digits > 12)
                    return giveUp();
                charCode = charCode * 10 + (*p - '0');
            }
            if (digits == 0)
                return giveUp();
        }
        ++p;
        value << (juce::juce_wchar) charCode;
    }

    /** readChildElements where every child is an element. */
    void readChildren (juce::XmlElement& parent, int depth)
    {
        const auto first = children.size();
        for (;;)
        {
            skipWhiteSpace();
            if (failed)
                return;
            if (*p != '<')
                return giveUp();
            if (p[1] == '/')
            {
                // The closing tag's name is not read, as by the framework.
                for (p += 2; *p != '>'; ++p)
                    if (*p == 0 || (uint8_t) *p >= 0x80)
                        return giveUp();
                ++p;
                break;
            }
            auto child = readElement (depth + 1);
            if (failed)
                return;
            children.push_back (std::move (child));
        }

        // Prepending is constant time: the children go in from the last one.
        for (auto i = children.size(); i > first; --i)
            parent.prependChildElement (children[i - 1].release());
        children.resize (first);
    }

    const char* p;
    bool failed = false;
    TextCache<juce::Identifier> names { 1 << 14 };
    TextCache<juce::String> values { 1 << 12 };
    std::vector<std::unique_ptr<juce::XmlElement>> children;
};
} // namespace

int nestingDepth (const juce::String& text)
{
    if (text.isEmpty())
        return 0;
    // The parser (and this walk) step through text a character at a time;
    // on a byte that claims more continuation bytes than the text has, that
    // step runs past the end.
    if (! isValidUtf8 (text))
        return -1;
    return DepthWalker (text.getCharPointer()).run();
}

std::unique_ptr<juce::XmlElement> parseCommonForm (const juce::String& text)
{
    // It steps over characters beyond ASCII as the parser does, trusting
    // their lead bytes: only in well-formed text.
    if (text.isEmpty() || ! isValidUtf8 (text))
        return nullptr;
    return CommonFormParser (text).run();
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    // The common form first. It reads no deeper than maxDepth and gives up
    // on every text the walk refuses for what it holds (a document type,
    // markup in an entity, an unfinished character reference, a processing
    // instruction where text begins), so a tree it builds is one the walk
    // lets through: the walk is needed only when the framework parses.
    if (auto tree = parseCommonForm (text))
        return tree;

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
