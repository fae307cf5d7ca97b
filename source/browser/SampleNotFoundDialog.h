#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "state/MissingSampleEntry.h"
#include "widgets/FileChooserSeam.h"
#include "widgets/KivTextButtonComponent.h"

class KivCore;
class MappedSample;
class SearchSamplesInDirectoryThread;

/** What a row of the missing-sample dialog asks of the dialog. Message thread. */
class ISetDataProvider
{
public:
    virtual ~ISetDataProvider() = default;
    virtual void browseSample (MappedSample* zone) = 0;
    virtual void browseFolderSample (MappedSample* zone) = 0;
    virtual void clearSample (MappedSample* zone) = 0;
};

/** Draws a row's path label as an attributed string, so that paths beyond the
    Latin ranges get a face that has their characters. */
class MySpecialLabelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLabel (juce::Graphics& g, juce::Label& label) override;
};

/** One missing zone: its path and "REMOVE", "BROWSE", "BROWSE FOLDER". */
class SampleNotFoundEntry : public juce::Component, public juce::Button::Listener
{
public:
    SampleNotFoundEntry (MappedSample* zone, const juce::String& path, ISetDataProvider& provider);
    ~SampleNotFoundEntry() override;

    void buttonClicked (juce::Button* button) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    MappedSample* getZone() const { return zone; }
    juce::Label& getPathLabel() { return pathLabel; }
    KivTextButtonComponent& getRemoveButton() { return removeButton; }
    KivTextButtonComponent& getBrowseButton() { return browseButton; }
    KivTextButtonComponent& getBrowseFolderButton() { return browseFolderButton; }

    static constexpr int rowHeight = 26;

private:
    MySpecialLabelLookAndFeel labelLook;
    juce::Label pathLabel;
    KivTextButtonComponent removeButton { "REMOVE", true };
    KivTextButtonComponent browseButton { "BROWSE", true };
    KivTextButtonComponent browseFolderButton { "BROWSE FOLDER", true };
    MappedSample* zone = nullptr;
    ISetDataProvider& provider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleNotFoundEntry)
};

/** The rows, one under the other, then the lines of the last search's report. */
class SampleNotFoundList : public juce::Component
{
public:
    ~SampleNotFoundList() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Replaces the report's lines. */
    void setReport (const juce::StringArray& lines);
    /** Rows and report lines (the list is one row taller). */
    int getNumLines() const { return rows.size() + report.size(); }

    juce::OwnedArray<SampleNotFoundEntry> rows;
    juce::OwnedArray<juce::Label> report;

private:
    MySpecialLabelLookAndFeel reportLook;
};

/** The editor's missing-sample dialog: one row per zone whose file is
    missing, a search of a chosen folder and its sub-folders for all of them,
    and "OK". It covers the editor's content while it is a child of it.

    Searches run on their own threads ("Search file in directory thread."),
    follow symbolic links without walking a folder twice, and stop when asked;
    the destructor stops and joins them. Each takes, per file name, the best
    file that loads as a sample (see SearchSamplesInDirectoryThread). What
    they find is put into the zones on the message thread, and only into
    zones that are still in their layer and still name the file that was
    looked for. Below the rows the dialog then reports which file each zone
    was relinked to, and any file passed over because its name cannot be
    stored; the report stays until "OK", also when no row is left.

    Thread contract: message thread (the searches report through posted messages).
*/
class SampleNotFoundDialog : public juce::Component,
                             public juce::MessageListener,
                             public juce::Button::Listener,
                             public ISetDataProvider
{
public:
    SampleNotFoundDialog (KivCore* core, juce::Component* parent);
    ~SampleNotFoundDialog() override;

    /** Rebuilds the rows from the zones as they are now; with no row left the
        dialog leaves its parent and counts as dismissed. */
    void updateList();

    void buttonClicked (juce::Button* button) override;
    void handleMessage (const juce::Message& message) override;

    void browseSample (MappedSample* zone) override;
    void browseFolderSample (MappedSample* zone) override;
    void clearSample (MappedSample* zone) override;

    /** Handles a folder chosen for the search of every missing file. */
    void browseForSampleDirectory (const juce::File& folder);

    void paint (juce::Graphics& g) override;
    void resized() override;

    int getNumRows() const { return list.rows.size(); }
    SampleNotFoundEntry* getRow (int index) const { return list.rows[index]; }
    /** The report of the last search (or refused file), line by line. */
    const juce::StringArray& getReport() const { return report; }
    juce::Label* getReportLabel (int index) const { return list.report[index]; }
    KivTextButtonComponent& getFindButton() { return findButton; }
    KivTextButtonComponent& getOkButton() { return okButton; }
    juce::Label& getInfoLabel() { return info; }
    juce::Label& getTitleLabel() { return title; }
    FileChooserSeam& getFileChooser() { return chooser; }
    juce::Viewport& getViewport() { return viewport; }
    bool isSearching() const;
    int getUpdateCount() const { return updateCount; }

private:
    struct Search;

    void close();
    void setReport (const juce::StringArray& lines);
    void startSearch (const juce::File& folder, juce::StringArray names, MappedSample* zone);
    void searchFinished (int generation);
    int layerOf (const MappedSample* zone) const;

    KivCore* core = nullptr;
    juce::Component* parent = nullptr;
    juce::OwnedArray<MissingSampleEntry> missing;
    juce::Viewport viewport;
    SampleNotFoundList list;
    KivTextButtonComponent findButton { "FIND SAMPLES IN FOLDER AND SUB-FOLDERS...", true };
    KivTextButtonComponent okButton { "OK", true };
    juce::Label title;
    juce::Label info;
    FileChooserSeam chooser;
    std::unique_ptr<Search> search;
    juce::StringArray report;
    int searchGeneration = 0;
    int updateCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleNotFoundDialog)
};
