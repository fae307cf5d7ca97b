/*
 * Draws and wires the preview strip: a volume bar that shows decibels, a play triangle, an
 * auto-preview toggle and the in-zone preview toggle. Play and in-zone preview clicks go to the
 * owner, which does the playing and loading, while volume and auto-preview are kept as editor
 * properties. The strip holds one piece of preview state, the saved zone file: setPreviewFile
 * fills it when it is empty, and stopPreview or takeSavedZoneFile empties it.
 */
#include "browser/KivSamplePreviewComponent.h"

#include <cmath>

#include "browser/KivBrowserInterfaces.h"
#include "params/NumberText.h"
#include "widgets/EmbeddedResources.h"
#include "widgets/IKivSampleBrowser.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivIconButtonComponent.h"
#include "widgets/KivLookAndFeel.h"

namespace
{
juce::Colour schemeColour (int id)
{
    auto* laf = KivLookAndFeel::getInstance();
    return laf != nullptr ? laf->findColour (id) : juce::Colour (0xff000000);
}
} // namespace

//==============================================================================
juce::String KivFileBrowserSliderComponent::volumeText (double value)
{
    // The factor puts gain 1 at 0.75 of the travel: 0.5 gives about 0.667, shown as -3.5 dB. Zero
    // has no finite logarithm, so it keeps the -100 floor.
    const float p = (float) value * 1.3333334f;
    double d = -100.0;
    if (p > 0.0f)
    {
        d = 20.0 * std::log10 ((double) p);
        if (! (d > -100.0))
            d = -100.0;
    }
    auto text = juce::String (d, 1);
    // A value just under 0.75, such as 0.749, rounds to a negative zero.
    if (text == "-0.0")
        text = "0.0";
    return text + " dB";
}

double KivFileBrowserSliderComponent::volumeFromText (const juce::String& text)
{
    const double x = NumberText::readDouble (text);
    // Inverse of volumeText: 0.1660964 is log2(10) / 20, so 0 gives 0.75 and -6 gives about 0.376.
    // At -100 or below the volume is zero, matching the floor of the text.
    if (x > -100.0)
        return std::pow (2.0, x * 0.1660964) * 0.75;
    return 0.0;
}

KivFileBrowserSliderComponent::KivFileBrowserSliderComponent()
{
    const auto background = KivGraphicHelper::getControlBackgroundColour();
    barColour = KivFileBrowserTextButton::towardWhite (background, 0.71428573f);
    setLookAndFeel (&lookAndFeel);
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setMouseDragSensitivity (100);
    setRange (0.0, 1.0, 0.001);
    textFromValueFunction = [] (double v) { return volumeText (v); };
    valueFromTextFunction = [] (const juce::String& t) { return volumeFromText (t); };
    setTextBoxStyle (juce::Slider::TextBoxAbove, false, 100, 24);
    // The text box is created through the look and feel, so this has to follow both setLookAndFeel
    // and setTextBoxStyle.
    valueLabel = lookAndFeel.lastTextBox;
    setDoubleClickReturnValue (true, 0.75);
    setWantsKeyboardFocus (false);
    setBufferedToImage (true);
}

KivFileBrowserSliderComponent::~KivFileBrowserSliderComponent()
{
    // lookAndFeel is a member and is destroyed before the Slider base, which must not still point
    // at it then.
    setLookAndFeel (nullptr);
}

void KivFileBrowserSliderComponent::mouseUp (const juce::MouseEvent& e)
{
    juce::Slider::mouseUp (e);
    // The click count keeps the second click of a double click, which resets the volume to 0.75,
    // from opening the editor.
    if (! e.mouseWasDraggedSinceMouseDown() && valueLabel != nullptr && valueLabel->getAlpha() > 0.5f
        && e.getNumberOfClicks() < 2)
        valueLabel->showEditor();
}

void KivFileBrowserSliderComponent::paint (juce::Graphics& g)
{
    g.fillAll (KivGraphicHelper::getControlBackgroundColour());
    const double range = getMaximum() - getMinimum();
    // The bar fills from the left in proportion to the value; an empty range would divide by zero
    // and draws no bar.
    const double p = range > 0.0 ? (getValue() - getMinimum()) / range : 0.0;
    g.setColour (barColour);
    g.fillRect (0.0f, 0.0f, (float) (getWidth() * p), (float) getHeight());
}

//==============================================================================
KivFileBrowserArrowButton::KivFileBrowserArrowButton() : juce::Button ("play")
{
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);
}

void KivFileBrowserArrowButton::mouseEnter (const juce::MouseEvent& e)
{
    hovered = true;
    repaint();
    juce::Button::mouseEnter (e);
}

void KivFileBrowserArrowButton::mouseExit (const juce::MouseEvent& e)
{
    hovered = false;
    repaint();
    juce::Button::mouseExit (e);
}

void KivFileBrowserArrowButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto textColour = findColour (KivColourIds::textColourId);
    // On wins over hover. The hover state comes from mouseEnter and mouseExit, not from the
    // arguments.
    g.setColour (getToggleState() ? onColour : hovered ? KivFileBrowserTextButton::towardWhite (textColour, 0.71428573f) : textColour);
    juce::Path triangle;
    const float w = (float) getWidth(), h = (float) getHeight();
    triangle.addTriangle (w - 5.0f, h / 2.0f, 5.0f, 5.0f, 5.0f, h - 5.0f);
    g.fillPath (triangle);
}

//==============================================================================
KivSamplePreviewComponent::KivSamplePreviewComponent (IPlaySampleCallback& o, IKivSampleBrowser& e)
    : owner (o), editor (e)
{
    setAlpha (0.8f);

    addAndMakeVisible (volumeSlider);
    volumeSlider.onValueChange = [this] {
        editor.setProperty ("previewvolumeproperty", juce::String (volumeSlider.getValue()));
    };
    const double stored = NumberText::readDouble (editor.getProperty ("previewvolumeproperty"));
    // A stored value not above zero gives way to 0.75, which is 0.0 dB. onValueChange is already
    // set, so the asynchronous notification writes the starting volume back to the property.
    volumeSlider.setValue (stored > 0.0 ? stored : 0.75, juce::sendNotificationAsync);

    const auto arc = schemeColour (KivColourIds::sliderArcColourId);
    autoPreviewButton = std::make_unique<KivIconButtonComponent> (EmbeddedResources::getSvgText (EmbeddedResources::speakerIcon),
                                                                  arc, schemeColour (KivColourIds::textColourId), false);
    autoPreviewButton->setClickingTogglesState (true);
    // Stored as presence: non-empty text means on, so off is written as an empty string.
    autoPreviewButton->setToggleState (editor.getProperty ("auditionenabled").isNotEmpty(), juce::dontSendNotification);
    autoPreviewButton->onClick = [this] {
        editor.setProperty ("auditionenabled", autoPreviewButton->getToggleState() ? "1" : "");
    };
    addAndMakeVisible (*autoPreviewButton);

    playButton.setOnColour (KivFileBrowserTextButton::towardWhite (arc, 0.71428573f));
    playButton.onClick = [this] {
        // The toggle has already changed when this runs, so its new state picks the action. A
        // setToggleState with a notification arrives here too, which restartPreview in the owner
        // relies on.
        if (playButton.getToggleState())
            owner.playSample (volumeSlider.getValue());
        else
            owner.stopSample();
    };
    addAndMakeVisible (playButton);

    previewButton.setOnColour (arc);
    previewButton.onClick = [this] { owner.setLoadToPad (previewButton.getToggleState()); };
    addAndMakeVisible (previewButton);
}

KivSamplePreviewComponent::~KivSamplePreviewComponent() = default;

void KivSamplePreviewComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (KivColourIds::backgroundColourId));
}

void KivSamplePreviewComponent::resized()
{
    volumeSlider.setBounds (6, 6, 100, 24);
    autoPreviewButton->setBounds (112, 6, 40, 24);
    playButton.setBounds (158, 6, 24, 24);
    previewButton.setBounds (188, 6, 96, 24);
}

void KivSamplePreviewComponent::stopPreview()
{
    owner.stopSample();
    savedZoneFile = {};
    // Silent, because a notification would run setLoadToPad (false), which calls this method
    // again.
    if (previewButton.getToggleState())
        previewButton.setToggleState (false, juce::dontSendNotification);
}

void KivSamplePreviewComponent::setPreviewFile (const juce::File& zoneFile)
{
    // The first file saved stays until it is taken or cleared. A later call in the same preview
    // would otherwise record a sample on trial as the zone's own.
    if (savedZoneFile.isNotEmpty())
        return;
    savedZoneFile = zoneFile.getFullPathName();
    owner.copyPad();
}
