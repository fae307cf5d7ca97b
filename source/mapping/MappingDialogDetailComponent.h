#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

#include "processor/KivMidiKeyboardState.h"
#include "widgets/KivComboBox.h"
#include "widgets/KivIncDecComponent.h"
#include "widgets/KivLedTextButtonComponent.h"
#include "widgets/KivTextButtonComponent.h"
#include "widgets/SimpleSlider.h"

class IGetSelectedMappings;
class ISetMappingDataProvider;
class MappedSample;

/** The 84 px strip at the top of the mapping editor body: the current zone's
    root, low and high keys (each with LEARN) and mute group, which edit the
    current zone only, and the velocity boxes, five value sliders and six
    switches, which edit every zone selected in the key grid.

    The zone it shows was kept across events and may have gone (a preset
    load, an import): every read and write first resolves it through the
    provider's zone store lock and layer check, and a zone that has gone is
    none. Edits set the dirty flag; the 200 ms timer refreshes the controls
    from the zone then, so a pushed high key shows at the next tick.

    LEARN: played notes arrive on whatever thread feeds the keyboard state
    (the audio thread for host MIDI), where the listener only stores the note
    and raises an atomic flag. A message-thread poll (learnPollMs) takes it,
    and only while the panel is showing, remembers it and applies it to the
    rows whose LEARN is on.

    Thread contract: message thread, except handleNoteOn (any thread,
    lock-free, no allocation).
*/
class MappingDialogDetailComponent : public juce::Component,
                                     public juce::Button::Listener,
                                     public juce::Slider::Listener,
                                     public juce::ComboBox::Listener,
                                     public KivMidiKeyboardState::Listener,
                                     public juce::Timer
{
public:
    static constexpr int refreshIntervalMs = 200;
    static constexpr int learnPollMs = 25;

    MappingDialogDetailComponent (ISetMappingDataProvider* provider, KivMidiKeyboardState* keyboardState,
                                  IGetSelectedMappings& selection, int octave);
    ~MappingDialogDetailComponent() override;

    /** The zone shown and edited (kept; resolved at every use). */
    void setZone (MappedSample* zone) { mapping = zone; }
    MappedSample* getZone() const { return mapping; }

    /** Fills the three key combos with the note names of the octave setting (limited to 0-6). */
    void fillKeyCombos (int octave);

    /** Shows the zone's values when it is still in the layer; otherwise the controls keep what they show. */
    void refresh();

    /** The 200 ms refresh and the LEARN poll, while the mapping editor is open. */
    void startTimers();
    void stopTimers();
    bool areTimersRunning() const { return isTimerRunning(); }

    /** BACK: the three LEARN toggles go off without notification. */
    void switchLearnOff();
    bool isAnyLearnOn() const;

    int getLearnedNote() const { return learnedNote; }
    bool isDirty() const { return dirty; }

    void paint (juce::Graphics& g) override;
    void parentHierarchyChanged() override { applySchemeColours(); }
    void lookAndFeelChanged() override { applySchemeColours(); }
    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void comboBoxChanged (juce::ComboBox* box) override;

    // KivMidiKeyboardState::Listener (any thread, lock-free, no allocation)
    void handleNoteOn (KivMidiKeyboardState* source, int channel, int note, float velocity) override;
    void handleNoteOff (KivMidiKeyboardState*, int, int, float) override {}

    void timerCallback() override;

    /** Takes a note raised by handleNoteOn (the poll's work; tests call it directly). */
    void takeRaisedNote();

    // The controls, for the layout and tests.
    juce::Label rootLabel, lowLabel, highLabel;
    KivComboBox rootCombo, lowCombo, highCombo;
    KivTextButtonComponent rootLearn { "LEARN", false }, lowLearn { "LEARN", false }, highLearn { "LEARN", false };
    juce::Label velocityStartLabel { {}, "Velo Start:" }, velocityEndLabel { {}, "Velo End:" };
    KivIncDecComponent velocityStartBox, velocityEndBox;
    juce::Label volumeLabel { {}, "Volume:" };
    SimpleSlider volumeSlider;
    juce::Label tuneLabel { {}, "Fine Tune:" };
    SimpleSlider tuneSlider;
    juce::Label transposeLabel { {}, "Transpose:" };
    SimpleSlider transposeSlider;
    juce::Label muteGroupLabel { {}, "Mute Group:" };
    KivComboBox muteGroupCombo;
    KivLedTextButtonComponent loopSwitch { "LOOP" }, reverseSwitch { "REVERSE" }, phaseSwitch { "PHASE INV" },
        stereoSwitch { "STEREO INV" }, trackSwitch { "TRACK" }, pingPongSwitch { "PING PONG" };
    juce::Label fadeInLabel { {}, "Fade In:" };
    SimpleSlider fadeInSlider;
    juce::Label panLabel { {}, "Pan:" };
    SimpleSlider panSlider;

private:
    struct LearnPoll : juce::Timer
    {
        explicit LearnPoll (MappingDialogDetailComponent& p) : panel (p) {}
        void timerCallback() override { panel.takeRaisedNote(); }
        MappingDialogDetailComponent& panel;
    };

    /** Runs f on the shown zone under the store lock when it is still in the layer. */
    template <typename Function>
    bool withZone (Function&& f);
    /** Runs f on every selected zone still in the layer, under the store lock. */
    template <typename Function>
    void withSelectedZones (Function&& f);
    void setKeyFromCombo (juce::ComboBox* box, MappedSample& zone);
    void applyLearnedNote();
    void applySchemeColours();

    MappedSample* mapping = nullptr;
    ISetMappingDataProvider* provider = nullptr;
    KivMidiKeyboardState* keyboardState = nullptr;
    IGetSelectedMappings* selection = nullptr;
    bool dirty = true;
    int learnedNote = 60;
    int filledOctave = -1; // the octave the key combos were last filled for

    std::atomic<int> raisedNote { 60 };
    std::atomic<bool> noteRaised { false };
    LearnPoll learnPoll { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MappingDialogDetailComponent)
};
