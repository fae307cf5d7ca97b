#pragma once

// A processor, a stand-in content component and one layer's wave area with its
// mapping editor, headless, with samples written by the test itself; and the
// plug-in's editor in a window with layer B's mapping editor.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "MissingSampleQuestions.h"
#include "SampleFolderTest.h"
#include "browser/IKivSelectFileOrPad.h"
#include "common/TestHelpers.h"
#include "mapping/IMappingSelected.h"
#include "mapping/KivWaveAreaComponent.h"
#include "mapping/MappingDialog.h"
#include "panels/KivSampleLayerComponent.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappedSample.h"
#include "widgets/IKivInfoDialogHost.h"
#include "widgets/InfoDialog.h"

namespace mappingtest
{
struct PadRecorder : public IKivSelectFileOrPad
{
    void selectFile (const juce::File& file) override { files.add (file); }
    void selectPad (int layer, int index) override { pads.add ({ layer, index }); }
    juce::Array<juce::File> files;
    juce::Array<juce::Point<int>> pads;
};

struct PageRecorder : public IMappingSelected
{
    void mappingSelected (int index) override { indexes.add (index); }
    juce::Array<int> indexes;
};

/** A 32-bit stereo WAV of the given frames; left(f) gives the first channel, the second is its negation. */
juce::File writeWave (const juce::File& file, int frames, const std::function<float (int)>& left, double rate = 44100.0);

/** A zone's key range and root: { low, high, root }. */
using Keys = std::array<int, 3>;
inline Keys keysOf (const MappedSample* zone) { return { zone->lowkey, zone->highkey, zone->rootkey }; }

/** What the counted blocks of renderOnAudioThread did on the audio thread. */
struct AudioThreadCount
{
    int allocations = 0;
    int foreignLocks = 0;  // locks outside kivtest::isDesignedAudioLock's list
    int keyboardLocks = 0; // takes of the keyboard state's lock
};

/** On an audio thread: four warm-up blocks with the warm-up MIDI, then the
    counted blocks one after another; with `counting`, the heap operations and
    locks of the counted blocks are counted (their MIDI is copied before). */
AudioThreadCount renderOnAudioThread (KivCore& core, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& warmUp,
                                      const std::vector<juce::MidiBuffer>& counted, bool counting = true);

/** A rig of 256-frame blocks prepared on core at 44.1 kHz: silent warm-up
    blocks, then one block that plays key at velocity from frame 10 to 200. */
struct NoteBlock
{
    NoteBlock (KivCore& core, int key, juce::uint8 velocity);

    /** renderOnAudioThread with the note block as the one counted block. */
    AudioThreadCount render (bool counting = true);

    KivCore& core;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer silent, note;
};

/** What a layer sounds like and holds: a note on each of the keys, rendered
    one after another through the instrument's engine with that layer alone,
    and each zone's fields as a save keeps them (keys, velocities, points,
    loop, slice flag, file, frame count), sorted as a restore sorts them.
    Message thread, with the loader idle. */
struct LayerSound
{
    std::vector<juce::AudioBuffer<float>> notes;
    juce::StringArray zones;
};
LayerSound soundOf (KivCore& core, int layer, const std::vector<int>& keys);

/** A new instance holding core's state as a host saves and restores it, its
    loads landed, its missing-samples question kept rather than shown. */
std::unique_ptr<KivCore> reloaded (KivCore& core);

/** The layer's sound and zones before a save and after the reload into a
    new instance: the same, sample for sample and field for field. */
void expectSameAfterReload (KivCore& core, int layer, const std::vector<int>& keys);

/** The RMS of a rendered note over its frames from..to (both channels). */
float levelOf (const juce::AudioBuffer<float>& note, int from, int to);

/** An editor stand-in that owns the info box: put the fixture's content in
    it, and what the mapping editor tells the user shows in `info`. */
struct InfoHost : public juce::Component, public IKivInfoDialogHost
{
    InfoDialog& getInfoDialog() override { return info; }
    /** The text shown, or empty when the box is not up. */
    juce::String shown() const { return info.getParentComponent() == this ? info.getText() : juce::String(); }

    InfoDialog info { this, nullptr };
};

/** The headless rig above. Its instance keeps its missing-samples question
    (missingSampleQuestions) instead of showing a box, and a test fails that
    leaves a window of the program open at its end (kivtest::nothingLeftOpen). */
struct MappingFixture : public ::testing::Test
{
    static constexpr int layer = 1;

    void SetUp() override;
    void TearDown() override;

    KivAudioDataLoader& loader() { return *core->getAudioDataLoader(); }
    MappingStore& store() { return loader().getMappingStore(); }
    MappingDialog& dialog() { return area->getMappingDialog(); }

    void clearLayer (int l) { editortest::clearLayer (loader(), l); }
    MappedSample* addZone (const juce::File& file, int low, int high, int root, int l = layer)
    {
        return editortest::addZone (loader(), file, low, high, root, l);
    }
    void waitForLoads() { editortest::waitForLoads (loader()); }
    int zoneCount (int l = layer) { return loader().getMappingLists().getNumZones (l); }
    MappedSample* zoneAt (int index, int l = layer) { return loader().getMappingLists().getZone (l, index); }

    std::unique_ptr<KivCore> core;
    editortest::AskedQuestions missingSampleQuestions;
    juce::Component content;
    PadRecorder pads;
    PageRecorder page;
    std::unique_ptr<KivWaveAreaComponent> area;
    juce::File folder;
};

/** Layer B's mapping editor in the plug-in's editor window on the test's own
    Xvfb: layer B empty, the window shown, the editor not yet opened. */
struct MappingEditorWindow : public editortest::SampleFolderTest<editortest::EditorWindow>
{
    static constexpr int layerB = 1;

    void SetUp() override
    {
        SampleFolderTest::SetUp();
        if (IsSkipped())
            return;
        clearLayer (layerB);
        ASSERT_NO_FATAL_FAILURE (showWindow());
    }

    MappingDialog& dialog (int layer = layerB) { return editor->getLayerPage (layer).getWaveArea().getMappingDialog(); }

    /** Opens layer B's editor as the editor does on the message "B". */
    void openThroughMessage()
    {
        loader().sendActionMessage ("B");
        ASSERT_TRUE (waitFor ([this] { return dialog().isShowing(); })) << "the message did not open the editor";
        // What the loads of the test's zones told the editor before (a sample
        // loaded, which picks a zone) arrives before a message posted now.
        ASSERT_TRUE (kivtest::messageThreadAnswers (60000));
    }
};
} // namespace mappingtest
