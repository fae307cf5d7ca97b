#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivGraphicHelper;

/** What the section panels and pages share: the page fill, the knob
    row, the 0.5 reset and the dimming of an effect's settings while its "On"
    switch is off. Message thread. */
namespace effectpanel
{
/** y of every knob row on a page of height h. */
inline int knobRowY (int h) { return (h - 58) / 2 + 10; }

/** The page background: a section panel without title from y 2. */
void paintPage (juce::Component& page, KivGraphicHelper& helper, juce::Graphics& g);

/** Double-click (or Alt-click) returns the knob to the middle of its travel. */
void resetToMiddle (juce::Slider& knob);

/** Full alpha while on, 0.2 while off; a control already there is left alone. */
void dim (std::initializer_list<juce::Component*> controls, bool on);
} // namespace effectpanel
