#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "browser/IKivSelectFileOrPad.h"
#include "browser/KivBrowserInterfaces.h"
#include "browser/KivFileBrowserTextButton.h"
#include "samples/BatchedActionBroadcaster.h"

class IKivSampleBrowser;
class KivFileNavigation;
class KivSamplePreviewComponent;

/** The side browser: "PRESETS" and "SAMPLES" modes, the navigation with its
    favourites and file list, and the preview strip. Every sample it loads
    goes into the target zone (layer row, zone column); "PREVIEW" tries
    samples in that zone and restores the zone when switched off.

    It registers itself with the given broadcaster (the main sample loader's)
    and leaves it in its destructor.

    Thread contract: message thread.
*/
class KivSampleBrowserComponent : public juce::Component,
                                  public IKivSelectFileOrPad,
                                  public IKivLoadFile,
                                  public IPlaySampleCallback,
                                  public IStopPreviewCallback,
                                  public juce::Timer,
                                  public juce::ActionListener
{
public:
    KivSampleBrowserComponent (IKivSampleBrowser& editor, BatchedActionBroadcaster& loaderBroadcaster);
    ~KivSampleBrowserComponent() override;

    juce::Button& getPresetsButton() { return presetsButton; }
    juce::Button& getSamplesButton() { return samplesButton; }

    void resized() override;
    void timerCallback() override;
    void actionListenerCallback (const juce::String& message) override;

    // IKivSelectFileOrPad
    void selectFile (const juce::File& file) override;
    void selectPad (int row, int column) override;

    // IKivLoadFile
    void loadFile (const juce::File& file) override;
    void openFile (const juce::File& file) override;
    void restartPreview() override;

    // IPlaySampleCallback
    void playSample (double volume) override;
    void stopSample() override;
    void setLoadToPad (bool on) override;
    void copyPad() override;
    void pastePad() override;

    // IStopPreviewCallback
    void stopPreview() override;

    KivFileNavigation& getNavigation() { return *navigation; }
    KivSamplePreviewComponent& getPreview() { return *preview; }
    int getTargetRow() const { return targetRow; }
    int getTargetColumn() const { return targetColumn; }
    const juce::String& getRememberedFile() const { return rememberedFile; }
    /** How many "DisablePreview" messages have arrived. */
    int getDisablePreviewCount() const { return disablePreviewCount; }

private:
    void modeButtonClicked (bool presets);

    KivFileBrowserTextButton presetsButton { "PRESETS" };
    KivFileBrowserTextButton samplesButton { "SAMPLES" };
    std::unique_ptr<KivFileNavigation> navigation;
    std::unique_ptr<KivSamplePreviewComponent> preview;
    int targetRow = 0, targetColumn = 0;
    juce::String rememberedFile;
    IKivSampleBrowser& editor;
    BatchedActionBroadcaster& broadcaster;
    int disablePreviewCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSampleBrowserComponent)
};
