#pragma once

#include <juce_core/juce_core.h>

#include "state/XmlValues.h"

class MappedSample;

/** One zone as a "multisample" element of a layer element ("samplelayer0" to
    "samplelayer3" / "multisamples" / "multisample"), both ways.

    The reader fills a zone record from the element with every rule of the
    stored form (defaults, the velocity span, path resolution, the upgrades of
    older documents) but loads nothing; whoever reads a layer then loads the
    sample named by the zone's url.

    Any thread: pure functions of their arguments (the reader looks at the file
    system to resolve paths).
*/
namespace SampleLayerXml
{
/** What the reader needs besides the element. */
struct ReadContext
{
    juce::String folder;              // the preset's folder; empty for a host state
    juce::String presetsFolder;       // the presets folder of the settings
    double version = 11.0;            // the document's version
    int layer = 0;                    // 0 to 3
    bool samplesEmbedded = false;     // urls name pool entries, not files
    const juce::XmlElement* program = nullptr; // for the per-layer settings of old documents
    const juce::XmlElement* sampleLayer = nullptr; // for the per-layer velocities of old documents
};

/** "samplelayer" followed by the layer number. */
juce::String layerTag (int layer);

/** Appends a "multisample" element for the zone to multisamples. The url is
    kept as stored when folder is empty, keepStoredPaths is set or the zone is
    a built-in waveform; otherwise it is made relative to folder. */
void writeZone (juce::XmlElement& multisamples, const MappedSample& zone, const juce::String& folder,
                const juce::String& presetsFolder, bool keepStoredPaths);

/** The same into a list of children, for a whole layer in linear time. */
void writeZone (XmlValues::ChildList& multisamples, const MappedSample& zone, const juce::String& folder,
                const juce::String& presetsFolder, bool keepStoredPaths);

/** File (folder).getChildFile (relative).getFullPathName() for many
    relative paths, most of them in a few folders: the folder part of a path
    is resolved once and the file name appended, wherever that gives the
    same path (the last component is a plain name, starting with neither a
    dot nor a tilde). One thread at a time. */
class ChildPaths
{
public:
    ChildPaths() = default;
    explicit ChildPaths (const juce::File& folder);

    juce::String resolve (const juce::String& relative);

private:
    juce::File folder;
    juce::String lastFolderPart, lastPrefix;
};

/** Fills zone records (fresh from the constructor, no data) from the
    "multisample" elements of one layer. What the zones of a layer share (the
    folders' paths, parsed) is worked out once, when the reader is made. */
class ZoneReader
{
public:
    explicit ZoneReader (const ReadContext& context);

    /** One thread at a time. */
    void read (const juce::XmlElement& multisample, MappedSample& zone) const;

    /** The context's folders, parsed, and the paths below them. */
    struct Folders
    {
        ChildPaths presetFolder, presetsFolder;
        bool presetFolderIsAbsolute = false, presetsFolderIsAbsolute = false;
    };

private:
    ReadContext context;
    mutable Folders folders;
};

/** One zone through a ZoneReader of its own. */
void readZone (const juce::XmlElement& multisample, MappedSample& zone, const ReadContext& context);
} // namespace SampleLayerXml
