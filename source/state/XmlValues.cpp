#include "state/XmlValues.h"

#include <cmath>
#include <limits>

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

double readDouble (const juce::XmlElement& element, const juce::String& name, double fallback)
{
    if (! element.hasAttribute (name))
        return fallback;
    const double value = element.getStringAttribute (name).getDoubleValue();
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
    const double value = text.getDoubleValue();
    const auto narrowed = (float) (std::isfinite (value) ? value : (double) fallback);
    return std::isfinite (narrowed) ? narrowed : fallback;
}

int parseInt (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = juce::jmin ((int64_t) std::numeric_limits<int>::max() + 1, magnitude * 10 + (int64_t) (*p - '0'));

    const auto value = negative ? -magnitude : magnitude;
    return (int) juce::jlimit ((int64_t) std::numeric_limits<int>::min(), (int64_t) std::numeric_limits<int>::max(), value);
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

void writeReal (juce::XmlElement& element, const juce::String& name, float value)
{
    element.setAttribute (name, (double) value);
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

juce::XmlElement& ChildList::add (const juce::String& tag)
{
    children.push_back (std::make_unique<juce::XmlElement> (tag));
    return *children.back();
}
} // namespace XmlValues
