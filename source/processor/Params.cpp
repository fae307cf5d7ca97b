/*
 * Builds the plug-in's parameter model and answers lookups into it. The constructor creates two
 * parameter trees, one on the real processor and one on a dummy processor that no host sees. Every
 * parameter passes through the longest setupParam, which numbers it and records its pointer by
 * identifier and by index before the layout takes ownership. Those records are filled only during
 * construction, and the lookup methods then read them without locking, answering an unknown key
 * with null, 0, -1 or an empty string.
 */
#include "processor/Params.h"

#include "params/ParameterIds.h"
#include "processor/ParameterTexts.h"

AudioProcessorDummy::AudioProcessorDummy()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), false))
{
}

AudioProcessorDummy::~AudioProcessorDummy() = default;

//==============================================================================
Params::Params (juce::AudioProcessor& owner) : processor (owner)
{
    // Must be zero before the first layout is built, because setupParam takes each index from this
    // counter.
    parameterCounter = 0;

    // The host layout comes first: with 246 parameters it uses indices 0 to 245, so the two wheels
    // of the second layout land on pitchWheelIndex and modulationWheelIndex.
    hostTree = std::make_unique<juce::AudioProcessorValueTreeState> (processor, nullptr, "Kiv-Sampler",
                                                                      createParameterLayout());

    // The second tree keeps a reference to this processor and adds its parameters to it, so the
    // dummy has to exist first.
    dummyProcessor = std::make_unique<AudioProcessorDummy>();
    noHostTree = std::make_unique<juce::AudioProcessorValueTreeState> (*dummyProcessor, nullptr,
                                                                        "Kiv-Sampler No Host",
                                                                        createParameterLayoutNoHost());

    microTuning.keepName = true;

    for (auto& entry : midiLearnMap)
        entry = 0;
    for (auto& amount : matrixDisplayAmounts)
        amount = 0.0f;

    programName = "Startup";
    currentPresetPath = juce::String();
    midiLearnLock = false;
}

Params::~Params() = default;

void Params::setupParam (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& identifier,
                         const juce::String& name, float minimum, float maximum, float defaultValue, bool isMeta,
                         bool isAutomatable)
{
    setupParam (layout, identifier, name, minimum, maximum, defaultValue, twoDecimalsText, plainNumberValue, isMeta,
                isAutomatable);
}

void Params::setupParam (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& identifier,
                         const juce::String& name, float minimum, float maximum, float defaultValue,
                         ValueToText valueToText, bool isMeta, bool isAutomatable)
{
    setupParam (layout, identifier, name, minimum, maximum, defaultValue, std::move (valueToText), plainNumberValue,
                isMeta, isAutomatable);
}

void Params::setupParam (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& identifier,
                         const juce::String& name, float minimum, float maximum, float defaultValue,
                         ValueToText valueToText, TextToValue textToValue, bool isMeta, bool isAutomatable)
{
    // Each with... call returns a changed copy, hence the reassignments. An empty rule is skipped
    // so that the framework's own conversion stays in place.
    auto attributes = juce::AudioParameterFloatAttributes();
    if (valueToText)
        attributes = attributes.withStringFromValueFunction (std::move (valueToText));
    if (textToValue)
        attributes = attributes.withValueFromStringFunction (std::move (textToValue));
    attributes = attributes.withMeta (isMeta).withAutomatable (isAutomatable);

    auto parameter = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { identifier, 1 }, name,
                                                                   juce::NormalisableRange<float> (minimum, maximum),
                                                                   defaultValue, attributes);

    // The counter is not reset between layouts, so the order of setupParam calls decides every
    // index; inserting a parameter shifts all those after it.
    const int index = parameterCounter++;
    jassert (index < numParameters);
    identifierMap.set (identifier, Entry { parameter.get(), index });
    indexMap.set (index, parameter.get());
    // The assertion above vanishes in release builds, so this check keeps a surplus parameter from
    // writing past the array.
    if (index >= 0 && index < numParameters)
        parametersByIndex[(size_t) index] = parameter.get();

    // Comes last because the move empties the local pointer. The parameter object itself stays at
    // the same address, so the recorded raw pointers remain valid.
    layout.add (std::move (parameter));
}

juce::RangedAudioParameter* Params::getParameter (const juce::String& identifier)
{
    return identifierMap.contains (identifier) ? identifierMap[identifier].parameter : nullptr;
}

float Params::getParameterValue (const juce::String& identifier) const
{
    // A missing key would yield a default Entry, whose null parameter must not be dereferenced
    // below.
    if (! identifierMap.contains (identifier))
        return 0.0f;
    // This is the normalised value, not the one in the parameter's range: 5 in a range of 0 to 10
    // gives 0.5.
    return identifierMap[identifier].parameter->getValue();
}

int Params::getIndex (const juce::String& identifier) const
{
    return identifierMap.contains (identifier) ? identifierMap[identifier].index : -1;
}

juce::RangedAudioParameter* Params::getParameterByIndex (int index) const
{
    return (index >= 0 && index < numParameters) ? parametersByIndex[(size_t) index] : nullptr;
}

juce::String Params::getIdentifier (int index) const
{
    if (auto* parameter = getParameterByIndex (index))
        return parameter->getParameterID();
    return {};
}

juce::AudioProcessorValueTreeState& Params::getTreeFor (const juce::String& identifier)
{
    // Any other identifier, even an unknown one, gets the host tree.
    if (identifier == ParameterIds::pitchwheel || identifier == ParameterIds::modulationwheel)
        return *noHostTree;
    return *hostTree;
}

void Params::forEachParameter (
    const std::function<void (const juce::String& identifier, juce::RangedAudioParameter& parameter)>& function) const
{
    for (juce::HashMap<juce::String, Entry>::Iterator i (identifierMap); i.next();)
        function (i.getKey(), *i.getValue().parameter);
}

void Params::resetParametersToDefault()
{
    forEachParameter ([] (const juce::String& identifier, juce::RangedAudioParameter& parameter) {
        // The modulation wheel is not exempt, so it does return to its default.
        if (identifier == ParameterIds::midilearndelete || identifier == ParameterIds::midilearnlock
            || identifier == ParameterIds::pitchwheel)
            return;
        // Both calls use the normalised 0 to 1 scale, so no range conversion is needed.
        parameter.setValueNotifyingHost (parameter.getDefaultValue());
    });
}

void Params::removeListenerFromAllParameters (juce::AudioProcessorValueTreeState::Listener* listener)
{
    forEachParameter ([&] (const juce::String& identifier, juce::RangedAudioParameter&) {
        // Each identifier lives in one tree only; the other tree ignores the removal, so there is
        // no need to ask getTreeFor.
        hostTree->removeParameterListener (identifier, listener);
        noHostTree->removeParameterListener (identifier, listener);
    });
}
