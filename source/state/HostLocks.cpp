/*
 * Stores the lock parameters as 0 or 1 attributes and sets them again from there. One identifier
 * table drives writing, opening and applying, so a lock added to it takes part in all three.
 */
#include "state/HostLocks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "params/ParameterIds.h"
#include "state/IParameterModel.h"
#include "state/XmlValues.h"

namespace HostLocks
{
namespace
{
const juce::String* const lockIds[] = {
    &ParameterIds::masterlock, &ParameterIds::filterlock, &ParameterIds::matrixlock,
    &ParameterIds::daclock,    &ParameterIds::eqlock,     &ParameterIds::delaylock,
    &ParameterIds::reverblock, &ParameterIds::choruslock, &ParameterIds::midilearnlock,
};

constexpr const char* tag = "locks";

void set (IParameterModel& params, const juce::String& identifier, float value)
{
    // An unknown identifier is passed over, and the host hears only of values that really change.
    if (auto* parameter = params.getParameter (identifier))
        if (parameter->getValue() != value)
            parameter->setValueNotifyingHost (value);
}
} // namespace

void write (juce::XmlElement& root, IParameterModel& params)
{
    auto* locks = root.createNewChildElement (tag);
    // A lock without a parameter gets no attribute, which apply reads as off.
    for (auto* identifier : lockIds)
        if (auto* parameter = params.getParameter (*identifier))
            locks->setAttribute (*identifier, parameter->getValue() >= 0.5f ? 1 : 0);
}

const juce::XmlElement* find (const juce::XmlElement& root)
{
    return XmlValues::findChild (root, tag);
}

void openAll (IParameterModel& params)
{
    for (auto* identifier : lockIds)
        set (params, *identifier, 0.0f);
}

void apply (const juce::XmlElement& locks, IParameterModel& params)
{
    // Snaps to exactly 0 or 1: a stored 0.7 sets 1.
    for (auto* identifier : lockIds)
        set (params, *identifier, XmlValues::readReal (locks, *identifier, 0.0f) >= 0.5f ? 1.0f : 0.0f);
}
} // namespace HostLocks
