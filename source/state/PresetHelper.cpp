/*
 * Moves a program between its XML form and the live parameters and zone lists. Parameters are set
 * at once on the calling thread: first from the attributes, then by the conversions for older
 * versions, and last a fixed group is set to zero. Zones take two steps: they are read into
 * records, and a pool job later adds them to the loader in runs. Reading and queuing are separate
 * calls, so the reading can be done ahead on another thread. Until the job is gone, PendingLayers
 * holds a snapshot that a save can write instead of half-built lists.
 */
#include "state/PresetHelper.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <deque>

#include "params/ParameterIds.h"
#include "samples/KivAudioDataLoader.h"
#include "state/EmbeddedSampleData.h"
#include "state/IParameterModel.h"
#include "state/PendingLayers.h"
#include "state/SampleLayerXml.h"
#include "state/XmlValues.h"

namespace
{
namespace id = ParameterIds;

// How many zones of a layer a restore reads ahead of the ones it loads, their
// files decoding meanwhile: enough to keep every read-ahead thread busy.
constexpr int zonesReadAhead = 64;
// How many zones are added with one pair of gate entries: the gate is a few
// locks, and an instrument of thousands of zones should not pass it
// thousands of times.
constexpr int zonesPerRun = 32;
using IdList = std::initializer_list<const juce::String*>;

/** How the layers of one document are read: the folders its urls are
    relative to, its version, whether its urls name embedded samples, and
    its program element (old documents kept some zone settings per layer
    there; the reader looks at it only for those). */
SampleLayerXml::ReadContext readContext (const juce::String& folder, const juce::String& presetsFolder, double version,
                                         bool samplesEmbedded, const juce::XmlElement* program)
{
    // The layer and its element are not set here; a caller fills in both before it reads zones
    // with the context.
    SampleLayerXml::ReadContext context;
    context.folder = folder;
    context.presetsFolder = presetsFolder;
    context.version = version;
    context.samplesEmbedded = samplesEmbedded;
    context.program = program;
    return context;
}

// Compares whole identifiers, and letter case counts. The lists hold addresses, so no string is
// copied for a test.
bool isIn (const juce::String& identifier, IdList list)
{
    for (auto* candidate : list)
        if (identifier == *candidate)
            return true;
    return false;
}

// The list is static because a reference to it is returned: the array behind an initializer list
// lives only as long as the list it was made for.
const IdList& resetParameters()
{
    // The order in which the last step of every application zeroes them.
    static const IdList list {
        &id::highPassa, &id::highPassb, &id::highPassc, &id::highPassd,
        &id::lowPassa, &id::lowPassb, &id::lowPassc, &id::lowPassd,
        &id::resonancea, &id::resonanceb, &id::resonancec, &id::resonanced,
        &id::modulationsamplestretcha, &id::modulationsamplestretchb,
        &id::modulationsamplestretchc, &id::modulationsamplestretchd,
        &id::modulationsamplestretchsizea, &id::modulationsamplestretchsizeb,
        &id::modulationsamplestretchsizec, &id::modulationsamplestretchsized,
    };
    return list;
}

/** Values of the program's parameters, read and set in normalised units. */
struct ProgramParameters
{
    IParameterModel& params;

    juce::RangedAudioParameter* find (const juce::String& identifier) const { return params.getParameter (identifier); }

    float get (const juce::String& identifier) const
    {
        // An unknown identifier reads as 0 and is ignored by set, so the conversions need no test
        // for a parameter that does not exist.
        auto* parameter = find (identifier);
        return parameter != nullptr ? parameter->getValue() : 0.0f;
    }

    void set (const juce::String& identifier, float value) const
    {
        if (auto* parameter = find (identifier))
            parameter->setValueNotifyingHost (value);
    }

    bool locked (IParameterModel::SectionLock lock) const { return params.getSectionLocks()[(size_t) lock].load(); }
};

/** T(x): x in 64-bit arithmetic, narrowed to 32 bits, truncated toward zero. */
int truncated32 (double x)
{
    // Narrowing first can lift a value to the next whole number: 2.9999999999 becomes 3.0 as a
    // float and gives 3, where truncating the 64-bit value would give 2.
    return XmlValues::truncate ((double) (float) x);
}

float steppedValue (int k, float step)
{
    // k counts from 1, so the result is k - 1 steps: k = 3 with a step of 0.2 gives 0.4.
    return (float) k * step - step;
}

/** The layer filter settings' curve of documents before 7.0. */
float upgradedLayerCurve (float v)
{
    constexpr double c = 0.018657360363774047; // 1 / (e^4 - 1)
    // This is (e^(4v) - 1) / (e^4 - 1), and its fourth root is returned. The ends stay in place, 0
    // to 0 and 1 to 1, while 0.5 gives about 0.119 here and about 0.59 in the end. The jmax keeps
    // a negative value out of the square root, which would give NaN.
    const double inner = std::exp (4.0 * (double) v) * c - c;
    return (float) std::sqrt (std::sqrt (juce::jmax (0.0, inner)));
}

// Brings values from older documents to today's scales, oldest step first. An old document passes
// through several steps in turn, and the resampler and filter mode steps each expect the scale
// that the one before left, so their order must stay. The lock tests matter because a locked
// section was not loaded from the document: converting it would shift the value the lock is there
// to keep, again at each restore.
void upgradeOlderVersions (const ProgramParameters& p, const juce::XmlElement& program, float version)
{
    const double wide = (double) version;

    if (version < 1.39f && ! p.locked (IParameterModel::delayLock))
    {
        // Both halve under the delay lock alone, as the documents of that time were read.
        p.set (id::effectdelayamount, p.get (id::effectdelayamount) * 0.5f);
        p.set (id::effectreverbamount, p.get (id::effectreverbamount) * 0.5f);
    }

    // Mirrors the pan, so 0.25 becomes 0.75. No section lock covers these four.
    if (version < 1.49f)
        for (auto* pan : { &id::samplepana, &id::samplepanb, &id::samplepanc, &id::samplepand })
            p.set (*pan, 1.0f - p.get (*pan));

    if (version < 1.59f && ! p.locked (IParameterModel::dacLock))
    {
        // Keeps the choice's index while the step shrinks from a quarter to a fifth: 0.5 gives
        // 2.5, truncated to index 2, so k is 3 and the new value 0.4.
        const int k = truncated32 ((double) p.get (id::sampleresamplermode) * 4.0 + 0.5) + 1;
        p.set (id::sampleresamplermode, steppedValue (k, 0.2f));
    }

    if (version < 1.69f && ! p.locked (IParameterModel::dacLock))
    {
        // The same for a step from a fifth to a sixth. The 0.4 that the step above may have left
        // is index 2 again and becomes about 0.333.
        const int k = truncated32 ((double) p.get (id::sampleresamplermode) * 5.0 + 0.5) + 1;
        p.set (id::sampleresamplermode, steppedValue (k, 0.16666667f));
    }

    if (version < 1.89f && ! p.locked (IParameterModel::filterLock))
    {
        // Three choices at 0, 0.5 and 1 become the first three twelfths: 0.5 is index 1 and is set
        // to about 0.083.
        const int k = truncated32 (2.0 * (double) p.get (id::filtermode) + 0.5) + 1;
        p.set (id::filtermode, steppedValue (k, 0.083333336f));
    }

    if (version < 1.99f && ! p.locked (IParameterModel::filterLock))
    {
        // From elevenths to twelfths: 1.0 is index 11 and becomes about 0.917. A value that the
        // step above has just set stays where it is, as 0.083 gives 1.42, index 1, and so about
        // 0.083 again.
        const int k = truncated32 ((double) p.get (id::filtermode) * 11.0 + 0.5) + 1;
        p.set (id::filtermode, steppedValue (k, 0.083333336f));
    }

    const juce::String* waveforms[] = { &id::lfowaveform1, &id::lfowaveform2, &id::lfowaveform3 };

    if (version < 2.99f)
        for (auto* waveform : waveforms)
        {
            int k = 0;
            if (program.hasAttribute (*waveform))
                k = XmlValues::truncate (2.0f * XmlValues::readReal (program, *waveform, 0.0f) + 0.5f);
            p.set (*waveform, (float) k * 0.25f);
        }

    if (wide < 3.99 && ! p.locked (IParameterModel::dacLock))
    {
        // Here k is the plain index, 0 to 6 in sixths, with no 1 added. The values written below
        // are fifths: 3 becomes 0.4, 4 becomes 0.6, 5 becomes 0.8 and 6 becomes 1.0. Indices 1 and
        // 2 keep about 0.167 and 0.333, which lie nearest to 0.2 and 0.4.
        const int k = truncated32 ((double) p.get (id::sampleresamplermode) * 6.0 + 0.5);
        switch (k)
        {
            case 0:
                p.set (id::sampledacq, 0.0f);
                break;
            case 3:
                p.set (id::sampledacq, 0.0f);
                p.set (id::sampleresamplermode, 0.4f);
                break;
            case 4:
                p.set (id::sampleresamplermode, 0.6f);
                break;
            case 5:
            case 6:
                // For these two modes the document's own bits, sample rate and jitter are
                // replaced, not converted.
                p.set (id::samplebits, 1.0f);
                p.set (id::samplesamplerate, 1.0f);
                p.set (id::samplejitter, 0.0f);
                p.set (id::sampleresamplermode, k == 5 ? 0.8f : 1.0f);
                break;
            default:
                break;
        }
    }

    if (wide < 4.99)
        for (int layer = 0; layer < 4; ++layer)
            PresetHelper::convertLayerFilterMode (&p.params, PresetHelper::layerParameterId (id::lowPassa, layer),
                                                  PresetHelper::layerParameterId (id::highPassa, layer),
                                                  PresetHelper::layerParameterId (id::filtermodea, layer));

    // Moves the whole old range into the upper half: 0 becomes 0.5, 0.4 becomes 0.7 and 1 stays 1.
    if (wide < 5.99 && ! p.locked (IParameterModel::filterLock))
        p.set (id::filterkeyboardvalue, 0.5f + 0.5f * p.get (id::filterkeyboardvalue));

    if (wide < 6.99)
    {
        for (auto* base : { &id::highPassa, &id::lowPassa })
            for (int layer = 0; layer < 4; ++layer)
            {
                const auto target = PresetHelper::layerParameterId (*base, layer);
                const float mode = p.get (PresetHelper::layerParameterId (id::filtermodea, layer));
                // From fifths to an index. The 0.2 that convertLayerFilterMode sets gives 1.5,
                // index 1, and leaves the filter value as it is; a mode of 0.4 gives index 2 and
                // sends it through the curve.
                const auto k = (unsigned int) XmlValues::truncate (5.0f * mode + 0.5f);
                const float v = p.get (target);
                p.set (target, k >= 2 ? upgradedLayerCurve (v) : v);
            }
        if (! p.locked (IParameterModel::eqLock))
            p.set (id::effecteqhp, upgradedLayerCurve (p.get (id::effecteqhp)));
    }

    if (version < 9.99f)
        for (auto* waveform : waveforms)
        {
            // A missing waveform reads as the first shape.
            const float a = XmlValues::readReal (program, *waveform, 0.0f);
            // Keeps the shape's index while the step goes from a quarter to a fifth: 0.5 gives
            // floor (2.5), index 2, and so 0.4.
            p.set (*waveform, (float) std::floor (4.0f * a + 0.5f) * 0.2f);
        }
}
} // namespace

//==============================================================================
bool PresetHelper::isMasterParameter (const juce::String& s)
{
    // This list and the ones for the other sections decide what a section lock protects. An
    // identifier missing from its list is overwritten by a restore even while that lock is on.
    return isIn (s, { &id::mastertune, &id::volume, &id::portamentotime, &id::portamentomode, &id::portamentointensity,
                      &id::polymode, &id::numvoices, &id::oneshot, &id::globalpitchbendrange, &id::velocitycurve,
                      &id::globalvelocity });
}

bool PresetHelper::isFilterParameter (const juce::String& s)
{
    return isIn (s, { &id::filtermode, &id::filterlayera, &id::filterlayerb, &id::filterlayerc, &id::filterlayerd,
                      &id::filtercutoff, &id::filterresonance, &id::filterkeyboardvalue, &id::filterenvelope });
}

bool PresetHelper::isMatrixParameter (const juce::String& s)
{
    // isNeverRead names the mod_amount identifiers as well, so in a restore the matrix lock makes
    // a difference only for the four parammodmatrix ones.
    return isIn (s, { &id::mod_amount_index_start, &id::mod_amount_index_start_1, &id::mod_amount_index_start_2,
                      &id::mod_amount_index_start_3, &id::mod_amount_index_start_4, &id::mod_amount_index_start_5,
                      &id::mod_amount_index_start_6, &id::mod_amount_index_start_7, &id::mod_amount_index_start_8,
                      &id::mod_amount_index_start_9, &id::parammodmatrix0, &id::parammodmatrix1,
                      &id::parammodmatrix2, &id::parammodmatrix3 });
}

bool PresetHelper::isDacParameter (const juce::String& s)
{
    // The identifiers that the version conversions write under the DAC lock are all in this list;
    // a conversion that writes another one needs it added here, or the lock would cover only half
    // of the change.
    return isIn (s, { &id::samplebits, &id::samplesamplerate, &id::samplehiss, &id::samplesaturation,
                      &id::sampledacvolume, &id::sampleresamplermode, &id::sampleadcq, &id::sampledacq,
                      &id::sampleasymemuii, &id::samplejitter });
}

bool PresetHelper::isEqParameter (const juce::String& s)
{
    return isIn (s, { &id::effecteq1enabled, &id::effecteq1freq, &id::effecteq1amount, &id::effecteq1q,
                      &id::effecteqhp });
}

bool PresetHelper::isDelayParameter (const juce::String& s)
{
    return isIn (s, { &id::effectdelayon, &id::effectdelaysync, &id::effectdelayamount, &id::effectdelaytime,
                      &id::effectdelaytimespread, &id::effectdelayspread, &id::effectdelaydepth,
                      &id::effectdelayrate, &id::effectdelayfeedback, &id::effectdelaylow, &id::effectdelayhigh });
}

bool PresetHelper::isReverbParameter (const juce::String& s)
{
    return isIn (s, { &id::effectreverbon, &id::effectreverbamount, &id::effectreverbdelay, &id::effectreverbsize,
                      &id::effectreverblow, &id::effectreverbhigh });
}

bool PresetHelper::isChorusParameter (const juce::String& s)
{
    return isIn (s, { &id::chorusenabled, &id::chorusone, &id::chorustwo });
}

bool PresetHelper::isResetParameter (const juce::String& s)
{
    // The restore uses this to pass over these parameters while reading, and sets them to zero at
    // its end from the same list.
    return isIn (s, resetParameters());
}

bool PresetHelper::isNeverRead (const juce::String& s)
{
    // The section lock switches are among these, so a document cannot turn a lock on or off; like
    // the others here, they keep the value they have.
    return isIn (s, { &id::midilearn, &id::panic, &id::midilearnlock, &id::midilearndelete,
                      &id::mod_amount_index_start, &id::mod_amount_index_start_1, &id::mod_amount_index_start_2,
                      &id::mod_amount_index_start_3, &id::mod_amount_index_start_4, &id::mod_amount_index_start_5,
                      &id::mod_amount_index_start_6, &id::mod_amount_index_start_7, &id::mod_amount_index_start_8,
                      &id::mod_amount_index_start_9, &id::presetup, &id::presetdown, &id::masterlock,
                      &id::filterlock, &id::matrixlock, &id::daclock, &id::eqlock, &id::delaylock,
                      &id::reverblock, &id::choruslock });
}

juce::String PresetHelper::layerParameterId (const juce::String& idOfLayerA, int layer)
{
    // A layer out of range is moved to the nearest one, so -1 counts as 0 and 9 as 3.
    const auto& suffix = layerSuffixes[(size_t) juce::jlimit (0, 3, layer)];
    // With fewer than two characters there is no name in front of the layer letter, and the suffix
    // alone is returned.
    if (idOfLayerA.length() < 2)
        return suffix;
    return idOfLayerA.dropLastCharacters (1) + suffix;
}

void PresetHelper::convertLayerFilterMode (IParameterModel* params, const juce::String& lowPassId, const juce::String& highPassId,
                                           const juce::String& filterModeId)
{
    // Only a filter that is fully open, low pass at 1 and high pass at 0, keeps its mode. With the
    // low pass at 1 and the high pass at 0.3 the mode becomes 0.2. The pointer is used without a
    // test, so it must not be null.
    const ProgramParameters p { *params };
    if (! (p.get (lowPassId) >= 1.0f && p.get (highPassId) <= 0.0f))
        p.set (filterModeId, 0.2f);
}

//==============================================================================
void PresetHelper::restoreProgramFromXml (const juce::XmlElement* program, IParameterModel* params, float version) const
{
    if (program == nullptr || params == nullptr || ! XmlValues::hasTag (*program, "program"))
        return;

    const ProgramParameters p { *params };

    params->getProgramName() = program->getStringAttribute ("programname", "Not Saved");
    params->getCategoryText() = program->getStringAttribute ("category", "No category");
    // A path that is already set wins over the one in the document, which only fills an empty one.
    if (params->getCurrentPresetPath().isEmpty())
        params->getCurrentPresetPath() = program->getStringAttribute ("path");

    const bool tuningLocked = params->getMicroTuning().tuningLock.load();
    using Test = bool (*) (const juce::String&);
    // Pairs each section lock with the test for its parameters. The tuning lock is not a section
    // lock and guards a single parameter, so it is tested on its own in the loop.
    const std::pair<IParameterModel::SectionLock, Test> lockRows[] = {
        { IParameterModel::masterLock, &isMasterParameter }, { IParameterModel::filterLock, &isFilterParameter },
        { IParameterModel::matrixLock, &isMatrixParameter }, { IParameterModel::dacLock, &isDacParameter },
        { IParameterModel::eqLock, &isEqParameter },         { IParameterModel::delayLock, &isDelayParameter },
        { IParameterModel::reverbLock, &isReverbParameter }, { IParameterModel::chorusLock, &isChorusParameter },
    };

    for (int index = 0; index < IParameterModel::numHostParameters; ++index)
    {
        auto* parameter = params->getParameterByIndex (index);
        if (parameter == nullptr)
            continue;
        const auto& identifier = parameter->paramID;

        // Left out before any lock is looked at; these parameters are not even set to their
        // defaults.
        if (isNeverRead (identifier) || isResetParameter (identifier))
            continue;
        bool protectedByLock = false;
        for (const auto& [lock, inRow] : lockRows)
            if (p.locked (lock) && inRow (identifier))
                protectedByLock = true;
        if (protectedByLock || (tuningLocked && identifier == id::mtsenabled))
            continue;

        // An attribute the document lacks gives the parameter's default, so nothing of the
        // previous program remains in an unlocked parameter. A stored 1.3 is set as 1.
        const float stored = XmlValues::readReal (*program, identifier, parameter->getDefaultValue());
        parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, stored));
    }

    params->getMicroTuning().tuningFileName = program->getStringAttribute ("microtuningFileName");

    // Comes after the loop because the conversions work on values the loop has just set; run
    // earlier, their results would be overwritten.
    upgradeOlderVersions (p, *program, version);

    // Applies to documents of every version and comes last, so whatever a conversion wrote to one
    // of these parameters ends as zero too.
    for (auto* reset : resetParameters())
        p.set (*reset, 0.0f);
}

//==============================================================================
juce::XmlElement* PresetHelper::createSampleLayerXml (juce::String folder, juce::String presetsFolder,
                                                      KivAudioDataLoader* loader, int layer, bool keepStoredPaths) const
{
    // The caller owns the element that is returned. Without a loader it gets a layer with an empty
    // "multisamples" rather than null.
    auto element = std::make_unique<juce::XmlElement> (SampleLayerXml::layerTag (layer));
    auto* multisamples = element->createNewChildElement ("multisamples");
    if (loader == nullptr)
        return element.release();
    auto& store = loader->getMappingStore();
    auto& lists = loader->getMappingLists();
    {
        XmlValues::ChildList zones (*multisamples);
        for (int i = 0;; ++i)
        {
            MappedSample* zone = nullptr;
            {
                const juce::ScopedLock outer (store.getLock());
                const juce::ScopedLock inner (lists.getLock());
                // The size is read again for each zone, so the loop ends properly when the layer
                // has become shorter. The store's lock is taken before the lists' lock, the same
                // order as in collectMissingSampleEntries; the opposite order in one place could
                // deadlock.
                if (i >= lists.getLayer (layer).size())
                    break;
                zone = lists.getLayer (layer).getUnchecked (i);
            }
            SampleLayerXml::writeZone (zones, *zone, folder, presetsFolder, keepStoredPaths);
        }
    }
    return element.release();
}

bool PresetHelper::restoreSampleLayerFromXml (const juce::XmlElement* sampleLayer, juce::String folder,
                                              juce::String presetsFolder, double version, KivAudioDataLoader* loader,
                                              int layer, bool samplesEmbedded, const juce::XmlElement* program,
                                              const std::function<bool()>& shouldStop) const
{
    // True means that nothing was interrupted, so a missing layer or one out of range counts as
    // done. False is kept for a stop request.
    if (sampleLayer == nullptr || loader == nullptr || layer < 0 || layer >= KivAudioDataLoader::numLayers)
        return true;

    auto context = readContext (folder, presetsFolder, version, samplesEmbedded, program);
    context.layer = layer;
    context.sampleLayer = sampleLayer;
    // Reads and loads on the calling thread and returns when the layer is built, unlike the job,
    // which gets records that were read before.
    return addZones (readLayerZones (*sampleLayer, context), *loader, layer, shouldStop);
}

std::vector<MappedSample> PresetHelper::readLayerZones (const juce::XmlElement& sampleLayer,
                                                        const SampleLayerXml::ReadContext& context)
{
    std::vector<MappedSample> zones;
    const auto* multisamples = XmlValues::findChild (sampleLayer, "multisamples");
    if (multisamples == nullptr)
        return zones;
    const SampleLayerXml::ZoneReader reader (context);
    for (auto* stored = multisamples->getFirstChildElement(); stored != nullptr; stored = stored->getNextElement())
        if (! stored->isTextElement())
        {
            // The record is created in the vector first and filled there, which saves copying it
            // in afterwards.
            zones.emplace_back();
            reader.read (*stored, zones.back());
        }
    return zones;
}

bool PresetHelper::addZones (const std::vector<MappedSample>& records, KivAudioDataLoader& loader, int layer,
                             const std::function<bool()>& shouldStop)
{
    // The files of the zones a little ahead of the ones being added start
    // decoding on the loader's read-ahead threads: an instrument of thousands
    // of small samples is not read one file at a time. The zones are still
    // added and loaded in turn, on this thread, a run at a time, so what
    // lands and in what order is as when they were loaded one by one.
    std::deque<KivAudioDataLoader::ZoneToAdd> ahead;
    // Cancels the decodes still waiting in ahead when a stop ends the loop early. Once all records
    // have been handed over, ahead is empty and this does nothing.
    const juce::ScopeGuard cancelUnloaded { [&] {
        for (auto& item : ahead)
            loader.cancelDecodeAhead (item.ticket);
    } };

    loader.getMappingLists().reserveZones (layer, (int) records.size());
    size_t next = 0;
    const auto readAhead = [&] {
        // Tops the window up to 64 and goes on where it stopped. With 100 records the first call
        // takes 0 to 63; after a run of 32 has left, the next takes 64 to 95, then 96 to 99, and
        // the runs are 32, 32, 32 and 4.
        for (; ahead.size() < (size_t) zonesReadAhead && next < records.size(); ++next)
        {
            const auto& record = records[next];
            // Holds the address of the record, so the records must neither move nor go away until
            // this function returns.
            ahead.push_back ({ &record, loader.decodeAhead (record.url, record.isromsample != 0) });
        }
    };

    std::vector<KivAudioDataLoader::ZoneToAdd> run;
    for (;;)
    {
        readAhead();
        if (ahead.empty())
            return true;
        // Asked before a run is taken out, so the tickets of that run are still in ahead and get
        // cancelled with the rest. An empty function means that the work cannot be stopped.
        if (shouldStop && shouldStop())
            return false;

        run.clear();
        while (! ahead.empty() && run.size() < (size_t) zonesPerRun)
        {
            // From here the ticket belongs to the run and is no longer cancelled by the guard
            // above.
            run.push_back (std::move (ahead.front()));
            ahead.pop_front();
        }
        // Refilled before the load and not only after it, so the read-ahead threads have files to
        // decode while this thread is busy with the run.
        readAhead();
        if (! loader.addAndLoadZones (layer, run, shouldStop))
            return false;
    }
}

//==============================================================================
class PresetHelper::MappingJob : public juce::ThreadPoolJob
{
public:
    using StoredLayers = std::array<std::vector<MappedSample>, 4>;

    // Builds the four layers on the loader's pool from records that were read beforehand, so it
    // needs neither the document nor the message thread. The loader is held by reference and must
    // outlive the job; the rest is shared, so a save that is writing the snapshot can finish after
    // the job is gone.
    MappingJob (KivAudioDataLoader& l, std::shared_ptr<const StoredLayers> z, std::shared_ptr<PendingLayers> pl,
                std::shared_ptr<const PendingLayers::Snapshot> s)
        : juce::ThreadPoolJob ("Preset samples"),
          loader (l),
          stored (std::move (z)),
          pending (std::move (pl)),
          snapshot (std::move (s))
    {
    }

    ~MappingJob() override
    {
        // Also when the job is removed before it ran: a later restore takes over.
        if (pending != nullptr)
            pending->clear (snapshot.get());
    }

    JobStatus runJob() override
    {
        // A job stopped before its start leaves the zone lists and the loading state alone.
        if (shouldExit())
            return jobHasFinished;

        const auto stop = [this] { return shouldExit(); };
        bool complete = true;

        // There is no return between this and the matching call below: a stop only clears complete
        // and ends the loop, so the loading state is taken back in that case too.
        loader.setLoading (true, true);
        // The embedded samples come before the zones, because the urls of the zones may name them.
        // If reading them is stopped, no layer is begun.
        if (snapshot->sampleData != nullptr)
            complete = EmbeddedSampleData::read (*snapshot->sampleData, loader.getMappingLists(), stop);
        for (int layer = 0; complete && layer < KivAudioDataLoader::numLayers; ++layer)
            complete = addZones ((*stored)[(size_t) layer], loader, layer, stop);
        loader.setLoading (false, false);
        // The records are no longer needed and can go before the sort. The snapshot has its own
        // copies, which a save can use until the job is destroyed.
        stored.reset();

        // A layer that was left unfinished is not sorted. The stop is asked for once more, as it
        // may have come after the last run.
        if (complete && ! shouldExit())
        {
            loader.setLoading (true, true);
            for (int layer = 0; layer < KivAudioDataLoader::numLayers; ++layer)
                loader.getMappingStore().sortLayer (layer);
            loader.setLoading (false, false);
        }
        // Returned after a stop as well, because any request to run again would put the job back
        // in the pool.
        return jobHasFinished;
    }

private:
    KivAudioDataLoader& loader;
    // The zones in the document's order, which is the order they are loaded in.
    std::shared_ptr<const StoredLayers> stored;
    std::shared_ptr<PendingLayers> pending;
    // The same zones sorted for a save, with the embedded sample data. Its address also tells the
    // destructor's clear whether the pending snapshot is still this job's.
    std::shared_ptr<const PendingLayers::Snapshot> snapshot;
};

PresetHelper::PreparedMappings PresetHelper::prepareMappings (const juce::XmlElement& program, const juce::String& folder,
                                                              const juce::String& presetsFolder, double version)
{
    // The zones are read once, here: the job loads these records, and a save
    // made while it runs writes them.
    auto snapshot = std::make_shared<PendingLayers::Snapshot>();
    auto stored = std::make_shared<MappingJob::StoredLayers>();
    const auto* sampleData = XmlValues::findChild (program, "sampledata");
    // A deep copy, so the job does not depend on the document; PreparedState::prepare empties the
    // original right after this call.
    if (sampleData != nullptr)
        snapshot->sampleData = std::make_unique<juce::XmlElement> (*sampleData);

    // A "sampledata" element without children counts as no embedded samples, and the urls are then
    // read as file paths.
    auto context = readContext (folder, presetsFolder, version,
                                sampleData != nullptr && sampleData->getFirstChildElement() != nullptr, &program);
    for (int layer = 0; layer < KivAudioDataLoader::numLayers; ++layer)
    {
        const auto* element = XmlValues::findChild (program, SampleLayerXml::layerTag (layer));
        // A layer the document lacks stays empty in both the records and the snapshot.
        if (element == nullptr)
            continue;
        context.layer = layer;
        context.sampleLayer = element;
        auto& zones = (*stored)[(size_t) layer];
        zones = readLayerZones (*element, context);

        // The job sorts each layer by its lowest key once it is built.
        auto& sorted = snapshot->layers[(size_t) layer];
        // Copied before sorting, so the job still loads in the document's order. The sort is
        // stable: lowest keys of 60, 36 and 60 become 36, 60, 60, with the two equal ones in their
        // old order.
        sorted = zones;
        std::stable_sort (sorted.begin(), sorted.end(),
                          [] (const MappedSample& a, const MappedSample& b) { return a.lowkey < b.lowkey; });
    }
    return { std::move (stored), std::move (snapshot) };
}

void PresetHelper::loadPreparedMappingsAsync (KivAudioDataLoader& loader, PreparedMappings mappings,
                                              std::shared_ptr<PendingLayers> pending) const
{
    // Mappings that were never prepared are ignored, and neither the zones nor the pending
    // snapshot change.
    if (mappings.layers == nullptr || mappings.snapshot == nullptr)
        return;
    // Set before the job is queued. The other way round, a short job could end and clear first,
    // and the snapshot set afterwards would stay, so that later saves would write it instead of
    // the live zones.
    if (pending != nullptr)
        pending->set (mappings.snapshot);
    loader.addJob (new MappingJob (loader, std::move (mappings.layers), std::move (pending), std::move (mappings.snapshot)));
}

void PresetHelper::loadMappingsAndSamplesAsync (KivAudioDataLoader& loader, const juce::XmlElement* program,
                                                juce::String folder, juce::String presetsFolder, double version,
                                                std::shared_ptr<PendingLayers> pending) const
{
    if (program == nullptr)
        return;
    // The program is read completely before this returns, and only the loading is left to the job,
    // so the caller may delete the element straight away.
    loadPreparedMappingsAsync (loader, prepareMappings (*program, folder, presetsFolder, version), std::move (pending));
}
