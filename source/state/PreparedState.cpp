/*
 * Turns a state document or a preset file into zone records plus a document stripped of what those
 * records hold. readPreset reads the text within a size limit, parses it and hands the result to
 * prepare, which looks for the program, reads its mappings and then empties the elements they came
 * from. Failure at any of these steps ends in a null result.
 */
#include "state/PreparedState.h"

#include "samples/BoundedFileReader.h"
#include "state/SafeXml.h"
#include "state/SampleLayerXml.h"
#include "state/XmlValues.h"

const juce::XmlElement* PreparedState::findProgram (const juce::XmlElement& document)
{
    if (! XmlValues::hasTag (document, "kiv"))
        return nullptr;
    const auto* programs = XmlValues::findChild (document, "programs");
    if (programs == nullptr)
        return nullptr;
    // The first element that is not text decides: if it has another name the document is refused,
    // even when a "program" follows it.
    for (auto* child = programs->getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if (! child->isTextElement())
            return XmlValues::hasTag (*child, "program") ? child : nullptr;
    return nullptr;
}

std::unique_ptr<PreparedState> PreparedState::prepare (std::unique_ptr<juce::XmlElement> document, const juce::String& folder,
                                                       const juce::String& presetsFolder)
{
    // A null document is accepted here and gives null, which is how readPreset learns that the
    // text could not be parsed.
    const auto* found = document != nullptr ? findProgram (*document) : nullptr;
    if (found == nullptr)
        return nullptr;
    auto prepared = std::make_unique<PreparedState>();
    // As the restore reads it.
    const auto version = (double) (float) XmlValues::readDouble (*document, "version", 1.0);
    // Has to come before the deletions below, as it reads the zones and copies "sampledata" out of
    // the document.
    prepared->mappings = PresetHelper::prepareMappings (*found, folder, presetsFolder, version);

    // What the records now hold goes here, not on the thread that restores.
    auto* program = const_cast<juce::XmlElement*> (found); // of the document this function owns
    for (int layer = 0; layer < 4; ++layer)
        if (auto* element = program->getChildByName (SampleLayerXml::layerTag (layer)))
            if (auto* zones = element->getChildByName ("multisamples"))
                zones->deleteAllChildElements();
    if (auto* sampleData = program->getChildByName ("sampledata"))
        sampleData->deleteAllChildElements();
    prepared->document = std::move (document);
    return prepared;
}

juce::Result PreparedState::readPreset (const juce::File& file, const juce::String& folder, const juce::String& presetsFolder,
                                        std::unique_ptr<PreparedState>& prepared)
{
    const auto refused = [&file] (const juce::String& reason) {
        return juce::Result::fail ("Could not load " + file.getFullPathName() + ": " + reason);
    };
    // Cleared first, so a refused file does not leave the caller with the state of an earlier one.
    prepared.reset();
    // Only a regular file of sane size is read: a FIFO or a device in the
    // presets folder would otherwise hold the thread for ever.
    const auto stamp = FileIdentity::of (file);
    juce::String text;
    if (const auto read = BoundedFileReader::readText (file, SafeXml::maxFileBytes, text); read != BoundedFileReader::Status::ok)
        return refused ("the file " + BoundedFileReader::describe (read));
    prepared = prepare (SafeXml::parse (text), folder, presetsFolder);
    if (prepared == nullptr)
        return refused ("the file is damaged or not a preset");
    // Taken before the read: if the file is replaced during it, the stamp belongs to the earlier
    // file and does not vouch for the newer one.
    prepared->stamp = stamp;
    return juce::Result::ok();
}
