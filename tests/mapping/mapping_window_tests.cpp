// The mapping editor used as a person uses it: the plug-in's editor in a real
// X11 window on the test's own Xvfb, the mouse pressed through XTEST on the
// dialog's buttons, the window read back with XGetImage and kept as PNG.
#include <gtest/gtest.h>

#include "EditorWindow.h"
#include "MappingFixture.h"
#include "browser/KivSampleBrowserComponent.h"
#include "common/AllocationCounter.h"
#include "common/AudioThread.h"
#include "common/LockCounter.h"
#include "common/TestHelpers.h"
#include "common/WindowImage.h"
#include "common/XCapture.h"
#include "common/XInput.h"
#include "engine/KivMpeProcessor.h"
#include "mapping/MappingDialog.h"
#include "panels/KivSampleLayerComponent.h"
#include "params/ParamHelper.h"
#include "samples/AuditionPlayer.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivScalableComponent.h"

using namespace editortest;
using mappingtest::Keys;
using mappingtest::keysOf;

namespace
{
constexpr int layerB = 1;

struct MappingWindow : public ::testing::Test, public EditorWindow
{
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no Xvfb with XTEST: scripts/setup.sh installs it";

        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kiv-mapping-window-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        waitForLoads();
        clearLayer (layerB);
        ASSERT_NO_FATAL_FAILURE (showWindow());
    }

    void TearDown() override
    {
        waitForLoads();
        close();
        folder.deleteRecursively();
    }

    KivAudioDataLoader& loader() { return *core->getAudioDataLoader(); }
    MappingStore& store() { return loader().getMappingStore(); }
    MappingDialog& dialog (int layer = layerB) { return editor->getLayerPage (layer).getWaveArea().getMappingDialog(); }
    int zoneCount() { return loader().getMappingLists().getNumZones (layerB); }
    MappedSample* zoneAt (int i) { return loader().getMappingLists().getZone (layerB, i); }

    void clearLayer (int layer) { mappingtest::clearLayer (loader(), layer); }
    void waitForLoads() { mappingtest::waitForLoads (loader()); }

    MappedSample* addZone (int low, int high, int root, int frames = 44100)
    {
        const auto file = mappingtest::writeWave (folder.getChildFile ("z" + juce::String (low) + ".wav"), frames,
                                                  [] (int f) { return (float) std::sin (f * 0.05); });
        return mappingtest::addZone (loader(), file, low, high, root, layerB);
    }

    /** Opens layer B's editor as the editor does on the message "B". */
    void openThroughMessage()
    {
        loader().sendActionMessage ("B");
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return dialog().getParentComponent() != nullptr; }, 3000))
            << "the message did not open the editor";
        kivtest::runMessageLoopFor (60);
    }

    /** A press and release at the button's centre, waiting for the press to reach it. */
    void click (juce::Button& button)
    {
        const auto p = centreOf (button);
        input.press (window, p.x, p.y);
        kivtest::runMessageLoopUntil ([&] { return button.getToggleState() || ! button.isShowing(); }, 1500);
        kivtest::runMessageLoopFor (30);
        input.release (window, p.x, p.y);
        kivtest::runMessageLoopFor (60);
    }

    juce::File folder;
};

TEST_F (MappingWindow, MessageBOpensLayerBsEditorBesideTheBrowserAndBackClosesIt)
{
    openThroughMessage();
    auto& d = dialog();
    auto& content = editor->getContent();
    EXPECT_EQ (d.getParentComponent(), &content);
    EXPECT_EQ (editor->getSelectedTab(), layerB + 1) << "layer B's page is shown";
    EXPECT_EQ (d.getBounds(), juce::Rectangle<int> (324, 33, 1004, content.getHeight() - 38));
    EXPECT_TRUE (core->getParamHelper()->overlayOpen.load());

    struct Expected
    {
        juce::Component* button;
        juce::Rectangle<int> bounds;
    };
    const Expected row[] = {
        { &d.getBackButton(), { 899, 4, 100, 26 } },    { &d.getDeleteButton(), { 797, 4, 100, 26 } },
        { &d.getAddButton(), { 695, 4, 100, 26 } },     { &d.getCopyButton(), { 593, 4, 100, 26 } },
        { &d.getLayerButton (3), { 566, 4, 25, 26 } }, { &d.getLayerButton (2), { 539, 4, 25, 26 } },
        { &d.getLayerButton (1), { 512, 4, 25, 26 } }, { &d.getLayerButton (0), { 485, 4, 25, 26 } },
        { &d.getPreviousButton(), { 0, 4, 23, 26 } },  { &d.getNextButton(), { 27, 4, 23, 26 } },
        { &d.getRomButton(), { 54, 4, 50, 26 } },      { &d.getBrowserButton(), { 108, 4, 50, 26 } },
    };
    for (const auto& b : row)
    {
        EXPECT_EQ (b.button->getBounds(), b.bounds) << b.button->getName();
        EXPECT_TRUE (b.button->isShowing());
    }
    EXPECT_EQ (d.getView().getBounds(), juce::Rectangle<int> (4, 34, 996, d.getHeight() - 36));

    // What a person sees: the dialog's own background between the title and
    // the layer letters, the body below it.
    const auto pixels = grab ("mapping_dialog_layer_b");
    ASSERT_TRUE (pixels.isValid());
    const auto background = juce::Colour (KivColourIds::defaultColours[0]);
    EXPECT_LE (colourDistance (juce::Colour (pixels.at (324 + 475, 33 + 16)), background), 3);
    EXPECT_LE (colourDistance (juce::Colour (pixels.at (324 + 500, 33 + 300)),
                               juce::Colour (KivColourIds::defaultColours[6])), 3);

    // The own letter takes no clicks: a press on it sends no layer message.
    bool takesClicks = true, childrenTakeClicks = false;
    d.getLayerButton (layerB).getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
    EXPECT_FALSE (takesClicks);
    int messages = 0;
    struct Counter : juce::ActionListener
    {
        int& n;
        explicit Counter (int& c) : n (c) {}
        void actionListenerCallback (const juce::String& m) override { n += m.length() == 1 ? 1 : 0; }
    } counter (messages);
    loader().addActionListener (&counter);
    const auto b = centreOf (d.getLayerButton (layerB));
    input.press (window, b.x, b.y);
    kivtest::runMessageLoopFor (80);
    input.release (window, b.x, b.y);
    kivtest::runMessageLoopFor (80);
    EXPECT_EQ (messages, 0);
    EXPECT_EQ (d.getParentComponent(), &content);
    loader().removeActionListener (&counter);

    click (d.getBackButton());
    EXPECT_EQ (d.getParentComponent(), nullptr) << "BACK >> removes the editor";
    EXPECT_FALSE (core->getParamHelper()->overlayOpen.load());
    EXPECT_FALSE (d.getBackButton().getToggleState());
    grab ("mapping_dialog_closed");

    // The narrow content (browser hidden) places the editor at x 4.
    auto& area = editor->getLayerPage (layerB).getWaveArea();
    const auto wide = content.getBounds();
    content.setSize (1010, content.getHeight());
    EXPECT_EQ (area.getDialogBounds().getX(), 4);
    content.setBounds (wide);
    EXPECT_EQ (area.getDialogBounds().getX(), 324);
}

TEST_F (MappingWindow, ALayerLetterSendsOneMessageAndThatLayersEditorTakesOver)
{
    openThroughMessage();
    juce::StringArray letters;
    struct Recorder : juce::ActionListener
    {
        juce::StringArray& seen;
        explicit Recorder (juce::StringArray& s) : seen (s) {}
        void actionListenerCallback (const juce::String& m) override
        {
            if (m.length() == 1)
                seen.add (m);
        }
    } recorder (letters);
    loader().addActionListener (&recorder);

    click (dialog().getLayerButton (2));
    kivtest::runMessageLoopUntil ([this] { return dialog (2).getParentComponent() != nullptr; }, 2000);
    EXPECT_EQ (letters, juce::StringArray ("C")) << "one message, at the press";
    EXPECT_EQ (dialog (2).getParentComponent(), &editor->getContent());
    EXPECT_EQ (dialog().getParentComponent(), nullptr) << "layer B's editor made room";
    EXPECT_EQ (editor->getSelectedTab(), 3);
    EXPECT_TRUE (core->getParamHelper()->overlayOpen.load());
    loader().removeActionListener (&recorder);

    click (dialog (2).getBackButton());
    EXPECT_FALSE (core->getParamHelper()->overlayOpen.load());
    EXPECT_EQ (editor->getContent().getIndexOfChildComponent (&dialog()), -1);
}

TEST_F (MappingWindow, AddCopyAndBackWithThePointer)
{
    openThroughMessage();
    auto& d = dialog();
    ASSERT_EQ (zoneCount(), 0);

    click (d.getAddButton());
    ASSERT_EQ (zoneCount(), 1);
    auto* first = zoneAt (0);
    EXPECT_EQ (keysOf (first), (Keys { 60, 60, 60 }));
    EXPECT_EQ (d.getView().getCurrentMapping(), first);

    auto* top = addZone (100, 127, 110);
    click (d.getAddButton());
    ASSERT_EQ (zoneCount(), 3);
    auto* wide = zoneAt (2);
    EXPECT_EQ (keysOf (wide), (Keys { 24, 96, 60 }));

    d.getView().selectMapping (top);
    click (d.getCopyButton());
    waitForLoads();
    ASSERT_EQ (zoneCount(), 4);
    auto* copy = zoneAt (3);
    EXPECT_EQ (keysOf (top), (Keys { 60, 60, 60 }));
    EXPECT_EQ (copy->lowkey, 61);
    EXPECT_EQ (copy->highkey, 61);
    EXPECT_EQ (copy->url, top->url);
    EXPECT_EQ ((int) copy->frameCount, 44100);
    EXPECT_EQ (d.getView().getCurrentMapping(), copy);
    grab ("mapping_dialog_after_copy");

    d.setAuditionMapping (top);
    ASSERT_TRUE (core->getAuditionPlayer()->isAuditioning());
    d.getView().setLearnOn (true);
    click (d.getBackButton());
    EXPECT_FALSE (core->getAuditionPlayer()->isAuditioning()) << "BACK stops the audition";
    EXPECT_FALSE (d.getView().isAnyLearnOn());
    EXPECT_FALSE (d.getView().arePartTimersRunning());
    EXPECT_EQ (editor->getLayerPage (layerB).getWaveArea().getCurrentZoneIndex(), 3)
        << "the wave area takes the zone the editor showed";
}

TEST_F (MappingWindow, ANoteRenderedOnTheAudioThreadSelectsItsZone100msLater)
{
    if (! kivtest::allocations::available() || ! kivtest::locks::available())
        GTEST_SKIP() << "allocations and locks are counted with glibc and without a sanitizer only";

    auto* low = addZone (30, 50, 40);
    auto* high = addZone (60, 80, 70);
    openThroughMessage();
    auto& d = dialog();
    d.getView().selectMapping (low);
    d.setMidiMapSelect (true);

    constexpr int blockSize = 256;
    core->prepareToPlay (44100.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer silent, note;
    silent.ensureSize (1024);
    note.ensureSize (1024);
    note.addEvent (juce::MidiMessage::noteOn (1, 70, 0.8f), 10);
    note.addEvent (juce::MidiMessage::noteOff (1, 70), 200);

    const auto& instrument = core->getMpeProcessor()->getInstrument();
    const auto* instrumentBegin = reinterpret_cast<const char*> (&instrument);
    const auto allowed = [&] (const void* mutex) {
        const auto* m = static_cast<const char*> (mutex);
        return mutex == &loader().getMappingLists().getLock() || mutex == &core->keyboardState.getLock()
               || mutex == &core->getCallbackLock() || (m >= instrumentBegin && m < instrumentBegin + sizeof (instrument));
    };

    int allocations = 0, foreignLocks = 0, keyboardLocks = 0;
    juce::uint32 renderedAt = 0;
    kivtest::AudioThread audio;
    audio.run ([&] {
        for (int warm = 0; warm < 4; ++warm)
        {
            auto midi = silent;
            core->processBlock (buffer, midi);
        }
        auto midi = note;
        kivtest::allocations::begin();
        kivtest::locks::begin();
        core->processBlock (buffer, midi);
        const int locks = kivtest::locks::end();
        allocations = kivtest::allocations::end().allocations;
        renderedAt = juce::Time::getMillisecondCounter();
        for (int i = 0; i < locks; ++i)
        {
            foreignLocks += allowed (kivtest::locks::mutex (i)) ? 0 : 1;
            keyboardLocks += kivtest::locks::mutex (i) == &core->keyboardState.getLock() ? 1 : 0;
        }
    });
    EXPECT_EQ (allocations, 0) << "the dialog's listener only stores the note";
    EXPECT_EQ (foreignLocks, 0) << "no lock beyond the design's list";
    EXPECT_GT (keyboardLocks, 0) << "the keyboard state was fed";

    kivtest::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounter() - renderedAt >= 60; }, 1000);
    EXPECT_EQ (d.getView().getCurrentMapping(), low) << "not before the delay";
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return d.getView().getCurrentMapping() == high; }, 2000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - renderedAt, (juce::uint32) MappingDialog::selectDelayMs);
    EXPECT_EQ (d.getTitle(), juce::String ("z60.wav"));

    // Off, a note selects nothing.
    d.setMidiMapSelect (false);
    d.getView().selectMapping (low);
    audio.run ([&] {
        auto midi = note;
        core->processBlock (buffer, midi);
    });
    kivtest::runMessageLoopFor (250);
    EXPECT_EQ (d.getView().getCurrentMapping(), low);
    core->releaseResources();
}

TEST_F (MappingWindow, ARestoreWhileTheEditorShowsAZoneLeavesNothingDangling)
{
    auto* shown = addZone (40, 50, 45);
    addZone (60, 70, 65);
    juce::MemoryBlock state;
    core->getStateInformation (state);

    openThroughMessage();
    auto& d = dialog();
    d.getView().selectMapping (shown);
    d.getView().setSelectedMappings ({ shown });
    d.updateTitle();
    ASSERT_EQ (d.getTitle(), juce::String ("z40.wav"));

    // The host restores a project: every zone of the layer is rebuilt.
    core->setStateInformation (state.getData(), (int) state.getSize());
    waitForLoads();
    kivtest::runMessageLoopFor (200);

    // Everything the editor may do with the pointer it kept.
    d.updateTitle();
    d.setMappingStartOrEnd (shown, 10, true, true);
    d.selectSliceAt (shown, 5);
    EXPECT_EQ (d.createSliceMidiFile (shown), juce::String());
    click (d.getCopyButton());
    click (d.getDeleteButton());
    click (d.getNextButton());
    click (d.getBrowserButton());
    waitForLoads();
    grab ("mapping_dialog_after_restore");
    EXPECT_TRUE (d.getView().getCurrentMapping() == nullptr
                 || store().containsMapping (layerB, d.getView().getCurrentMapping()))
        << "the editor shows a zone of the layer or none";
    click (d.getBackButton());
}
} // namespace
