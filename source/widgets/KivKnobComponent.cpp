/*
 * Draws a rotary knob and links it to the modulation matrix held by ParamHelper. paint() gathers
 * what the picture depends on into a KnobLook, then either draws it directly or copies a kept
 * picture made by the same drawKnob(). valueChanged() writes the value's text to the value label,
 * which the hover handlers swap with the name label, and enterValueText() takes typed text back to
 * the slider. The matrix state is shared with the other knobs through the helper, which may be
 * null; each use is tested first, here or in the caller.
 */
#include "widgets/KivKnobComponent.h"

#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KeptPictures.h"
#include "widgets/KivLookAndFeel.h"
#include "widgets/KivShowOnDisplayCallback.h"
#include "params/ParamHelper.h"

#include <cmath>

namespace
{
// Angles are in radians, clockwise from straight up. The two ends lie 4.71 apart, the factor
// drawKnob() multiplies the value by.
constexpr float trackStart = -2.355f;
constexpr float trackEnd = 2.355f;
// The knob with parameter index 170 + n sets the amount of matrix slot n, so 173 belongs to slot
// 3.
constexpr int firstAmountIndex = 170;

// Falls back to opaque black when there is no shared look-and-feel.
juce::Colour sharedColour (int id)
{
    auto* laf = KivLookAndFeel::getInstance();
    return laf != nullptr ? laf->findColour (id) : juce::Colour (0xff000000);
}

std::unique_ptr<juce::Label> makeLabel()
{
    auto* laf = KivLookAndFeel::getInstance();
    return std::unique_ptr<juce::Label> (laf != nullptr ? laf->createSliderTextBox() : new juce::Label());
}

/** What a knob's picture depends on. */
struct KnobLook
{
    int width = 0, height = 0;
    float scale = 1.0f;
    double value = 0.0;
    bool highlight = false, bipolar = false, drawBody = false, labelsBeside = false;
    juce::uint32 background = 0, text = 0, arc = 0, knob = 0;

    /** All of the above as a text, for the kept picture. */
    juce::String describe() const
    {
        // Anything new that drawKnob() reads from the look must be added here too, or two
        // different looks would give the same text. The 17 decimals keep close values apart. The
        // flags need no separator because each is one digit.
        return juce::String (width) + " " + juce::String (height) + " " + juce::String (scale) + " "
               + juce::String (value, 17) + " " + juce::String ((int) highlight) + juce::String ((int) bipolar)
               + juce::String ((int) drawBody) + juce::String ((int) labelsBeside) + " "
               + juce::String::toHexString ((juce::int64) background) + " " + juce::String::toHexString ((juce::int64) text)
               + " " + juce::String::toHexString ((juce::int64) arc) + " " + juce::String::toHexString ((juce::int64) knob);
    }
};

void drawKnob (juce::Graphics& g, const KnobLook& look)
{
    const auto highlight = look.highlight;
    const auto w = (float) look.width;
    const auto h = (float) look.height;
    // The smaller side sets the scale. For 80 by 80 the centre is at (40, 29.7), bigR is 27.2 and
    // the track radius r is 25.2, which leaves the lower part of the square for a label.
    const auto s = juce::jmin (w, h);
    const auto cx = look.labelsBeside ? s / 2.0f : w / 2.0f;
    const auto cy = 0.37142858f * s;
    const auto bigR = 0.34f * s;
    const auto r = bigR - 2.0f;

    const auto background = juce::Colour (look.background);
    const auto text = juce::Colour (look.text);
    const auto arc = juce::Colour (look.arc);
    const auto knob = juce::Colour (look.knob);
    const auto track = background.interpolatedWith (text, 0.1f);
    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    if (r > 0.0f)
    {
        juce::Path path;
        path.startNewSubPath (cx - r * 0.7079509f, cy + r * 0.70626163f);

        // The track is made of short lines, starting one 0.05 step after the left end. The steps
        // stop at 2.345, short of the right end, so the last lineTo() adds that point itself.
        for (float a = -2.305f; a < trackEnd; a += 0.05f)
            path.lineTo (cx + r * std::sin (a), cy - r * std::cos (a));

        path.lineTo (cx + r * 0.7079509f, cy + r * 0.70626163f);
        g.setColour (track);
        g.strokePath (path, stroke);
    }

    g.setColour (highlight ? arc : track);
    g.fillEllipse (cx - 5.0f, cy - 5.0f, 10.0f, 10.0f);

    // Value 0 gives -2.355, 0.5 gives 0 (straight up) and 1 gives 2.355. A bipolar arc grows from
    // the top instead of the left end, so 0.25 fills from the top to -1.18 on the left.
    const auto v = (float) look.value * 4.71f + trackStart;
    juce::Path valueArc;
    valueArc.addCentredArc (cx, cy, r, r, 0.0f, look.bipolar ? 0.0f : trackStart, v, true);
    g.setColour (arc);
    g.strokePath (valueArc, stroke);

    if (look.drawBody)
    {
        // This disc is one pixel larger in radius than the knob disc drawn over it, which leaves a
        // thin rim.
        g.setColour (juce::Colour (0xff292828).interpolatedWith (juce::Colour (0xffc8c8c8), 0.1f).darker (0.1f));
        g.fillEllipse (cx - (bigR - 6.0f), cy - (bigR - 6.0f), 2.0f * (bigR - 6.0f), 2.0f * (bigR - 6.0f));

        g.setColour (knob);
        g.fillEllipse (cx - (bigR - 7.0f), cy - (bigR - 7.0f), 2.0f * (bigR - 7.0f), 2.0f * (bigR - 7.0f));

        // The brightest channel decides the pointer's contrast: 128 gives a dark pointer, 127 a
        // light one.
        const auto brightness = (float) juce::jmax (knob.getRed(), knob.getGreen(), knob.getBlue()) / 255.0f;
        g.setColour (highlight ? arc : (brightness > 0.5f ? juce::Colour (0xff121212) : juce::Colour (0xffdddddd)));

        const auto pointer = bigR - 8.0f;
        const auto sx = pointer * std::sin (v);
        // The root loses the sign of the cosine, so the branch below chooses up or down. At value
        // 0.25, v is -1.18 and the pointer goes up; at 0.1, v is -1.88 and it goes down. The jmax
        // keeps a rounding error from putting a negative number under the root.
        const auto sy = std::sqrt (juce::jmax (0.0f, pointer * pointer - sx * sx));

        // The lower half (beyond 1.57 either way) points down.
        if (std::abs (v) >= 1.57f)
            g.drawLine (cx + 0.3f * sx, cy + 0.3f * sy, cx + sx, cy + sy, 3.0f);
        else
            g.drawLine (cx + 0.3f * sx, cy - 0.3f * sy, cx + sx, cy - sy, 3.0f);
    }
}

/** Where drawKnob draws: the track, the value arc and the body around the
    centre, with room for the strokes' width. */
juce::Rectangle<int> drawnArea (const KnobLook& look)
{
    // The centre must be computed as in drawKnob(), or the kept picture would cut the knob off.
    // The minimum of 6 leaves room for the centre dot of radius 5. A 60 by 80 knob gives an area
    // of 46 by 45 at (7, 0), clipped at the top edge.
    const auto s = (float) juce::jmin (look.width, look.height);
    const auto cx = look.labelsBeside ? s / 2.0f : (float) look.width / 2.0f;
    const auto cy = 0.37142858f * s;
    const auto reach = juce::jmax (0.34f * s, 6.0f) + 2.0f;
    return juce::Rectangle<float> (cx - reach, cy - reach, 2.0f * reach, 2.0f * reach)
        .getSmallestIntegerContainer()
        .getIntersection ({ look.width, look.height });
}

} // namespace

KivKnobComponent::KivKnobComponent()
{
    nameLabel = makeLabel();
    valueLabel = makeLabel();

    nameLabel->setEditable (false, false, false);
    // The label lets clicks through to the knob, while its children can still receive them.
    nameLabel->setInterceptsMouseClicks (false, true);
    nameLabel->setJustificationType (juce::Justification::centredBottom);

    valueLabel->setEditable (true, true, false);
    valueLabel->setInterceptsMouseClicks (false, true);
    valueLabel->setJustificationType (juce::Justification::centredBottom);
    valueLabel->onTextChange = [this] { enterValueText (valueLabel->getText()); };

    addAndMakeVisible (*nameLabel);
    // Added hidden: hovering is what shows it.
    addChildComponent (*valueLabel);
    setWantsKeyboardFocus (true);
}

// Delegating first makes the labels exist before setup() writes the name.
KivKnobComponent::KivKnobComponent (ParamHelper* helper, const juce::String& name, int index) : KivKnobComponent()
{
    paramHelper = helper;
    setup (name, index);
}

KivKnobComponent::~KivKnobComponent()
{
    valueLabel.reset();
    nameLabel.reset();
}

// Resets bipolar and drawBody, so an owner that wants other settings makes them after this call.
// The range of 0 to 1 is what the angle formula in drawKnob() expects. A drag of 200 pixels covers
// the full range, so 50 pixels move the value by 0.25.
void KivKnobComponent::setup (const juce::String& name, int index)
{
    setName (name);
    parameterIndex = index;
    setTextBoxStyle (juce::Slider::NoTextBox, false, 22, 80);
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setRange (0.0, 1.0, 0.0000001);
    setMouseDragSensitivity (200);
    setWantsKeyboardFocus (true);
    bipolar = false;
    drawBody = true;
    learnEnabled = true;
    mouseIsOver = false;
    nameLabel->setText (name, juce::dontSendNotification);
}

void KivKnobComponent::setShowOnDisplayCallback (KivShowOnDisplayCallback* callback)
{
    showOnDisplayCallback = callback;
}

void KivKnobComponent::mouseEnter (const juce::MouseEvent&)
{
    if (showOnDisplayCallback != nullptr)
        showOnDisplayCallback->showOnDisplay (this);

    mouseIsOver = true;
    repaint();

    if (! hideValueOnHover && valueLabel->getText().isNotEmpty())
    {
        nameLabel->setVisible (false);
        valueLabel->setVisible (true);
    }
}

void KivKnobComponent::mouseExit (const juce::MouseEvent& e)
{
    mouseIsOver = false;
    repaint();
    nameLabel->setVisible (true);
    valueLabel->setVisible (false);
    juce::Slider::mouseExit (e);
}

void KivKnobComponent::mouseDown (const juce::MouseEvent& e)
{
    if (paramHelper != nullptr && e.getNumberOfClicks() == 1 && learnEnabled)
    {
        // Read once, so that the range check and the index below use the same number. A negative
        // slot means that nothing is learning.
        const auto slot = paramHelper->matrixLearnSlot.load();

        if (slot >= 0 && slot < ParamHelper::numMatrixSlots)
        {
            paramHelper->matrixTargets[(size_t) slot] = (int16_t) parameterIndex;
            paramHelper->matrixLearnSlot = -1;

            // The slot may have had another target. Every value drops its offset and returns to
            // its plain state, and the effective amounts are zeroed, before
            // updateModulationAmounts() runs with the new target.
            for (size_t i = 0; i < (size_t) ParamHelper::numValues; ++i)
            {
                paramHelper->modulationOffsets[i] = 0.0f;
                paramHelper->modulatedValues[i] = paramHelper->values[i].load();
            }

            for (auto& amount : paramHelper->matrixEffectiveAmounts)
                amount = 0.0f;

            paramHelper->updateModulationAmounts();
            paramHelper->matrixRefreshRequest = true;
            repaint();
        }
    }

    // The click that assigns a target also starts an ordinary slider drag.
    juce::Slider::mouseDown (e);
}

void KivKnobComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (isEnabled())
        juce::Slider::mouseDrag (e);

    if (e.mods.isShiftDown() && paramHelper != nullptr && parameterIndex >= firstAmountIndex
        && parameterIndex < firstAmountIndex + ParamHelper::numMatrixSlots)
    {
        const auto slot = (size_t) (parameterIndex - firstAmountIndex);
        const int target = paramHelper->matrixTargets[slot].load();

        if (target < 0)
            return;

        snapMatrixAmount();
    }

    if (showOnDisplayCallback != nullptr)
        showOnDisplayCallback->showOnDisplay (this);

    valueChanged();
}

// The caller must have checked that paramHelper is set and that parameterIndex belongs to an
// amount knob; neither is tested here.
void KivKnobComponent::snapMatrixAmount()
{
    const auto slot = (size_t) (parameterIndex - firstAmountIndex);
    const int target = paramHelper->matrixTargets[slot].load();

    if (target < 0 || target >= ParamHelper::numValues)
        return;

    // Whole units of the target: truncate the effective amount, then invert
    // the amount's cubic mapping (amount = (2v - 1)^3).
    const auto scale = paramHelper->modulationRanges[(size_t) target];

    if (scale == 0.0f)
        return;

    // The cast drops the fraction towards zero. With a scale of 8, an effective amount of 1.9
    // becomes 1, a is 0.125, its cube root is 0.5 and v is 0.75; -1.9 gives 0.25.
    const auto a = (float) (int) paramHelper->matrixEffectiveAmounts[slot].load() / scale;
    const auto sign = a >= 0.0f ? 1.0f : -1.0f;
    const auto v = 0.5f + 0.5f * sign * std::cbrt (sign * a);
    setValue (v, juce::sendNotificationSync);
}

void KivKnobComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (isEnabled())
        juce::Slider::mouseDoubleClick (e);

    valueChanged();
}

void KivKnobComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    juce::Slider::mouseWheelMove (e, wheel);

    if (showOnDisplayCallback != nullptr)
        showOnDisplayCallback->showOnDisplay (this);
}

void KivKnobComponent::valueChanged()
{
    lastValue = getValue();
    // Without a notification, so onTextChange does not lead back into enterValueText().
    valueLabel->setText (getTextFromValue (lastValue), juce::dontSendNotification);
}

void KivKnobComponent::enterValueText (const juce::String& text)
{
    const auto trimmed = text.trim();

    // The framework reads a text without a number as 0, which would throw the
    // parameter to its minimum: accept it only when the parameter names a value
    // that way (a choice text such as "Off").
    const auto hasDigit = trimmed.containsAnyOf ("0123456789");
    // For example, "abc" reads as 0 and is refused unless the text for 0 is also "abc". A refusal
    // calls valueChanged(), which puts the current value's text back.
    const auto value = getValueFromText (trimmed);
    const auto readable = trimmed.isNotEmpty() && std::isfinite (value)
                          && (hasDigit || getTextFromValue (value).trim().equalsIgnoreCase (trimmed));

    if (readable)
        setValue (value, juce::sendNotificationSync);
    else
        valueChanged();

    valueLabel->setVisible (false);
    nameLabel->setVisible (true);
}

bool KivKnobComponent::isHighlighted() const
{
    if (paramHelper == nullptr)
        return false;

    // While a slot is learning, the knob under the pointer lights up to show what a click would
    // choose.
    if (mouseIsOver && paramHelper->matrixLearnSlot.load() >= 0)
        return true;

    for (auto& target : paramHelper->matrixTargets)
        if (target.load() == parameterIndex)
            return true;

    return false;
}

void KivKnobComponent::paint (juce::Graphics& g)
{
    // A value set without notification does not reach valueChanged(), so the text catches up here.
    // The initial lastValue of -100 lies outside the range, which makes the first paint fill the
    // label.
    if (lastValue != getValue())
        valueChanged();

    KnobLook look;
    look.width = getWidth();
    look.height = getHeight();
    look.scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    look.value = getValue();
    look.highlight = isHighlighted();
    look.bipolar = bipolar;
    look.drawBody = drawBody;
    look.labelsBeside = labelsBeside;
    look.background = sharedColour (KivColourIds::backgroundColourId).getARGB();
    look.text = sharedColour (KivColourIds::textColourId).getARGB();
    look.arc = sharedColour (KivColourIds::sliderArcColourId).getARGB();
    look.knob = sharedColour (KivColourIds::knobColourId).getARGB();

    // A knob being turned changes at every paint: drawn as it is, not kept.
    if (isMouseButtonDown() || look.width <= 0 || look.height <= 0)
    {
        drawKnob (g, look);
        return;
    }
    const auto area = drawnArea (look);
    if (area.isEmpty())
        return;
    // Kept by knob: an editor opened again copies the pictures of the last one's.
    const int pixelWidth = (int) std::ceil ((float) area.getWidth() * look.scale);
    // Rounded up to whole pixels: 45 units at a scale of 1.5 make 67.5, so the picture gets 68.
    const int pixelHeight = (int) std::ceil ((float) area.getHeight() * look.scale);
    const auto& picture = KeptPictures::get ("knob " + getName() + "/" + juce::String (parameterIndex), look.describe(),
                                             pixelWidth, pixelHeight, [&] (juce::Graphics& p) {
                                                 // Moves the area's corner to the origin, then
                                                 // stretches by the rounded size, here 68 / 45 rather
                                                 // than 1.5, so the drawing fills the picture to its
                                                 // edge.
                                                 p.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY())
                                                                     .scaled ((float) pixelWidth / (float) area.getWidth(),
                                                                              (float) pixelHeight / (float) area.getHeight()));
                                                 drawKnob (p, look);
                                             });
    const juce::Graphics::ScopedSaveState saved (g);
    g.setOrigin (area.getPosition());
    KivGraphicHelper::drawScreenImage (g, picture, area.getWidth(), area.getHeight());
}

void KivKnobComponent::resized()
{
    nameLabel->setVisible (true);
    valueLabel->setVisible (false);

    // In an 80 by 80 knob the label starts at y 60. With the labels beside, it starts at x 80 and
    // y 19, level with the knob's centre. A changed labelOffsetY takes effect at the next
    // resized().
    const auto s = juce::jmin (getWidth(), getHeight());
    const auto x = labelsBeside ? s : 0;
    const auto y = (labelsBeside ? (int) ((double) s * 0.37142857909202576) - 10 : s - 20) + labelOffsetY;
    nameLabel->setBounds (x, y, getWidth() - x, 20);
    valueLabel->setBounds (x, y, getWidth() - x, 20);
}
