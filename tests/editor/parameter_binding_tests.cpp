// Bindings between controls and host parameters, and the knob's attachment to the display.
#include <gtest/gtest.h>

#include "common/BareAudioProcessor.h"
#include "EditorTestSupport.h"
#include "common/TestHelpers.h"
#include "widgets/KivDisplayParemterChangedCallback.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivParameterBinding.h"
#include "widgets/KivSliderAttachment.h"
#include "widgets/KivTextButtonComponent.h"
#include "widgets/KivArrowButtonComponent.h"
#include "widgets/KivComboBox.h"

#include <thread>

using namespace editortest;

namespace
{
// Binds sliders, buttons, combo boxes and knobs to a processor with four parameters, then drives
// one side and checks the other. Control-side tests send mouse events or set values and count the
// gestures and values that a parameter listener hears. Parameter-side tests set values from the
// message thread, where the control follows at once, or from a second thread, where the change
// waits until the shared timer or applyPendingChanges delivers it. The fixture owns the processor,
// so its parameters outlive the bindings, attachments and listeners that a test declares.
class TestProcessor : public BareAudioProcessor
{
public:
    TestProcessor() : state (*this, nullptr, "test", createLayout()) {}

    // Static because it runs in the initialiser of state, while the processor is still being
    // built. For "level" the real and the normalised value are the same number; for "tune" they
    // differ, so 6 is stored as (6 + 24) / 48 = 0.625.
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "level", 1 }, "Level",
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f), 0.25f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "tune", 1 }, "Fine Tune",
                                                                 juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "on", 1 }, "On", false));
        // Three choices lie at the normalised values 0, 0.5 and 1, for the indices 0, 1 and 2.
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                                  juce::StringArray { "Saw", "Square", "Sine" }, 0));
        return layout;
    }

    juce::AudioProcessorValueTreeState state;
};

/** Counts the gestures a host would see. */
struct GestureCounter : public juce::AudioProcessorParameter::Listener
{
    // Listens for as long as it lives, so the parameter must outlive the counter. Counting starts
    // here: whatever the parameter went through earlier is not included.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    // The conditional picks one of the two counters itself, not a copy of it, so the increment
    // lands in begins or in ends.
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
};

// Keeps the last name and value it was given and the number of calls, so a test can also prove
// that nothing was reported.
struct Display : public KivDisplayParemterChangedCallback
{
    void displayParameterChanged (juce::String n, juce::String v) override
    {
        name = n;
        value = v;
        ++calls;
    }

    juce::String name, value;
    int calls = 0;
};

// Joins before it returns, so the value is stored when the caller goes on. The caller runs no
// message loop while it waits in join, so the timer cannot deliver the change in between, and
// checks made right after the call do not depend on timing.
void setFromAnotherThread (juce::RangedAudioParameter& parameter, float normalised)
{
    std::thread audio ([&] { parameter.setValueNotifyingHost (normalised); });
    audio.join();
}

struct BindingTest : public ::testing::Test
{
    void SetUp() override { useDefaultScheme(); }

    // Must stay above the references: members are initialised in the order of declaration, and
    // each reference is looked up in this processor's state. The lookup gives null for an unknown
    // ID, so the IDs here have to match those in createLayout.
    TestProcessor processor;
    juce::RangedAudioParameter& level = *processor.state.getParameter ("level");
    juce::RangedAudioParameter& tune = *processor.state.getParameter ("tune");
    juce::RangedAudioParameter& on = *processor.state.getParameter ("on");
    juce::RangedAudioParameter& mode = *processor.state.getParameter ("mode");
};
} // namespace

TEST_F (BindingTest, SliderTakesRangeValueTextsAndDefaultFromTheParameter)
{
    juce::Slider slider;
    // Moved away from its default of 0 before the binding exists, so a slider at 6 shows that the
    // binding took over the current value when it was built.
    tune.setValueNotifyingHost (tune.convertTo0to1 (6.0f));
    KivParameterBinding binding (processor.state, "tune", slider);

    EXPECT_EQ (slider.getMinimum(), -24.0);
    EXPECT_EQ (slider.getMaximum(), 24.0);
    EXPECT_NEAR (slider.getValue(), 6.0, 1e-4);
    // Both texts must agree, because the slider is to format its value through the parameter. The
    // 0 sets no limit on the length of the text.
    EXPECT_EQ (slider.getTextFromValue (6.0), tune.getText (tune.convertTo0to1 (6.0f), 0));
    EXPECT_NEAR (slider.getValueFromText ("-12"), -12.0, 1e-4);
    // The double-click value is the default of 0, not the 6 that the parameter held when it was
    // bound.
    EXPECT_NEAR (slider.getDoubleClickReturnValue(), 0.0, 1e-6);
}

TEST_F (BindingTest, AutomationFromAnotherThreadWaitsForTheMessageThread)
{
    juce::Slider slider;
    juce::ToggleButton button;
    KivComboBox combo;
    // Item IDs count from 1 while indices count from 0: "Sine" has ID 3 and index 2.
    combo.addItemList ({ "Saw", "Square", "Sine" }, 1);

    KivParameterBinding sliderBinding (processor.state, "level", slider);
    KivParameterBinding buttonBinding (processor.state, "on", button);
    KivParameterBinding comboBinding (processor.state, "mode", combo);

    setFromAnotherThread (level, 0.75f);
    setFromAnotherThread (on, 1.0f);
    // The normalised 1.0 is the last of the three choices, index 2.
    setFromAnotherThread (mode, 1.0f);

    // The audio thread only stored the values: nothing has reached the controls yet.
    EXPECT_NEAR (slider.getValue(), 0.25, 1e-6);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_EQ (combo.getSelectedItemIndex(), 0);

    // The shared timer carries them over within its period.
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return slider.getValue() > 0.7; }, 60000));
    // The wait above ends as soon as the slider has moved. One more full period, with 20 ms to
    // spare, gives the button and the combo box their turn too.
    kivtest::runMessageLoopFor (KivParameterBinding::updateIntervalMs + 20);
    EXPECT_NEAR (slider.getValue(), 0.75, 1e-6);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (combo.getSelectedItemIndex(), 2);

    // On the message thread the control follows at once.
    level.setValueNotifyingHost (0.5f);
    // No message loop runs between the change and this check, so a change that waited for the
    // timer would fail here.
    EXPECT_NEAR (slider.getValue(), 0.5, 1e-6);
}

TEST_F (BindingTest, ManyAutomatedValuesShowTheLast)
{
    juce::Slider slider;
    KivParameterBinding binding (processor.state, "level", slider);

    // Writes 1001 values from 0 to 1000 / 1000 = 1.0 while nothing delivers them; the slider then
    // has to show the final one.
    std::thread audio ([&]
                       {
                           for (int i = 0; i <= 1000; ++i)
                               level.setValueNotifyingHost ((float) i / 1000.0f);
                       });
    audio.join();

    // Delivers by hand what the timer would deliver, so the test needs no message loop.
    KivParameterBinding::applyPendingChanges();
    EXPECT_NEAR (slider.getValue(), 1.0, 1e-6);
}

TEST_F (BindingTest, OneDragIsOneGestureAndOtherChangesAreCompleteGestures)
{
    KivKnobComponent knob (nullptr, "Level", 0);
    knob.setBounds (0, 0, 100, 100);
    Display display;
    // Takes the display by pointer, so the display is declared first and is destroyed after the
    // attachment.
    KivSliderAttachment attachment (processor.state, "level", knob, &display);
    GestureCounter counter (level);

    knob.mouseDown (mouseAt (knob, { 50, 50 }));
    // Four drag events, at y = 48, 42, 36 and 30: 20 pixels upwards from the press at 50. They
    // must cause several value changes inside a single gesture.
    for (int y = 48; y >= 30; y -= 6)
        knob.mouseDrag (mouseAt (knob, { 50.0f, (float) y }, 1, {}, juce::Point<float> { 50.0f, 50.0f }));
    knob.mouseUp (mouseAt (knob, { 50, 30 }, 1, {}, juce::Point<float> { 50.0f, 50.0f }));

    EXPECT_GT (level.getValue(), 0.3f) << "the drag moved the parameter";
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    EXPECT_GT (counter.changes, 1);
    EXPECT_EQ (display.name, "Level") << "every drag event reports to the display";

    // A change outside a drag has to bring its own begin and end, which takes both counters from 1
    // to 2.
    knob.setValue (0.1, juce::sendNotificationSync);
    EXPECT_EQ (counter.begins, 2);
    EXPECT_EQ (counter.ends, 2);
    EXPECT_NEAR (level.getValue(), 0.1f, 1e-6f);
}

TEST_F (BindingTest, ButtonsWriteTheirToggleStateAndArrowsPulse)
{
    KivTextButtonComponent momentary ("CLEAR", true);
    momentary.setBounds (0, 0, 40, 20);
    KivParameterBinding binding (processor.state, "on", momentary);
    GestureCounter counter (on);

    // Collects the values in the order they are written; the counter alone could not tell a 1
    // followed by a 0 from the reverse.
    juce::Array<float> written;
    struct Recorder : public juce::AudioProcessorParameter::Listener
    {
        juce::Array<float>& values;
        explicit Recorder (juce::Array<float>& v) : values (v) {}
        void parameterValueChanged (int, float v) override { values.add (v); }
        void parameterGestureChanged (int, bool) override {}
    } recorder (written);
    // The parameter belongs to the fixture and outlives this local recorder, so the recorder has
    // to be removed again before the test returns.
    on.addListener (&recorder);

    momentary.mouseDown (mouseAt (momentary, { 3, 3 }));
    EXPECT_EQ (on.getValue(), 1.0f) << "held";
    momentary.mouseUp (mouseAt (momentary, { 3, 3 }));
    EXPECT_EQ (on.getValue(), 0.0f) << "released";

    KivArrowButtonComponent arrow ("no name");
    arrow.setup (false);
    arrow.setBounds (0, 0, 20, 20);
    {
        // Lives in a scope of its own while the first button stays bound to the same parameter.
        // The arrow gets a press and no release, yet must write 1 and then 0.
        KivParameterBinding arrowBinding (processor.state, "on", arrow);
        arrow.mouseDown (mouseAt (arrow, { 3, 3 }));
    }

    on.removeListener (&recorder);
    EXPECT_EQ (written, juce::Array<float> ({ 1.0f, 0.0f, 1.0f, 0.0f }));
    // Two gestures from the button, for press and release, and two from the arrow's pulse.
    EXPECT_EQ (counter.begins, 4);
    EXPECT_EQ (counter.ends, 4);
}

TEST_F (BindingTest, ComboIndexIsTheParameterStep)
{
    KivComboBox combo;
    combo.addItemList ({ "Saw", "Square", "Sine" }, 1);
    // Index 1 of three choices is 1 / 2 = 0.5 normalised.
    mode.setValueNotifyingHost (mode.convertTo0to1 (1.0f));
    KivParameterBinding binding (processor.state, "mode", combo);
    EXPECT_EQ (combo.getSelectedItemIndex(), 1) << "built showing the current value";

    combo.setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_EQ (mode.convertFrom0to1 (mode.getValue()), 2.0f);
}

TEST_F (BindingTest, UnknownParameterBindsNothingAndNeverThrows)
{
    juce::Slider plain;
    KivKnobComponent knob (nullptr, "Ghost", 0);
    Display display;

    KivParameterBinding binding (processor.state, "nonexistent", plain);
    EXPECT_EQ (binding.getParameter(), nullptr);

    KivSliderAttachment ghost (processor.state, "nonexistent", knob, &display);
    // Without a parameter there is neither a name nor a value to report, so the display's call
    // count must stay at 0.
    ghost.showOnDisplay (&knob);
    EXPECT_EQ (display.calls, 0);

    // A slider that cannot report itself is still bound.
    KivSliderAttachment onPlainSlider (processor.state, "level", plain, &display);
    level.setValueNotifyingHost (0.6f);
    EXPECT_NEAR (plain.getValue(), 0.6, 1e-6);
}

TEST_F (BindingTest, KnobForgetsItsAttachmentWhenTheAttachmentGoes)
{
    KivKnobComponent knob (nullptr, "Level", 0);
    juce::Slider other;
    Display display;

    {
        KivSliderAttachment attachment (processor.state, "level", knob, &display);
        EXPECT_EQ (knob.getShowOnDisplayCallback(), &attachment);

        // It reports its own knob whatever slider it is given.
        other.setValue (0.9);
        attachment.showOnDisplay (&other);
        EXPECT_EQ (display.name, "Level");
        // The text of 0.25, the parameter's default, and not of the 0.9 on the other slider; 20 is
        // the greatest length of the text.
        EXPECT_EQ (display.value, level.getText (0.25f, 20));
    }

    EXPECT_EQ (knob.getShowOnDisplayCallback(), nullptr);
    knob.mouseEnter (mouseAt (knob, { 5, 5 }));
    // Still the one call made by showOnDisplay above: the hover after the attachment's end must
    // not reach the display.
    EXPECT_EQ (display.calls, 1);
}

TEST_F (BindingTest, TypedTextWithoutANumberLeavesTheValueAlone)
{
    KivKnobComponent knob (nullptr, "Level", 0);
    Display display;
    KivSliderAttachment attachment (processor.state, "level", knob, &display);
    level.setValueNotifyingHost (0.4f);

    // None of these holds a digit. Read as numbers they could turn into 0, so the value must still
    // be 0.4 afterwards and the knob must show its name again.
    for (const auto* typed : { "", "abc", "   " })
    {
        knob.enterValueText (typed);
        EXPECT_NEAR (level.getValue(), 0.4f, 1e-6f) << "\"" << typed << "\"";
        EXPECT_TRUE (knob.getNameLabel().isVisible());
        EXPECT_FALSE (knob.getValueLabel().isVisible());
    }

    // Shows that the refused entries have not blocked the knob for a proper number.
    knob.enterValueText ("0.7");
    EXPECT_NEAR (level.getValue(), 0.7f, 1e-6f);
}

TEST_F (BindingTest, HoverShowsTheValueUnlessAskedNotTo)
{
    KivKnobComponent knob (nullptr, "Level", 0);
    knob.setBounds (0, 0, 60, 80);
    Display display;
    KivSliderAttachment attachment (processor.state, "level", knob, &display);

    knob.mouseEnter (mouseAt (knob, { 5, 5 }));
    EXPECT_FALSE (knob.getNameLabel().isVisible());
    EXPECT_TRUE (knob.getValueLabel().isVisible());
    EXPECT_EQ (display.name, "Level");
    knob.mouseExit (mouseAt (knob, { 5, 5 }));
    EXPECT_TRUE (knob.getNameLabel().isVisible());

    // Set after the pointer has left, so that it applies to the next entry: the name then stays
    // where the value would have come up.
    knob.hideValueOnHover = true;
    knob.mouseEnter (mouseAt (knob, { 5, 5 }));
    EXPECT_TRUE (knob.getNameLabel().isVisible());
}
