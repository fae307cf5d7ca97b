#include "processor/ParameterFeed.h"

#include <cmath>

#include "engine/KivMpeProcessor.h"
#include "engine/SynthEngine.h"
#include "params/EngineIndex.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/Params.h"
#include "processor/ProgramFiles.h"
#include "samples/KivAudioDataLoader.h"

/** Hears one parameter and passes its changes on with the parameter's index. */
class ParameterFeed::Tap : public juce::AudioProcessorParameter::Listener
{
public:
    Tap (ParameterFeed& f, juce::RangedAudioParameter& p, int i)
        : feed (f), parameter (p), index (i), lastValue (p.convertFrom0to1 (p.getDefaultValue()))
    {
        parameter.addListener (this);
    }

    ~Tap() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override
    {
        const float value = parameter.convertFrom0to1 (parameter.getValue());
        if (value == lastValue.load() && ! firstCall.load())
            return;

        lastValue = value;
        firstCall = false;
        feed.parameterChanged (index, value);
    }

    void parameterGestureChanged (int, bool) override {}

private:
    ParameterFeed& feed;
    juce::RangedAudioParameter& parameter;
    const int index;
    std::atomic<float> lastValue;
    std::atomic<bool> firstCall { true };
};

//==============================================================================
ParameterFeed::ParameterFeed (Params& p, ParamHelper& helper, SynthEngine* e, KivAudioDataLoader* l,
                              ProgramFiles* programFiles)
    : params (p), paramHelper (helper), engine (e), loader (l), programs (programFiles)
{
    namespace id = ParameterIds;

    const auto mark = [this] (const juce::String& identifier, Action action) {
        const int k = params.getIndex (identifier);
        if (k >= 0 && k < numParameters)
            actions[(size_t) k] = action;
        return k;
    };

    mark (id::panic, Action::panic);
    mark (id::mtsenabled, Action::mtsSwitch);
    mark (id::midilearndelete, Action::midiLearnDelete);
    mark (id::midilearnlock, Action::midiLearnLock);
    mark (id::presetup, Action::presetUp);
    mark (id::presetdown, Action::presetDown);
    mark (id::mpeEnabled, Action::mpeSwitch);
    midiLearnIndex = mark (id::midilearn, Action::midiLearnSwitch);

    const juce::String* const lockIds[Params::numSectionLocks] = {
        &id::masterlock, &id::filterlock, &id::matrixlock, &id::daclock,
        &id::eqlock,     &id::delaylock,  &id::reverblock, &id::choruslock,
    };
    for (int slot = 0; slot < Params::numSectionLocks; ++slot)
    {
        const int k = mark (*lockIds[slot], Action::sectionLock);
        if (k >= 0 && k < numParameters)
            lockSlots[(size_t) k] = slot;
    }

    for (int k = 0; k < numParameters; ++k)
        if (auto* parameter = params.getParameterByIndex (k))
            taps[(size_t) k] = std::make_unique<Tap> (*this, *parameter, k);
}

ParameterFeed::~ParameterFeed() = default;

void ParameterFeed::feedDefaults()
{
    // The block is given the normalised defaults and the engine each default in
    // the parameter's own range (a voice count of 4, not 4/11), as the instance
    // has always started.
    for (int k = 0; k < numParameters; ++k)
    {
        if (auto* parameter = params.getParameterByIndex (k))
        {
            feedBlock (k, parameter->getDefaultValue());
        }
    }

    for (int k = 0; k < numParameters; ++k)
    {
        auto* parameter = params.getParameterByIndex (k);
        const auto action = actions[(size_t) k];
        // A panic or a preset step must not fire while the instance is being built.
        if (parameter == nullptr || action == Action::panic || action == Action::presetUp
            || action == Action::presetDown)
            continue;

        const float value = parameter->convertFrom0to1 (parameter->getDefaultValue());
        if (engine != nullptr)
            engine->parameterChanged (k, value);
        if (action != Action::mpeSwitch)
            act (action, k, value);
        if (isLearnTarget (k))
            paramHelper.setLastTouched (k);
    }
}

bool ParameterFeed::isLearnTarget (int k) const
{
    // A controller bound to these would switch learning, clear the map, stop
    // every voice or load another preset whenever it moves: touching them is
    // never what the user means to learn.
    switch (actions[(size_t) k])
    {
        case Action::midiLearnSwitch:
        case Action::midiLearnDelete:
        case Action::panic:
        case Action::presetUp:
        case Action::presetDown:
            return false;
        case Action::none:
        case Action::mtsSwitch:
        case Action::midiLearnLock:
        case Action::sectionLock:
        case Action::mpeSwitch:
            return true;
    }
    return true;
}

void ParameterFeed::feedBlock (int k, float value)
{
    paramHelper.parameterChanged (k, value);

    // The amount knobs show the slot's effective amount, which the block has just worked out.
    const int slot = k - EngineIndex::matrixAmount0;
    if (slot >= 0 && slot < Params::numMatrixSlots && std::isfinite (value))
        params.matrixDisplayAmounts[(size_t) slot] = paramHelper.matrixEffectiveAmounts[(size_t) slot].load();
}

void ParameterFeed::parameterChanged (int k, float value)
{
    if (k < 0 || k >= numParameters)
        return;

    feedBlock (k, value);
    if (engine != nullptr)
        engine->parameterChanged (k, value);
    act (actions[(size_t) k], k, value);
    if (isLearnTarget (k))
        paramHelper.setLastTouched (k);
}

void ParameterFeed::act (Action action, int k, float value)
{
    switch (action)
    {
        case Action::none:
            break;

        case Action::panic:
            // A request, lock-free: the next rendered sample (or the next block's
            // start) silences every voice. Host automation sets it on the audio
            // thread, inside the format's callback lock, where the loading gate's
            // locks (taken by loaders before the callback lock) must not be.
            if (engine != nullptr)
                engine->getVoiceController().requestResetAllVoices();
            break;

        case Action::mtsSwitch:
            params.microTuning.mtsEnabled = value > 0.5f;
            break;

        case Action::midiLearnSwitch:
            // What was moved before learning went on is not what the user
            // means to learn (clicking a knob without turning it moves nothing).
            if (value > 0.5f)
                paramHelper.forgetLastTouched();
            break;

        case Action::midiLearnDelete:
            for (auto& entry : params.midiLearnMap)
                entry = 0;
            break;

        case Action::midiLearnLock:
            params.midiLearnLock = value >= 0.5f;
            break;

        case Action::presetUp:
        case Action::presetDown:
        {
            // Stepping is off while the MIDI-learn switch is on: while learning,
            // a stray press of an arrow does not replace the program being set up.
            auto* learn = params.getParameterByIndex (midiLearnIndex);
            const bool allowed = learn == nullptr || learn->getValue() < 0.5f;
            if (allowed && value == 1.0f && programs != nullptr)
                programs->requestStep (action == Action::presetUp ? 1 : -1);
            break;
        }

        case Action::sectionLock:
            params.sectionLocks[(size_t) lockSlots[(size_t) k]] = value >= 0.5f;
            break;

        case Action::mpeSwitch:
            if (mpeProcessor != nullptr)
                mpeProcessor->setMpeEnabled (value >= 0.5f);
            break;
    }
}
