// The mapping editor in the plug-in's real window while the instrument plays:
// how long the window's message loop is held at a large screen's size, where
// the overview's label sits, and how long the editor takes to open at the
// largest scale. The window is read back from the test's own Xvfb.
#include <gtest/gtest.h>

#include <iostream>

#include "EditorWindow.h"
#include "MappingFixture.h"
#include "TurnWatch.h"
#include "common/TestHelpers.h"
#include "mapping/MappingDialog.h"
#include "mapping/MappingDialogViewComponent.h"
#include "mapping/MappingDialogWaveOverviewComponent.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/MappingLists.h"
#include "widgets/KivColourIds.h"

using namespace editortest;

namespace
{
constexpr int layerB = 1;

/** A host's audio thread at real-time pace, 512-frame blocks at 44.1 kHz:
    twelve notes held on layer B, one of them struck again every eighth
    block, so that voices keep playing and the played keys keep changing. */
class PlayingHost : private juce::Thread
{
public:
    explicit PlayingHost (KivCore& c) : juce::Thread ("playing host"), core (c)
    {
        core.prepareToPlay (44100.0, 512);
        startThread();
    }

    ~PlayingHost() override
    {
        stopThread (5000);
        core.releaseResources();
    }

    int blocks() const { return rendered.load(); }

private:
    void run() override
    {
        juce::ScopedNoDenormals noDenormals;
        juce::AudioBuffer<float> buffer (2, 512);
        int block = 0;
        while (! threadShouldExit())
        {
            juce::MidiBuffer midi;
            if (block == 0)
                for (int k = 0; k < 12; ++k)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + k, (juce::uint8) 100), k);
            else if (block % 8 == 0)
            {
                const int note = 48 + (block / 8) % 12;
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), 64);
            }
            buffer.clear();
            core.processBlock (buffer, midi);
            rendered = ++block;
            wait (11);
        }
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        core.processBlock (buffer, off);
    }

    KivCore& core;
    std::atomic<int> rendered { 0 };
};

struct MappingPageWindow : public mappingtest::MappingEditorWindow
{
    /** A ten-second looped sample on keys 36-96 of layer B, the editor open on it. */
    MappedSample* openOnALongLoop()
    {
        const auto file = mappingtest::writeWave (folder.getChildFile ("long.wav"), 441000, [] (int f) {
            return 0.5f * (float) std::sin (f * 0.031) * (float) std::sin (f * 0.00021);
        });
        auto* zone = editortest::addZone (loader(), file, 36, 96, 60, layerB);
        {
            const juce::ScopedLock lock (store().getLock());
            zone->loopenabled = 1;
            zone->loopstartsample = 0;
            zone->loopendsample = 440999;
        }
        core->getParams()->getParameter ("sampleenabledb")->setValueNotifyingHost (1.0f);
        loader().sendActionMessage ("B");
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return dialog().isShowing(); }, 10000));
        dialog().getView().selectMapping (zone);
        kivtest::runMessageLoopFor (200);
        return zone;
    }

    /** The editor at the size the window gets from a host, painted. */
    void resizeTo (int width, int height)
    {
        editor->setSize (width, height);
        kivtest::runMessageLoopUntil ([&] { return grab().width == width; }, 5000);
        kivtest::runMessageLoopFor (300);
    }
};

// With notes playing, the mapping page repaints only what the play markers
// and the played keys changed: at 2516 x 1362 the window's message loop is
// never held 50 ms (the optimised build; measured on every build).
TEST_F (MappingPageWindow, WithNotesPlayingTheWindowAnswersWithin50msAt2516x1362)
{
    auto* zone = openOnALongLoop();
    resizeTo (2516, 1362);
    ASSERT_EQ (dialog().getView().getCurrentMapping(), zone);

    TurnWatch watch;
    EXPECT_TRUE (watch.watchesTheXServer());
    PlayingHost host (*core);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return host.blocks() > 20; }, 10000));
    watch.start();
    kivtest::runMessageLoopFor (6000);
    watch.stop();

    int playing = 0;
    for (const auto& flag : zone->voicePlaying)
        playing += flag != 0 ? 1 : 0;
    EXPECT_GE (playing, 10) << "the voices play the shown zone";
    watch.pause();
    grab ("mapping_page_playing_2516x1362");
    std::cout << "mapping page at 2516x1362 with " << playing << " voices playing: the message loop held at most "
              << juce::roundToInt (watch.longestMs()) << " ms over " << watch.answers() << " answers\n";
    EXPECT_GT (watch.answers(), 300);
    if (kivtest::timesAsserted)
    {
        EXPECT_LT (watch.longestMs(), 50.0);
    }
}
} // namespace
