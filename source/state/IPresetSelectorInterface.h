#pragma once

#include <juce_core/juce_core.h>

class KivAudioDataLoader;
class KivPropertiesBase;
class IParameterModel;
class Params;
class ParamHelper;
class PreparedState;
struct FileIdentity;

/** The processor's interface to presets, the stored state, audition and the
    objects it owns. Everything it returns lives as long as the processor.
    Message thread unless an operation says otherwise.
*/
class IPresetSelectorInterface
{
public:
    virtual ~IPresetSelectorInterface() = default;

    /** Writes the state to a preset file; appends ".kivsmpl" to the caller's
        file when missing (in any letter case). The program takes the file's
        name once it is written. Fails, saying why, when the file could not be
        written whole: the old file, the program name and the current preset
        paths then stay as they were. */
    virtual juce::Result savePreset (juce::File& file) = 0;
    /** savePreset in two halves, for a caller that writes the file on a
        thread of its own: the text the file gets (the extension added to
        file as savePreset adds it) and, once that text is in the file whole,
        taking the file as the current preset as savePreset does. written is
        the file the write made, as the writer read it from that very file
        (SafeFileWriter::write): what the name leads to a moment later may
        already be another instance's save. */
    virtual juce::String presetTextFor (juce::File& file) = 0;
    virtual void presetWritten (const juce::File& file, const FileIdentity& written) = 0;
    virtual KivAudioDataLoader* getAudioDataLoader() = 0;
    virtual Params* getParams() = 0;
    /** The same parameter model, as the state code sees it. */
    virtual IParameterModel* getParameterModel() = 0;
    virtual KivPropertiesBase* getProperties() = 0;
    virtual juce::File getPresetDirectory() = 0;
    virtual juce::String getCurrentPresetPath() = 0;
    /** True when the current preset path names an existing file that this
        instance has itself written, or read as a preset, through savePreset
        or loadPreset: "Save" may then write it without asking. A path that
        only came with a host state or an SFZ import never counts. */
    virtual bool mayOverwriteCurrentPreset() = 0;
    /** True when "Save" may write the current preset file without asking
        (mayOverwriteCurrentPreset) but the file is no longer the version
        this instance last wrote or read: another instance or program saved
        it since. A save would replace that work: the user is asked first. */
    virtual bool currentPresetChangedOnDisk() = 0;
    /** Loads a preset file (message thread, or the rendering thread for an
        offline program change). A file that cannot be read or holds no usable
        document (damaged, cut short, not a preset) changes nothing, not even
        the current preset paths, and the result says why ("Could not load
        <file>: <reason>"). */
    virtual juce::Result loadPreset (juce::File file, bool useFileName) = 0;
    /** Applies a state document; state may be null (not owned). A document
        that is not a usable state (root "kiv", a "programs" element whose
        first element is "program") changes nothing. */
    virtual void restoreFromXml (juce::XmlElement* state, juce::String programName, juce::String folder) = 0;
    /** restoreFromXml of a document prepared beforehand (PreparedState, on
        any thread, with the same folder): the message thread does only
        what the settings need, however many zones it holds. */
    virtual void restorePrepared (PreparedState& prepared, juce::String programName, juce::String folder) = 0;
    /** loadPreset of a file read and prepared beforehand
        (PreparedState::readPreset, with the file's folder when useFileName
        is set, else none). */
    virtual void loadPreparedPreset (const juce::File& file, bool useFileName, PreparedState& prepared) = 0;
    virtual juce::XmlElement createStateXml (juce::String programName, juce::String folder) = 0;
    virtual juce::XmlElement createStateXmlDefault() = 0;
    /** The state document of the instrument's settings alone: every layer
        without zones, no sample data. Its cost does not grow with the zones
        or samples the instrument holds. */
    virtual juce::XmlElement createSettingsXml() = 0;
    virtual juce::String getProgramName() = 0;
    virtual ParamHelper* getParamHelper() = 0;
    virtual void stopAudition() = 0;
    virtual void startAudition (juce::String path, float volume) = 0;
    virtual void setProgramName (juce::String name) = 0;
    virtual void initPreset() = 0;
};
