// What the synthesis panels do with their controls: the converter's dimming
// per model and the model reaching the engine, the effects' dimming following
// their "On" switch whoever sets it, the matrix's learn of a target, the voice
// tuning dialog's trims and randomiser, and restored odd values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/TestHelpers.h"
#include "editor/EditorSession.h"
#include "editor/EditorTestSupport.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "engine/KivMpeProcessor.h"
#include "engine/VoiceTuning.h"
#include "panels/KivChorusComponent.h"
#include "panels/KivDelayComponent.h"
#include "panels/KivEqComponent.h"
#include "panels/KivMasterComponent.h"
#include "panels/KivMatrixComponent.h"
#include "panels/KivMpeSettingsComponent.h"
#include "panels/KivReverbComponent.h"
#include "panels/KivVelocityKnobComponent.h"
#include "panels/KivVintageComponent.h"
#include "panels/ServiceControlDialog.h"
#include "params/ParamHelper.h"
#include "processor/Params.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivParameterBinding.h"
#include "widgets/KivScalableComponent.h"

namespace
{
// The scheme comes first, then the editor. The two helpers below reach parameters through the
// core, so they work with the editor closed as well.
struct PanelBehaviour : public ::testing::Test, public editortest::EditorSession
{
    void SetUp() override
    {
        editortest::useDefaultScheme();
        open();
    }

    // The id must name an existing parameter, because the pointer is dereferenced without a check.
    juce::RangedAudioParameter& parameter (const char* id) { return *core->getParams()->getParameter (id); }

    // Takes a value in 0..1, not in the parameter's own units, and wraps it in a gesture as a host
    // or control edit would be. Begin and end must stay paired.
    void setParameter (const char* id, float normalised)
    {
        auto& p = parameter (id);
        p.beginChangeGesture();
        p.setValueNotifyingHost (normalised);
        p.endChangeGesture();
    }
};

// The two alphas a panel gives its controls: full for a setting in use, 0.2 for one that has no
// effect at the moment.
constexpr float on = 1.0f, dim = 0.2f;
} // namespace

// Control runs in both directions: first the box drives the dimming, the engine and the parameter,
// then the parameter drives the box and the engine.
TEST_F (PanelBehaviour, EachConverterModelDimsWhatItDoesNotUseAndReachesTheEngine)
{
    auto& panel = editor->getConvertersPanel();
    auto& box = *panel.getModelBox();
    using K = KivVintageComponent;
    // The alpha columns follow the order of the checks in the loop, from the rate knob to the bias
    // knob. A new column needs its own check there.
    struct Case
    {
        int id;
        const char* text;
        float sr, adc, noFilter, bits, sat, jitter, dac, level, bias;
    };
    // Box ids count from 1 and engine modes from 0, so "S 1000" with id 6 must arrive as mode 5.
    const Case cases[] {
        { 1, "Variable", on, on, on, on, on, on, on, dim, dim },  { 2, "Linear", dim, dim, dim, dim, on, dim, dim, dim, dim },
        { 3, "AM6070", on, on, on, dim, on, on, on, on, dim },     { 4, "Emu II", on, on, on, dim, dim, on, on, on, on },
        { 5, "Clean", dim, dim, dim, dim, on, on, on, dim, dim },  { 6, "S 1000", on, on, dim, on, on, on, dim, dim, dim },
    };
    auto& voices = core->getSynthEngine()->getVoiceController();
    auto& hiss = panel.getKnob (K::hiss);
    // 0.5 is neither of the two alphas the panel uses, so a write by a model would show.
    hiss.setAlpha (0.5f); // never touched by a model

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The synchronous notification runs the panel's handler inside this call, so the checks
        // can follow without a message loop.
        box.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (box.getText(), c.text);
        EXPECT_FLOAT_EQ (panel.getKnob (K::rate).getAlpha(), c.sr);
        EXPECT_FLOAT_EQ (panel.getKnob (K::adcQ).getAlpha(), c.adc);
        EXPECT_FLOAT_EQ (panel.getFilterOffButton().getAlpha(), c.noFilter);
        EXPECT_FLOAT_EQ (panel.getKnob (K::bits).getAlpha(), c.bits);
        EXPECT_FLOAT_EQ (panel.getKnob (K::saturation).getAlpha(), c.sat);
        EXPECT_FLOAT_EQ (panel.getKnob (K::jitter).getAlpha(), c.jitter);
        EXPECT_FLOAT_EQ (panel.getKnob (K::dacQ).getAlpha(), c.dac);
        EXPECT_FLOAT_EQ (panel.getKnob (K::level).getAlpha(), c.level);
        EXPECT_FLOAT_EQ (panel.getKnob (K::bias).getAlpha(), c.bias);
        // JUCE stores alpha in 8 bits, so 0.5 reads back up to half a step of 1/255 away. 0.2 is
        // exactly 51/255, which is why the checks above need no such tolerance.
        EXPECT_NEAR (hiss.getAlpha(), 0.5f, 0.003f);
        // Chosen in the box, the model reaches the engine as that model.
        EXPECT_EQ (voices.getResamplerMode(), c.id - 1);
        // The parameter holds a normalised value; converted back to its own range it must equal
        // the engine's mode number.
        EXPECT_NEAR (parameter ("sampleresamplermode").convertFrom0to1 (parameter ("sampleresamplermode").getValue()),
                     (float) (c.id - 1), 1e-4f);

        // Choosing the applied model again changes no alpha.
        panel.getKnob (K::bits).setAlpha (0.7f);
        // A JUCE combo box sends no change when the same id is selected again, so the handler is
        // also called directly. The marker alpha of 0.7 must survive both.
        box.setSelectedId (c.id, juce::sendNotificationSync);
        panel.comboBoxChanged (&box);
        EXPECT_NEAR (panel.getKnob (K::bits).getAlpha(), 0.7f, 0.003f);
        // The marker is replaced by the model's own alpha, so the next round starts from a regular
        // state.
        panel.getKnob (K::bits).setAlpha (c.bits);
    }

    // Each host step shows its item (and its dimming).
    for (int step = 0; step < 6; ++step)
    {
        // Six choices spread over 0..1 lie 0.2 apart: step 3 sends 0.6, which must select item 4
        // and engine mode 3.
        setParameter ("sampleresamplermode", (float) step / 5.0f);
        EXPECT_EQ (box.getSelectedId(), step + 1) << "host step " << step;
        EXPECT_EQ (voices.getResamplerMode(), step);
        // The remembered id has to follow host changes too, as it is what tells a new model from
        // one already applied.
        EXPECT_EQ (panel.getLastModelId(), step + 1);
    }
}

// Dimming is a matter of alpha alone: the controls stay enabled and keep writing their parameters.
// The switch is thrown by a click, by a parameter change and from a second thread.
TEST_F (PanelBehaviour, EffectSettingsDimWhileTheirEffectIsOffAndStayOperable)
{
    auto& delay = editor->getDelayPage();
    // The delay is put on first, because setting a toggle to the state it already has notifies
    // nobody.
    setParameter ("effectdelayon", 1.0f);
    EXPECT_FLOAT_EQ (delay.getSyncButton().getAlpha(), 1.0f);
    // A click on "On" switches the delay off.
    delay.getOnButton().setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (parameter ("effectdelayon").getValue(), 0.0f);
    EXPECT_FLOAT_EQ (delay.getSyncButton().getAlpha(), 0.2f);
    // The switch itself must not dim with its settings.
    EXPECT_FLOAT_EQ (delay.getOnButton().getAlpha(), 1.0f);
    for (int k = 0; k < KivDelayComponent::numKnobs; ++k)
    {
        auto& knob = delay.getKnob (k);
        EXPECT_FLOAT_EQ (knob.getAlpha(), 0.2f) << knob.getName();
        // Dimmed knobs still turn their parameters.
        EXPECT_TRUE (knob.isEnabled());
        // The position is given as a proportion because the knobs may have different ranges. At
        // 0.77 of its travel, the feedback knob must leave its parameter at a normalised 0.77.
        knob.setValue (knob.proportionOfLengthToValue (0.77), juce::sendNotificationSync);
    }
    EXPECT_NEAR (parameter ("effectdelayfeedback").getValue(), 0.77f, 1e-3f);
    delay.getSyncButton().setToggleState (! delay.getSyncButton().getToggleState(), juce::sendNotificationSync);
    // The button is flipped from whatever state it had, so the two sides are compared with each
    // other and not with a fixed value.
    EXPECT_EQ (parameter ("effectdelaysync").getValue() >= 0.5f, delay.getSyncButton().getToggleState());

    // Chorus "On" clicked twice: the modes end at full alpha.
    auto& chorus = editor->getChorusPage();
    setParameter ("chorusenabled", 1.0f);
    // Starting from on, two flips end at on again. The alpha must return with them and not stay at
    // the value of the first click.
    for (int click = 0; click < 2; ++click)
        chorus.getOnButton().setToggleState (! chorus.getOnButton().getToggleState(), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (chorus.getChorusOneButton().getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (chorus.getChorusTwoButton().getAlpha(), 1.0f);

    // "HP 12dB" shows nothing on the display, unlike the band's knobs.
    EXPECT_EQ (editor->getEqPage().getKnob (3).getShowOnDisplayCallback(), nullptr);
    EXPECT_NE (editor->getEqPage().getKnob (0).getShowOnDisplayCallback(), nullptr);

    // EQ from automation on another thread: the dimming follows once the binding applies it.
    auto& eq = editor->getEqPage();
    setParameter ("effecteq1enabled", 1.0f);
    // Parameter listeners run on the thread that sets the value, here not the message thread.
    // Component changes therefore have to wait until the binding applies them.
    std::thread host ([this] { parameter ("effecteq1enabled").setValueNotifyingHost (0.0f); });
    // The join guarantees that the change has been made before the pending ones are applied on
    // this thread.
    host.join();
    KivParameterBinding::applyPendingChanges();
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ (eq.getKnob (k).getAlpha(), 0.2f) << eq.getKnob (k).getName();
}

// The dimming has to follow a switch that was set by a preset and not by a click.
TEST_F (PanelBehaviour, APresetTurningTheReverbOffDimsIt)
{
    auto& reverb = editor->getReverbPage();
    // The preset is saved with the reverb off, then the reverb is put on again. Without that
    // second step the load would change nothing and the test would prove nothing.
    setParameter ("effectreverbon", 0.0f);
    auto preset = kivtest::temporaryHome().getChildFile ("reverb-off.kivsmpl");
    ASSERT_TRUE (core->savePreset (preset));
    setParameter ("effectreverbon", 1.0f);
    for (int k = 0; k < KivReverbComponent::numKnobs; ++k)
        EXPECT_FLOAT_EQ (reverb.getKnob (k).getAlpha(), 1.0f);

    ASSERT_TRUE (core->loadPreset (preset, true));
    // The editor catches up through the message loop, so the button's state is the sign to wait
    // for.
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! reverb.getOnButton().getToggleState(); }, 60000));
    for (int k = 0; k < KivReverbComponent::numKnobs; ++k)
        EXPECT_FLOAT_EQ (reverb.getKnob (k).getAlpha(), 0.2f) << reverb.getKnob (k).getName();
}

TEST_F (PanelBehaviour, PanicIsOnOnlyWhileHeldAndTheVelocityCurveBends)
{
    auto& panic = editor->getMasterPanel().getPanicButton();
    // juce::Button declares its mouse handlers protected, so the calls go through juce::Component,
    // where they are public.
    static_cast<juce::Component&> (panic).mouseDown (editortest::mouseAt (panic, { 5, 5 }));
    // The value is read between press and release: a button that acted on the completed click
    // would still be at 0 here.
    EXPECT_EQ (parameter ("panic").getValue(), 1.0f);
    static_cast<juce::Component&> (panic).mouseUp (editortest::mouseAt (panic, { 5, 5 }));
    EXPECT_EQ (parameter ("panic").getValue(), 0.0f);

    // Double-clicks: "Tune" and "Volume" to the middle, "P-Wheel" to its parameter's default range.
    auto& master = editor->getMasterPanel();
    // The knobs have different classes; the casts give the list one common pointer type.
    for (juce::Slider* knob : { (juce::Slider*) &master.getTuneKnob(), (juce::Slider*) &master.getVolumeKnob(),
                                (juce::Slider*) &master.getPitchWheelKnob() })
    {
        // Each knob is first moved to 0.9 of its travel, so the double-click has something to
        // undo.
        knob->setValue (knob->proportionOfLengthToValue (0.9), juce::sendNotificationSync);
        knob->mouseDoubleClick (editortest::mouseAt (*knob, { 30, 20 }, 2));
    }
    EXPECT_NEAR (parameter ("mastertune").getValue(), 0.5f, 1e-6f);
    EXPECT_NEAR (parameter ("volume").getValue(), 0.5f, 1e-6f);
    // This one is compared with the parameter's own default, which need not be the middle.
    EXPECT_NEAR (parameter ("globalpitchbendrange").getValue(), parameter ("globalpitchbendrange").getDefaultValue(), 1e-6f);

    // The curve: straight at 0.5, bowing to opposite sides at 0 and 1, always from 0 to the top (0.5).
    for (float v : { 0.0f, 0.5f, 1.0f })
    {
        EXPECT_FLOAT_EQ (KivVelocityKnobComponent::curve (0.0f, v), 0.0f);
        EXPECT_NEAR (KivVelocityKnobComponent::curve (1.0f, v), 0.5f, 1e-6f);
    }
    // Half the input on a straight line that ends at 0.5 gives 0.25, the reference for both bows
    // below.
    EXPECT_NEAR (KivVelocityKnobComponent::curve (0.5f, 0.5f), 0.25f, 1e-6f);
    EXPECT_LT (KivVelocityKnobComponent::curve (0.5f, 0.0f), 0.25f);
    EXPECT_GT (KivVelocityKnobComponent::curve (0.5f, 1.0f), 0.25f);

    auto& curve = editor->getMasterPanel().getVelocityCurve();
    // The curve is made straight through its parameter before painting, so the stroke's place in
    // the picture is known.
    setParameter ("velocitycurve", 0.5f);
    const auto image = editortest::paint (curve);
    editortest::savePng (image, "velocity_curve_linear");
    // The colour is looked up on the component, so the check holds when the scheme changes.
    const auto arc = curve.findColour (KivColourIds::sliderArcColourId);
    // The straight line passes through the middle of the box.
    EXPECT_TRUE (editortest::regionContains (image, { 34, 11, 4, 4 }, arc, 16));
}

// One shared number, the learn slot, says which slot waits for a target, with -1 for none. Slots
// set it, a knob in another panel ends it by writing its parameter index into the target table,
// and the matrix's timer turns that index into text.
TEST_F (PanelBehaviour, MatrixSlotsWaitAssignDeleteAndName)
{
    auto& matrix = editor->getMatrixPanel();
    auto* helper = core->getParamHelper();
    auto& slot3 = matrix.getEntry (3);
    auto& slot5 = matrix.getEntry (5);
    // The point (120, 13) lies in the target field. The press alone is enough; no release is sent.
    auto clickTarget = [] (KivMatrixEntryComponent& entry, bool right = false)
    {
        const auto mods = right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier;
        entry.mouseDown (editortest::mouseAt (entry, { 120, 13 }, 1, mods));
    };

    // Twice on an empty slot: waits, then stops waiting and is dimmed again.
    clickTarget (slot3);
    EXPECT_EQ (helper->matrixLearnSlot.load(), 3);
    EXPECT_TRUE (slot3.isLearning());
    // The field's colour marks the waiting slot.
    EXPECT_EQ (slot3.getTargetField().colour, slot3.findColour (KivColourIds::sliderArcColourId));
    clickTarget (slot3);
    EXPECT_EQ (helper->matrixLearnSlot.load(), -1);
    // An empty slot is drawn at 127/255, about half. The tolerance stays below one 8-bit alpha
    // step.
    EXPECT_NEAR (slot3.getAlpha(), 127.0f / 255.0f, 0.003f);

    // While slot 3 waits, slot 5 does nothing.
    clickTarget (slot3);
    clickTarget (slot5);
    // The first wait keeps the slot number; a second click elsewhere neither takes it over nor
    // cancels it.
    EXPECT_EQ (helper->matrixLearnSlot.load(), 3);
    EXPECT_FALSE (slot5.isLearning());

    // The filter's "Cutoff" becomes the target; the timer names it.
    auto& cutoff = editor->getFilterPanel().getKnob (0);
    // Touching a knob is what assigns it: a press and a release are sent, and its value need not
    // change.
    cutoff.mouseDown (editortest::mouseAt (cutoff, { 30, 20 }));
    cutoff.mouseUp (editortest::mouseAt (cutoff, { 30, 20 }));
    // The table is written at once with the parameter's index. The slot's text follows on the
    // timer, which is called by hand below.
    EXPECT_EQ (helper->matrixTargets[3].load(), 7);
    matrix.timerCallback();
    EXPECT_EQ (slot3.getTargetText(), parameter ("filtercutoff").getName (20));
    EXPECT_FALSE (slot3.isLearning());
    EXPECT_EQ (slot3.getAlpha(), 1.0f);

    // A left-click on an assigned target offers a menu; "Assign" clears the target at once.
    slot3.targetMenuChosen (1);
    // Item 1 both empties the slot and starts a new wait, so the old target is gone even if no new
    // one is chosen.
    EXPECT_EQ (helper->matrixTargets[3].load(), -1);
    EXPECT_EQ (helper->matrixLearnSlot.load(), 3);
    // A JUCE menu returns 0 when it is dismissed without a choice; the wait ends then and the slot
    // stays empty.
    slot3.targetMenuChosen (0);
    EXPECT_EQ (helper->matrixLearnSlot.load(), -1);

    // Fixed names for the layers' sample positions; a right-click deletes at once.
    helper->matrixTargets[3] = 98;
    matrix.timerCallback(); // nothing raised the flag
    // The target was written straight into the table, so the request is raised by hand for the
    // timer to refresh the names.
    helper->matrixRefreshRequest = true;
    matrix.timerCallback();
    EXPECT_EQ (slot3.getTargetText(), "Loop End B");
    // The right button skips the menu: table and text are both empty without another timer call.
    clickTarget (slot3, true);
    EXPECT_EQ (helper->matrixTargets[3].load(), -1);
    EXPECT_EQ (slot3.getTargetText(), "");

    // Knobs without the matrix never become targets.
    for (juce::Slider* knob : { (juce::Slider*) &editor->getMasterPanel().getPitchWheelKnob(),
                                (juce::Slider*) &editor->getMasterPanel().getVelocityCurve() })
    {
        // The wait is set directly in the shared number. After a press and a release on the knob
        // it must still be there, with the slot's target untouched.
        helper->matrixLearnSlot = 4;
        knob->mouseDown (editortest::mouseAt (*knob, { 10, 10 }));
        knob->mouseUp (editortest::mouseAt (*knob, { 10, 10 }));
        EXPECT_EQ (helper->matrixLearnSlot.load(), 4);
        EXPECT_EQ (helper->matrixTargets[4].load(), -1);
    }
    // No knob took the wait, so it is ended by hand before the tests of the sources.
    helper->matrixLearnSlot = -1;

    // Sources: the menu item is id + 1.
    slot5.sourceMenuChosen (16);
    // Menu item 16 stands for source 15, since 0 is reserved for a dismissed menu.
    EXPECT_EQ (helper->matrixSources[5].load(), 15);
    EXPECT_EQ (slot5.getSourceField().text, "AT");
    // Subtracting 1 blindly would store -1 here; the dismissed menu must leave source 15 in place.
    slot5.sourceMenuChosen (0);
    EXPECT_EQ (helper->matrixSources[5].load(), 15);

    // "Amount" double-clicked: practically no modulation.
    auto& amount = slot5.getAmountKnob();
    // The knob is moved away first, so the reset is visible.
    amount.setValue (0.9, juce::sendNotificationSync);
    amount.mouseDoubleClick (editortest::mouseAt (amount, { 15, 15 }, 2));
    EXPECT_NEAR (amount.getValue(), 0.5 + 0.00001, 1e-7);
    // The knob rests 0.00001 off its middle, yet the stored amount must be within 1e-12 of zero.
    // The mapping is therefore far flatter than a straight line around the middle.
    EXPECT_NEAR (helper->matrixAmounts[5].load(), 0.0f, 1e-12f);
}

// The learn slot belongs to the core's helper and outlives the editor. If closing did not clear
// it, a newly opened matrix would find a slot still waiting.
TEST_F (PanelBehaviour, ClosingTheEditorEndsAWait)
{
    auto* helper = core->getParamHelper();
    auto& slot = editor->getMatrixPanel().getEntry (2);
    slot.mouseDown (editortest::mouseAt (slot, { 120, 13 }));
    EXPECT_EQ (helper->matrixLearnSlot.load(), 2);
    close();
    EXPECT_EQ (helper->matrixLearnSlot.load(), -1);
    open();
    EXPECT_FALSE (editor->getMatrixPanel().getEntry (2).isLearning());
}

// A trim is held twice: as the raw knob position in 0..1 and as the offset or factor derived from
// it. Both must change together, whether a knob, a double-click or the randomiser sets them.
TEST_F (PanelBehaviour, VoiceTrimsShowTheirEffectAndRandomStaysInRange)
{
    struct Case { ServiceControlEntry::Trim trim; float value; const char* text; };
    // Cutoff shows value - 0.5. Pitch shows a quarter of that distance, so 0.75 gives 0.0625. The
    // times show 0.5 + value as a percentage, so 1.0 gives 150 % and 0.0 gives 50 %.
    const Case cases[] { { ServiceControlEntry::cutoff, 1.0f, "0.5000" },  { ServiceControlEntry::cutoff, 0.0f, "-0.5000" },
                         { ServiceControlEntry::pitch, 0.75f, "0.0625" },  { ServiceControlEntry::attack, 1.0f, "150.0 %" },
                         { ServiceControlEntry::attack, 0.5f, "100.0 %" }, { ServiceControlEntry::release, 0.0f, "50.0 %" } };
    auto& dialog = editor->getServiceControlDialog();
    // Row 4 edits tuning 4, the one read below.
    auto& row = dialog.getRow (4);
    auto& tuning = core->getSynthEngine()->getVoiceController().voiceTuningSet.tunings[4];
    dialog.updateEntries();
    for (const auto& c : cases)
    {
        row.getKnob (c.trim).setValue (c.value, juce::sendNotificationSync);
        EXPECT_EQ (row.getValueDisplay().getText(), c.text);
    }
    // Cases for the same trim overwrite each other, so the last one counts: cutoff ends at 0.0 and
    // attack at 0.5. The raw cutoff of 0.0 belongs to the offset of -0.5 in the next line.
    EXPECT_FLOAT_EQ (tuning.cutoff.load(), 0.0f);
    EXPECT_FLOAT_EQ (tuning.cutoffOffset.load(), -0.5f);
    EXPECT_FLOAT_EQ (tuning.attackFactor.load(), 1.0f);
    EXPECT_FLOAT_EQ (tuning.detuneOffset.load(), 0.0625f);
    EXPECT_FLOAT_EQ (tuning.releaseFactor.load(), 0.5f);

    // A double-click returns a trim to neutral.
    auto& decay = row.getKnob (ServiceControlEntry::decay);
    // 0.1 moves the trim off neutral, which is 0.5 on the knob and a factor of 1.
    decay.setValue (0.1, juce::sendNotificationSync);
    decay.mouseDoubleClick (editortest::mouseAt (decay, { 30, 15 }, 2));
    EXPECT_DOUBLE_EQ (decay.getValue(), 0.5);
    EXPECT_FLOAT_EQ (tuning.decayFactor.load(), 1.0f);

    // The generator's full 31-bit range still spreads evenly: 15 bits, as on the
    // platform the trims were made on.
    EXPECT_FLOAT_EQ (ServiceControlDialog::randomTrim (0x7fff, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ (ServiceControlDialog::randomTrim (0, 1.0f), 0.0f);
    // Just the low 15 bits count, scaled to 0..1 and drawn towards 0.5 by the intensity.
    // 0x7fffffff keeps 0x7fff, so 0.5 + (1 - 0.5) * 0.5 gives 0.75; 0x12340000 keeps 0 and gives
    // 0.25.
    EXPECT_NEAR (ServiceControlDialog::randomTrim (0x7fffffff, 0.5f), 0.75f, 1e-6f);
    EXPECT_NEAR (ServiceControlDialog::randomTrim (0x12340000, 0.5f), 0.25f, 1e-6f);

    auto& set = core->getSynthEngine()->getVoiceController().voiceTuningSet;
    // As with the panic button, the handlers are reached through juce::Component. A click needs
    // both the press and the release.
    auto press = [] (juce::Button& b)
    {
        static_cast<juce::Component&> (b).mouseDown (editortest::mouseAt (b, { 5, 5 }));
        static_cast<juce::Component&> (b).mouseUp (editortest::mouseAt (b, { 5, 5 }));
    };
    // At intensity 0 the result no longer depends on the random number: all trims must land on the
    // neutral 0.5.
    dialog.getIntensityKnob().setValue (0.0, juce::sendNotificationSync);
    press (dialog.getRandomButton());
    for (auto& t : set.tunings)
        for (float v : { t.cutoff.load(), t.detune.load(), t.attack.load(), t.decay.load(), t.release.load() })
            EXPECT_FLOAT_EQ (v, 0.5f);
    // The derived values must have been recalculated as well; the rows above still left other
    // trims in the set.
    EXPECT_FLOAT_EQ (set.tunings[0].cutoffOffset.load(), 0.0f);
    EXPECT_FLOAT_EQ (set.tunings[0].attackFactor.load(), 1.0f);

    dialog.getIntensityKnob().setValue (0.5, juce::sendNotificationSync);
    // A fixed seed repeats the sequence with one C library but not across libraries, so the checks
    // below use ranges and no exact values.
    std::srand (7);
    press (dialog.getRandomButton());
    // The extremes start at the opposite ends, so the first trim replaces them both.
    float lowest = 1.0f, highest = 0.0f, sum = 0.0f;
    int count = 0;
    for (auto& t : set.tunings)
        for (float v : { t.cutoff.load(), t.detune.load(), t.attack.load(), t.decay.load(), t.release.load() })
        {
            lowest = juce::jmin (lowest, v);
            highest = juce::jmax (highest, v);
            sum += v;
            ++count;
        }
    // Intensity 0.5 allows a distance of 0.25 from the middle, hence 0.25 to 0.75 and a width of
    // 0.5 plus a little for rounding.
    EXPECT_GE (lowest, 0.25f);
    EXPECT_LE (highest, 0.75f);
    EXPECT_LT (highest - lowest, 0.5001f);
    EXPECT_GT (highest - lowest, 0.3f) << "spread over the range, not piled at one end";
    // The mean catches a lopsided spread that the two extremes alone would let through.
    EXPECT_NEAR (sum / (float) count, 0.5f, 0.1f);
    // The knobs follow the new trims; "OK" takes the dialog away and clears the flag.
    EXPECT_NEAR (dialog.getRow (0).getKnob (ServiceControlEntry::cutoff).getValue(), set.tunings[0].cutoff.load(), 1e-6);
    // The flag and the dialog are set up by hand here, so that "OK" has both to take away.
    core->getParamHelper()->overlayOpen = true;
    editor->getContent().addAndMakeVisible (dialog);
    editortest::savePng (editortest::paint (dialog), "voice_tuning_dialog");

    // While it shows, the timer follows tunings changed elsewhere (a preset load).
    if (editortest::startedDisplay().isNotEmpty())
    {
        // A JUCE component counts as showing only when its window is on the desktop, so this part
        // needs a display.
        editor->setVisible (true);
        editor->addToDesktop (0);
        // The tuning is changed behind the dialog's back; nothing but the timer can bring 0.9 to
        // the knob.
        set.tunings[7].release = 0.9f;
        const auto& releaseKnob = dialog.getRow (7).getKnob (ServiceControlEntry::release);
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return std::abs (releaseKnob.getValue() - 0.9) < 1e-6; }, 60000))
            << "within the 200 ms timer";
        editor->removeFromDesktop();
    }
    press (dialog.getOkButton());
    EXPECT_EQ (dialog.getParentComponent(), nullptr);
    EXPECT_FALSE (core->getParamHelper()->overlayOpen.load());
}

// Bad values are put into the model while no editor exists, then an editor is built over them once
// per odd scale. Controls must end up finite and within range, and indices outside their tables
// must show as empty text.
TEST_F (PanelBehaviour, RestoredOddValuesShowWithoutHarm)
{
    // Closing first makes sure that the new editor meets the odd values while it is being built.
    close();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto* helper = core->getParamHelper();
    // Odd matrix tables, MPE settings and voice tunings, as a damaged state may leave them.
    helper->matrixTargets[0] = 300;
    helper->matrixTargets[1] = -7;
    // 245 is a usable index placed among bad ones: it must still show its parameter's name.
    helper->matrixTargets[2] = 245;
    helper->matrixSources[0] = 99;
    helper->matrixSources[1] = -3;
    auto& mpe = *core->getMpeProcessor();
    // NaN, a value too high and an infinite one are different cases: a plain clamp handles the
    // second but does not reliably catch NaN.
    mpe.settings.crossfade1 = nan;
    mpe.settings.crossfade2 = 5.0f;
    mpe.settings.rise = -inf;
    mpe.settings.pressureScale = 1.0e30f;
    auto& set = core->getSynthEngine()->getVoiceController().voiceTuningSet;
    set.tunings[0].cutoff = nan;
    set.tunings[1].attack = 7.0f;
    set.tunings[2].release = -3.0f;
    set.tunings[3].decay = -inf;
    for (auto* scale : { "nan", "inf", "1e30", "-5" })
    {
        // The scale is stored both as a setting and in the properties, so both places receive the
        // odd value before the editor opens.
        setSetting ("scale", scale);
        core->getProperties()->defaultScale = juce::String (scale).getFloatValue();
        auto& e = open();
        // The three panels are refreshed directly, so the checks do not depend on timers.
        e.getMpeSettings().refresh();
        e.getServiceControlDialog().updateEntries();
        e.getMatrixPanel().timerCallback();
        auto& matrix = e.getMatrixPanel();
        EXPECT_EQ (matrix.getEntry (0).getTargetText(), "");
        EXPECT_EQ (matrix.getEntry (0).getSourceField().text, "");
        EXPECT_EQ (matrix.getEntry (1).getSourceField().text, "");
        EXPECT_EQ (matrix.getEntry (2).getTargetText(), core->getParams()->getParameterByIndex (245)->getName (20));
        // Finite values beyond the range go to the nearest end: 5 and 1e30 both show as 1.
        EXPECT_DOUBLE_EQ (e.getMpeSettings().getMpe2Knob().getValue(), 1.0);
        EXPECT_DOUBLE_EQ (e.getMpeSettings().getSkewKnob().getValue(), 1.0);
        EXPECT_TRUE (std::isfinite (e.getMpeSettings().getMpe1Knob().getValue()));
        // A trim that is not finite shows as neutral and is not clamped: NaN gives 0.5, and so
        // does -inf in row 3. The finite 7 and -3 in rows 1 and 2 go to 1 and 0.
        EXPECT_DOUBLE_EQ (e.getServiceControlDialog().getRow (0).getKnob (ServiceControlEntry::cutoff).getValue(), 0.5);
        EXPECT_DOUBLE_EQ (e.getServiceControlDialog().getRow (1).getKnob (ServiceControlEntry::attack).getValue(), 1.0);
        EXPECT_DOUBLE_EQ (e.getServiceControlDialog().getRow (2).getKnob (ServiceControlEntry::release).getValue(), 0.0);
        EXPECT_DOUBLE_EQ (e.getServiceControlDialog().getRow (3).getKnob (ServiceControlEntry::decay).getValue(), 0.5);
        const auto b = e.getMpeSettings().getBounds();
        // The panel keeps its own width at each odd scale, and its left edge must not leave the
        // editor.
        EXPECT_EQ (b.getWidth(), 590);
        EXPECT_GE (b.getX(), 0) << "scale " << scale;
        editortest::paint (e);
        close();
    }
    // The property is put back to a normal scale once the loop is through.
    core->getProperties()->defaultScale = 1.0f;

    struct Case { float stored; float used; };
    // Values that are not finite, huge, negative or zero all fall back to 1, while 0.5 and 2 pass
    // unchanged. Zero belongs to the first group, as nothing could be drawn at that scale.
    for (const auto& c : { Case { nan, 1.0f }, Case { inf, 1.0f }, Case { 1.0e30f, 1.0f }, Case { -2.0f, 1.0f }, Case { 0.0f, 1.0f },
                           Case { 0.5f, 0.5f }, Case { 2.0f, 2.0f } })
        EXPECT_FLOAT_EQ (KivMpeSettingsComponent::usableScale (c.stored), c.used) << c.stored;
    // Trims and targets are cleared again, so the core is not left with the odd values.
    for (auto& t : set.tunings)
        t.reset();
    for (int s = 0; s < 3; ++s)
        helper->matrixTargets[(size_t) s] = -1;
}

// No note-off is sent in this test. Silence after the switch therefore shows that turning MPE on
// ended the note itself.
TEST_F (PanelBehaviour, SwitchingMpeOnEndsAHeldNote)
{
    // At 44100 Hz, 40 blocks of 256 samples last about 0.23 s. The long render after the switch
    // has 689 blocks, about 4 s, which leaves time for the release to fade.
    const int blockSize = 256;
    core->setRateAndBufferSizeDetails (44100.0, blockSize);
    // The processor has to be prepared before the first block is rendered; the release at the end
    // of the test is its counterpart.
    core->prepareToPlay (44100.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // The MIDI buffer is emptied after the first block, so a queued note-on is played once and not
    // in every block. The peak is overwritten each time, so a loud start cannot hide a silent end.
    auto render = [&] (int blocks) {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            core->processBlock (buffer, midi);
            midi.clear();
            peak = buffer.getMagnitude (0, blockSize);
        }
        return peak; // of the last block
    };

    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
    const float held = render (40);
    // If the note did not sound at all, the later silence would mean nothing, so the test stops
    // here in that case.
    ASSERT_GT (held, 0.01f) << "the held note sounds";
    EXPECT_GT (render (20), 0.01f) << "and keeps sounding while held";

    auto& panel = editor->getMpeSettings();
    panel.getOnButton().setToggleState (true, juce::sendNotificationSync);
    // The switch reaches the processor within the click, before another block is rendered.
    EXPECT_TRUE (core->getMpeProcessor()->isMpeEnabled());
    EXPECT_EQ (parameter ("mpeEnabled").getValue(), 1.0f);
    // The note ends on the audio thread; after its release it is silent.
    EXPECT_LT (render (4 * 44100 / blockSize), 1.0e-4f);

    panel.getOnButton().setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (core->getMpeProcessor()->isMpeEnabled());
    EXPECT_EQ (parameter ("mpeEnabled").getValue(), 0.0f);
    core->releaseResources();
}

// The odd values travel the whole way here: out as XML, edited, back to binary and restored under
// an open editor. The model may settle on what it likes, but the controls must show exactly that.
TEST_F (PanelBehaviour, AnOddStateRestoredWithTheEditorOpenShowsAsStored)
{
    juce::MemoryBlock block;
    core->getStateInformation (block);
    auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (state, nullptr);

    // Out-of-range slots, non-numbers and far-off values where numbers in 0..1 belong.
    int edited = 0;
    // The lambda calls itself for child elements, which needs a named std::function captured by
    // reference.
    std::function<void (juce::XmlElement&)> edit = [&] (juce::XmlElement& e)
    {
        if (e.hasTagName ("modmatrix"))
        {
            // Slot 2 gets the valid pair 98 and 15 between broken ones, which shows that a bad
            // neighbour does not spoil a good entry.
            const char* const targets[] { "9999", "-40", "98", "nan", "246" };
            const char* const sources[] { "77", "-2", "15", "x", "22" };
            int slot = 0;
            for (auto* entry : e.getChildIterator())
                if (slot < 5)
                {
                    entry->setAttribute ("parameterid", targets[slot]);
                    // The counter moves on after both attributes are written, so target and source
                    // come from the same position in their lists.
                    entry->setAttribute ("modmatrixsourceid", sources[slot++]);
                    ++edited;
                }
        }
        else if (e.hasTagName ("voicetunings"))
        {
            if (auto* first = e.getFirstChildElement())
            {
                first->setAttribute ("cutoff", "nan");
                first->setAttribute ("attack", "7");
                first->setAttribute ("release", "-1e30");
                ++edited;
            }
        }
        else if (e.hasTagName ("MpeSettings"))
        {
            e.setAttribute ("crossfade1", "nan");
            e.setAttribute ("crossfade2", "5");
            e.setAttribute ("pressureScale", "1e30");
            e.setAttribute ("rise", "-inf");
            ++edited;
        }
        // All levels are searched, so the edit does not depend on where in the state these
        // elements lie.
        for (auto* child : e.getChildIterator())
            edit (*child);
    };
    edit (*state);
    // Five matrix slots, one voice tuning and one MPE element make 7. Fewer would mean that an
    // edit missed its element, and the checks below would test an ordinary state.
    ASSERT_GE (edited, 7) << "the state holds a matrix, voice tunings and MPE settings";

    juce::MemoryBlock odd;
    juce::AudioProcessor::copyXmlToBinary (*state, odd);
    auto& dialog = editor->getServiceControlDialog();
    editor->getContent().addAndMakeVisible (dialog);
    core->setStateInformation (odd.getData(), (int) odd.getSize());
    // The restored state reaches the panels through the message loop. The matrix and the dialog
    // are then refreshed directly as well.
    kivtest::runMessageLoopFor (300);
    editor->getMatrixPanel().timerCallback();
    dialog.updateEntries();
    editortest::paint (*editor);

    auto* helper = core->getParamHelper();
    auto& matrix = editor->getMatrixPanel();
    // Text such as "nan" or "x" has no fixed integer meaning here, so each slot is compared with
    // what the helper holds after the restore. A source outside 0..22 must show as empty.
    for (int slot = 0; slot < 5; ++slot)
    {
        SCOPED_TRACE ("slot " + juce::String (slot));
        const int target = helper->matrixTargets[(size_t) slot].load();
        const int source = helper->matrixSources[(size_t) slot].load();
        EXPECT_EQ (matrix.getEntry (slot).getTargetText(), KivMatrixEntryComponent::targetTextFor (*core, target));
        EXPECT_EQ (matrix.getEntry (slot).getSourceField().text,
                   source >= 0 && source < 23 ? KivMatrixEntryComponent::getSourceNames()[source] : juce::String());
    }
    // The valid slot is also checked against fixed text, since the comparison above would pass if
    // the restore had dropped everything.
    EXPECT_EQ (matrix.getEntry (2).getTargetText(), "Loop End B");
    EXPECT_EQ (matrix.getEntry (2).getSourceField().text, "AT");

    auto& mpe = editor->getMpeSettings();
    const auto& settings = core->getMpeProcessor()->settings;
    for (auto* knob : { (juce::Slider*) &mpe.getMpe1Knob(), (juce::Slider*) &mpe.getMpe2Knob(), (juce::Slider*) &mpe.getRiseKnob(),
                        (juce::Slider*) &mpe.getSkewKnob() })
    {
        EXPECT_TRUE (std::isfinite (knob->getValue()));
        EXPECT_GE (knob->getValue(), 0.0);
        EXPECT_LE (knob->getValue(), 1.0);
    }
    // The knobs move in steps of 0.01, so they may differ from the clamped setting by half a step,
    // 0.005.
    EXPECT_NEAR (mpe.getMpe2Knob().getValue(), juce::jlimit (0.0f, 1.0f, settings.crossfade2.load()), 0.005);
    EXPECT_NEAR (mpe.getSkewKnob().getValue(), juce::jlimit (0.0f, 1.0f, settings.pressureScale.load()), 0.005);

    auto& tuning = core->getSynthEngine()->getVoiceController().voiceTuningSet.tunings[0];
    auto& row = dialog.getRow (0);
    for (auto trim : { ServiceControlEntry::cutoff, ServiceControlEntry::attack, ServiceControlEntry::release })
    {
        const double v = row.getKnob (trim).getValue();
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_GE (v, 0.0);
        EXPECT_LE (v, 1.0);
    }
    // The trims have no such coarse step, so the knob must match the clamped tuning closely.
    EXPECT_NEAR (row.getKnob (ServiceControlEntry::attack).getValue(), juce::jlimit (0.0f, 1.0f, tuning.attack.load()), 1e-6);
    // The dialog was added by hand and not closed with "OK", so it is taken out again here.
    editor->getContent().removeChildComponent (&dialog);
}
