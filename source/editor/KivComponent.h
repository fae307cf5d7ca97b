#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

#include "widgets/IKivColourComponent.h"
#include "widgets/IKivInfoDialogHost.h"
#include "widgets/IKivSampleBrowser.h"
#include "widgets/KivTabbedComponent.h"
#include "widgets/KivTextButtonComponent.h"
#include "panels/KivFilterComponent.h"
#include "panels/KivSampleLayersOverviewComponent.h"
#include "samples/MappedSample.h"

class KivCore;
class KivScalableComponent;
class KivLcdInfoLabelComponent;
class KivMeterComponent;
class KivSettingsComponent;
class KivSampleLayerComponent;
class KivModularLfoComponent;
class KivModularEnvelopeComponent;
class KivPerformanceComponent;
class KivReverbComponent;
class KivChorusComponent;
class KivEqComponent;
class KivDelayComponent;
class KivLedTextButtonComponent;
class KivParameterBinding;
class KivInfoComponent;
class KivSampleLayerOverviewComponent;
class KivMatrixComponent;
class KivMasterComponent;
class KivVintageComponent;
class SampleNotFoundDialog;
class InfoDialog;
class ServiceControlDialog;
class KivBackgroundComponent;
class KivSampleBrowserComponent;
class PresetComponent;
class KivIconButtonComponent;
class KivMpeSettingsComponent;

/** The plug-in editor: builds the whole interface inside one content
    component drawn at the stored scale, binds its controls to the host
    parameters, drives the meter and status from a 40 ms timer and answers
    the main loader's messages and the side browser's requests.

    The scale a resize gives is kept in the settings at once and written to
    the disk once the size has stood still for scaleSettleMs (and when the
    editor closes). While the editor is open, a settings or favourites file
    that cannot be written is told once in its info box.

    Two pieces of editor state live in the processor and survive reopening:
    the main tab and the browser's presets mode.

    Thread contract: message thread (every function here).
*/
class KivComponent : public juce::AudioProcessorEditor,
                     public juce::Button::Listener,
                     public IKivColourComponent,
                     public IKivInfoDialogHost,
                     public juce::Timer,
                     public juce::ActionListener,
                     public juce::ActionBroadcaster,
                     public IKivSampleBrowser,
                     public juce::DragAndDropContainer
{
public:
    static constexpr int baseWidth = 1330;
    static constexpr int narrowWidth = 1010;
    static constexpr int baseHeight = 720;
    static constexpr int browserWidth = 320;

    explicit KivComponent (KivCore* core);
    ~KivComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void colourChanged() override;

    /** Window and content size from the browser state and the stored scale. */
    void updateSize();

    /** How long the size must stand still before the scale is written. */
    static constexpr int scaleSettleMs = 400;

    /** Whether a resize's scale waits for the size to stand still before
        the settings are asked to write it (for tests). */
    bool isScaleWriteWaiting() const;

    /** The stored "scale" text as the editor opens with: no number (or not
        finite) gives 1, anything else is limited to [0.1, 6]. */
    static float scaleFromSetting (const juce::String& text);

    void buttonClicked (juce::Button* button) override;
    void timerCallback() override;
    void actionListenerCallback (const juce::String& message) override;

    // IKivSampleBrowser
    void setProperty (const juce::String& key, const juce::String& value) override;
    juce::String getProperty (const juce::String& key) override;
    void saveKitFavorites (const juce::StringArray& lines) override;
    juce::StringArray loadKitFavorites() override;
    void saveSampleFavorites (const juce::StringArray& lines) override;
    juce::StringArray loadSampleFavorites() override;
    void changeKitFavorites (const FavoritesChange& change) override;
    void changeSampleFavorites (const FavoritesChange& change) override;
    juce::String getMappedFileName (int row, int column) override;
    void stopAudition() override;
    bool isAuditioning() override;
    void loadFile (const juce::String& path, int row, int column, bool purge) override;
    void auditionFile (const juce::String& path, int row, float volume, int, int) override;
    void copyMapping (int row, int column) override;
    void pasteMapping (int row, int column) override;

    int getSelectedTab() const { return mainTabs.getCurrentTabIndex(); }

    // For tests and the colour dialog: the members by the names the layout uses.
    KivScalableComponent& getContent() { return *content; }
    KivTabbedComponent& getMainTabs() { return mainTabs; }
    KivTabbedComponent& getEffectTabs() { return *effectTabs; }
    KivMatrixComponent& getMatrixPanel() { return *matrixPanel; }
    KivFilterComponent& getFilterPanel() { return filterPanel; }
    KivMasterComponent& getMasterPanel() { return *masterPanel; }
    KivVintageComponent& getConvertersPanel() { return *convertersPanel; }
    KivTabbedComponent& getLfoTabs() { return *lfoTabs; }
    KivTabbedComponent& getEnvelopeTabs() { return *envTabs; }
    KivModularLfoComponent& getLfoPage (int i) { return *lfoPage[(size_t) i]; }
    KivModularEnvelopeComponent& getEnvelopePage (int i) { return *envPage[(size_t) i]; }
    KivPerformanceComponent& getParamPage() { return *paramPage; }
    KivEqComponent& getEqPage() { return *eqPage; }
    KivChorusComponent& getChorusPage() { return *chorusPage; }
    KivDelayComponent& getDelayPage() { return *delayPage; }
    KivReverbComponent& getReverbPage() { return *reverbPage; }
    KivInfoComponent& getInfoPanel() { return *infoPanel; }
    KivSampleBrowserComponent& getBrowser() { return *browser; }
    KivMeterComponent& getMeter() { return *meter; }
    KivLcdInfoLabelComponent& getDisplay() { return *display; }
    KivTextButtonComponent& getBrowserButton() { return *browserButton; }
    KivTextButtonComponent& getEmbedAudioButton() { return embedAudioButton; }
    KivTextButtonComponent& getLearnClearButton() { return learnClearButton; }
    KivTextButtonComponent& getServiceControlButton() { return serviceControlButton; }
    KivTextButtonComponent& getMpeButton() { return mpeButton; }
    KivTextButtonComponent& getMpeSettingsButton() { return mpeSettingsButton; }
    ServiceControlDialog& getServiceControlDialog() { return *serviceControlDialog; }
    KivMpeSettingsComponent& getMpeSettings() { return *mpeSettings; }
    juce::Label& getStatusLabel() { return statusLabel; }
    SampleNotFoundDialog& getSampleNotFoundDialog() { return *sampleNotFoundDialog; }
    InfoDialog& getInfoDialog() override { return *infoDialog; }
    KivSettingsComponent& getSettingsPage() { return *settingsPage; }
    KivSampleLayerComponent& getLayerPage (int layer) { return *layerPage[(size_t) layer]; }
    KivSampleLayerOverviewComponent& getLayerStrip (int layer) { return *layerStrip[(size_t) layer]; }
    KivSampleLayersOverviewComponent& getOverviewPage() { return overviewPage; }
    PresetComponent& getPresetBar() { return *presetBar; }
    KivIconButtonComponent& getSaveButton() { return *saveButton; }
    const MappedSample& getZoneClipboard() const { return zoneClipboard; }

private:
    /** Shows a failure in the info box, below the one it shows already. */
    void tellFailure (const juce::String& message);

    /** Runs f on the zone at (row, column) while the zone store cannot replace it. */
    template <typename Function>
    bool withZone (int row, int column, Function&& f);

    /** Writes the settings file once the editor's size has stood still for a
        moment: a window dragged larger changes the scale at every step. */
    class SettledSettingsWrite;

    KivCore& core;

    std::unique_ptr<KivScalableComponent> content;
    std::unique_ptr<KivLcdInfoLabelComponent> display;
    std::unique_ptr<KivMeterComponent> meter;
    std::unique_ptr<KivSettingsComponent> settingsPage;
    KivTabbedComponent mainTabs;
    std::array<std::unique_ptr<KivSampleLayerComponent>, 4> layerPage;
    std::unique_ptr<KivTabbedComponent> lfoTabs;
    std::array<std::unique_ptr<KivModularLfoComponent>, 3> lfoPage;
    std::unique_ptr<KivTabbedComponent> envTabs;
    std::array<std::unique_ptr<KivModularEnvelopeComponent>, 3> envPage;
    std::unique_ptr<KivTabbedComponent> effectTabs;
    std::unique_ptr<KivPerformanceComponent> paramPage;
    std::unique_ptr<KivReverbComponent> reverbPage;
    std::unique_ptr<KivChorusComponent> chorusPage;
    std::unique_ptr<KivEqComponent> eqPage;
    std::unique_ptr<KivDelayComponent> delayPage;
    std::array<std::unique_ptr<KivLedTextButtonComponent>, 4> effectTabLeds;
    std::array<std::unique_ptr<KivParameterBinding>, 4> effectTabLedAttachments;
    std::unique_ptr<KivInfoComponent> infoPanel;
    std::array<std::unique_ptr<KivSampleLayerOverviewComponent>, 4> layerStrip;
    KivSampleLayersOverviewComponent overviewPage;
    KivFilterComponent filterPanel;
    std::unique_ptr<KivMatrixComponent> matrixPanel;
    std::unique_ptr<KivMasterComponent> masterPanel;
    std::unique_ptr<KivVintageComponent> convertersPanel;
    std::unique_ptr<SampleNotFoundDialog> sampleNotFoundDialog;
    std::unique_ptr<InfoDialog> infoDialog;
    std::unique_ptr<ServiceControlDialog> serviceControlDialog;
    std::unique_ptr<KivBackgroundComponent> background;
    std::unique_ptr<KivSampleBrowserComponent> browser;
    std::unique_ptr<PresetComponent> presetBar;
    juce::Label versionLabel;
    juce::Label statusLabel;
    std::unique_ptr<KivIconButtonComponent> settingsButton;
    std::unique_ptr<KivIconButtonComponent> saveButton;
    std::array<std::unique_ptr<KivIconButtonComponent>, 8> lockButtons;
    std::array<std::unique_ptr<KivParameterBinding>, 8> lockAttachments;
    KivTextButtonComponent midiLearnButton { "MIDI LEARN", false };
    KivTextButtonComponent learnLockButton { "LOCK", false };
    KivTextButtonComponent learnClearButton { "CLEAR", true };
    KivTextButtonComponent embedAudioButton { "EMBED AUDIO", false };
    std::unique_ptr<KivTextButtonComponent> browserButton;
    std::unique_ptr<KivMpeSettingsComponent> mpeSettings;
    KivTextButtonComponent mpeButton { "MPE", false };
    KivTextButtonComponent mpeSettingsButton { "MPE", false };
    KivTextButtonComponent serviceControlButton { "SC", true };
    KivTextButtonComponent voiceTuningLockButton { "L", false };
    std::array<std::unique_ptr<KivParameterBinding>, 4> learnAttachments;
    juce::TooltipWindow tooltipWindow;
    MappedSample zoneClipboard;
    std::unique_ptr<SettledSettingsWrite> scaleWrite;

    int tickCount = 0;
    bool applyingScheme = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivComponent)
};
