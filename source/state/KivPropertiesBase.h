#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "params/RelaxedAtomic.h"
#include "state/PropertyKeys.h"
#include "state/SettingsWriter.h"

/** The program's settings: typed access to the one settings file per user
    (Kiv-Sampler.xml in the folder QuorSonic of the user's application-data
    folder; on Linux ~/QuorSonic/Kiv-Sampler.xml), the folder rules, above all
    the presets folder, the colour scheme and the browser's favourites files.

    Every value is text; keys are compared without regard to case; absent
    settings give their defaults. Every instance of the plug-in, in this
    process or another, opens the same files and keeps its own copy of the
    values in memory. A setter changes the copy at once and hands the change
    to this object's writer (SettingsWriter), which writes it on a thread of
    its own: under the file's turn, shared with every other instance and
    process, it reads the file again and applies this instance's changes to
    what it holds, so that no instance's write throws away another's, and it
    takes in what the others changed. Writes go through SafeFileWriter
    (never through the framework's own save, which replaces the file even
    after a failed write). A write that fails leaves the file as it was and
    the change unsaved in memory, tried again with the next write, and is
    told to the reporter the editor installs (see setWriteFailureReporter).
    What the editor keeps back (the scale while a resize settles) goes to
    the writer when the editor closes. Neither making nor deleting this
    object waits for another instance's turn: it reads the file as it stands,
    and, as it goes, hands what waits to be written to its writer, which
    writes it when the turn comes (SettingsWriter::handOver). Changes that
    one that went could not write are told as lost to the reporter of every
    instance of the process (or of the next one made).

    Only a sound settings file is read: one that is not a regular file, is
    larger than maxSettingsBytes, is not a settings document, nests deeper
    than SafeXml allows or holds more than maxSettingsKeys values is not
    read (this instance starts from the defaults) and is renamed to
    "Kiv-Sampler.xml.broken" (or a free variant of that name) by the next
    write, under the turn, and the log says what happened.

    Thread contract: message thread, except midiProgramChangeEnabled, which the
    audio callback reads (a relaxed atomic flag), and getValue and the typed
    reads (the values' lock), which any thread may call. An instance made
    and used on another thread, one at a time, works as well, but tells its
    write failures on the message thread.
*/
class KivPropertiesBase : private juce::AsyncUpdater
{
public:
    /** Reads the settings file (a sound one), has the hint for
        "specialPresetsDirectory" written into a fresh one, checks the
        presets folder of the base rule (creating it when needed) and caches
        "midiProgramChangeEnabled". Waits for no other instance. */
    KivPropertiesBase();

    /** Hands what waits to be written to the writer, which writes it when
        the file's turn comes, and returns at once. */
    ~KivPropertiesBase() override;

    /** Always false; kept for the settings interface. */
    virtual bool testPath (const juce::String& path);

    /** The presets folder. The base rule (in force during construction): the
        folder Kiv-Sampler/presets beside the plug-in's library when it exists,
        else "specialPresetsDirectory" when it is an existing writable folder,
        else Kiv-Sampler/presets beside the settings file, created. */
    virtual juce::File getPresetDirectory();

    /** Unpacks the attached preset bank into the presets folder when that has no
        content; no bank is attached by default. */
    virtual void importPresetBank();

    /** Packs every preset of the presets folder into one bank file in the
        settings folder; the result says whether the bank file was written. */
    virtual juce::Result exportPresetBank();

    /** Stores the text under the key and has the writer write it. */
    virtual void setValue (const juce::String& key, const juce::String& value);

    /** Removes the key and has the writer write that. */
    void removeValue (const juce::String& key);

    /** Stores the text under the key where it shows another, for the next
        write to write (see writeSettingsSoon); true when it was stored. */
    bool storeValue (const juce::String& key, const juce::String& value);

    /** Whether changes wait to be written. */
    bool hasUnwrittenChanges() const;

    /** The stored text, or defaultValue when the key is absent. */
    virtual juce::String getValue (const juce::String& key, const juce::String& defaultValue = {});

    /** Re-reads the file (picking up other instances' writes), then the eight colours. */
    void loadColourScheme();

    /** Re-reads the file on the calling thread, picking up other instances'
        writes; a key this instance changed and has not yet written keeps its
        value. A file that has become unreadable (see the class comment) is
        left for the next write, which sets it aside. */
    void reloadSettings();

    /** The stored text as a signed 64-bit decimal cut to its low 32 bits (so
        "4279834905" is 0xff191919); empty or absent gives defaultValue, text that
        is not a number 0. */
    int getIntValue (const juce::String& key, int defaultValue);

    /** The folder stored under the key when it names something that exists,
        otherwise the presets folder. */
    juce::File getDirectory (const juce::String& key);

    /** folderPath with "presets" and a separator appended. */
    static juce::String getPresetsSubfolder (const juce::String& folderPath);

    void setSampleNotFoundWarningEnabled (bool enabled);
    /** Stores the folder only when its path is not empty and it exists. */
    void setPresetDirectory (const juce::File& folder);
    void setMiddleCOctave (float octave);
    void setSampleNotFoundDirectory (const juce::File& folder);
    /** Stores the folder of SFZ exports and SoundFont 2 imports, with a trailing separator. */
    void setSfzDirectory (const juce::String& folderPath);
    /** Stores the colour as the decimal text of its premultiplied ARGB value,
        writes the file and reloads the scheme. */
    void setColour (const juce::String& colourKey, uint32_t argb);
    void saveColour (const juce::String& colourKey, juce::Colour colour);
    /** Stores the switch, writes the file and updates the cached flag. */
    void setMidiProgramChangeEnabled (bool enabled);

    // Typed reads of settings that several parts share.
    float getMiddleCOctave();
    bool isSampleNotFoundWarningEnabled();
    /** The editor's scale factor, defaultScale when absent or not a finite
        number, otherwise clamped to minScale to maxScale as it is written. */
    float getScale();
    /** The browser's preview volume; absent, empty or not above 0 gives 0.75. */
    float getPreviewVolume();
    /** The browser's preview switch: any stored text but the empty one is on. */
    bool isAuditionEnabled();
    /** The editor's browser switch: "true" hides the side browser. */
    bool isBrowserHidden();
    /** A browser page's folder ("currentkitspath", "currentsamplespath"); empty
        or absent gives the user's music folder. */
    juce::File getBrowserFolder (const juce::String& key);

    /** The folder Kiv-Sampler beside the settings file, created when missing. */
    juce::File getSettingsFolder();

    /** The lines of a favourites file of the settings folder, split at every CR
        and every LF, with the edits kept aside beside it by instances that
        could not write them (see SettingsWriter) and the changes not yet
        written applied; a missing file gives an empty list. */
    juce::StringArray loadFavorites (const juce::String& fileName);

    /** An edit of a favourites file's lines. */
    using FavoritesChange = std::function<void (juce::StringArray& lines)>;

    /** Has the writer apply the edit to the lines the favourites file holds
        when it writes it (another instance's lines stay) and write the file
        soon; returns at once. A failure is told to the reporter, and the edit
        is tried again with the next one. Applying an edit twice must give
        what applying it once gives. */
    void changeFavorites (const juce::String& fileName, FavoritesChange change);

    /** Replaces a favourites file of the settings folder with the lines joined
        by CR LF, and waits until it is written; a failed write leaves the old
        file and says why (also to the reporter). */
    juce::Result saveFavorites (const juce::StringArray& lines, const juce::String& fileName);

    /** Has the writer write what changed in memory, also what parts set on
        getSettings() directly, and waits until it is written, at most
        timeoutMs (-1: without bound). The result says how the write went;
        "still waiting for its turn" when the time ran out (the write goes
        on). A failure is also told to the reporter. */
    juce::Result saveSettings (int timeoutMs = -1);

    /** Has the writer write what changed in memory soon, without waiting. */
    void writeSettingsSoon();

    /** Who is told why the settings file or a favourites file could not be
        written ("Could not write <file>: <reason>"), for every setter and
        every part that saves: the open editor shows it in its info box; null
        tells no one. A reason is told once: the same failure of the same file
        is not told again until that file has been written. Installing a
        reporter forgets what was told before, so that a newly opened editor
        tells a failure that still stands. Changes lost for good ("Changes to
        the settings were lost: ...", of an instance that went) and files of
        changes kept aside that a write refused or moved aside wait for a
        reporter and are told to the first one installed. */
    void setWriteFailureReporter (std::function<void (const juce::String& message)> reporter);

    /** How many times the settings file has been written or tried, since
        construction (for tests of how often a change reaches the disk). Any thread. */
    int getSettingsWriteCount() const noexcept;

    /** Whether the writer rests: nothing asked of it or being written, and
        what its last write reported told (see setWriteFailureReporter).
        Changes made since, and those of a failed write, wait for the next
        write. For tests that wait until nothing more reaches the disk. */
    bool isWriterIdle() const;

    /** The values as this instance shows them, for parts that read keys
        directly; every change goes through the setters, which record it. */
    const juce::PropertySet& getSettings() const;

    /** Where the settings file lies on disk. */
    juce::File getSettingsFile();

    /** Limits of the files this object reads; a real settings file holds a
        few dozen values in a few kilobytes. */
    static constexpr juce::int64 maxSettingsBytes = 1024 * 1024;
    static constexpr int maxSettingsKeys = 4096;
    static constexpr juce::int64 maxFavoritesBytes = 4 * 1024 * 1024;

    const juce::String scaleKey { PropertyKeys::scale };
    const juce::String midiProgramChangeKey { PropertyKeys::midiProgramChangeEnabled };
    const juce::String specialPresetsDirectoryKey { PropertyKeys::specialPresetsDirectory };
    const juce::String applicationName { "Kiv-Sampler" };
    const juce::String presetFileExtension { "kivsmpl" };

    juce::PropertiesFile::Options fileOptions;

    /** An in-memory preset bank (XML text) and its size in bytes; none attached. */
    const char* presetBankText = nullptr;
    size_t presetBankSize = 0;

    bool presetsFolderNeedsContent = false;
    RelaxedAtomic<bool> midiProgramChangeEnabled { false };
    float defaultScale = 1.0f;
    static constexpr float minScale = 0.1f;
    static constexpr float maxScale = 6.0f;

    /** background, text, border, slider arc, background 2, waveform, waveform background, knob. */
    std::array<uint32_t, numColourKeys> colours {};

    static constexpr const char* specialPresetsDefaultText = "enter presets directory path here!";
    static constexpr const char* specialPresetsHintText = "enter presets directory path here (needs write permissions)!";

protected:
    /** The stored path as an existing file or folder, or a default File when the
        text is not an absolute path or names nothing. */
    static juce::File existingPath (const juce::String& text);

    /** Sets a value in memory and has the writer write it. */
    void storeAndSave (const juce::String& key, const juce::var& value);

private:
    /** Tells the writer's results: failures to the reporter. */
    void handleAsyncUpdate() override;

    /** Tells the reporter of a failed write of the file unless it was told
        already; a write that succeeded lets its file's next failure be told. */
    void tellWriteResult (const juce::File& file, const juce::Result& result);
    /** Tells the reporter, when there is one, the changes lost for good. */
    void tellLostChanges();
    /** On the message thread, after a flush: tells its reports at once. */
    void tellReportsNow();

    juce::File settingsFile;
    std::unique_ptr<SettingsWriter> writer;

    std::function<void (const juce::String&)> writeFailureReporter;
    /** The failure last told for each file (by full path). */
    std::map<juce::String, juce::String> toldFailures;

    int lostListener = 0;
    std::mutex lostLock;
    juce::StringArray lostMessages; // not yet told: lost changes, kept-aside files refused or moved aside

    JUCE_DECLARE_NON_COPYABLE (KivPropertiesBase)
};
