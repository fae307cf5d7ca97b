// The mapping editor's body and its zone detail panel, headless: the layout,
// what each part shows when the current zone changes, and the detail panel's
// edits on the current zone and on the key grid's selection.
#include "MappingFixture.h"

#include "EditorTestSupport.h"
#include "mapping/MappingDialogDetailComponent.h"
#include "mapping/MappingDialogViewComponent.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "state/KivPropertiesBase.h"

using namespace mappingtest;

namespace
{
// Drives the mapping editor's parts without a window: a test picks a zone through the view, sets
// controls of the detail panel and reads the fields of the MappedSample at once. Two states decide
// where an edit goes, the view's current zone and the key grid's selection; selectMapping with a
// zone sets both, while setCurrentMapping leaves the selection alone. Refreshes that a timer would
// bring are called by hand. The last two tests reach past the panel, into a state restore and into
// the rendered sound.
struct EditorBody : public MappingFixture
{
    void SetUp() override
    {
        // dialog() goes through area, which is empty until the base set-up has run.
        MappingFixture::SetUp();
        dialog().setBounds (0, 0, 1004, 682);
    }

    MappingDialogViewComponent& view() { return dialog().getView(); }
    MappingDialogDetailComponent& detail() { return view().getDetailPanel(); }

    MappedSample* zone (int low, int high, int root)
    {
        // The file is empty, so there is no sample to wait for and a test can edit the zone
        // straight away.
        return addZone ({}, low, high, root);
    }
};

TEST_F (EditorBody, PartsKeepTheirHeightsAndOnlyTheKeyGridFollowsTheSize)
{
    auto& v = view();
    const juce::Component* order[] = { &v.getDetailPanel(), &v.getWaveEditor(), &v.getOverview(), &v.getKeyGrid() };
    ASSERT_EQ (v.getNumChildComponents(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (v.getChildComponent (i), order[i]) << "back to front: detail, waveform, overview, key grid";

    // The fixed parts add up to 446: 84 for the detail panel, a gap of 2, 320 for the waveform and
    // 40 for the overview. The key grid gets what is left, 200 of 646, or 14 at a height of 460.
    for (const auto size : { juce::Point<int> (996, 646), juce::Point<int> (1600, 900), juce::Point<int> (500, 460) })
    {
        v.setSize (size.x, size.y);
        const int w = size.x;
        EXPECT_EQ (v.getDetailPanel().getBounds(), juce::Rectangle<int> (0, 0, w, 84));
        EXPECT_EQ (v.getWaveEditor().getBounds(), juce::Rectangle<int> (0, 86, w, 320));
        EXPECT_EQ (v.getOverview().getBounds(), juce::Rectangle<int> (0, 406, w, 40));
        EXPECT_EQ (v.getKeyGrid().getBounds(), juce::Rectangle<int> (0, 446, w, size.y - 446));
    }
}

TEST_F (EditorBody, TheDragButtonWaitsAtItsFirstPlaceUntilTheLayout)
{
    // SetUp has already laid out the fixture's own view, so the button's place before any layout
    // can only be seen on a new one.
    MappingDialogViewComponent fresh (&dialog(), layer, &core->keyboardState, 3, core.get(), &pads);
    EXPECT_EQ (fresh.getMidiExport().getBounds(), juce::Rectangle<int> (950, 475, 80, 15));
    EXPECT_EQ (fresh.getMidiExport().getButtonText(), juce::String ("DRAG & DROP MIDI"));
    fresh.setSize (996, 646);
    EXPECT_EQ (fresh.getMidiExport().getBounds(), juce::Rectangle<int> (10, 10, 140, 24));
    EXPECT_EQ (fresh.getMidiExport().getParentComponent(), &fresh.getWaveEditor());
    auto& wave = fresh.getWaveEditor();
    juce::Array<juce::Component*> buttons { &wave.getHorizontalZoomIn(), &wave.getHorizontalReset(),
                                            &wave.getHorizontalZoomOut(), &wave.getVerticalZoomIn(),
                                            &wave.getVerticalReset(), &wave.getVerticalZoomOut(),
                                            &wave.getSliceToggle(), &wave.getSnapToggle(),
                                            &wave.getMidiMapToggle(), &wave.getLoopLinkToggle(),
                                            &wave.getMidiExport() };
    for (int i = 0; i < 4; ++i)
        buttons.add (&fresh.getOverview().getJumpButton (i));
    ASSERT_EQ (buttons.size(), 15);
    for (auto* b : buttons)
    {
        // JUCE keeps a component's alpha in 8 bits, so 0.7 reads back about 0.002 off and an exact
        // comparison would fail.
        EXPECT_NEAR (b->getAlpha(), 0.7f, 0.005f) << b->getName();
        EXPECT_TRUE (fresh.getLocalBounds().contains (fresh.getLocalArea (b, b->getLocalBounds()))) << b->getName();
    }
    EXPECT_TRUE (fresh.getKeyGrid().isTimerRunning());
    EXPECT_EQ (fresh.getKeyGrid().getStripHeight(), 40);
}

TEST_F (EditorBody, SelectAndSetCurrentHandTheZoneToEveryPart)
{
    auto* a = zone (20, 30, 25);
    auto* b = zone (40, 50, 45);
    auto& v = view();

    v.selectMapping (b);
    EXPECT_EQ (v.getCurrentMapping(), b);
    EXPECT_EQ (v.getSelectedMappings(), juce::Array<MappedSample*> ({ b }));
    EXPECT_EQ (v.getDetailPanel().getZone(), b);
    EXPECT_EQ (v.getMidiExport().getMapping(), b);
    // The browser is told the layer and the zone's index in it; b was added second, so its index
    // is 1.
    EXPECT_EQ (pads.pads.getLast(), juce::Point<int> (layer, 1));
    EXPECT_TRUE (v.getKeyGrid().isRepaintPending());

    // Current without selection: the parts show it, the grid keeps its selection, the browser is not told.
    const int padCalls = pads.pads.size();
    v.setCurrentMapping (a);
    EXPECT_EQ (v.getDetailPanel().getZone(), a);
    EXPECT_EQ (v.getMidiExport().getMapping(), a);
    EXPECT_EQ (v.getSelectedMappings(), juce::Array<MappedSample*> ({ b }));
    EXPECT_EQ (pads.pads.size(), padCalls);

    // None: the selection stays, the parts are disabled, the browser hears index 0.
    v.selectMapping (nullptr);
    EXPECT_EQ (v.getCurrentMapping(), nullptr);
    EXPECT_EQ (v.getSelectedMappings(), juce::Array<MappedSample*> ({ b }));
    EXPECT_FALSE (v.getDetailPanel().isEnabled());
    EXPECT_FALSE (v.getWaveEditor().isEnabled());
    EXPECT_FALSE (v.getOverview().isEnabled());
    EXPECT_EQ (pads.pads.getLast(), juce::Point<int> (layer, 0));

    v.selectMapping (a);
    EXPECT_TRUE (v.getDetailPanel().isEnabled());
    EXPECT_TRUE (v.getWaveEditor().isEnabled());
    EXPECT_TRUE (v.getOverview().isEnabled());
}

TEST_F (EditorBody, KeyCombosEditTheCurrentZoneAndTheRestEveryZoneSelected)
{
    auto* a = zone (20, 30, 25);
    auto* b = zone (40, 50, 45);
    auto* c = zone (60, 70, 65);
    view().selectMapping (a);
    // Has to follow selectMapping, which would cut the selection down to a alone.
    view().setSelectedMappings ({ a, b, c });

    // Volume and loop go to the three selected zones. Root key and mute group go to a, the current
    // zone, so b keeps root 45 and c stays in group 0.
    detail().volumeSlider.setValue (0.25, juce::sendNotificationSync);
    detail().loopSwitch.setToggleState (true, juce::sendNotificationSync);
    // Combo ids are the value plus one, as JUCE takes id 0 for no selection: id 29 is key 28, and
    // id 4 below is mute group 3.
    detail().rootCombo.setSelectedId (28 + 1, juce::sendNotificationSync);
    detail().muteGroupCombo.setSelectedId (4, juce::sendNotificationSync);
    for (auto* z : { a, b, c })
    {
        EXPECT_FLOAT_EQ (z->volume, 0.25f);
        EXPECT_EQ (z->loopenabled, 1);
    }
    EXPECT_EQ (a->rootkey, 28);
    EXPECT_EQ (a->mutegroup, 3);
    EXPECT_EQ (b->rootkey, 45);
    EXPECT_EQ (c->mutegroup, 0);

    // Selection emptied ("Deselect all"): the sliders and switches write nothing, the key combos still do.
    view().getKeyGrid().handleMenuResult (2);
    // Zone a is still the current one here, yet its volume stays at 0.25, because this edit
    // follows the selection alone.
    detail().volumeSlider.setValue (0.75, juce::sendNotificationSync);
    detail().reverseSwitch.setToggleState (true, juce::sendNotificationSync);
    detail().rootCombo.setSelectedId (22 + 1, juce::sendNotificationSync);
    for (auto* z : { a, b, c })
    {
        EXPECT_FLOAT_EQ (z->volume, 0.25f);
        EXPECT_EQ (z->reverse, 0);
    }
    EXPECT_EQ (a->rootkey, 22);
}

TEST_F (EditorBody, KeyRangeAndVelocityEditsKeepTheirOrder)
{
    auto* z = zone (40, 50, 45);
    view().selectMapping (z);
    auto& d = detail();

    struct Case
    {
        const char* what;
        KivComboBox* combo;
        int key;
        int low, high;
    };
    // The rows run in order on one zone, each from the range the last one left: 40-50, then 60-60,
    // 30-30, 10-30 and 10-127. An edit that would cross the other end takes that end along, so low
    // never lies above high.
    const Case cases[] = {
        { "low above high pushes the high key", &d.lowCombo, 60, 60, 60 },
        { "high below low pulls the low key", &d.highCombo, 30, 30, 30 },
        { "low within the range", &d.lowCombo, 10, 10, 30 },
        { "high within the range", &d.highCombo, 127, 10, 127 },
    };
    for (const auto& c : cases)
    {
        c.combo->setSelectedId (c.key + 1, juce::sendNotificationSync);
        EXPECT_EQ (z->lowkey, c.low) << c.what;
        EXPECT_EQ (z->highkey, c.high) << c.what;
    }
    // The pushed key shows at the next refresh tick.
    d.lowCombo.setSelectedId (64 + 1, juce::sendNotificationSync);
    // The edit only marks the panel as dirty; the timer callback refreshes the combos and clears
    // the mark. Calling it directly spares the test a message loop.
    EXPECT_TRUE (d.isDirty());
    d.timerCallback();
    EXPECT_FALSE (d.isDirty());
    EXPECT_EQ (d.highCombo.getSelectedId(), 127 + 1);

    struct Velocity
    {
        const char* what;
        bool start;
        int value;
        int expectedStart, expectedEnd;
    };
    z->velocitystart = 0;
    z->velocityend = 127;
    // Unlike the keys, the velocity ends do not push each other: the edited one stops 10 short of
    // the other. Start 125 against end 127 becomes 117, and end 5 against start 0 becomes 10.
    // These rows build on each other too.
    const Velocity velocities[] = {
        { "start 125 against end 127", true, 125, 117, 127 },
        { "end 20 against start 117", false, 20, 117, 127 },
        { "start 0", true, 0, 0, 127 },
        { "end 5 against start 0", false, 5, 0, 10 },
    };
    for (const auto& v : velocities)
    {
        auto& box = v.start ? d.velocityStartBox : d.velocityEndBox;
        box.setValue (v.value, juce::dontSendNotification);
        d.sliderValueChanged (&box);
        EXPECT_EQ (z->velocitystart, v.expectedStart) << v.what;
        EXPECT_EQ (z->velocityend, v.expectedEnd) << v.what;
    }
}

TEST_F (EditorBody, PanSetsBothGains)
{
    auto* z = zone (40, 50, 45);
    view().selectMapping (z);
    struct Case
    {
        double pan;
        float left, right;
    };
    // The centre leaves both sides at full gain, and a turn to one side only lowers the other:
    // left is 2 x (1 - pan), right is 2 x pan, both capped at 1. Pan 0.25 gives 1.5, capped to 1,
    // and 0.5.
    for (const auto& c : { Case { 0.25, 1.0f, 0.5f }, Case { 0.75, 0.5f, 1.0f }, Case { 0.5, 1.0f, 1.0f },
                           Case { 0.0, 1.0f, 0.0f }, Case { 1.0, 0.0f, 1.0f } })
    {
        detail().panSlider.setValue (c.pan, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (z->pan, (float) c.pan);
        EXPECT_NEAR (z->gainLeft, c.left, 1.0e-6f) << c.pan;
        EXPECT_NEAR (z->gainRight, c.right, 1.0e-6f) << c.pan;
    }
}

TEST_F (EditorBody, KeyNamesFollowTheOctaveSettingWithinTheTable)
{
    struct Case
    {
        const char* stored;
        const char* key60;
        const char* key0;
    };
    // The setting is the octave number of key 60, and key 0 lies five octaves lower. Values out of
    // range are held to 0 and 6: with 9 key 60 is C6, with -40 it is C0.
    const Case cases[] = {
        { "3", "C3", "C-2" }, { "5", "C5", "C0" }, { "2", "C2", "C-3" }, { "9", "C6", "C1" }, { "-40", "C0", "C-5" },
    };
    auto* settings = core->getProperties();
    // The default is a marker that tells an absent setting from a stored one, so that the end of
    // the test can remove it again. The checks in between are EXPECTs, as a failed ASSERT would
    // return before that.
    const auto stored = settings->getValue ("octaveProperty", "\x01");
    for (const auto& c : cases)
    {
        settings->setValue ("octaveProperty", c.stored);
        dialog().refreshView (dialog().getOctaveSetting());
        EXPECT_EQ (detail().rootCombo.getItemText (60), juce::String (c.key60)) << c.stored;
        EXPECT_EQ (detail().highCombo.getItemText (0), juce::String (c.key0)) << c.stored;
        EXPECT_EQ (detail().lowCombo.getNumItems(), 128);
    }
    // The settings are shared by the whole test program: leave them as found.
    if (stored == "\x01")
        settings->removeValue ("octaveProperty");
    else
        settings->setValue ("octaveProperty", stored);
}

TEST_F (EditorBody, LabelsReadTheirShortTextsAfterTheFirstRefresh)
{
    // Read before a zone is chosen: selectMapping refreshes the panel and replaces these first
    // texts.
    EXPECT_EQ (detail().tuneLabel.getText(), juce::String ("Fine Tune:"));
    EXPECT_EQ (detail().rootLabel.getText(), juce::String());
    view().selectMapping (zone (40, 50, 45));
    EXPECT_EQ (detail().tuneLabel.getText(), juce::String ("Tune: "));
    EXPECT_EQ (detail().transposeLabel.getText(), juce::String ("Transpose: "));
    EXPECT_EQ (detail().rootLabel.getText(), juce::String ("Root Key: "));
    EXPECT_EQ (detail().rootCombo.getSelectedId(), 46);
}

TEST_F (EditorBody, EditsOfAZoneThatARestoreDeletedWriteNothing)
{
    // After the restore this points to a deleted zone, so the test hands it to the view before
    // that and never reads through it later.
    auto* shown = zone (40, 50, 45);
    zone (60, 70, 65);
    juce::MemoryBlock state;
    core->getStateInformation (state);
    view().selectMapping (shown);
    view().setSelectedMappings ({ shown });
    // With the low key's learn button on, the note 72 sent below is one more way by which the
    // panel could write to the zone.
    detail().lowLearn.setToggleState (true, juce::dontSendNotification);

    core->setStateInformation (state.getData(), (int) state.getSize());
    waitForLoads();
    const auto before = core->getAudioDataLoader()->getMappingLists().getNumZones (layer);

    // Every control the panel has, on the pointer it kept: a sanitizer build
    // reports any read or write through it.
    auto& d = detail();
    d.rootCombo.setSelectedId (10, juce::sendNotificationSync);
    d.lowCombo.setSelectedId (11, juce::sendNotificationSync);
    d.muteGroupCombo.setSelectedId (3, juce::sendNotificationSync);
    d.volumeSlider.setValue (0.1, juce::sendNotificationSync);
    d.panSlider.setValue (0.9, juce::sendNotificationSync);
    d.velocityStartBox.setValue (90, juce::sendNotificationSync);
    d.loopSwitch.setToggleState (true, juce::sendNotificationSync);
    d.handleNoteOn (&core->keyboardState, 1, 72, 1.0f);
    d.takeRaisedNote();
    d.refresh();
    d.timerCallback();
    EXPECT_EQ (core->getAudioDataLoader()->getMappingLists().getNumZones (layer), before);
}

// A velocity edit in the panel decides the very next note, with nothing else
// telling the engine of it: a note at velocity 100 that an edit left outside
// the zone is silent, and one that an edit took back in plays the zone.
TEST_F (EditorBody, AVelocityEditDecidesTheNextNoteAtOnce)
{
    const auto tone = writeWave (folder.getChildFile ("tone.wav"), 44100,
                                 [] (int f) { return 0.5f * std::sin (0.0627f * (float) f); });
    auto* z = addZone (tone, 55, 65, 60);
    waitForLoads();
    view().selectMapping (z);
    view().setSelectedMappings ({ z });
    // Frames 500 to 8000 leave out the start of the note. The level found there before any edit is
    // what the later ones are measured against.
    const float full = levelOf (soundOf (*core, layer, { 60 }).notes[0], 500, 8000);
    ASSERT_GT (full, 0.05f) << "the zone plays before any edit";

    auto& d = detail();
    struct Case
    {
        const char* what;
        bool start;
        int value;
        bool plays;
    };
    // The rows follow on from one another, starting at 0-127: 0-90 shuts velocity 100 out, 0-127
    // lets it in, 110-127 shuts it out and 0-127 lets it in again. The ends stay at least 10
    // apart, so the values are stored as given.
    const Case cases[] = {
        { "end lowered to 90", false, 90, false },
        { "end raised to 127", false, 127, true },
        { "start raised to 110", true, 110, false },
        { "start lowered to 0", true, 0, true },
    };
    for (const auto& c : cases)
    {
        (c.start ? d.velocityStartBox : d.velocityEndBox).setValue (c.value, juce::sendNotificationSync);
        // The note is rendered right after the edit, with no refresh or timer call between them,
        // which could hide an engine that learns of the edit late.
        const float level = levelOf (soundOf (*core, layer, { 60 }).notes[0], 500, 8000);
        if (c.plays)
            EXPECT_NEAR (level / full, 1.0f, 1.0e-3f) << c.what << ": velocity 100 plays the zone";
        else
            EXPECT_LT (level, 1.0e-6f) << c.what << ": velocity 100 is outside the zone";
    }
}
} // namespace
