/*
 * Draws the program name as a clickable field and turns a press into the instrument's main menu. A
 * timer polls the preset selector and repaints when the name differs, so nothing has to push name
 * changes here. A press builds a fresh menu and shows it asynchronously; the chosen id comes back
 * through menuFinished to handleMenuResult, which reads the selector again before acting. File
 * work goes to the preset browser, while tuning, program change and reload act directly on the
 * parameters, settings and sample loader. Those three pointers may be null and are checked before
 * use.
 */
#include "browser/PresetChooser.h"

#include <cmath>

#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "state/IPresetSelectorInterface.h"
#include "state/KivPropertiesBase.h"
#include "widgets/IKivInfoDialogHost.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivGraphicHelper.h"

namespace
{
const juce::Colour nameColour (0xffc8c8c8);

void menuFinished (int result, PresetChooser* chooser)
{
    // The pointer is null when the chooser was deleted while its menu was open.
    if (chooser != nullptr)
        chooser->handleMenuResult (result);
}
} // namespace

PresetChooser::PresetChooser (IPresetSelectorInterface& p, juce::Component* contentComponent,
                              IKivColourComponent* colourComponent, juce::Component* editor)
    : presetSelector (p),
      content (contentComponent),
      presetBrowser (p, contentComponent),
      colourDialog (&p, contentComponent, colourComponent)
{
    colourDialog.setFailureReport ([editor] (const juce::String& message) {
        // The cast gives null for a null editor as well as for one that hosts no info dialog; the
        // message is then dropped.
        if (auto* host = dynamic_cast<IKivInfoDialogHost*> (editor))
            host->getInfoDialog().show (message);
    });

    nameText.setText ("Default");
    nameText.setFont (KivGraphicHelper::getFont (19.0f, juce::Font::bold, "Verdana"));
    nameText.setJustification (juce::Justification::centred);
    nameText.setColour (nameColour);
    // Taken just before the timer starts, so the first tick can measure how long the placeholder
    // name has really been up.
    madeAt = juce::Time::getMillisecondCounterHiRes();
    startTimer (refreshMs);
}

PresetChooser::~PresetChooser()
{
    // The Timer base is destroyed after the members, so stopping here keeps a tick from reaching a
    // name text that is already gone.
    stopTimer();
}

void PresetChooser::timerCallback()
{
    // The framework's timers may fire a little early after a start; the
    // name replaces "Default" no sooner than one full period.
    if (! firstTickDone)
    {
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - madeAt;
        if (elapsed < (double) refreshMs)
        {
            // Waits out the rest of the period, rounded up so the next tick is not early again: a
            // tick after 290.4 ms leaves 9.6 ms and restarts the timer with 10.
            startTimer (juce::jmax (1, (int) std::ceil ((double) refreshMs - elapsed)));
            return;
        }
        firstTickDone = true;
        // Restarting replaces whatever interval is running, so a short one from the wait above
        // does not go on as the polling rate.
        startTimer (refreshMs);
    }

    const auto name = presetSelector.getProgramName();
    // Most ticks find no change and end here, without rebuilding the text or repainting.
    if (name.equalsIgnoreCase (nameText.getText()))
        return;
    KivGraphicHelper::setTextWithFallbackFont (nameText, name, juce::Font ("Verdana", 20.0f, juce::Font::bold));
    nameText.setJustification (juce::Justification::centred);
    nameText.setColour (nameColour);
    repaint();
}

void PresetChooser::openColourDialog()
{
    colourDialog.open();
}

bool PresetChooser::currentPresetFileExists() const
{
    const auto path = presetSelector.getCurrentPresetPath();
    // The tests run in this order because juce::File expects an absolute path; an empty or
    // relative one counts as no file.
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

juce::PopupMenu PresetChooser::buildMenu() const
{
    auto* params = presetSelector.getParams();
    auto* settings = presetSelector.getProperties();
    const bool presetExists = currentPresetFileExists();
    // Without parameters both switches read as off, so the menu can still be built.
    const bool mts = params != nullptr && params->microTuning.mtsEnabled.load();
    const bool locked = params != nullptr && params->microTuning.tuningLock.load();

    juce::PopupMenu menu;
    // Offered only while the current preset's file is on disk, as are the copy and convert items
    // below, which work beside that file.
    if (presetExists)
        menu.addItem (saveResult, "Save");
    menu.addItem (saveAsResult, "Save as...");
    menu.addItem (loadResult, "Load...");
    menu.addItem (reloadSamplesResult, "Reload samples...");
    menu.addItem (importSf2Result, "Import SF2...");
    menu.addItem (defaultPresetResult, "Load Default Preset");
    menu.addItem (saveWithSamplesResult, "Save Preset and Samples to...");
    if (presetExists)
    {
        menu.addItem (copySamplesResult, "Copy Samples to Preset directory");
        menu.addItem (convertSamplesResult, "Convert wav Samples to kivwav");
    }

    juce::PopupMenu tuning;
    // Loading and resetting a tuning are greyed out while MTS is on; the lock stays available
    // either way.
    tuning.addItem (loadTuningResult, "Load *.tun file...", ! mts);
    tuning.addItem (resetTuningResult, "Reset tuning", ! mts);
    tuning.addItem (mtsResult, "MTS", true, mts);
    tuning.addItem (lockTuningResult, "Lock tuning", true, locked);
    const auto status = params != nullptr ? params->microTuning.getStatusText() : juce::String();
    if (status.isNotEmpty())
        tuning.addItem (lockTuningResult, "Active: " + status);
    menu.addSubMenu ("Microtuning", tuning);

    menu.addItem (programChangeResult, "MIDI Program Change Enabled", true,
                  settings != nullptr && settings->midiProgramChangeEnabled.load());
    menu.addSeparator();
    menu.addItem (changeColourResult, "Change colour...");
    menu.addSeparator();
    return menu;
}

void PresetChooser::handleMenuResult (int result)
{
    // Fetched anew, since the menu was open for a while and the state may have changed since
    // buildMenu read it.
    auto* params = presetSelector.getParams();
    switch (result)
    {
        case saveAsResult: presetBrowser.presetSave (false); break;
        case loadResult: presetBrowser.presetLoad(); break;
        case copySamplesResult: presetBrowser.copyOrConvertSamples (PresetBrowser::copySamples); break;
        case convertSamplesResult: presetBrowser.copyOrConvertSamples (PresetBrowser::convertSamples); break;
        case saveWithSamplesResult: presetBrowser.presetSave (true); break;
        case saveResult: presetBrowser.saveCurrent(); break;
        case programChangeResult:
            // Flips the value as it is now, not the tick the menu showed when it opened.
            if (auto* settings = presetSelector.getProperties())
                settings->setMidiProgramChangeEnabled (! settings->midiProgramChangeEnabled.load());
            break;
        // With no loader, or when removePendingJobs returns false, nothing is reset and the
        // current preset stays.
        case defaultPresetResult:
            // Only once the loader's jobs are gone: a job must not fill the new preset's zones.
            if (auto* loader = presetSelector.getAudioDataLoader(); loader != nullptr && loader->removePendingJobs (500))
                presetSelector.initPreset();
            break;
        case changeColourResult: openColourDialog(); break;
        case loadTuningResult: presetBrowser.scalaTuningLoad(); break;
        case resetTuningResult:
            if (params != nullptr)
            {
                // Each key gets its own number as its tuning value, so key 69 holds 69.0; the file
                // name is cleared with it because the table no longer comes from a file.
                for (size_t key = 0; key < params->microTuning.tuningTable.size(); ++key)
                    params->microTuning.tuningTable[key] = (float) key;
                params->microTuning.tuningFileName = {};
            }
            break;
        case mtsResult:
            // Set through the parameter rather than by writing mtsEnabled, so the host hears of
            // the change; 0 and 1 are the ends of the normalised range.
            if (params != nullptr)
                if (auto* mts = params->getParameter ("mtsenabled"))
                    mts->setValueNotifyingHost (params->microTuning.mtsEnabled.load() ? 0.0f : 1.0f);
            break;
        case lockTuningResult:
            if (params != nullptr)
                params->microTuning.tuningLock = ! params->microTuning.tuningLock.load();
            break;
        case importSf2Result: presetBrowser.sf2Import(); break;
        case reloadSamplesResult:
            // Cleared before the reload starts, so that a flag raised during the reload is not
            // wiped afterwards.
            if (params != nullptr)
                params->missingSampleDialogFlag = false;
            if (auto* loader = presetSelector.getAudioDataLoader())
                loader->reloadAllSamples();
            break;
        // A dismissed menu gives 0 and ends here, with nothing changed.
        default: break;
    }
}

void PresetChooser::mouseDown (const juce::MouseEvent&)
{
    // The content is drawn scaled; the menu is at least as wide as the field
    // looks on screen.
    float scale = 1.0f;
    if (content != nullptr && ! content->getTransform().isIdentity())
    {
        const auto& t = content->getTransform();
        // Averages the two axis scales, taking magnitudes so a mirrored axis still counts as
        // positive: with both at 1.5, a field 200 wide asks for a menu at least 300 wide.
        scale = (std::abs (t.mat00) + std::abs (t.mat11)) / 2.0f;
    }

    const auto options = juce::PopupMenu::Options().withTargetComponent (this).withMinimumWidth ((int) ((float) getWidth() * scale));

    // Bound to this chooser: a result that arrives after it was deleted is dropped.
    buildMenu().showMenuAsync (options, juce::ModalCallbackFunction::forComponent (menuFinished, this));
}

void PresetChooser::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff292828));
    g.setColour (nameColour);
    g.setFont (KivGraphicHelper::getFont (18.0f, juce::Font::bold, KivGraphicHelper::defaultTypefaceName));
    nameText.draw (g, getLocalBounds().toFloat());
}
