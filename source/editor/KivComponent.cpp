/*
 * Builds the plug-in's editor window, lays it out at a variable scale and passes user actions on
 * to the engine, the sample loader and the settings. The constructor creates the panels as
 * children of one unscaled content component. updateSize() then turns the stored scale into a
 * window size, and resized() turns the height back into a scale, places the children in unscaled
 * coordinates and applies a transform. A 40 ms timer carries engine levels and parameter state to
 * the screen, while parameter bindings, listeners and callbacks carry changes the other way. What
 * has to outlast the window, such as the open tab or the scale, is kept in the core or its
 * settings, and the destructor unhooks the callbacks that point here.
 */
#include "editor/KivComponent.h"

#include <cmath>

#include "browser/KivSampleBrowserComponent.h"
#include "browser/PresetComponent.h"
#include "browser/SampleNotFoundDialog.h"
#include "params/NumberText.h"
#include "widgets/EmbeddedResources.h"
#include "widgets/KivBackgroundComponent.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivColourScheme.h"
#include "widgets/KivIconButtonComponent.h"
#include "widgets/KivLcdInfoLabelComponent.h"
#include "widgets/KivLedTextButtonComponent.h"
#include "widgets/KivLookAndFeel.h"
#include "widgets/KivMeterComponent.h"
#include "widgets/KivParameterBinding.h"
#include "widgets/KivScalableComponent.h"
#include "engine/SynthEngine.h"
#include "widgets/InfoDialog.h"
#include "panels/KivChorusComponent.h"
#include "panels/KivDelayComponent.h"
#include "panels/KivEqComponent.h"
#include "panels/KivInfoComponent.h"
#include "panels/KivMasterComponent.h"
#include "panels/KivMatrixComponent.h"
#include "panels/KivModularEnvelopeComponent.h"
#include "panels/KivModularLfoComponent.h"
#include "panels/KivMpeSettingsComponent.h"
#include "panels/KivPerformanceComponent.h"
#include "panels/KivReverbComponent.h"
#include "mapping/KivWaveAreaComponent.h"
#include "panels/KivSampleLayerComponent.h"
#include "panels/KivSampleLayerOverviewComponent.h"
#include "panels/KivSettingsComponent.h"
#include "panels/KivVintageComponent.h"
#include "panels/ServiceControlDialog.h"
#include "params/ParamHelper.h"
#include "processor/EditorHostSizing.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "processor/ProgramFiles.h"
#include "samples/AuditionPlayer.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "samples/ZoneGuard.h"
#include "state/KivPropertiesBase.h"
#include "state/ProgramFileList.h"

namespace
{
// The two colours are mixed a tenth of the way towards each other, which softens the contrast
// between text and background. The red channel of the text goes from 200 to about 184, that of the
// background from 41 to about 57.
const juce::Colour textButtonColour = juce::Colour (0xffc8c8c8).interpolatedWith (juce::Colour (0xff292828), 0.1f);
const juce::Colour textButtonBackground = juce::Colour (0xff292828).interpolatedWith (juce::Colour (0xffc8c8c8), 0.1f);

// The darker icon shade follows from the text colour, so a change to textButtonColour moves both.
// A channel of 184 becomes 131: the product 131.4 is cut, not rounded. Alpha is passed through
// unscaled.
juce::Colour iconDarkColour()
{
    const auto base = textButtonColour;
    auto scaled = [] (juce::uint8 c) { return (juce::uint8) ((float) c * 0.71428573f); };
    return juce::Colour (scaled (base.getRed()), scaled (base.getGreen()), scaled (base.getBlue()), base.getAlpha());
}

// Lock buttons in the order they are built: filter, matrix, master, converter, EQ, delay, reverb, chorus.
enum LockIndex { filterLock, matrixLock, masterLock, dacLock, eqLock, delayLock, reverbLock, chorusLock };

// Indexed by LockIndex, so the ids must stay in the enum's order. A swapped pair would tie a
// padlock to another section's parameter without any error.
const char* const lockIds[] { "filterlock", "matrixlock", "masterlock", "daclock", "eqlock", "delaylock", "reverblock", "choruslock" };
// The order the locks are bound in.
const LockIndex lockBindingOrder[] { filterLock, masterLock, matrixLock, dacLock, eqLock, delayLock, reverbLock, chorusLock };
} // namespace

// Gathers a burst of scale changes into one settings write. Each resize that stores a new scale
// restarts the timer, so the write comes only after a pause of scaleSettleMs, or at once when the
// closing editor calls flush().
class KivComponent::SettledSettingsWrite : public juce::Timer
{
public:
    explicit SettledSettingsWrite (KivPropertiesBase& s) : settings (s) {}

    /** Waits anew: the write happens scaleSettleMs after the last restart. */
    void restart() { startTimer (scaleSettleMs); }

    /** Writes at once what waits. */
    void flush()
    {
        // A timer that is not running means nothing waits, so closing a window that was never
        // resized writes nothing.
        if (isTimerRunning())
            timerCallback();
    }

    void timerCallback() override
    {
        // A juce::Timer repeats until it is stopped. Without this the settings would be written
        // again every scaleSettleMs, and isScaleWriteWaiting() would stay true after the write.
        stopTimer();
        // Written on the settings' own writer; a failure reaches the info
        // box through the settings' reporter.
        settings.writeSettingsSoon();
    }

private:
    // Held by reference, so the settings object must outlive the editor that owns this timer.
    KivPropertiesBase& settings;
};

// The order of construction matters. content comes first because later children take it as their
// parent, display and browser come before the panels that are handed them, and updateSize() comes
// after the last child that resized() touches. The order in which children are added to content is
// also their stacking order.
KivComponent::KivComponent (KivCore* kivCore)
    : juce::AudioProcessorEditor (kivCore), core (*kivCore)
{
    auto& tree = core.getParams()->getHostTree();

    // Without a settings file there is no delayed write. resized(), isScaleWriteWaiting() and the
    // destructor therefore each test the pointer before using it.
    if (auto* settingsFile = core.getProperties())
        scaleWrite = std::make_unique<SettledSettingsWrite> (*settingsFile);

    KivLookAndFeel::installAsDefault();

    content = std::make_unique<KivScalableComponent>();
    content->setSize (baseWidth, baseHeight);

    serviceControlDialog = std::make_unique<ServiceControlDialog> (&core, content.get());
    display = std::make_unique<KivLcdInfoLabelComponent> (&core);

    presetBar = std::make_unique<PresetComponent> (tree, core, content.get(), this, this);
    presetBar->setBounds (20, 0, 215, 17);
    content->addAndMakeVisible (*presetBar);

    mpeSettings = std::make_unique<KivMpeSettingsComponent> (*core.getProperties(), *core.getMpeProcessor(), *content, 0, 0);

    meter = std::make_unique<KivMeterComponent> (0, true);
    content->addAndMakeVisible (*meter);

    // Gives a button the shared colours and adds it to content. With listen set, its clicks arrive
    // in buttonClicked(). The two MPE buttons pass false because one works through its parameter
    // binding and the other through its onClick.
    auto styleTextButton = [this] (KivTextButtonComponent& button, bool listen)
    {
        if (listen)
            button.addListener (this);
        button.setColour (KivTextButtonComponent::textColourId, textButtonColour);
        button.setColour (KivTextButtonComponent::backgroundColourId, textButtonBackground);
        content->addAndMakeVisible (button);
    };

    for (auto* button : { &learnClearButton, &learnLockButton, &midiLearnButton })
    {
        button->setToggleState (false, juce::dontSendNotification);
        styleTextButton (*button, true);
    }

    const auto dark = iconDarkColour();
    settingsButton = std::make_unique<KivIconButtonComponent> (EmbeddedResources::getSvgText (EmbeddedResources::gearIcon),
                                                               dark, textButtonColour, true);
    // settingsPage is built near the end of the constructor, so the pointer is tested at the time
    // of the click rather than captured here.
    settingsButton->onClick = [this]
    {
        if (settingsPage != nullptr)
            content->addAndMakeVisible (*settingsPage);
    };
    content->addAndMakeVisible (*settingsButton);

    saveButton = std::make_unique<KivIconButtonComponent> (EmbeddedResources::getSvgText (EmbeddedResources::diskIcon),
                                                           dark, textButtonColour, true);
    saveButton->addListener (this);
    content->addAndMakeVisible (*saveButton);

    serviceControlButton.setToggleState (false, juce::dontSendNotification);
    styleTextButton (serviceControlButton, true);

    // This lock lives in the engine as an atomic and has no parameter binding here. The button
    // takes its first state from it, and buttonClicked() writes changes back, so a reopened editor
    // shows what the engine uses.
    auto& voiceTuningLock = core.getSynthEngine()->getVoiceController().voiceTuningSet.lock;
    voiceTuningLockButton.setToggleState (voiceTuningLock.load(), juce::dontSendNotification);
    styleTextButton (voiceTuningLockButton, true);

    mpeButton.setToggleState (false, juce::dontSendNotification);
    styleTextButton (mpeButton, false);

    mpeSettingsButton.setToggleState (false, juce::dontSendNotification);
    // A click does not flip this button's state: whether the settings page is open is read from
    // the page itself. The page can also be closed by its own button, and a toggle kept here would
    // then be out of step.
    mpeSettingsButton.setClickingTogglesState (false);
    mpeSettingsButton.setAlpha (0.0f);
    mpeSettingsButton.onClick = [this]
    {
        auto* parent = mpeSettings->getParentForShowing();
        // Open means a visible child of its parent, whether or not the window
        // is on screen at the moment.
        const bool open = mpeSettings->isVisible() && parent != nullptr && mpeSettings->getParentComponent() == parent;
        if (! open)
        {
            if (parent != nullptr)
                parent->addAndMakeVisible (*mpeSettings);
            // Refreshed on each opening, since the page is kept between openings and its values
            // may have changed while it was hidden.
            mpeSettings->refresh();
        }
        else
        {
            // Reset without a notification, so the close button's listeners do not act on top of
            // the removal that follows here.
            mpeSettings->getCloseButton().setToggleState (false, juce::dontSendNotification);
            if (parent != nullptr)
                parent->removeChildComponent (mpeSettings.get());
        }
    };
    styleTextButton (mpeSettingsButton, false);

    styleTextButton (embedAudioButton, true);

    browserButton = std::make_unique<KivTextButtonComponent> ("BROWSER", false);
    styleTextButton (*browserButton, true);
    // The listener is already attached, so a notification would reach buttonClicked() and from
    // there updateSize() and resized(), which use panels that do not exist yet. An empty
    // "hidebrowser" means the browser is shown.
    browserButton->setToggleState (getProperty ("hidebrowser").isEmpty(), juce::dontSendNotification);

    // Applies the colours before most children exist. colourChanged() allows for this by testing
    // matrixPanel and each lock button for null, and it runs again below once the stored scheme
    // has been loaded.
    colourChanged();
    setLookAndFeel (KivLookAndFeel::getInstance());

    background = std::make_unique<KivBackgroundComponent>();
    content->addAndMakeVisible (*background);

    // The browser is built before the layer pages because they are handed a pointer to it. Its
    // page is restored from browserPageFlag, which the destructor of an earlier editor stored in
    // the core. The notification is wanted here, so that the browser reacts to the choice.
    browser = std::make_unique<KivSampleBrowserComponent> (*this, *core.getAudioDataLoader());
    (core.browserPageFlag ? browser->getPresetsButton() : browser->getSamplesButton())
        .setToggleState (true, juce::sendNotification);

    for (int layer = 0; layer < 4; ++layer)
        layerStrip[(size_t) layer] = std::make_unique<KivSampleLayerOverviewComponent> (layer, &core, display.get());
    overviewPage.setStrips ({ layerStrip[0].get(), layerStrip[1].get(), layerStrip[2].get(), layerStrip[3].get() });
    overviewPage.setWantsKeyboardFocus (true);

    for (int layer = 0; layer < 4; ++layer)
        layerPage[(size_t) layer] = std::make_unique<KivSampleLayerComponent> (*content, layer, &core, display.get(), browser.get());

    // The tabs are added with false as their last argument, which leaves ownership of the pages
    // with this class's members. With true the tab component would delete them as well, and they
    // would be freed twice.
    const juce::Colour noTabColour (0x00000000);
    mainTabs.addTab ("ALL", noTabColour, &overviewPage, false);
    for (int layer = 0; layer < 4; ++layer)
        mainTabs.addTab ("LAYER " + juce::String::charToString ((juce::juce_wchar) ('A' + layer)), noTabColour,
                         layerPage[(size_t) layer].get(), false);
    // Adding the first tab already selects it, so core is handed over only afterwards: that first
    // selection happens without it, and the stored index is still unchanged when it is read on the
    // next line.
    mainTabs.core = &core;
    // There are five tabs, "ALL" at 0 and the layers at 1 to 4, so a stored index of 7 opens tab 4
    // and one of -1 opens tab 0.
    mainTabs.setCurrentTabIndex (juce::jlimit (0, 4, core.editorTabIndex));
    content->addAndMakeVisible (mainTabs);

    filterPanel.setWantsKeyboardFocus (true);
    filterPanel.setup (&core, 0, display.get());
    content->addAndMakeVisible (filterPanel);

    masterPanel = std::make_unique<KivMasterComponent> (&core, display.get());
    content->addAndMakeVisible (*masterPanel);

    convertersPanel = std::make_unique<KivVintageComponent> (&core, core.getParamHelper(), display.get());
    content->addAndMakeVisible (*convertersPanel);
    // The converter dims what its model does not use, from the stored model on.
    convertersPanel->comboBoxChanged (convertersPanel->getModelBox());

    for (int i = 0; i < 3; ++i)
        envPage[(size_t) i] = std::make_unique<KivModularEnvelopeComponent> (i, &core, display.get());
    for (int i = 0; i < 3; ++i)
        lfoPage[(size_t) i] = std::make_unique<KivModularLfoComponent> (i, core, display.get());

    lfoTabs = std::make_unique<KivTabbedComponent>();
    for (int i = 0; i < 3; ++i)
        lfoTabs->addTab ("LFO " + juce::String (i + 1), noTabColour, lfoPage[(size_t) i].get(), false);
    content->addAndMakeVisible (*lfoTabs);
    envTabs = std::make_unique<KivTabbedComponent>();
    for (int i = 0; i < 3; ++i)
        envTabs->addTab ("ENV " + juce::String (i + 1), noTabColour, envPage[(size_t) i].get(), false);
    content->addAndMakeVisible (*envTabs);

    // Each effect page shows its dimming from the start.
    paramPage = std::make_unique<KivPerformanceComponent> (&core, display.get());
    chorusPage = std::make_unique<KivChorusComponent> (&core, display.get());
    chorusPage->updateDimming();
    eqPage = std::make_unique<KivEqComponent> (&core, display.get());
    eqPage->buttonClicked (&eqPage->getOnButton());
    delayPage = std::make_unique<KivDelayComponent> (&core, display.get());
    delayPage->buttonClicked (&delayPage->getOnButton());
    reverbPage = std::make_unique<KivReverbComponent> (&core, display.get());
    reverbPage->buttonClicked (&reverbPage->getOnButton());

    // resized() puts the effect locks and LEDs over these tabs by position, counting in fifths of
    // the width. A new, removed or reordered tab needs the same change there.
    effectTabs = std::make_unique<KivTabbedComponent>();
    effectTabs->addTab ("PARAM", noTabColour, paramPage.get(), false);
    effectTabs->addTab ("EQ", noTabColour, eqPage.get(), false);
    effectTabs->addTab ("CHORUS", noTabColour, chorusPage.get(), false);
    effectTabs->addTab ("DELAY", noTabColour, delayPage.get(), false);
    effectTabs->addTab ("REVERB", noTabColour, reverbPage.get(), false);
    content->addAndMakeVisible (*effectTabs);

    infoPanel = std::make_unique<KivInfoComponent> (&core);
    paramPage->addAndMakeVisible (*infoPanel);

    display->setColour (juce::Label::outlineColourId, juce::Colour (0x00323232));

    // Creates one padlock button in the slot its LockIndex names and adds it to content, not to
    // the section it locks. The padlocks are thus siblings of the panels and need the positions
    // that resized() gives them.
    auto makeLock = [this, dark] (int index)
    {
        auto& button = lockButtons[(size_t) index];
        button = std::make_unique<KivIconButtonComponent> (EmbeddedResources::getSvgText (EmbeddedResources::padlockIcon),
                                                           dark, textButtonColour, false);
        content->addAndMakeVisible (*button);
    };
    makeLock (filterLock);

    matrixPanel = std::make_unique<KivMatrixComponent> (&core, this, display.get());
    content->addAndMakeVisible (*matrixPanel);

    // These come after matrixPanel has been added. A later sibling is drawn on top and gets the
    // click first, so a matrix padlock added before its panel would be hidden behind it.
    for (int index : { matrixLock, masterLock, dacLock, eqLock, delayLock, reverbLock, chorusLock })
        makeLock (index);

    // The slots are EQ 0, chorus 1, delay 2 and reverb 3, and resized() places the LEDs by the
    // same numbers. Each LED is bound to its effect's on/off parameter, so a click on it switches
    // the effect without opening its tab.
    const char* const ledIds[] { "effecteq1enabled", "chorusenabled", "effectdelayon", "effectreverbon" };
    for (size_t i = 0; i < 4; ++i)
    {
        effectTabLeds[i] = std::make_unique<KivLedTextButtonComponent> (juce::String());
        effectTabLeds[i]->setClickingTogglesState (true);
        effectTabLedAttachments[i] = std::make_unique<KivParameterBinding> (tree, ledIds[i], *effectTabLeds[i]);
        content->addAndMakeVisible (*effectTabLeds[i]);
    }

    versionLabel.setText ("Version " + juce::String (JucePlugin_VersionString), juce::dontSendNotification);
    versionLabel.setAlpha (0.8f);
    versionLabel.setFont (juce::Font (10.0f * 4.0f / 3.0f));
    versionLabel.setColour (juce::Label::outlineColourId, juce::Colour (0x00a0a0a0));
    versionLabel.setJustificationType (juce::Justification::centredLeft);
    // As a child of paramPage the label shows only with the "PARAM" tab, and its bounds in
    // resized() are relative to that page, not to content.
    paramPage->addAndMakeVisible (versionLabel);
    statusLabel.setFont (juce::Font (10.0f * 4.0f / 3.0f));
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setAlpha (0.8f);
    paramPage->addAndMakeVisible (statusLabel);

    sampleNotFoundDialog = std::make_unique<SampleNotFoundDialog> (&core, content.get());
    infoDialog = std::make_unique<InfoDialog> (content.get(), &core);
    // The flag lives in the core and can still be true from an editor that was closed with an
    // overlay open. Left that way, the first press of serviceControlButton would take its dialog
    // away instead of showing it.
    core.getParamHelper()->overlayOpen = false;

    learnAttachments[0] = std::make_unique<KivParameterBinding> (tree, "midilearn", midiLearnButton);
    learnAttachments[1] = std::make_unique<KivParameterBinding> (tree, "midilearnlock", learnLockButton);
    learnAttachments[2] = std::make_unique<KivParameterBinding> (tree, "midilearndelete", learnClearButton);
    learnAttachments[3] = std::make_unique<KivParameterBinding> (tree, "mpeEnabled", mpeButton);
    // The locks are bound in an order of their own but stored by LockIndex, so each attachment
    // sits at the same index as its button and its id.
    for (auto index : lockBindingOrder)
        lockAttachments[(size_t) index] = std::make_unique<KivParameterBinding> (tree, lockIds[index], *lockButtons[(size_t) index]);

    setResizable (true, true);

    content->addAndMakeVisible (*browser);

    settingsPage = std::make_unique<KivSettingsComponent> (&core, content.get());

    // The timer ticks 25 times a second. Its callback runs on the message thread, so it cannot
    // fire before this constructor has returned.
    startTimer (40);
    addAndMakeVisible (*content);

    if (auto* settingsFile = core.getProperties())
        settingsFile->loadColourScheme();
    // Run again because the stored scheme has only now been loaded, and because matrixPanel and
    // the lock buttons, skipped the first time, now exist.
    colourChanged();
    // Gives the editor its first real size and so triggers the first full layout. It has to follow
    // the creation of settingsPage and the dialogs, which resized() uses without testing them.
    updateSize();

    if (auto* loader = core.getAudioDataLoader())
    {
        // The loader's messages arrive in actionListenerCallback(), where the letters "A" to "D"
        // open that layer's mapping dialog.
        loader->addActionListener (this);
    }

    // Settings the user changes here, or favourites, that cannot be kept are
    // said at once rather than lost without a word at the next start; so is a
    // preset that a program change or a step could not open.
    if (auto* settingsFile = core.getProperties())
        settingsFile->setWriteFailureReporter ([this] (const juce::String& message) { tellFailure (message); });
    if (auto* programs = core.getProgramFiles())
        programs->setFailureReporter ([this] (const juce::String& message) { tellFailure (message); });
}

void KivComponent::tellFailure (const juce::String& message)
{
    // A full disk refuses the file a user saved and then the settings that
    // follow it: the first message stays in the box, this one is added below it.
    const auto shown = infoDialog->getParentComponent() != nullptr ? infoDialog->getText() : juce::String();
    // With "X" on screen, a new "Y" gives "X\nY", while a repeated "X" leaves the text as it is. A
    // box without a parent is closed, so its old text is not carried over.
    infoDialog->show (shown.isEmpty() || shown == message ? message : shown + "\n" + message);
}

KivComponent::~KivComponent()
{
    // The reporters capture this editor, so they are cleared before anything else. The flush
    // further down starts a write that may fail after the window has gone, and its report must not
    // reach a destroyed object.
    if (auto* settingsFile = core.getProperties())
        settingsFile->setWriteFailureReporter (nullptr);
    if (auto* programs = core.getProgramFiles())
        programs->setFailureReporter (nullptr);
    // A scale that waits for the resize to settle is not lost with the
    // window: it goes to the settings' writer, which writes it at once on its
    // own thread, even after the instance has gone. The message thread waits
    // for no disk here.
    if (scaleWrite != nullptr)
        scaleWrite->flush();

    if (auto* loader = core.getAudioDataLoader())
    {
        loader->removeActionListener (this);
    }
    // Read while the browser still exists; the next editor's constructor opens the same page from
    // it.
    core.browserPageFlag = browser->getPresetsButton().getToggleState();
    stopTimer();
    // The learn and MPE bindings are dropped while their buttons and the parameter tree are
    // certainly alive.
    for (auto& attachment : learnAttachments)
        attachment.reset();

    // The members go in reverse order of declaration; the look-and-feel set
    // on the editor is let go first so nothing points at it.
    setLookAndFeel (nullptr);
}

//==============================================================================
float KivComponent::scaleFromSetting (const juce::String& text)
{
    // Turns stored text into a usable scale and never returns one outside 0.1 to 6. "1.5" gives
    // 1.5, "12" gives 6, and "0" or "-3" gives 0.1. Empty text, "abc" and "1,5" with its comma
    // count as not numeric and give 1.
    const auto trimmed = text.trim();
    const bool numeric = trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789.+-eE")
                         && trimmed.containsAnyOf ("0123456789");
    const double value = numeric ? NumberText::readDouble (trimmed) : 1.0;
    if (! std::isfinite (value))
        return 1.0f;
    float scale = (float) value;
    // A number can be finite as a double and still too large for a float: "1e60" ends up here and
    // becomes 6, "-1e60" becomes 0.1. A value already infinite as a double was answered with 1
    // above.
    if (! std::isfinite (scale))
        scale = value > 0 ? 6.0f : 0.1f;
    return juce::jmax (0.1f, juce::jmin (6.0f, scale));
}

bool KivComponent::isScaleWriteWaiting() const
{
    return scaleWrite != nullptr && scaleWrite->isTimerRunning();
}

void KivComponent::updateSize()
{
    // The width comes from the button's state, while resized() reads the "hidebrowser" property
    // for the same question. Callers must have brought the two into agreement before calling this.
    const int width = browserButton->getToggleState() ? baseWidth : narrowWidth;
    const float scale = scaleFromSetting (getProperty ("scale"));

    if (auto* limits = getConstrainer())
    {
        // The limits are set before the size because the aspect ratio changes when the browser is
        // shown or hidden. The smallest width is a fifth of the unscaled one and the smallest
        // height, 144, a fifth of 720, so both stop at the same scale of 0.2.
        limits->setFixedAspectRatio ((double) width * (1.0 / 720.0));
        const int minimumWidth = (int) ((float) width * 0.2f);
        limits->setSizeLimits (minimumWidth, 144, juce::jmax (8000, minimumWidth), 8000);
    }
    // content takes its unscaled size first, since setSize() below leads to resized(), which
    // measures content to place the children. At a scale of 1.5 the window becomes 1080 high while
    // content keeps baseHeight.
    content->setSize (width, baseHeight);
    setSize ((int) ((double) scale * width), (int) (720.0 * (double) scale));

    // A component hears of a new size only when its bounds really change. The explicit call lays
    // the layer pages out again even when theirs stayed the same.
    for (auto& page : layerPage)
        page->resized();
}

void KivComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (KivColourIds::background2ColourId));
}

void KivComponent::resized()
{
    // A size can arrive while the constructor is still running. Only these two pointers are
    // tested, although the code below uses many more, so nothing in the constructor may resize the
    // editor between the creation of mpeSettings and the final updateSize().
    if (content == nullptr || mpeSettings == nullptr)
        return;

    mpeSettings->resized();
    const int B = getProperty ("hidebrowser").isEmpty() ? browserWidth : 0;
    // The scale follows from the height alone, because the constrainer ties the width to it: 1080
    // / 720 is 1.5. B is the unscaled width the browser takes at the left, or 0 when it is hidden.
    const float s = (float) getHeight() * 0.0013888889f;

    // The scale the user chose is remembered; a size a host gives its window
    // for the moment is only laid out.
    auto* settingsFile = getProperties().contains (EditorHostSizing::property) ? nullptr : core.getProperties();
    if (settingsFile != nullptr && scaleWrite != nullptr)
    {
        // A host resize to height 0 stores the lower limit, never something undefined.
        const float stored = std::isfinite (s) ? juce::jmax (0.1f, juce::jmin (6.0f, s)) : 1.0f;
        // Kept at once (the browser switch resizes from it), written once the
        // size stands still: every step of a drag would flush the file to disk.
        if (settingsFile->storeValue (settingsFile->scaleKey, juce::var ((double) stored).toString()))
            scaleWrite->restart();
    }
    // The window size reaches the children only through this transform. The numbers below are
    // unscaled pixels inside content and must not be multiplied by s.
    content->setTransform (juce::AffineTransform::scale (s, s));

    const int W = content->getWidth();
    const int H = content->getHeight();

    // Centred over the space to the right of the browser, whose middle is (W + B) / 2; 135 is half
    // the bar's width. The buttons around it are placed from the bounds of a neighbour, so the
    // order of these lines has to be kept.
    presetBar->setBounds (W / 2 + B / 2 - 135, 5, 270, 24);
    meter->setBounds (W - 54, 5, 44, 24);
    learnClearButton.setBounds (meter->getX() - 50, 5, 48, 24);
    learnLockButton.setBounds (learnClearButton.getX() - 46, 5, 44, 24);
    midiLearnButton.setBounds (learnLockButton.getX() - 87, 5, 85, 24);
    settingsButton->setBounds (presetBar->getRight() + 5, 5, 30, 24);
    saveButton->setBounds (settingsButton->getRight(), settingsButton->getY() - 1, 30, 26);
    serviceControlButton.setBounds (saveButton->getRight() + 2, 5, 40, 24);
    voiceTuningLockButton.setBounds (serviceControlButton.getRight() + 2, 5, 20, 24);
    mpeButton.setBounds (presetBar->getX() - 53, 5, 50, 24);
    mpeSettingsButton.setBounds (mpeButton.getBounds());
    embedAudioButton.setBounds (mpeButton.getX() - 96, 5, 94, 24);
    browserButton->setBounds (embedAudioButton.getX() - 76, 5, 74, 24);
    // For H = 720 the main tabs run from 33 to 555 and the converter panel below them from 557 to
    // 718. On the right, filter, LFO tabs, matrix and effect tabs stack up to the same 718. A
    // changed height in one column needs a matching change in the other.
    mainTabs.setBounds (B + 4, 33, 399, H - 198);
    filterPanel.setBounds (mainTabs.getRight() + 2, mainTabs.getY(), 220, 187);
    masterPanel->setBounds (filterPanel.getRight() + 2, filterPanel.getY(), 381, filterPanel.getHeight());
    lfoTabs->setBounds (filterPanel.getX(), filterPanel.getBottom() + 2, filterPanel.getWidth(), 161);
    envTabs->setBounds (masterPanel->getX(), filterPanel.getBottom() + 2, masterPanel->getWidth(), lfoTabs->getHeight());
    matrixPanel->setBounds (filterPanel.getX(), lfoTabs->getBottom() + 2, masterPanel->getRight() - filterPanel.getX(), 207);
    effectTabs->setBounds (lfoTabs->getX(), matrixPanel->getBottom() + 2, matrixPanel->getWidth(), 124);
    convertersPanel->setBounds (mainTabs.getX(), mainTabs.getBottom() + 2, mainTabs.getWidth(), 161);
    // The width of paramPage is valid only after effectTabs has been given its bounds above, since
    // the tab component sizes its pages then.
    statusLabel.setBounds (paramPage->getWidth() / 2, 10, 200, 20);
    versionLabel.setBounds (statusLabel.getX(), statusLabel.getBottom() - 2, 200, 20);
    infoPanel->setBounds (statusLabel.getX(), versionLabel.getBottom() - 8, effectTabs->getWidth(), 124);
    display->setBounds (B + 414, 335, 217, 71);

    // Puts a 20 pixel padlock in a section's top right corner, 10 pixels from its right edge and 4
    // below its top. The section must already have its bounds for this layout.
    auto placeLock = [] (KivIconButtonComponent& lock, const juce::Component& section)
    { lock.setBounds (section.getRight() - 30, section.getY() + 4, 20, 20); };
    placeLock (*lockButtons[filterLock], filterPanel);
    placeLock (*lockButtons[masterLock], *masterPanel);
    placeLock (*lockButtons[matrixLock], *matrixPanel);
    placeLock (*lockButtons[dacLock], *convertersPanel);

    // The five tabs share the width: 603 / 5 gives q = 120. The EQ lock starts at 2 * 120 - 28 =
    // 212, inside the second tab, and ends 8 pixels before 240. Each later lock starts q + 1
    // pixels further on, at 333, 454 and 575, which makes up for part of what the division cut
    // off.
    const int q = effectTabs->getWidth() / 5;
    auto& eq = *lockButtons[eqLock];
    eq.setBounds (effectTabs->getX() + 2 * q - 28, matrixPanel->getBottom() + 6, 20, 20);
    auto& chorus = *lockButtons[chorusLock];
    chorus.setBounds (eq.getX() + q - 19 + eq.getWidth(), eq.getY(), 20, 20);
    auto& delay = *lockButtons[delayLock];
    delay.setBounds (chorus.getX() + q - 19 + chorus.getWidth(), eq.getY(), 20, 20);
    auto& reverb = *lockButtons[reverbLock];
    reverb.setBounds (delay.getX() + q - 19 + delay.getWidth(), eq.getY(), 20, 20);

    // LEDs in binding order: EQ, chorus, delay, reverb.
    effectTabLeds[0]->setBounds (eq.getBounds().translated (-86, 0));
    effectTabLeds[1]->setBounds (chorus.getBounds().translated (-86, 0));
    effectTabLeds[3]->setBounds (reverb.getBounds().translated (-86, 0));
    effectTabLeds[2]->setBounds (delay.getBounds().translated (-86, 0));

    background->setBounds (2, 33, B, H - 35);
    // With the browser hidden B - 8 would be -8, so the width is held at 0.
    browser->setBounds (6, 37, juce::jmax (0, B - 8), juce::jmax (0, H - 43));
    background->setVisible (B == browserWidth);
    browser->setVisible (B == browserWidth);
    sampleNotFoundDialog->setBounds (0, 0, W, H);
    settingsPage->setBounds (W / 2 - 400, H / 2 - 200, 800, 400);

    statusLabel.setAlpha (0.6f);
    versionLabel.setAlpha (0.6f);
    setWantsKeyboardFocus (true);
}

void KivComponent::colourChanged()
{
    // The component's own colour-change call lands here too; applying the
    // scheme tells the children, never this editor again.
    if (applyingScheme)
        return;
    // Set for the whole of this call and restored on leaving it, so that a nested colour change
    // raised by the work below returns at the test above instead of recursing.
    const juce::ScopedValueSetter<bool> guard (applyingScheme, true);
    auto* laf = KivLookAndFeel::getInstance();
    auto* settingsFile = core.getProperties();
    bool anySet = false;
    if (settingsFile != nullptr)
        for (auto argb : settingsFile->colours)
            anySet = anySet || argb != 0;
    // A palette whose entries are all 0 counts as not set and gives the default colours; one entry
    // other than 0 is enough for the stored palette to be used whole. anySet can be true only with
    // a settings file, so the pointer is valid where it is used.
    const auto scheme = anySet ? KivColourScheme::fromArgb (settingsFile->colours) : KivColourScheme::getDefaultColours();
    KivColourScheme::apply (*laf, scheme);

    if (matrixPanel != nullptr)
    {
        // Follows the applying of the scheme, since the bar colour below is looked up in the
        // look-and-feel that was just changed. The colours are then set on the scroll bar itself,
        // where they take precedence over the look-and-feel's.
        matrixPanel->refreshEntries();
        // The matrix's scroll bar keeps a lighter look than the framework ids the scheme derives.
        const auto barColour = laf->findColour (KivColourIds::backgroundColourId).brighter (0.1f);
        auto& bar = matrixPanel->getVerticalScrollBar();
        for (auto id : { juce::ScrollBar::backgroundColourId, juce::ScrollBar::trackColourId, juce::ScrollBar::thumbColourId })
            bar.setColour (id, barColour);
    }

    juce::Array<KivIconButtonComponent*> locks;
    for (auto& lock : lockButtons)
        if (lock != nullptr)
            locks.add (lock.get());
    KivColourScheme::applyToLockButtons (*laf, locks);
    // Sent to content rather than to the editor: it reaches the children, whereas the editor's own
    // notification would call this method again.
    if (content != nullptr)
        content->sendLookAndFeelChange();
    repaint();
}

//==============================================================================
void KivComponent::timerCallback()
{
    auto* engine = core.getSynthEngine();
    meter->setLevels (KivMeterComponent::levelForPeak (engine->peakLeft.load()),
                      KivMeterComponent::levelForPeak (engine->peakRight.load()));
    meter->repaint();

    // Every 20th tick, so every 800 ms and on the very first one, the slower state is compared.
    // The meter above is served on each tick.
    if (tickCount % 20 == 0)
    {
        auto* params = core.getParams();
        if (auto* embed = params->getParameter ("includewaveinpreset"))
        {
            const bool on = embed->getValue() >= 0.5f;
            // The parameter can change without the button, for instance when a preset loads. The
            // button follows silently, because a notification would run buttonClicked() and reload
            // all samples.
            if (on != embedAudioButton.getToggleState())
                embedAudioButton.setToggleState (on, juce::dontSendNotification);
        }

        auto text = params->microTuning.getStatusText();
        if (text.isEmpty())
            text = "No Microtuning";
        statusLabel.setText (text, juce::dontSendNotification);

        // "Not a child" rather than "not showing": while the host hides the
        // window nothing shows, and the list must not be rebuilt every 800 ms.
        if (! core.getParamHelper()->allSamplesFound.load() && sampleNotFoundDialog->getParentComponent() == nullptr
            && ! params->missingSampleDialogFlag.load())
        {
            content->addAndMakeVisible (*sampleNotFoundDialog);
            sampleNotFoundDialog->updateList();
        }
    }
    ++tickCount;
}

void KivComponent::buttonClicked (juce::Button* button)
{
    auto* paramHelper = core.getParamHelper();
    if (button == &serviceControlButton)
    {
        // Acts only when the press turns the button on; the call that comes when it goes off again
        // does nothing.
        if (serviceControlButton.getToggleState())
        {
            // overlayOpen, not the dialog's own visibility, decides between closing and opening.
            // Code that takes the dialog away must therefore clear the flag, or the next press
            // only clears it. The entries are updated before the dialog is shown, so it never
            // appears with old ones.
            if (paramHelper->overlayOpen.load())
            {
                content->removeChildComponent (serviceControlDialog.get());
                paramHelper->overlayOpen = false;
            }
            else
            {
                paramHelper->overlayOpen = true;
                serviceControlDialog->updateEntries();
                content->addAndMakeVisible (*serviceControlDialog);
            }
        }
    }
    else if (button == &voiceTuningLockButton)
    {
        core.getSynthEngine()->getVoiceController().voiceTuningSet.lock = voiceTuningLockButton.getToggleState();
    }
    else if (button == browserButton.get())
    {
        // Stored before updateSize(), because the resize it causes reads this property for the
        // browser's width, while updateSize() itself reads the button.
        setProperty ("hidebrowser", browserButton->getToggleState() ? "" : "true");
        updateSize();
    }
    else if (button == saveButton.get())
    {
        if (saveButton->getToggleState())
            presetBar->getChooser().getPresetBrowser().presetSave (false);
    }
    else if (button == &embedAudioButton)
    {
        // The parameter is set before the samples are reloaded, so a reload that consults it finds
        // the new choice.
        if (auto* embed = core.getParams()->getParameter ("includewaveinpreset"))
            embed->setValue (embedAudioButton.getToggleState() ? 1.0f : 0.0f);
        if (auto* loader = presetBar->getChooser().getPresetBrowser().getPresetSelector().getAudioDataLoader())
            loader->reloadAllSamples();
    }
}

void KivComponent::actionListenerCallback (const juce::String& message)
{
    repaint();
    const char* const layers[] { "A", "B", "C", "D" };
    for (int layer = 0; layer < 4; ++layer)
    {
        // Tab 0 is "ALL", so "B", which is layer 1, selects tab 2 and opens the dialog of
        // layerPage[1]. A message that is none of the four letters leads only to the repaint.
        if (message == layers[layer])
        {
            mainTabs.setCurrentTabIndex (layer + 1);
            layerPage[(size_t) layer]->getWaveArea().openMappingDialog();
        }
    }
}

//==============================================================================
void KivComponent::setProperty (const juce::String& key, const juce::String& value)
{
    // Without a settings file the value is dropped and getProperty() answers with empty text,
    // which this editor reads as a visible browser and a scale of 1.
    if (auto* settingsFile = core.getProperties())
        settingsFile->setValue (key, value);
}

juce::String KivComponent::getProperty (const juce::String& key)
{
    auto* settingsFile = core.getProperties();
    return settingsFile != nullptr ? settingsFile->getValue (key, {}) : juce::String();
}

// A favourites file that cannot be written is told through the settings'
// reporter: a star the user just set would otherwise vanish at the next start.
// The settings' writer writes it; nothing here waits for the disk.
void KivComponent::saveKitFavorites (const juce::StringArray& lines)
{
    // Replaces the whole stored list, unlike changeKitFavorites(), which edits what is there. The
    // lines are captured by value because the edit may run later on the settings' writer, when the
    // caller's array may be gone.
    core.getProperties()->changeFavorites ("kits_favorites.txt", [lines] (juce::StringArray& held) { held = lines; });
}

juce::StringArray KivComponent::loadKitFavorites()
{
    return core.getProperties()->loadFavorites ("kits_favorites.txt");
}

void KivComponent::saveSampleFavorites (const juce::StringArray& lines)
{
    core.getProperties()->changeFavorites ("samples_favorites.txt", [lines] (juce::StringArray& held) { held = lines; });
}

juce::StringArray KivComponent::loadSampleFavorites()
{
    return core.getProperties()->loadFavorites ("samples_favorites.txt");
}

// Another instance of the plug-in may change the same file: the edit is made
// on what the file holds when the settings' writer writes it.
void KivComponent::changeKitFavorites (const FavoritesChange& change)
{
    core.getProperties()->changeFavorites ("kits_favorites.txt", change);
}

void KivComponent::changeSampleFavorites (const FavoritesChange& change)
{
    core.getProperties()->changeFavorites ("samples_favorites.txt", change);
}

template <typename Function>
bool KivComponent::withZone (int row, int column, Function&& f)
{
    // The way in which the mapping methods below reach a zone: f runs under ZoneGuard with a
    // reference to it. Callers copy what they want to keep while inside f instead of holding on to
    // the reference. A missing loader gives false and f does not run.
    auto* loader = core.getAudioDataLoader();
    return loader != nullptr && ZoneGuard::withZoneAt (loader->getMappingStore(), row, column, std::forward<Function> (f));
}

juce::String KivComponent::getMappedFileName (int row, int column)
{
    // Stays empty when f does not run, so an empty name stands for no mapped file. A url with
    // isromsample set is resolved against the working directory: "kick.wav" in /data becomes
    // /data/kick.wav. Otherwise the url is taken as a full path.
    juce::String result;
    withZone (row, column, [&result] (MappedSample& zone)
    {
        result = zone.isromsample != 0 ? juce::File::getCurrentWorkingDirectory().getChildFile (zone.url).getFullPathName()
                                       : juce::File (zone.url).getFullPathName();
    });
    return result;
}

void KivComponent::stopAudition()
{
    core.stopAudition();
}

bool KivComponent::isAuditioning()
{
    auto* player = core.getAuditionPlayer();
    return player != nullptr && player->isAuditioning();
}

void KivComponent::loadFile (const juce::String& path, int row, int column, bool purge)
{
    // The ending decides what is loaded. A program file or an SFZ file ignores row and column and
    // returns early, with a failure shown in infoDialog; what remains goes to the single zone at
    // row and column.
    if (path.endsWithIgnoreCase ("kivsmpl"))
    {
        if (const auto loaded = loadProgramFile (core, path); loaded.failed())
            infoDialog->show (loaded.getErrorMessage());
        return;
    }
    if (path.endsWithIgnoreCase ("sfz"))
    {
        // A layer's tab takes the file into that layer; "ALL" takes it as the whole program.
        const int tab = mainTabs.getCurrentTabIndex();
        // Tab 3, "LAYER C", is layer index 2. An index outside 1 to 4, such as 0 for "ALL", takes
        // the path of the whole program.
        const auto imported = tab >= 1 && tab <= 4 ? KivSampleLayerOverviewComponent::loadSfzIntoLayer (core, path, tab - 1)
                                                   : importSfzProgram (core, path);
        if (imported.failed())
            infoDialog->show (imported.getErrorMessage());
        return;
    }
    // May be null here. The lambdas below can still use it untested, since withZone() returns
    // before calling them when there is no loader.
    auto* loader = core.getAudioDataLoader();
    if (juce::File (path).getFileExtension().isNotEmpty())
        withZone (row, column, [&] (MappedSample& zone) { loader->loadSample (juce::File (path), &zone, purge); });
    else
        withZone (row, column, [&] (MappedSample& zone) { loader->loadSampleOrRom (zone.url, &zone, column != 0); });
}

void KivComponent::auditionFile (const juce::String& path, int, float volume, int, int)
{
    float master = 1.0f;
    // The parameter holds a normalised 0 to 1 value, so it is converted to its real range before
    // it scales the audition. A volume of 0.5 with a master of 0.8 plays at 0.4; without the
    // parameter the master counts as 1.
    if (auto* parameter = core.getParams()->getParameter ("volume"))
        master = parameter->convertFrom0to1 (parameter->getValue());
    core.startAudition (path, volume * master);
}

void KivComponent::copyMapping (int row, int column)
{
    withZone (row, column, [this] (MappedSample& zone)
    {
        // Copies the zone by value, so later edits to the original do not reach the clipboard.
        // When there is no zone at the position, the earlier contents stay and can still be
        // pasted.
        zoneClipboard = zone;
        // The clipboard never plays and never owns decoded data.
        zoneClipboard.sampleData = nullptr;
    });
}

void KivComponent::pasteMapping (int row, int column)
{
    withZone (row, column, [this] (MappedSample& zone)
    {
        // Takes over only the file reference with its start, end and loop points. The zone's other
        // fields are left as they are, so a new field in MappedSample is not pasted until it is
        // added here.
        zone.isromsample = zoneClipboard.isromsample;
        zone.url = zoneClipboard.url;
        zone.startsample = zoneClipboard.startsample;
        zone.endsample = zoneClipboard.endsample;
        zone.loopstartsample = zoneClipboard.loopstartsample;
        zone.loopendsample = zoneClipboard.loopendsample;
    });
}
