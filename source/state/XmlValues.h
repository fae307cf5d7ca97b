#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <vector>

/** How the program's documents spell numbers and find their sections.

    Element and attribute names are matched exactly (the framework's
    hasTagName and getChildByName ignore case). A real that is missing, is no
    number, is "nan" or "inf", or does not fit a 32-bit float counts as
    missing, so no stored text can put a non-finite value into the program.

    Any thread; pure functions.
*/
namespace XmlValues
{
/** The first child element with exactly this tag, or null. */
const juce::XmlElement* findChild (const juce::XmlElement& parent, const juce::String& tag);

/** True when the element's tag is exactly this text. */
bool hasTag (const juce::XmlElement& element, const juce::String& tag);

/** A real attribute narrowed to 32 bits; fallback when missing or not finite. */
float readReal (const juce::XmlElement& element, const juce::String& name, float fallback);

/** The real reading of a text (see readReal). */
float parseReal (const juce::String& text, float fallback);

/** The framework's getDoubleValue, bit for bit, but for an exponent past
    any double's range, which gives infinity or zero (NumberText). */
double parseDouble (const juce::String& text);

/** Same as a 64-bit real (the version of a document). */
double readDouble (const juce::XmlElement& element, const juce::String& name, double fallback);

/** An integer attribute: optional sign and leading digits, saturated to 32
    bits; text without digits gives 0; fallback only when missing. */
int readInt (const juce::XmlElement& element, const juce::String& name, int fallback);

/** The integer reading of a text (see readInt). */
int parseInt (const juce::String& text);

/** A boolean attribute as the framework reads it ("1", "true", "yes" ...). */
bool readBool (const juce::XmlElement& element, const juce::String& name, bool fallback);

/** The boolean reading of a text (see readBool). */
bool parseBool (const juce::String& text);

/** Truncation toward zero, saturated to the int range; NaN gives 0. */
int truncate (double value);

/** The text of a real as the documents store it: the framework's own
    spelling of a double (about sixteen significant digits, trailing zeros
    dropped: "0.5", "364.0", "1.0e7", "0.1000000014901161"), character for
    character, made without a stream (on Windows, the framework's own way). */
juce::String formatReal (double value);

/** Writes a 32-bit real the way the documents store it (see formatReal). */
void writeReal (juce::XmlElement& element, const juce::Identifier& name, float value);

// The two classes below reach the framework's attribute list of an element
// directly (see XmlValues.cpp): it offers no walk of its own, and no way to
// keep a repeated name.

/** The attributes of an element in stored order, in one walk of the list.
    The framework offers them by index only, and every index walks the list
    from its head: a zone of some fifty attributes read that way costs
    thousands of steps. The element must outlive the walk and stay unchanged. */
class AttributeWalk
{
public:
    explicit AttributeWalk (const juce::XmlElement& element) noexcept;

    /** Steps to the next attribute (the first on the first call); false past the last. */
    bool next() noexcept;

    const juce::Identifier& name() const noexcept;
    const juce::String& value() const noexcept;

private:
    const void* current = nullptr;
    const void* following = nullptr;
};

/** Gives an element that has no attributes yet its attributes, in constant
    time each and in order, keeping a repeated name as often as it comes, as
    the framework's own parser does (setAttribute searches the list and
    replaces a name it finds). */
class AttributeAppender
{
public:
    explicit AttributeAppender (juce::XmlElement& element) noexcept;

    void append (const juce::Identifier& name, const juce::String& value);

private:
    void* end;
};

/** The texts of reals written into many elements (a layer's zones, mostly
    of a few values): each value is spelled once (see formatReal) and its
    text shared after that, one allocation and one spelling fewer per
    attribute. Strings share their text until one is changed. One thread,
    for one document (a text depends on the thread's floating-point modes). */
class RealTexts
{
public:
    const juce::String& get (float value);

private:
    struct Entry
    {
        uint32_t bits = 0;
        bool used = false;
        juce::String text;
    };
    std::array<Entry, 256> entries;
};

/** The text of an integer as the framework writes it, the small ones
    shared. Any thread. */
juce::String integerText (int value);

/** Gives an element that has no children yet a long list of them, in
    constant time per child. The framework's addChildElement walks past every
    child already there, so a layer of n zones written one by one costs n²/2
    steps (100,000 zones: minutes on every host save). The children are handed
    to the parent, in the order they were added, when the list is destroyed. */
class ChildList
{
public:
    explicit ChildList (juce::XmlElement& parent);
    ~ChildList();

    /** A new child with this tag, after those added before it. */
    juce::XmlElement& add (const juce::Identifier& tag);

    /** The texts of the reals written into the children. */
    RealTexts& reals() noexcept { return realTexts; }

private:
    juce::XmlElement& parent;
    RealTexts realTexts;
    std::vector<std::unique_ptr<juce::XmlElement>> children;

    JUCE_DECLARE_NON_COPYABLE (ChildList)
};
} // namespace XmlValues
