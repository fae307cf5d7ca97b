#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "mapping/IGetSelectedMappings.h"
#include "mapping/IMappingRowChanged.h"
#include "mapping/KivMidiExportUi.h"
#include "mapping/KivPlayPosition.h"

class ISetMappingDataProvider;
class IKivSelectFileOrPad;
class KivCore;

/** The mapping editor's body (interim): it keeps the current zone and the key
    grid's selection, tells the side browser the target pad, holds the slice
    MIDI drag button and the play markers, and stands for the timers and LEARN
    toggles of the detail panel and waveform editor, until the key grid,
    waveform editor, detail panel and overview arrive.

    Zone pointers here are kept across events and may name zones that have
    gone; they are compared, never read, except through the zone guard.

    Thread contract: message thread.
*/
class MappingDialogViewComponent : public juce::Component, public IMappingRowChanged, public IGetSelectedMappings
{
public:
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

    // IGetSelectedMappings: the key grid's selection.
    juce::Array<MappedSample*> getSelectedMappings() override { return selection; }
    void setSelectedMappings (const juce::Array<MappedSample*>& zones) { selection = zones; }

    MappedSample* getCurrentMapping() const { return current; }

    /** The note names' octave setting (0-6) the detail panel shows keys with. */
    void setOctaveSetting (int octave) { octaveSetting = octave; }
    int getOctaveSetting() const { return octaveSetting; }

    /** The waveform editor's 48 ms and the detail panel's 200 ms timers. */
    void startPartTimers();
    void stopPartTimers();
    bool arePartTimersRunning() const { return partTimersRunning; }

    /** The detail panel's three LEARN toggles, switched off without notification. */
    void switchLearnOff();
    bool isAnyLearnOn() const { return learnOn; }
    void setLearnOn (bool on) { learnOn = on; }

    KivMidiExportUi& getMidiExport() { return midiExport; }
    KivPlayPositionPool* getPlayPositionPool() const { return playPositions.get(); }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void takeCurrent (MappedSample* zone);

    ISetMappingDataProvider* provider = nullptr;
    int layer = 0;
    KivMidiKeyboardState* keyboardState = nullptr;
    int octaveSetting = 3;
    KivCore* core = nullptr;
    IKivSelectFileOrPad* browser = nullptr;

    MappedSample* current = nullptr;
    juce::Array<MappedSample*> selection;
    bool partTimersRunning = false;
    bool learnOn = false;
    KivMidiExportUi midiExport;
    std::unique_ptr<KivPlayPositionPool> playPositions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MappingDialogViewComponent)
};
