#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

#include "widgets/KivColourIds.h"

class KivIconButtonComponent;

/** Applies a colour scheme: the eight scheme colours and the framework and
    widget colours derived from them go into a look-and-feel's table (the
    shared instance's, in the editor), and the section lock icons take the
    scheme. Nothing is repainted: the caller repaints.

    Thread contract: message thread.
*/
class KivColourScheme
{
public:
    using Colours = std::array<juce::Colour, KivColourIds::numSchemeColours>;

    /** The default scheme, in scheme order. */
    static Colours getDefaultColours();

    /** The scheme from eight 32-bit ARGB values in scheme order (as the settings hold them). */
    static Colours fromArgb (const std::array<juce::uint32, KivColourIds::numSchemeColours>& argb);

    /** Writes the eight colours in scheme order, then the derived ids in their fixed order. */
    static void apply (juce::LookAndFeel& lookAndFeel, const Colours& colours);

    /** Lock icons: unlocked in background blended 0.3 toward text (hover brighter),
        locked in the slider-arc colour. Reads the colours from the look-and-feel. */
    static void applyToLockButtons (const juce::LookAndFeel& lookAndFeel, const juce::Array<KivIconButtonComponent*>& lockButtons);

    /** Of text and background, the one whose brightness lies further from the border's; ties give the background. */
    static juce::Colour contrastPick (juce::Colour text, juce::Colour background, juce::Colour border);
};
