/*
 * Builds the "kiv" preset document from the live state and reads its sections back into that
 * state. createDocument puts parameter values, sample sections, voice tunings, modulation matrix,
 * tuning table and MPE settings into one "program" element, with the MIDI map beside "programs"
 * under the root. Each reader takes its own section, may be given null and works without the
 * others. Entries of the voice, tuning and matrix lists carry no number, so their position is
 * their identity and writer and reader must keep the same order. Numbers that are read are limited
 * or replaced before they reach an index or a setting.
 */
#include "state/PresetXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

#include "engine/KivMpeProcessor.h"
#include "engine/VoiceTuning.h"
#include "params/ParamHelper.h"
#include "params/PitchRange.h"
#include "params/ParameterIds.h"
#include "state/IParameterModel.h"
#include "state/XmlValues.h"

namespace PresetXml
{
namespace
{
using namespace XmlValues;

// Parameter index of slot 0's amount; the other slots follow without a gap, so slot 3 is at 173.
// The same index addresses both ParamHelper::values and the parameter list, and the order must
// match matrixAmountIds.
constexpr int firstMatrixAmountIndex = 170;
// Source numbers run from 0 to 22; readModMatrix turns anything else into 0.
constexpr int numModulationSources = 23;

// The identifiers of the ten slot amounts, in slot order.
const juce::String* const matrixAmountIds[numMatrixSlots] = {
    &ParameterIds::mod_amount_index_start,   &ParameterIds::mod_amount_index_start_1,
    &ParameterIds::mod_amount_index_start_2, &ParameterIds::mod_amount_index_start_3,
    &ParameterIds::mod_amount_index_start_4, &ParameterIds::mod_amount_index_start_5,
    &ParameterIds::mod_amount_index_start_6, &ParameterIds::mod_amount_index_start_7,
    &ParameterIds::mod_amount_index_start_8, &ParameterIds::mod_amount_index_start_9,
};

// Stores the parameters as attributes named by their identifiers, so a document does not depend on
// the index order for them. Only the host parameters are visited, and an index without a parameter
// is skipped.
void writeProgramAttributes (juce::XmlElement& program, IParameterModel& params, const KivMpeProcessor& mpe)
{
    program.setAttribute ("path", params.getCurrentPresetPath());
    program.setAttribute ("programname", params.getProgramName());
    program.setAttribute ("category", params.getCategoryText());

    const bool mpeLocked = mpe.settingsLock.load();
    for (int index = 0; index < IParameterModel::numHostParameters; ++index)
    {
        auto* parameter = params.getParameterByIndex (index);
        if (parameter == nullptr || isLeftOutOfProgram (parameter->paramID))
            continue;
        // With the MPE settings locked the attribute is missing from the document altogether,
        // while the "MpeSettings" element is still written.
        if (mpeLocked && parameter->paramID == ParameterIds::mpeEnabled)
            continue;
        writeReal (program, parameter->paramID, parameter->getValue());
    }

    program.setAttribute ("microtuningFileName", params.getMicroTuning().tuningFileName);
}

// Writes one entry for every voice, changed or not, because readVoiceTunings assigns entries by
// counting them. Leaving one out would shift all later voices.
void writeVoiceTunings (juce::XmlElement& program, const VoiceTuningSet& voiceTunings)
{
    auto* element = program.createNewChildElement ("voicetunings");
    for (const auto& tuning : voiceTunings.tunings)
    {
        auto* entry = element->createNewChildElement ("voicetuning");
        writeReal (*entry, "cutoff", tuning.cutoff);
        writeReal (*entry, "detune", tuning.detune);
        writeReal (*entry, "attack", tuning.attack);
        writeReal (*entry, "decay", tuning.decay);
        writeReal (*entry, "release", tuning.release);
    }
}

// Writes unused slots too, since the position of an entry is its slot number. The amounts come
// from the helper's values because isLeftOutOfProgram keeps the amount parameters out of the
// attributes.
void writeModMatrix (juce::XmlElement& program, const ParamHelper& paramHelper)
{
    auto* element = program.createNewChildElement ("modmatrix");
    for (int slot = 0; slot < numMatrixSlots; ++slot)
    {
        auto* entry = element->createNewChildElement ("entry");
        entry->setAttribute ("parameterid", (int) paramHelper.matrixTargets[(size_t) slot].load());
        entry->setAttribute ("modmatrixsourceid", (int) paramHelper.matrixSources[(size_t) slot].load());
        writeReal (*entry, "modmatrixamount", paramHelper.values[(size_t) (firstMatrixAmountIndex + slot)]);
    }
}

// One entry per note, lowest first, holding the note's pitch; the index is not stored. The name is
// written for information about the table and readTuningTable does not use it.
void writeTuningTable (juce::XmlElement& program, const IParameterModel& params)
{
    auto* element = program.createNewChildElement ("tuningtable");
    element->setAttribute ("name", params.getMicroTuning().tuningFileName);
    for (const auto& pitch : params.getMicroTuning().tuningTable)
        writeReal (*element->createNewChildElement ("entry"), "tuning", pitch);
}

// masterPitchbendRange is not stored; readMpeSettings sets it to 1 on each call.
void writeMpeSettings (juce::XmlElement& program, const KivMpeProcessor& mpe)
{
    auto* element = program.createNewChildElement ("MpeSettings");
    writeReal (*element, "crossfade1", mpe.settings.crossfade1);
    writeReal (*element, "crossfade2", mpe.settings.crossfade2);
    writeReal (*element, "rise", mpe.settings.rise);
    writeReal (*element, "fall", mpe.settings.fall);
    element->setAttribute ("bipolarTimbre", mpe.settings.bipolarTimbre.load() ? 1 : 0);
    writeReal (*element, "pressureScale", mpe.settings.pressureScale);
}

void writeMidiMap (juce::XmlElement& root, const IParameterModel& params)
{
    auto* midiMap = root.createNewChildElement ("midimap");
    for (int controller = 0; controller < IParameterModel::midiLearnMapSize; ++controller)
    {
        const int learned = params.getMidiLearnMap()[(size_t) controller];
        // Only negative slots are skipped, so a controller whose slot holds 0 still gets an entry,
        // and readMidiMap gives it 0 again.
        if (learned < 0)
            continue;
        auto* map = midiMap->createNewChildElement ("map");
        map->setAttribute ("param", learned);
        map->setAttribute ("controllernumber", controller);
    }
}

// Limits a stored number to 0..1: 1.7 becomes 1 and -0.2 becomes 0. The fallback for a missing
// attribute passes through the same limit.
float readUnit (const juce::XmlElement& element, const juce::String& name, float fallback)
{
    return juce::jlimit (0.0f, 1.0f, readReal (element, name, fallback));
}
} // namespace

// True for one-shot and MIDI learn controls, which are actions rather than sound settings, and for
// the slot amounts, which travel in the "modmatrix" section instead. The match is on the exact
// identifier.
bool isLeftOutOfProgram (const juce::String& identifier)
{
    namespace id = ParameterIds;
    if (identifier == id::midilearn || identifier == id::midilearndelete || identifier == id::midilearnlock
        || identifier == id::panic || identifier == id::presetup || identifier == id::presetdown)
        return true;
    for (auto* amount : matrixAmountIds)
        if (identifier == *amount)
            return true;
    return false;
}

// Returns the first "program" inside "programs", or null when either is missing. The element still
// belongs to the document, so the pointer must not outlive it.
juce::XmlElement* programOf (juce::XmlElement& document)
{
    auto* programs = document.getChildByName ("programs");
    return programs != nullptr ? programs->getChildByName ("program") : nullptr;
}

// Takes the sample sections by value and empties them: each element handed over is released from
// its unique_ptr and from then on is deleted by the document tree.
juce::XmlElement createDocument (IParameterModel& params, ParamHelper& paramHelper, const VoiceTuningSet& voiceTunings,
                                 const KivMpeProcessor& mpe, SampleSections samples)
{
    juce::XmlElement root ("kiv");
    root.setAttribute ("curprogram", 0);
    root.setAttribute ("version", currentVersion);

    auto* programs = root.createNewChildElement ("programs");
    auto* program = programs->createNewChildElement ("program");
    writeProgramAttributes (*program, params, mpe);

    if (samples.sampleData != nullptr)
        program->addChildElement (samples.sampleData.release());
    for (int layer = 0; layer < 4; ++layer)
    {
        auto& element = samples.layers[(size_t) layer];
        // A layer without an element gets an empty one, such as "samplelayer2" with an empty
        // "multisamples", so a document always holds four layers.
        if (element == nullptr)
        {
            element = std::make_unique<juce::XmlElement> ("samplelayer" + juce::String (layer));
            element->createNewChildElement ("multisamples");
        }
        program->addChildElement (element.release());
    }

    writeVoiceTunings (*program, voiceTunings);
    writeModMatrix (*program, paramHelper);
    writeTuningTable (*program, params);
    writeMpeSettings (*program, mpe);
    writeMidiMap (root, params);
    return root;
}

//==============================================================================
void readMidiMap (const juce::XmlElement* midimap, IParameterModel& params)
{
    if (midimap == nullptr)
        return;

    for (auto* map = midimap->getFirstChildElement(); map != nullptr; map = map->getNextElement())
    {
        // Any other tag ends the reading, so entries after it are not taken.
        if (! hasTag (*map, "map"))
            break;
        const int controller = readInt (*map, "controllernumber", 0);
        // The controller number is used as an array index below, so one outside the map is dropped
        // here. Controllers the section does not name keep their present assignment.
        if (controller < 0 || controller >= IParameterModel::midiLearnMapSize)
            continue;
        // A slot names a parameter by its index; anything else means none.
        const int learned = readInt (*map, "param", 0);
        params.getMidiLearnMap()[(size_t) controller] = (learned > 0 && learned < IParameterModel::numParameters) ? learned : 0;
    }
}

void readVoiceTunings (const juce::XmlElement* voicetunings, VoiceTuningSet& voiceTunings)
{
    // Resetting all voices first means that those beyond the last stored entry, or all of them
    // without a section, do not keep the tuning of the previous preset.
    for (auto& tuning : voiceTunings.tunings)
        tuning.reset();
    if (voicetunings == nullptr)
        return;

    size_t voice = 0;
    for (auto* entry = voicetunings->getFirstChildElement(); entry != nullptr && voice < voiceTunings.tunings.size();
         entry = entry->getNextElement())
    {
        // Text between the elements must not use up a voice, so the counter moves only for real
        // entries.
        if (entry->isTextElement())
            continue;
        auto& tuning = voiceTunings.tunings[voice++];
        tuning.cutoff = readUnit (*entry, "cutoff", 0.5f);
        tuning.detune = readUnit (*entry, "detune", 0.5f);
        tuning.attack = readUnit (*entry, "attack", 0.5f);
        tuning.decay = readUnit (*entry, "decay", 0.5f);
        tuning.release = readUnit (*entry, "release", 0.5f);
        // Called after all five fields are set, so that it works on the complete new tuning.
        tuning.update();
    }
}

void readTuningTable (const juce::XmlElement* tuningtable, IParameterModel& params)
{
    auto& table = params.getMicroTuning().tuningTable;
    // Starts with each note at its own number, note 60 at pitch 60. This is the result for a
    // missing section and for notes past the end of a short one.
    for (size_t note = 0; note < table.size(); ++note)
        table[note] = (float) note;
    if (tuningtable == nullptr)
        return;

    size_t note = 0;
    for (auto* entry = tuningtable->getFirstChildElement(); entry != nullptr && note < table.size();
         entry = entry->getNextElement())
    {
        if (entry->isTextElement())
            continue;
        // The note number is the fallback twice: for a missing attribute and as the second
        // argument of the pitch check.
        table[note] = PitchRange::pitch (readReal (*entry, "tuning", (float) note), (float) note);
        ++note;
    }
}

void readMpeSettings (const juce::XmlElement* element, KivMpeProcessor& mpe)
{
    // The defaults are assigned before the null check, so a document without the section resets
    // the settings. They must also come before the reads below, which pass the current fields as
    // fallbacks.
    auto& settings = mpe.settings;
    settings.masterPitchbendRange = 1;
    settings.crossfade1 = 1.0f;
    settings.crossfade2 = 0.0f;
    settings.rise = 0.1f;
    settings.fall = 0.1f;
    settings.bipolarTimbre = true;
    settings.pressureScale = 1.0f;
    if (element == nullptr)
        return;

    settings.crossfade1 = readUnit (*element, "crossfade1", settings.crossfade1);
    settings.crossfade2 = readUnit (*element, "crossfade2", settings.crossfade2);
    settings.rise = readUnit (*element, "rise", settings.rise);
    settings.fall = readUnit (*element, "fall", settings.fall);
    settings.bipolarTimbre = readBool (*element, "bipolarTimbre", settings.bipolarTimbre);
    settings.pressureScale = readUnit (*element, "pressureScale", settings.pressureScale);
}

void readModMatrix (const juce::XmlElement* modmatrix, float version, ParamHelper& paramHelper, IParameterModel& params)
{
    if (modmatrix != nullptr)
    {
        int slot = 0;
        for (auto* entry = modmatrix->getFirstChildElement(); entry != nullptr && slot < numMatrixSlots;
             entry = entry->getNextElement())
        {
            if (entry->isTextElement())
                continue;

            // Documents before 8.0 counted 30 more parameters before the matrix targets.
            int target = readInt (*entry, "parameterid", -1);
            // Index 215 from an old document becomes 185, while 199 stays as it is. The limit of
            // 7.99 leaves room for a version that lies slightly under 8 after rounding.
            if (version < 7.99f && target >= 200)
                target -= 30;
            // Tested after the shift, because an old index too high for the present list may be
            // valid once 30 is taken off. -1 stands for no target.
            if (target >= IParameterModel::numHostParameters || target < -1)
                target = -1;
            paramHelper.setMatrixTarget (slot, target);

            int source = readInt (*entry, "modmatrixsourceid", 0);
            if (source < 0 || source >= numModulationSources)
                source = 0;
            paramHelper.setMatrixSource (slot, source);
            paramHelper.updateModulationAmounts();

            const float amount = readUnit (*entry, "modmatrixamount", 0.5f);
            // The amount goes straight to the helper here; the parameter itself follows in the
            // closing loop. Slots without an entry keep their target, source and amount.
            paramHelper.parameterChanged (firstMatrixAmountIndex + slot, amount);
            paramHelper.matrixRefreshRequest = true;
            params.getMatrixDisplayAmounts()[(size_t) slot] = paramHelper.matrixEffectiveAmounts[(size_t) slot].load();
            ++slot;
        }
    }

    // The amount parameters are not in the program element: they take the
    // stored amounts here, also when the section is missing.
    for (int slot = 0; slot < numMatrixSlots; ++slot)
        if (auto* parameter = params.getParameterByIndex (firstMatrixAmountIndex + slot))
            parameter->setValueNotifyingHost (
                parameter->convertTo0to1 (paramHelper.values[(size_t) (firstMatrixAmountIndex + slot)]));
}
} // namespace PresetXml
