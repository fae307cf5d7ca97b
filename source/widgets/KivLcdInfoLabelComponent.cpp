/*
 * Paints a panel with a program name, a parameter's name and value, and two level columns.
 * displayParameterChanged() only stores its texts; the timer's repaint brings them to the screen
 * together with the engine's current peaks. resized() prepares the shadow image that paint() then
 * only copies. The level mapping lives in threshold() and isLit(), which both paint() and
 * countLitSegments() use.
 */
#include "widgets/KivLcdInfoLabelComponent.h"

#include "widgets/KivColourIds.h"
#include "widgets/KeptPictures.h"
#include "engine/SynthEngine.h"
#include "processor/KivCore.h"

#include <cmath>

namespace
{
constexpr int numSegments = 10;

/** The offset below which a column's segments stay dark: the full span for
    silence, 0 at full scale. A peak that is not finite lights nothing, so
    garbage from the engine never shows as full level. */
float threshold (float peak, int span)
{
    if (! std::isfinite (peak))
        return (float) span;

    const auto p = juce::jmin (peak, 1.0f);
    // The square gives quiet levels more of the column: a peak of 0.5 leaves only a quarter of the
    // span dark. Peaks above 1 count as 1.
    return (float) span * (p - 1.0f) * (p - 1.0f);
}

bool isLit (int segment, float pitch, float t)
{
    return (float) segment * pitch > t;
}
} // namespace

// The core is not owned and may be null, in which case the columns stay dim and the program name
// empty. Painting is unclipped, so paint() itself has to stay within the bounds.
KivLcdInfoLabelComponent::KivLcdInfoLabelComponent (KivCore* processor) : core (processor)
{
    startTimer (200);
    setPaintingIsUnclipped (true);
}

KivLcdInfoLabelComponent::~KivLcdInfoLabelComponent()
{
    stopTimer();
    shadowImage.reset();
}

juce::Font KivLcdInfoLabelComponent::getLcdFont()
{
    return juce::Font ("Electronic Highway Sign", 15.0f, juce::Font::plain);
}

void KivLcdInfoLabelComponent::displayParameterChanged (juce::String name, juce::String valueText)
{
    parameterName = name + ":";
    parameterValue = valueText;
}

void KivLcdInfoLabelComponent::timerCallback()
{
    repaint();
}

void KivLcdInfoLabelComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    if (w <= 0 || h <= 0)
    {
        // Without a size there is no picture to ask for, and paint() skips a missing shadow.
        shadowImage.reset();
        return;
    }

    // The same shadow in every editor of the process: blurred once for its size.
    shadowImage = std::make_unique<juce::Image> (KeptPictures::get ("lcd shadow", {}, w, h, [w, h] (juce::Graphics& g) {
        // The panel is inset by 10 pixels on each side, so at 20 or less nothing of it is left.
        if (w <= 20 || h <= 20)
            return;
        juce::Path panel;
        panel.addRoundedRectangle (10.0f, 10.0f, (float) (w - 20), (float) (h - 20), 5.0f);
        juce::DropShadow (juce::Colour (0x33212121), 30, {}).drawForPath (g, panel);
    }));
}

int KivLcdInfoLabelComponent::countLitSegments (float peak, int height)
{
    // Span and pitch must match those in paint(), or the count would differ from the picture.
    // Height 60 gives span 30 and pitch 3; a peak of 0.5 puts the threshold at 7.5, so segments 3
    // to 9 light and the result is 7.
    const auto span = (int) ((float) (height / 3) * 1.5f);
    const auto pitch = 0.1f * (float) span;
    const auto t = threshold (peak, span);
    int lit = 0;

    for (int i = 0; i < numSegments; ++i)
        if (isLit (i, pitch, t))
            ++lit;

    return lit;
}

void KivLcdInfoLabelComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto textColour = findColour (KivColourIds::textColourId);

    g.setColour (findColour (KivColourIds::background2ColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 4.5f);

    if (shadowImage != nullptr)
        g.drawImageAt (*shadowImage, 0, 0);

    // About a fifth opaque, so the shadow beneath shows through the tint.
    g.setColour (findColour (KivColourIds::sliderArcColourId).withAlpha ((juce::uint8) 0x33));
    g.fillRoundedRectangle (1.0f, 1.0f, (float) (w - 2), (float) (h - 2), 3.5f);

    g.setColour (textColour);
    g.setFont (getLcdFont());

    const auto lit = textColour;
    const auto dim = textColour.withAlpha ((juce::uint8) 0x4c);
    const auto span = (int) ((float) (h / 3) * 1.5f);
    const auto pitch = 0.1f * (float) span;

    // These zeros remain when there is no core or engine: the threshold is then the full span,
    // which no segment exceeds.
    float peakLeft = 0.0f, peakRight = 0.0f;

    if (core != nullptr)
        if (auto* engine = core->getSynthEngine())
        {
            peakLeft = engine->peakLeft.load();
            peakRight = engine->peakRight.load();
        }

    const auto tLeft = threshold (peakLeft, span);
    const auto tRight = threshold (peakRight, span);
    // For width 200 the columns start at 161 and 177.5, each 14.5 wide with a gap of 2.
    const auto leftX = (float) (3 * (w / 4) + 11);
    const auto half = (float) (w / 6) * 0.5f;
    const auto rightX = leftX + half;
    const auto segmentWidth = half - 2.0f;
    const auto segmentHeight = pitch - 2.0f;

    // A component too small for the columns draws none rather than negative rectangles.
    for (int i = 0; segmentWidth > 0.0f && segmentHeight > 0.0f && i < numSegments; ++i)
    {
        const auto y = (11.0f - pitch) + (float) i * pitch;
        g.setColour (isLit (i, pitch, tLeft) ? lit : dim);
        g.fillRect (leftX, y, segmentWidth, segmentHeight);
        g.setColour (isLit (i, pitch, tRight) ? lit : dim);
        g.fillRect (rightX, y, segmentWidth, segmentHeight);
    }

    g.setColour (textColour);
    // Keeps the upper two texts clear of the columns: at width 200 they are 140 wide and end at
    // 150, before the columns start at 161.
    const auto w1 = (int) ((float) (w - 20) - (float) w / 5.0f);
    const auto programName = core != nullptr ? core->getProgramName() : juce::String();

    if (w1 > 0)
    {
        g.drawText (programName, juce::Rectangle<float> (10.0f, 10.0f, (float) w1, 20.0f), juce::Justification::topLeft, false);
        g.drawFittedText (parameterName, 10, 30, w1, 20, juce::Justification::topLeft, 0, 0.0f);
    }

    if (w - 20 > 0)
        g.drawFittedText (parameterValue, 10, 50, w - 20, 20, juce::Justification::topRight, 0, 0.0f);
}
