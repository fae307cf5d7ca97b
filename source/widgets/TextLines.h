#pragma once

#include <juce_graphics/juce_graphics.h>

/** Breaking a message into the lines of a place of a given width. Any
    thread (fonts are measured, nothing is drawn). */
namespace TextLines
{
/** Breaks text into lines no wider than width: at spaces, and a word wider
    than a line (a file's full path) after its last separator that fits, or
    anywhere when none does. Line breaks in the text are kept. */
juce::StringArray wrap (const juce::String& text, const juce::Font& font, float width);

/** The text broken as wrap() does into at most maxLines lines, the whole of
    it: when it needs more, the middle of the file path it names (from an
    absolute path's root to a ": ", the first after which the rest fits) is
    shortened to "...", keeping the path's start and the file's name as far
    as they fit, so that what follows the path, a failure's reason, stays
    whole. Only text that still does not fit is cut, at its end ("..."). */
juce::StringArray fit (const juce::String& text, const juce::Font& font, float width, int maxLines);
} // namespace TextLines
