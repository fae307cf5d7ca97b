#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "state/SafeXml.h"

namespace
{
/** Depth of a parsed tree, walked without recursion. */
int treeDepth (const juce::XmlElement& root)
{
    int deepest = 0;
    std::vector<std::pair<const juce::XmlElement*, int>> stack { { &root, 1 } };
    while (! stack.empty())
    {
        const auto [element, depth] = stack.back();
        stack.pop_back();
        deepest = std::max (deepest, depth);
        for (auto* child = element->getFirstChildElement(); child != nullptr; child = child->getNextElement())
            if (! child->isTextElement())
                stack.emplace_back (child, depth + 1);
    }
    return deepest;
}

juce::String repeat (const juce::String& text, int times)
{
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
    const juce::String refused[] = {
        "<!DOCTYPE a [<!ENTITY e \"<b>&e;</b>\">]><a>&e;</a>",
        "<a>&<b><b><b>;</a>", // an unknown entity whose name is markup is parsed as elements
        "<a>&#x",             // the parser steps past the end of the text here
        "<a><?p?>text</a>",   // the parser goes round in circles here
        juce::String::fromUTF8 ("<a></a\xff\xff>", 9), // a lead byte promising more than follows
    };
    for (const auto& text : refused)
    {
        EXPECT_EQ (SafeXml::nestingDepth (text), -1) << text;
        EXPECT_EQ (SafeXml::parse (text), nullptr) << text;
    }
    EXPECT_NE (SafeXml::parse (juce::String ("<a>&unknown;</a>")), nullptr);
}

TEST (SafeXml, TheLimitSitsBetweenProgramDocumentsAndStackOverflows)
{
    const auto open = [] (int depth) { return repeat ("<e>", depth) + repeat ("</e>", depth); };
    EXPECT_NE (SafeXml::parse (open (SafeXml::maxDepth)), nullptr);
    EXPECT_EQ (SafeXml::parse (open (SafeXml::maxDepth + 1)), nullptr);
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
        const int length = 1 + random.nextInt (40);
        for (int i = 0; i < length; ++i)
            text << tokens[random.nextInt ((int) std::size (tokens))];

        const int counted = SafeXml::nestingDepth (text);
        if (counted < 0 || counted > 60)
            continue;
        if (auto tree = juce::parseXML (text))
            ASSERT_LE (treeDepth (*tree), counted) << text;
    }
}
