/*
 * Shows and edits the MPE settings held in the MPE processor. Each control's callback writes
 * straight into the processor's fields, while the on button goes through switchMpe. In the other
 * direction, the processor's action message makes the panel load all the values again. The
 * processor must outlive the panel, because the callbacks and the destructor both use it. Closing
 * only takes the panel out of its parent; it is not deleted.
 */
#include "panels/KivMpeSettingsComponent.h"

#include <cmath>

#include "engine/KivMpeProcessor.h"
#include "state/KivPropertiesBase.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/MpeColours.h"

namespace
{
/** A stored setting as a knob can show it: within 0..1, not a number at 0. */
double shown (float v)
{
    // The finite test comes first because clamping would not turn a NaN into a number. An infinite
    // value also gives 0, not 1.
    return std::isfinite (v) ? (double) juce::jlimit (0.0f, 1.0f, v) : 0.0;
}
} // namespace

// A scale outside 0.1 to 6 is replaced by 1, not clamped: 8 gives 1, and so do 0 and a NaN.
float KivMpeSettingsComponent::usableScale (float scale)
{
    return std::isfinite (scale) && scale >= 0.1f && scale <= 6.0f ? scale : 1.0f;
}

KivMpeSettingsComponent::KivMpeSettingsComponent (KivPropertiesBase& settingsObject, KivMpeProcessor& processor,
                                                  juce::Component& parent, int, int)
    : properties (&settingsObject), mpeProcessor (&processor), parentComponent (&parent)
{
    auto& settings = mpeProcessor->settings;

    onButton = std::make_unique<KivMpeButtonComponent> ("ON", false);
    onButton->onClick = [this] { switchMpe(); };

    // The callback keeps a reference to the processor's field and a plain pointer to the knob. The
    // pointer stays valid because the knob itself holds the callback.
    auto makeKnob = [this] (std::unique_ptr<KivMpeSliderComponent>& knob, const char* caption, RelaxedAtomic<float>& field)
    {
        knob = std::make_unique<KivMpeSliderComponent> (caption);
        knob->onValueChange = [&field, k = knob.get()] { field = (float) k->getValue(); };
    };
    makeKnob (mpe1Knob, "MPE 1\nPRESSURE\nTIMBRE MIX", settings.crossfade1);
    makeKnob (mpe2Knob, "MPE 2\nPRESSURE\nTIMBRE MIX", settings.crossfade2);
    makeKnob (riseKnob, "RISE\nSPEED", settings.rise);
    makeKnob (fallKnob, "FALL\nSPEED", settings.fall);

    bipolarButton = std::make_unique<KivMpeButtonComponent> ("BIPOLAR\nTIMBRE", false);
    bipolarButton->onClick = [this] { mpeProcessor->settings.bipolarTimbre = bipolarButton->getToggleState(); };

    skewKnob = std::make_unique<KivSkewKnobComponent> ("PRESSURE\nSKEW");
    skewKnob->setDoubleClickReturnValue (true, 0.5, juce::ModifierKeys::altModifier);
    skewKnob->onValueChange = [this] { mpeProcessor->settings.pressureScale = (float) skewKnob->getValue(); };

    closeButton = std::make_unique<KivMpeButtonComponent> ("X", true);
    // A call that finds the button off is ignored. The toggle is cleared without a notification,
    // so the button is not still lit when the panel is shown again.
    closeButton->onClick = [this]
    {
        if (! closeButton->getToggleState())
            return;
        closeButton->setToggleState (false, juce::dontSendNotification);
        if (auto* shownIn = getParentComponent())
            shownIn->removeChildComponent (this);
    };

    lockButton = std::make_unique<KivMpeButtonComponent> ("LOCK", false);
    lockButton->onClick = [this] { mpeProcessor->settingsLock = lockButton->getToggleState(); };

    // The casts give the list a single element type, without which it could not be deduced.
    for (juce::Component* c : { (juce::Component*) onButton.get(), (juce::Component*) mpe1Knob.get(), (juce::Component*) mpe2Knob.get(),
                                (juce::Component*) riseKnob.get(), (juce::Component*) fallKnob.get(), (juce::Component*) bipolarButton.get(),
                                (juce::Component*) skewKnob.get(), (juce::Component*) closeButton.get(), (juce::Component*) lockButton.get() })
        addAndMakeVisible (c);

    // Setting the size runs resized, which uses every control, so this has to follow their
    // creation.
    setSize (panelWidth, panelHeight);
    // Placed for the editor's narrow width at the default scale; the editor's
    // layout re-centres it on the content.
    const float d = usableScale (properties->defaultScale);
    // A default scale of 1 puts the centre at (505, 360), a scale of 2 at (1010, 720).
    setCentrePosition (juce::roundToInt (1010.0f * d / 2.0f), juce::roundToInt (720.0f * d / 2.0f));
    setTransform (juce::AffineTransform::scale (panelScale));
    // Clicks on the panel's own background pass through to what lies behind it; the child controls
    // still receive theirs.
    setInterceptsMouseClicks (false, true);

    // Registered last, because the callback uses all the controls. The constructor itself loads no
    // stored values into them; actionListenerCallback does.
    mpeProcessor->addActionListener (this);
}

KivMpeSettingsComponent::~KivMpeSettingsComponent()
{
    // Unregistered before any control goes, since a message arriving later would reach released
    // ones.
    mpeProcessor->removeActionListener (this);
    lockButton.reset();
    closeButton.reset();
    skewKnob.reset();
    bipolarButton.reset();
    fallKnob.reset();
    riseKnob.reset();
    mpe2Knob.reset();
    mpe1Knob.reset();
    onButton.reset();
}

// Runs after the click has changed the toggle, so the button already shows the wanted state.
// Switching on passes along the stored master pitch-bend range.
void KivMpeSettingsComponent::switchMpe()
{
    const bool on = onButton->getToggleState();
    // Either way the processor ends every sounding note at its next sample,
    // on the audio thread; nothing here touches a voice.
    if (on)
        mpeProcessor->enableMpe (mpeProcessor->settings.masterPitchbendRange.load());
    else
        mpeProcessor->setMpeEnabled (false);

    // The callback is optional and is called once the processor has been told to switch.
    if (mpeProcessor->mpeEnabledCallback)
        mpeProcessor->mpeEnabledCallback (on);
}

// The message text is ignored: whatever it says, every control is loaded again. The buttons are
// set without a notification, so loading does not run their click handlers and switch MPE again.
void KivMpeSettingsComponent::actionListenerCallback (const juce::String&)
{
    const auto& settings = mpeProcessor->settings;
    onButton->setToggleState (mpeProcessor->isMpeEnabled(), juce::dontSendNotification);
    // The notification lets the knob's onValueChange write the shown value back, so an
    // out-of-range setting can be replaced by its clamped one.
    mpe1Knob->setValue (shown (settings.crossfade1.load()), juce::sendNotificationAsync);
    mpe2Knob->setValue (shown (settings.crossfade2.load()), juce::sendNotificationAsync);
    riseKnob->setValue (shown (settings.rise.load()), juce::sendNotificationAsync);
    fallKnob->setValue (shown (settings.fall.load()), juce::sendNotificationAsync);
    bipolarButton->setToggleState (settings.bipolarTimbre.load(), juce::dontSendNotification);
    // Set without a notification, unlike the four knobs above: a stored 1.5 shows as 1 but stays
    // 1.5 until the user moves the knob.
    skewKnob->setValue (shown (settings.pressureScale.load()), juce::dontSendNotification);
    // The lock outlives an editor: a panel built later must show it, or the
    // first click would only turn on what is already on.
    lockButton->setToggleState (mpeProcessor->settingsLock.load(), juce::dontSendNotification);
}

void KivMpeSettingsComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xff232323));
    g.fillRoundedRectangle (bounds, 10.0f);
    g.setColour (juce::Colour (0xff666666));
    // The outline sits one pixel inside the edge, and jmax keeps its size from going negative on a
    // very small panel.
    g.drawRoundedRectangle (1.0f, 1.0f, juce::jmax (0.0f, bounds.getWidth() - 2.0f), juce::jmax (0.0f, bounds.getHeight() - 2.0f),
                            10.0f, 1.0f);
    g.setColour (mpeLightColour);
    g.setFont (KivGraphicHelper::getFont (40.0f, juce::Font::plain, defaultTypefaceName));
    g.drawFittedText ("MPE SETTINGS", 50, 20, getWidth(), 60, juce::Justification::topLeft, 2);
}

void KivMpeSettingsComponent::resized()
{
    // Centres the panel on the component given at construction; a parent of 1000 by 700 gives
    // (500, 350).
    if (parentComponent != nullptr)
        setCentrePosition (parentComponent->getWidth() / 2, parentComponent->getHeight() / 2);

    // The other controls are placed from this button, so moving it shifts the whole grid: the
    // first knob lands at (170, 70), the second at x = 310, the skew knob at x = 450 and the lower
    // row at y = 230.
    onButton->setBounds (50, 100, 100, 80);
    bipolarButton->setBounds (onButton->getBounds().translated (0, 160));
    mpe1Knob->setBounds (onButton->getRight() + 20, onButton->getY() - 30, 120, 160);
    mpe2Knob->setBounds (mpe1Knob->getRight() + 20, mpe1Knob->getY(), 120, 160);
    riseKnob->setBounds (mpe1Knob->getX(), mpe1Knob->getBottom(), 120, 160);
    fallKnob->setBounds (mpe2Knob->getX(), mpe2Knob->getBottom(), 120, 160);
    skewKnob->setBounds (mpe2Knob->getRight() + 20, mpe2Knob->getY(), 120, 160);
    closeButton->setBounds (getWidth() - 90, 20, 50, 50);
    // Placed from the close button, with a gap of 4 pixels: 114 to the left, 110 wide.
    lockButton->setBounds (closeButton->getX() - 114, 20, 110, 50);
}
