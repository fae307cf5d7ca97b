/*
 * Lays out the panel's controls, shows one zone's fields in them and writes the user's changes
 * back to zones. A change goes from its listener callback through withZone (key combos, mute
 * group, learned notes) or withSelectedZones (sliders, velocity boxes, switches), which hold the
 * provider's mapping lock while fields are written. The dirty flag then makes the next timer tick
 * call refresh, which reads the zone again, so limits applied during the write become visible.
 * Played notes cross from the feeding thread in two atomics and then follow the same key rules as
 * a choice in a combo.
 */
#include "mapping/MappingDialogDetailComponent.h"

#include "mapping/IGetSelectedMappings.h"
#include "mapping/ISetMappingDataProvider.h"
#include "samples/MappedSample.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivNoteNames.h"

namespace
{
constexpr int rowHeight = 26;

// The rows start at y 2, 30 and 58, so with 26 px each they leave gaps of 2 px, and the last one
// ends at 58 + 26 = 84, the strip's full height.
void place (juce::Component& c, int x, int y, int w)
{
    c.setBounds (x, y, w, rowHeight);
}

// Every value slider runs from 0 to 1, and sliderValueChanged stores that position in the zone
// unscaled. The factor and integer arguments therefore do not change what is stored.
void setUpSlider (SimpleSlider& s, bool bipolar, double factor, bool integer, bool returnsToCentre)
{
    s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    s.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    s.setSliderSnapsToMousePosition (false);
    s.setMouseDragSensitivity (300);
    s.setRange (0.0, 1.0, 0.001);
    s.bipolar = bipolar;
    s.displayFactor = factor;
    s.integerDisplay = integer;
    // Double-click, or a single click with Alt held, returns to 0.5, the middle of the range. For
    // pan that is the position where both gains are 1.
    if (returnsToCentre)
        s.setDoubleClickReturnValue (true, 0.5, juce::ModifierKeys::altModifier);
    s.setWantsKeyboardFocus (true);
}
} // namespace

// The pointers are kept, not owned. The provider and the keyboard state may be null, but a
// keyboard state that is given must outlive the panel, because the destructor unregisters from it.
MappingDialogDetailComponent::MappingDialogDetailComponent (ISetMappingDataProvider* p, KivMidiKeyboardState* keys,
                                                            IGetSelectedMappings& selected, int octave)
    : provider (p), keyboardState (keys), selection (&selected)
{
    if (keyboardState != nullptr)
        keyboardState->addListener (this);

    place (rootLabel, 8, 2, 70);
    place (rootCombo, 80, 2, 50);
    place (rootLearn, 132, 2, 50);
    place (highLabel, 8, 30, 70);
    place (highCombo, 80, 30, 50);
    place (highLearn, 132, 30, 50);
    place (lowLabel, 8, 58, 70);
    place (lowCombo, 80, 58, 50);
    place (lowLearn, 132, 58, 50);
    place (velocityStartLabel, 192, 2, 70);
    place (velocityStartBox, 264, 2, 90);
    place (velocityEndLabel, 192, 30, 70);
    place (velocityEndBox, 264, 30, 90);
    place (volumeLabel, 364, 2, 70);
    place (volumeSlider, 436, 2, 70);
    place (tuneLabel, 364, 30, 70);
    place (tuneSlider, 436, 30, 70);
    place (transposeLabel, 364, 58, 70);
    place (transposeSlider, 436, 58, 70);
    place (panLabel, 516, 2, 90);
    place (panSlider, 608, 2, 70);
    place (fadeInLabel, 516, 30, 90);
    place (fadeInSlider, 608, 30, 70);
    place (muteGroupLabel, 516, 58, 90);
    place (muteGroupCombo, 608, 58, 70);
    place (loopSwitch, 688, 2, 120);
    place (pingPongSwitch, 688, 30, 120);
    place (reverseSwitch, 688, 58, 120);
    place (trackSwitch, 810, 2, 120);
    place (stereoSwitch, 810, 30, 120);
    place (phaseSwitch, 810, 58, 120);

    for (auto* box : { &velocityStartBox, &velocityEndBox })
    {
        // The boxes themselves accept any whole value from 0 to 127. The gap between start and end
        // is enforced per zone in sliderValueChanged.
        box->setRange (0.0, 127.0, 1.0);
        box->addListener (this);
    }
    setUpSlider (volumeSlider, false, 1.0, false, false);
    setUpSlider (tuneSlider, true, 1.0, false, true);
    setUpSlider (transposeSlider, true, 24.0, true, true);
    setUpSlider (panSlider, true, 1.0, false, true);
    setUpSlider (fadeInSlider, false, 1.0, false, false);
    for (auto* s : { &volumeSlider, &tuneSlider, &transposeSlider, &panSlider, &fadeInSlider })
        s->addListener (this);

    for (auto* b : std::initializer_list<juce::Button*> { &rootLearn, &lowLearn, &highLearn, &loopSwitch, &reverseSwitch,
                                                          &phaseSwitch, &stereoSwitch, &trackSwitch, &pingPongSwitch })
        b->addListener (this);
    for (auto* c : { &rootCombo, &lowCombo, &highCombo, &muteGroupCombo })
    {
        c->setWantsKeyboardFocus (false);
        c->addListener (this);
    }

    for (auto* c : std::initializer_list<juce::Component*> {
             &rootLabel, &rootCombo, &rootLearn, &lowLabel, &lowCombo, &lowLearn, &highLabel, &highCombo, &highLearn,
             &velocityStartLabel, &velocityStartBox, &velocityEndLabel, &velocityEndBox, &volumeLabel, &volumeSlider,
             &tuneLabel, &tuneSlider, &transposeLabel, &transposeSlider, &muteGroupLabel, &muteGroupCombo, &loopSwitch,
             &reverseSwitch, &phaseSwitch, &stereoSwitch, &trackSwitch, &pingPongSwitch, &fadeInLabel, &fadeInSlider,
             &panLabel, &panSlider })
        addAndMakeVisible (c);

    fillKeyCombos (octave);
    // JUCE keeps item id 0 for "nothing selected", so ids are the group plus one: OFF is id 1 for
    // group 0, and groups 1 to 8 have ids 2 to 9.
    muteGroupCombo.addItem ("OFF", 1);
    for (int i = 1; i <= 8; ++i)
        muteGroupCombo.addItem (juce::String (i), i + 1);

    dirty = true;
}

MappingDialogDetailComponent::~MappingDialogDetailComponent()
{
    if (keyboardState != nullptr)
        keyboardState->removeListener (this);
    learnPoll.stopTimer();
    stopTimer();
}

void MappingDialogDetailComponent::fillKeyCombos (int octave)
{
    // Every refresh of the editor asks again; 384 items made anew each time
    // would cost a loader message more than the rest of its refresh.
    if (octave == filledOctave && rootCombo.getNumItems() == 128)
        return;
    filledOctave = octave;
    for (auto* combo : { &rootCombo, &lowCombo, &highCombo })
    {
        // clear() drops the selection, so it is put back after the refill. Ids are key + 1
        // whatever the octave, so the same key stays selected under its new name; 0 means nothing
        // was selected.
        const int selected = combo->getSelectedId();
        combo->clear (juce::dontSendNotification);
        for (int key = 0; key < 128; ++key)
            combo->addItem (KivNoteNames::noteName (key, octave), key + 1);
        if (selected > 0)
            combo->setSelectedId (selected, juce::dontSendNotification);
    }
}

// True only when f has run; no provider, no zone or a zone that has gone gives false. Since f runs
// with the lock held, callers notify the provider after this returns.
template <typename Function>
bool MappingDialogDetailComponent::withZone (Function&& f)
{
    if (provider == nullptr || mapping == nullptr)
        return false;
    const juce::ScopedLock lock (provider->getMappingLock());
    // The check and f share one hold of the lock, otherwise the zone could go between them. Until
    // the check passes, the pointer is only handed over, not dereferenced here.
    if (! provider->isMappingInCurrentLayer (mapping))
        return false;
    f (*mapping);
    return true;
}

template <typename Function>
void MappingDialogDetailComponent::withSelectedZones (Function&& f)
{
    if (provider == nullptr || selection == nullptr)
        return;
    // The selection is fetched before the lock is taken, so a zone in it may have gone by the time
    // the loop runs; the layer check skips such entries.
    const auto zones = selection->getSelectedMappings();
    const juce::ScopedLock lock (provider->getMappingLock());
    for (auto* zone : zones)
        if (provider->isMappingInCurrentLayer (zone))
            f (*zone);
}

//==============================================================================
void MappingDialogDetailComponent::refresh()
{
    // The values are copied out under the lock, and the controls are set after it is released. The
    // list that fills v is matched by position, so it must keep the order of these members: two
    // swapped ints would compile and show the wrong values.
    struct Shown
    {
        int root, low, high, velocityStart, velocityEnd, muteGroup;
        float volume, detune, transpose, fadeIn, pan;
        bool loop, reverse, phase, stereo, track, pingPong;
    } v {};
    const bool found = withZone ([&v] (MappedSample& z) {
        v = { z.rootkey, z.lowkey, z.highkey, z.velocitystart, z.velocityend, z.mutegroup,
              z.volume, z.detune, z.transpose, z.fadeinsamples, z.pan,
              z.loopenabled != 0, z.reverse != 0, z.phaseinverse != 0, z.stereoinverse != 0, z.track != 0, z.pingpongloop != 0 };
    });
    if (! found)
        return;

    setVisible (true);
    rootLabel.setText ("Root Key: ", juce::dontSendNotification);
    lowLabel.setText ("Low Key: ", juce::dontSendNotification);
    highLabel.setText ("High Key: ", juce::dontSendNotification);
    tuneLabel.setText ("Tune: ", juce::dontSendNotification);
    transposeLabel.setText ("Transpose: ", juce::dontSendNotification);

    // Notification must stay off here. A slider or switch that reported its new value would write
    // the shown zone's setting into every selected zone.
    const auto n = juce::dontSendNotification;
    rootCombo.setSelectedId (v.root + 1, n);
    lowCombo.setSelectedId (v.low + 1, n);
    highCombo.setSelectedId (v.high + 1, n);
    velocityStartBox.setValue (v.velocityStart, n);
    velocityEndBox.setValue (v.velocityEnd, n);
    volumeSlider.setValue (v.volume, n);
    tuneSlider.setValue (v.detune, n);
    transposeSlider.setValue (v.transpose, n);
    fadeInSlider.setValue (v.fadeIn, n);
    panSlider.setValue (v.pan, n);
    loopSwitch.setToggleState (v.loop, n);
    reverseSwitch.setToggleState (v.reverse, n);
    phaseSwitch.setToggleState (v.phase, n);
    stereoSwitch.setToggleState (v.stereo, n);
    trackSwitch.setToggleState (v.track, n);
    pingPongSwitch.setToggleState (v.pingPong, n);
    muteGroupCombo.setSelectedId (v.muteGroup + 1, n);

    if (provider != nullptr)
        provider->updateTitle();
}

// Runs inside withZone, so the lock is held. Low and high never cross: the end just set wins and
// pushes the other. With a zone on 40 to 50, choosing low 60 gives 60 to 60, and choosing high 30
// gives 30 to 30. The root key may lie outside the range.
void MappingDialogDetailComponent::setKeyFromCombo (juce::ComboBox* box, MappedSample& z)
{
    const int key = box->getSelectedId() - 1;
    if (key < 0)
        return;
    if (box == &rootCombo)
        z.rootkey = key;
    else if (box == &lowCombo)
    {
        z.lowkey = key;
        if (z.highkey < z.lowkey)
            z.highkey = z.lowkey;
    }
    else if (box == &highCombo)
    {
        z.highkey = key;
        if (z.highkey < z.lowkey)
            z.lowkey = z.highkey;
    }
}

void MappingDialogDetailComponent::comboBoxChanged (juce::ComboBox* box)
{
    const bool changed = withZone ([&] (MappedSample& z) {
        if (box == &muteGroupCombo)
        {
            if (box->getSelectedId() > 0)
                z.mutegroup = box->getSelectedId() - 1;
        }
        else
            setKeyFromCombo (box, z);
    });
    // Called after withZone has released the lock. A mute group does not alter the key range, so
    // it is left out.
    if (changed && box != &muteGroupCombo && provider != nullptr)
        provider->mappingKeysChanged();
    if (changed)
        dirty = true;
}

void MappingDialogDetailComponent::sliderValueChanged (juce::Slider* slider)
{
    const double value = slider->getValue();
    const auto f = (float) value;
    withSelectedZones ([&] (MappedSample& z) {
        // Each zone is limited by its own other end, so one box value can give different results
        // across the selection. With an end of 100, a start of 95 becomes min(95, 90) = 90. The
        // clamp to 0-127 comes last: a zone whose end is 5 gets start 0, not -5.
        if (slider == &velocityStartBox)
            z.velocitystart = juce::jlimit (0, 127, juce::jmin ((int) value, z.velocityend - 10));
        else if (slider == &velocityEndBox)
            z.velocityend = juce::jlimit (0, 127, juce::jmax ((int) value, z.velocitystart + 10));
        else if (slider == &volumeSlider)
            z.volume = f;
        else if (slider == &tuneSlider)
            z.detune = f;
        else if (slider == &transposeSlider)
            z.transpose = f;
        else if (slider == &fadeInSlider)
            z.fadeinsamples = f;
        else if (slider == &panSlider)
        {
            // The gains are derived from pan and must be written with it. At 0.5 both are 1; at
            // 0.25 left stays 1 and right is 0.5; at 1.0 left is 0 and right is 1. Moving off
            // centre lowers one side and never raises the other above 1.
            z.pan = f;
            z.gainLeft = juce::jmin (1.0f, 2.0f - 2.0f * f);
            z.gainRight = juce::jmin (1.0f, 2.0f * f);
        }
    });
    if ((slider == &velocityStartBox || slider == &velocityEndBox) && provider != nullptr)
        provider->mappingKeysChanged();
    dirty = true;
}

void MappingDialogDetailComponent::buttonClicked (juce::Button* button)
{
    if (button == &rootLearn || button == &lowLearn || button == &highLearn)
    {
        // A LEARN waits for the next note: the poll must run even when the
        // panel is used outside an open editor.
        if (button->getToggleState() && ! learnPoll.isTimerRunning())
            learnPoll.startTimer (learnPollMs);
        dirty = true;
        return;
    }

    // The button's new state is written to all selected zones instead of flipping each one, so a
    // mixed selection ends up uniform.
    const uint8_t on = button->getToggleState() ? 1 : 0;
    withSelectedZones ([&] (MappedSample& z) {
        if (button == &loopSwitch)
            z.loopenabled = on;
        else if (button == &reverseSwitch)
            z.reverse = on;
        else if (button == &phaseSwitch)
            z.phaseinverse = on;
        else if (button == &stereoSwitch)
            z.stereoinverse = on;
        else if (button == &trackSwitch)
            z.track = on;
        else if (button == &pingPongSwitch)
            z.pingpongloop = on;
    });
    if (button == &loopSwitch && provider != nullptr)
        provider->updateTitle();
    dirty = true;
}

//==============================================================================
void MappingDialogDetailComponent::handleNoteOn (KivMidiKeyboardState*, int, int note, float)
{
    raisedNote.store (note, std::memory_order_relaxed);
    // The release store pairs with the acquire exchange in takeRaisedNote, so a poll that sees the
    // flag also sees the note stored before it. Of several notes between two polls, only the last
    // is kept.
    noteRaised.store (true, std::memory_order_release);
}

void MappingDialogDetailComponent::takeRaisedNote()
{
    if (! noteRaised.exchange (false, std::memory_order_acquire))
        return;
    // The flag is already cleared at this point, so a note played while the panel is hidden is
    // dropped, not held until it shows again.
    if (! isShowing())
        return;
    learnedNote = juce::jlimit (0, 127, raisedNote.load (std::memory_order_relaxed));
    applyLearnedNote();
}

bool MappingDialogDetailComponent::isAnyLearnOn() const
{
    return rootLearn.getToggleState() || lowLearn.getToggleState() || highLearn.getToggleState();
}

void MappingDialogDetailComponent::applyLearnedNote()
{
    if (! isAnyLearnOn())
        return;
    const bool applied = withZone ([this] (MappedSample& z) {
        // Several LEARN toggles may be on, and one note serves them all. With low and high both
        // on, note 30 turns a zone on 40 to 50 first into 30 to 50, then into 30 to 30.
        for (auto [learn, combo] : { std::pair<juce::Button*, juce::ComboBox*> { &rootLearn, &rootCombo },
                                     std::pair<juce::Button*, juce::ComboBox*> { &lowLearn, &lowCombo },
                                     std::pair<juce::Button*, juce::ComboBox*> { &highLearn, &highCombo } })
            if (learn->getToggleState())
            {
                // The combo must be set first, because setKeyFromCombo reads the key from it.
                combo->setSelectedId (learnedNote + 1, juce::dontSendNotification);
                setKeyFromCombo (combo, z);
            }
    });
    // When the zone has gone, the toggles stay on and wait for a later note.
    if (! applied)
        return;
    dirty = true;
    switchLearnOff();
}

void MappingDialogDetailComponent::switchLearnOff()
{
    for (auto* learn : { &rootLearn, &lowLearn, &highLearn })
        learn->setToggleState (false, juce::dontSendNotification);
}

void MappingDialogDetailComponent::startTimers()
{
    startTimer (refreshIntervalMs);
    learnPoll.startTimer (learnPollMs);
}

void MappingDialogDetailComponent::stopTimers()
{
    stopTimer();
    learnPoll.stopTimer();
    // Discards a note that was raised but not yet polled, so it is not learned when the timers
    // start again.
    noteRaised.store (false, std::memory_order_relaxed);
}

void MappingDialogDetailComponent::timerCallback()
{
    if (! dirty)
        return;
    // The flag is cleared even when refresh finds no zone, so a vanished zone is not looked up
    // again at every tick.
    refresh();
    dirty = false;
}

void MappingDialogDetailComponent::paint (juce::Graphics& g)
{
    const auto background = findColour (KivColourIds::backgroundColourId);
    const auto text = findColour (KivColourIds::textColourId);
    // A faint band, 5 % of the way from the background to a slightly softened text colour. With a
    // black background and white text that is 0.05 x 0.9 = 0.045 of full white.
    g.setColour (background.interpolatedWith (text.interpolatedWith (background, 0.1f), 0.05f));
    const int top = rootCombo.getY() - 4;
    g.fillRect (0, top, getWidth(), lowCombo.getBottom() - rootCombo.getY() + 8);
}

// Each label holds its own copy of the text colour, so the copies are renewed when the
// look-and-feel changes or the panel gets a new parent, from which it may inherit another one.
void MappingDialogDetailComponent::applySchemeColours()
{
    const auto text = findColour (KivColourIds::textColourId);
    for (auto* label : { &rootLabel, &lowLabel, &highLabel, &velocityStartLabel, &velocityEndLabel, &volumeLabel,
                         &tuneLabel, &transposeLabel, &muteGroupLabel, &fadeInLabel, &panLabel })
        label->setColour (juce::Label::textColourId, text);
}
