/*
 * Edits sample zones in place: control changes are written into the zone under the mapping store's
 * lock, and a zone refresh loads the controls back without slider or button notifications. A table
 * describes each knob's label, text format and target field, so one slider handler serves them
 * all. Edits go through forEachTargetZone, which settles whether one zone or the whole layer is
 * written. Host changes to the four position parameters pass through a pair of atomics per
 * position and then move the knob with a synchronous notification, so they end in the same slider
 * handler as a drag.
 */
#include "panels/KivVintageSamplerComponent.h"

#include "panels/KivGrainWindowKnobComponent.h"
#include "params/FastMath.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneGuard.h"

namespace
{
using Panel = KivVintageSamplerComponent;

enum class ValueText { knobDefault, percent, signedPercent, bipolar, frequency };

/** Where a knob's value goes in a zone: a frame position (scaled by the
    zone's length) or a 0-1 setting stored as it is. */
struct KnobEntry
{
    Panel::Knob knob;
    const char* text;
    int indexOfLayerA;  // ParamHelper index for matrix learn; -1: none
    // The index is indexOfLayerA + perLayer * layer: "LP" on layer 2 gets 69 + 21 * 2 = 111,
    // "Reso" 107 + 2 = 109.
    int perLayer;       // step of the index from layer to layer
    ValueText valueText;
    bool body, nameKeptOnHover, centredArc, doubleClickHalf;
    // A row sets exactly one of these two member pointers and leaves the other null. That choice
    // decides whether the knob value is converted to a frame or stored as it is.
    int MappedSample::*frameField;
    float MappedSample::*valueField;
};

constexpr bool no = false, yes = true;

// In creation order.
const KnobEntry knobTable[] {
    { Panel::stretch, "Stretch", 237, 1, ValueText::signedPercent, no, no, yes, yes, nullptr, &MappedSample::stretchvalue },
    { Panel::size, "Size", 241, 1, ValueText::percent, no, no, no, yes, nullptr, &MappedSample::stretchgrainsize },
    { Panel::randomPosition, "R Pos", 198, 1, ValueText::percent, no, no, no, yes, nullptr, &MappedSample::grainpositionspread },
    { Panel::randomPitch, "R Pitch", 202, 1, ValueText::percent, no, no, no, yes, nullptr, &MappedSample::grainpitchspread },
    { Panel::density, "Density", 206, 1, ValueText::percent, no, no, no, yes, nullptr, &MappedSample::graindensity },
    { Panel::stereo, "Stereo", 210, 1, ValueText::percent, no, no, no, yes, nullptr, &MappedSample::grainstereospread },
    { Panel::direction, "Direction", 218, 1, ValueText::percent, no, no, no, yes, nullptr, &MappedSample::graindirection },
    { Panel::octave, "Octave", 222, 1, ValueText::percent, no, no, no, yes, nullptr, &MappedSample::grainrandomoctave },
    { Panel::window, "Window", 214, 1, ValueText::percent, yes, yes, no, yes, nullptr, &MappedSample::grainwindowtype },
    { Panel::lowPass, "LP", 69, 21, ValueText::frequency, no, no, no, no, nullptr, &MappedSample::filtercutoff },
    { Panel::keyFollow, "KEY", -1, 0, ValueText::bipolar, no, no, yes, yes, nullptr, &MappedSample::filterkeyfollow },
    { Panel::cutoff, "Cutoff", 69, 21, ValueText::frequency, no, no, no, no, nullptr, &MappedSample::filtercutoff },
    { Panel::highPass, "HP", 70, 21, ValueText::frequency, no, no, no, no, nullptr, &MappedSample::filterhighpass },
    { Panel::resonance, "Reso", 107, 1, ValueText::percent, no, no, no, no, nullptr, &MappedSample::filterresonance },
    { Panel::start, "Start", 73, 21, ValueText::knobDefault, no, yes, no, no, &MappedSample::startsample, nullptr },
    { Panel::end, "End", 74, 21, ValueText::knobDefault, no, yes, no, no, &MappedSample::endsample, nullptr },
    { Panel::loopStart, "L Start", 76, 21, ValueText::knobDefault, no, yes, no, no, &MappedSample::loopstartsample, nullptr },
    { Panel::loopEnd, "L End", 77, 21, ValueText::knobDefault, no, yes, no, no, &MappedSample::loopendsample, nullptr },
};

// Looks the row up by its knob, since the table is in creation order and not in enum order. Each
// Knob value below numKnobs has a row, so the fallback to the first row is reached only by an
// invalid argument.
const KnobEntry& specOf (Panel::Knob k)
{
    for (const auto& entry : knobTable)
        if (entry.knob == k)
            return entry;
    jassertfalse;
    return knobTable[0];
}

// The four host parameters the position knobs follow, in the order start, end, loop start, loop end.
const char* const positionParameterIds[] { "samplestartui", "sampleendui", "sampleloopstartui", "sampleloopendui" };
// Must stay in step with positionParameterIds: the same index p selects the parameter, its pending
// atomics and its knob.
constexpr Panel::Knob positionKnobs[] { Panel::start, Panel::end, Panel::loopStart, Panel::loopEnd };

/** 2^a after the fastpow2 fit, summed in the order the value texts have
    always used, in single precision. */
float valueTextPow2 (float a)
{
    // Clamping at -126 keeps the result within the normal float exponents, as the sum below
    // becomes the bit pattern of a float.
    const float b = a < -126.0f ? -126.0f : a;
    // The cast truncates toward zero, so a negative input leaves a fraction of zero or less, and
    // adding 1 brings it into the range the fit expects. For a = -0.5 the fraction is -0.5 and z
    // becomes 0.5.
    float z = b - (float) (int32_t) b;
    if (a < 0.0f)
        z += 1.0f;
    const float product = z * -1.4901291f;
    const float shifted = b + 121.274055f;
    const float sum = (product + shifted) + 27.728024f / (4.8425255f - z);
    // Scaling by 2^23 puts the whole part of the sum in the exponent bits and the rest in the
    // mantissa. For a = 0 the sum is about 127, the exponent bias, which reads back as about 1.0.
    const auto bits = (uint32_t) (int64_t) (sum * 8388608.0f);
    return fastmath_detail::floatFromBits (bits);
}

std::function<juce::String (double)> valueTextFunction (ValueText kind)
{
    switch (kind)
    {
        case ValueText::percent:
            return [] (double v) { return juce::String ((float) v * 100.0f, 2) + " %"; };
        case ValueText::signedPercent:
            return [] (double v) { return juce::String ((float) v * 200.0f - 100.0f, 2) + " %"; };
        case ValueText::bipolar:
            return [] (double v) { return juce::String ((float) v * 2.0f - 1.0f, 2); };
        case ValueText::frequency:
            return [] (double v) { return Panel::frequencyText (v); };
        case ValueText::knobDefault:
            break;
    }
    // An empty function tells the constructor to leave the knob's own text conversion in place.
    return {};
}

int knobValueToFrame (double value, int frames)
{
    // The product in single precision, the rounding sum in double, as stored zones expect.
    const float product = (float) (frames - 1) * (float) value;
    return truncateToInt ((double) product + 0.5);
}
} // namespace

KivVintageSamplerComponent::KivVintageSamplerComponent (ParamHelper& helper, KivCore& kivCore, juce::Component& repaintTarget,
                                                        int l)
    : core (kivCore), paramHelper (helper), parent (&repaintTarget), layer (juce::jlimit (0, 3, l))
{
    for (auto& p : positionPending)
        p.store (false);
    for (auto& p : pendingPosition)
        p.store (0.0f);

    // Creates one knob from its table row, hooks it up and stores it under its enum value, so
    // table order and array order may differ. The layer is already clamped to 0 to 3 here, which
    // bounds the index.
    auto makeKnob = [this] (const KnobEntry& entry) {
        // A row without an index (KEY) gets no ParamHelper, and 0 merely fills the argument.
        const int index = entry.indexOfLayerA < 0 ? 0 : entry.indexOfLayerA + entry.perLayer * layer;
        auto* owner = entry.indexOfLayerA < 0 ? nullptr : &paramHelper;
        std::unique_ptr<KivKnobComponent> knob;
        if (entry.knob == window)
            knob = std::make_unique<KivGrainWindowKnobComponent> (owner, entry.text, index);
        else
            knob = std::make_unique<KivKnobComponent> (owner, entry.text, index);
        knob->drawBody = entry.body;
        knob->hideValueOnHover = entry.nameKeptOnHover;
        knob->bipolar = entry.centredArc;
        if (entry.doubleClickHalf)
            knob->setDoubleClickReturnValue (true, 0.5);
        if (auto text = valueTextFunction (entry.valueText))
            knob->textFromValueFunction = text;
        knob->addListener (this);
        addAndMakeVisible (*knob);
        knobs[(size_t) entry.knob] = std::move (knob);
    };

    // The three loops cover rows 0 to 8, 9 to 13 and 14 to 17, with the combo boxes created in
    // between. A row added to the table needs these bounds adjusted, or its knob stays null and
    // later loops over the knobs dereference it.
    for (int i = 0; i < 9; ++i)
        makeKnob (knobTable[i]);

    stretchModeBox = std::make_unique<KivComboBox>();
    stretchModeBox->addItem ("NO STRETCH", 1);
    stretchModeBox->addItem ("CYCLIC", 2);
    stretchModeBox->addItem ("INTELL", 3);
    stretchModeBox->addItem ("GRAIN", 4);
    stretchModeBox->addListener (this);
    addAndMakeVisible (*stretchModeBox);

    for (int i = 9; i < 14; ++i)
        makeKnob (knobTable[i]);

    filterModeBox = std::make_unique<KivComboBox>();
    filterModeBox->addItem ("NO FILTER", 1);
    filterModeBox->addItem ("6dB", 2);
    filterModeBox->addItem ("12dB LP", 3);
    filterModeBox->addItem ("12dB HP", 4);
    filterModeBox->addItem ("12dB BP", 5);
    filterModeBox->addItem ("12dB Notch", 6);
    filterModeBox->addListener (this);
    addAndMakeVisible (*filterModeBox);

    for (int i = 14; i < 18; ++i)
        makeKnob (knobTable[i]);

    loopLed = std::make_unique<KivLedTextButtonComponent> ("Loop");
    loopLed->addListener (this);
    addAndMakeVisible (*loopLed);

    // Registration and the timer come last because a change on the message thread moves a knob at
    // once, which needs the knobs to exist.
    auto& tree = core.getParams()->getHostTree();
    for (auto* id : positionParameterIds)
        tree.addParameterListener (id, this);
    startTimer (parameterPollMs);
}

KivVintageSamplerComponent::~KivVintageSamplerComponent()
{
    // The timer and the parameter listeners are stopped first, as both can reach the knobs. The
    // host tree belongs to the core and keeps plain pointers to its listeners, so a registration
    // left behind would call a destroyed panel.
    stopTimer();
    auto& tree = core.getParams()->getHostTree();
    for (auto* id : positionParameterIds)
        tree.removeParameterListener (id, this);
    for (auto& knob : knobs)
        knob->removeListener (this);
    loopLed->removeListener (this);
    filterModeBox->removeListener (this);
    stretchModeBox->removeListener (this);
}

juce::String KivVintageSamplerComponent::frequencyText (double value)
{
    const float c = valueTextPow2 (11.666667f * (float) value - 4.75f);
    const float f = 880.0f * c;
    if (f > 1000.0f)
        return juce::String (c * 0.88000005f, 1) + " kHz";
    return juce::String (f, 1) + " Hz";
}

template <typename Function>
void KivVintageSamplerComponent::forEachTargetZone (MappingStore& store, Function&& f)
{
    // With edit-all off, f runs at most once, and not at all when the current index has no zone.
    // With it on, the current index plays no part and the walk ends at the first index without a
    // zone.
    if (! editAll)
    {
        if (auto* zone = ZoneGuard::zoneAt (store, layer, currentZoneIndex))
            f (*zone);
        return;
    }
    // The count is read again before every zone.
    for (int i = 0;; ++i)
    {
        auto* zone = ZoneGuard::zoneAt (store, layer, i);
        if (zone == nullptr)
            break;
        f (*zone);
    }
}

void KivVintageSamplerComponent::refreshFromZone (int index)
{
    // The index is stored before the zone is looked up. If no zone exists there, later edits find
    // none either and write nothing, instead of changing the zone shown before.
    currentZoneIndex = index;
    auto& store = core.getAudioDataLoader()->getMappingStore();
    // Held to the end of the method, because the zone pointer is read down to the last controls.
    const juce::ScopedLock lock (store.getLock());
    auto* zone = ZoneGuard::zoneAt (store, layer, index);
    if (zone == nullptr)
        return;

    const int frames = zone->frameCount;
    // A zone without frames shows the full range, start at 0 and end at 1, and avoids a division
    // by zero.
    auto position = [frames] (int frame, float empty) { return frames > 0 ? (float) frame / (float) frames : empty; };
    knobs[start]->setValue (position (zone->startsample, 0.0f), juce::dontSendNotification);
    knobs[end]->setValue (position (zone->endsample, 1.0f), juce::dontSendNotification);
    knobs[loopStart]->setValue (position (zone->loopstartsample, 0.0f), juce::dontSendNotification);
    knobs[loopEnd]->setValue (position (zone->loopendsample, 0.0f), juce::dontSendNotification);

    for (const auto& entry : knobTable)
        if (entry.valueField != nullptr)
        {
            auto& knob = *knobs[(size_t) entry.knob];
            knob.setValue (zone->*entry.valueField, juce::dontSendNotification);
            // JUCE does not call valueChanged for a silent setValue, so it is called here by hand.
            // The slider listeners stay out of it, so loading a knob does not write to the zone.
            knob.valueChanged();
        }

    // The combo handlers run later (asynchronously), and only when the selection changes.
    filterModeBox->setSelectedId (zone->filtermode + 1, juce::sendNotificationAsync);
    // Item ids are the stored mode plus one, since JUCE reserves id 0 for no selection. The
    // handler is wanted here because it also sets which knobs are dimmed or visible.
    stretchModeBox->setSelectedId (zone->stretchmode + 1, juce::sendNotificationAsync);

    loopLed->setToggleState (zone->loopenabled != 0, juce::dontSendNotification);
    setLoopAlpha (zone->loopenabled != 0);

    knobs[start]->setDoubleClickReturnValue (true, 0.0);
    knobs[end]->setDoubleClickReturnValue (true, 1.0);
    // The loop knobs return to the start and end values as they stand at this refresh, so this has
    // to follow the setValue calls above.
    knobs[loopStart]->setDoubleClickReturnValue (true, knobs[start]->getValue());
    knobs[loopEnd]->setDoubleClickReturnValue (true, knobs[end]->getValue());
}

// The caller holds the store lock. Frames are computed from the length of the zone passed in, so
// with edit-all on, one knob position gives different frames in zones of different length.
void KivVintageSamplerComponent::applyControlToZone (Knob k, MappedSample& zone) const
{
    const auto& entry = specOf (k);
    const double v = knobs[(size_t) k]->getValue();
    if (entry.frameField != nullptr)
        zone.*entry.frameField = knobValueToFrame (v, zone.frameCount);
    else if (entry.valueField != nullptr)
        zone.*entry.valueField = (float) v;
}

void KivVintageSamplerComponent::sliderValueChanged (juce::Slider* slider)
{
    // The search also turns the slider pointer into its Knob value; a slider that is not in the
    // array is ignored.
    int k = 0;
    while (k < numKnobs && knobs[(size_t) k].get() != slider)
        ++k;
    if (k == numKnobs)
        return;

    auto& store = core.getAudioDataLoader()->getMappingStore();
    {
        const juce::ScopedLock lock (store.getLock());
        // Without a current zone nothing is written, even with edit-all on.
        if (ZoneGuard::zoneAt (store, layer, currentZoneIndex) == nullptr)
            return;

        // Only the four position knobs have a host parameter to report as last touched; the other
        // knobs skip this.
        for (int p = 0; p < numPositions; ++p)
            if (positionKnobs[p] == k)
                paramHelper.setLastTouched (core.getParams()->getIndex (positionParameterIds[p]));

        forEachTargetZone (store, [this, k] (MappedSample& zone) { applyControlToZone ((Knob) k, zone); });
    }
    // Repainting is requested after the lock's scope has ended, so the store is not held for it.
    parent->repaint();
}

void KivVintageSamplerComponent::comboBoxChanged (juce::ComboBox* box)
{
    auto& loader = *core.getAudioDataLoader();
    auto& store = loader.getMappingStore();
    const juce::ScopedLock lock (store.getLock());
    const bool hasZone = ZoneGuard::zoneAt (store, layer, currentZoneIndex) != nullptr;
    const int id = box->getSelectedId();

    if (box == stretchModeBox.get())
    {
        // The alphas are set before the zone check, so the panel matches the box even when there
        // is no zone to write. Stretch and Size are lit from "CYCLIC" up, the grain knobs only for
        // "GRAIN" (id 4, stored as mode 3).
        const float stretchAlpha = id < 2 ? 0.2f : 1.0f;
        knobs[stretch]->setAlpha (stretchAlpha);
        knobs[size]->setAlpha (stretchAlpha);
        const float grainAlpha = id == 4 ? 1.0f : 0.2f;
        for (auto k : { randomPitch, density, randomPosition, stereo, direction, octave, window })
            knobs[(size_t) k]->setAlpha (grainAlpha);
        if (! hasZone)
            return;

        // A layer that takes a "CYCLIC" or "INTELL" zone gets its stretch
        // buffers as the loading gate is left, so the mode changes inside it.
        bool changes = false;
        // Looks for a zone that differs before entering the loading gate. A refresh that selects a
        // zone's own mode with edit-all off ends here and causes no reload.
        forEachTargetZone (store, [&] (MappedSample& zone) { changes = changes || zone.stretchmode != id - 1; });
        if (! changes)
            return;
        // The mode writes and the note to the mapping lists both have to fall between these two
        // setLoading calls.
        loader.setLoading (true, false);
        forEachTargetZone (store, [id] (MappedSample& zone) { zone.stretchmode = id - 1; });
        loader.getMappingLists().noteStretchModesChanged (layer);
        loader.setLoading (false, false);
        return;
    }

    if (box == filterModeBox.get())
    {
        // Full alpha is restored first, which undoes the dimming left by "NO FILTER".
        for (auto k : { cutoff, resonance, keyFollow })
            knobs[(size_t) k]->setAlpha (1.0f);
        auto show = [this] (std::initializer_list<Knob> list, bool visible) {
            for (auto k : list)
                knobs[(size_t) k]->setVisible (visible);
        };
        // LP and Cutoff share one place on the panel, as do HP and Reso, so a mode must show one
        // set and hide the other. The 12 dB modes use Cutoff, Reso and KEY, while "6dB" uses LP
        // and HP.
        if (id >= 3 && id <= 6)
        {
            show ({ lowPass, highPass }, false);
            show ({ cutoff, resonance, keyFollow }, true);
        }
        else if (id == 2)
        {
            show ({ lowPass, highPass }, true);
            show ({ cutoff, resonance, keyFollow }, false);
        }
        else if (id == 1)
        {
            show ({ lowPass, highPass }, false);
            show ({ cutoff, resonance, keyFollow }, true);
            // With no filter the Cutoff set stays visible but faded, so the row is not left empty.
            for (auto k : { cutoff, resonance, keyFollow })
                knobs[(size_t) k]->setAlpha (0.2f);
        }
        if (hasZone)
            forEachTargetZone (store, [id] (MappedSample& zone) { zone.filtermode = id - 1; });
    }
}

void KivVintageSamplerComponent::buttonClicked (juce::Button* button)
{
    if (button != loopLed.get())
        return;
    auto& store = core.getAudioDataLoader()->getMappingStore();
    {
        const juce::ScopedLock lock (store.getLock());
        if (ZoneGuard::zoneAt (store, layer, currentZoneIndex) == nullptr)
            return;
        const uint8_t on = loopLed->getToggleState() ? 1 : 0;
        forEachTargetZone (store, [on] (MappedSample& zone) { zone.loopenabled = on; });
    }
    setLoopAlpha (loopLed->getToggleState());
    parent->repaint();
}

void KivVintageSamplerComponent::setLoopAlpha (bool on)
{
    knobs[loopStart]->setAlpha (on ? 1.0f : 0.2f);
    knobs[loopEnd]->setAlpha (on ? 1.0f : 0.2f);
}

// The value is stored before the flag is raised, so a reader that sees the flag finds this value
// or a newer one. Several changes within one tick collapse into the last. On the message thread
// the knob is moved straight away, without waiting for the timer.
void KivVintageSamplerComponent::parameterChanged (const juce::String& parameterID, float newValue)
{
    for (int p = 0; p < numPositions; ++p)
        if (parameterID == positionParameterIds[p])
        {
            pendingPosition[(size_t) p].store (newValue);
            positionPending[(size_t) p].store (true);
            if (juce::Thread::getCurrentThreadId() == messageThreadId)
                applyPendingPositions();
            return;
        }
}

void KivVintageSamplerComponent::applyPendingPositions()
{
    // The exchange must come before isShowing: it clears the flag even while the panel is hidden,
    // so an old value does not jump in when the panel is shown again. The synchronous notification
    // runs sliderValueChanged, which writes the zone.
    for (int p = 0; p < numPositions; ++p)
        if (positionPending[(size_t) p].exchange (false) && isShowing())
            knobs[(size_t) positionKnobs[p]]->setValue (pendingPosition[(size_t) p].load(), juce::sendNotificationSync);
}

void KivVintageSamplerComponent::timerCallback()
{
    applyPendingPositions();
}

void KivVintageSamplerComponent::resized()
{
    auto place = [this] (Knob k, int x, int y) { knobs[(size_t) k]->setBounds (x, y, 60, 48); };
    place (start, 10, 0);
    place (end, 62, 0);
    place (loopStart, 124, 0);
    place (loopEnd, 176, 0);
    loopLed->setBounds (236, 7, 76, 26);
    filterModeBox->setBounds (20, 59, 102, 26);
    // The shared places here rely on comboBoxChanged to hide one knob of each pair.
    place (lowPass, 124, 50);
    place (cutoff, 124, 50);
    place (highPass, 176, 50);
    place (resonance, 176, 50);
    place (keyFollow, 228, 50);
    stretchModeBox->setBounds (20, 109, 102, 26);
    place (stretch, 124, 100);
    place (size, 176, 100);
    // The five knobs land at x = 124, 176, 228, 280 and 332; Octave at 20 and Direction at 72
    // continue the same 52 pixel step to the left.
    int x = 124;
    for (auto k : { randomPosition, randomPitch, density, stereo, window })
    {
        place (k, x, 150);
        x += 52;
    }
    place (direction, 72, 150);
    place (octave, 20, 150);
}
