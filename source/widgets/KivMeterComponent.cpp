/*
 * Shapes peaks into levels and paints them as light bars over a darker track. setLevels only
 * stores the limited values, so they show at the next paint.
 */
#include "widgets/KivMeterComponent.h"

#include <cmath>

namespace
{
float limitLevel (float level)
{
    // A NaN or a level past the ends would make the bar width undefined.
    return std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : 0.0f;
}
} // namespace

KivMeterComponent::KivMeterComponent (int m, bool s) : margin (m), stereo (s)
{
    setOpaque (true);
}

KivMeterComponent::~KivMeterComponent() = default;

float KivMeterComponent::levelForPeak (float peak)
{
    if (! std::isfinite (peak))
        return 0.0f;
    const float p = juce::jlimit (0.0f, 1.0f, peak);
    const float inverse = 1.0f - p;
    // The cube lifts low peaks: 0.5 gives 1 - 0.125 = 0.875.
    return limitLevel (1.0f - inverse * inverse * inverse);
}

void KivMeterComponent::setLevels (float left, float right)
{
    levelLeft = limitLevel (left);
    levelRight = limitLevel (right);
}

void KivMeterComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff232323));
    // At height 21 in stereo, h is 10 and each bar is 9 high: rows 0 to 8 and 11 to 19, with two
    // rows between them.
    const int h = stereo ? getHeight() / 2 : getHeight();
    const int gap = stereo ? 1 : 0;
    const int w = getWidth() - 2 * margin;

    g.setColour (juce::Colour (0xff353535));
    g.fillRect (margin, 0, w, h - gap);
    if (stereo)
        g.fillRect (margin, h + 1, w, h - gap);

    g.setColour (juce::Colour (0xff999999));
    g.fillRect (margin, 0, (int) (levelLeft * (float) w), h - gap);
    if (stereo)
        g.fillRect (margin, h + 1, (int) (levelRight * (float) w), h - gap);
}
