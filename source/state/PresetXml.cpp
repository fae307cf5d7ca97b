#include "state/PresetXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

#include "processor/ParameterIds.h"
#include "processor/Params.h"

namespace PresetXml
{
bool isLeftOutOfProgram (const juce::String& identifier)
{
    namespace id = ParameterIds;
    static const juce::String* const leftOut[] = {
        &id::midilearn,
        &id::midilearndelete,
        &id::midilearnlock,
        &id::panic,
        &id::presetup,
        &id::presetdown,
        &id::mod_amount_index_start,
        &id::mod_amount_index_start_1,
        &id::mod_amount_index_start_2,
        &id::mod_amount_index_start_3,
        &id::mod_amount_index_start_4,
        &id::mod_amount_index_start_5,
        &id::mod_amount_index_start_6,
        &id::mod_amount_index_start_7,
        &id::mod_amount_index_start_8,
        &id::mod_amount_index_start_9,
    };

    for (auto* candidate : leftOut)
        if (identifier == *candidate)
            return true;
    return false;
}

juce::XmlElement createDocument (Params& params, juce::AudioProcessor& processor)
{
    juce::XmlElement root ("kiv");
    root.setAttribute ("curprogram", 0);
    root.setAttribute ("version", currentVersion);

    auto* programs = root.createNewChildElement ("programs");
    auto* program = programs->createNewChildElement ("program");
    program->setAttribute ("path", params.currentPresetPath);
    program->setAttribute ("programname", params.programName);
    program->setAttribute ("category", params.categoryText);

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || isLeftOutOfProgram (ranged->getParameterID()))
            continue;
        program->setAttribute (ranged->getParameterID(), (double) ranged->getValue());
    }

    program->setAttribute ("microtuningFileName", params.microTuning.tuningFileName);

    auto* midiMap = root.createNewChildElement ("midimap");
    for (int controller = 0; controller < Params::midiLearnMapSize; ++controller)
    {
        const int learned = params.midiLearnMap[(size_t) controller];
        if (learned < 0)
            continue;
        auto* map = midiMap->createNewChildElement ("map");
        map->setAttribute ("param", learned);
        map->setAttribute ("controllernumber", controller);
    }

    return root;
}

void applyDocument (const juce::XmlElement& document, Params& params, juce::AudioProcessor& processor)
{
    if (! document.hasTagName ("kiv"))
        return;

    const auto* programs = document.getChildByName ("programs");
    const auto* program = programs != nullptr ? programs->getFirstChildElement() : nullptr;
    if (program == nullptr || ! program->hasTagName ("program"))
        return;

    params.programName = program->getStringAttribute ("programname", "Not Saved");
    params.categoryText = program->getStringAttribute ("category", "No category");
    if (params.currentPresetPath.isEmpty())
        params.currentPresetPath = program->getStringAttribute ("path");

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || isLeftOutOfProgram (ranged->getParameterID()))
            continue;

        // A missing, unreadable or non-finite value counts as missing: the default applies.
        auto value = ranged->getDefaultValue();
        if (program->hasAttribute (ranged->getParameterID()))
        {
            const auto stored = (float) program->getDoubleAttribute (ranged->getParameterID());
            if (std::isfinite (stored))
                value = juce::jlimit (0.0f, 1.0f, stored);
        }
        ranged->setValueNotifyingHost (value);
    }

    params.microTuning.tuningFileName = program->getStringAttribute ("microtuningFileName");

    if (! params.midiLearnLock.load())
        if (const auto* midiMap = document.getChildByName ("midimap"))
            for (const auto* map : midiMap->getChildWithTagNameIterator ("map"))
            {
                const int controller = map->getIntAttribute ("controllernumber", -1);
                const int learned = map->getIntAttribute ("param");
                if (controller >= 0 && controller < Params::midiLearnMapSize)
                    params.midiLearnMap[(size_t) controller] = (learned > 0 && learned < Params::numParameters) ? learned : 0;
            }
}
} // namespace PresetXml
