#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "browser/KivFileBrowserTextButton.h"
#include "widgets/FileBrowserSliderLookAndFeel.h"

class IKivSampleBrowser;
class IPlaySampleCallback;
class KivIconButtonComponent;

/** The preview volume: a bar with its decibel text on top; a click without a
    drag opens the text for typing a decibel value.

    Thread contract: message thread.
*/
class KivFileBrowserSliderComponent : public juce::Slider
{
public:
    KivFileBrowserSliderComponent();
    ~KivFileBrowserSliderComponent() override;

    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    /** The volume as text: 0.75 is 0.0 dB, 1 is 2.5 dB, nothing is -100.0 dB. */
    static juce::String volumeText (double value);
    /** A typed decibel text as a volume (before the slider's range and steps). */
    static double volumeFromText (const juce::String& text);

    juce::Label* getValueLabel() const { return valueLabel; }
    juce::Colour getBarColour() const { return barColour; }

private:
    juce::Colour barColour;
    FileBrowserSliderLookAndFeel lookAndFeel;
    juce::Label* valueLabel = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivFileBrowserSliderComponent)
};

/** The play toggle: a triangle pointing right. */
class KivFileBrowserArrowButton : public juce::Button
{
public:
    KivFileBrowserArrowButton();
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;
    void setOnColour (juce::Colour c) { onColour = c; }

private:
    bool hovered = false;
    juce::Colour onColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivFileBrowserArrowButton)
};

/** The strip at the bottom of the browser in samples mode: preview volume,
    auto-preview, play and "PREVIEW" (the in-zone preview). It keeps the
    target zone's file saved at the start of an in-zone preview.

    Thread contract: message thread.
*/
class KivSamplePreviewComponent : public juce::Component
{
public:
    KivSamplePreviewComponent (IPlaySampleCallback& owner, IKivSampleBrowser& editor);
    ~KivSamplePreviewComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Stops the audition, forgets the saved zone file and switches "PREVIEW"
        off without restoring the zone. */
    void stopPreview();
    /** Saves the zone's file (and its settings through copyPad) unless one is saved. */
    void setPreviewFile (const juce::File& zoneFile);

    const juce::String& getSavedZoneFile() const { return savedZoneFile; }
    /** Takes the saved file out, leaving none saved. */
    juce::String takeSavedZoneFile() { return std::exchange (savedZoneFile, {}); }

    KivFileBrowserSliderComponent& getVolumeSlider() { return volumeSlider; }
    KivFileBrowserArrowButton& getPlayButton() { return playButton; }
    KivIconButtonComponent& getAutoPreviewButton() { return *autoPreviewButton; }
    KivFileBrowserTextButton& getPreviewButton() { return previewButton; }

private:
    IPlaySampleCallback& owner;
    IKivSampleBrowser& editor;
    KivFileBrowserSliderComponent volumeSlider;
    std::unique_ptr<KivIconButtonComponent> autoPreviewButton;
    KivFileBrowserArrowButton playButton;
    KivFileBrowserTextButton previewButton { "PREVIEW" };
    juce::String savedZoneFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSamplePreviewComponent)
};
