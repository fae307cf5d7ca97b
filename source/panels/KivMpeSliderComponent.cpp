/*
 * Draws and drives a rotary knob whose dial sits in the top square of the component, with the
 * caption further down. The wheel test and the painting both take the radius from dialRadius and
 * centre the dial at half the width on both axes, so the two must change together. Painting runs
 * back to front: caption, track and value arc first, then body, shadows, face and rim.
 */
#include "panels/KivMpeSliderComponent.h"

#include <cmath>

#include "widgets/KivGraphicHelper.h"
#include "widgets/MpeColours.h"

namespace
{
juce::Colour withSaturationScaled (juce::Colour c, float factor)
{
    return c.withSaturation (c.getSaturation() * factor);
}

// Takes the largest of the three channels, 0 to 255, so pure red counts as bright as white.
float brightness (juce::Colour c)
{
    return (float) juce::jmax (c.getRed(), c.getGreen(), c.getBlue());
}
} // namespace

KivMpeSliderComponent::KivMpeSliderComponent (const juce::String& text) : caption (text)
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setRange (0.0, 1.0, 0.01);
    setBufferedToImage (true);
}

KivMpeSliderComponent::~KivMpeSliderComponent() = default;

void KivMpeSliderComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Only over the dial: the wheel elsewhere on the panel leaves the knobs alone.
    const float w = (float) getWidth();
    const float r = dialRadius (getWidth(), getHeight());
    if (e.position.getDistanceFrom ({ w / 2.0f, w / 2.0f }) <= r)
        juce::Slider::mouseWheelMove (e, wheel);
}

void KivMpeSliderComponent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const float s = (float) juce::jmin (w, h);
    const float r = dialRadius (w, h);
    const float cx = (float) w / 2.0f;
    const float cy = (float) w / 2.0f;
    const float p = (float) valueToProportionOfLength (getValue());

    g.setColour (mpeLightColour);
    g.setFont (KivGraphicHelper::getFont (18.0f, juce::Font::plain, defaultTypefaceName));
    g.drawFittedText (caption, 0, h - 60, w, 80, juce::Justification::centredTop, 3);

    const juce::PathStrokeType stroke (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    if (r > 0.0f)
    {
        // The end points are the dial radius taken at plus and minus 2.355 radians: for a shorter
        // side of 100 the radius is 32, and they lie about 22.65 sideways and 22.6 below the
        // centre.
        juce::Path track;
        track.startNewSubPath (cx - 0.22654428f * s, cy + 0.22600372f * s);
        for (float a = -2.305f; a < 2.355f; a += 0.05f)
            track.lineTo (cx + r * std::sin (a), cy - r * std::cos (a));
        track.lineTo (cx + 0.22654428f * s, cy + 0.22600372f * s);
        g.setColour (juce::Colour (0x33cccccc));
        g.strokePath (track, stroke);
    }

    // Angles run clockwise from twelve o'clock: a proportion of 0 gives -2.355, 0.5 gives 0,
    // straight up, and 1 gives 2.355.
    juce::Path arc;
    arc.addCentredArc (cx, cy, r, r, 0.0f, -2.355f, p * 4.71f - 2.355f, true);
    g.setColour (mpeValueArcColour);
    g.strokePath (arc, stroke);

    const auto text = findColour (juce::Slider::textBoxTextColourId);
    const auto back = findColour (juce::Slider::backgroundColourId);
    // With a shorter side of 28 the radius is 8.96, which leaves no body, so only caption, track
    // and arc are drawn.
    const float bodyR = r - 9.0f;
    if (bodyR <= 0.0f)
        return;

    juce::Path body;
    body.addEllipse (cx - bodyR, cy - bodyR, 2.0f * bodyR, 2.0f * bodyR);
    g.setColour (text.interpolatedWith (back, 0.5f));
    g.fillPath (body);
    farShadow.drawForPath (g, body);
    nearShadow.drawForPath (g, body);

    const bool darkText = brightness (text) < brightness (back);
    const float bottomMix = darkText ? 0.7f : 0.9f;
    const float topMix = darkText ? 0.9f : 0.8f;
    const auto bottom = withSaturationScaled (text.interpolatedWith (back, bottomMix), 0.9f);
    const auto top = withSaturationScaled (text.interpolatedWith (back, topMix), 0.9f);
    // The face covers the shadow that was painted over the body, and ends where the one-pixel rim
    // begins.
    const float faceR = r - 9.5f;
    g.setGradientFill (juce::ColourGradient (top, cx, cy - faceR, bottom, cx, cy + faceR, false));
    g.fillEllipse (cx - faceR, cy - faceR, 2.0f * faceR, 2.0f * faceR);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x99ffffff), cx, cy - faceR, juce::Colour (0x99121212), cx, cy + faceR, false));
    g.drawEllipse (cx - bodyR, cy - bodyR, 2.0f * bodyR, 2.0f * bodyR, 1.0f);
}
