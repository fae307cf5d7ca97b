/*
 * Edits per-voice tunings through raw trims from 0 to 1, each stored together with a value derived
 * from it by a cubic curve. A knob move runs from the row's slider callback into its voice's
 * tuning and the small display, while the random button writes the same pairs directly and then
 * refreshes the knobs. In the other direction a timer copies stored trims into the knobs without
 * notification, so reading never writes back. The rows hold plain pointers into the core's tuning
 * set, whose elements must stay in place while the rows use them.
 */
#include "panels/ServiceControlDialog.h"

#include <cmath>
#include <cstdlib>

#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "engine/VoiceTuning.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"

namespace
{
// Indexed by Trim in setup(), so the order must match the enum.
const char* const trimNames[] { "CUTOFF", "PITCH", "ATTACK", "DECAY", "RELEASE" };

float cubed (float v)
{
    const float d = 2.0f * v - 1.0f;
    return 0.5f * d * d * d;
}

/** A stored trim as a knob can show it: outside 0..1 at the nearest end, not a number at neutral. */
double shownTrim (float v)
{
    // The finite test comes first because clamping cannot repair NaN; infinities also land on
    // neutral here, not at an end.
    return std::isfinite (v) ? (double) juce::jlimit (0.0f, 1.0f, v) : 0.5;
}

// The knob position as stored. numTrims shares the release branch so that a reference is returned
// on every path.
RelaxedAtomic<float>& rawField (VoiceTuning& t, ServiceControlEntry::Trim trim)
{
    switch (trim)
    {
        case ServiceControlEntry::cutoff: return t.cutoff;
        case ServiceControlEntry::pitch: return t.detune;
        case ServiceControlEntry::attack: return t.attack;
        case ServiceControlEntry::decay: return t.decay;
        case ServiceControlEntry::release:
        case ServiceControlEntry::numTrims: break;
    }
    return t.release;
}

// The partner of rawField(): whoever writes one must write the other, or the knob and the stored
// effect disagree.
RelaxedAtomic<float>& derivedField (VoiceTuning& t, ServiceControlEntry::Trim trim)
{
    switch (trim)
    {
        case ServiceControlEntry::cutoff: return t.cutoffOffset;
        case ServiceControlEntry::pitch: return t.detuneOffset;
        case ServiceControlEntry::attack: return t.attackFactor;
        case ServiceControlEntry::decay: return t.decayFactor;
        case ServiceControlEntry::release:
        case ServiceControlEntry::numTrims: break;
    }
    return t.releaseFactor;
}

// Cutoff and pitch become offsets from -0.5 to 0.5, the envelope times factors from 0.5 to 1.5; a
// trim of 0.5 yields offset 0 or factor 1, which changes nothing.
float derivedValue (ServiceControlEntry::Trim trim, float v)
{
    return trim == ServiceControlEntry::cutoff || trim == ServiceControlEntry::pitch ? cubed (v) : 1.0f + cubed (v);
}
} // namespace

//==============================================================================
ServiceControlEntry::ServiceControlEntry() = default;

// Detaches the row from its knobs while it is still whole, since the knobs are members and are
// destroyed after this body.
ServiceControlEntry::~ServiceControlEntry()
{
    for (auto& knob : knobs)
    {
        knob.removeListener (this);
        knob.setShowOnDisplayCallback (nullptr);
    }
}

// Keeps the tuning pointer without owning it. A row that never gets here has a null tuning, which
// the other methods check for.
void ServiceControlEntry::setup (VoiceTuning* voiceTuning, int rowNumber)
{
    tuning = voiceTuning;
    number = rowNumber;
    for (int t = 0; t < numTrims; ++t)
    {
        auto& knob = knobs[(size_t) t];
        knob.setup (trimNames[t], 0);
        knob.bipolar = true;
        knob.hideValueOnHover = true;
        // The reset goes to 0.5 because that is where cubed() is zero; a single click with Alt
        // held does the same as the double click.
        knob.setDoubleClickReturnValue (true, 0.5, juce::ModifierKeys::altModifier);
        knob.addListener (this);
        knob.setShowOnDisplayCallback (this);
        addAndMakeVisible (knob);
    }
    valueDisplay.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (valueDisplay);
}

void ServiceControlEntry::showTuning()
{
    if (tuning == nullptr)
        return;
    // Without notification sliderValueChanged() stays out of it: a refresh neither stores the
    // clamped knob value over the tuning nor replaces the text of the last touched trim.
    for (int t = 0; t < numTrims; ++t)
        knobs[(size_t) t].setValue (shownTrim (rawField (*tuning, (Trim) t).load()), juce::dontSendNotification);
    repaint();
}

// At v = 1 a pitch trim reads "0.5000" and an attack trim "150.0 %".
juce::String ServiceControlEntry::valueText (Trim trim, float v)
{
    const float derived = derivedValue (trim, v);
    if (trim == cutoff || trim == pitch)
        return juce::String (derived, 4);
    return juce::String (derived * 100.0f, 1) + " %";
}

// Finds the trim by comparing the slider's address with the row's knobs, then stores the raw and
// derived values one after the other. Without a tuning the display still follows the knob.
void ServiceControlEntry::sliderValueChanged (juce::Slider* slider)
{
    juce::String text;
    for (int t = 0; t < numTrims; ++t)
    {
        if (slider != &knobs[(size_t) t])
            continue;
        const auto trim = (Trim) t;
        const auto v = (float) slider->getValue();
        if (tuning != nullptr)
        {
            rawField (*tuning, trim) = v;
            derivedField (*tuning, trim) = derivedValue (trim, v);
        }
        text = valueText (trim, v);
    }
    valueDisplay.setText (text, juce::dontSendNotification);
}

// Goes through the change handler, so showing a trim also stores the knob's present value again.
void ServiceControlEntry::showOnDisplay (juce::Slider* slider)
{
    sliderValueChanged (slider);
}

void ServiceControlEntry::paint (juce::Graphics& g)
{
    g.setColour (findColour (KivColourIds::backgroundColourId));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (findColour (KivColourIds::textColourId));
    g.setFont (KivGraphicHelper::getFont (30.0f, juce::Font::bold, KivGraphicHelper::defaultTypefaceName));
    g.drawText (juce::String (number), 10, 0, getWidth(), getHeight(), juce::Justification::centredLeft, false);
}

// Lays the row out from left to right, each part placed from its neighbour's right edge, so the
// order of these calls matters. The first 46 pixels stay free for the voice number; release ends
// at 444, inside the 448 that the dialog gives a row.
void ServiceControlEntry::resized()
{
    const int h = getHeight();
    knobs[cutoff].setBounds (46, 1, 62, h);
    knobs[pitch].setBounds (knobs[cutoff].getRight(), 1, 62, h);
    valueDisplay.setBounds (knobs[pitch].getRight() + 4, 9, 80, 22);
    knobs[attack].setBounds (valueDisplay.getRight() + 4, 1, 62, h);
    knobs[decay].setBounds (knobs[attack].getRight(), 1, 62, h);
    knobs[release].setBounds (knobs[decay].getRight(), 1, 62, h);
}

//==============================================================================
ServiceControlDialog::ServiceControlDialog (KivCore* kivCore, juce::Component* parent)
    : overlayParent (parent), core (kivCore)
{
    // The size comes first because the button and row positions below are computed from it.
    setSize (500, 600);

    intensityKnob.setup ("INTENSITY", 0);
    intensityKnob.setBounds (margin + 290, margin + 12, 100, 46);
    intensityKnob.addListener (this);
    intensityKnob.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xff898989));
    // An intensity of 0.2 scatters the trims between 0.4 and 0.6.
    intensityKnob.setValue (0.2, juce::sendNotificationAsync);
    addAndMakeVisible (intensityKnob);

    randomButton.setBounds (intensityKnob.getRight() - 10, intensityKnob.getY() - 2, 80, 48);
    randomButton.setToggleState (false, juce::dontSendNotification);
    randomButton.addListener (this);
    addAndMakeVisible (randomButton);

    okButton.setBounds (getWidth() / 2 - 40, getHeight() - 50, 80, 20);
    okButton.setToggleState (false, juce::dontSendNotification);
    okButton.addListener (this);
    addAndMakeVisible (okButton);

    auto& set = core->getSynthEngine()->getVoiceController().voiceTuningSet;
    // Limits the voices to the rows that exist. Rows past the count stay invisible and without a
    // tuning, so refreshing them does nothing.
    const int count = juce::jlimit (0, numRows, set.count);
    for (int i = 0; i < count; ++i)
    {
        auto& row = rows[(size_t) i];
        // The twelfth row ends at 76 + 39 * 11 + 38 = 543, just above the OK button at 550.
        row.setBounds (26, 76 + 39 * i, getWidth() - 52, 38);
        row.setup (&set.tunings[(size_t) i], i + 1);
        addAndMakeVisible (row);
    }

    // Only the position is taken from the parent; adding the dialog to it is left to the caller.
    if (parent != nullptr)
        setCentrePosition (parent->getWidth() / 2, parent->getHeight() / 2);
    startTimer (200);
}

ServiceControlDialog::~ServiceControlDialog()
{
    stopTimer();
    intensityKnob.removeListener (this);
    randomButton.removeListener (this);
    okButton.removeListener (this);
}

// Also reaches rows without a tuning, which return at once.
void ServiceControlDialog::updateEntries()
{
    ++updateCount;
    for (auto& row : rows)
        row.showTuning();
}

void ServiceControlDialog::timerCallback()
{
    // The timer keeps running while the dialog is hidden, so the work is skipped here.
    if (isShowing())
        updateEntries();
}

// Scales the low 15 bits to 0..1, centres them on zero, multiplies by the intensity and moves the
// result back around 0.5. At intensity 0.2, r = 0 gives 0.4 and r = 32767 gives about 0.6; an
// intensity above 1 can overshoot, hence the limits at both ends.
float ServiceControlDialog::randomTrim (int r, float intensity)
{
    // Fifteen bits as on the platform the trims were tuned on: glibc's rand()
    // reaches 2^31 - 1, which unmasked would push nearly every trim to 1.
    const float x = juce::jmin (1.0f, ((float) (r & 0x7fff) * 3.0518509e-5f - 0.5f) * intensity + 0.5f);
    return juce::jmax (0.0f, x);
}

// Changes the tunings only; the knobs follow at the next updateEntries(). The count is limited as
// in the constructor, so just the voices with a visible row are touched.
void ServiceControlDialog::randomise()
{
    const float intensity = (float) intensityKnob.getValue();
    auto& set = core->getSynthEngine()->getVoiceController().voiceTuningSet;
    const int count = juce::jlimit (0, numRows, set.count);
    for (int i = 0; i < count; ++i)
    {
        auto& tuning = set.tunings[(size_t) i];
        for (int t = 0; t < ServiceControlEntry::numTrims; ++t)
        {
            // Each trim takes its own draw, and the raw and derived values both come from that
            // same x.
            const float x = randomTrim (std::rand(), intensity);
            rawField (tuning, (ServiceControlEntry::Trim) t) = x;
            derivedField (tuning, (ServiceControlEntry::Trim) t) = derivedValue ((ServiceControlEntry::Trim) t, x);
        }
    }
}

void ServiceControlDialog::buttonClicked (juce::Button* button)
{
    // Momentary buttons report the press and the release: act on the press.
    if (! button->getToggleState())
        return;

    if (button == &okButton)
    {
        if (overlayParent != nullptr)
        {
            // Removing a child does not delete it, so the dialog can be added again later.
            overlayParent->removeChildComponent (this);
            overlayParent->repaint();
        }
        core->getParamHelper()->overlayOpen = false;
    }
    else if (button == &randomButton)
    {
        randomise();
        // Shows the new trims at once instead of at the next timer tick.
        updateEntries();
    }
}

void ServiceControlDialog::paint (juce::Graphics& g)
{
    const auto background = findColour (KivColourIds::backgroundColourId);
    const auto text = findColour (KivColourIds::textColourId);
    const auto panel = background.interpolatedWith (text, 0.1f);
    // Darkens a channel to five sixths, cutting off the fraction: 255 becomes 212. Alpha is left
    // alone, so the fill is a darker shade of the border with the same opacity.
    auto scaled = [] (juce::uint8 c) { return (juce::uint8) ((float) c * 0.8333333f); };
    const juce::Colour fill (scaled (panel.getRed()), scaled (panel.getGreen()), scaled (panel.getBlue()), panel.getAlpha());
    const juce::Rectangle<float> box ((float) margin, (float) margin, (float) (getWidth() - 2 * margin), (float) (getHeight() - 2 * margin));

    g.setColour (fill);
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (panel);
    g.drawRoundedRectangle (box, 5.0f, 1.0f);

    g.setColour (text.interpolatedWith (background, 0.1f));
    g.setFont (KivGraphicHelper::getFont (13.0f, juce::Font::bold, KivGraphicHelper::defaultTypefaceName));
    g.drawFittedText ("Service Control / Voice Tuning\nPlay a chord to tune it by ear.", 32, 32, 400, 50,
                      juce::Justification::topLeft, 2);
}
