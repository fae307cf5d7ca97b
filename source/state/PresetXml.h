#pragma once

#include <juce_core/juce_core.h>

class Params;
namespace juce { class AudioProcessor; }

/** The state document (interim): the root "kiv" with its version, the program
    element with the program's name, path and category and one attribute per
    host parameter, and the MIDI-learn map. Zones, embedded samples, voice
    tunings, the modulation matrix, the tuning table and the MPE settings are not
    written or read yet.

    Thread contract: the thread of the state call (message thread normally).
*/
namespace PresetXml
{
constexpr int currentVersion = 11;

/** True for parameters that the program element never carries. */
bool isLeftOutOfProgram (const juce::String& identifier);

juce::XmlElement createDocument (Params& params, juce::AudioProcessor& processor);

/** Applies a document; a document whose root is not "kiv" applies nothing. */
void applyDocument (const juce::XmlElement& document, Params& params, juce::AudioProcessor& processor);
} // namespace PresetXml
