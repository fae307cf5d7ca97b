#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

#include "mapping/IMappingSelected.h"
#include "processor/KivMidiKeyboardState.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivLedTextButtonComponent.h"
#include "widgets/KivParameterBinding.h"
#include "widgets/KivSliderAttachment.h"
#include "widgets/KivTextButtonComponent.h"

class KivCore;
class StartedLayerKeys;
class KivDisplayParemterChangedCallback;
class IKivSelectFileOrPad;
class KivWaveAreaComponent;
class KivWaveComponent;
class KivVintageSamplerComponent;
class SampleRunDialog;

/** One layer's page, "LAYER A" to "LAYER D": the layer's LED "On" and six
    knobs bound to its host parameters, COPY and PASTE of the whole layer
    through the system clipboard, MIDI SELECT, the layer's waveform view with
    its wave area, the sampler panel of the current zone and EDIT ALL.

    MIDI SELECT: a played note selects the zone it plays in this layer: the
    zone of the key the layer's voice looked up, the note moved by the layer's
    transpose with that voice's matrix offset. Notes arrive on the thread that
    feeds the keyboard state, the audio thread for host MIDI, before any voice
    starts them: there the page only stores note, velocity and the layer's
    start count in atomics and raises a flag; a message-thread timer waits for
    the voice's start (up to startWaitMs; a note that starts none, such as a
    legato note, then takes the layer's transpose setting) and makes the pick.
    Several notes before it runs collapse into one pick for the last. A pick
    while another tab is in front switches MIDI SELECT off.

    COPY puts the layer on the clipboard as a layer element's text; the
    audio of zones whose files are gone goes with it as files of the
    copies folder (LayerClipboard), written first with the run's box.
    PASTE reads the clipboard through the bounded XML reader; text that is not
    a layer (no "multisamples" child) changes nothing. A layer empties this
    one at once; its zones are then rebuilt and loaded on the loader's
    worker, and the page says which of them came without audio.

    Thread contract: message thread, except handleNoteOn (any thread,
    lock-free, no allocation).
*/
class KivSampleLayerComponent : public juce::Component,
                                public juce::Button::Listener,
                                public KivMidiKeyboardState::Listener,
                                public juce::ComboBox::Listener,
                                public IMappingSelected,
                                private juce::Timer
{
public:
    enum Knob { volume, tune, fine, delay, stretch, size, numKnobs };

    /** How often the page looks for a MIDI SELECT note. */
    static constexpr int notePollMs = 20;
    /** How long a MIDI SELECT note waits for a voice to start it. */
    static constexpr int startWaitMs = 250;
    /** The longest clipboard text PASTE reads. */
    static constexpr int maxClipboardChars = 16 * 1024 * 1024;

    KivSampleLayerComponent (juce::Component& content, int layer, KivCore* core, KivDisplayParemterChangedCallback* display,
                             IKivSelectFileOrPad* browser);
    ~KivSampleLayerComponent() override;

    KivWaveAreaComponent& getWaveArea();
    KivWaveComponent& getWaveView() { return *waveView; }
    KivVintageSamplerComponent& getSamplerPanel() { return *samplerPanel; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox*) override {}
    void mappingSelected (int zoneIndex) override;

    // KivMidiKeyboardState::Listener
    void handleNoteOn (KivMidiKeyboardState* source, int channel, int note, float velocity) override;
    void handleNoteOff (KivMidiKeyboardState*, int, int, float) override {}

    /** COPY: the layer as XML text on the clipboard; at once, or once the
        audio of its gone files is written (false: it was already being copied). */
    bool copyLayer();
    /** True while a copy writes its audio. */
    bool isCopying() const;
    /** PASTE: the clipboard's layer replaces this layer's zones, in turn
        behind the loads already queued; false when the clipboard holds no layer. */
    bool pasteLayer();
    /** The MIDI SELECT pick of the zone that plays key at velocity, as the timer runs it. */
    void pickZone (int key, int velocity);

    KivLedTextButtonComponent& getLed() { return *led; }
    KivKnobComponent& getKnob (Knob k) { return *knobs[(size_t) k]; }
    KivTextButtonComponent& getCopyButton() { return *copyButton; }
    KivTextButtonComponent& getPasteButton() { return *pasteButton; }
    KivTextButtonComponent& getMidiSelectButton() { return *midiSelectButton; }
    KivTextButtonComponent& getEditAllButton() { return *editAllButton; }
    int getLayer() const { return layer; }

private:
    void timerCallback() override;
    const StartedLayerKeys* startedKeys() const;

    std::unique_ptr<KivLedTextButtonComponent> led;
    std::array<std::unique_ptr<KivKnobComponent>, numKnobs> knobs;
    std::unique_ptr<KivTextButtonComponent> copyButton;
    std::unique_ptr<KivTextButtonComponent> pasteButton;
    std::unique_ptr<KivTextButtonComponent> midiSelectButton;
    std::unique_ptr<KivParameterBinding> ledAttachment;
    std::array<std::unique_ptr<KivSliderAttachment>, numKnobs> knobAttachments;
    std::unique_ptr<KivWaveComponent> waveView;
    std::unique_ptr<KivVintageSamplerComponent> samplerPanel;
    std::unique_ptr<KivTextButtonComponent> editAllButton;
    std::unique_ptr<SampleRunDialog> copyRun;
    KivCore* core = nullptr;
    /** The editor's content, where the copy and the paste say what they could not carry. */
    juce::Component::SafePointer<juce::Component> editorContent;
    int layerBase = 0;
    int layer = 0;

    // The last note-on, written by handleNoteOn on the feeding thread, taken by the timer.
    std::atomic<int> selectNote { 60 };
    std::atomic<int> selectVelocity { 127 };
    std::atomic<uint32_t> selectStartCount { 0 };
    std::atomic<bool> noteArrived { false };

    // The note the timer waits on for its voice's start (message thread).
    bool waiting = false;
    int waitNote = 60, waitVelocity = 127, pollsWaited = 0;
    uint32_t waitCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSampleLayerComponent)
};
