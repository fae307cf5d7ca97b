#include "state/KivPropertiesBase.h"
#include "state/SafeXml.h"

#include "params/NumberText.h"
#include "samples/BoundedFileReader.h"
#include "samples/NativeFileNames.h"
#include "samples/SafeFileWriter.h"

#include <cmath>

namespace
{
bool isAbsolutePath (const juce::String& text)
{
    return text.isNotEmpty() && juce::File::isAbsolutePath (text);
}

bool hasSubfolder (const juce::File& folder)
{
    return ! NativeFileNames::listFolder (folder, juce::File::findDirectories).empty();
}

constexpr SettingsWriter::Limits limits { KivPropertiesBase::maxSettingsBytes, KivPropertiesBase::maxSettingsKeys,
                                          KivPropertiesBase::maxFavoritesBytes };

/** An XML document in the framework's default text form (header, lines
    wrapped at 60, CR LF). */
SafeFileWriter::Content documentContent (const juce::XmlElement& document)
{
    return [&document] (juce::OutputStream& out) {
        document.writeTo (out, {});
        return true;
    };
}

/** The document, through the checked writer. */
juce::Result writeDocument (const juce::XmlElement& document, const juce::File& target)
{
    return SafeFileWriter::write (target, documentContent (document));
}

uint32_t premultiplied (uint32_t argb)
{
    const uint32_t alpha = argb >> 24;
    if (alpha == 255)
        return argb;
    if (alpha == 0)
        return 0;

    const auto scale = [alpha] (uint32_t component) { return (component * alpha + 127u) / 256u; };
    const uint32_t red = scale ((argb >> 16) & 0xffu);
    const uint32_t green = scale ((argb >> 8) & 0xffu);
    const uint32_t blue = scale (argb & 0xffu);
    return (alpha << 24) | (red << 16) | (green << 8) | blue;
}
} // namespace

KivPropertiesBase::KivPropertiesBase()
{
    fileOptions.applicationName = applicationName;
    fileOptions.filenameSuffix = "xml";
    fileOptions.folderName = "QuorSonic";
    fileOptions.osxLibrarySubFolder = "Application Support";
    fileOptions.commonToAllUsers = false;
    fileOptions.ignoreCaseOfKeyNames = true;
    // The framework's own save replaces the file even when a write failed
    // (a full disk leaves a truncated settings file), and it writes this
    // instance's copy over the others' changes: the writer writes instead.
    fileOptions.doNotSave = true;
    fileOptions.millisecondsBeforeSaving = 3000;
    fileOptions.storageFormat = juce::PropertiesFile::storeAsXML;
    fileOptions.processLock = nullptr;
    settingsFile = fileOptions.getDefaultFile();

    // The file is read by the writer, as it stands: neither this nor the
    // destructor waits for the file's turn, which another instance (one
    // stopped, or on a disk that hangs) may hold for long. The framework
    // reads nothing itself: it would read a file of any size or depth.
    writer = std::make_unique<SettingsWriter> (settingsFile, limits, [this] { triggerAsyncUpdate(); });
    lostListener = SettingsWriter::addLostListener ([this] (const juce::String& message) {
        {
            const std::lock_guard<std::mutex> guard (lostLock);
            lostMessages.add (message);
        }
        triggerAsyncUpdate();
    });

    // A fresh settings file shows the user where an alternative presets folder goes.
    if (! isAbsolutePath (getValue (specialPresetsDirectoryKey, specialPresetsDefaultText))
        && storeValue (specialPresetsDirectoryKey, specialPresetsHintText))
        writeSettingsSoon();

    // Virtual calls from this constructor reach this class's own rules: the
    // subclass's presets-folder rule is not yet in force, as intended.
    const auto presets = getPresetDirectory();
    if (! presets.isDirectory() || ! hasSubfolder (presets))
        presetsFolderNeedsContent = true;
    importPresetBank();

    midiProgramChangeEnabled = getSettings().getBoolValue (midiProgramChangeKey, false);
}

KivPropertiesBase::~KivPropertiesBase()
{
    SettingsWriter::removeLostListener (lostListener);
    // What waits is written by the writer after this instance has gone.
    SettingsWriter::handOver (std::move (writer));
    cancelPendingUpdate();
}

//==============================================================================
bool KivPropertiesBase::testPath (const juce::String&)
{
    return false;
}

juce::File KivPropertiesBase::getPresetDirectory()
{
    const auto beside = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getChildFile (applicationName)
                            .getChildFile ("presets");
    if (beside.exists())
        return beside;

    const auto special = getValue (specialPresetsDirectoryKey);
    if (isAbsolutePath (special))
    {
        const juce::File folder (special);
        if (folder.exists() && folder.hasWriteAccess())
            return folder;
    }

    const juce::File fallback (getPresetsSubfolder (getSettingsFile().getParentDirectory().getChildFile (applicationName).getFullPathName()));
    SafeFileWriter::makeFolder (fallback);
    return fallback;
}

juce::String KivPropertiesBase::getPresetsSubfolder (const juce::String& folderPath)
{
    return juce::File::addTrailingSeparator (folderPath) + "presets" + juce::File::getSeparatorString();
}

juce::File KivPropertiesBase::getDirectory (const juce::String& key)
{
    if (getSettings().containsKey (key))
        if (const auto stored = existingPath (getValue (key)); stored != juce::File())
            return stored;

    return getPresetDirectory();
}

juce::File KivPropertiesBase::existingPath (const juce::String& text)
{
    if (! isAbsolutePath (text))
        return {};

    const juce::File file (text);
    return file.exists() ? file : juce::File();
}

//==============================================================================
void KivPropertiesBase::setValue (const juce::String& key, const juce::String& value)
{
    storeAndSave (key, value);
}

juce::String KivPropertiesBase::getValue (const juce::String& key, const juce::String& defaultValue)
{
    return getSettings().getValue (key, defaultValue);
}

void KivPropertiesBase::storeAndSave (const juce::String& key, const juce::var& value)
{
    writer->change (key, value.toString());
    writer->writeSoon();
}

void KivPropertiesBase::removeValue (const juce::String& key)
{
    writer->change (key, std::nullopt);
    writer->writeSoon();
}

bool KivPropertiesBase::storeValue (const juce::String& key, const juce::String& value)
{
    return writer->change (key, value, false);
}

bool KivPropertiesBase::hasUnwrittenChanges() const
{
    return writer->hasUnwrittenChanges();
}

juce::Result KivPropertiesBase::saveSettings (int timeoutMs)
{
    const auto result = writer->flush (timeoutMs);
    tellReportsNow();
    return result;
}

void KivPropertiesBase::writeSettingsSoon()
{
    writer->writeSoon();
}

int KivPropertiesBase::getSettingsWriteCount() const noexcept
{
    return writer->getWriteCount();
}

bool KivPropertiesBase::isWriterIdle() const
{
    // The writer asks for the update before its round counts as ended.
    return writer->isIdle() && ! isUpdatePending();
}

void KivPropertiesBase::handleAsyncUpdate()
{
    for (const auto& report : writer->takeReports())
    {
        if (! report.found)
        {
            tellWriteResult (report.file, report.result);
            continue;
        }
        // Found once, as the plug-in may be made long before an editor opens.
        const std::lock_guard<std::mutex> guard (lostLock);
        lostMessages.add (report.result.getErrorMessage());
    }
    tellLostChanges();
}

void KivPropertiesBase::tellReportsNow()
{
    // The round's reports are in before its flush returns, whether or not
    // the writer has asked for the update yet: the failure reaches the
    // reporter before the caller goes on.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;
    cancelPendingUpdate();
    handleAsyncUpdate();
}

void KivPropertiesBase::tellLostChanges()
{
    // Changes lost for good are told once, to the first editor open to hear them.
    if (writeFailureReporter == nullptr)
        return;
    juce::StringArray lost;
    {
        const std::lock_guard<std::mutex> guard (lostLock);
        lost.swapWith (lostMessages);
    }
    for (const auto& message : lost)
        writeFailureReporter (message);
}

void KivPropertiesBase::setWriteFailureReporter (std::function<void (const juce::String&)> reporter)
{
    writeFailureReporter = std::move (reporter);
    toldFailures.clear();
    tellLostChanges();
}

void KivPropertiesBase::tellWriteResult (const juce::File& file, const juce::Result& result)
{
    const auto key = file.getFullPathName();
    if (result.wasOk())
    {
        toldFailures.erase (key);
        return;
    }
    // A window dragged larger, a colour dragged across the picker: every step
    // saves, and the same refusal shown again at each would bury the editor.
    if (writeFailureReporter == nullptr)
        return;
    if (const auto told = toldFailures.find (key); told != toldFailures.end() && told->second == result.getErrorMessage())
        return;
    toldFailures[key] = result.getErrorMessage();
    writeFailureReporter (result.getErrorMessage());
}

int KivPropertiesBase::getIntValue (const juce::String& key, int defaultValue)
{
    const auto text = getValue (key);
    if (text.isEmpty())
        return defaultValue;

    return (int) NumberText::readWord (text);
}

void KivPropertiesBase::reloadSettings()
{
    writer->takeInFile();
}

void KivPropertiesBase::loadColourScheme()
{
    reloadSettings();

    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = (uint32_t) getIntValue (*colourKeys[i], (int) colourDefaults[i]);
}

//==============================================================================
void KivPropertiesBase::setSampleNotFoundWarningEnabled (bool enabled)
{
    storeAndSave (PropertyKeys::enableSampleNotFoundWarningDialogProperty, enabled);
}

void KivPropertiesBase::setPresetDirectory (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty() || ! folder.exists())
        return;

    storeAndSave (PropertyKeys::presetDirectory, juce::File::addTrailingSeparator (folder.getFullPathName()));

    // Lets the rule in force take note that the folder is now the user's own.
    getPresetDirectory();
}

void KivPropertiesBase::setMiddleCOctave (float octave)
{
    storeAndSave (PropertyKeys::octaveProperty, (double) octave);
}

void KivPropertiesBase::setSampleNotFoundDirectory (const juce::File& folder)
{
    storeAndSave (PropertyKeys::sampleNotFoundDirectory, juce::File::addTrailingSeparator (folder.getFullPathName()));
}

void KivPropertiesBase::setSfzDirectory (const juce::String& folderPath)
{
    storeAndSave (PropertyKeys::sfzDirectory, juce::File::addTrailingSeparator (folderPath));
}

void KivPropertiesBase::setColour (const juce::String& colourKey, uint32_t argb)
{
    storeAndSave (colourKey, juce::String (premultiplied (argb)));
    loadColourScheme();
}

void KivPropertiesBase::saveColour (const juce::String& colourKey, juce::Colour colour)
{
    setColour (colourKey, colour.getARGB());
}

void KivPropertiesBase::setMidiProgramChangeEnabled (bool enabled)
{
    storeAndSave (midiProgramChangeKey, enabled);
    midiProgramChangeEnabled = enabled;
}

//==============================================================================
float KivPropertiesBase::getMiddleCOctave()
{
    auto& settings = getSettings();
    if (! settings.containsKey (PropertyKeys::octaveProperty))
        return 3.0f;
    return NumberText::readFloat (settings.getValue (PropertyKeys::octaveProperty), 3.0f);
}

bool KivPropertiesBase::isSampleNotFoundWarningEnabled()
{
    return getSettings().getBoolValue (PropertyKeys::enableSampleNotFoundWarningDialogProperty, true);
}

float KivPropertiesBase::getScale()
{
    // Written clamped to this range; text edited by hand (nan, inf, 1e30)
    // would otherwise reach the editor's pixel sizes as an integer overflow.
    auto& settings = getSettings();
    const double stored = settings.containsKey (scaleKey) ? NumberText::readDouble (settings.getValue (scaleKey))
                                                          : (double) defaultScale;
    if (! std::isfinite (stored))
        return defaultScale;
    return (float) juce::jlimit ((double) minScale, (double) maxScale, stored);
}

float KivPropertiesBase::getPreviewVolume()
{
    const auto text = getValue (PropertyKeys::previewvolumeproperty);
    const float volume = NumberText::readFloat (text, 0.0f);
    return text.isNotEmpty() && volume > 0.0f ? volume : 0.75f;
}

bool KivPropertiesBase::isAuditionEnabled()
{
    return getValue (PropertyKeys::auditionenabled).isNotEmpty();
}

bool KivPropertiesBase::isBrowserHidden()
{
    return getValue (PropertyKeys::hidebrowser) == "true";
}

juce::File KivPropertiesBase::getBrowserFolder (const juce::String& key)
{
    const auto text = getValue (key);
    if (isAbsolutePath (text))
        return juce::File (text);

    return juce::File::getSpecialLocation (juce::File::userMusicDirectory);
}

//==============================================================================
juce::File KivPropertiesBase::getSettingsFolder()
{
    const auto folder = getSettingsFile().getParentDirectory().getChildFile (applicationName);
    SafeFileWriter::makeFolder (folder);
    return folder;
}

juce::StringArray KivPropertiesBase::loadFavorites (const juce::String& fileName)
{
    if (fileName.isEmpty())
        return {};

    // Every CR and every LF ends a line, so CR LF gives an empty line between
    // two; the browser skips lines that name no folder.
    return writer->readLines (getSettingsFolder().getChildFile (fileName));
}

void KivPropertiesBase::changeFavorites (const juce::String& fileName, FavoritesChange change)
{
    if (fileName.isNotEmpty())
        writer->changeLines (getSettingsFolder().getChildFile (fileName), std::move (change));
}

juce::Result KivPropertiesBase::saveFavorites (const juce::StringArray& lines, const juce::String& fileName)
{
    if (fileName.isEmpty())
        return juce::Result::fail ("A favourites file needs a name");

    const auto file = getSettingsFolder().getChildFile (fileName);
    writer->changeLines (file, [lines] (juce::StringArray& held) { held = lines; });
    const auto result = writer->flush (-1, file);
    tellReportsNow();
    return result;
}

//==============================================================================
void KivPropertiesBase::importPresetBank()
{
    if (presetBankText == nullptr || presetBankSize == 0)
        return;

    const auto folder = getPresetDirectory();
    if (! presetsFolderNeedsContent)
        return;

    const auto document = SafeXml::parse (juce::String::fromUTF8 (presetBankText, (int) presetBankSize));
    if (document == nullptr || document->getTagName() != "programs")
        return;

    for (auto* program : document->getChildIterator())
    {
        // Banks are written on Windows too: their relative paths may use "\".
        const auto path = program->getStringAttribute ("path", "Not Saved").replaceCharacter ('\\', '/');
        const auto target = folder.getChildFile (path);

        if (! target.isAChildOf (folder))
            continue;

        // The name is claimed as the file is written: a preset the user (or
        // another instance) puts there meanwhile is never replaced.
        SafeFileWriter::makeFolder (target.getParentDirectory());
        SafeFileWriter::writeNew (target, documentContent (*program));
    }
}

juce::Result KivPropertiesBase::exportPresetBank()
{
    const auto folder = getPresetDirectory();
    juce::XmlElement bank ("programs");

    for (const auto& file : NativeFileNames::findStorableChildFiles (folder, juce::File::findFiles, true, "*." + presetFileExtension))
    {
        if (auto program = SafeXml::parse (file))
        {
            program->setAttribute ("presetName", file.getFileNameWithoutExtension());
            program->setAttribute ("path", file.getRelativePathFrom (folder));
            if (auto* midiMap = program->getChildByName ("midimap"))
                program->removeChildElement (midiMap, true);
            bank.addChildElement (program.release());
        }
    }

    return writeDocument (bank, getSettingsFolder().getChildFile ("presetbank.xml"));
}

//==============================================================================
const juce::PropertySet& KivPropertiesBase::getSettings() const
{
    return writer->getValues();
}

juce::File KivPropertiesBase::getSettingsFile()
{
    return settingsFile;
}
