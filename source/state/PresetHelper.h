#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "samples/MappedSample.h"
#include "state/PendingLayers.h"
#include "state/SampleLayerXml.h"

class IParameterModel;
class KivAudioDataLoader;

/** Applies a program element to the parameters, writes and reads the layer
    elements, and queues the job that rebuilds the zones after a restore.

    Program application leaves the parameters of every section whose lock is
    on as they are, never takes a lock parameter, MIDI learn, a panic or a
    preset step from a document, and brings values that older documents
    stored up to their present meaning.

    Holds no data. Threads: the thread of the restore (message thread, or the
    rendering thread for an offline program change) for program application
    and the writer; the loader's worker for the job.
*/
class PresetHelper
{
public:
    /** Applies the attributes of a "program" element; any other element changes nothing. */
    void restoreProgramFromXml (const juce::XmlElement* program, IParameterModel* params, float version) const;

    // The parameters each section lock protects, by exact identifier.
    static bool isMasterParameter (const juce::String& identifier);
    static bool isFilterParameter (const juce::String& identifier);
    static bool isMatrixParameter (const juce::String& identifier);
    static bool isDacParameter (const juce::String& identifier);
    static bool isEqParameter (const juce::String& identifier);
    static bool isDelayParameter (const juce::String& identifier);
    static bool isReverbParameter (const juce::String& identifier);
    static bool isChorusParameter (const juce::String& identifier);
    /** The twenty layer parameters that programs never carry and that end every application at 0. */
    static bool isResetParameter (const juce::String& identifier);
    /** Never read from a document: MIDI learn, panic, preset steps, the matrix amounts and the locks. */
    static bool isNeverRead (const juce::String& identifier);

    /** Documents before 5.0 had no layer filter modes: a layer whose filter
        was not fully open gets the mode of value 0.2. */
    static void convertLayerFilterMode (IParameterModel* params, const juce::String& lowPassId, const juce::String& highPassId,
                                        const juce::String& filterModeId);

    /** "lowPassa" with layer 2 gives "lowPassc". */
    static juce::String layerParameterId (const juce::String& idOfLayerA, int layer);

    /** A layer element of the loader's zones; the caller owns it. Any thread. */
    juce::XmlElement* createSampleLayerXml (juce::String folder, juce::String presetsFolder, KivAudioDataLoader* loader,
                                            int layer, bool keepStoredPaths) const;

    /** Appends the stored zones to the layer and loads them in stored order,
        a run of zones per pair of gate entries (their samples decode with
        audio going, the zones marked loading); the files of the next few
        zones decode meanwhile on the loader's read-ahead threads. program may be
        null. shouldStop is asked before each zone and while one waits for its
        decode; returns false when it stopped early. Not on the audio thread. */
    bool restoreSampleLayerFromXml (const juce::XmlElement* sampleLayer, juce::String folder, juce::String presetsFolder,
                                    double version, KivAudioDataLoader* loader, int layer, bool samplesEmbedded,
                                    const juce::XmlElement* program,
                                    const std::function<bool()>& shouldStop = {}) const;

    /** Queues the job that fills the pool from "sampledata", rebuilds the four
        layers and sorts them, and returns at once. The zones are read here,
        once (the job loads those records and keeps nothing of program), and
        the "sampledata" element is copied for the job. When pending is
        given, the layers the job will build are published there until it
        ends. */
    void loadMappingsAndSamplesAsync (KivAudioDataLoader& loader, const juce::XmlElement* program, juce::String folder,
                                      juce::String presetsFolder, double version,
                                      std::shared_ptr<PendingLayers> pending = {}) const;

    /** What loadMappingsAndSamplesAsync reads of a program before it queues
        its job: the zone records of the four layers in stored order, and
        for the pending layers the same sorted by lowest key with a copy of
        "sampledata". Read beforehand, on any thread, for a document of tens
        of thousands of zones whose restore must not hold the message
        thread for the reading. */
    struct PreparedMappings
    {
        std::shared_ptr<const std::array<std::vector<MappedSample>, 4>> layers;
        std::shared_ptr<const PendingLayers::Snapshot> snapshot;
    };
    /** Reads the program's layers as loadMappingsAndSamplesAsync does. Any thread. */
    static PreparedMappings prepareMappings (const juce::XmlElement& program, const juce::String& folder,
                                             const juce::String& presetsFolder, double version);
    /** loadMappingsAndSamplesAsync with the layers read beforehand. */
    void loadPreparedMappingsAsync (KivAudioDataLoader& loader, PreparedMappings mappings,
                                    std::shared_ptr<PendingLayers> pending = {}) const;

    /** The zone records of a layer element, in stored order (nothing loaded). */
    static std::vector<MappedSample> readLayerZones (const juce::XmlElement& sampleLayer,
                                                     const SampleLayerXml::ReadContext& context);

private:
    class MappingJob;


    /** Appends and loads the records as restoreSampleLayerFromXml does. */
    static bool addZones (const std::vector<MappedSample>& records, KivAudioDataLoader& loader, int layer,
                          const std::function<bool()>& shouldStop);
};
