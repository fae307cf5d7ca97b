#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "mapping/IMappingRowChanged.h"
#include "mapping/KivMidiExportUi.h"
#include "mapping/KivPlayPosition.h"
#include "mapping/MappingDialogDetailComponent.h"
#include "mapping/MappingDialogKeyComponent.h"
#include "mapping/MappingDialogWaveComponent.h"
#include "mapping/MappingDialogWaveOverviewComponent.h"

class ISetMappingDataProvider;
class IKivSelectFileOrPad;
class KivCore;

/** The mapping editor's body: from top to bottom the zone detail panel (84 px),
    the waveform editor (320 px), the wave overview (40 px) and the zone key
    grid (the rest). It hands the current zone to every part, to the slice
    MIDI drag button and, as the target pad, to the side browser.

    Zone pointers here are kept across events and may name zones that have
    gone; they are compared, never read, except through the zone guard.

    Thread contract: message thread.
*/
class MappingDialogViewComponent : public juce::Component, public IMappingRowChanged
{
public:
    static constexpr int detailHeight = 84;
    static constexpr int waveHeight = 320;
    static constexpr int overviewHeight = 40;
    static constexpr float buttonAlpha = 0.7f;

    MappingDialogViewComponent (ISetMappingDataProvider* provider, int layer, KivMidiKeyboardState* keyboardState,
                                int octaveSetting, KivCore* core, IKivSelectFileOrPad* browser);
    ~MappingDialogViewComponent() override;

    // IMappingRowChanged
    void selectMapping (MappedSample* zone) override;
    void setCurrentMapping (MappedSample* zone) override;
    KivMidiKeyboardState* getKeyboardState() override { return keyboardState; }
    void loadMappingSample (MappedSample* zone) override;
    void loadFileIntoMapping (const juce::String& path, MappedSample* zone) override;
    void addMappingsFromText (const juce::String& text, int firstKey, MappedSample* target) override;
    void loadMappings (const juce::Array<MappedSample*>& zones) override;

    /** The key grid's selection (the zones that still exist). */
    juce::Array<MappedSample*> getSelectedMappings() { return keyGrid.getSelectedMappings(); }
    void setSelectedMappings (const juce::Array<MappedSample*>& zones) { keyGrid.selectOnly (zones); }

    MappedSample* getCurrentMapping() const { return current; }

    /** The note names' octave setting (0-6) the detail panel shows keys with. */
    void setOctaveSetting (int octave);
    int getOctaveSetting() const { return octaveSetting; }

    /** The waveform editor's 48 ms and the detail panel's 200 ms timers. */
    void startPartTimers();
    void stopPartTimers();
    bool arePartTimersRunning() const { return detail->areTimersRunning(); }

    /** The detail panel's three LEARN toggles, switched off without notification. */
    void switchLearnOff() { detail->switchLearnOff(); }
    bool isAnyLearnOn() const { return detail->isAnyLearnOn(); }
    void setLearnOn (bool on);

    MappingDialogKeyComponent& getKeyGrid() { return keyGrid; }
    MappingDialogDetailComponent& getDetailPanel() { return *detail; }
    MappingDialogWaveComponent& getWaveEditor() { return waveEditor; }
    MappingDialogWaveOverviewComponent& getOverview() { return overview; }
    KivMidiExportUi& getMidiExport() { return waveEditor.getMidiExport(); }
    KivPlayPositionPool* getPlayPositionPool() const { return waveEditor.getPlayPositionPool(); }

    void resized() override;

private:
    void takeCurrent (MappedSample* zone);

    MappingDialogKeyComponent keyGrid;
    KivMidiKeyboardState* keyboardState = nullptr;
    ISetMappingDataProvider* provider = nullptr;
    IKivSelectFileOrPad* browser = nullptr;
    int layer = 0;
    KivCore* core = nullptr;
    // The waveform editor holds the drag button and the play markers; it
    // reads the overview's range (built after it, used only once both stand).
    MappingDialogWaveComponent waveEditor;
    std::unique_ptr<MappingDialogDetailComponent> detail;
    MappingDialogWaveOverviewComponent overview;
    MappedSample* current = nullptr;
    int octaveSetting = 3;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MappingDialogViewComponent)
};
