#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

/** Pictures kept for the life of the process, by name: a widget that draws
    the same costly thing in every editor (a knob, a shadow) draws it once and
    copies it after, in an editor opened again too. A name keeps one picture,
    drawn again when its look (a text the caller makes of all the picture
    depends on) or its size changes; the names in use bound what is kept.

    Thread contract: message thread. */
namespace KeptPictures
{
/** The picture kept as name, width x height pixels (at least 1 x 1), transparent
    where draw leaves it so; draw is called only when it must be drawn again. */
const juce::Image& get (const juce::String& name, const juce::String& look, int width, int height,
                        const std::function<void (juce::Graphics&)>& draw);
}
