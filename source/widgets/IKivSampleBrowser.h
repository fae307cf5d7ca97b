#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** What the side browser may ask of the editor: settings, favourites, zones
    addressed by (layer row, zone column), audition and a one-zone clipboard.
    Nobody deletes the editor through it.

    Thread contract: message thread.
*/
class IKivSampleBrowser
{
public:
    virtual void setProperty (const juce::String& key, const juce::String& value) = 0;
    virtual juce::String getProperty (const juce::String& key) = 0;
    virtual void saveKitFavorites (const juce::StringArray& lines) = 0;
    virtual juce::StringArray loadKitFavorites() = 0;
    virtual void saveSampleFavorites (const juce::StringArray& lines) = 0;
    virtual juce::StringArray loadSampleFavorites() = 0;

    /** An edit of a favourites file's lines (see FavoriteLine). */
    using FavoritesChange = std::function<void (juce::StringArray& lines)>;

    /** Changes the kits page's favourites file by the edit, made on the lines
        the file holds when it is written, so that what another instance
        changed meanwhile stays. The editor hands it to the settings' writer;
        this default reads, edits and saves through the calls above, for a
        browser that shares its files with nobody. */
    virtual void changeKitFavorites (const FavoritesChange& change)
    {
        auto lines = loadKitFavorites();
        change (lines);
        saveKitFavorites (lines);
    }

    /** The same for the samples page's favourites file. */
    virtual void changeSampleFavorites (const FavoritesChange& change)
    {
        auto lines = loadSampleFavorites();
        change (lines);
        saveSampleFavorites (lines);
    }
    virtual juce::String getMappedFileName (int row, int column) = 0;
    virtual void stopAudition() = 0;
    virtual bool isAuditioning() = 0;
    virtual void loadFile (const juce::String& path, int row, int column, bool purge) = 0;
    virtual void auditionFile (const juce::String& path, int row, float volume, int, int) = 0;
    virtual void copyMapping (int row, int column) = 0;
    virtual void pasteMapping (int row, int column) = 0;

protected:
    ~IKivSampleBrowser() = default;
};
