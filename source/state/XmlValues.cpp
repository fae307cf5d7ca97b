#include "state/XmlValues.h"

#include "params/NumberText.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace XmlValues
{
const juce::XmlElement* findChild (const juce::XmlElement& parent, const juce::String& tag)
{
    for (auto* child = parent.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if (child->getTagName() == tag)
            return child;
    return nullptr;
}

bool hasTag (const juce::XmlElement& element, const juce::String& tag)
{
    return element.getTagName() == tag;
}

double parseDouble (const juce::String& text)
{
    return NumberText::readDouble (text);
}

double readDouble (const juce::XmlElement& element, const juce::String& name, double fallback)
{
    if (! element.hasAttribute (name))
        return fallback;
    const double value = parseDouble (element.getStringAttribute (name));
    return std::isfinite (value) ? value : fallback;
}

float readReal (const juce::XmlElement& element, const juce::String& name, float fallback)
{
    if (! element.hasAttribute (name))
        return fallback;
    return parseReal (element.getStringAttribute (name), fallback);
}

float parseReal (const juce::String& text, float fallback)
{
    const double value = parseDouble (text);
    const auto narrowed = (float) (std::isfinite (value) ? value : (double) fallback);
    return std::isfinite (narrowed) ? narrowed : fallback;
}

int parseInt (const juce::String& text)
{
    return NumberText::readInt (text);
}

int readInt (const juce::XmlElement& element, const juce::String& name, int fallback)
{
    if (! element.hasAttribute (name))
        return fallback;
    return parseInt (element.getStringAttribute (name));
}

bool readBool (const juce::XmlElement& element, const juce::String& name, bool fallback)
{
    if (! element.hasAttribute (name))
        return fallback;
    return parseBool (element.getStringAttribute (name));
}

bool parseBool (const juce::String& text)
{
    // As the framework's getBoolAttribute reads it.
    const auto first = *text.getCharPointer().findEndOfWhitespace();
    return first == '1' || first == 't' || first == 'y' || first == 'T' || first == 'Y';
}

int truncate (double value)
{
    if (std::isnan (value))
        return 0;
    if (value >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return (int) value;
}

#if ! JUCE_WINDOWS
namespace
{
/** The framework's shortening of a printed real, on a character buffer:
    trailing zeros of the fraction go (one stays after the point), and so do
    a "+" and leading zeros of the exponent, or the whole exponent when it is
    zero. Step for step the framework's own rule, which the stored texts of
    every document already written follow. */
juce::String shortened (const char* start, const char* end)
{
    auto trimStart = end;
    auto trimEnd = trimStart;
    auto exponentTrimStart = end;
    auto exponentTrimEnd = exponentTrimStart;
    char currentChar = 0;

    for (auto c = end - 1; c > start; --c)
    {
        currentChar = *c;

        if (currentChar == '0' && c + 1 == trimStart)
        {
            --trimStart;
        }
        else if (currentChar == '.')
        {
            if (trimStart == c + 1 && trimStart != end && *trimStart == '0')
                ++trimStart;
            break;
        }
        else if (currentChar == 'e' || currentChar == 'E')
        {
            auto next = c + 1;
            if (next != end)
            {
                if (*next == '-')
                    ++next;
                exponentTrimStart = next;
                if (next != end && *next == '+')
                    ++next;
                exponentTrimEnd = next;
            }

            while (next != end && *next++ == '0')
                exponentTrimEnd = next;

            if (exponentTrimEnd == end)
                exponentTrimStart = c;

            trimStart = c;
            trimEnd = trimStart;
        }
    }

    if (! ((trimStart != trimEnd && currentChar == '.') || exponentTrimStart != exponentTrimEnd))
        return juce::String (start, (size_t) (end - start));

    // The kept pieces, in order: up to trimStart, from trimEnd, with the
    // exponent's removed run left out.
    char joined[64];
    size_t length = 0;
    const auto append = [&] (const char* from, const char* to) {
        for (; from < to; ++from)
            joined[length++] = *from;
    };
    if (trimStart == trimEnd)
    {
        append (start, exponentTrimStart);
        append (exponentTrimEnd, end);
    }
    else if (exponentTrimStart == exponentTrimEnd)
    {
        append (start, trimStart);
        append (trimEnd, end);
    }
    else if (trimEnd == exponentTrimStart)
    {
        append (start, trimStart);
        append (exponentTrimEnd, end);
    }
    else
    {
        append (start, trimStart);
        append (trimEnd, exponentTrimStart);
        append (exponentTrimEnd, end);
    }
    return juce::String (joined, length);
}
} // namespace
#endif

juce::String formatReal (double value)
{
#if JUCE_WINDOWS
    // The framework's stream prints through the platform's C library there,
    // which need not round as std::to_chars does: its own way, unchanged.
    return juce::var (value).toString();
#else
    // The framework prints through a stream in the classic locale, as printf
    // would in the "C" locale; std::to_chars is specified to print the same
    // characters, with no stream or locale to set up per number.
    // The printer reads the value's bits, while to_chars asks whether it
    // equals zero first: with denormals read as zero (a host thread may run
    // so) a denormal would print as 0. It and what is no number, and any
    // rounding mode but the usual one (the printer follows the mode), take
    // the framework's own way.
    uint64_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    const bool subnormal = (bits & 0x7ff0000000000000ull) == 0 && (bits & 0x000fffffffffffffull) != 0;
    if (subnormal || ! std::isfinite (value) || std::fegetround() != FE_TONEAREST)
        return juce::var (value).toString();

    char printed[64];
    const auto print = [&] (std::chars_format format, int precision) {
        const auto result = std::to_chars (printed, printed + sizeof (printed), value, format, precision);
        jassert (result.ec == std::errc());
        return result.ptr;
    };

    const double magnitude = std::abs (value);
    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
        return shortened (printed, print (std::chars_format::scientific, 15));

    if ((double) (int) value == value)
    {
        const auto end = print (std::chars_format::fixed, 1);
        return juce::String (printed, (size_t) (end - printed));
    }

    // Sixteen significant digits.
    int places = 10;
    if (magnitude < 1.0)
    {
        if (magnitude >= 1.0e-3)
            places = magnitude >= 1.0e-1 ? 16 : (magnitude >= 1.0e-2 ? 17 : 18);
        else
            places = magnitude >= 1.0e-4 ? 19 : 20;
    }
    else if (magnitude < 1.0e3)
        places = magnitude < 1.0e1 ? 15 : (magnitude < 1.0e2 ? 14 : 13);
    else if (magnitude < 1.0e4)
        places = 12;
    else if (magnitude < 1.0e5)
        places = 11;

    return shortened (printed, print (std::chars_format::fixed, places));
#endif
}

const juce::String& RealTexts::get (float value)
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    auto& entry = entries[(bits * 0x9e3779b1u) >> 24];
    if (! entry.used || entry.bits != bits)
    {
        entry.bits = bits;
        entry.used = true;
        entry.text = formatReal ((double) value);
    }
    return entry.text;
}

juce::String integerText (int value)
{
    static const auto small = [] {
        std::array<juce::String, 258> texts;
        for (int i = -1; i <= 256; ++i)
            texts[(size_t) (i + 1)] = juce::String (i);
        return texts;
    }();
    return value >= -1 && value <= 256 ? small[(size_t) (value + 1)] : juce::String (value);
}

void writeReal (juce::XmlElement& element, const juce::Identifier& name, float value)
{
    element.setAttribute (name, formatReal ((double) value));
}

//==============================================================================
// The attribute list is a private member of the framework's element. Its
// address is taken in an explicit instantiation, where access is not
// checked: nothing of the framework is changed or copied, and a framework
// that lays its element out differently fails to compile here.
namespace
{
template <auto member>
struct AttributeListAccess
{
    friend constexpr auto attributeListMember() noexcept { return member; }
};

constexpr auto attributeListMember() noexcept;

template struct AttributeListAccess<&juce::XmlElement::attributes>;

using AttributeList = std::remove_reference_t<decltype (std::declval<const juce::XmlElement&>().*attributeListMember())>;
using AttributeNode = std::remove_pointer_t<decltype (std::declval<AttributeList&>().get())>;
using MutableAttributeList = juce::LinkedListPointer<AttributeNode>;

const AttributeNode* node (const void* p) noexcept
{
    return static_cast<const AttributeNode*> (p);
}
} // namespace

AttributeWalk::AttributeWalk (const juce::XmlElement& element) noexcept
    : following ((element.*attributeListMember()).get())
{
}

bool AttributeWalk::next() noexcept
{
    current = following;
    if (current == nullptr)
        return false;
    following = node (current)->nextListItem.get();
    return true;
}

const juce::Identifier& AttributeWalk::name() const noexcept
{
    return node (current)->name;
}

const juce::String& AttributeWalk::value() const noexcept
{
    return node (current)->value;
}

ChildList::ChildList (juce::XmlElement& p) : parent (p) {}

ChildList::~ChildList()
{
    // Prepending is constant time: the children go in from the last one.
    if (parent.getFirstChildElement() == nullptr)
    {
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            parent.prependChildElement (child->release());
        return;
    }

    for (auto& child : children)
        parent.addChildElement (child.release());
}

juce::XmlElement& ChildList::add (const juce::Identifier& tag)
{
    children.push_back (std::make_unique<juce::XmlElement> (tag));
    return *children.back();
}
AttributeAppender::AttributeAppender (juce::XmlElement& element) noexcept : end (&(element.*attributeListMember()))
{
    jassert (element.getNumAttributes() == 0);
}

void AttributeAppender::append (const juce::Identifier& name, const juce::String& value)
{
    auto* added = new AttributeNode (name, value);
    *static_cast<MutableAttributeList*> (end) = added;
    end = &added->nextListItem;
}
} // namespace XmlValues
