/*
 * Checks three things against juce::parseXML: the depth count taken before parsing, the guarded
 * parse, and the fast reading of common documents. Hand-written cases pin exact depths, refusals
 * and the limit; then two random generators compare the results over thousands of texts, and the
 * last test reads text that a KivCore wrote itself. The helpers treeDepth and describe turn a tree
 * into a number or a string, so that two trees can be compared. The random tests start from fixed
 * seeds and print the text they fail on.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "StateFixtures.h"
#include "state/SafeXml.h"

namespace
{
/** Depth of a parsed tree, walked without recursion. */
int treeDepth (const juce::XmlElement& root)
{
    int deepest = 0;
    // The root starts at depth 1, so that <a/> gives 1 just as SafeXml::nestingDepth counts it.
    // The pending elements lie in the vector's heap memory, so a very deep tree cannot exhaust the
    // call stack here.
    std::vector<std::pair<const juce::XmlElement*, int>> stack { { &root, 1 } };
    while (! stack.empty())
    {
        const auto [element, depth] = stack.back();
        stack.pop_back();
        deepest = std::max (deepest, depth);
        // Text is a child node in JUCE too, but it is not pushed: <a>text</a> gives 1, not 2.
        // Otherwise the result could not be compared with a count of tags.
        for (auto* child = element->getFirstChildElement(); child != nullptr; child = child->getNextElement())
            if (! child->isTextElement())
                stack.emplace_back (child, depth + 1);
    }
    return deepest;
}

juce::String repeat (const juce::String& text, int times)
{
    // Gathered in a std::string and converted once at the end, because callers ask for as many as
    // 100000 copies. Zero times gives an empty string.
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text.toStdString();
    return juce::String (result);
}
} // namespace

TEST (SafeXml, CountsNestingTheWayTheParserReadsIt)
{
    const struct
    {
        juce::String text;
        // The largest number of elements open at once, where a self-closed element counts as a
        // level of its own: <a><b/><b/><b/></a> gives 2. An unfinished <a already counts 1, and 0
        // means that no element was opened before the reading ended.
        int depth;
    } cases[] = {
        { "<a/>", 1 },
        { "<a><b/><b/><b/></a>", 2 },
        { "<?xml version=\"1.0\"?>\r\n<a><b><c/></b></a>", 3 },
        { "<a x=\"/>\"><b/></a>", 2 },                          // a slash inside a value does not close
        { "<a><!-- <b><b><b> --><c/></a>", 2 },                 // comments hide nothing from the count but tags
        { "<a><![CDATA[<b><b><b>]]></a>", 1 },
        { "<a>&lt;b&gt;<b/></a>", 2 },
        { "<a x='&amp;'><b y=\"</a>\"><c/></b></a>", 3 },
        { "</a></a><a><b/></a>", 0 },                           // the parser stops at the first close
        { "<a", 1 },
        { "", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SafeXml::nestingDepth (c.text), c.depth) << c.text;
}

TEST (SafeXml, RefusesWhatTheParserWouldExpandOrOverrun)
{
    // The last two entries pass their byte counts, 9 and 29, which cover the literals exactly. A
    // changed literal needs a new count, or the malformed bytes no longer stand just before the
    // end of the text.
    const juce::String refused[] = {
        "<!DOCTYPE a [<!ENTITY e \"<b>&e;</b>\">]><a>&e;</a>",
        "<a>&<b><b><b>;</a>", // an unknown entity whose name is markup is parsed as elements
        "<a>&#x",             // the parser steps past the end of the text here
        "<a><?p?>text</a>",   // the parser goes round in circles here
        juce::String::fromUTF8 ("<a></a\xff\xff>", 9), // a lead byte promising more than follows
        juce::String::fromUTF8 ("<a>0123456789abcdefghij</a\xff\xff>", 29), // also after a long plain run
    };
    for (const auto& text : refused)
    {
        // A refusal is -1, which keeps it apart from 0, the answer for a text without elements.
        EXPECT_EQ (SafeXml::nestingDepth (text), -1) << text;
        EXPECT_EQ (SafeXml::parse (text), nullptr) << text;
    }
    // The counterpart to the refusals above: an unknown entity with a plain name is still parsed,
    // so entities as such are no reason to refuse a text.
    EXPECT_NE (SafeXml::parse (juce::String ("<a>&unknown;</a>")), nullptr);
}

TEST (SafeXml, TheLimitSitsBetweenProgramDocumentsAndStackOverflows)
{
    // Builds well-formed nesting of an exact depth: open (2) is <e><e></e></e>. A null result can
    // then only come from the depth, and the pair of checks shows that maxDepth itself is still
    // allowed.
    const auto open = [] (int depth) { return repeat ("<e>", depth) + repeat ("</e>", depth); };
    EXPECT_NE (SafeXml::parse (open (SafeXml::maxDepth)), nullptr);
    EXPECT_EQ (SafeXml::parse (open (SafeXml::maxDepth + 1)), nullptr);
    EXPECT_NE (SafeXml::parseCommonForm (open (SafeXml::maxDepth)), nullptr) << "the fast reading goes as deep";
    EXPECT_EQ (SafeXml::parseCommonForm (open (SafeXml::maxDepth + 1)), nullptr) << "and no deeper";
    EXPECT_EQ (SafeXml::parse (repeat ("<e>", 100000)), nullptr) << "unterminated and deep";

    // Attributes whose values look like closing tags hide no depth.
    EXPECT_EQ (SafeXml::nestingDepth (repeat ("<a x=\"/>\">", 500)), 500);
    // Siblings are not depth.
    EXPECT_EQ (SafeXml::nestingDepth ("<m>" + repeat ("<map param=\"1\"/>", 5000) + "</m>"), 2);
}

TEST (SafeXml, NeverCountsLessThanTheTreeTheParserBuilds)
{
    // Random soup of the parser's tokens: whatever the walk accepts, the
    // parser's tree is no deeper than the walk said.
    const char* tokens[] = { "<a>", "</a>", "<b x=\"1\">", "<c/>", "/>", ">", "<", "\"", "'", "x=\"<d>\"",
                             "<!--", "-->", "<![CDATA[", "]]>", "<?p", "?>", "&amp;", "&", ";", "&#x41;",
                             "text", " ", "=", "<e y='/>'>", "</", "&#12" };
    juce::Random random (20261214);
    for (int round = 0; round < 20000; ++round)
    {
        juce::String text;
        // Between 1 and 40 tokens, since nextInt (40) gives 0 to 39.
        const int length = 1 + random.nextInt (40);
        for (int i = 0; i < length; ++i)
            text << tokens[random.nextInt ((int) std::size (tokens))];

        const int counted = SafeXml::nestingDepth (text);
        // The bound is only promised for texts the walk accepts, so refused ones are skipped.
        if (counted < 0 || counted > 60)
            continue;
        if (auto tree = juce::parseXML (text))
        {
            // Only an upper bound is asked for. Counting too much merely refuses a text early,
            // while counting too little would let the recursive parser go deeper than the limit
            // allows.
            ASSERT_LE (treeDepth (*tree), counted) << text;
        }
    }
}

namespace
{
/** Everything of a tree: tags, attributes in stored order with the bytes of
    their values, text elements, children in order. */
std::string describe (const juce::XmlElement& element)
{
    // Text nodes have no tag or attributes and end the recursion. The brackets keep values apart
    // from the markup around them: <a x='1'>hi</a> becomes <a x=[1]>T[hi]</>.
    if (element.isTextElement())
        return "T[" + element.getText().toStdString() + "]";
    std::string out = "<" + element.getTagName().toStdString();
    for (int i = 0; i < element.getNumAttributes(); ++i)
        out += " " + element.getAttributeName (i).toStdString() + "=[" + element.getAttributeValue (i).toStdString() + "]";
    out += ">";
    for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        out += describe (*child);
    return out + "</>";
}

/** Documents of the program's form with every variation it may meet, and
    now and then something the fast reading must leave to the framework. */
class DocumentMaker
{
public:
    explicit DocumentMaker (juce::Random& r) : random (r) {}

    std::string document()
    {
        // An entry listed twice is drawn twice as often, so two of five documents start without
        // any white space.
        std::string out = pick ({ "", "", " ", "\n", "\r\n\t" });
        if (random.nextInt (3) == 0)
            out += pick ({ "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version='1.0'?>\n\n", "<?p x?>",
                           "<!DOCTYPE a [<!ENTITY e \"x\">]>" });
        out += space();
        element (out, 0);
        out += pick ({ "", "\n", "  trailing", "<x/>" });
        return mutate (out);
    }

private:
    // The choices must not be empty, because nextInt needs a positive bound. The returned pointer
    // outlives the list only because callers pass string literals.
    const char* pick (std::initializer_list<const char*> choices)
    {
        return choices.begin()[random.nextInt ((int) choices.size())];
    }

    const char* space()
    {
        // Three times in four this is nothing or one blank. Among the rarer picks, form feed,
        // vertical tab and the no-break space are not white space in XML, and a comment is not
        // allowed inside a tag, so some tags become ill-formed here.
        return random.nextInt (4) != 0 ? pick ({ "", " " })
                                       : pick ({ "\n  ", "\t", "\r\n", "  ", "\f", "\v", "\xc2\xa0", "<!-- c -->" });
    }

    std::string name()
    {
        if (random.nextInt (20) == 0)
            return pick ({ "\xc3\xa4", "a\xc3\xa4", "1a", "-", ":x", "" });
        return pick ({ "a", "b", "rootkey", "url", "x:y", "_n", "n.1", "multisample", "volume", "A" });
    }

    std::string value (char quote)
    {
        std::string out;
        const int pieces = random.nextInt (5);
        for (int i = 0; i < pieces; ++i)
        {
            if (random.nextInt (3) != 0)
            {
                // The only quote added is the kind that does not enclose the value, so a value
                // never ends early before mutate has been at it.
                out += pick ({ "x", "0.5", "/tmp/Kl\xc3\xa4nge/a b.wav", "\xe2\x82\xac", "\xf0\x9f\x98\x80", " ", "\t",
                               "\n", "\r\n", ">", "/>", "=", quote == '"' ? "'" : "\"" });
                continue;
            }
            // References in many spellings and at the edges of what is valid: wrong case, no
            // digits, no semicolon, and &#1114112;, one past the highest Unicode code point.
            out += pick ({ "&amp;", "&AMP;", "&Quot;", "&quot;", "&apos;", "&lt;", "&gt;", "&#228;", "&#x41;",
                           "&#X20AC;", "&#x;", "&#0;", "&#1114112;", "&#123456789012;", "&#1234567890123;",
                           "&#x123456789;", "&#xG;", "&#12a;", "&#;", "&unknown;", "&", "&amp", "<" });
        }
        return out;
    }

    void element (std::string& out, int depth)
    {
        const auto tag = name();
        out += "<" + tag;
        // Up to five attributes from a short list of names, so one tag can carry the same name
        // twice.
        const int attributes = random.nextInt (6);
        for (int i = 0; i < attributes; ++i)
        {
            const char quote = random.nextBool() ? '"' : '\'';
            // The leading separator is never empty, which keeps an attribute from running into the
            // tag name or the value before it.
            out += pick ({ " ", " ", "\n    ", "\t" }) + name() + space() + "=" + space() + quote + value (quote) + quote;
        }
        out += space();
        // The cap is what surely ends the recursion. An element that stays open has two children
        // on average, and two elements in three stay open, so without it each element would bring
        // about 1.3 more.
        if (depth >= 4 || random.nextInt (3) == 0)
        {
            out += "/>";
            return;
        }
        out += ">";
        const int children = random.nextInt (5);
        for (int i = 0; i < children; ++i)
        {
            out += space();
            if (random.nextInt (25) == 0)
                out += pick ({ "text", "<![CDATA[c]]>", "<?p?>", "&amp;", "<!-- c -->", "< a/>", "&<b>;", "&#x" });
            else
                element (out, depth + 1);
        }
        out += space();
        // One closing tag in ten does not match. The test does not expect a particular outcome for
        // it, only that all readings agree.
        out += random.nextInt (10) == 0 ? "</other>" : "</" + tag + ">";
    }

    std::string mutate (std::string text)
    {
        // Three documents in four stay as they were built.
        if (random.nextInt (4) != 0 || text.empty())
            return text;
        const int edits = 1 + random.nextInt (3);
        for (int i = 0; i < edits && ! text.empty(); ++i)
        {
            // Positions are bytes, so an edit can cut a UTF-8 sequence in half. The loop stops
            // once the text is empty, because nextInt could not draw a position then.
            const auto at = (size_t) random.nextInt ((int) text.size());
            switch (random.nextInt (3))
            {
                case 0: text.erase (at, (size_t) random.nextInt (8)); break;
                case 1: text.insert (at, pick ({ "<", ">", "\"", "'", "&", "/", "=", " ", "\xc3", "<a>", "</a>" })); break;
                default: text.resize (at); break;
            }
        }
        return text;
    }

    juce::Random& random;
};
} // namespace

TEST (SafeXml, TheFastReadingBuildsTheFrameworksTreeOrLeavesTheTextToIt)
{
    juce::Random random (20261215);
    DocumentMaker maker (random);
    // Counts which way each text went. If a change to DocumentMaker sent nearly everything one
    // way, the comparisons would still pass while testing little; the minimums at the end catch
    // that.
    int fast = 0, leftToTheFramework = 0;
    for (int round = 0; round < 60000; ++round)
    {
        const auto bytes = maker.document();
        const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
        const int depth = SafeXml::nestingDepth (text);
        const bool walkAccepts = depth >= 0 && depth <= SafeXml::maxDepth;

        // What parse() gives is what the walk and the framework give.
        const auto safe = SafeXml::parse (text);
        // The framework is asked only when the walk accepts the text, because among the refused
        // ones are texts on which it loops or reads past the end.
        const auto reference = walkAccepts ? juce::parseXML (text) : nullptr;
        ASSERT_EQ (safe == nullptr, reference == nullptr) << bytes;
        if (reference != nullptr)
        {
            ASSERT_EQ (describe (*safe), describe (*reference)) << bytes;
        }

        // A text read the fast way is one the walk lets through, as deep as
        // the walk counted.
        if (const auto tree = SafeXml::parseCommonForm (text))
        {
            ++fast;
            // This has to come before the comparison of trees: without an accepting walk there is
            // no reference, and describe would be given a null tree.
            ASSERT_TRUE (walkAccepts) << bytes;
            ASSERT_EQ (treeDepth (*tree), depth) << bytes;
            ASSERT_EQ (describe (*tree), describe (*reference)) << bytes;
        }
        else
            ++leftToTheFramework;
    }
    // Both ways were taken often.
    EXPECT_GT (fast, 3000);
    EXPECT_GT (leftToTheFramework, 3000);
}

TEST (SafeXml, TheProgramsOwnDocumentsTakeTheFastReading)
{
    // A host state and a preset text, with names that need every escape.
    KivCore core;
    auto& loader = *core.getAudioDataLoader();
    {
        const juce::ScopedLock sl (loader.getMappingStore().getLock());
        const char* urls[] = { "/tmp/Kl\xc3\xa4nge/a&b \"q\" <x>.wav", "/tmp/\xe2\x82\xac/'s'.wav", "Saw" };
        // Twelve zones over four layers and three urls give every layer each url once.
        for (int i = 0; i < 12; ++i)
        {
            auto* zone = loader.getMappingLists().addMappedSample (i % 4);
            zone->url = juce::String::fromUTF8 (urls[i % 3]);
            zone->isromsample = i % 3 == 2 ? 1 : 0;
            zone->pan = 0.1f * (float) i;
        }
    }
    core.getParams()->programName = juce::String::fromUTF8 ("P\xc3\xa4 & <1>\ttab\nline");

    const auto block = statefixtures::stateOf (core);
    // The text lies between the first eight bytes and the last one, so a block of 109 bytes holds
    // 100 bytes of text. The offsets must follow the layout of the block stateOf returns.
    const auto hostText = juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    const auto presetText = core.createStateXml ("Preset", "/tmp").toString();
    for (const auto& text : { hostText, presetText })
    {
        const auto fast = SafeXml::parseCommonForm (text);
        const auto reference = juce::parseXML (text);
        // Must not be null even though SafeXml::parse could still read the text: the program's own
        // documents are meant to take the fast way.
        ASSERT_NE (fast, nullptr) << text;
        ASSERT_NE (reference, nullptr);
        EXPECT_EQ (describe (*fast), describe (*reference));
    }
    // Guards the test itself: without escapes in the text, the comparison above would say nothing
    // about decoding them.
    EXPECT_TRUE (hostText.contains ("Kl&#228;nge/a&amp;b &quot;q&quot; &lt;x&gt;.wav")) << "the escapes were met";
}
