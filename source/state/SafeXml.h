#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The one way XML from outside (host state blocks, preset files, preset
    banks) is parsed.

    The framework's parser recurses once per nesting level and has no limit,
    so a crafted document of a few thousand nested elements overflows a host
    thread's stack. Before parsing, the text is walked once with the parser's
    own tokenising rules but without recursion; a text that would nest deeper
    than maxDepth, or that carries what the parser expands into further
    markup (a document type declaration's entities, an unknown entity whose
    name is markup), reads past its end on (an unterminated hexadecimal
    character reference, a malformed UTF-8 sequence) or never finishes (a
    processing instruction where element text begins), is refused without
    being parsed. Text of the form the program itself writes needs no walk:
    a parser of ours that follows the framework's step for step on that
    form builds the framework's tree, without recursing deeper than the
    limit (see parseCommonForm).

    Any thread; needs only a few kilobytes of stack per call.
*/
namespace SafeXml
{
/** Far deeper than any document of the program (six levels), far shallower
    than what overflows a 256 KB stack. */
constexpr int maxDepth = 200;

/** The deepest element nesting the framework's parser would reach on the
    text, counted without recursion; never below the depth of the tree the
    parser builds. -1 for text that is refused whatever its depth. */
int nestingDepth (const juce::String& text);

/** The document element, or null when the text is not XML, nests deeper than
    the limit or has a document type declaration. Empty text elements are
    ignored, as the framework's parseXML does. */
std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

/** The tree the framework's parser builds, for text of the form the
    program writes (ASCII names, the framework's entities, no text content,
    comments or CDATA, at most maxDepth deep), built several times faster
    and without the walk; null for any other text, which parse() walks and
    hands to the framework. Text it reads is never text the walk refuses. */
std::unique_ptr<juce::XmlElement> parseCommonForm (const juce::String& text);

/** The largest document file read: a preset with its samples embedded is
    large, yet a gigabyte of text is already about 30 minutes of stereo audio. */
constexpr juce::int64 maxFileBytes = (juce::int64) 1 << 30;

/** A file's text through parse(). Null when the file is not a regular file,
    is larger than maxBytes or cannot be read (see BoundedFileReader). */
std::unique_ptr<juce::XmlElement> parse (const juce::File& file, juce::int64 maxBytes = maxFileBytes);

/** The document inside a host state block written by the framework's
    copyXmlToBinary ("VC2!", a 32-bit length, then the text), through parse().
    Null for anything else. */
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);
} // namespace SafeXml
