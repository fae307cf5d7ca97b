// The synthesis panels of an opened editor, dumped as a person inspecting the
// component tree would list them (what each child says, where it sits) and
// checked row by row against each panel's layout; then every bound control is
// moved by hand and by its parameter.
#include <gtest/gtest.h>

#include <cmath>

#include "editor/EditorBindings.h"
#include "editor/EditorSession.h"
#include "editor/EditorTestSupport.h"
#include "panels/KivChorusComponent.h"
#include "panels/KivDelayComponent.h"
#include "panels/KivEqComponent.h"
#include "panels/KivFilterComponent.h"
#include "panels/KivInfoComponent.h"
#include "panels/KivMasterComponent.h"
#include "panels/KivMatrixComponent.h"
#include "panels/KivModularEnvelopeComponent.h"
#include "panels/KivModularLfoComponent.h"
#include "panels/KivMpeSettingsComponent.h"
#include "panels/KivPerformanceComponent.h"
#include "panels/KivReverbComponent.h"
#include "panels/KivVintageComponent.h"
#include "panels/ServiceControlDialog.h"
#include "params/ParamHelper.h"
#include "processor/Params.h"
#include "widgets/KivComboBox.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivScalableComponent.h"

namespace
{
/** One child as a line: what it says (button text, knob name, combo items) and its bounds. */
juce::String describe (const juce::Component& c)
{
    // The order of the casts matters: a KivKnobComponent is itself a juce::Slider, so it has to be
    // tried before the plain slider or its name would be lost from the line.
    juce::String what;
    if (auto* button = dynamic_cast<const juce::Button*> (&c))
        what = "button \"" + button->getButtonText() + "\"";
    else if (auto* knob = dynamic_cast<const KivKnobComponent*> (&c))
        what = "knob \"" + knob->getName() + "\"";
    else if (dynamic_cast<const juce::Slider*> (&c) != nullptr)
        what = "slider";
    else if (auto* combo = dynamic_cast<const juce::ComboBox*> (&c))
    {
        // The item id goes in front of the text, so a renumbered item fails even when the wording
        // is unchanged. A voice item with id 3 reads "3 3 Voices".
        juce::StringArray items;
        for (int i = 0; i < combo->getNumItems(); ++i)
            items.add (juce::String (combo->getItemId (i)) + " " + combo->getItemText (i));
        what = "combo [" + items.joinIntoString (", ") + "]";
    }
    else
        what = "other";
    // Bounds are relative to the parent and leave out any transform of an ancestor, so a scaled
    // panel's children still read in unscaled layout units.
    const auto b = c.getBounds();
    return what + " " + juce::String (b.getX()) + "," + juce::String (b.getY()) + " " + juce::String (b.getWidth()) + "x"
           + juce::String (b.getHeight());
}

/** The panel's controls (buttons, sliders, combo boxes) in stacking order. */
juce::StringArray dump (const juce::Component& panel)
{
    // Direct children alone are visited, from the back of the stacking order to the front. Labels
    // and custom displays are skipped, and controls nested inside a child component do not appear,
    // so such panels need checks of their own.
    juce::StringArray lines;
    for (auto* child : panel.getChildren())
        if (dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::Slider*> (child) != nullptr
            || dynamic_cast<juce::ComboBox*> (child) != nullptr)
            lines.add (describe (*child));
    return lines;
}

// Compares two lists row by row without aborting the test, so one run reports each row that
// differs. Order counts: a control missing from the middle shifts the later rows, and those fail
// too.
void expectLines (const juce::StringArray& actual, std::initializer_list<const char*> wanted, const juce::String& what)
{
    juce::StringArray expected;
    for (auto* line : wanted)
        expected.add (line);
    // The size check names the count mismatch. The loop then runs to the longer list, where
    // StringArray returns an empty string past its end, so with five rows against six the sixth is
    // compared with "".
    EXPECT_EQ (actual.size(), expected.size()) << what;
    for (int i = 0; i < juce::jmax (actual.size(), expected.size()); ++i)
        EXPECT_EQ (actual[i], expected[i]) << what << " row " << i + 1;
}

// gtest builds a new fixture for each test, so resized pages or moved controls in one test do not
// carry over. The session base supplies the editor and core that the tests use.
struct PanelFixture : public ::testing::Test, public editortest::EditorSession
{
    void SetUp() override
    {
        // The scheme is set before open() so that the editor is already built under it.
        editortest::useDefaultScheme();
        open();
    }
};
} // namespace

// Checks all three envelope and LFO pages against one table each, since the pages of a kind share
// a layout and differ by their tab name.
TEST_F (PanelFixture, EnvelopeAndLfoPages)
{
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE ("page " + juce::String (i + 1));
        EXPECT_EQ (editor->getEnvelopeTabs().getTabNames()[i], "ENV " + juce::String (i + 1));
        EXPECT_EQ (editor->getLfoTabs().getTabNames()[i], "LFO " + juce::String (i + 1));
        auto& env = editor->getEnvelopePage (i);
        // setSize runs the layout synchronously, so the rows can be read at once. The knob height
        // is centred: (133 - 58) / 2 gives 37 in whole pixels, and the switch sits 12 below that,
        // at 49.
        env.setSize (381, 133);
        expectLines (dump (env), { "button \"Digital\" 10,49 60x26", "knob \"Attack\" 74,37 60x58", "knob \"Hold\" 128,37 60x58",
                                   "knob \"Decay\" 182,37 60x58", "knob \"Sustain\" 236,37 60x58", "knob \"Release\" 290,37 60x58" },
                     "envelope");
        // The LFO page is not resized here, so these rows are the layout the editor itself gave
        // it.
        auto& lfo = editor->getLfoPage (i);
        expectLines (dump (lfo), { "knob \"Rate\" 4,16 60x58", "knob \"Phase\" 58,16 60x58",
                                   "combo [1 Triangle, 2 Saw, 3 Rectangle, 4 S&H Random, 5 Noise, 6 Sine] 9,90 118x26",
                                   "button \"Trigger\" 139,62 78x26", "button \"Sync\" 139,34 78x26", "button \"Unipolar\" 139,90 78x26" },
                     "LFO");
    }
    // A page 148 high puts the knobs at 45 and the switch at 57.
    auto& env = editor->getEnvelopePage (0);
    // A second height shows that the vertical positions are derived and not fixed: (148 - 58) / 2
    // = 45 for the knobs, plus 12 for the switch.
    env.setSize (381, 148);
    EXPECT_EQ (env.getKnob (0).getY(), 45);
    EXPECT_EQ (env.getDigitalSwitch().getY(), 57);

    // Switching the LFO tab leaves the main page and the stored tab alone.
    const int mainTab = editor->getMainTabs().getCurrentTabIndex();
    // The main index was read before this switch, so a nested tab set that wrote its own index, 2,
    // into the main state would show up as a difference from it.
    editor->getLfoTabs().setCurrentTabIndex (2);
    EXPECT_EQ (editor->getMainTabs().getCurrentTabIndex(), mainTab);
    EXPECT_EQ (core->editorTabIndex, mainTab);
}

TEST_F (PanelFixture, FilterConverterAndMaster)
{
    // Rows follow stacking order, not reading order: the four letter buttons come as D, C, B, A
    // while their x falls by 35 each time, from 114 to 9.
    expectLines (dump (editor->getFilterPanel()),
                 { "knob \"Cutoff\" 3,41 60x58", "knob \"Reso\" 55,41 60x58", "knob \"Key\" 107,41 60x58", "knob \"Env 2\" 159,41 60x58",
                   "button \"D\" 114,119 33x26", "button \"C\" 79,119 33x26", "button \"B\" 44,119 33x26", "button \"A\" 9,119 33x26",
                   "combo [1 LP 4P, 2 LP 2P, 3 LP 1P, 4 LP 4PN, 5 LP 3PN, 6 LP 2PN, 7 LP 1PN, 8 HP 2PN, 9 HP 3PN, 10 BP 4PN, "
                   "11 Notch 2P, 12 All Pass, 13 BW 6P] 9,147 138x26" },
                 "FILTER");
    expectLines (dump (editor->getConvertersPanel()),
                 { "knob \"Bits\" 68,94 60x58", "knob \"Bias\" 120,94 60x58", "knob \"SR\" 16,94 60x58", "knob \"Level\" 276,94 60x58",
                   "knob \"Jitter\" 224,94 60x58", "knob \"Hiss\" 328,94 60x58", "knob \"Sat\" 328,32 60x58", "knob \"ADC Q\" 172,32 60x58",
                   "knob \"DAC Q\" 172,94 60x58", "button \"NO FILTER\" 16,62 100x26",
                   "combo [1 Variable, 2 Linear, 3 AM6070, 4 Emu II, 5 Clean, 6 S 1000] 16,34 100x26" },
                 "RESAMPLE");
    // The last row is a knob with an empty name, so its bounds are what identifies it. In the
    // voices combo the first number is the item id and the second belongs to the text.
    expectLines (dump (editor->getMasterPanel()),
                 { "knob \"Porta\" 12,40 60x58", "button \"TIME\" 12,146 60x26", "button \"One Shot\" 92,92 72x26",
                   "combo [1 OFF, 2 ON, 3 ALL] 12,118 60x26", "button \"PANIC\" 92,40 80x54", "button \"POLY\" 92,146 80x26",
                   "button \"Velocity\" 192,118 72x26",
                   "combo [1 1 Voices, 2 2 Voices, 3 3 Voices, 4 4 Voices, 5 5 Voices, 6 6 Voices, 7 7 Voices, 8 8 Voices, "
                   "9 9 Voices, 10 10 Voices, 11 11 Voices, 12 12 Voices] 92,118 80x26",
                   "knob \"Tune\" 290,40 60x58", "knob \"P-Wheel\" 192,40 60x58", "knob \"Volume\" 278,102 84x77",
                   "knob \"\" 192,146 72x26" },
                 "MASTER");
    // The label offset is not part of a dumped line, so it gets its own check.
    EXPECT_EQ (editor->getMasterPanel().getVolumeKnob().labelOffsetY, -7);
}

TEST_F (PanelFixture, EffectPagesAndTitle)
{
    auto& tabs = editor->getEffectTabs();
    EXPECT_EQ (tabs.getTabNames().joinIntoString (","), "PARAM,EQ,CHORUS,DELAY,REVERB");
    expectLines (dump (editor->getParamPage()), { "knob \"P 1\" 3,29 60x58", "knob \"P 2\" 55,29 60x58", "knob \"P 3\" 107,29 60x58",
                                                  "knob \"P 4\" 159,29 60x58" },
                 "PARAM");
    // The four pages get the same fixed size before they are dumped. The casts give the braced
    // list a single element type, which it needs because the pages are of different classes.
    for (auto* page : { (juce::Component*) &editor->getEqPage(), (juce::Component*) &editor->getChorusPage(),
                        (juce::Component*) &editor->getDelayPage(), (juce::Component*) &editor->getReverbPage() })
        page->setSize (603, 96);
    expectLines (dump (editor->getEqPage()), { "button \"On\" 18,10 60x26", "knob \"Amount\" 216,29 60x58", "knob \"Freq\" 268,29 60x58",
                                               "knob \"Q\" 320,29 60x58", "knob \"HP 12dB\" 112,29 60x58" },
                 "EQ");
    expectLines (dump (editor->getChorusPage()), { "button \"On\" 18,10 60x26", "button \"Chorus I\" 112,29 120x26",
                                                   "button \"Chorus II\" 112,57 120x26" },
                 "CHORUS");
    // Low precedes High in stacking order although it lies to the right of it. Low starts at 542
    // and is 60 wide, so it ends at 602, inside the 603 of the page.
    expectLines (dump (editor->getDelayPage()),
                 { "button \"On\" 18,10 60x26", "button \"SYNC\" 72,10 60x26", "knob \"Wet\" 116,29 60x58", "knob \"Time\" 168,29 60x58",
                   "knob \"Offset\" 220,29 60x58", "knob \"Spread\" 282,29 60x58", "knob \"Depth\" 334,29 60x58",
                   "knob \"Rate\" 386,29 60x58", "knob \"Fdb\" 438,29 60x58", "knob \"Low\" 542,29 60x58", "knob \"High\" 490,29 60x58" },
                 "DELAY");
    expectLines (dump (editor->getReverbPage()), { "button \"On\" 18,10 60x26", "knob \"Wet\" 102,29 60x58", "knob \"Delay\" 154,29 60x58",
                                                   "knob \"Size\" 206,29 60x58", "knob \"High\" 258,29 60x58", "knob \"Low\" 310,29 60x58" },
                 "REVERB");
    // The last delay knob lies inside its page: nothing clipped.
    EXPECT_LE (editor->getDelayPage().getKnob (KivDelayComponent::low).getRight(), 603);

    // The title: "KIV-SAMPLER" in the heavy face, the text colour at half strength.
    auto& info = editor->getInfoPanel();
    // An opaque black background lets the lettering be found afterwards as the pixels that are not
    // black.
    const auto image = editortest::paint (info, juce::Colour (0xff000000));
    editortest::savePng (image, "info_title");
    const auto inked = editortest::boundsOfPixelsNot (image, juce::Colour (0xff000000), 8);
    // The title is checked by ranges instead of exact pixels, because glyph rasterising differs
    // between platforms.
    EXPECT_EQ (inked.getX() < 10, true) << "left-justified";
    EXPECT_LT (inked.getY(), 20);
    EXPECT_GT (inked.getWidth(), 250) << "54-point heavy lettering";
    EXPECT_LT (inked.getWidth(), 400);
    EXPECT_GT (inked.getHeight(), 30);
    EXPECT_LT (inked.getHeight(), 60);
}

// These panels keep controls inside entries or rows, or carry a transform, so they are checked
// through accessors as well as dumps.
TEST_F (PanelFixture, MatrixVoiceTuningAndMpeLayouts)
{
    auto& matrix = editor->getMatrixPanel();
    for (int slot = 0; slot < KivMatrixComponent::numSlots; ++slot)
    {
        auto& entry = matrix.getEntry (slot);
        // Slots fill the left column first, five to a column, with a pitch of 32. Slot 7 is
        // therefore at x 297 and y (7 % 5) * 32 = 64.
        EXPECT_EQ (entry.getBounds(), juce::Rectangle<int> (slot < 5 ? 0 : 297, (slot % 5) * 32, 297, 26)) << "slot " << slot;
        EXPECT_EQ (entry.getTargetField().getBounds(), juce::Rectangle<int> (90, 0, 120, 26));
        EXPECT_EQ (entry.getSourceField().getBounds(), juce::Rectangle<int> (212, 0, 70, 26));
        EXPECT_EQ (describe (entry.getAmountKnob()), "knob \"Amount\" 6,2 80x30");
    }
    EXPECT_EQ (matrix.getEntry (0).getParentComponent()->getBounds(), juce::Rectangle<int> (0, 0, 595, 320));

    auto& dialog = editor->getServiceControlDialog();
    // The middle of these bounds is 415 + 250 = 665 and 60 + 300 = 360, the same point the MPE
    // panel is centred on below.
    EXPECT_EQ (dialog.getBounds(), juce::Rectangle<int> (415, 60, 500, 600));
    EXPECT_EQ (describe (dialog.getIntensityKnob()), "knob \"INTENSITY\" 300,22 100x46");
    EXPECT_EQ (describe (dialog.getRandomButton()), "button \"RANDOM\" 390,20 80x48");
    EXPECT_EQ (describe (dialog.getOkButton()), "button \"OK\" 210,550 80x20");
    EXPECT_NEAR (dialog.getIntensityKnob().getValue(), 0.2, 1e-9);
    for (int i = 0; i < ServiceControlDialog::numRows; ++i)
    {
        auto& row = dialog.getRow (i);
        // A row is 38 high on a pitch of 39, which leaves one pixel between neighbours. Row index
        // 2 starts at 76 + 78 = 154.
        EXPECT_EQ (row.getBounds(), juce::Rectangle<int> (26, 76 + 39 * i, 448, 38));
        expectLines (dump (row), { "knob \"CUTOFF\" 46,1 62x38", "knob \"PITCH\" 108,1 62x38", "knob \"ATTACK\" 258,1 62x38",
                                   "knob \"DECAY\" 320,1 62x38", "knob \"RELEASE\" 382,1 62x38" },
                     "row " + juce::String (i + 1));
        // The value display is not a button, slider or combo box, so the dump passes over it. It
        // fills the gap between PITCH, which ends at 170, and ATTACK, which starts at 258.
        EXPECT_EQ (row.getValueDisplay().getBounds(), juce::Rectangle<int> (174, 9, 80, 22));
    }

    auto& mpe = editor->getMpeSettings();
    // At 0.7 scale the panel covers 413 x 280, its middle on the content's middle.
    EXPECT_EQ (mpe.getBounds().getWidth(), 590);
    // Width and height are the unscaled size, and the transform checked next does the shrinking:
    // 590 * 0.7 = 413 and 400 * 0.7 = 280.
    EXPECT_EQ (mpe.getBounds().getHeight(), 400);
    EXPECT_NEAR (mpe.getTransform().mat00, 0.7f, 1e-6f);
    // The panel is a child of the content just long enough for getLocalArea to map its area
    // through the transform into content coordinates. Removing it does not delete it, and the
    // one-pixel tolerances absorb integer rounding.
    editor->getContent().addChildComponent (mpe);
    const auto shown = editor->getContent().getLocalArea (&mpe, mpe.getLocalBounds());
    editor->getContent().removeChildComponent (&mpe);
    EXPECT_NEAR (shown.getCentreX(), 665, 1);
    EXPECT_NEAR (shown.getCentreY(), 360, 1);
    EXPECT_NEAR (shown.getWidth(), 413, 1);
    EXPECT_NEAR (shown.getHeight(), 280, 1);
    // These positions are in the panel's own unscaled coordinates. The dials are plain sliders to
    // describe(), which prints no text for them, so three captions are checked separately.
    expectLines (dump (mpe), { "button \"ON\" 50,100 100x80", "slider 170,70 120x160", "slider 310,70 120x160", "slider 170,230 120x160",
                               "slider 310,230 120x160", "button \"BIPOLAR\nTIMBRE\" 50,260 100x80", "slider 450,70 120x160",
                               "button \"X\" 500,20 50x50", "button \"LOCK\" 386,20 110x50" },
                 "MPE");
    EXPECT_EQ (mpe.getMpe1Knob().getCaption(), "MPE 1\nPRESSURE\nTIMBRE MIX");
    EXPECT_EQ (mpe.getRiseKnob().getCaption(), "RISE\nSPEED");
    EXPECT_EQ (mpe.getSkewKnob().getCaption(), "PRESSURE\nSKEW");
}

// Finds the bindings a fresh editor creates, then drives each one in both directions and leaves
// its parameter at the value it started with.
TEST_F (PanelFixture, EveryBoundControlMovesItsParameterAndFollowsItBack)
{
    // The editor from SetUp has to go first: its bindings would otherwise count as existing ones.
    // Taking the list after closing also keeps out stale pointers, whose addresses a new binding
    // could reuse.
    close();
    const auto before = editortest::allLiveBindings();
    auto& e = open();
    std::vector<const KivParameterBinding*> bindings;
    for (auto* b : editortest::allLiveBindings())
        if (std::find (before.begin(), before.end(), b) == before.end())
            bindings.push_back (b);
    EXPECT_EQ (editortest::tableBindings (e, before).size(), 77u);
    // The sum is 77 + 18 + 18 + 12 + 24 + 28 = 177. Adding or removing a bound control means
    // changing the matching term here.
    EXPECT_EQ (bindings.size(), 77u + 6 * 3 + 6 * 3 + 12 + 4 * 6 + 4 * 7)
        << "the table, three envelopes, three LFOs, the master, four layer strips, four layer pages";

    for (auto* b : bindings)
    {
        auto& parameter = *b->getParameter();
        const auto id = parameter.getParameterID();
        if (id == "presetup" || id == "presetdown")
            continue; // these load presets
        SCOPED_TRACE (id.toStdString());
        // The normalised start value is kept both to choose a distant target and to restore the
        // parameter afterwards.
        const float start = parameter.getValue();

        // By hand: the control moves the parameter.
        if (auto* slider = b->getSlider())
        {
            // The target lies on the far side of the start, at least 0.3 away: 0.5 goes to 0.2,
            // and 0.49 goes to 0.8. That leaves room for stepped ranges to snap and still pass the
            // 0.1 check. Synchronous notification makes the parameter change before the next line
            // reads it.
            slider->setValue (slider->proportionOfLengthToValue (start < 0.5f ? 0.8 : 0.2), juce::sendNotificationSync);
            // The slider holds real units and the parameter a normalised value, so the slider's
            // value is converted before comparing. Reading it back also allows for any snapping.
            EXPECT_NEAR (parameter.getValue(), parameter.convertTo0to1 ((float) slider->getValue()), 1e-4f);
            EXPECT_GT (std::abs (parameter.getValue() - start), 0.1f);
        }
        else if (auto* button = b->getButton())
        {
            button->setToggleState (! button->getToggleState(), juce::sendNotificationSync);
            EXPECT_EQ (parameter.getValue() >= 0.5f, button->getToggleState());
        }
        else if (auto* combo = b->getComboBox())
        {
            // Moves to the next item and wraps from the last to the first, so the selection
            // changes whenever there are two or more. Indices spread evenly over 0 to 1: with six
            // items, index 3 is 3 / 5 = 0.6.
            const int items = combo->getNumItems();
            combo->setSelectedItemIndex ((combo->getSelectedItemIndex() + 1) % items, juce::sendNotificationSync);
            EXPECT_NEAR (parameter.getValue(), (float) combo->getSelectedItemIndex() / (float) (items - 1), 1e-4f);
        }

        // By the parameter: the control follows.
        parameter.setValueNotifyingHost (start);
        // No message loop runs between the parameter change and these checks, so the control has
        // to follow synchronously on this thread.
        if (auto* slider = b->getSlider())
        {
            EXPECT_NEAR (parameter.convertTo0to1 ((float) slider->getValue()), start, 1e-4f);
        }
        else if (auto* button = b->getButton())
        {
            EXPECT_EQ (button->getToggleState(), start >= 0.5f);
        }
        else if (auto* combo = b->getComboBox())
        {
            // This inverts the index scaling used above: 0.6 with six items gives 0.6 * 5 = 3.
            // Rounding keeps a float slightly below 3 from becoming item 2.
            EXPECT_EQ (combo->getSelectedItemIndex(), juce::roundToInt (start * (float) (combo->getNumItems() - 1)));
        }
    }
}

// Checks that pages of the same kind stay independent: each drives its own parameter and leaves
// its sibling alone.
TEST_F (PanelFixture, HostStepsOfTheWaveformShowTheirItem)
{
    auto* waveform = core->getParams()->getParameter ("lfowaveform2");
    // A fatal check, because the pointer is dereferenced on the next line.
    ASSERT_NE (waveform, nullptr);
    // Six items make five steps, so 3 / 5 selects the fourth item. The trip to real units and back
    // passes on the value as the parameter's own range represents it.
    waveform->setValueNotifyingHost (waveform->convertTo0to1 (waveform->convertFrom0to1 (3.0f / 5.0f)));
    EXPECT_EQ (editor->getLfoPage (1).getWaveformBox().getText(), "S&H Random");
    EXPECT_EQ (editor->getLfoPage (0).getWaveformBox().getText(), "Triangle");

    // The third envelope's attack knob writes its own parameter and carries index 47.
    auto& attack = editor->getEnvelopePage (2).getKnob (0);
    // Both attack parameters are fetched so that a write to the wrong envelope is caught: mod has
    // to reach 0.9 while amp keeps its earlier value exactly.
    auto* mod = core->getParams()->getParameter ("adsrmodattack");
    auto* amp = core->getParams()->getParameter ("adsrampattack");
    const float ampBefore = amp->getValue();
    attack.setValue (attack.proportionOfLengthToValue (0.9), juce::sendNotificationSync);
    EXPECT_NEAR (mod->getValue(), 0.9f, 1e-3f);
    EXPECT_EQ (amp->getValue(), ampBefore);
    auto* helper = core->getParamHelper();
    // Matrix learn is armed for slot 0 before the click, so pressing the knob stores its index as
    // that slot's target. The point (30, 20) lies inside the knob, and press and release share it,
    // so there is no drag.
    helper->matrixLearnSlot = 0;
    attack.mouseDown (editortest::mouseAt (attack, { 30, 20 }));
    attack.mouseUp (editortest::mouseAt (attack, { 30, 20 }));
    EXPECT_EQ (helper->matrixTargets[0].load(), 47);
    // The target is set back to -1 so the learned index does not stay in the slot.
    helper->matrixTargets[0] = -1;
}
