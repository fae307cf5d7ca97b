/*
 * Draws a slider as a filled bar under its value text and reports hover, drag and wheel to the
 * callback. Bar and text both start from getProportion(), the value's place in the range, so the
 * range's own units are not shown. Drag and wheel go through juce::Slider before the report, so
 * the callback reads the value already moved.
 */
#include "widgets/SimpleSlider.h"

#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivShowOnDisplayCallback.h"

#include <cmath>

SimpleSlider::SimpleSlider() : juce::Slider (juce::String())
{
}

SimpleSlider::~SimpleSlider() = default;

void SimpleSlider::setShowOnDisplayCallback (KivShowOnDisplayCallback* callback)
{
    showOnDisplayCallback = callback;
}

void SimpleSlider::mouseEnter (const juce::MouseEvent&)
{
    if (showOnDisplayCallback != nullptr)
        showOnDisplayCallback->showOnDisplay (this);

    repaint();
}

void SimpleSlider::mouseDrag (const juce::MouseEvent& e)
{
    // A disabled slider keeps its value, but the drag is still reported.
    if (isEnabled())
        juce::Slider::mouseDrag (e);

    if (showOnDisplayCallback != nullptr)
        showOnDisplayCallback->showOnDisplay (this);
}

void SimpleSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    juce::Slider::mouseWheelMove (e, wheel);

    if (showOnDisplayCallback != nullptr)
        showOnDisplayCallback->showOnDisplay (this);
}

double SimpleSlider::getProportion() const
{
    const auto span = getMaximum() - getMinimum();
    // A range of zero width gives 0 rather than a division by zero.
    return span != 0.0 ? (getValue() - getMinimum()) / span : 0.0;
}

juce::String SimpleSlider::getDisplayText() const
{
    auto shown = getProportion();

    if (bipolar)
        shown = shown * 2.0 - 1.0;

    // The factor comes after the bipolar mapping: a proportion of 0.75 becomes 0.5, and a factor
    // of 100 then shows "50.00", or "50" with the integer display.
    shown *= displayFactor;

    if (integerDisplay)
        return juce::String ((int) std::lround (shown));

    return juce::String ((float) shown, 2);
}

void SimpleSlider::paint (juce::Graphics& g)
{
    const auto alpha = isEnabled() ? 1.0f : 0.5f;
    const auto w = getWidth();
    const auto h = getHeight();
    const auto background = findColour (KivColourIds::backgroundColourId);
    const auto text = findColour (KivColourIds::textColourId);

    g.setColour (background.interpolatedWith (text, 0.1f).withAlpha (alpha));
    g.fillRect (0, 0, w, h);

    const auto p = getProportion();
    g.setColour (findColour (KivColourIds::sliderArcColourId).interpolatedWith (background, 0.5f).withAlpha (alpha));

    if (bipolar)
    {
        const auto middle = (double) w * 0.5;
        const auto end = (double) w * p;
        // The smaller of the two ends is the left edge, so the bar grows either way from the
        // middle: at width 100, a proportion of 0.25 fills 25 to 50 and one of 0.75 fills 50 to
        // 75.
        g.fillRect (juce::Rectangle<double> (juce::jmin (middle, end), 0.0, std::abs (end - middle), (double) h).toFloat());
    }
    else
    {
        g.fillRect (juce::Rectangle<double> (0.0, 0.0, (double) w * p, (double) h).toFloat());
    }

    g.setColour (text.withAlpha (alpha));
    g.setFont (KivGraphicHelper::getFont (13.0f, juce::Font::bold, KivGraphicHelper::defaultTypefaceName));
    g.drawText (getDisplayText(), juce::Rectangle<float> (-5.0f, 0.0f, (float) w + 10.0f, (float) h),
                juce::Justification::horizontallyCentred, false);
}
