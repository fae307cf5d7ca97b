#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

class IParameterModel;
class ParamHelper;
struct VoiceTuningSet;
class KivMpeProcessor;

/** The state document: the whole instrument as one XML tree, both the host's
    state block and the text of a .kivsmpl preset.

    kiv (curprogram, version)
      programs
        program (path, programname, category, one attribute per host parameter,
                 microtuningFileName)
          sampledata (only with "includewaveinpreset" on)
          samplelayer0 ... samplelayer3
          voicetunings, modmatrix, tuningtable, MpeSettings
      midimap

    The writer writes everything whatever the locks say (except "mpeEnabled"
    under the MPE settings lock); the locks act when a document is read, in
    the restore, which calls the section readers here.

    Thread contract: the thread of the state call; the engine's sections are
    written and read without locks, one word at a time.
*/
namespace PresetXml
{
constexpr int currentVersion = 11;
constexpr int numMatrixSlots = 10;
constexpr int numTuningEntries = 128;

/** True for parameters that the program element never carries. */
bool isLeftOutOfProgram (const juce::String& identifier);

/** The sample sections of a program element, already built. */
struct SampleSections
{
    std::unique_ptr<juce::XmlElement> sampleData; // null: no "sampledata"
    std::array<std::unique_ptr<juce::XmlElement>, 4> layers;
};

/** The document. The sample sections are moved into it. */
juce::XmlElement createDocument (IParameterModel& params, ParamHelper& paramHelper, const VoiceTuningSet& voiceTunings,
                                 const KivMpeProcessor& mpe, SampleSections samples);

// Section readers: each reads its element (null: nothing to read) into the
// program's state as the restore asks; none of them looks at a lock.

/** The program element of a document createDocument made, or null. */
juce::XmlElement* programOf (juce::XmlElement& document);

/** The first child that is not "map" ends the section; slots outside 0 to
    255 are skipped; the map is not cleared first. */
void readMidiMap (const juce::XmlElement* midimap, IParameterModel& params);

/** Resets every tuning to neutral, then reads at most twelve children. */
void readVoiceTunings (const juce::XmlElement* voicetunings, VoiceTuningSet& voiceTunings);

/** Sets the table to the identity, then reads at most 128 children. */
void readTuningTable (const juce::XmlElement* tuningtable, IParameterModel& params);

/** Resets the MPE settings to their construction values, then reads them. */
void readMpeSettings (const juce::XmlElement* settings, KivMpeProcessor& mpe);

/** The ten matrix slots (targets, sources, amounts) and then the ten amount
    parameters from the mirror's table. */
void readModMatrix (const juce::XmlElement* modmatrix, float version, ParamHelper& paramHelper, IParameterModel& params);
} // namespace PresetXml
