#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include "samples/FileIdentity.h"
#include "state/PresetHelper.h"

/** A state document made ready for a restore on any thread, so that the
    restore itself (IPresetSelectorInterface::restorePrepared and
    loadPreparedPreset) costs the message thread only what the settings
    cost, whatever the number of zones: the zones of its layers are read
    into records (PresetHelper::prepareMappings) and their elements, and
    "sampledata", are let go from the document on the preparing thread.

    Made on any thread; restored on the message thread; one thread at a time.
*/
class PreparedState
{
public:
    /** The document without its zones and sample data. */
    std::unique_ptr<juce::XmlElement> document;
    PresetHelper::PreparedMappings mappings;
    /** For a preset file (readPreset): the file as it stood before it was
        read, the version an instance that loads it has. */
    FileIdentity stamp;

    /** The program element of a usable state document (root "kiv", a
        "programs" element whose first element is "program"), or null. Names
        are matched exactly: a root "KIV" or a program element of another
        name is no state of this program. */
    static const juce::XmlElement* findProgram (const juce::XmlElement& document);

    /** Prepares a document whose zone urls are relative to folder (empty:
        kept as stored); null when it is no usable state. Any thread. */
    static std::unique_ptr<PreparedState> prepare (std::unique_ptr<juce::XmlElement> document, const juce::String& folder,
                                                   const juce::String& presetsFolder);

    /** Reads a preset file as the preset menu loads one, and prepares it
        with its urls relative to folder. A file that cannot be read or holds
        no usable document gives null and the reason ("Could not load
        <file>: <reason>"). Any thread. */
    static juce::Result readPreset (const juce::File& file, const juce::String& folder, const juce::String& presetsFolder,
                                    std::unique_ptr<PreparedState>& prepared);
};
